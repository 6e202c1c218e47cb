// The hub's answer to a device request: quote conversion, JSON, access control, and the action
// table with its fixed replies. Pure logic over a narrow interface, so that the table of cases
// runs without a server; the desktop client implements the interface over the core client.
//
//   MyHub hub;                                    // implements NorvoHubServices
//   NorvoHubDispatcher::Dispatch(hub, buzz::Jid("me@example.com/phone"), "{'action':'probe'}");
//   // hub.Send("me@example.com/phone", "result", "{'action':'probe', 'reply':'ok',...}")
//
// Runs on the client thread.
#pragma once

#include <memory>
#include <string>

#include <json/value.h>

#include "messaging/xmpp/jid.h"

namespace norvo {
class NorvoMediaItem;
}  // namespace norvo

class NorvoHubServices {
 public:
  virtual ~NorvoHubServices() = default;
  // The owner's account name and whether friends may use the hub (read per request).
  virtual std::string OwnerAccount() = 0;
  virtual bool FriendAccessAllowed() = 0;
  // Whether `bare_jid` is a friend: a contact on the owner's roster with mutual subscription.
  virtual bool IsFriend(const std::string& bare_jid) = 0;
  // The library database's checksum (not recalculated).
  virtual std::string DatabaseChecksum() = 0;
  // The browse reply body for `uri` ("" for the root).
  virtual std::string BrowseReply(const std::string& uri) = 0;
  // The item with `uri`, or null; a miss is answered by the lookup itself (access denied).
  virtual std::unique_ptr<norvo::NorvoMediaItem> LocateItem(const std::string& jid,
                                                            const std::string& uri) = 0;
  // Admission of a play request for `item` (stream admission and preview). 0: the stream is
  // being set up (no reply); 1: busy; any other value: the target cannot be played.
  virtual int AdmitPlay(const std::string& jid, const norvo::NorvoMediaItem& item,
                        const std::string& start, const std::string& need_preview) = 0;
  // Starts the transfer of the library database file to `to`.
  virtual void ShareDatabase(const buzz::Jid& to) = 0;
  // Sends a hub message; false when it could not be handed to the server.
  virtual bool Send(const std::string& to, const std::string& type, const std::string& message) = 0;
};

namespace NorvoHubDispatcher {

// Capacities of the texts a no-access reply may echo.
constexpr size_t kMaxEchoedActionChars = 44;
constexpr size_t kMaxRequesterBareJidChars = 128;

// Replaces every single quote by a double quote and parses the result; false with `error` set
// when it is not JSON or not an object.
bool ParseMessage(const std::string& message, Json::Value* out, std::string* error);

// The fixed replies.
std::string ProbeReply(const std::string& checksum);
std::string SyncCacheReply();
std::string NoAccessReply(const std::string& action);
std::string PlayAccessDeniedReply(const std::string& uri);
std::string PlayErrorReply(const std::string& category, const std::string& control,
                           const std::string& reason);
std::string ReleaseNotification(const std::string& sid);

// The action a no-access reply names: the action itself when it and the requester fit their
// capacities and the action holds nothing that could break the reply's quoting; else "".
std::string EchoableAction(const std::string& action, const std::string& bare_jid);

// Whether `sender` may use the hub: the owner's account (exact comparison) or, with friend
// access on, a friend.
bool IsAllowed(const std::string& bare_jid, const std::string& owner, bool friends_allowed,
               bool is_friend);

// Handles one request from `sender`.
void Dispatch(NorvoHubServices& hub, const buzz::Jid& sender, const std::string& message);

}  // namespace NorvoHubDispatcher

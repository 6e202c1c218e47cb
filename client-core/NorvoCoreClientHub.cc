// The core client's side of the hub messages: sending a message, the browse reply body and the
// item lookup of a play request.
#include "client-core/NorvoBrowseReply.h"
#include "client-core/NorvoCoreClient.h"
#include "client-core/NorvoMediaDBManager.h"
#include "client-core/NorvoMediaItem.h"
#include "client-core/nhubtasks.h"
#include "messaging/base/helpers.h"
#include "messaging/base/logging.h"
#include "messaging/xmpp/xmppclient.h"

// Returns false without sending when the client is not online or has no XMPP client, and also when
// SendStanza reports anything but XMPP_RETURN_OK. The whole message body is written to the info
// log before the state check, so messages that are never sent are logged too.
bool NorvoCoreClient::SendNHubMessage(const std::string& to, const std::string& type,
                                      const std::string& message) {
  LOG(LS_INFO) << "NorvoCoreClient - SendNHubMessage:\n-------------------------\n"
               << message << "\n-------------------------";
  if (GetClientState() != norvo::CLIENT_STATE_ONLINE || !xmpp_client_) {
    LOG(LS_ERROR) << "NorvoCoreClient - SendNHubMessage: Not online, message cannot be sent out.";
    return false;
  }
  // Each hub iq gets a fresh random 16-character id. The unique_ptr frees the element when the
  // method returns, whichever path it takes.
  const std::unique_ptr<buzz::XmlElement> iq =
      buzz::BuildNHubIq(to, type, talk_base::CreateRandomString(16), message);
  LOG(LS_INFO) << "NorvoCoreClient - SendNHubMessage: Sending stanza";
  const buzz::XmppReturnStatus status = xmpp_client_->SendStanza(iq.get());
  LOG(LS_INFO) << "NorvoCoreClient - SendNHubMessage: Sending stanza returned with status code: "
               << static_cast<int>(status);
  if (status != buzz::XMPP_RETURN_OK) {
    LOG(LS_ERROR) << "NorvoCoreClient - SendNHubMessage: sending stanza is not OK!";
    return false;
  }
  return true;
}

// An empty id browses the root URI. When there is no database or it is not open, the item list
// stays empty, but a JSON reply is still written to out. The return value is the number of items
// found.
int NorvoCoreClient::BrowseMediaItem(const std::string& id, std::ostream& out) {
  std::string uri = id;
  if (uri.empty()) {
    uri = norvo::kRootUri;
    LOG(LS_INFO) << "NorvoCoreClient::BrowseMediaItem - browse root with uri: " << uri;
  }
  std::list<norvo::NorvoMediaItem*> items;
  if (media_db_ && media_db_->IsOpen()) items = media_db_->BrowseMediaItem(uri);
  // The count is read before the list is handed to DeleteMediaItems, which frees the items.
  const int count = static_cast<int>(items.size());
  NorvoWinUtilities::GenerateJsonMsg(items, uri, out);
  norvo::DeleteMediaItems(&items);
  return count;
}

// The caller owns the returned item. When nothing matches, or the database is missing or closed,
// the host is sent NorvoEvent_FileAccess_Denied with the requester's jid and the uri, and null is
// returned.
std::unique_ptr<norvo::NorvoMediaItem> NorvoCoreClient::LocateMediaItemInDB(
    const std::string& jid, const std::string& uri) {
  std::list<norvo::NorvoMediaItem*> items;
  if (media_db_ && media_db_->IsOpen()) items = media_db_->QueryMediaItemWithUri(uri);
  if (items.empty()) {
    LOG(LS_INFO) << "NorvoCoreClient::LocateMediaItemInDB:Could not find this item:  " << uri;
    SignalNorvoEvent(NorvoEvent_FileAccess_Denied, jid.c_str(), uri.c_str());
    return nullptr;
  }
  LOG(LS_INFO) << "NorvoCoreClient::LocateMediaItemInDB:Target successfully located";
  // Ownership of the first match moves to the unique_ptr and it leaves the list before
  // DeleteMediaItems runs. Only the remaining matches are freed, so the returned item stays alive.
  std::unique_ptr<norvo::NorvoMediaItem> first(items.front());
  items.pop_front();
  norvo::DeleteMediaItems(&items);
  return first;
}

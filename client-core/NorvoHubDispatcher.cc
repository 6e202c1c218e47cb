/*
 * Turns one device request into at most one result message from this code. Dispatch first converts
 * single quotes to double quotes and parses the message. It then reads the owner and the
 * friend-access switch through NorvoHubServices, checks access, and routes probe, browse, play and
 * sync-cache; any other action gets no answer. Replies are single-quoted JSON-like texts built by
 * concatenation, so any part echoed from the request first passes QuoteSafe or EchoableAction and
 * is dropped when it could break the quoting. A play request whose item lookup misses is answered
 * by LocateItem itself, not here.
 */
#include "client-core/NorvoHubDispatcher.h"

#include <json/reader.h>

#include <algorithm>
#include <sstream>

#include "client-core/NorvoMediaItem.h"
#include "messaging/base/logging.h"

namespace NorvoHubDispatcher {

namespace {

// The message type of every reply sent from this file.
constexpr const char kResult[] = "result";

// Reads a member as text. A string is returned as is, and a missing or null member gives fallback.
// Any other value gives its styled JSON text with the trailing line end stripped, so "start": 5
// reads as "5" and true reads as "true".
std::string Member(const Json::Value& root, const char* key, const char* fallback) {
  const Json::Value& v = root[key];
  if (v.isString()) return v.asString();
  if (v.isNull()) return fallback;
  // A number or a boolean where a text was expected: its JSON text, without the line end.
  std::string text = v.toStyledString();
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// True when every byte is at least 0x20 and none is a single quote, a double quote or a backslash.
// Bytes of 0x80 and above pass, so UTF-8 text is kept, and an empty text passes.
bool QuoteSafe(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    const unsigned char u = static_cast<unsigned char>(c);
    return u >= 0x20 && c != '\'' && c != '"' && c != '\\';
  });
}

void HandleBrowse(NorvoHubServices& hub, const std::string& to, const Json::Value& root) {
  const std::string category = Member(root, "category", "");
  const std::string uri = Member(root, "uri", "");
  // Only the music category is answered; any other gets no reply, and its name is logged only when
  // quote-safe.
  if (category != "music") {
    LOG(LS_INFO) << "NorvoNativeClientImplWin::NHub Msg Received - browse of category \""
                 << (QuoteSafe(category) ? category : "?") << "\" is not served, no reply";
    return;
  }
  // An empty uri means the root and skips the check; any other uri must pass IsValidMediaUri, or
  // the request is dropped without a reply.
  if (!uri.empty() && !norvo::IsValidMediaUri(uri)) {
    LOG(LS_WARNING) << "NorvoNativeClientImplWin::NHub Msg Received - browse uri of " << uri.size()
                    << " bytes is not a library uri, no reply";
    return;
  }
  LOG(LS_INFO) << "NorvoNativeClientImplWin::NHub Msg Received  - Start browsing target uri: "
               << uri;
  const std::string reply = hub.BrowseReply(uri);
  LOG(LS_INFO) << "NorvoNativeClientImplWin::NHub Msg Received - browse reply of " << reply.size()
               << " bytes";
  hub.Send(to, kResult, reply);
}

// The checks run in a fixed order: empty uri, uri validity, category, then control. So an empty
// uri earns a music error even for another category, while an invalid uri is dropped silently
// before the category is looked at.
void HandlePlay(NorvoHubServices& hub, const std::string& to, const Json::Value& root) {
  const std::string category = Member(root, "category", "");
  const std::string control = Member(root, "control", "");
  const std::string uri = Member(root, "uri", "");
  LOG(LS_INFO) << "NorvoNativeClientImplWin::NHub Msg Received - play, category of "
               << category.size() << " bytes, control of " << control.size() << " bytes, uri of "
               << uri.size() << " bytes";
  // The control is echoed in every error reply; one that could break the quoting is not.
  const std::string echoed_control = QuoteSafe(control) && control.size() <= 64 ? control : "";
  if (uri.empty()) {
    hub.Send(to, kResult, PlayErrorReply("music", echoed_control, "URI cannot be empty"));
    return;
  }
  if (!norvo::IsValidMediaUri(uri)) {
    LOG(LS_WARNING) << "NorvoNativeClientImplWin::NHub Msg Received - play uri of " << uri.size()
                    << " bytes is not a library uri, no reply";
    return;
  }
  if (category != "music") {
    // A wrong category is reported as "unknown" rather than echoed, since it is never
    // quote-checked.
    hub.Send(to, kResult, PlayErrorReply("unknown", echoed_control, "Invalid request"));
    return;
  }
  LOG(LS_INFO)
      << "NorvoNativeClientImplWin::NHub Msg Received - This message belongs to MUSIC category.";
  // Any control other than start is accepted with no reply.
  if (control != "start") return;
  // Both default to "0" and are passed on as text; a number arrives as its JSON text through
  // Member.
  const std::string start = Member(root, "start", "0");
  const std::string need_preview = Member(root, "need_preview", "0");
  LOG(LS_INFO) << "NorvoNativeClientImplWin::NHub Msg Received - start: " << start
               << ", need preview: " << need_preview;
  LOG(LS_INFO) << "NorvoNativeClientImplWin::NHub Msg Received - Enter media streaming mode.";
  const std::unique_ptr<norvo::NorvoMediaItem> item = hub.LocateItem(to, uri);
  // LocateItem has already answered a miss, so nothing more is sent here.
  if (!item) return;
  int code;
  // A folder gets code 3 without asking AdmitPlay, so it takes the "Target file is invalid" reply
  // below.
  if (item->IsFolder()) {
    LOG(LS_INFO) << "NorvoNativeClientImplWin::NHub Msg Received - This is folder, cannot be "
                    "played, return an error. ";
    code = 3;
  } else {
    code = hub.AdmitPlay(to, *item, start, need_preview);
    LOG(LS_INFO) << "NorvoNativeClientImplWin::NHub Msg Received - InitiateMediaStream() "
                    "returned: "
                 << code;
  }
  // Code 0 gets no reply here. Code 1 maps to busy, and every other code maps to an invalid
  // target.
  if (code == 0) return;
  LOG(LS_INFO) << "NorvoNativeClientImplWin::NHub Msg Received - Target cannot be found or "
                  "played, return an error msg now.";
  hub.Send(to, kResult,
           PlayErrorReply("music", echoed_control,
                          code == 1 ? "Hub is busy now" : "Target file is invalid"));
}

}  // namespace

bool ParseMessage(const std::string& message, Json::Value* out, std::string* error) {
  std::string text = message;
  // Every apostrophe becomes a double quote, including any inside a value, so a value cannot carry
  // a literal apostrophe: 'it's' becomes an unbalanced string and the parse fails.
  std::replace(text.begin(), text.end(), '\'', '"');
  Json::CharReaderBuilder builder;
  builder["collectComments"] = false;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  if (!reader->parse(text.data(), text.data() + text.size(), out, error)) return false;
  // A valid scalar or array such as [1] parses but is rejected here, so Member can look up keys by
  // name.
  if (!out->isObject()) {
    *error = "not an object";
    return false;
  }
  return true;
}

// The checksum is inserted as given between single quotes.
std::string ProbeReply(const std::string& checksum) {
  return "{'action':'probe', 'reply':'ok','categories':['music'],'db-cache-chksum':'" + checksum +
         "'}";
}

std::string SyncCacheReply() { return "{'action':'sync-cache', 'reply':'ok'}"; }

std::string NoAccessReply(const std::string& action) {
  return "{'action':'" + action +
         "', 'reply':'noaccess','reason':'You are not allowed to access this hub.'}";
}

// The uri is inserted as given, so it must contain no quote or backslash.
std::string PlayAccessDeniedReply(const std::string& uri) {
  return "{'action':'play', 'reply':'error','category':'music','control':'start','reason':'Access "
         "denied.', 'uri':'" +
         uri + "'}";
}

std::string PlayErrorReply(const std::string& category, const std::string& control,
                           const std::string& reason) {
  return "{'action':'play', 'reply':'error','category':'" + category + "','control':'" + control +
         "', 'reason':'" + reason + "'}";
}

std::string ReleaseNotification(const std::string& sid) {
  return "{'action':'notification', 'category':'music', 'type':'streaming-resource-released', "
         "'sid':'" +
         sid + "'}";
}

// An action longer than 44 bytes, a requester bare jid longer than 128 bytes, or an action that
// fails QuoteSafe gives "", and the reply then carries an empty action.
std::string EchoableAction(const std::string& action, const std::string& bare_jid) {
  if (action.size() > kMaxEchoedActionChars || bare_jid.size() > kMaxRequesterBareJidChars ||
      !QuoteSafe(action)) {
    return "";
  }
  return action;
}

// The owner matches on exact equality whatever the friend setting; anyone else needs friend access
// on and is_friend true.
bool IsAllowed(const std::string& bare_jid, const std::string& owner, bool friends_allowed,
               bool is_friend) {
  return bare_jid == owner || (friends_allowed && is_friend);
}

void Dispatch(NorvoHubServices& hub, const buzz::Jid& sender, const std::string& message) {
  const std::string to = sender.Str();
  LOG(LS_INFO) << "NorvoNativeClientImplWin::NHub Msg Received - jid: " << to
               << ", message: " << message;
  Json::Value root;
  std::string error;
  // The owner account and the friend switch are read once per request, before the parse result is
  // checked.
  const bool parsed = ParseMessage(message, &root, &error);
  const std::string owner = hub.OwnerAccount();
  const bool friends_allowed = hub.FriendAccessAllowed();
  const std::string bare = sender.BareJid().Str();
  if (!parsed) {
    LOG(LS_WARNING) << "NorvoNativeClientImplWin::NHub Msg Received - Failed to parse "
                       "configuration: "
                    << error;
    return;
  }
  const std::string action = Member(root, "action", "");
  LOG(LS_INFO) << "NorvoNativeClientImplWin::NHub Msg Received - action: " << action
               << ", checking access now...";
  LOG(LS_INFO) << "NorvoNativeClientImplWin::Performing access control - Owner's hub jid: " << owner
               << ", bare_remote_jid: " << bare;
  // IsFriend is asked only for non-owners; for the owner is_friend stays false, which IsAllowed
  // then ignores.
  const bool is_friend = bare != owner && hub.IsFriend(bare);
  if (bare == owner) {
    LOG(LS_INFO) << "NorvoNativeClientImplWin::Remote client is running on owner's device";
  } else {
    LOG(LS_INFO) << "NorvoNativeClientImplWin::Remote client is not owner's device: " << bare;
    if (friends_allowed && is_friend) {
      LOG(LS_INFO) << "NorvoNativeClientImplWin::Remote client is not owner's device but access "
                      "is allowed";
    }
  }
  if (!IsAllowed(bare, owner, friends_allowed, is_friend)) {
    LOG(LS_INFO) << "NorvoNativeClientImplWin::Remote client is not owner's device and access is "
                    "NOT allowed";
    LOG(LS_INFO) << "NorvoNativeClientImplWin::Access is NOT allowed, sending error response";
    // The reply names the action only when EchoableAction accepts it.
    hub.Send(to, kResult, NoAccessReply(EchoableAction(action, bare)));
    return;
  }
  LOG(LS_INFO) << "NorvoNativeClientImplWin::Access is allowed";
  // Any other action falls through with no reply.
  if (action == "probe") {
    hub.Send(to, kResult, ProbeReply(hub.DatabaseChecksum()));
  } else if (action == "browse") {
    HandleBrowse(hub, to, root);
  } else if (action == "play") {
    HandlePlay(hub, to, root);
  } else if (action == "sync-cache") {
    hub.Send(to, kResult, SyncCacheReply());
    // The sync-cache reply is sent before the database transfer starts.
    hub.ShareDatabase(sender);
  }
}

}  // namespace NorvoHubDispatcher

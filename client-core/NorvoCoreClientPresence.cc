// The core client's presence, roster, subscription and vCard handling: the stanza tasks' set-up,
// the hub's own presence, the roster map, and the host's presence operations.
#include <cstring>
#include <functional>

#include "client-core/NorvoCoreClient.h"
#include "client-core/NorvoGlobalContext.h"
#include "client-core/NorvoKernelShell.h"
#include "client-core/NorvoLogger.h"
#include "client-core/nhubtasks.h"
#include "client-core/presencetasks.h"
#include "client-core/rosterstanzas.h"
#include "messaging/base/helpers.h"
#include "messaging/base/logging.h"
#include "messaging/base/thread.h"
#include "messaging/xmpp/constants.h"
#include "messaging/xmpp/xmppclient.h"
#include "streaming/NorvoMediaStreamSessionClient.h"

namespace {

// Length of the random ids given to vCard requests and subscription presences.
constexpr size_t kStanzaIdChars = 16;

// Word for a show value in roster log lines. Any value not listed, SHOW_OFFLINE among them, gives
// "offline".
const char* ShowWord(int show) {
  switch (show) {
    case buzz::Status::SHOW_ONLINE:
      return "online";
    case buzz::Status::SHOW_AWAY:
      return "away";
    case buzz::Status::SHOW_DND:
      return "do not disturb";
    case buzz::Status::SHOW_CHAT:
      return "ready to chat";
  }
  return "offline";
}

}  // namespace

// Creates and starts each stanza task on xmpp_client_, then connects its signals to this client
// and, where set, to native_. The roster query goes out as soon as its send task has started.
// RefreshStatus comes last because it needs presence_out_.
void NorvoCoreClient::InitPresence() {
  LOG(LS_INFO) << "InitPresence";
  // Logged once for each connection to native_ that is skipped. The tasks themselves are still
  // created and started.
  auto missing = [] {
    LOG(LS_ERROR) << "NorvoCoreClient::InitPresence - vNativeInstance is NULL!";
  };
  presence_push_ = new PresencePushTask(xmpp_client_, this);
  presence_push_->SignalStatusUpdate.connect(this, &NorvoCoreClient::OnRosterStatusUpdate);
  if (native_) {
    presence_push_->SignalStatusUpdate.connect(native_,
                                               &norvo::NorvoNativeInterface::OnRosterStatusUpdate);
  } else {
    missing();
  }
  presence_push_->Start();

  presence_out_ = new PresenceOutTask(xmpp_client_);
  presence_out_->Start();

  roster_query_send_ = new RosterQuerySendTask(xmpp_client_);
  roster_query_send_->Start();
  LOG(LS_INFO) << "InitPresence. Query roster first";
  QueryRoster();

  roster_query_result_recv_ = new RosterQueryResultRecvTask(xmpp_client_);
  roster_query_result_recv_->SignalRosterReceived.connect(this, &NorvoCoreClient::OnRosterReceived);
  if (native_) {
    roster_query_result_recv_->SignalRosterReceived.connect(
        native_, &norvo::NorvoNativeInterface::OnRosterReceived);
  } else {
    missing();
  }
  roster_query_result_recv_->Start();

  // Subscription stanzas reach the host only indirectly: OnRosterSubRespReceived handles them
  // first and relays them through SignalSubscriptionMsg.
  roster_sub_resp_recev_ = new RosterSubResponseRecvTask(xmpp_client_);
  roster_sub_resp_recev_->SignalSubscriptionStanza.connect(
      this, &NorvoCoreClient::OnRosterSubRespReceived);
  if (native_) {
    SignalSubscriptionMsg.connect(native_, &norvo::NorvoNativeInterface::OnRosterSubRespReceived);
  } else {
    missing();
  }
  roster_sub_resp_recev_->Start();

  vcard_push_ = new VCardPushTask(xmpp_client_);
  // The vCard result reaches OnVCardIQResultReceived only when native_ is set. Without native_,
  // roster entries get no full name or photo.
  if (native_) {
    vcard_push_->SignalVCardResult.connect(this, &NorvoCoreClient::OnVCardIQResultReceived);
  } else {
    missing();
  }
  vcard_push_->Start();

  nhub_get_ = new buzz::NHubGetTask(xmpp_client_);
  if (native_) {
    nhub_get_->SignalNHubGetMessage.connect(native_,
                                            &norvo::NorvoNativeInterface::OnNHubGetMessageReceived);
  } else {
    missing();
  }
  nhub_get_->Start();

  nhub_result_ = new buzz::NHubResultTask(xmpp_client_);
  if (native_) {
    nhub_result_->SignalNHubResultMessage.connect(
        native_, &norvo::NorvoNativeInterface::OnNHubResultMessageReceived);
    // Invalid-target replies reach the shell only when both native_ and shell_ exist.
    if (shell_) {
      nhub_result_->SignalInvalidTarget.connect(
          shell_.get(), &NorvoKernelShell::OnInvalidStreamingTargetMsgReceived);
    }
  } else {
    missing();
  }
  nhub_result_->Start();

  RefreshStatus();
}

void NorvoCoreClient::ClearTasks() {
  // The runner that owns the tasks has ended with the session; only the pointers remain.
  presence_out_ = nullptr;
  presence_push_ = nullptr;
  roster_query_send_ = nullptr;
  roster_query_result_recv_ = nullptr;
  roster_sub_resp_recev_ = nullptr;
  vcard_push_ = nullptr;
  nhub_get_ = nullptr;
  nhub_result_ = nullptr;
  // Drops the host's connection to the relay signal; InitPresence makes it anew on the next
  // sign-in.
  SignalSubscriptionMsg.disconnect_all();
}

// Announces this client as available but invisible, with show offline and priority -127. The
// presence carries the device name, app version, Norvo flags and the hub capability taken from
// hub_role_. Nothing is sent while presence_out_ is null, that is, before InitPresence or after
// ClearTasks.
void NorvoCoreClient::RefreshStatus() {
  LOG(LS_INFO) << "NorvoCoreClient - RefreshStatus";
  // Zero-filled so each buffer stays terminated even if a getter writes nothing.
  char device_name[kNorvoTextFieldSize] = {};
  char version[kNorvoTextFieldSize] = {};
  NorvoGlobalContext::GetDeviceName(device_name);
  NorvoGlobalContext::GetAppVersion(version);
  buzz::Status status;
  if (xmpp_client_) status.set_jid(xmpp_client_->jid());
  status.set_available(true);
  status.set_invisible(true);
  status.set_show(buzz::Status::SHOW_OFFLINE);
  status.set_status("On Norvo PC");
  status.set_priority(-127);
  status.set_know_capabilities(true);
  status.set_fileshare_capability(true);
  status.set_is_google_client(true);
  status.set_version(version);
  status.set_device_name(device_name);
  status.set_is_norvo_device(true);
  status.set_nhub_capability(hub_role_);
  if (presence_out_) presence_out_->Send(status);
}

void NorvoCoreClient::OnRosterReceived(const buzz::XmlElement* stanza) {
  // Replaces friends_ with the contacts whose subscription is mutual. roster_ is left untouched.
  friends_ = norvo_stanza::MutualContacts(*stanza);
  LOG(LS_INFO) << "NorvoCoreClient::OnRosterReceived - " << friends_.size()
               << " contacts with mutual subscription";
}

void NorvoCoreClient::QueryRoster() {
  LOG(LS_INFO) << "NorvoCoreClient:QueryRoster";
  if (roster_query_send_) roster_query_send_->Send();
}

// Returns a copy of the snapshot made by the last PublishRoster, taken under the mutex. Callers
// never see roster_ itself.
norvo::RosterMap NorvoCoreClient::GetRosterMap() {
  std::lock_guard<std::mutex> lock(roster_copy_mutex_);
  return roster_copy_;
}

// Called after every change to roster_ in this file, so the snapshot follows the live map.
void NorvoCoreClient::PublishRoster() {
  std::lock_guard<std::mutex> lock(roster_copy_mutex_);
  roster_copy_ = roster_;
}

// The roster is keyed by the full JID string, so two resources of one account, such as "a@x/phone"
// and "a@x/pc", are separate entries. Norvo devices are added or overwritten, while any other
// presence removes its key. The snapshot is republished only when something actually changed.
void NorvoCoreClient::OnRosterStatusUpdate(const buzz::Status& status) {
  LOG(LS_INFO) << "NorvoCoreClient::OnRosterStatusUpdate";
  norvo::RosterItem item;
  item.jid = status.jid();
  item.show = status.show();
  item.status = status.status();
  item.device_name = status.device_name();
  item.version = status.version();
  const std::string key = status.jid().Str();
  LOG(LS_INFO) << "NorvoCoreClient::OnRosterStatusUpdate:jid string: " << key
               << ", node: " << status.jid().node() << ", device: " << status.device_name()
               << ", version: " << status.version();
  if (status.is_norvo_device()) {
    LOG(LS_INFO) << "NorvoCoreClient::OnRosterStatusUpdate:Adding norvo device to to roster "
                    "list:  "
                 << key;
    // The entry is rebuilt from the presence, so a full name and photo received earlier are lost
    // until the vCard request below is answered.
    roster_[key] = item;
    PublishRoster();
    SendVCardRequest(key);
  } else {
    LOG(LS_INFO) << "NorvoCoreClient::OnRosterStatusUpdate:Removing non norvo device from roster "
                    "list: "
                 << key;
    if (roster_.erase(key) > 0) PublishRoster();
  }
}

void NorvoCoreClient::OnRosterSubRespReceived(const buzz::XmlElement* stanza) {
  // A null stanza is ignored. Every other stanza is relayed to the host, whatever its type.
  if (!stanza) return;
  const std::string& type = stanza->Attr(buzz::QN_TYPE);
  const std::string& from = stanza->Attr(buzz::QN_FROM);
  LOG(LS_INFO) << "NorvoCoreClient::OnRosterSubRespReceived::Source: " << from
               << ", type: " << type;
  NorvoLogger::Warn("OnRosterSubRespReceive::Source: %s, type: %s", from.c_str(), type.c_str());
  _NorvoRosterSubscriptionMsg msg = norvo_stanza::BuildSubscriptionMsg(*stanza);
  if (msg.type != ROSTER_SUB_UNKNOWN) {
    LOG(LS_INFO) << "NorvoCoreClient::OnRosterSubRespReceived:Message type: " << type;
  }
  if (msg.type == ROSTER_SUB_UNAVAILABLE) {
    LOG(LS_INFO) << "NorvoCoreClient::OnRosterSubRespReceived:Roster not available, update "
                    "active streaming session table";
    // A device that went away streams no more: its sessions end and its row goes.
    if (stream_client_) stream_client_->CancelSessionsByJid(from);
    // The count check keeps RemoveStreamingNode from logging a warning for devices that were not
    // being served. When the device is present, the host is told it was removed.
    if (remote_node_serving_map_.count(from) != 0) RemoveStreamingNode(from);
  }
  SignalSubscriptionMsg(&msg);
}

void NorvoCoreClient::SendVCardRequest(const std::string& to) {
  LOG(LS_INFO) << "SendVCardRequest - target: " << to;
  // The send result is ignored: with no XMPP client, the request is dropped silently.
  SendDirect(*norvo_stanza::BuildVCardRequest(to, talk_base::CreateRandomString(kStanzaIdChars)));
}

void NorvoCoreClient::OnVCardIQResultReceived(const buzz::Jid& jid, const std::string& full_name,
                                              const std::string& photo) {
  // Only an entry whose key equals the full JID string is updated. The host is told of the vCard
  // in either case.
  const std::string key = jid.Str();
  LOG(LS_INFO) << "NorvoCoreClient:Received a vcard query response for: " << key;
  LOG(LS_INFO) << "NorvoCoreClient:Full name:" << full_name;
  auto it = roster_.find(key);
  if (it != roster_.end()) {
    it->second.full_name = full_name;
    it->second.photo = photo;
    PublishRoster();
  }
  if (native_) native_->OnRosterVCardReceived(key, full_name, photo);
  PrintRoster();
}

void NorvoCoreClient::PrintRoster() {
  LOG(LS_INFO) << "NorvoCoreClient::PrintRoster - Roster contains " << roster_.size() << " entries";
  for (const auto& [key, item] : roster_) {
    LOG(LS_INFO) << item.jid.BareJid().Str() << " " << ShowWord(item.show)
                 << ", full name: " << item.full_name;
  }
}

// True only when a client exists and SendStanza returns XMPP_RETURN_OK.
bool NorvoCoreClient::SendDirect(const buzz::XmlElement& stanza) {
  if (!xmpp_client_) return false;
  return xmpp_client_->SendStanza(&stanza) == buzz::XMPP_RETURN_OK;
}

namespace {

// Runs a closure posted to the client thread.
class ClosureRunner : public talk_base::MessageHandler {
 public:
  using Closure = std::function<void()>;
  // Runs the closure carried in the posted message. A message without data does nothing.
  void OnMessage(talk_base::Message* msg) override {
    auto* data = static_cast<talk_base::TypedMessageData<Closure>*>(msg->pdata.get());
    if (data) data->data()();
  }
};

// One stateless runner serves the posts of every client in the process.
ClosureRunner g_closure_runner;

}  // namespace

// Work is dropped when there is no client thread. On another thread it is queued; on the client
// thread it runs at once.
void NorvoCoreClient::RunOnClientThread(std::function<void()> work) {
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    if (!main_thread_) return;
    if (!main_thread_->IsCurrent()) {
      // Under the lock: the loop cannot go away before the message is queued.
      main_thread_->Post(&g_closure_runner, 0,
                         new talk_base::TypedMessageData<ClosureRunner::Closure>(std::move(work)));
      return;
    }
  }
  work();  // outside the lock: sending may end the session, which takes it
}

// Always queues, even on the client thread, so the work runs on a later turn of the loop. This is
// how a signal handler defers work that must not run inside the signal itself. Work is dropped
// when there is no client thread.
void NorvoCoreClient::PostToClientThread(std::function<void()> work) {
  std::lock_guard<std::mutex> lock(state_mutex_);
  if (!main_thread_) return;
  main_thread_->Post(&g_closure_runner, 0,
                     new talk_base::TypedMessageData<ClosureRunner::Closure>(std::move(work)));
}

// The status string is captured by value, since the lambda may run after the caller returns.
void NorvoCoreClient::SendPresence(const std::string& status) {
  RunOnClientThread([this, status] {
    auto presence = std::make_unique<buzz::XmlElement>(buzz::QN_PRESENCE);
    static const char* const kShows[] = {"away", "xa", "dnd", "chat", "online", "offline", "none"};
    bool is_show = false;
    // A status that is one of these words, such as "dnd", goes out as the show element. Any other
    // text, such as "busy", goes out as status text.
    for (const char* show : kShows) is_show = is_show || status == show;
    presence->AddElementWithText(is_show ? buzz::QN_SHOW : buzz::QN_STATUS, status);
    SendDirect(*presence);
  });
}

void NorvoCoreClient::SendPresence(const std::string& status, const std::string& signature) {
  LOG(LS_INFO) << "SendPresence";
  RunOnClientThread([this, status, signature] {
    auto presence = std::make_unique<buzz::XmlElement>(buzz::QN_PRESENCE);
    // Empty parts are left out; with both empty, a bare presence is sent.
    if (!status.empty()) presence->AddElementWithText(buzz::QN_SHOW, status);
    if (!signature.empty()) presence->AddElementWithText(buzz::QN_STATUS, signature);
    SendDirect(*presence);
  });
}

void NorvoCoreClient::SendSignature(const std::string& signature) {
  LOG(LS_INFO) << "SendSignature";
  RunOnClientThread([this, signature] {
    auto presence = std::make_unique<buzz::XmlElement>(buzz::QN_PRESENCE);
    presence->AddElementWithText(buzz::QN_STATUS, signature);
    SendDirect(*presence);
  });
}

void NorvoCoreClient::SendSubscriptionMessage(const std::string& user, int type) {
  LOG(LS_INFO) << "SendSubscriptionMessage";
  RunOnClientThread([this, user, type] {
    // Accepting a subscription first adds the user to the roster, with the user string as the
    // name, then sends the presence. Other types send only the presence. Both run on the client
    // thread in that order.
    if (type == ROSTER_SUB_SUBSCRIBED) SendDirect(*norvo_stanza::BuildRosterItemSet(user, user));
    SendDirect(*norvo_stanza::BuildSubscriptionPresence(
        user, type, talk_base::CreateRandomString(kStanzaIdChars)));
  });
}

void NorvoCoreClient::InviteFriend(const std::string& user) {
  const buzz::Jid bare = buzz::Jid(user).BareJid();
  LOG(LS_INFO) << "NorvoCoreClient:InviteFriend";
  NorvoLogger::Warn("NorvoCoreClient:InviteFriend: %s", bare.Str().c_str());
  // The bare JID must be valid and have a node: "a@x/r" passes as "a@x", while "x.com" is
  // rejected.
  if (!bare.IsValid() || bare.node().empty()) {
    LOG(LS_INFO) << "InviteFriend - Invalid JID. JIDs should be in the form user@domain";
    return;
  }
  // No invitation task is created for a session, so a valid invitation goes nowhere.
  LOG(LS_ERROR) << "InviteFriend - friend_invite_send_ is not initialized, request will not be "
                   "sent";
}

/*
 * Implements the native client interface over one NorvoCoreClient for each session. Start creates
 * the core client under core_mutex_, connects the command and event signals in both directions,
 * blocks in the core client's Start for the whole session, and then deletes it. Host calls such as
 * LogOut or SendPresence take core_mutex_ and do nothing, or return -1, offline or an empty value,
 * when no core client exists. Calls that arrive from the core client on the client thread use
 * core_client_ directly, and incoming hub "get" messages go through NorvoHubDispatcher with a
 * HubServices adapter. Player and streaming-progress operations go to Unsupported.
 */
#include "client/NorvoNativeClientImplWin.h"

#include <new>
#include <sstream>

#include "client-core/NorvoCoreClient.h"
#include "client-core/NorvoGlobalContext.h"
#include "client-core/NorvoHubDispatcher.h"
#include "client-core/NorvoKernelShell.h"
#include "client-core/NorvoLogger.h"
#include "client-core/NorvoMediaDBManager.h"
#include "client-core/NorvoMediaItem.h"
#include "messaging/base/base64.h"
#include "messaging/base/helpers.h"
#include "messaging/base/logging.h"
#include "messaging/xmpp/jid.h"

namespace {

// The last state of a streaming session: its resources are released.
constexpr int kFileShareResourceReleased = 8;

}  // namespace

// What the request dispatcher needs, over the session's core client. Client thread only.
class NorvoNativeClientImplWin::HubServices : public NorvoHubServices {
 public:
  // Both pointers are borrowed: OnNHubGetMessageReceived builds one adapter on the stack for a
  // single Dispatch call while the core client is alive.
  HubServices(NorvoNativeClientImplWin* host, NorvoCoreClient* core) : host_(host), core_(core) {}
  std::string OwnerAccount() override {
    // A null account name becomes an empty owner instead of reaching the std::string constructor.
    const char* name = NorvoGlobalContext::GetAccountUserName();
    return name ? name : "";
  }
  // Friend checks combine the global allow-friend-access setting with the core client's roster.
  bool FriendAccessAllowed() override { return NorvoGlobalContext::GetAllowFriendAccess(); }
  bool IsFriend(const std::string& bare_jid) override { return core_->IsRosterFriend(bare_jid); }
  std::string DatabaseChecksum() override {
    return NorvoMediaDBManager::RetrieveDBFileChecksum(false);
  }
  std::string BrowseReply(const std::string& uri) override {
    // BrowseMediaItem writes its reply into the stream, which is returned as one string.
    std::ostringstream out;
    core_->BrowseMediaItem(uri, out);
    return out.str();
  }
  std::unique_ptr<norvo::NorvoMediaItem> LocateItem(const std::string& jid,
                                                    const std::string& uri) override {
    return core_->LocateMediaItemInDB(jid, uri);
  }
  int AdmitPlay(const std::string& jid, const norvo::NorvoMediaItem& item, const std::string& start,
                const std::string& need_preview) override {
    // The item's stored path is base64 and is decoded before streaming. The item is copied because
    // InitiateMediaStream takes a non-const pointer. The stream gets a fresh random share id,
    // width and height of "128", no preview file, and the music type.
    std::string path;
    talk_base::Base64::Decode(item.Path(), &path);
    norvo::NorvoMediaItem copy = item;
    return host_->InitiateMediaStream(std::to_string(talk_base::CreateRandomId()), jid, path, "128",
                                      "128", "", start, need_preview, NorvoStreamType_Music, &copy);
  }
  // Database sharing goes through ShareMusicDBFile, which sends the database file as a file
  // stream.
  void ShareDatabase(const buzz::Jid& to) override { host_->ShareMusicDBFile(to); }
  bool Send(const std::string& to, const std::string& type, const std::string& message) override {
    return core_->SendNHubMessage(to, type, message);
  }

 private:
  NorvoNativeClientImplWin* host_;
  NorvoCoreClient* core_;
};

namespace norvo {

// init_data is ignored. nothrow new yields null instead of throwing when allocation fails, and
// NorvoJingleClientThread checks for that null.
NorvoNativeInterface* NorvoNativeInterface::CreateInstance(InitData_* /*init_data*/) {
  return new (std::nothrow) NorvoNativeClientImplWin();
}

}  // namespace norvo

NorvoNativeClientImplWin::NorvoNativeClientImplWin() {
  LOG(LS_INFO) << "NorvoNativeClientImplWin - Constructor called";
}

NorvoNativeClientImplWin::~NorvoNativeClientImplWin() {
  LOG(LS_INFO) << "NorvoNativeClientImplWin - De-constructor called, exit reason: "
               << static_cast<int>(exit_reason_);
  // Disconnects the command signal from the core client it was connected to in Start.
  SignalNorvoCommand.disconnect_all();
}

// Blocks the calling thread for the whole session: after client->Start returns, the core client is
// deleted and 0 is returned whatever the outcome, and failures reach the window through
// OnClientStateChanged.
int NorvoNativeClientImplWin::Start(const char* name, const char* pwd, const int auth_type) {
  LOG(LS_INFO) << "NorvoNativeClientImplWin::SignIn - Start";
  NorvoCoreClient* client = nullptr;
  {
    std::lock_guard<std::mutex> lock(core_mutex_);
    // One object runs one session at a time, so an existing core client here is reported through
    // NorvoLogger::Fatal.
    if (core_client_) {
      NorvoLogger::Fatal(
          "NorvoNativeClientImplWin::Start - NorvoCoreClient instance should be null, abort now!");
    }
    core_client_ = std::make_unique<NorvoCoreClient>(this, name);
    client = core_client_.get();
  }
  // Commands built by SendCommand reach the core client through this connection, and the core
  // client's events come back to OnNorvoEvent.
  SignalNorvoCommand.connect(client, &NorvoCoreClient::OnNorvoCommandReceived);
  client->SignalNorvoEvent.connect(this, &NorvoNativeClientImplWin::OnNorvoEvent);
  client->Start(name, pwd, auth_type);
  {
    std::lock_guard<std::mutex> lock(core_mutex_);
    // The client is deleted under core_mutex_, so the locked host calls see either the live client
    // or null, never a deleted one.
    core_client_.reset();
  }
  LOG(LS_INFO)
      << "NorvoNativeClientImplWin::Start - ====================================================";
  LOG(LS_INFO) << "NorvoNativeClientImplWin::Start:Call client finalized!!!!!";
  LOG(LS_INFO)
      << "NorvoNativeClientImplWin::Start - ====================================================";
  return 0;
}

int NorvoNativeClientImplWin::LogOut() {
  LOG(LS_INFO) << "NorvoNativeClientImplWin::LogOut";
  std::lock_guard<std::mutex> lock(core_mutex_);
  // Returns -1 when no session is running, otherwise the core client's own result.
  if (!core_client_) return -1;
  return core_client_->LogOut();
}

norvo::_ClientState NorvoNativeClientImplWin::GetClientState() {
  std::lock_guard<std::mutex> lock(core_mutex_);
  return core_client_ ? core_client_->GetClientState() : norvo::CLIENT_STATE_OFFLINE;
}

void NorvoNativeClientImplWin::OnClientStateChanged(norvo::_ClientEvent event,
                                                    norvo::_ClientState state) {
  LOG(LS_INFO) << "NorvoNativeClientImplWin::OnClientStateChanged - event = "
               << static_cast<int>(event) << ", state = " << static_cast<int>(state);
  LogClientEvent(event);
  LogClientState(state);
  // Only these four events reach the window. Network and auth errors also record exit_reason_,
  // which the destructor logs, and all other events are only logged.
  switch (event) {
    case norvo::CLIENT_EVENT_LOGIN_OK:
      SignalNorvoEvent(NorvoEvent_Client_SignedIn);
      break;
    case norvo::CLIENT_EVENT_LOGOUT_OK:
      SignalNorvoEvent(NorvoEvent_Client_SignedOut);
      break;
    case norvo::CLIENT_EVENT_NETWORK_ERR:
      exit_reason_ = NorvoEvent_Connection_Failed;
      SignalNorvoEvent(NorvoEvent_Connection_Failed);
      break;
    case norvo::CLIENT_EVENT_AUTH_ERR:
      exit_reason_ = NorvoEvent_Client_AuthFailed;
      SignalNorvoEvent(NorvoEvent_Client_AuthFailed);
      break;
    default:
      break;
  }
}

int NorvoNativeClientImplWin::SendNHubMessage(const std::string& to, const std::string& type,
                                              const std::string& message) {
  // Client thread: the core client lives as long as the session that calls this.
  if (!core_client_) return 4;
  return core_client_->SendNHubMessage(to, type, message) ? 0 : 4;
}

// Ignores its arguments and reports 0.
int NorvoNativeClientImplWin::SendNHubPlayRequest(const std::string&, const std::string&,
                                                  const std::string&, const std::string&) {
  return 0;
}

void NorvoNativeClientImplWin::OnNHubGetMessageReceived(const buzz::Jid& from,
                                                        const std::string& message) {
  // Each incoming "get" hub message goes to the dispatcher with a fresh HubServices over the
  // current core client; with no core client, the message is dropped.
  if (!core_client_) return;
  HubServices hub(this, core_client_.get());
  NorvoHubDispatcher::Dispatch(hub, from, message);
}

void NorvoNativeClientImplWin::OnNHubResultMessageReceived(const buzz::Jid&, const std::string&) {
  LOG(LS_INFO) << "NorvoNativeClientImplWin::OnNHubResultMessageReceived - Empty impl";
}

void NorvoNativeClientImplWin::OnRosterStatusUpdate(const buzz::Status&) {}

void NorvoNativeClientImplWin::OnRosterReceived(const buzz::XmlElement*) {
  LOG(LS_INFO) << "NorvoNativeClientImplWin::OnRosterReceived - Do nothing";
}

void NorvoNativeClientImplWin::OnRosterSubRespReceived(_NorvoRosterSubscriptionMsg* msg) {
  LOG(LS_INFO) << "NorvoNativeClientImplWin::OnRosterSubRespReceived";
  // Forwarded on SignalRosterSubscriptionMsg, which NorvoJingleClientThread relays to the window.
  SignalRosterSubscriptionMsg(msg);
}

// These host calls lock core_mutex_ and are dropped silently when no session is running.
void NorvoNativeClientImplWin::SendSubscriptionMessage(const std::string& to, int type) {
  std::lock_guard<std::mutex> lock(core_mutex_);
  if (core_client_) core_client_->SendSubscriptionMessage(to, type);
}

void NorvoNativeClientImplWin::AddBuddy(const std::string& jid) {
  std::lock_guard<std::mutex> lock(core_mutex_);
  if (core_client_) core_client_->InviteFriend(jid);
}

void NorvoNativeClientImplWin::SendPresence(const std::string& status) {
  std::lock_guard<std::mutex> lock(core_mutex_);
  if (core_client_) core_client_->SendPresence(status);
}

void NorvoNativeClientImplWin::SendPresence(const std::string& status,
                                            const std::string& signature) {
  std::lock_guard<std::mutex> lock(core_mutex_);
  if (core_client_) core_client_->SendPresence(status, signature);
}

void NorvoNativeClientImplWin::SendSignature(const std::string& sig) {
  std::lock_guard<std::mutex> lock(core_mutex_);
  if (core_client_) core_client_->SendSignature(sig);
}

norvo::RosterMap NorvoNativeClientImplWin::GetRosterMap() {
  std::lock_guard<std::mutex> lock(core_mutex_);
  // Returns an empty map when no session runs.
  return core_client_ ? core_client_->GetRosterMap() : norvo::RosterMap();
}

void NorvoNativeClientImplWin::SendVCardRequest(const std::string& to) {
  std::lock_guard<std::mutex> lock(core_mutex_);
  if (core_client_) core_client_->SendVCardRequest(to);
}

void NorvoNativeClientImplWin::OnRosterVCardReceived(const std::string& jid, const std::string& fn,
                                                     const std::string& img_b64) {
  LOG(LS_INFO) << "NorvoNativeClientImplWin::OnRosterVCardReceived:Received a vcard query result "
                  "for: "
               << jid;
  LOG(LS_INFO) << "NorvoNativeClientImplWin::OnRosterVCardReceived:Full name:" << fn;
  SignalRosterVCardReceived(jid, fn, img_b64);
}

// Every player and streaming-progress operation routed here reaches NorvoLogger::Fatal with the
// operation's name.
void NorvoNativeClientImplWin::Unsupported(const char* operation) {
  NorvoLogger::Fatal("NorvoNativeClientImplWin - %s is not supported, abort!", operation);
}

norvo::_Norvo_NetworkPlayerState NorvoNativeClientImplWin::GetNetworkPlayerState() {
  Unsupported("GetNetworkPlayerState");
}

void NorvoNativeClientImplWin::OnNetworkPlayerStateChanged(norvo::_Norvo_NetworkPlayerEvent,
                                                           norvo::_Norvo_NetworkPlayerState) {
  Unsupported("OnNetworkPlayerStateChanged");
}

void NorvoNativeClientImplWin::OnStreamPlayerStateChanged(const std::string& share_id, int state) {
  LOG(LS_INFO) << "NorvoNativeClientImplWin::OnStreamPlayerStateChanged - share id: " << share_id
               << ", state: " << state << ", do nothing";
}

bool NorvoNativeClientImplWin::IsMusicStreaming() { Unsupported("IsMusicStreaming"); }

int NorvoNativeClientImplWin::GetCurrentPlayingProgress() {
  Unsupported("GetCurrentPlayingProgress");
}

void NorvoNativeClientImplWin::SendCommand(int code, const std::string& text) {
  std::string cut = text;
  // Texts of kCommandBufferSize or more are cut to kCommandBufferSize - 1 characters, which leaves
  // room for a terminator; with a size of 256, a 300-character text would keep 255.
  if (cut.size() >= kCommandBufferSize) cut.resize(kCommandBufferSize - 1);
  SignalNorvoCommand(code, cut.c_str());
}

void NorvoNativeClientImplWin::AcceptFileShare(const std::string& share_id,
                                               const std::string& target_folder,
                                               const std::string& target_file_name) {
  LOG(LS_INFO) << "NorvoNativeClientImplWin::AcceptFileShare: " << share_id << "; sample rate: "
               << "0";
  // The command text is four fields joined by kNorvoFieldSeparator: share id, a fixed sample rate
  // of "0", folder and file name. Because SendCommand may cut the text, a long folder or file name
  // can lose its tail.
  std::string text = share_id;
  text += kNorvoFieldSeparator;
  text += "0";
  text += kNorvoFieldSeparator;
  text += target_folder;
  text += kNorvoFieldSeparator;
  text += target_file_name;
  SendCommand(NORVO_CMD_ACCEPT_FILE, text);
}

void NorvoNativeClientImplWin::DeclineFileShare(const std::string& share_id) {
  LOG(LS_INFO) << "NorvoNativeClientImplWin::DeclineFileShare: " << share_id;
  SendCommand(NORVO_CMD_DECLINE_FILE, share_id);
}

void NorvoNativeClientImplWin::CancelFileShare(const std::string& share_id) {
  LOG(LS_INFO) << "NorvoNativeClientImplWin::CancelFileShare: " << share_id;
  SendCommand(NORVO_CMD_CANCEL_FILE, share_id);
}

void NorvoNativeClientImplWin::TestSendFile() {
  LOG(LS_INFO) << "NorvoNativeClientImplWin::TestSendFile - diagnostic only, nothing to do";
}

int NorvoNativeClientImplWin::Play(const std::string&, const std::string&) { Unsupported("Play"); }

int NorvoNativeClientImplWin::Pause() { Unsupported("Pause"); }

int NorvoNativeClientImplWin::Resume() { Unsupported("Resume"); }

int NorvoNativeClientImplWin::Seek(const int) { Unsupported("Seek"); }

void NorvoNativeClientImplWin::OnFileShareRequestReceived(const std::string& share_id,
                                                          const buzz::Jid& target, int type,
                                                          const std::string& fileName, int size,
                                                          bool needPreview) {
  // Incoming share requests, progress and previews are only logged; the window accepts, declines
  // or cancels through the host commands.
  LOG(LS_INFO) << "NorvoNativeClientImplWin::OnFileShareRequestReceived - share id: " << share_id
               << ", from: " << target.Str() << ", type: " << type << ", file: " << fileName
               << ", size: " << size << ", preview: " << needPreview;
}

void NorvoNativeClientImplWin::OnFileShareProgressUpdated(const std::string& share_id,
                                                          int percent) {
  LOG(LS_INFO) << "NorvoNativeClientImplWin::OnFileShareProgressUpdated - share id: " << share_id
               << ", percent: " << percent;
}

void NorvoNativeClientImplWin::OnMusicStreamingProgressUpdated(const std::string&, int) {
  Unsupported("OnMusicStreamingProgressUpdated");
}

int NorvoNativeClientImplWin::GetCurrentMusicStreamingProgress(const std::string&) {
  Unsupported("GetCurrentMusicStreamingProgress");
}

void NorvoNativeClientImplWin::OnFileSharePreviewReceived(const std::string& share_id,
                                                          const std::string& path, int w, int h) {
  LOG(LS_INFO) << "NorvoNativeClientImplWin::OnFileSharePreviewReceived - share id: " << share_id
               << ", path: " << path << ", size: " << w << "x" << h;
}

void NorvoNativeClientImplWin::OnFileShareStateChanged(const std::string& remote_jid,
                                                       const std::string& share_id, int state) {
  LOG(LS_INFO) << "NorvoNativeClientImplWin:OnFileShareStateChanged - state: " << state
               << ", peer: " << remote_jid << ", session id: " << share_id;
  // Only the released state, 8, acts: it removes the peer's streaming node and sends the peer a
  // "get" hub message built by ReleaseNotification. Every other state is only logged.
  if (state != kFileShareResourceReleased) {
    LOG(LS_INFO) << "NorvoNativeClientImplWin:OnFileShareStateChanged:state - do nothing for now "
                    "because the notification state is not FS_RESOURCE_RELEASED";
    return;
  }
  LOG(LS_INFO) << "NorvoNativeClientImplWin:OnFileShareStateChanged:state - FS_RESOURCE_RELEASED";
  // Called on the client thread by the session client, while the core client is alive.
  if (!core_client_) return;
  core_client_->RemoveStreamingNode(remote_jid);
  core_client_->SendNHubMessage(remote_jid, "get",
                                NorvoHubDispatcher::ReleaseNotification(share_id));
}

// No call state is kept here, so the options are null and the Jid is empty.
cricket::CallOptions* NorvoNativeClientImplWin::GetCurrentCallOption() { return nullptr; }

buzz::Jid NorvoNativeClientImplWin::GetCurrentJidInCall() { return buzz::Jid(); }

void NorvoNativeClientImplWin::OnFileSystemChanged() {
  LOG(LS_INFO) << "NorvoNativeClientImplWin::OnFileSystemChanged";
}

void NorvoNativeClientImplWin::OnRemoteDeviceActivity(_NorvoStreamingDevice* device) {
  // The device record's fields are logged with stream admission, which defines it.
  LOG(LS_INFO) << "NorvoNativeClientImplWin::OnRemoteDeviceActivity - device: "
               << static_cast<const void*>(device);
  SignalRemoteDeviceActivity(device);
}

void NorvoNativeClientImplWin::TestMusicStreaming() {
  LOG(LS_INFO) << "NorvoNativeClientImplWin::TestMusicStreaming - diagnostic only, nothing to do";
}

void NorvoNativeClientImplWin::StopStreamPlayer(const std::string&) {
  Unsupported("StopStreamPlayer");
}

void NorvoNativeClientImplWin::ResumeStreamPlayer(const std::string&) {
  Unsupported("ResumeStreamPlayer");
}

int NorvoNativeClientImplWin::InitiateMediaStream(
    const std::string& share_id, const std::string& jid, const std::string& targetUri,
    const std::string& width, const std::string& height, const std::string& preview_file_path,
    const std::string& start_pos, const std::string& need_preview, NorvoStreamType stream_type,
    norvo::NorvoMediaItem* targetItem) {
  LOG(LS_INFO) << "NorvoNativeClientImplWin::InitiateMediaStream - ------------------------------";
  LOG(LS_INFO) << "NorvoNativeClientImplWin::InitiateMediaStream - share id: " << share_id
               << ", jid: " << jid << ", target: " << targetUri;
  LOG(LS_INFO) << "NorvoNativeClientImplWin::InitiateMediaStream - ------------------------------";
  // Types other than music and file return 6 before the session is checked, and -1 means that no
  // session is running.
  if (stream_type != NorvoStreamType_Music && stream_type != NorvoStreamType_File) return 6;
  if (!core_client_) {
    LOG(LS_ERROR) << "NorvoNativeClientImplWin::InitiateMediaStream - No session";
    return -1;
  }
  // Music streams from the media database with the given item, while a file is sent by path and
  // the item is not passed on.
  switch (stream_type) {
    case NorvoStreamType_Music:
      return core_client_->InitiateMusicStreamDB(share_id, jid, targetUri, width, height,
                                                 preview_file_path, start_pos, need_preview,
                                                 targetItem);
    case NorvoStreamType_File:
      return core_client_->SendFile(share_id, jid, targetUri, width, height, preview_file_path,
                                    start_pos, need_preview);
  }
  // Not reached for the two types that pass the check above; it gives every path a return value.
  return 6;
}

int NorvoNativeClientImplWin::ShareMusicDBFile(const buzz::Jid& jid) {
  // The database file is sent as a file stream under a new random share id, with width, height,
  // start and preview all "0" and no preview path; the result is InitiateMediaStream's code.
  const std::string path = NorvoMediaDBManager::GetFullDBFilePath();
  LOG(LS_INFO) << "NorvoNativeClientImplWin:ShareMusicDBFile - Full db file path: " << path;
  return InitiateMediaStream(std::to_string(talk_base::CreateRandomId()), jid.Str(), path, "0", "0",
                             "", "0", "0", NorvoStreamType_File, nullptr);
}

void NorvoNativeClientImplWin::OnNorvoEvent(int code, const char* jid, const char* other) {
  LOG(LS_INFO) << "NorvoNativeClientImplWin::OnNorvoEvent, code = " << code
               << ", jid = " << (jid ? jid : "") << ", other value = " << (other ? other : "");
  // Only NorvoEvent_FileAccess_Denied is handled; any other code goes to NorvoLogger::Fatal.
  if (code != NorvoEvent_FileAccess_Denied) {
    NorvoLogger::Fatal(
        "NorvoNativeClientImplWin::OnNorvoEvent - Unexpected event notification, code: %d, abort "
        "now.",
        code);
  }
  LOG(LS_INFO) << "NorvoNativeClientImplWin::OnNorvoEvent - NorvoEvent_FileAccess_Denied";
  // Raised by the item lookup on the client thread, whose uri the dispatcher has checked.
  if (core_client_ && jid && other && norvo::IsValidMediaUri(other)) {
    core_client_->SendNHubMessage(jid, "result", NorvoHubDispatcher::PlayAccessDeniedReply(other));
  }
}

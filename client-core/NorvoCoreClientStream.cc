// Streaming in the core client: the session manager and stream session client of a sign-in,
// stream admission (the concurrency limit, the devices being served and the host's device list),
// the song and file offers, and the relays of the stream sessions' events to the host. Client
// thread only.
#include <cstdlib>
#include <cstring>

#include "client-core/NorvoAlbumArt.h"
#include "client-core/NorvoCoreClient.h"
#include "client-core/NorvoGlobalContext.h"
#include "client-core/NorvoMediaItem.h"
#include "messaging/base/base64.h"
#include "messaging/base/fileutils.h"
#include "messaging/base/logging.h"
#include "messaging/p2p/workerthread.h"
#include "messaging/session/sessionmanager.h"
#include "messaging/session/sessionmanagertask.h"
#include "messaging/xmpp/jid.h"
#include "messaging/xmpp/xmppclient.h"
#include "streaming/NorvoMediaStreamSessionClient.h"

namespace {

// Copies text into a fixed char field, cut by FitText. Writing the terminator at cut.size()
// requires FitText(text, N) to return fewer than N characters.
template <size_t N>
void CopyText(char (&field)[N], const std::string& text) {
  const std::string cut = NorvoGlobalContext::FitText(text, N);
  std::memcpy(field, cut.data(), cut.size());
  field[cut.size()] = '\0';
}

}  // namespace

// The worker thread is started before the session manager that runs on it. The XMPP task that
// carries session signaling starts next, then the stream session client is made with this client's
// JID, or an empty string when there is no XMPP client. The setup hook runs last, so it receives a
// fully connected stream client.
void NorvoCoreClient::InitStreaming() {
  worker_thread_ = std::make_unique<cricket::WorkerThread>();
  worker_thread_->Start();
  session_manager_ = std::make_unique<cricket::SessionManager>(
      worker_thread_.get(), cricket::TransportConfig::FromEnvironment());
  session_manager_->SignalRequestSignaling.connect(this, &NorvoCoreClient::OnRequestSignaling);
  session_manager_->SignalSessionCreate.connect(this, &NorvoCoreClient::OnSessionCreate);
  auto* task = new cricket::SessionManagerTask(xmpp_client_, session_manager_.get());
  task->Start();
  // Signaling is reported ready at once because its XMPP task has already started. Later requests
  // are answered in OnRequestSignaling.
  session_manager_->OnSignalingReady();
  const std::string jid = xmpp_client_ ? xmpp_client_->jid().Str() : std::string();
  stream_client_ = std::make_unique<cricket::NorvoMediaStreamSessionClient>(session_manager_.get(),
                                                                            jid, "norvo");
  stream_client_->SignalFileShareStateChanged.connect(this,
                                                      &NorvoCoreClient::OnFileShareStateChanged);
  stream_client_->SignalFileShareRequestReceived.connect(
      this, &NorvoCoreClient::OnFileShareRequestReceived);
  stream_client_->SignalFileSharePreviewReceived.connect(
      this, &NorvoCoreClient::OnFileSharePreviewReceived);
  stream_client_->SignalFileShareProgressUpdated.connect(
      this, &NorvoCoreClient::OnFileShareProgressUpdated);
  stream_client_->SignalMusicStreamingProgressUpdated.connect(
      this, &NorvoCoreClient::OnMusicStreamingProgressUpdated);
  stream_client_->SignalStreamPlayerStateChanged.connect(
      this, &NorvoCoreClient::OnStreamPlayerStateChanged);
  if (stream_client_setup_) stream_client_setup_(stream_client_.get());
}

void NorvoCoreClient::EndStreaming() {
  // The sessions go with the manager (their clients hear of it); then the worker.
  if (session_manager_) session_manager_->SignalSessionCreate.disconnect(this);
  // The manager goes before the stream client, which is then told to drop its pointer to it. The
  // worker thread goes last, since the manager ran on it. Clearing previews_ and the serving map
  // lets the next sign-in start empty.
  session_manager_.reset();
  if (stream_client_) stream_client_->ForgetManager();
  stream_client_.reset();
  worker_thread_.reset();
  previews_.clear();
  remote_node_serving_map_.clear();
}

void NorvoCoreClient::OnRequestSignaling() {
  LOG(LS_INFO) << "NorvoCoreClient::OnRequestSignaling";
  if (session_manager_) session_manager_->OnSignalingReady();
}

// Every new session, incoming or outgoing, gets the local-IP setting and the hybrid protocol.
void NorvoCoreClient::OnSessionCreate(cricket::Session* session, bool initiate) {
  LOG(LS_INFO) << "NorvoCoreClient::OnSessionCreate - session id: " << session->id()
               << ", received initiate: " << initiate;
  session->set_allow_local_ips(allow_local_ips_);
  session->set_current_protocol(cricket::PROTOCOL_HYBRID);
}

// The lookup uses the full JID string as given, with no bare-JID matching.
bool NorvoCoreClient::IsRemoteClientAlreadyInServe(const std::string& jid) const {
  LOG(LS_INFO) << "NorvoCoreClient::IsRemoteClientAlreadyInServe:: jid = " << jid;
  if (remote_node_serving_map_.count(jid) == 0) return false;
  LOG(LS_WARNING) << "NorvoCoreClient:IsRemoteClientAlreadyInServe - Jid found in current serving "
                     "map";
  return true;
}

// Registers jid as being streamed content_id and tells the host, using activity_type 0 for an add
// (RemoveStreamingNode uses 1). A duplicate registration is refused with false. The user and
// device names are filled only when the same full JID is a roster key. The device is still
// registered when it is not.
bool NorvoCoreClient::AddActiveStreamingDevice(const std::string& jid,
                                               const std::string& content_id) {
  LOG(LS_INFO) << "NorvoCoreClient::AddActiveStreamingDevice:: jid = " << jid
               << ", content_id = " << content_id;
  if (remote_node_serving_map_.count(jid) != 0) {
    LOG(LS_WARNING) << "NorvoCoreClient:AddActiveStreamingDevice - This device already exist, sth "
                       "is not right";
    return false;
  }
  _NorvoStreamingDevice device;
  device.activity_type = 0;
  CopyText(device.jid, jid);
  CopyText(device.content, content_id);
  const auto it = roster_.find(jid);
  if (it != roster_.end()) {
    CopyText(device.user_name, it->second.full_name);
    CopyText(device.device_name, it->second.device_name);
    LOG(LS_INFO) << "NorvoCoreClient::AddActiveStreamingDevice:: Full name = " << device.user_name;
  } else {
    LOG(LS_INFO) << "NorvoCoreClient:AddActiveStreamingDevice:Could not find this jid, not serving "
                    "it now";
  }
  remote_node_serving_map_[jid] = content_id;
  LOG(LS_INFO) << "NorvoCoreClient:AddActiveStreamingDevice:Fire notification to update UI";
  if (native_) native_->OnRemoteDeviceActivity(&device);
  return true;
}

// Returns false and tells the host nothing when jid is not registered. Otherwise the row is erased
// and the host receives a record carrying only the jid and activity_type 1.
bool NorvoCoreClient::RemoveStreamingNode(const std::string& remote_jid) {
  LOG(LS_INFO) << "NorvoCoreClient::RemoveStreamingNode - remote_jid = " << remote_jid;
  const auto it = remote_node_serving_map_.find(remote_jid);
  if (it == remote_node_serving_map_.end()) {
    LOG(LS_WARNING) << "NorvoCoreClient::RemoveStreamingNode - node cannot be located";
    return false;
  }
  LOG(LS_INFO) << "NorvoCoreClient::RemoveStreamingNode - node located, remove it now.";
  remote_node_serving_map_.erase(it);
  _NorvoStreamingDevice device;
  device.activity_type = 1;
  CopyText(device.jid, remote_jid);
  LOG(LS_INFO) << "NorvoCoreClient:RemoveStreamingNode:Fire notification to update UI";
  if (native_) native_->OnRemoteDeviceActivity(&device);
  return true;
}

// Admission depends only on the live session count and the configured limit; jid and content_id
// are only logged. With a limit of 3, two sessions allow the request and three deny it. A limit of
// 0 or less denies every request.
bool NorvoCoreClient::ApplyLimitationOnRequestingClient(const std::string& jid,
                                                        const std::string& content_id) {
  LOG(LS_INFO) << "NorvoCoreClient::ApplyLimitationOnRequestingClient:: jid = " << jid
               << ", content_id = " << content_id << ", ower's hub id: " << OwnerBareJid();
  LOG(LS_INFO) << "NorvoCoreClient::ApplyLimitationOnRequestingClient - Owner will NOT be allowed "
                  "to bypass";
  // With no stream session client, the count is zero.
  const size_t n = stream_client_ ? stream_client_->GetSessionNr() : 0;
  const int limit = NorvoGlobalContext::GetMaxConcurrentStreaming();
  LOG(LS_INFO) << "NorvoCoreClient::ApplyLimitationOnRequestingClient - Current active session nr "
                  "= "
               << n << ", pre-configured limit = " << limit;
  if (static_cast<int>(n) >= limit) {
    LOG(LS_INFO) << "NorvoCoreClient::ApplyLimitationOnRequestingClient - Request will be denied";
    return false;
  }
  LOG(LS_INFO) << "NorvoCoreClient::ApplyLimitationOnRequestingClient - Request will be allowed";
  return true;
}

// Returns 0 when the session starts, 1 when the streaming limit is reached, 2 when the file is
// missing, 4 when it is empty, and 5 for any other failure. The request is handled in this order:
// register the device, check the limit, check the file, check the hub role, make the preview,
// build the manifest, start the session. The unnamed parameter is not read.
int NorvoCoreClient::InitiateMusicStreamDB(const std::string& share_id, const std::string& jid,
                                           const std::string& target_uri, const std::string& width,
                                           const std::string& height, const std::string&,
                                           const std::string& start_pos,
                                           const std::string& need_preview,
                                           norvo::NorvoMediaItem* item) {
  // atoi yields 0 for text that is not a number, so such sizes fail the w > 0 && h > 0 test below.
  const int w = std::atoi(width.c_str());
  const int h = std::atoi(height.c_str());
  const int preview_flag = std::atoi(need_preview.c_str());
  LOG(LS_INFO) << "NorvoCoreClient::InitiateMusicStreamDB:Start -  remote full jid: " << jid
               << ", Abs content path: " << target_uri;
  LOG(LS_INFO) << "NorvoCoreClient::InitiateMusicStreamDB:Remote bare jid: "
               << buzz::Jid(jid).BareJid().Str();
  if (!stream_client_) {
    LOG(LS_ERROR) << "NorvoCoreClient::InitiateMusicStreamDB - no stream session client";
    return 5;
  }
  stream_client_->ListAllSessionIDs();
  // A device registered here and refused below is unregistered at once, so that the device
  // list never shows a device that is not streaming.
  bool registered = false;
  // A device already being served keeps its row, and registered stays false, so a refusal does not
  // remove that row.
  if (IsRemoteClientAlreadyInServe(jid)) {
    LOG(LS_INFO) << "NorvoCoreClient::InitiateMusicStreamDB:IsRemoteClientAlreadyInServe returned "
                    "true, ignore and continue.";
  } else if (AddActiveStreamingDevice(jid, target_uri)) {
    registered = true;
  } else {
    LOG(LS_INFO) << "NorvoCoreClient::InitiateMusicStreamDB:AddActiveStreamingDevice returned "
                    "false, ignore and continue.";
  }
  auto refuse = [&](int code) {
    if (registered) RemoveStreamingNode(jid);
    return code;
  };
  if (!ApplyLimitationOnRequestingClient(jid, target_uri)) {
    LOG(LS_INFO) << "NorvoCoreClient::InitiateMusicStreamDB:ApplyLimitationOnRequestingClient "
                    "returned false, deny current request.";
    return refuse(1);
  }
  const std::string path = target_uri;
  LOG(LS_INFO) << "NorvoCoreClient::InitiateMusicStreamDB - Absolute target file path: " << path;
  size_t size = 0;
  if (!talk_base::Filesystem::IsFile(path) || !talk_base::Filesystem::GetFileSize(path, &size)) {
    LOG(LS_INFO) << "NorvoCoreClient::InitiateMusicStreamDB - This file pathUtf8 does not exist, "
                    "stream session cannot be initialized.";
    RemoveStreamingNode(jid);
    return 2;
  }
  if (size == 0) {
    LOG(LS_INFO) << "NorvoCoreClient::InitiateMusicStreamDB - This is an empty file , stream "
                    "session cannot be initialized.";
    RemoveStreamingNode(jid);
    return 4;
  }
  // The item name in the manifest is the Base64 form of the full path.
  const std::string name = talk_base::Base64::Encode(path);
  LOG(LS_INFO) << "NorvoCoreClient::InitiateMusicStream - File location in B64 "
                  "format(raw_pathname): "
               << name;
  bool preview_wanted = preview_flag == 1;
  // The role this client was made with: the process-wide record may meanwhile hold another
  // client's (a hub and devices in one process).
  if (!hub_role_) {
    LOG(LS_ERROR) << "NorvoCoreClient::InitiateMusicStream - FATAL ERROR!!! Streaming file in "
                     "non-hub peer is not allowed, return now";
    return refuse(5);
  }
  LOG(LS_INFO) << "NorvoCoreClient::InitiateMusicStream - In media streaming mode, use maximum "
                  "file size";
  LOG(LS_INFO) << "NorvoCoreClient::InitiateMusicStream - This is a hub, use max file size for "
                  "media data: "
               << -1;
  std::string preview;
  // A failed MakePreview refuses the request with 5. A successful call with an empty result means
  // no image was found; the session then goes ahead without a preview.
  if (preview_wanted) {
    if (!NorvoAlbumArt::MakePreview(path, NorvoGlobalContext::GetPreviewImgWidth(),
                                    NorvoGlobalContext::GetPreviewImgHeight(), &preview)) {
      LOG(LS_ERROR) << "NorvoCoreClient::InitiateMusicStream - :Cannot acquire unique file name, "
                       "return now.";
      return refuse(5);
    }
    if (preview.empty()) {
      LOG(LS_INFO) << "NorvoCoreClient::InitiateMusicStream - Didn't find any image in this "
                      "folder: "
                   << talk_base::Pathname(path).folder();
      preview_wanted = false;
    } else {
      LOG(LS_INFO) << "NorvoCoreClient::InitiateMusicStream - Preview is successfully created: "
                   << preview;
    }
  }
  // The requested size goes into the manifest only when previews are enabled, both sizes are
  // positive, the flag is 1 and a preview was made. Otherwise it is 0 by 0.
  int item_w = 0, item_h = 0;
  if (!NorvoGlobalContext::IsImgPreviewEnabled()) {
    LOG(LS_INFO) << "NorvoCoreClient::InitiateMusicStream - Preview is disabled.";
  } else if (w > 0 && h > 0 && preview_flag == 1 && !preview.empty()) {
    LOG(LS_INFO) << "NorvoCoreClient::InitiateMusicStream - Actual preview image is available.";
    item_w = w;
    item_h = h;
  } else {
    LOG(LS_INFO) << "NorvoCoreClient::InitiateMusicStream - Actual preview image is NOT "
                    "available.";
  }
  cricket::FileShareManifest manifest;
  // The size is given as -1, and the media fields fall back to 0 when no item is passed.
  manifest.AddMusic(name, -1, item_w, item_h, item ? item->BitRate() : 0,
                    item ? item->SampleRate() : 0, item ? item->NChannels() : 0,
                    item ? item->Duration() : 0);
  // The preview files are kept under the share id for the session's life. They are erased when the
  // session ends, or when it fails to start just below.
  if (!preview.empty()) {
    auto files = std::make_unique<NorvoPreviewFiles>();
    files->Add(preview);
    previews_[share_id] = std::move(files);
  }
  if (!stream_client_->CreateMediaStreamSessionAsInitiator(share_id, jid, "", preview_wanted, path,
                                                           preview, start_pos, manifest)) {
    previews_.erase(share_id);
    return refuse(5);
  }
  return 0;
}

// Returns 2 for a missing file, 4 for an empty one, 5 when there is no stream session client, and
// 0 otherwise. Unlike music streaming, it applies no streaming limit, registers no device and
// checks no hub role. The last parameter is not read.
int NorvoCoreClient::SendFile(const std::string& share_id, const std::string& jid,
                              const std::string& pathname, const std::string& width,
                              const std::string& height, const std::string& preview_file_path,
                              const std::string& start_pos, const std::string&) {
  LOG(LS_INFO) << "NorvoCoreClient::SendFile - Start";
  LOG(LS_INFO) << "NorvoCoreClient::SendFile - share id: " << share_id << ", to: " << jid
               << ", file: " << pathname;
  size_t size = 0;
  if (!talk_base::Filesystem::IsFile(pathname) ||
      !talk_base::Filesystem::GetFileSize(pathname, &size)) {
    LOG(LS_INFO) << "NorvoCoreClient::SendFile - This file does not exist, stream session cannot "
                    "be initialized.";
    return 2;
  }
  if (size == 0) {
    LOG(LS_INFO) << "NorvoCoreClient::SendFile - This is an empty file , stream session cannot be "
                    "initialized.";
    return 4;
  }
  if (!stream_client_) return 5;
  const int w = std::atoi(width.c_str());
  const int h = std::atoi(height.c_str());
  const talk_base::Pathname file(pathname);
  cricket::FileShareManifest manifest;
  bool preview_wanted = false;
  // With previews enabled and both sizes positive, the file is offered as an image of that size
  // and a preview is requested. Otherwise it is offered as a plain file of its byte size.
  if (NorvoGlobalContext::IsImgPreviewEnabled() && w > 0 && h > 0) {
    LOG(LS_INFO) << "NorvoCoreClient::SendFile - Size info found.";
    manifest.AddImage(file.filename(), static_cast<int64_t>(size), w, h);
    preview_wanted = true;
  } else {
    LOG(LS_INFO) << (NorvoGlobalContext::IsImgPreviewEnabled()
                         ? "NorvoCoreClient::SendFile - File will be treated as normal item "
                           "because no size info found."
                         : "NorvoCoreClient::SendFile - Preview is disabled.");
    manifest.AddFile(file.filename(), static_cast<int64_t>(size));
  }
  // The file's folder is passed here, whereas music streaming passes an empty folder.
  stream_client_->CreateMediaStreamSessionAsInitiator(share_id, jid, file.folder(), preview_wanted,
                                                      pathname, preview_file_path, start_pos,
                                                      manifest);
  return 0;
}

// Each of these three calls does nothing without a stream session client.
void NorvoCoreClient::CancelFileShare(const std::string& share_id) {
  LOG(LS_INFO) << "NorvoCoreClient::CancelFileShare: " << share_id;
  if (stream_client_) stream_client_->Cancel(share_id);
}

void NorvoCoreClient::AcceptFileShare(const std::string& share_id, const std::string& target_folder,
                                      const std::string& target_file_name) {
  LOG(LS_INFO) << "NorvoCoreClient::AcceptFileShare: " << share_id
               << ", target_download_folder: " << target_folder;
  if (stream_client_) stream_client_->Accept(share_id, target_folder, target_file_name);
}

void NorvoCoreClient::DeclineFileShare(const std::string& share_id) {
  LOG(LS_INFO) << "NorvoCoreClient::DeclineFileShare: " << share_id;
  if (stream_client_) stream_client_->Decline(share_id);
}

void NorvoCoreClient::OnFileShareStateChanged(const std::string& remote_jid, const std::string& sid,
                                              int state) {
  // A hub serves and takes nothing: an offer that anyone could send it would otherwise be
  // accepted into its temporary folder, whatever its size, and hold a place under the streaming
  // limit for as long as the sender likes. Declined on the next turn, outside the offer's own
  // state change.
  if (hub_role_ && state == cricket::FS_OFFER && stream_client_) {
    // Find gives null for an unknown share id. Only offers that this client receives, not ones it
    // sends, are declined.
    const cricket::NorvoMediaStreamSession* offer = stream_client_->Find(sid);
    if (offer != nullptr && !offer->is_sender()) {
      LOG(LS_WARNING) << "NorvoCoreClient::OnFileShareStateChanged - a hub takes no offers, "
                         "declined: "
                      << sid << " from " << remote_jid;
      PostToClientThread([this, sid] { DeclineFileShare(sid); });
    }
  }
  // A session that ended takes its preview files along (the key is its share id then).
  if (state == cricket::FS_SESSION_ENDED) previews_.erase(sid);
  // The host hears of every state change, declined offers included.
  if (native_) native_->OnFileShareStateChanged(remote_jid, sid, state);
}

// A device that is not a hub accepts an offer without a preview on the next turn, into
// accept_folder_ under the offered name. An offer with a preview waits for
// OnFileSharePreviewReceived. The host is told of every request.
void NorvoCoreClient::OnFileShareRequestReceived(const std::string& share_id,
                                                 const std::string& jid, int type,
                                                 const std::string& name, int64_t size,
                                                 bool need_preview) {
  if (hub_role_) {
    // Declined already (OnFileShareStateChanged).
  } else if (!need_preview) {
    LOG(LS_INFO) << "OnFileShareRequestReceived: accept request because it has no preview";
    // Not inside the offer's own state change: on the next turn.
    PostToClientThread([this, share_id] { AcceptFileShare(share_id, accept_folder_, ""); });
  } else {
    LOG(LS_INFO) << "OnFileShareRequestReceived: don't accept request until preview is received";
  }
  if (native_) {
    native_->OnFileShareRequestReceived(share_id, buzz::Jid(jid), type, name,
                                        static_cast<int>(size), need_preview);
  }
}

// The host gets the preview first, then acceptance into accept_folder_ is queued for the next
// turn.
void NorvoCoreClient::OnFileSharePreviewReceived(const std::string& share_id,
                                                 const std::string& path, int w, int h) {
  if (native_) native_->OnFileSharePreviewReceived(share_id, path, w, h);
  LOG(LS_INFO) << "OnFileSharePreviewReceived:accept request because it has preview";
  PostToClientThread([this, share_id] { AcceptFileShare(share_id, accept_folder_, ""); });
}

void NorvoCoreClient::OnFileShareProgressUpdated(const std::string& share_id, int progress) {
  if (native_) native_->OnFileShareProgressUpdated(share_id, progress);
}

void NorvoCoreClient::OnMusicStreamingProgressUpdated(const std::string& share_id, int progress) {
  if (native_) native_->OnMusicStreamingProgressUpdated(share_id, progress);
}

// Player state changes are only logged, not passed to the host.
void NorvoCoreClient::OnStreamPlayerStateChanged(const std::string& share_id, int state) {
  LOG(LS_INFO) << "OnStreamPlayerStateChanged: " << state << " (" << share_id << ")";
}

// The session's state, its Gingle signals and the offering side's HTTP server. The receiving
// side is in NorvoMediaStreamSessionRecv.cc.
#include "streaming/NorvoMediaStreamSession.h"

#include <algorithm>
#include <cstdio>

#include "messaging/base/fileutils.h"
#include "messaging/base/helpers.h"
#include "messaging/base/logging.h"
#include "messaging/base/md5.h"
#include "messaging/base/thread.h"
#include "messaging/http/tarstream.h"
#include "messaging/p2p/pseudotcpchannel.h"
#include "messaging/xmpp/constants.h"
#include "streaming/NorvoMediaStream.h"

namespace cricket {

namespace {
// Message ids for OnMessage: MSG_CLOSE closes the transfer and terminates the session once a
// completion state has been reached, and MSG_DISPOSE empties to_dispose_.
enum { MSG_CLOSE = 0, MSG_DISPOSE = 1 };
}  // namespace

// The session id is copied here because session_ becomes null at STATE_DEINIT; the copy still
// names the NorvoMediaStream that OpenItem creates and still appears in the state log lines.
NorvoMediaStreamSession::NorvoMediaStreamSession(Session* session, const std::string& user_agent,
                                                 bool preview_wanted)
    : session_(session),
      session_id_(session->id()),
      user_agent_(user_agent),
      preview_wanted_(preview_wanted) {
  pool_ = std::make_unique<talk_base::StreamCache>(this);
  session_->SignalState.connect(this, &NorvoMediaStreamSession::OnSessionState);
  session_->SignalInfoMessage.connect(this, &NorvoMediaStreamSession::OnSessionInfo);
  session_->SignalChannelGone.connect(this, &NorvoMediaStreamSession::OnChannelGone);
}

NorvoMediaStreamSession::~NorvoMediaStreamSession() {
  NORVO_DCHECK_RUN_ON(&thread_checker_);
  // The client first: it hands its stream back to the cache, the cache to this pool, whose
  // disposal posts are cleared last.
  http_client_.reset();
  pool_.reset();
  http_server_.reset();
  channels_.clear();
  to_dispose_.clear();
  // Drops any message still queued for this object on the current thread, so OnMessage cannot run
  // on a destroyed session.
  talk_base::Thread::Current()->Clear(this);
}

// Hashing 32 random characters gives 32 hex digits, so a prefix looks like "/temporary/<32 hex
// digits>/"; the trailing slash matters because OnHttpRequest compares the folder part, slash
// included, with source_path_ and preview_path_.
std::string NorvoMediaStreamSession::MakeTemporaryPrefix() {
  return "/temporary/" + talk_base::MD5::Hex(talk_base::CreateRandomString(32)) + "/";
}

// An item of unknown (negative) size counts as one byte and makes the result false: sizes 100, -1
// and 50 give 151 and false. OnHttpTransactionDone adds the same single byte for such an item, so
// a full transfer of all three still reaches 151.
bool NorvoMediaStreamSession::TotalManifestSize(int64_t* bytes) const {
  bool known = true;
  *bytes = 0;
  for (const auto& item : manifest_.items()) {
    if (item.size < 0) {
      known = false;
      *bytes += 1;
    } else {
      *bytes += item.size;
    }
  }
  return known;
}

// Repeating the current state does nothing, so the close and the signal happen once per change;
// with `close` set, the transfer is closed before listeners hear of the new state.
void NorvoMediaStreamSession::SetState(FileShareState state, bool close) {
  if (state == state_) return;
  state_ = state;
  if (close) CloseTransfer(true);
  SignalShareState(this, state);
}

// Setting closed_ makes OnSessionInfo ignore later info messages and keeps MSG_CLOSE from closing
// twice; Terminate is skipped once session_ has been cleared at STATE_DEINIT.
void NorvoMediaStreamSession::CloseTransfer(bool terminate) {
  closed_ = true;
  if (http_client_) http_client_->reset();
  transfer_ = nullptr;
  transfer_name_.clear();
  counter_ = nullptr;
  if (terminate && session_) session_->Terminate("success");
}

// Replaces any server already present; ShareManifest always builds a new one, while OnSessionInfo
// builds one only when none exists.
void NorvoMediaStreamSession::CreateHttpServer() {
  http_server_ = std::make_unique<talk_base::HttpServer>();
  http_server_->SignalHttpRequest.connect(this, &NorvoMediaStreamSession::OnHttpRequest);
  http_server_->SignalHttpRequestComplete.connect(this,
                                                  &NorvoMediaStreamSession::OnHttpTransactionDone);
  http_server_->SignalConnectionClosed.connect(this,
                                               &NorvoMediaStreamSession::OnHttpConnectionGone);
}

// Only item types from T_FILE to T_MUSIC are offered. For music items, positive sample rate, bit
// rate and channel values replace the current ones, and the duration is always taken; with several
// music items the last one wins. An empty preview path turns preview requests off in
// OnHttpRequest.
void NorvoMediaStreamSession::ShareManifest(const std::string& peer_jid,
                                            const FileShareManifest& manifest) {
  NORVO_DCHECK_RUN_ON(&thread_checker_);
  CreateHttpServer();
  peer_jid_ = peer_jid;
  auto content = std::make_unique<FileShareContent>();
  for (const auto& item : manifest.items()) {
    if (item.type < FileShareManifest::T_FILE || item.type > FileShareManifest::T_MUSIC) continue;
    content->description.manifest.Add(item);
    if (item.type == FileShareManifest::T_MUSIC) {
      item_type_ = FileShareManifest::T_MUSIC;
      if (item.samplerate > 0) sample_rate_ = item.samplerate;
      if (item.bitrate > 0) bit_rate_ = item.bitrate;
      if (item.channels > 0) channel_count_ = item.channels;
      duration_ = item.duration;
    }
  }
  content->description.supports_http = true;
  content->description.source_path = MakeTemporaryPrefix();
  content->description.preview_path = preview_wanted_ ? MakeTemporaryPrefix() : std::string();
  manifest_ = content->description.manifest;
  source_path_ = content->description.source_path;
  preview_path_ = content->description.preview_path;
  session_->Initiate(peer_jid, std::move(content));
}

void NorvoMediaStreamSession::OnSessionState(Session* session, Session::State state) {
  NORVO_DCHECK_RUN_ON(&thread_checker_);
  LOG(LS_INFO) << "NorvoMediaStreamSession:OnSessionState";
  char line[256];
  std::snprintf(line, sizeof(line),
                "NorvoMediaStreamSession:OnSessionState - id = %s, value = %d, text = %s",
                session_id_.c_str(), static_cast<int>(state), Session::StateName(state));
  LOG(LS_INFO) << line;
  bool error = false;
  // Any session error marks the end as a local cancel, and a local cancel closes the transfer only
  // when such an error occurred.
  if (session->error() != Session::ERROR_NONE) {
    local_cancel_ = true;
    error = true;
  }
  // Once a completion state is reached, later session states no longer change state_, but the
  // STATE_DEINIT cleanup below still runs.
  if (!IsCompletionState(state_)) {
    switch (state) {
      case Session::STATE_SENTINITIATE:
      case Session::STATE_RECEIVEDINITIATE:
        OnSessionInitiated();
        break;
      case Session::STATE_SENTACCEPT:
      case Session::STATE_RECEIVEDACCEPT:
      case Session::STATE_INPROGRESS:
        SetState(FS_TRANSFER, false);
        break;
      case Session::STATE_SENTREJECT:
      case Session::STATE_SENTTERMINATE:
        if (local_cancel_) {
          SetState(FS_LOCAL_CANCEL, error);
        } else {
          SetState(FS_REMOTE_CANCEL, true);
        }
        break;
      case Session::STATE_RECEIVEDTERMINATE: {
        int64_t total = 0;
        TotalManifestSize(&total);
        // Only the sender can complete here, and only when the counted bytes cover the manifest
        // total: with the 151-byte example above, transfers of 100, the unknown item and 50 give
        // 151 and FS_COMPLETE. The receiver always sees a remote cancel.
        SetState(is_sender_ && bytes_transferred_ >= total ? FS_COMPLETE : FS_REMOTE_CANCEL, true);
        break;
      }
      case Session::STATE_RECEIVEDREJECT:
        SetState(FS_REMOTE_CANCEL, true);
        break;
      case Session::STATE_DEINIT:
        // A local cancel has already set its own state, so only other endings become
        // FS_SESSION_ENDED.
        if (!local_cancel_) SetState(FS_SESSION_ENDED, true);
        break;
      default:
        break;
    }
  }
  if (state == Session::STATE_DEINIT) {
    if (!closed_) CloseTransfer(false);
    // The channels go with the Jingle session: their connections end here, and a song that was
    // offered is released whether or not its connection ever closed by itself (a device that
    // terminated, went away or never asked for it).
    if (http_server_) http_server_->CloseAll();
    ReleaseSong();
    // The Jingle session goes after this signal: nothing may reach it any more.
    session_ = nullptr;
  }
}

// The initiator reads the manifest from its own description and the other side from the peer's. A
// description that is not a FileShareContent leaves the values set by ShareManifest, and the HTTP
// client draws its streams from pool_.
void NorvoMediaStreamSession::OnSessionInitiated() {
  is_sender_ = session_->initiator();
  peer_jid_ = session_->remote_name();
  const ContentDescription* description =
      is_sender_ ? session_->local_description() : session_->remote_description();
  if (const auto* share = dynamic_cast<const FileShareContent*>(description)) {
    manifest_ = share->description.manifest;
    source_path_ = share->description.source_path;
    preview_path_ = share->description.preview_path;
  }
  if (local_folder_.empty()) local_folder_ = talk_base::Filesystem::GetTemporaryFolder();
  http_client_ = std::make_unique<talk_base::HttpClient>(user_agent_, pool_.get());
  http_client_->SignalHttpClientComplete.connect(this,
                                                 &NorvoMediaStreamSession::OnHttpClientComplete);
  http_client_->set_agent("HTTP-Client-Norvo-Hub-Client");
  if (state_ != FS_OFFER && !IsCompletionState(state_)) SetState(FS_OFFER, false);
}

// Channel elements are honoured only on the sending side and only with a name; each opened channel
// becomes one HTTP connection, and a server is created when the receiving path never made one.
void NorvoMediaStreamSession::OnSessionInfo(
    Session* session, const std::vector<std::shared_ptr<const buzz::XmlElement>>& elements) {
  NORVO_DCHECK_RUN_ON(&thread_checker_);
  if (closed_) return;
  for (const auto& element : elements) {
    if (element->Name() == buzz::QName(NS_GOOGLE_SHARE, "channel") && is_sender_ &&
        element->HasAttr(buzz::QN_NAME)) {
      std::unique_ptr<PseudoTcpChannel> channel =
          session->CreateChannel(element->Attr(buzz::QN_NAME));
      if (!channel) {
        LOG(LS_WARNING) << "NorvoMediaStreamSession::OnSessionInfo - channel "
                        << element->Attr(buzz::QN_NAME) << " cannot be opened";
        continue;
      }
      if (!http_server_) CreateHttpServer();
      http_server_->HandleConnection(std::move(channel));
    } else if (element->Name() == buzz::QName(NS_GOOGLE_SHARE, "complete")) {
      // The receiving side of this program never takes the peer's word for completion.
      if (!is_sender_) break;
      // A completion the sender has already reached, or a cancel, is not overwritten.
      if (!IsCompletionState(state_)) SetState(FS_COMPLETE, false);
    }
  }
}

void NorvoMediaStreamSession::OnChannelGone(Session*, const std::string& name) {
  LOG(LS_INFO) << "NorvoMediaStreamSession::OnChannelGone - " << name;
}

void NorvoMediaStreamSession::OnHttpRequest(talk_base::HttpServer* server,
                                            talk_base::HttpServerTransaction* t) {
  NORVO_DCHECK_RUN_ON(&thread_checker_);
  // Example: "/temporary/ab12/song%20a.mp3?width=64&height=64" splits into folder
  // "/temporary/ab12/", name "song a.mp3" and query "width=64&height=64". Without a slash, slash +
  // 1 wraps to 0 and the whole path is the name.
  const std::string& full = t->request.path;
  LOG(LS_INFO) << "NorvoMediaStreamSession:OnHttpRequest - " << t->request.verb << " " << full;
  const size_t q = full.find('?');
  const std::string path = full.substr(0, q);
  const std::string query = q == std::string::npos ? std::string() : full.substr(q + 1);
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  std::string name;
  const bool decoded = talk_base::UrlDecode(path.substr(slash + 1), &name);
  const bool is_preview = !preview_path_.empty() && folder == preview_path_;
  const bool is_item = folder == source_path_;
  const FileShareManifest::Item* item = nullptr;
  size_t index = 0;
  // The first manifest item with a matching name is taken, and `index` keeps its position for
  // item_index_.
  if (decoded && (is_preview || is_item)) {
    for (; index < manifest_.size(); ++index) {
      if (manifest_.item(index).name == name) {
        item = &manifest_.item(index);
        break;
      }
    }
  }
  if (!item) {
    LOG(LS_WARNING) << "NorvoMediaStreamSession:OnHttpRequest - not offered: " << path;
    t->response.set_error(talk_base::HC_NOT_FOUND);
    server->Respond(t);
    return;
  }
  const bool image_like =
      item->type == FileShareManifest::T_IMAGE || item->type == FileShareManifest::T_MUSIC;
  if (is_preview && image_like) {
    unsigned width = 0, height = 0;
    char extra = 0;
    // The trailing %c only matches when something follows the height, which raises the count to 3,
    // so "width=64&height=64x" is refused.
    const bool usable =
        std::sscanf(query.c_str(), "width=%u&height=%u%c", &width, &height, &extra) == 2;
    if (!usable || preview_image_file_path_.empty()) {
      // A preview that cannot be produced is not found; the song itself is never sent here.
      t->response.set_error(talk_base::HC_NOT_FOUND);
      server->Respond(t);
      return;
    }
    // Sizes are forced into 1 to 1024: "width=2000&height=0" asks for 1024 by 1.
    width = std::clamp(width, 1u, 1024u);
    height = std::clamp(height, 1u, 1024u);
    // The transaction waits here until PreviewReady answers it, or until OnHttpTransactionDone
    // removes it when its connection ends first.
    preview_waiting_.push_back(t);
    SignalPreviewImageRequest(this, preview_image_file_path_, static_cast<int>(width),
                              static_cast<int>(height), t);
    return;
  }
  int status = talk_base::HC_NOT_FOUND;
  std::unique_ptr<talk_base::StreamInterface> body = OpenItem(*item, &status);
  if (!body) {
    t->response.set_error(status);
    server->Respond(t);
    return;
  }
  // The counter reports each byte update as progress. transfer_, counter_ and item_index_ always
  // describe the latest transfer, and only that one is followed in OnHttpTransactionDone.
  auto counter = std::make_unique<talk_base::StreamCounter>(std::move(body));
  counter->SignalUpdateByteCount.connect(this, &NorvoMediaStreamSession::OnBytesCounted);
  counter_ = counter.get();
  t->response.set_success(
      item->type == FileShareManifest::T_FOLDER ? "application/x-tar" : "application/octet-stream",
      std::move(counter));
  transfer_ = t;
  transfer_name_ = item->name;
  item_index_ = index;
  server->Respond(t);
}

// Files and folders are looked up under local_folder_ with a separator appended. The song ignores
// the item name and opens song_file_path_ from max(0, start_position_) seconds; media_stream_ only
// points at the stream the response now holds.
std::unique_ptr<talk_base::StreamInterface> NorvoMediaStreamSession::OpenItem(
    const FileShareManifest::Item& item, int* status) {
  *status = talk_base::HC_NOT_FOUND;
  std::string folder = local_folder_;
  if (!folder.empty() && folder.back() != '/' && folder.back() != '\\') folder += '/';
  switch (item.type) {
    case FileShareManifest::T_FOLDER: {
      auto tar = std::make_unique<talk_base::TarStream>();
      if (!tar->Open(folder + item.name, true)) return nullptr;
      tar->SignalNextEntry.connect(this, &NorvoMediaStreamSession::OnTarEntry);
      return tar;
    }
    case FileShareManifest::T_MUSIC: {
      // One song stream per session: a second request for the song gets 503 while media_stream_ is
      // set.
      if (media_stream_) {
        LOG(LS_ERROR)
            << "NorvoMediaStreamSession:OnHttpRequest - pNorvoMediaStream should be NULL!";
        *status = talk_base::HC_SERVICE_UNAVAILABLE;
        return nullptr;
      }
      auto stream = std::make_unique<talk_base::NorvoMediaStream>(
          session_id_, sample_rate_, bit_rate_, channel_count_, duration_);
      if (!stream->Open(song_file_path_, "rb", std::max(0, start_position_))) return nullptr;
      media_stream_ = stream.get();
      return stream;
    }
    default: {
      auto file = std::make_unique<talk_base::FileStream>();
      if (!file->Open(folder + item.name, "rb")) return nullptr;
      return file;
    }
  }
}

// Each new tar entry becomes the transfer name, so progress listeners see which file of the folder
// is being sent.
void NorvoMediaStreamSession::OnTarEntry(const std::string& name) {
  transfer_name_ = name;
  SignalNextFile(this);
  SignalProgress(this);
}

void NorvoMediaStreamSession::OnBytesCounted(size_t) { SignalProgress(this); }

// Every preview transaction, answered or not, closes its document and deletes the preview image
// file. Removing it from preview_waiting_ makes a later PreviewReady for it return without
// responding.
void NorvoMediaStreamSession::OnHttpTransactionDone(talk_base::HttpServer*,
                                                    talk_base::HttpServerTransaction* t,
                                                    int error) {
  NORVO_DCHECK_RUN_ON(&thread_checker_);
  const std::string& path = t->request.path;
  const size_t slash = path.substr(0, path.find('?')).rfind('/');
  if (!preview_path_.empty() && slash != std::string::npos &&
      path.substr(0, slash + 1) == preview_path_) {
    if (t->response.document) t->response.document->Close();
    if (!preview_image_file_path_.empty()) {
      talk_base::Filesystem::DeleteFile(preview_image_file_path_);
    }
  }
  preview_waiting_.remove(t);
  if (t != transfer_) return;
  // Marks that the song's own connection finished, which OnHttpConnectionGone needs before it
  // releases the song.
  if (manifest_.item(item_index_).type == FileShareManifest::T_MUSIC) song_connection_ended_ = true;
  transfer_ = nullptr;
  transfer_name_.clear();
  counter_ = nullptr;
  // A successful transfer adds the item's size, one byte when unknown, as TotalManifestSize counts
  // it; a failed one moves the share to FS_COMPLETE and terminates the session.
  if (error == 0) {
    const int64_t size = manifest_.item(item_index_).size;
    bytes_transferred_ += size < 0 ? 1 : size;
  } else if (!IsCompletionState(state_)) {
    SetState(FS_COMPLETE, true);
  }
}

void NorvoMediaStreamSession::OnHttpConnectionGone(talk_base::HttpServer*, int error,
                                                   talk_base::StreamInterface*) {
  NORVO_DCHECK_RUN_ON(&thread_checker_);
  LOG(LS_INFO) << "NorvoMediaStreamSession::OnHttpConnectionGone - error " << error;
  // Only the connection that carried the song releases it: another one (a preview, a name not
  // offered, a peer's extra channels) closing must not end the device's streaming.
  if (song_connection_ended_) ReleaseSong();
}

// Runs at most once, and only for a music share; FS_RESOURCE_RELEASED is signalled without
// becoming state_. After it, media_stream_ is null, while song_released_ stays set.
void NorvoMediaStreamSession::ReleaseSong() {
  if (item_type_ != FileShareManifest::T_MUSIC || song_released_) return;
  song_released_ = true;
  media_stream_ = nullptr;
  SignalShareState(this, FS_RESOURCE_RELEASED);
}

// The stream becomes the response body; with the server gone, the transaction is taken off the
// waiting list but never answered.
void NorvoMediaStreamSession::PreviewReady(std::unique_ptr<talk_base::StreamInterface> stream,
                                           talk_base::HttpServerTransaction* t, bool success) {
  NORVO_DCHECK_RUN_ON(&thread_checker_);
  const auto it = std::find(preview_waiting_.begin(), preview_waiting_.end(), t);
  if (it == preview_waiting_.end()) return;  // its connection went meanwhile
  preview_waiting_.erase(it);
  if (success && stream) {
    t->response.set_success("application/octet-stream", std::move(stream));
  } else {
    t->response.set_error(talk_base::HC_NOT_FOUND);
  }
  if (http_server_) http_server_->Respond(t);
}

// Marking the cancel as local makes the STATE_SENTREJECT that follows end in FS_LOCAL_CANCEL
// instead of FS_REMOTE_CANCEL.
void NorvoMediaStreamSession::DeclineShare() {
  local_cancel_ = true;
  if (session_) session_->Reject("Norvo streaming session invalid");
}

// The terminate below leads to STATE_SENTTERMINATE, where local_cancel_ selects FS_LOCAL_CANCEL; a
// completed share or one whose session is gone is left alone.
void NorvoMediaStreamSession::Cancel() {
  if (IsCompletionState(state_)) {
    LOG(LS_WARNING) << "NorvoMediaStreamSession::Cancel - Already completed, do nothing";
    return;
  }
  if (!session_) {
    LOG(LS_ERROR) << "NorvoMediaStreamSession::Cancel - session_ is NULL. abort!";
    return;
  }
  local_cancel_ = true;
  user_cancelled_ = true;
  session_->Terminate("success");
}

void NorvoMediaStreamSession::OnMessage(talk_base::Message* msg) {
  NORVO_DCHECK_RUN_ON(&thread_checker_);
  if (msg->message_id == MSG_CLOSE) {
    // Closing happens only after completion and only once, since CloseTransfer sets closed_.
    if (IsCompletionState(state_) && !closed_) CloseTransfer(true);
  } else if (msg->message_id == MSG_DISPOSE) {
    to_dispose_.clear();
  }
}

}  // namespace cricket

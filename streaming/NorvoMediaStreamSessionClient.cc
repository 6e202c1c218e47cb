/*
 * Keeps the table of file-share stream sessions for the session manager and passes their signals
 * on. Sessions this side offers are made by CreateMediaStreamSessionAsInitiator and filed under
 * their share id. Sessions a peer offers are made in OnSessionCreate and filed under their Jingle
 * session id. id_map_ maps every Jingle session id to its table key, which is how OnSessionDestroy
 * finds and drops the right entry. Connect wires each stream session's state, progress and
 * preview-request signals to this client. Accept, Decline and Cancel look sessions up by key, and
 * ParseContent and WriteContent turn share descriptions to and from XML.
 */
#include "streaming/NorvoMediaStreamSessionClient.h"

#include <cstdio>
#include <cstdlib>

#include "messaging/base/fileutils.h"
#include "messaging/base/logging.h"

namespace cricket {

namespace {
// Fills a log line from a format that takes a string, an int index, then the session id and the
// JID. The index is cast to int to match "%d", and anything past 511 characters is cut off by
// snprintf.
std::string Format(const char* format, const char* a, size_t index, const std::string& sid,
                   const std::string& jid) {
  char line[512];
  std::snprintf(line, sizeof(line), format, a, static_cast<int>(index), sid.c_str(), jid.c_str());
  return line;
}
}  // namespace

NorvoMediaStreamSessionClient::NorvoMediaStreamSessionClient(SessionManager* manager,
                                                             const std::string& jid,
                                                             const std::string& user_agent)
    : manager_(manager), jid_(jid), user_agent_(user_agent) {
  // Registers for the share namespace so the manager routes share sessions and their content
  // parsing here. The destructor unregisters unless ForgetManager cleared manager_.
  manager_->AddClient(NS_GOOGLE_SHARE, this);
}

NorvoMediaStreamSessionClient::~NorvoMediaStreamSessionClient() {
  NORVO_DCHECK_RUN_ON(&thread_checker_);
  if (manager_) manager_->RemoveClient(NS_GOOGLE_SHARE);
}

NorvoMediaStreamSession* NorvoMediaStreamSessionClient::Find(const std::string& key) const {
  const auto it = sessions_.find(key);
  return it == sessions_.end() ? nullptr : it->second.get();
}

NorvoMediaStreamSession* NorvoMediaStreamSessionClient::CreateMediaStreamSessionAsInitiator(
    const std::string& share_id, const std::string& peer_jid, const std::string& local_folder,
    bool preview_wanted, const std::string& song_file_path,
    const std::string& preview_image_file_path, const std::string& start_position,
    const FileShareManifest& manifest) {
  NORVO_DCHECK_RUN_ON(&thread_checker_);
  // atoi turns a start position that is not a number into 0, so a bad value starts from the
  // beginning rather than failing.
  const int start = std::atoi(start_position.c_str());
  Session* session = manager_->CreateSession(jid_, NS_GOOGLE_SHARE);
  // When the manager cannot make a session, nothing is filed and the caller gets null.
  if (!session) return nullptr;
  auto owned = std::make_unique<NorvoMediaStreamSession>(session, user_agent_, preview_wanted);
  NorvoMediaStreamSession* stream = owned.get();
  // Filed under the caller's share id, and id_map_ links the Jingle session id back to it. Filing
  // with the same share id again replaces and destroys the earlier stream session.
  sessions_[share_id] = std::move(owned);
  id_map_[session->id()] = share_id;
  stream->set_share_id(share_id);
  stream->set_local_folder(local_folder);
  stream->set_song_file_path(song_file_path);
  stream->set_preview_image_file_path(preview_image_file_path);
  stream->set_start_position(start);
  // Signals are wired before ShareManifest so the state change it raises already reaches
  // OnSessionState.
  Connect(stream);
  stream->ShareManifest(peer_jid, manifest);
  return stream;
}

void NorvoMediaStreamSessionClient::Connect(NorvoMediaStreamSession* session) {
  session->SignalShareState.connect(this, &NorvoMediaStreamSessionClient::OnSessionState);
  session->SignalNextFile.connect(this, &NorvoMediaStreamSessionClient::OnUpdateProgress);
  session->SignalProgress.connect(this, &NorvoMediaStreamSessionClient::OnUpdateProgress);
  session->SignalPreviewImageRequest.connect(this,
                                             &NorvoMediaStreamSessionClient::OnPreviewImageRequest);
}

void NorvoMediaStreamSessionClient::OnSessionCreate(Session* session, bool received_initiate) {
  NORVO_DCHECK_RUN_ON(&thread_checker_);
  // Sessions of any other content type belong to other clients and are left alone.
  if (session->content_type() != NS_GOOGLE_SHARE) return;
  live_.insert(session);
  session->set_allow_local_ips(true);
  session->set_current_protocol(PROTOCOL_HYBRID);
  // A session this side started gets no stream session here; CreateMediaStreamSessionAsInitiator
  // makes and files that one itself.
  if (!received_initiate) {
    last_session_id_ = session->id();
    return;
  }
  // A peer's offer: the stream session is keyed by the Jingle session id, which also serves as its
  // share id, and it takes the client-wide music sink and preview setting.
  auto owned = std::make_unique<NorvoMediaStreamSession>(session, user_agent_, false);
  NorvoMediaStreamSession* stream = owned.get();
  sessions_[session->id()] = std::move(owned);
  id_map_[session->id()] = session->id();
  stream->set_share_id(session->id());
  if (music_sink_) stream->set_music_sink(music_sink_);
  stream->set_fetch_preview(fetch_previews_);
  Connect(stream);
  stream->SignalPreviewReceived.connect(this, &NorvoMediaStreamSessionClient::OnPreviewReceived);
}

void NorvoMediaStreamSessionClient::OnSessionDestroy(Session* session) {
  NORVO_DCHECK_RUN_ON(&thread_checker_);
  live_.erase(session);
  const auto id = id_map_.find(session->id());
  // Sessions with no id_map_ entry were never filed by this client, so only the live_ set changes.
  if (id == id_map_.end()) return;
  const std::string key = id->second;
  id_map_.erase(id);
  const auto it = sessions_.find(key);
  if (it == sessions_.end()) return;
  // last_session_id_ holds the ended session's id while FS_SESSION_ENDED is signalled and is
  // cleared right after.
  last_session_id_ = session->id();
  const std::string peer = session->remote_name();
  // The stream session goes with its Jingle session, after this turn's signals are done.
  std::unique_ptr<NorvoMediaStreamSession> gone = std::move(it->second);
  sessions_.erase(it);
  // The stream session is destroyed before the signal goes out, so listeners get the peer and key
  // copied beforehand, not the object.
  gone.reset();
  SignalFileShareStateChanged(peer, key, FS_SESSION_ENDED);
  last_session_id_.clear();
}

void NorvoMediaStreamSessionClient::OnSessionState(NorvoMediaStreamSession* session,
                                                   FileShareState state) {
  NORVO_DCHECK_RUN_ON(&thread_checker_);
  const std::string peer = session->peer_jid();
  const std::string sid = session->session_id();
  // An offer is always relayed. A request is raised only when this side receives a single file or
  // image, with the manifest's total size and whether a preview path came with it. Single music
  // items raise no request here.
  if (state == FS_OFFER) {
    SignalFileShareStateChanged(peer, sid, state);
    const FileShareManifest& manifest = session->manifest();
    if (manifest.size() == 1) {
      int64_t total = 0;
      session->TotalManifestSize(&total);
      const auto& item = manifest.item(0);
      if (!session->is_sender() &&
          (item.type == FileShareManifest::T_FILE || item.type == FileShareManifest::T_IMAGE)) {
        SignalFileShareRequestReceived(session->share_id(), peer, item.type, item.name, total,
                                       !session->preview_path().empty());
      }
    } else if (manifest.size() > 1) {
      LOG(LS_ERROR) << "NorvoMediaStreamSessionClient::OnSessionState::We only accept one file "
                       "per session for now, abort!";
    }
    return;
  }
  // Transfer and every final state (2 to 8) are relayed with the session id, not the table key.
  // From FS_COMPLETE up, in_transfer_ drops to false.
  if (state >= FS_TRANSFER && state <= FS_RESOURCE_RELEASED) {
    if (state >= FS_COMPLETE) in_transfer_ = false;
    SignalFileShareStateChanged(peer, sid, state);
    return;
  }
  // Only FS_NONE or an out-of-range value gets here.
  in_transfer_ = false;
  LOG(LS_ERROR) << "NorvoMediaStreamSessionClient::OnSessionState - Unknown state: " << state;
}

void NorvoMediaStreamSessionClient::OnUpdateProgress(NorvoMediaStreamSession* session) {
  if (!session) {
    LOG(LS_ERROR) << "NorvoMediaStreamSessionClient::OnUpdateProgress - session instance passed "
                     "in is invalid, abort.";
  }
}

void NorvoMediaStreamSessionClient::OnPreviewImageRequest(
    NorvoMediaStreamSession* session, const std::string& path, int, int,
    talk_base::HttpServerTransaction* transaction) {
  auto file = std::make_unique<talk_base::FileStream>();
  // The preview is read from the local path the stream session asked for. Failing to open it still
  // answers the transaction, with success false.
  if (file->Open(path, "rb")) {
    session->PreviewReady(std::move(file), transaction, true);
  } else {
    session->PreviewReady(nullptr, transaction, false);
  }
}

void NorvoMediaStreamSessionClient::OnPreviewReceived(NorvoMediaStreamSession* session,
                                                      const std::string& path, int width,
                                                      int height) {
  SignalFileSharePreviewReceived(session->share_id(), path, width, height);
}

void NorvoMediaStreamSessionClient::Accept(const std::string& key, const std::string& target,
                                           const std::string& third) {
  NorvoMediaStreamSession* session = Find(key);
  if (!session) return;
  last_session_id_ = session->session_id();
  LOG(LS_INFO) << "NorvoMediaStreamSessionClient::Accept - Session id is: " << last_session_id_;
  // An empty manifest counts as a plain file share, so item(0) is read only when there is one.
  const bool music = !session->manifest().empty() &&
                     session->manifest().item(0).type == FileShareManifest::T_MUSIC;
  LOG(LS_INFO) << (music ? "NorvoMediaStreamSessionClient::Accept - This is a music streaming "
                           "session"
                         : "NorvoMediaStreamSessionClient::Accept - This is normal file share "
                           "session");
  // AcceptShare zeroes the session's audio figures and refills them only when a music item goes to
  // a music sink. With no sink set, the figures read below stay 0.
  session->AcceptShare(target, third);
  if (music) {
    sample_rate_ = session->sample_rate();
    bit_rate_ = session->bit_rate();
    channels_ = session->channels();
    duration_ = session->duration();
  }
  last_key_ = key;
  last_target_ = target;
}

void NorvoMediaStreamSessionClient::Decline(const std::string& key) {
  if (NorvoMediaStreamSession* session = Find(key)) session->DeclineShare();
}

void NorvoMediaStreamSessionClient::Cancel(const std::string& key) {
  // An empty table returns quietly; only a key missing from a non-empty table is logged.
  if (sessions_.empty()) return;
  NorvoMediaStreamSession* session = Find(key);
  if (!session) {
    LOG(LS_ERROR) << "NorvoMediaStreamSessionClient:Cancel:Could not locate this session.";
    return;
  }
  session->Cancel();
}

void NorvoMediaStreamSessionClient::CancelAllSessions() {
  // Cancelling only terminates; the sessions leave the table on a later turn.
  for (const auto& [key, session] : sessions_) {
    char line[256];
    // Long keys or ids are cut to fit the 256-byte line.
    std::snprintf(line, sizeof(line),
                  "Calling cancel method on session, share id = %s, session id = %s", key.c_str(),
                  session->session_id().c_str());
    LOG(LS_INFO) << line;
    session->Cancel();
  }
}

void NorvoMediaStreamSessionClient::CancelSessionsByJid(const std::string& jid) {
  size_t index = 0;
  for (const auto& [key, session] : sessions_) {
    LOG(LS_INFO) << Format("%s - Iterating session map: [%d]: SID[%s]--->JID[%s]",
                           "cricket::NorvoMediaStreamSessionClient::CancelSessionsByJid", index++,
                           session->session_id(), session->peer_jid());
    // Every session whose peer JID matches exactly is cancelled, so one JID can cancel several.
    if (session->peer_jid() == jid) session->Cancel();
  }
}

void NorvoMediaStreamSessionClient::ListAllSessionIDs() {
  LOG(LS_INFO) << "NorvoMediaStreamSessionClient::ListAllSessionIDs - Start";
  if (sessions_.empty()) {
    LOG(LS_INFO) << "NorvoMediaStreamSessionClient::ListAllSessionIDs - Session map is empty.";
    return;
  }
  LOG(LS_INFO) << "---------------------- ACTIVE SESSION TABLE START "
                  "--------------------------------";
  size_t index = 0;
  for (const auto& [key, session] : sessions_) {
    LOG(LS_INFO) << Format("%s - session[%d]: SID[%s]--->JID[%s]",
                           "cricket::NorvoMediaStreamSessionClient::ListAllSessionIDs", index++,
                           session->session_id(), session->peer_jid());
  }
  // Two or more entries mean several transfers are running at once; more than two get a second
  // note.
  if (sessions_.size() > 1) {
    LOG(LS_INFO) << "NorvoMediaStreamSessionClient::ListAllSessionIDs - [TRICKYDEBUG] Hub is "
                    "doing concurrent streaming";
  }
  if (sessions_.size() > 2) {
    LOG(LS_INFO) << "NorvoMediaStreamSessionClient::ListAllSessionIDs - [TRICKYDEBUG] Hub is "
                    "doing serious stuff now.";
  }
  LOG(LS_INFO) << "---------------------- ACTIVE SESSION TABLE END "
                  "--------------------------------";
  LOG(LS_INFO) << "NorvoMediaStreamSessionClient::ListAllSessionIDs - Done";
}

bool NorvoMediaStreamSessionClient::ParseContent(SignalingProtocol protocol,
                                                 const buzz::XmlElement& element,
                                                 std::unique_ptr<ContentDescription>* content,
                                                 ParseError* error) {
  // Only the Gingle and hybrid protocols carry this description; for any other protocol, false is
  // returned without setting an error text.
  if (protocol != PROTOCOL_GINGLE && protocol != PROTOCOL_HYBRID) return false;
  if (element.Name().Namespace() != NS_GOOGLE_SHARE) {
    error->text = "Unknown content type: ";
    return false;
  }
  auto share = std::make_unique<FileShareContent>();
  // Parse errors are written into error->text by ParseShareDescription, and content is left
  // untouched.
  if (!ParseShareDescription(element, &share->description, &error->text)) return false;
  *content = std::move(share);
  return true;
}

bool NorvoMediaStreamSessionClient::WriteContent(SignalingProtocol,
                                                 const ContentDescription& content,
                                                 std::unique_ptr<buzz::XmlElement>* element,
                                                 WriteError*) {
  // Content that is not a FileShareContent is written as a default, empty description, so writing
  // always succeeds.
  const auto* share = dynamic_cast<const FileShareContent*>(&content);
  *element = WriteShareDescription(share ? share->description : FileShareDescription());
  return true;
}

}  // namespace cricket

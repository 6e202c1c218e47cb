// One file-share session: one peer offers items (a song, a file, an image, a folder) and the
// other fetches them with HTTP GETs carried on pseudo-TCP channels of the same Gingle session.
//
// The hub is the offering side: ShareManifest initiates the session, every "channel" info the
// device sends opens a channel that is handed to this session's HTTP server, and a GET for the
// song is answered with a NorvoMediaStream as a body of unknown length (Content-Length -1). The
// receiving side (AcceptShare) fetches each item in turn with an HTTP client and stores it in
// the local folder. Used on the signalling thread only.
#pragma once

#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "messaging/base/messagequeue.h"
#include "messaging/base/stream.h"
#include "messaging/base/threadchecker.h"
#include "messaging/http/httpclient.h"
#include "messaging/http/httpserver.h"
#include "messaging/http/streampool.h"
#include "messaging/session/session.h"
#include "messaging/session/sharedescription.h"
#include "messaging/sigslot/sigslot.h"

namespace talk_base {
class NorvoMediaStream;
}

namespace cricket {

class PseudoTcpChannel;

enum FileShareState {
  FS_NONE = 0,
  FS_OFFER = 1,
  FS_TRANSFER = 2,
  FS_COMPLETE = 3,
  FS_LOCAL_CANCEL = 4,
  FS_REMOTE_CANCEL = 5,
  FS_FAILURE = 6,
  FS_SESSION_ENDED = 7,
  FS_RESOURCE_RELEASED = 8,
};
inline bool IsCompletionState(int state) { return state >= FS_COMPLETE; }

// Receiving side: where a music item's bytes go (the framed song stream). The default stores
// them as a file like any other item.
using MusicSinkFactory = std::function<std::unique_ptr<talk_base::StreamInterface>(
    const std::string& session_id, const FileShareManifest::Item& item)>;

class NorvoMediaStreamSession : public talk_base::StreamPool,
                                public talk_base::MessageHandler,
                                public sigslot::has_slots<> {
 public:
  NorvoMediaStreamSession(Session* session, const std::string& user_agent, bool preview_wanted);
  ~NorvoMediaStreamSession() override;

  // "/temporary/" + 32 hexadecimal digits + "/".
  static std::string MakeTemporaryPrefix();

  // Offering side.
  void ShareManifest(const std::string& peer_jid, const FileShareManifest& manifest);
  // Receiving side: accepts the offer and fetches the items into the local folder.
  void AcceptShare(const std::string& target, const std::string& second_target);
  void DeclineShare();
  void Cancel();
  void PreviewReady(std::unique_ptr<talk_base::StreamInterface> stream,
                    talk_base::HttpServerTransaction* transaction, bool success);
  bool TotalManifestSize(int64_t* bytes) const;

  talk_base::StreamInterface* RequestConnectedStream(const std::string& remote,
                                                     int* error) override;
  void ReturnConnectedStream(talk_base::StreamInterface* stream) override;
  void OnMessage(talk_base::Message* msg) override;

  void set_share_id(const std::string& id) { share_id_ = id; }
  void set_local_folder(const std::string& folder) { local_folder_ = folder; }
  void set_song_file_path(const std::string& path) { song_file_path_ = path; }
  void set_preview_image_file_path(const std::string& path) { preview_image_file_path_ = path; }
  void set_start_position(int seconds) { start_position_ = seconds; }
  void set_music_sink(MusicSinkFactory factory) { music_sink_ = std::move(factory); }
  // Receiving side: fetch the offer's preview picture, before the item, when the offer has one
  // (a preview path, and a picture size on the item). SignalPreviewReceived tells where it went.
  void set_fetch_preview(bool fetch) { fetch_preview_ = fetch; }

  const std::string& share_id() const { return share_id_; }
  const std::string& session_id() const { return session_id_; }
  const std::string& peer_jid() const { return peer_jid_; }
  const FileShareManifest& manifest() const { return manifest_; }
  const std::string& preview_path() const { return preview_path_; }
  FileShareState state() const { return state_; }
  bool is_sender() const { return is_sender_; }
  int sample_rate() const { return sample_rate_; }
  int bit_rate() const { return bit_rate_; }
  int channels() const { return channel_count_; }
  int duration() const { return duration_; }
  // Where the receiving side stored each item fetched so far.
  const std::vector<std::string>& stored_locations() const { return stored_; }
  Session* session() const { return session_; }

  sigslot::signal2<NorvoMediaStreamSession*, FileShareState> SignalShareState;
  sigslot::signal1<NorvoMediaStreamSession*> SignalNextFile;
  sigslot::signal1<NorvoMediaStreamSession*> SignalProgress;
  sigslot::signal5<NorvoMediaStreamSession*, const std::string&, int, int,
                   talk_base::HttpServerTransaction*>
      SignalPreviewImageRequest;
  sigslot::signal4<NorvoMediaStreamSession*, const std::string&, int, int> SignalPreviewReceived;

 private:
  void SetState(FileShareState state, bool close);
  void CloseTransfer(bool terminate);
  void OnSessionState(Session* session, Session::State state);
  void OnSessionInfo(Session* session,
                     const std::vector<std::shared_ptr<const buzz::XmlElement>>& elements);
  void OnChannelGone(Session* session, const std::string& name);
  void OnSessionInitiated();
  void CreateHttpServer();
  // Offering side, HTTP.
  void OnHttpRequest(talk_base::HttpServer* server, talk_base::HttpServerTransaction* t);
  // The body for an item request; null when there is none to give (status in *status).
  std::unique_ptr<talk_base::StreamInterface> OpenItem(const FileShareManifest::Item& item,
                                                       int* status);
  void OnHttpTransactionDone(talk_base::HttpServer* server, talk_base::HttpServerTransaction* t,
                             int error);
  void OnHttpConnectionGone(talk_base::HttpServer* server, int error,
                            talk_base::StreamInterface* stream);
  // Raises FS_RESOURCE_RELEASED for a music session, once.
  void ReleaseSong();
  void OnBytesCounted(size_t count);
  void OnTarEntry(const std::string& name);
  // Receiving side.
  talk_base::StreamInterface* OpenPrivateChannel(const std::string& name);
  void NextDownload();
  bool StartPreviewDownload();
  void OnHttpClientComplete(talk_base::HttpClient* client, int error);
  void DisposeLater(talk_base::StreamInterface* stream);

  talk_base::ThreadChecker thread_checker_;
  Session* session_;
  FileShareState state_ = FS_NONE;
  bool closed_ = false;
  bool is_sender_ = false;
  std::string peer_jid_;
  FileShareManifest manifest_;
  std::string share_id_, session_id_, source_path_, preview_path_, local_folder_;
  std::string target_, second_target_, preview_image_file_path_, song_file_path_, user_agent_;
  int start_position_ = 0;

  std::unique_ptr<talk_base::StreamCache> pool_;
  std::unique_ptr<talk_base::HttpClient> http_client_;
  std::unique_ptr<talk_base::HttpServer> http_server_;
  talk_base::HttpServerTransaction* transfer_ = nullptr;
  talk_base::StreamCounter* counter_ = nullptr;
  size_t item_index_ = 0;
  int64_t bytes_transferred_ = 0;
  std::string download_path_, temp_path_, transfer_name_;
  std::vector<std::string> stored_;
  std::list<talk_base::HttpServerTransaction*> preview_waiting_;
  bool local_cancel_ = false, user_cancelled_ = false, preview_wanted_ = false;
  unsigned next_channel_ = 1;
  // The song stream being served (owned by the HTTP response it is the body of).
  talk_base::NorvoMediaStream* media_stream_ = nullptr;
  // The song's HTTP transaction ended (its connection closes next); the song was released.
  bool song_connection_ended_ = false, song_released_ = false;
  int sample_rate_ = 44100, bit_rate_ = 128, channel_count_ = 2, duration_ = 0;
  int item_type_ = 4;
  MusicSinkFactory music_sink_;
  bool fetch_preview_ = false, preview_tried_ = false, fetching_preview_ = false;
  // Receiving side: the channels this session opened, by name.
  std::vector<std::unique_ptr<PseudoTcpChannel>> channels_;
  std::vector<std::unique_ptr<talk_base::StreamInterface>> to_dispose_;
};

}  // namespace cricket

// The session manager's client for file-share sessions: makes and files the
// NorvoMediaStreamSessions (those this side offers, under their share id, and those a peer
// offers, under their session id), reads and writes their descriptions, and relays their state
// changes to the core client. Used on the signalling thread only.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>

#include "messaging/base/threadchecker.h"
#include "messaging/session/sessionclient.h"
#include "messaging/session/sessionmanager.h"
#include "messaging/session/sharedescription.h"
#include "messaging/sigslot/sigslot.h"
#include "streaming/NorvoMediaStreamSession.h"

struct _NorvoStreamPlayerNotificaiontMsg {
  int32_t type = 0;     // 1: a request from the stream player
  int32_t request = 0;  // 0: play from a position
  int32_t start_position = 0;
};

namespace cricket {

class NorvoMediaStreamSessionClient : public SessionClient, public sigslot::has_slots<> {
 public:
  NorvoMediaStreamSessionClient(SessionManager* manager, const std::string& jid,
                                const std::string& user_agent);
  ~NorvoMediaStreamSessionClient() override;

  NorvoMediaStreamSession* CreateMediaStreamSessionAsInitiator(
      const std::string& share_id, const std::string& peer_jid, const std::string& local_folder,
      bool preview_wanted, const std::string& song_file_path,
      const std::string& preview_image_file_path, const std::string& start_position,
      const FileShareManifest& manifest);
  void Accept(const std::string& key, const std::string& target, const std::string& third);
  void Decline(const std::string& key);
  void Cancel(const std::string& key);
  void CancelAllSessions();
  void CancelSessionsByJid(const std::string& jid);
  size_t GetSessionNr() const { return sessions_.size(); }
  void ListAllSessionIDs();
  NorvoMediaStreamSession* Find(const std::string& key) const;
  // The manager went first (its sessions with it): the destructor leaves it alone.
  void ForgetManager() { manager_ = nullptr; }

  // Receiving side: where music items go (see NorvoMediaStreamSession::set_music_sink).
  void set_music_sink(MusicSinkFactory factory) { music_sink_ = std::move(factory); }
  // Receiving side: fetch the preview picture of every offer that has one (see
  // NorvoMediaStreamSession::set_fetch_preview); SignalFileSharePreviewReceived tells where.
  void set_fetch_previews(bool fetch) { fetch_previews_ = fetch; }

  bool ParseContent(SignalingProtocol protocol, const buzz::XmlElement& element,
                    std::unique_ptr<ContentDescription>* content, ParseError* error) override;
  bool WriteContent(SignalingProtocol protocol, const ContentDescription& content,
                    std::unique_ptr<buzz::XmlElement>* element, WriteError* error) override;
  void OnSessionCreate(Session* session, bool received_initiate) override;
  void OnSessionDestroy(Session* session) override;

  // (peer JID, key or session id, state).
  sigslot::signal3<const std::string&, const std::string&, int> SignalFileShareStateChanged;
  sigslot::signal2<const std::string&, int> SignalStreamPlayerStateChanged;
  // (key, peer JID, item type, item name, item size, preview available).
  sigslot::signal6<const std::string&, const std::string&, int, const std::string&, int64_t, bool>
      SignalFileShareRequestReceived;
  sigslot::signal2<const std::string&, int> SignalFileShareProgressUpdated;
  sigslot::signal2<const std::string&, int> SignalMusicStreamingProgressUpdated;
  sigslot::signal4<const std::string&, const std::string&, int, int> SignalFileSharePreviewReceived;
  sigslot::signal1<_NorvoStreamPlayerNotificaiontMsg*> SignalStreamPlayerNotification;
  sigslot::signal0<> SignalPlayerReleased;

 private:
  void Connect(NorvoMediaStreamSession* session);
  void OnSessionState(NorvoMediaStreamSession* session, FileShareState state);
  void OnUpdateProgress(NorvoMediaStreamSession* session);
  void OnPreviewImageRequest(NorvoMediaStreamSession* session, const std::string& path, int width,
                             int height, talk_base::HttpServerTransaction* transaction);
  void OnPreviewReceived(NorvoMediaStreamSession* session, const std::string& path, int width,
                         int height);

  talk_base::ThreadChecker thread_checker_;
  SessionManager* manager_;
  std::string jid_;
  std::string user_agent_;
  std::set<Session*> live_;
  std::map<std::string, std::unique_ptr<NorvoMediaStreamSession>> sessions_;
  std::map<std::string, std::string> id_map_;
  std::string last_key_, last_target_, last_session_id_;
  bool in_transfer_ = false;
  int sample_rate_ = 0, bit_rate_ = 0, channels_ = 0, duration_ = 0;
  int count_ = 30;
  MusicSinkFactory music_sink_;
  bool fetch_previews_ = false;
};

}  // namespace cricket

// The signed-in messaging client of the hub: one instance per sign-in session.
//
// The host creates it with the account name and calls Start, which signs in over XMPP and then
// runs the calling thread's message loop (the client thread) until the session ends. All XMPP
// work, the stanza handlers and the shell's commands run on that thread. Every state change goes
// to the host through NorvoNativeInterface::OnClientStateChanged.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <set>
#include <string>

#include "client-core/NorvoNativeInterface.h"
#include "messaging/sigslot/sigslot.h"
#include "messaging/xmpp/jid.h"
#include "messaging/xmpp/xmppengine.h"

namespace buzz {
class XmppClient;
}  // namespace buzz
namespace talk_base {
class Thread;
}  // namespace talk_base
namespace cricket {
class NorvoMediaStreamSessionClient;
class Session;
class SessionManager;
class WorkerThread;
}  // namespace cricket
class NorvoPreviewFiles;

class NorvoKernelShell;
class NorvoConnectionKeeper;
class NorvoMediaDBManager;
class PresenceOutTask;
class PresencePushTask;
class RosterQuerySendTask;
class RosterQueryResultRecvTask;
class RosterSubResponseRecvTask;
class VCardPushTask;
namespace buzz {
class NHubGetTask;
class NHubResultTask;
class Status;
class XmlElement;
}  // namespace buzz
namespace norvo {
class NorvoMediaItem;
}  // namespace norvo

class NorvoCoreClient : public sigslot::has_slots<> {
 public:
  // The resource every session binds.
  static constexpr const char kResource[] = "norvo.pc";
  // The account name as given to the last constructor, cut to 64 characters; read by stream
  // admission to tell the owner's devices from friends'.
  static std::string OwnerBareJid();

  // `native` is the host's interface (not owned; may be null in tests of the core alone).
  NorvoCoreClient(norvo::NorvoNativeInterface* native, const char* name);
  ~NorvoCoreClient() override;
  NorvoCoreClient(const NorvoCoreClient&) = delete;
  NorvoCoreClient& operator=(const NorvoCoreClient&) = delete;

  // Signs in and runs the session on the calling thread. 0 after a session that ran and ended,
  // -1 when the state machine refused to start, 1 when the name or the password is missing.
  // `pwd` is the password, or for auth_type 2 the OAuth 2 access token.
  int Start(const char* name, const char* pwd, const int auth_type);
  // Any thread. 0 when the sign-out was started, -1 when the state machine refused it.
  int LogOut();
  // Client thread only: ends the session's loop.
  void Quit();

  norvo::_ClientState GetClientState();
  // A copy of the roster map, as the client thread last left it. Any thread.
  norvo::RosterMap GetRosterMap();
  bool StateTransition(_CoreClientFsmEvent event);

  // The resource to bind (before Start); kResource unless set. A device role uses its own.
  void SetResource(const std::string& resource) { resource_ = resource; }

  void SetAllowLocalIps(bool allow) { allow_local_ips_ = allow; }
  // The signalling protocol of new streaming sessions and the media policy, as texts.
  bool SetInitialProtocol(const std::string& protocol);
  bool SetSecurePolicy(const std::string& policy);
  const std::string& initial_protocol() const { return initial_protocol_; }
  const std::string& secure_policy() const { return secure_policy_; }

  // The connection keeper's delays for this session (tests use short ones).
  void SetKeepAliveTiming(int first_ms, int period_ms);

  // The host's entry point for commands (any thread).
  void OnNorvoCommandReceived(int command, const char* parameter);

  void OnXmppClientStateChange(buzz::XmppEngine::State state);
  void OnXmmpSocketClosedEvent(int error);
  void OnRequestSignaling();

  // The log text of an XMPP engine error code.
  static std::string strerror(int error);

  // The hub's own presence: an invisible available presence with the Norvo capabilities.
  void RefreshStatus();

  // Targets of the command shell. The player operations belong to the device build of this
  // client core and do nothing here.
  int PlayInternal(const std::string& jid, const std::string& song_id);
  int PauseInternal();
  int ResumeInternal();
  int SeekInternal(int position);
  void CancelFileShare(const std::string& share_id);
  void AcceptFileShare(const std::string& share_id, const std::string& target_folder,
                       const std::string& target_file_name);
  void DeclineFileShare(const std::string& share_id);

  // Streaming (the stream session client and stream admission fill these in).
  int InitiateMusicStreamDB(const std::string& share_id, const std::string& jid,
                            const std::string& target_uri, const std::string& width,
                            const std::string& height, const std::string& preview_file_path,
                            const std::string& start_pos, const std::string& need_preview,
                            norvo::NorvoMediaItem* target_item);
  int SendFile(const std::string& share_id, const std::string& jid, const std::string& target_uri,
               const std::string& width, const std::string& height,
               const std::string& preview_file_path, const std::string& start_pos,
               const std::string& need_preview);
  bool RemoveStreamingNode(const std::string& remote_jid);
  bool ApplyLimitationOnRequestingClient(const std::string& jid, const std::string& content_id);
  bool IsRemoteClientAlreadyInServe(const std::string& jid) const;
  bool AddActiveStreamingDevice(const std::string& jid, const std::string& content_id);
  // The stream session client of this sign-in; null before the stream opened. Client thread.
  cricket::NorvoMediaStreamSessionClient* GetStreamSessionClien() { return stream_client_.get(); }
  // Receiving side (the device role): called on the client thread with each new stream session
  // client, before any session exists (a tool sets where music items go).
  void SetStreamClientSetup(std::function<void(cricket::NorvoMediaStreamSessionClient*)> setup) {
    stream_client_setup_ = std::move(setup);
  }
  // Where offers this side accepts are stored (the device role); the temporary folder unless set.
  void SetAcceptFolder(const std::string& folder) { accept_folder_ = folder; }
  // The devices being served now (full JID -> song path). Client thread.
  const std::map<std::string, std::string>& serving() const { return remote_node_serving_map_; }

  // Relays of the stream session client (client thread).
  void OnFileShareStateChanged(const std::string& remote_jid, const std::string& sid, int state);
  void OnFileShareRequestReceived(const std::string& share_id, const std::string& jid, int type,
                                  const std::string& name, int64_t size, bool need_preview);
  void OnFileSharePreviewReceived(const std::string& share_id, const std::string& path, int w,
                                  int h);
  void OnFileShareProgressUpdated(const std::string& share_id, int progress);
  void OnMusicStreamingProgressUpdated(const std::string& share_id, int progress);
  void OnStreamPlayerStateChanged(const std::string& share_id, int state);

  // Roster and presence operations of the host (the stanza tasks fill these in).
  void SendSubscriptionMessage(const std::string& user, int type);
  void InviteFriend(const std::string& user);
  void SendPresence(const std::string& status);
  void SendPresence(const std::string& status, const std::string& signature);
  void SendSignature(const std::string& signature);
  void SendVCardRequest(const std::string& to);
  void QueryRoster();
  void PrintRoster();

  // Runs `work` on the client thread: at once when called there, else posted; dropped outside
  // a session. Any thread.
  void RunOnClientThread(std::function<void()> work);
  // Runs `work` on a later turn of the client thread, also when called there. Any thread.
  void PostToClientThread(std::function<void()> work);

  // Whether `bare_jid` is a contact on the account's roster with subscription "both" (as the
  // roster result of this session says). Client thread.
  bool IsRosterFriend(const std::string& bare_jid) const { return friends_.count(bare_jid) > 0; }
  void OnRosterReceived(const buzz::XmlElement* stanza);

  // Slots of the stanza tasks (client thread).
  void OnRosterStatusUpdate(const buzz::Status& status);
  void OnRosterSubRespReceived(const buzz::XmlElement* stanza);
  void OnVCardIQResultReceived(const buzz::Jid& jid, const std::string& full_name,
                               const std::string& photo);

  // Hub messages (client thread). True when the stanza was handed to the XMPP client.
  bool SendNHubMessage(const std::string& to, const std::string& type, const std::string& message);
  // Writes the browse reply body for the folder `id` ("" for the root) into `out`.
  int BrowseMediaItem(const std::string& id, std::ostream& out);
  // The first library item with `uri`, or null (then NorvoEvent_FileAccess_Denied is raised
  // with `jid` and `uri`).
  std::unique_ptr<norvo::NorvoMediaItem> LocateMediaItemInDB(const std::string& jid,
                                                             const std::string& uri);

  // (code, jid, other): NorvoEvent_FileAccess_Denied from the library lookup.
  sigslot::signal3<int, const char*, const char*> SignalNorvoEvent;
  sigslot::signal1<_NorvoRosterSubscriptionMsg*> SignalSubscriptionMsg;

  // The session's XMPP client; null outside Start. Client thread only.
  buzz::XmppClient* xmpp_client() { return xmpp_client_; }
  // The session's command shell; null before Start has created it. Any thread.
  NorvoKernelShell* Shell();

 private:
  // Opens and checks the library database (constructor step).
  void OpenMediaLibrary();
  void Report(norvo::_ClientEvent event, norvo::_ClientState state);
  void InitPhone();
  // The session manager, its task and the stream session client (when the stream opens), and
  // their end (when the session ends).
  void InitStreaming();
  void EndStreaming();
  void OnSessionCreate(cricket::Session* session, bool initiate);
  void InitPresence();
  void StartConnectionKeeper();

  norvo::NorvoNativeInterface* native_;
  // Read by the host's thread (GetClientState, LogOut) and written by the client thread; also
  // guards the creation of shell_.
  std::mutex state_mutex_;
  norvo::_ClientState state_ = norvo::CLIENT_STATE_OFFLINE;

  buzz::XmppClient* xmpp_client_ = nullptr;
  talk_base::Thread* main_thread_ = nullptr;
  std::unique_ptr<cricket::WorkerThread> worker_thread_;
  std::unique_ptr<cricket::SessionManager> session_manager_;
  std::unique_ptr<cricket::NorvoMediaStreamSessionClient> stream_client_;
  std::function<void(cricket::NorvoMediaStreamSessionClient*)> stream_client_setup_;
  // The preview files of each session this hub offers, by share id; deleted when it ends.
  std::map<std::string, std::unique_ptr<NorvoPreviewFiles>> previews_;
  std::string accept_folder_;
  std::unique_ptr<NorvoConnectionKeeper> connection_keeper_;
  int keep_alive_first_ms_ = 50000;
  int keep_alive_period_ms_ = 100000;
  std::string resource_ = kResource;
  // The stanza tasks, owned by the XMPP client's task runner; cleared when Start's session ends.
  PresenceOutTask* presence_out_ = nullptr;
  PresencePushTask* presence_push_ = nullptr;
  RosterQuerySendTask* roster_query_send_ = nullptr;
  RosterQueryResultRecvTask* roster_query_result_recv_ = nullptr;
  RosterSubResponseRecvTask* roster_sub_resp_recev_ = nullptr;
  VCardPushTask* vcard_push_ = nullptr;
  buzz::NHubGetTask* nhub_get_ = nullptr;
  buzz::NHubResultTask* nhub_result_ = nullptr;
  void ClearTasks();
  // Sends a stanza directly on the XMPP client; false outside a session.
  bool SendDirect(const buzz::XmlElement& stanza);
  // Copies roster_ for other threads; called after every change.
  void PublishRoster();

  // Client thread only.
  std::set<std::string> friends_;
  bool hub_role_ = false;  // the role at construction: only a hub announces the hub capability
  norvo::RosterMap roster_;
  std::mutex roster_copy_mutex_;
  norvo::RosterMap roster_copy_;
  std::map<std::string, std::string> remote_node_serving_map_;

  bool allow_local_ips_ = true;
  std::string initial_protocol_ = "hybrid";
  std::string secure_policy_ = "disable";
  bool connection_failed_ = false;

  std::unique_ptr<NorvoKernelShell> shell_;
  std::unique_ptr<NorvoMediaDBManager> media_db_;
};

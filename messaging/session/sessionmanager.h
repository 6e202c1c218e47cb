// Makes, finds and destroys the Gingle sessions of one signed-in account, on the signalling
// thread. Incoming session IQs are given to OnIncomingMessage (by SessionManagerTask), and every
// stanza the sessions send leaves through SignalOutgoingMessage. A session that has been
// terminated, by either side, is destroyed by the manager on a later turn of the signalling
// thread, never inside the call that ended it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "messaging/base/messagequeue.h"
#include "messaging/base/thread.h"
#include "messaging/base/threadchecker.h"
#include "messaging/p2p/nicetransport.h"
#include "messaging/session/session.h"
#include "messaging/session/sessionclient.h"
#include "messaging/sigslot/sigslot.h"
#include "messaging/xmpp/xmlelement.h"

namespace cricket {

class WorkerThread;

class SessionManager : public talk_base::MessageHandler {
 public:
  // `worker` runs the sessions' transports; the current Thread is the signalling thread.
  SessionManager(WorkerThread* worker, const TransportConfig& config);
  // Destroys the sessions that are left (their clients hear OnSessionDestroy).
  ~SessionManager() override;
  SessionManager(const SessionManager&) = delete;
  SessionManager& operator=(const SessionManager&) = delete;

  // The client for sessions of `content_type` (the namespace of their description).
  void AddClient(const std::string& content_type, SessionClient* client);
  void RemoveClient(const std::string& content_type);
  SessionClient* GetClient(const std::string& content_type) const;

  // A session initiated by `local_name` (this account's full JID); the client hears
  // OnSessionCreate(session, false). Null without a client for the content type.
  Session* CreateSession(const std::string& local_name, const std::string& content_type);
  void DestroySession(Session* session);
  Session* GetSession(const std::string& sid) const;
  size_t session_count() const { return sessions_.size(); }

  // A session IQ set addressed to this account. Every one is answered: an empty result, or an
  // IQ error (bad-request for a malformed message, item-not-found for an unknown session or a
  // sender that is not the session's peer, feature-not-implemented for an unknown content).
  void OnIncomingMessage(const buzz::XmlElement& stanza);
  // An IQ result or error; true when it answers a message of ours.
  bool OnIncomingResponse(const buzz::XmlElement& stanza);

  // True for the id of a session IQ of ours still waiting for its answer.
  bool IsOutstanding(const std::string& iq_id) const { return outstanding_.count(iq_id) != 0; }

  // Signalling is ready as soon as the manager exists; kept for the owners that wait for it.
  void OnSignalingReady() {}
  sigslot::signal0<> SignalRequestSignaling;

  // A stanza to send (the receiver must not keep the pointer).
  sigslot::signal2<SessionManager*, const buzz::XmlElement*> SignalOutgoingMessage;
  sigslot::signal2<Session*, bool> SignalSessionCreate;
  sigslot::signal1<Session*> SignalSessionDestroy;

  WorkerThread* worker() const { return worker_; }
  const TransportConfig& transport_config() const { return transport_config_; }

  void OnMessage(talk_base::Message* msg) override;

 private:
  friend class Session;
  // Sends a session IQ set for `session` and remembers its id for the answer.
  void SendSessionMessage(Session* session, SessionMessage message);
  void SendStanza(const buzz::XmlElement& stanza);
  // Schedules the destruction of a terminated session.
  void OnSessionTerminated(Session* session);
  void HandleInitiate(const buzz::XmlElement& stanza, const SessionMessage& message);

  talk_base::ThreadChecker thread_checker_;
  talk_base::Thread* signaling_;
  WorkerThread* worker_;
  TransportConfig transport_config_;
  std::map<std::string, SessionClient*> clients_;
  std::map<std::string, std::unique_ptr<Session>> sessions_;
  // Our outstanding IQ sets: id -> session id.
  std::map<std::string, std::string> outstanding_;
  uint64_t next_iq_ = 1;
};

}  // namespace cricket

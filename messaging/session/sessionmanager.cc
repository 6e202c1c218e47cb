/*
 * Owns every session by id and routes session stanzas. Each outgoing message gets a fresh IQ id
 * recorded in outstanding_ so its answer can be matched. Incoming sets are parsed and either
 * create a session (initiate) or go to the session whose peer sent them, and each is answered with
 * a result or an IQ error. A session reaching a terminate state is deleted later: the manager
 * posts a destroy message to its own thread and deletes the session when handling it, after
 * telling its client. Clients are registered per content type, and an initiate's description
 * namespace picks the client.
 */
#include "messaging/session/sessionmanager.h"

#include <utility>

#include "messaging/base/helpers.h"
#include "messaging/base/logging.h"
#include "messaging/xmpp/constants.h"

namespace cricket {

namespace {

enum : uint32_t { MSG_DESTROY_SESSION = 1 };

// Carries the id, not the pointer, so a session already destroyed when the message is handled is
// simply not found.
struct DestroyData : public talk_base::MessageData {
  explicit DestroyData(std::string sid) : sid(std::move(sid)) {}
  std::string sid;
};

}  // namespace

SessionManager::SessionManager(WorkerThread* worker, const TransportConfig& config)
    : signaling_(talk_base::Thread::Current()), worker_(worker), transport_config_(config) {}

SessionManager::~SessionManager() {
  NORVO_DCHECK_RUN_ON(&thread_checker_);
  // Pending destroy messages are dropped first; each DestroySession erases its entry, so the loop
  // ends.
  signaling_->Clear(this);
  while (!sessions_.empty()) DestroySession(sessions_.begin()->second.get());
}

void SessionManager::AddClient(const std::string& content_type, SessionClient* client) {
  NORVO_DCHECK_RUN_ON(&thread_checker_);
  clients_[content_type] = client;
}

void SessionManager::RemoveClient(const std::string& content_type) {
  NORVO_DCHECK_RUN_ON(&thread_checker_);
  clients_.erase(content_type);
}

SessionClient* SessionManager::GetClient(const std::string& content_type) const {
  auto it = clients_.find(content_type);
  return it == clients_.end() ? nullptr : it->second;
}

Session* SessionManager::CreateSession(const std::string& local_name,
                                       const std::string& content_type) {
  NORVO_DCHECK_RUN_ON(&thread_checker_);
  SessionClient* client = GetClient(content_type);
  if (client == nullptr) return nullptr;
  std::string sid;
  // Ids are drawn until one is free among the live sessions.
  do {
    sid = std::to_string(talk_base::CreateRandomId());
  } while (sessions_.count(sid) != 0);
  auto session = std::unique_ptr<Session>(
      new Session(this, local_name, std::string(), sid, content_type, client, true));
  Session* raw = session.get();
  sessions_[sid] = std::move(session);
  SignalSessionCreate(raw, false);
  client->OnSessionCreate(raw, false);
  return raw;
}

void SessionManager::DestroySession(Session* session) {
  NORVO_DCHECK_RUN_ON(&thread_checker_);
  auto it = sessions_.find(session->id());
  // A stale pointer, or an id now held by another session, is ignored, so destroying twice does
  // nothing.
  if (it == sessions_.end() || it->second.get() != session) return;
  std::unique_ptr<Session> owned = std::move(it->second);
  sessions_.erase(it);
  // Pending answers for this session are forgotten, so OnIncomingResponse no longer finds them.
  for (auto o = outstanding_.begin(); o != outstanding_.end();) {
    o = o->second == session->id() ? outstanding_.erase(o) : std::next(o);
  }
  // The session is deleted when owned leaves scope, after its client's OnSessionDestroy.
  owned->SetState(Session::STATE_DEINIT);
  SignalSessionDestroy(session);
  if (SessionClient* client = owned->client_) client->OnSessionDestroy(session);
}

Session* SessionManager::GetSession(const std::string& sid) const {
  auto it = sessions_.find(sid);
  return it == sessions_.end() ? nullptr : it->second.get();
}

void SessionManager::OnSessionTerminated(Session* session) {
  // Posted because this runs inside Session::SetState, while the session is still in use.
  signaling_->Post(this, MSG_DESTROY_SESSION, new DestroyData(session->id()));
}

void SessionManager::OnMessage(talk_base::Message* msg) {
  NORVO_DCHECK_RUN_ON(&thread_checker_);
  if (msg->message_id != MSG_DESTROY_SESSION) return;
  auto* data = static_cast<DestroyData*>(msg->pdata.get());
  if (Session* session = GetSession(data->sid)) DestroySession(session);
}

void SessionManager::SendStanza(const buzz::XmlElement& stanza) {
  SignalOutgoingMessage(this, &stanza);
}

void SessionManager::SendSessionMessage(Session* session, SessionMessage message) {
  // With next_iq_ at 7 the id is sm7 and next_iq_ becomes 8.
  message.iq_id = "sm" + std::to_string(next_iq_++);
  outstanding_[message.iq_id] = session->id();
  SendStanza(*BuildSessionIq(message));
}

void SessionManager::OnIncomingMessage(const buzz::XmlElement& stanza) {
  NORVO_DCHECK_RUN_ON(&thread_checker_);
  SessionMessage message;
  std::string error;
  if (!ParseSessionMessage(stanza, &message, &error)) {
    LOG(LS_WARNING) << "SessionManager::OnIncomingMessage - malformed message from "
                    << stanza.Attr(buzz::QN_FROM) << ": " << error;
    // Unparsable stanzas are answered with a modify error and go no further.
    SendStanza(*BuildIqError(stanza, "modify", "bad-request"));
    return;
  }
  if (message.action == SessionAction::kInitiate) {
    HandleInitiate(stanza, message);
    return;
  }
  Session* session = GetSession(message.sid);
  // Only the session's peer may speak for it.
  if (session == nullptr || session->remote_name() != message.from ||
      session->initiator_name() != message.initiator) {
    LOG(LS_WARNING) << "SessionManager::OnIncomingMessage - no session " << message.sid << " with "
                    << message.from;
    SendStanza(*BuildIqError(stanza, "cancel", "item-not-found"));
    return;
  }
  std::string condition;
  // Answered before the session acts on it, so that what it sends follows the answer.
  const bool taken = session->OnIncomingMessage(message, &condition);
  // A refusal carries the condition the session chose, with type cancel.
  SendStanza(taken ? *BuildIqResult(stanza) : *BuildIqError(stanza, "cancel", condition));
}

void SessionManager::HandleInitiate(const buzz::XmlElement& stanza, const SessionMessage& message) {
  // An initiate must name a new session and come from its own initiator, so nobody can start a
  // session in another's name.
  if (GetSession(message.sid) != nullptr || message.from.empty() ||
      message.initiator != message.from) {
    SendStanza(*BuildIqError(stanza, "cancel", "bad-request"));
    return;
  }
  // The content type is the description element's namespace; it is empty when there is no
  // description.
  const std::string content_type =
      message.description ? message.description->Name().Namespace() : std::string();
  SessionClient* client = GetClient(content_type);
  if (client == nullptr) {
    LOG(LS_WARNING) << "SessionManager::HandleInitiate - no client for content \"" << content_type
                    << "\"";
    SendStanza(*BuildIqError(stanza, "cancel", "feature-not-implemented"));
    return;
  }
  std::unique_ptr<ContentDescription> content;
  ParseError parse_error;
  if (!client->ParseContent(PROTOCOL_GINGLE, *message.description, &content, &parse_error)) {
    LOG(LS_WARNING) << "SessionManager::HandleInitiate - description refused: " << parse_error.text;
    // A refused description still gets an IQ result, then a separate reject set; no session is
    // made, and the reject's id is not put in outstanding_, so its answer is not matched.
    SendStanza(*BuildIqResult(stanza));
    SessionMessage reject;
    reject.action = SessionAction::kReject;
    reject.sid = message.sid;
    reject.initiator = message.initiator;
    reject.to = message.from;
    reject.iq_id = "sm" + std::to_string(next_iq_++);
    SendStanza(*BuildSessionIq(reject));
    return;
  }
  SendStanza(*BuildIqResult(stanza));
  // The local name is the JID the initiate was addressed to.
  auto session = std::unique_ptr<Session>(new Session(this, stanza.Attr(buzz::QN_TO), message.from,
                                                      message.sid, content_type, client, false));
  session->remote_description_ = std::move(content);
  Session* raw = session.get();
  sessions_[message.sid] = std::move(session);
  SignalSessionCreate(raw, true);
  client->OnSessionCreate(raw, true);
  // The state is set after the client's hook, so slots the client connects there see
  // STATE_RECEIVEDINITIATE.
  raw->SetState(Session::STATE_RECEIVEDINITIATE);
}

bool SessionManager::OnIncomingResponse(const buzz::XmlElement& stanza) {
  NORVO_DCHECK_RUN_ON(&thread_checker_);
  auto it = outstanding_.find(stanza.Attr(buzz::QN_ID));
  // False for any id this manager did not send or has already matched.
  if (it == outstanding_.end()) return false;
  const std::string sid = it->second;
  outstanding_.erase(it);
  Session* session = GetSession(sid);
  // Answers from anyone but the session's peer are consumed and ignored.
  if (session == nullptr || session->remote_name() != stanza.Attr(buzz::QN_FROM)) return true;
  if (stanza.Attr(buzz::QN_TYPE) == "error") {
    LOG(LS_WARNING) << "SessionManager::OnIncomingResponse - session " << sid
                    << " got an error answer";
    session->OnFailedSend();
  }
  return true;
}

}  // namespace cricket

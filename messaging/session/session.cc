/*
 * Drives one session's signalling. Public calls check the state, build a SessionMessage, hand it
 * to the manager through Send and advance the state. Incoming messages arrive from the manager
 * through OnIncomingMessage and are checked against the state the same way. Every state change is
 * signalled, and entering either terminate state asks the manager to destroy the session later.
 * The transport is made on first use and sends its local candidates to the peer through
 * OnCandidatesReady.
 */
#include "messaging/session/session.h"

#include <iterator>
#include <utility>

#include "messaging/base/logging.h"
#include "messaging/p2p/p2ptransport.h"
#include "messaging/p2p/pseudotcpchannel.h"
#include "messaging/session/sessionmanager.h"

namespace cricket {

const char* Session::StateName(int state) {
  // Entries follow the State enum in order and must change with it: 3 gives STATE_SENTACCEPT,
  // while 14 or -1 give ERR_UNKNOWN_STATE.
  static const char* const kNames[] = {
      "STATE_INIT",           "STATE_SENTINITIATE",   "STATE_RECEIVEDINITIATE",
      "STATE_SENTACCEPT",     "STATE_RECEIVEDACCEPT", "STATE_SENTMODIFY",
      "STATE_RECEIVEDMODIFY", "STATE_SENTREJECT",     "STATE_RECEIVEDREJECT",
      "STATE_SENTREDIRECT",   "STATE_SENTTERMINATE",  "STATE_RECEIVEDTERMINATE",
      "STATE_INPROGRESS",     "STATE_DEINIT",
  };
  if (state < 0 || state >= static_cast<int>(std::size(kNames))) return "ERR_UNKNOWN_STATE";
  return kNames[state];
}

Session::Session(SessionManager* manager, const std::string& local_name,
                 const std::string& remote_name, const std::string& id,
                 const std::string& content_type, SessionClient* client, bool initiator)
    : manager_(manager),
      local_name_(local_name),
      remote_name_(remote_name),
      id_(id),
      content_type_(content_type),
      client_(client),
      initiator_(initiator) {}

Session::~Session() {
  NORVO_DCHECK_RUN_ON(&thread_checker_);
  // The channels' owners keep their streams; they report an aborted connection.
  transport_.reset();
}

// STATE_DEINIT counts too, so nothing is sent once the manager has begun destroying the session.
bool Session::terminated() const {
  return state_ == STATE_SENTTERMINATE || state_ == STATE_RECEIVEDTERMINATE ||
         state_ == STATE_DEINIT;
}

void Session::SetState(State state) {
  // A repeated state is not signalled again, so the manager hears of a termination once per entry
  // into a terminate state.
  if (state == state_) return;
  state_ = state;
  SignalState(this, state);
  if (state == STATE_SENTTERMINATE || state == STATE_RECEIVEDTERMINATE) {
    manager_->OnSessionTerminated(this);
  }
}

void Session::SetError(Error error) {
  // Only the first error is kept and signalled.
  if (error_ != ERROR_NONE) return;
  error_ = error;
  SignalError(this, error);
}

bool Session::Send(SessionMessage message) {
  // Every outgoing message gets the session id, the initiator's JID and the peer stamped here; the
  // result is always true.
  message.sid = id_;
  message.initiator = initiator_name();
  message.to = remote_name_;
  manager_->SendSessionMessage(this, std::move(message));
  return true;
}

bool Session::SendDescription(SessionAction action, std::unique_ptr<ContentDescription> description,
                              State next) {
  std::unique_ptr<buzz::XmlElement> element;
  WriteError error;
  // On a failed write nothing is sent, the state stays as it was and the description is dropped,
  // not stored.
  if (!client_->WriteContent(PROTOCOL_GINGLE, *description, &element, &error) || !element) {
    LOG(LS_ERROR) << "Session::SendDescription - cannot write the description: " << error.text;
    return false;
  }
  local_description_ = std::move(description);
  SessionMessage m;
  m.action = action;
  m.description = std::move(element);
  m.has_transport = true;
  Send(std::move(m));
  SetState(next);
  return true;
}

bool Session::Initiate(const std::string& to, std::unique_ptr<ContentDescription> description) {
  NORVO_DCHECK_RUN_ON(&thread_checker_);
  // Only the initiating side, still in STATE_INIT, may initiate; a session from CreateSession has
  // no peer name until here.
  if (state_ != STATE_INIT || !initiator_ || !description) return false;
  remote_name_ = to;
  return SendDescription(SessionAction::kInitiate, std::move(description), STATE_SENTINITIATE);
}

bool Session::Accept(std::unique_ptr<ContentDescription> description) {
  NORVO_DCHECK_RUN_ON(&thread_checker_);
  if (state_ != STATE_RECEIVEDINITIATE || !description) return false;
  return SendDescription(SessionAction::kAccept, std::move(description), STATE_SENTACCEPT);
}

bool Session::Reject(const std::string& reason) {
  NORVO_DCHECK_RUN_ON(&thread_checker_);
  // Only the receiving side, before answering, can reject.
  if (state_ != STATE_RECEIVEDINITIATE) return false;
  SessionMessage m;
  m.action = SessionAction::kReject;
  m.reason = reason;
  Send(std::move(m));
  SetState(STATE_SENTREJECT);
  // A rejected session is over: it ends as a terminated one.
  SetState(STATE_SENTTERMINATE);
  return true;
}

bool Session::Terminate(const std::string& reason) {
  NORVO_DCHECK_RUN_ON(&thread_checker_);
  if (terminated()) return false;
  SessionMessage m;
  m.action = SessionAction::kTerminate;
  m.reason = reason;
  Send(std::move(m));
  SetState(STATE_SENTTERMINATE);
  return true;
}

bool Session::SendInfoMessage(std::vector<std::unique_ptr<buzz::XmlElement>> elements) {
  NORVO_DCHECK_RUN_ON(&thread_checker_);
  if (terminated()) return false;
  SessionMessage m;
  m.action = SessionAction::kInfo;
  for (auto& e : elements) m.info.push_back(std::move(e));
  return Send(std::move(m));
}

bool Session::SendTransportAccept() {
  NORVO_DCHECK_RUN_ON(&thread_checker_);
  if (terminated()) return false;
  SessionMessage m;
  m.action = SessionAction::kTransportAccept;
  m.has_transport = true;
  return Send(std::move(m));
}

// Made on first need, so candidates arriving before any channel was opened still create the
// transport.
P2PTransport* Session::transport() {
  if (!transport_) {
    TransportConfig config = manager_->transport_config();
    transport_ = std::make_unique<P2PTransport>(manager_->worker(), config);
    transport_->SignalCandidatesReady.connect(this, &Session::OnCandidatesReady);
  }
  return transport_.get();
}

std::unique_ptr<PseudoTcpChannel> Session::CreateChannel(const std::string& name) {
  NORVO_DCHECK_RUN_ON(&thread_checker_);
  if (terminated()) return nullptr;
  return transport()->CreateChannel(name);
}

void Session::OnCandidatesReady(P2PTransport*, const std::vector<Candidate>& candidates) {
  // An empty batch sends nothing.
  if (terminated() || candidates.empty()) return;
  SessionMessage m;
  // The initiate spoke Gingle: candidates go straight under <session> unless the peer wraps
  // its own in a p2p transport.
  m.action = peer_uses_transport_info_ ? SessionAction::kTransportInfo : SessionAction::kCandidates;
  m.candidates = candidates;
  Send(std::move(m));
}

void Session::OnFailedSend() {
  if (terminated()) return;
  // The error is set before the state change, so SignalState listeners already see it.
  SetError(ERROR_RESPONSE);
  // The peer cannot follow the session any more (gone offline, or refusing it).
  SetState(STATE_SENTTERMINATE);
}

bool Session::OnIncomingMessage(const SessionMessage& message, std::string* condition) {
  NORVO_DCHECK_RUN_ON(&thread_checker_);
  // Messages for an ended session are refused with item-not-found.
  if (terminated()) {
    *condition = "item-not-found";
    return false;
  }
  // The peer answered in the Gingle dialect, the only one spoken here.
  if (protocol_ == PROTOCOL_HYBRID) protocol_ = PROTOCOL_GINGLE;
  switch (message.action) {
    case SessionAction::kInitiate:
      *condition = "unexpected-request";
      return false;
    case SessionAction::kAccept: {
      if (!initiator_ || state_ != STATE_SENTINITIATE) {
        *condition = "unexpected-request";
        return false;
      }
      // An accept without a description is taken and leaves remote_description_ as it was.
      if (message.description) {
        std::unique_ptr<ContentDescription> content;
        ParseError error;
        if (!client_->ParseContent(PROTOCOL_GINGLE, *message.description, &content, &error)) {
          LOG(LS_WARNING) << "Session::OnIncomingMessage - accept with a bad description: "
                          << error.text;
          *condition = "bad-request";
          return false;
        }
        remote_description_ = std::move(content);
      }
      SetState(STATE_RECEIVEDACCEPT);
      return true;
    }
    case SessionAction::kReject:
      // Reject is taken only by the initiator while it waits for an answer, and ends the session
      // like a terminate.
      if (!initiator_ || state_ != STATE_SENTINITIATE) {
        *condition = "unexpected-request";
        return false;
      }
      SetState(STATE_RECEIVEDREJECT);
      SetState(STATE_RECEIVEDTERMINATE);
      return true;
    case SessionAction::kTerminate:
      // Terminate is taken in any state not yet terminated.
      SetState(STATE_RECEIVEDTERMINATE);
      return true;
    case SessionAction::kInfo:
      SignalInfoMessage(this, message.info);
      return true;
    case SessionAction::kTransportInfo:
      // From now on local candidates are sent as transport-info too.
      peer_uses_transport_info_ = true;
      [[fallthrough]];
    case SessionAction::kCandidates:
      transport()->OnRemoteCandidates(message.candidates);
      return true;
    case SessionAction::kTransportAccept:
      // Taken with no effect.
      return true;
  }
  // Reached only for action values outside the enum.
  return true;
}

}  // namespace cricket

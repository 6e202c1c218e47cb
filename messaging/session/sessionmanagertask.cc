/*
 * Connects the session manager to the XMPP stream. HandleStanza queues the IQs the manager should
 * see, ProcessStart takes them off the queue one per run, and the constructor routes every stanza
 * the manager emits to the task's send.
 */
#include "messaging/session/sessionmanagertask.h"

#include "messaging/session/sessionmessages.h"
#include "messaging/xmpp/constants.h"

namespace cricket {

SessionManagerTask::SessionManagerTask(talk_base::TaskParent* parent, SessionManager* manager)
    : XmppTask(parent, buzz::XmppEngine::HL_SINGLE), manager_(manager) {
  manager_->SignalOutgoingMessage.connect(this, &SessionManagerTask::OnOutgoingMessage);
}

bool SessionManagerTask::HandleStanza(const buzz::XmlElement* stanza) {
  if (stanza->Name() != buzz::QN_IQ) return false;
  const std::string& type = stanza->Attr(buzz::QN_TYPE);
  // Results and errors are claimed only when their id is one the manager still waits on; all other
  // answers are left for other handlers.
  const bool answer =
      (type == "result" || type == "error") && manager_->IsOutstanding(stanza->Attr(buzz::QN_ID));
  if (!answer && !IsSessionIq(*stanza)) return false;
  QueueStanza(stanza);
  return true;
}

int SessionManagerTask::ProcessStart() {
  const buzz::XmlElement* stanza = NextStanza();
  if (stanza == nullptr) return STATE_BLOCKED;
  // An answer is never of type "set", so IsSessionIq sends it to OnIncomingResponse rather than
  // OnIncomingMessage.
  if (IsSessionIq(*stanza)) {
    manager_->OnIncomingMessage(*stanza);
  } else {
    manager_->OnIncomingResponse(*stanza);
  }
  return STATE_START;
}

void SessionManagerTask::OnOutgoingMessage(SessionManager*, const buzz::XmlElement* stanza) {
  SendStanza(stanza);
}

}  // namespace cricket

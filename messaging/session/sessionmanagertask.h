// Connects a SessionManager to the XMPP stream: takes the Gingle session sets and the answers
// to the manager's own sets off the stream, and sends what the manager emits. Runs on the
// client (signalling) thread.
#pragma once

#include "messaging/session/sessionmanager.h"
#include "messaging/xmpp/xmpptask.h"

namespace cricket {

class SessionManagerTask : public buzz::XmppTask {
 public:
  SessionManagerTask(talk_base::TaskParent* parent, SessionManager* manager);

  bool HandleStanza(const buzz::XmlElement* stanza) override;
  int ProcessStart() override;

 private:
  void OnOutgoingMessage(SessionManager* manager, const buzz::XmlElement* stanza);

  SessionManager* manager_;
};

}  // namespace cricket

/*
 * Runs the outgoing and incoming stanza tasks for presence, roster and vCard traffic. Senders keep
 * an owned queue: Queue fills it and wakes the task, and ProcessStart drains one stanza per step
 * until the queue is empty and the task blocks. Receivers claim stanzas in HandleStanza when their
 * static Matches accepts them. ProcessStart then pulls each one through NextStanza, parses or
 * forwards it, and emits a signal. PresencePushTask takes only presences without a type, and
 * RosterSubResponseRecvTask takes only typed ones that have a sender, so each presence reaches at
 * most one of the two.
 */
#include "client-core/presencetasks.h"

#include "client-core/NorvoGlobalContext.h"
#include "client-core/rosterstanzas.h"
#include "messaging/base/logging.h"
#include "messaging/xmpp/constants.h"

buzz::XmppReturnStatus StanzaSenderTask::Queue(std::unique_ptr<buzz::XmlElement> stanza) {
  const int state = GetState();
  // A task that is done or in any other state refuses the stanza, which is destroyed along with
  // the unique_ptr, and the caller gets XMPP_RETURN_BADSTATE.
  if (IsDone() || (state != STATE_INIT && state != STATE_START && state != STATE_BLOCKED)) {
    return buzz::XMPP_RETURN_BADSTATE;
  }
  outgoing_.push_back(std::move(stanza));
  // Wake moves a blocked task back to running so that ProcessStart picks the stanza up.
  Wake();
  return buzz::XMPP_RETURN_OK;
}

int StanzaSenderTask::ProcessStart() {
  // An empty queue parks the task until the next Queue call wakes it.
  if (outgoing_.empty()) return STATE_BLOCKED;
  std::unique_ptr<buzz::XmlElement> next = std::move(outgoing_.front());
  outgoing_.pop_front();
  // The stanza has already left the queue, so a failed send drops it and ends the task; later
  // Queue calls then get XMPP_RETURN_BADSTATE.
  if (SendStanza(next.get()) != buzz::XMPP_RETURN_OK) return STATE_ERROR;
  return STATE_START;
}

buzz::XmppReturnStatus PresenceOutTask::Send(const buzz::Status& status) {
  const char* name = NorvoGlobalContext::GetHubName();
  const char* id = NorvoGlobalContext::GetHubId();
  // Null settings values become empty strings, so when the status is nhub-capable the hub
  // attributes are still written, only empty.
  const buzz::HubIdentity hub{name ? name : "", id ? id : ""};
  // The delay stamp is taken when the stanza is queued, not when it is sent.
  return Queue(buzz::BuildPresence(status, hub, buzz::DelayStampNow()));
}

bool StanzaReceiverTask::HandleStanza(const buzz::XmlElement* stanza) {
  // Returning false leaves the stanza to other handlers; true means this task has taken it.
  if (!Accepts(stanza)) return false;
  QueueStanza(stanza);
  return true;
}

bool PresencePushTask::Matches(const buzz::XmlElement* stanza) {
  return stanza != nullptr && stanza->Name() == buzz::QN_PRESENCE &&
         !stanza->HasAttr(buzz::QN_TYPE);
}

int PresencePushTask::ProcessStart() {
  const buzz::XmlElement* stanza = NextStanza();
  if (stanza == nullptr) return STATE_BLOCKED;
  // The sender JID comes from the stanza's from attribute. An unavailable presence never arrives
  // here because it carries a type.
  const buzz::Status status = buzz::ParsePresence(*stanza, buzz::Jid(stanza->Attr(buzz::QN_FROM)));
  SignalStatusUpdate(status);
  return STATE_START;
}

buzz::XmppReturnStatus RosterQuerySendTask::Send() {
  LOG(LS_INFO) << "RosterQuerySendTask:Sending roster query message.";
  const buzz::XmppReturnStatus result = Queue(norvo_stanza::BuildRosterQuery());
  if (result != buzz::XMPP_RETURN_OK) {
    LOG(LS_ERROR) << "RosterQuerySendTask:Send:Not inited or started yet!";
  } else {
    LOG(LS_INFO) << "RosterQuerySendTask:Roster query message sent";
  }
  return result;
}

bool RosterQueryResultRecvTask::Matches(const buzz::XmlElement* stanza) {
  // Only the presence of an id is checked, not its value, so any roster result that has to and id
  // attributes passes.
  return stanza != nullptr && stanza->Name() == buzz::QN_IQ && stanza->HasAttr(buzz::QN_TO) &&
         stanza->HasAttr(buzz::QN_ID) && stanza->Attr(buzz::QN_TYPE) == buzz::STR_RESULT &&
         stanza->FirstNamed(buzz::QN_ROSTER_QUERY) != nullptr;
}

int RosterQueryResultRecvTask::ProcessStart() {
  const buzz::XmlElement* stanza = NextStanza();
  if (stanza == nullptr) return STATE_BLOCKED;
  LOG(LS_INFO) << "RosterQueryResultRecvTask:Received a roster query response.";
  SignalRosterReceived(stanza);
  return STATE_START;
}

bool RosterSubResponseRecvTask::Matches(const buzz::XmlElement* stanza) {
  return stanza != nullptr && stanza->Name() == buzz::QN_PRESENCE &&
         stanza->HasAttr(buzz::QN_TYPE) && stanza->HasAttr(buzz::QN_FROM);
}

int RosterSubResponseRecvTask::ProcessStart() {
  const buzz::XmlElement* stanza = NextStanza();
  if (stanza == nullptr) return STATE_BLOCKED;
  LOG(LS_INFO) << "RosterSubResponseRecvTask:Received a roster subscription response.";
  SignalSubscriptionStanza(stanza);
  return STATE_START;
}

bool VCardPushTask::Matches(const buzz::XmlElement* stanza) {
  return stanza != nullptr && stanza->Name() == buzz::QN_IQ &&
         stanza->Attr(buzz::QN_TYPE) == buzz::STR_RESULT &&
         stanza->FirstNamed(buzz::QN_VCARD) != nullptr;
}

int VCardPushTask::ProcessStart() {
  const buzz::XmlElement* stanza = NextStanza();
  if (stanza == nullptr) return STATE_BLOCKED;
  LOG(LS_INFO) << "ProcessStart:Processing vcard iq result.";
  norvo_stanza::VCardResult result;
  std::string why;
  // A vCard that fails to parse is logged and dropped, and the task still returns STATE_START so
  // it keeps serving later results.
  if (!norvo_stanza::ParseVCardResult(*stanza, &result, &why)) {
    LOG(LS_INFO) << "ProcessStart:" << why;
    return STATE_START;
  }
  LOG(LS_INFO) << "ProcessStart:Send vCard notification.";
  SignalVCardResult(result.from, result.full_name, result.photo);
  return STATE_START;
}

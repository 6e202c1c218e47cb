/*
 * Builds, matches and reads hub iq stanzas that carry message text in an nHub payload, and runs
 * the two tasks that take these stanzas from the stream. Each task's HandleStanza claims iqs of
 * its own type, "get" or "result", and queues them. ProcessStart then takes one queued stanza per
 * run, parses it, and signals the sender and the text. Get messages are limited to
 * kMaxNHubMessageBytes, while results have no limit. A result that reports an invalid target or a
 * busy hub also raises SignalInvalidTarget.
 */
#include "client-core/nhubtasks.h"

#include "messaging/base/logging.h"
#include "messaging/xmpp/constants.h"

namespace buzz {

const char NS_NHUB[] = "nhub";
const QName QN_NHUB(NS_NHUB, "nHub");

std::unique_ptr<XmlElement> BuildNHubIq(const std::string& to, const std::string& type,
                                        const std::string& id, const std::string& message) {
  auto iq = std::make_unique<XmlElement>(QN_IQ);
  iq->SetAttr(QN_TO, to);
  iq->SetAttr(QN_ID, id);
  iq->SetAttr(QN_TYPE, type);
  iq->AddElement(std::make_unique<XmlElement>(QN_NHUB, true))->SetBodyText(message);
  return iq;
}

bool MatchNHubIq(const XmlElement* stanza, const std::string& type) {
  // Only the first nHub child is looked for, and the other children are ignored.
  return stanza != nullptr && stanza->Name() == QN_IQ && stanza->Attr(QN_TYPE) == type &&
         stanza->FirstNamed(QN_NHUB) != nullptr;
}

bool ParseNHubIq(const XmlElement& iq, NHubEnvelope* out, std::string* why, size_t max_bytes) {
  if (!iq.HasAttr(QN_FROM)) {
    *why = "Message doesn't have from attribute.";
    return false;
  }
  if (!iq.HasAttr(QN_TYPE)) {
    *why = "Message doesn't have type attribute.";
    return false;
  }
  const XmlElement* payload = iq.FirstNamed(QN_NHUB);
  // A missing payload gives an empty message, which is not treated as an error.
  std::string message = payload ? payload->BodyText() : std::string();
  if (message.size() > max_bytes) {
    *why = "Message of " + std::to_string(message.size()) + " bytes is over the limit of " +
           std::to_string(max_bytes) + ", dropped.";
    return false;
  }
  out->from = Jid(iq.Attr(QN_FROM));
  out->message = std::move(message);
  return true;
}

std::string ExtractReleasedSid(const std::string& message) {
  static const std::string kKey = "'sid':'";
  // A sid is taken only from a release notification, after the quoted key. For example,
  // "...'sid':'abc123'..." gives "abc123".
  if (message.find("streaming-resource-released") == std::string::npos) return "";
  const size_t at = message.find(kKey);
  if (at == std::string::npos) return "";
  const size_t begin = at + kKey.size();
  size_t end = message.find('\'', begin);
  // When the closing quote is missing, the sid runs to the end of the message.
  if (end == std::string::npos) end = message.size();
  // The sid is cut to 31 characters at most.
  return message.substr(begin, std::min(end - begin, kMaxNHubSidChars));
}

bool NHubGetTask::HandleStanza(const XmlElement* stanza) {
  if (!MatchNHubIq(stanza, STR_GET)) return false;
  // Returning true claims the stanza, so other handlers at this level do not process it.
  QueueStanza(stanza);
  return true;
}

int NHubGetTask::ProcessStart() {
  const XmlElement* stanza = NextStanza();
  // With nothing queued the task blocks until HandleStanza queues another stanza.
  if (stanza == nullptr) return STATE_BLOCKED;
  LOG(LS_INFO) << "NHubGetTask::ProcessStart - Processing nhub iq get.";
  NHubEnvelope envelope;
  std::string why;
  if (!ParseNHubIq(*stanza, &envelope, &why)) {
    LOG(LS_WARNING) << "NHubGetTask::ProcessStart - " << why;
    // A bad stanza is logged and dropped, and STATE_START goes on to the next queued one.
    return STATE_START;
  }
  SignalNHubGetMessage(envelope.from, envelope.message);
  if (envelope.message.find("streaming-resource-released") != std::string::npos) {
    LOG(LS_INFO) << "NHubGetTask::ProcessStart - This is a resource release notification, "
                    "extracting session id.";
    // The sid is only logged here. Receivers of the signal get the full message and must find it
    // themselves.
    LOG(LS_INFO) << "NHubGetTask::ProcessStart - Extracted sid: "
                 << ExtractReleasedSid(envelope.message);
  }
  return STATE_START;
}

bool NHubResultTask::HandleStanza(const XmlElement* stanza) {
  if (!MatchNHubIq(stanza, STR_RESULT)) return false;
  QueueStanza(stanza);
  return true;
}

int NHubResultTask::ProcessStart() {
  const XmlElement* stanza = NextStanza();
  if (stanza == nullptr) return STATE_BLOCKED;
  LOG(LS_INFO) << "ProcessStart:Processing nhub iq result.";
  NHubEnvelope envelope;
  std::string why;
  // npos turns the size limit off for replies.
  if (!ParseNHubIq(*stanza, &envelope, &why, std::string::npos)) {
    LOG(LS_WARNING) << "ProcessStart:" << why;
    return STATE_START;
  }
  SignalNHubResultMessage(envelope.from, envelope.message);
  // SignalInvalidTarget fires after SignalNHubResultMessage, so receivers see the reply text
  // first.
  if (envelope.message.find("Target file is invalid") != std::string::npos ||
      envelope.message.find("Hub is busy now") != std::string::npos) {
    LOG(LS_ERROR)
        << "NHUB - [TROUBLESHOOTING] - Steaming target is invalid, cancel current play now.";
    SignalInvalidTarget();
  }
  return STATE_START;
}

}  // namespace buzz

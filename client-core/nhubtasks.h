// The hub message envelope and its two receiving tasks.
//
// Requests and replies are iq stanzas whose only child is <nHub xmlns="nhub"> holding the
// message text: requests and the hub's notification are type "get", replies type "result".
#pragma once

#include <memory>
#include <string>

#include "messaging/sigslot/sigslot.h"
#include "messaging/xmpp/jid.h"
#include "messaging/xmpp/xmpptask.h"

namespace buzz {

extern const char NS_NHUB[];  // "nhub"
extern const QName QN_NHUB;   // nhub nHub

// Largest request text the hub accepts; longer ones are dropped. (Replies have no such limit: a
// browse of a large folder is one message.)
constexpr size_t kMaxNHubMessageBytes = 64 * 1024;
// Longest session id kept from a release notification.
constexpr size_t kMaxNHubSidChars = 31;

// <iq to="TO" id="ID" type="TYPE"><nHub xmlns="nhub">MESSAGE</nHub></iq>
std::unique_ptr<XmlElement> BuildNHubIq(const std::string& to, const std::string& type,
                                        const std::string& id, const std::string& message);

// An iq of `type` with the payload element.
bool MatchNHubIq(const XmlElement* stanza, const std::string& type);

struct NHubEnvelope {
  Jid from;
  std::string message;
};
// Sender and message of a matched iq; false (with `why` set) without "from" or "type", or with
// a message over `max_bytes`.
bool ParseNHubIq(const XmlElement& iq, NHubEnvelope* out, std::string* why,
                 size_t max_bytes = kMaxNHubMessageBytes);

// The session id of a "streaming-resource-released" notification ("" when there is none), cut
// to kMaxNHubSidChars.
std::string ExtractReleasedSid(const std::string& message);

// Requests from devices ("get").
class NHubGetTask : public XmppTask {
 public:
  explicit NHubGetTask(talk_base::TaskParent* parent) : XmppTask(parent, XmppEngine::HL_TYPE) {}
  bool HandleStanza(const XmlElement* stanza) override;
  sigslot::signal2<const Jid&, const std::string&> SignalNHubGetMessage;

 protected:
  int ProcessStart() override;
};

// Replies ("result").
class NHubResultTask : public XmppTask {
 public:
  explicit NHubResultTask(talk_base::TaskParent* parent) : XmppTask(parent, XmppEngine::HL_TYPE) {}
  bool HandleStanza(const XmlElement* stanza) override;
  sigslot::signal2<const Jid&, const std::string&> SignalNHubResultMessage;
  sigslot::signal0<> SignalInvalidTarget;

 protected:
  int ProcessStart() override;
};

}  // namespace buzz

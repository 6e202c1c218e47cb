// The Gingle session messages, as values with pure parse and build functions. Every message is
// an IQ of type "set" holding
//   <session xmlns="http://www.google.com/session" type="..." id="SID" initiator="FULLJID">
// and is answered with an empty IQ result (or an IQ error). The content's description and the
// info elements are kept as XML: the session layer does not interpret them.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "messaging/p2p/candidate.h"
#include "messaging/xmpp/xmlelement.h"

namespace cricket {

extern const char NS_GOOGLE_SESSION[];  // "http://www.google.com/session"
extern const char NS_GOOGLE_P2P[];      // "http://www.google.com/transport/p2p"

enum class SessionAction {
  kInitiate,
  kAccept,
  kReject,
  kTerminate,
  kInfo,
  kCandidates,       // candidates directly under <session>
  kTransportAccept,  // <transport xmlns=p2p/>
  kTransportInfo,    // candidates inside <transport xmlns=p2p>
};

// "initiate", "accept", ... ; empty for an unknown action.
const char* SessionActionName(SessionAction action);
bool SessionActionFromName(const std::string& name, SessionAction* action);

// Candidates in one message, at most.
constexpr size_t kMaxCandidatesPerMessage = 32;

struct SessionMessage {
  SessionAction action = SessionAction::kInfo;
  std::string sid;
  std::string initiator;  // full JID
  // The IQ's addressing (from, to, id): set when parsed; to and id used when built.
  std::string from;
  std::string to;
  std::string iq_id;
  // initiate, accept: the content description (any namespace), when present.
  std::shared_ptr<const buzz::XmlElement> description;
  // initiate, accept, transport-accept: a p2p <transport> element was present.
  bool has_transport = false;
  // candidates, transport-info.
  std::vector<Candidate> candidates;
  // reject, terminate: the local name of the reason element ("success", ...); may be empty.
  std::string reason;
  // info: the child elements of <session>.
  std::vector<std::shared_ptr<const buzz::XmlElement>> info;
};

// True when `stanza` is an IQ set holding a Gingle <session>: the quick test of a task.
bool IsSessionIq(const buzz::XmlElement& stanza);
// Reads a session IQ. False with a reason in `error` for anything malformed: a missing or
// unknown type, an empty id or initiator, a bad candidate, too many candidates.
bool ParseSessionMessage(const buzz::XmlElement& iq, SessionMessage* out, std::string* error);
// The IQ set for `message` (type, sid, initiator, to, id and the action's payload).
std::unique_ptr<buzz::XmlElement> BuildSessionIq(const SessionMessage& message);

bool ParseCandidate(const buzz::XmlElement& element, Candidate* out, std::string* error);
std::unique_ptr<buzz::XmlElement> WriteCandidate(const Candidate& candidate, const std::string& ns);

// The empty result for a received IQ set.
std::unique_ptr<buzz::XmlElement> BuildIqResult(const buzz::XmlElement& request);
// An IQ error for a received IQ set: `type` ("modify", "cancel") and a stanza error condition
// ("bad-request", "item-not-found", ...).
std::unique_ptr<buzz::XmlElement> BuildIqError(const buzz::XmlElement& request,
                                               const std::string& type,
                                               const std::string& condition);

}  // namespace cricket

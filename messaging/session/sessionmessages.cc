/*
 * Converts between Gingle session IQs and SessionMessage values, and builds the empty or error
 * answers to them. ParseSessionMessage checks the stanza with IsSessionIq, maps its type through
 * the kActions table, then reads only the payload that action uses, with candidates going through
 * ReadCandidates and ParseCandidate. BuildSessionIq walks the same action cases the other way and
 * writes candidates with WriteCandidate. BuildIqError starts from BuildIqResult, so both answers
 * are addressed to the request's sender and carry its id. No function keeps state.
 */
#include "messaging/session/sessionmessages.h"

#include <cctype>
#include <charconv>
#include <cmath>

#include "messaging/session/decimal.h"
#include "messaging/xmpp/constants.h"

namespace cricket {

const char NS_GOOGLE_SESSION[] = "http://www.google.com/session";
const char NS_GOOGLE_P2P[] = "http://www.google.com/transport/p2p";

namespace {

const buzz::QName QN_GINGLE_SESSION(NS_GOOGLE_SESSION, "session");
const buzz::QName QN_GINGLE_CANDIDATE(NS_GOOGLE_SESSION, "candidate");
const buzz::QName QN_P2P_TRANSPORT(NS_GOOGLE_P2P, "transport");
const buzz::QName QN_P2P_CANDIDATE(NS_GOOGLE_P2P, "candidate");
const buzz::QName QN_INITIATOR("initiator");
const buzz::QName QN_ADDRESS("address");
const buzz::QName QN_PORT("port");
const buzz::QName QN_PREFERENCE("preference");
const buzz::QName QN_USERNAME("username");
const buzz::QName QN_PASSWORD("password");
const buzz::QName QN_PROTOCOL("protocol");
const buzz::QName QN_GENERATION("generation");
const buzz::QName QN_NETWORK("network");
const buzz::QName QN_STANZA_TEXT_TYPE("type");

// Protocol and type need no length limit, because only a few fixed words pass their checks.
constexpr size_t kMaxCandidateText = 256;

struct ActionName {
  SessionAction action;
  const char* name;
};
// One table serves both directions, so an action's name is written and read only if it has a row
// here.
constexpr ActionName kActions[] = {
    {SessionAction::kInitiate, "initiate"},
    {SessionAction::kAccept, "accept"},
    {SessionAction::kReject, "reject"},
    {SessionAction::kTerminate, "terminate"},
    {SessionAction::kInfo, "info"},
    {SessionAction::kCandidates, "candidates"},
    {SessionAction::kTransportAccept, "transport-accept"},
    {SessionAction::kTransportInfo, "transport-info"},
};

// An element name of plain ASCII, as the session namespace's reasons are ("success", ...).
bool IsReasonName(const std::string& text) {
  // The first character must be a letter or underscore, and later ones letters, digits, '-', '_'
  // or '.'. For example "success" passes, while "2x", "no reason" and an empty reason fail.
  if (text.empty() || !(std::isalpha(static_cast<unsigned char>(text[0])) || text[0] == '_')) {
    return false;
  }
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (!std::isalnum(c) && c != '-' && c != '_' && c != '.') return false;
  }
  return true;
}

// Reads the candidates that are children of `parent` in namespace `ns`.
bool ReadCandidates(const buzz::XmlElement& parent, const buzz::QName& name,
                    std::vector<Candidate>* out, std::string* error) {
  for (const buzz::XmlElement* e = parent.FirstNamed(name); e != nullptr; e = e->NextNamed(name)) {
    // The limit is checked before each push, so 32 candidates pass and a 33rd fails the whole
    // message, as a single bad candidate also does.
    if (out->size() == kMaxCandidatesPerMessage) {
      *error = "too many candidates";
      return false;
    }
    Candidate c;
    if (!ParseCandidate(*e, &c, error)) return false;
    out->push_back(std::move(c));
  }
  return true;
}

}  // namespace

const char* SessionActionName(SessionAction action) {
  for (const ActionName& a : kActions) {
    if (a.action == action) return a.name;
  }
  // Reached only for a value with no row in kActions.
  return "";
}

bool SessionActionFromName(const std::string& name, SessionAction* action) {
  for (const ActionName& a : kActions) {
    if (name == a.name) {
      *action = a.action;
      return true;
    }
  }
  return false;
}

bool ParseCandidate(const buzz::XmlElement& e, Candidate* out, std::string* error) {
  // Filled in a local and copied out only at the end, so `out` is untouched on any failure.
  Candidate c;
  c.name = e.Attr(buzz::QN_NAME);
  c.address = e.Attr(QN_ADDRESS);
  c.username = e.Attr(QN_USERNAME);
  c.password = e.Attr(QN_PASSWORD);
  c.protocol = e.Attr(QN_PROTOCOL);
  c.type = e.Attr(buzz::QN_TYPE);
  c.network = e.Attr(QN_NETWORK);
  // Protocol and type are left out of this loop because the checks below accept only short fixed
  // words.
  for (const std::string* text : {&c.name, &c.address, &c.username, &c.password, &c.network}) {
    if (text->size() > kMaxCandidateText) {
      *error = "candidate attribute too long";
      return false;
    }
  }
  if (c.name.empty() || c.address.empty()) {
    *error = "candidate without name or address";
    return false;
  }
  // Ports outside 1..65535 fail: "0" and "65536" are rejected, "443" passes.
  if (!ParseDecimal(e.Attr(QN_PORT), &c.port) || c.port < 1 || c.port > 65535) {
    *error = "candidate with a bad port";
    return false;
  }
  const std::string& preference = e.Attr(QN_PREFERENCE);
  // An absent preference keeps the Candidate default. A present one must be wholly a number in
  // 0..1, so "0.5" passes while "0.5x", "nan", "inf" and "1.5" fail.
  if (!preference.empty()) {
    const auto [end, ec] =
        std::from_chars(preference.data(), preference.data() + preference.size(), c.preference);
    if (ec != std::errc() || end != preference.data() + preference.size() ||
        !std::isfinite(c.preference) || c.preference < 0 || c.preference > 1) {
      *error = "candidate with a bad preference";
      return false;
    }
  }
  if (c.protocol != "udp" && c.protocol != "tcp" && c.protocol != "ssltcp") {
    *error = "candidate with an unknown protocol";
    return false;
  }
  if (c.type != "local" && c.type != "stun" && c.type != "relay") {
    *error = "candidate with an unknown type";
    return false;
  }
  const std::string& generation = e.Attr(QN_GENERATION);
  // An absent generation keeps the default; a present one must parse.
  if (!generation.empty() && !ParseDecimal(generation, &c.generation)) {
    *error = "candidate with a bad generation";
    return false;
  }
  *out = std::move(c);
  return true;
}

std::unique_ptr<buzz::XmlElement> WriteCandidate(const Candidate& c, const std::string& ns) {
  auto e = std::make_unique<buzz::XmlElement>(buzz::QName(ns, "candidate"));
  e->SetAttr(buzz::QN_NAME, c.name);
  e->SetAttr(QN_ADDRESS, c.address);
  e->SetAttr(QN_PORT, std::to_string(c.port));
  char preference[32];
  // to_chars writes the shortest text that reads back as the same double, for example 0.5 as
  // "0.5", which the from_chars in ParseCandidate accepts.
  const auto written = std::to_chars(preference, preference + sizeof(preference), c.preference);
  e->SetAttr(QN_PREFERENCE, std::string(preference, written.ptr));
  e->SetAttr(QN_USERNAME, c.username);
  e->SetAttr(QN_PASSWORD, c.password);
  e->SetAttr(QN_PROTOCOL, c.protocol);
  // Generation is written even when it is 0.
  e->SetAttr(QN_GENERATION, std::to_string(c.generation));
  e->SetAttr(buzz::QN_TYPE, c.type);
  e->SetAttr(QN_NETWORK, c.network);
  return e;
}

bool IsSessionIq(const buzz::XmlElement& stanza) {
  // Only type "set" counts, so results and errors that carry a <session> child are not session
  // IQs.
  return stanza.Name() == buzz::QN_IQ && stanza.Attr(buzz::QN_TYPE) == "set" &&
         stanza.FirstNamed(QN_GINGLE_SESSION) != nullptr;
}

// Resets `out` first and fills a local that is assigned only at the end, so a failed parse leaves
// a default message, never a half-filled one.
bool ParseSessionMessage(const buzz::XmlElement& iq, SessionMessage* out, std::string* error) {
  *out = SessionMessage();
  if (!IsSessionIq(iq)) {
    *error = "not a session set";
    return false;
  }
  const buzz::XmlElement& session = *iq.FirstNamed(QN_GINGLE_SESSION);
  SessionMessage m;
  // On an unknown type, the error quotes at most 64 characters of it.
  if (!SessionActionFromName(session.Attr(buzz::QN_TYPE), &m.action)) {
    *error = "unknown session type \"" + session.Attr(buzz::QN_TYPE).substr(0, 64) + "\"";
    return false;
  }
  m.sid = session.Attr(buzz::QN_ID);
  m.initiator = session.Attr(QN_INITIATOR);
  m.from = iq.Attr(buzz::QN_FROM);
  m.to = iq.Attr(buzz::QN_TO);
  m.iq_id = iq.Attr(buzz::QN_ID);
  if (m.sid.empty() || m.initiator.empty()) {
    *error = "session without id or initiator";
    return false;
  }
  const buzz::XmlElement* transport = session.FirstNamed(QN_P2P_TRANSPORT);
  // Recorded for every action; only the two transport actions below require it.
  m.has_transport = transport != nullptr;
  switch (m.action) {
    case SessionAction::kInitiate:
    case SessionAction::kAccept:
      // Copies the first child whose local name is "description", whatever its namespace, so the
      // content's client can decide whether it knows that namespace.
      for (const buzz::XmlElement* e = session.FirstElement(); e != nullptr; e = e->NextElement()) {
        if (e->Name().LocalPart() == "description") {
          m.description = std::make_shared<buzz::XmlElement>(*e);
          break;
        }
      }
      break;
    case SessionAction::kReject:
    case SessionAction::kTerminate:
      for (const buzz::XmlElement* e = session.FirstElement(); e != nullptr; e = e->NextElement()) {
        // The reason is the first child in the session namespace, taken by its local name; with no
        // such child the reason stays empty.
        if (e->Name().Namespace() == NS_GOOGLE_SESSION) {
          m.reason = e->Name().LocalPart();
          break;
        }
      }
      break;
    case SessionAction::kInfo:
      // Every child element is copied in order, whatever its name or namespace.
      for (const buzz::XmlElement* e = session.FirstElement(); e != nullptr; e = e->NextElement()) {
        m.info.push_back(std::make_shared<buzz::XmlElement>(*e));
      }
      break;
    case SessionAction::kCandidates:
      // For this action the candidates sit directly under <session> in the session namespace; for
      // transport-info they sit inside <transport> in the p2p namespace.
      if (!ReadCandidates(session, QN_GINGLE_CANDIDATE, &m.candidates, error)) return false;
      break;
    case SessionAction::kTransportInfo:
      if (transport == nullptr) {
        *error = "transport-info without a p2p transport";
        return false;
      }
      if (!ReadCandidates(*transport, QN_P2P_CANDIDATE, &m.candidates, error)) return false;
      break;
    case SessionAction::kTransportAccept:
      if (transport == nullptr) {
        *error = "transport-accept without a p2p transport";
        return false;
      }
      break;
  }
  *out = std::move(m);
  return true;
}

std::unique_ptr<buzz::XmlElement> BuildSessionIq(const SessionMessage& m) {
  auto iq = std::make_unique<buzz::XmlElement>(buzz::QN_IQ);
  iq->SetAttr(buzz::QN_TYPE, "set");
  // `to` and the IQ id are written only when set, and `from` is never written.
  if (!m.to.empty()) iq->SetAttr(buzz::QN_TO, m.to);
  if (!m.iq_id.empty()) iq->SetAttr(buzz::QN_ID, m.iq_id);
  auto session = std::make_unique<buzz::XmlElement>(QN_GINGLE_SESSION, true);
  session->SetAttr(buzz::QN_TYPE, SessionActionName(m.action));
  session->SetAttr(buzz::QN_ID, m.sid);
  session->SetAttr(QN_INITIATOR, m.initiator);
  switch (m.action) {
    case SessionAction::kInitiate:
    case SessionAction::kAccept:
      // has_transport adds an empty p2p <transport>, which parsing reads back as has_transport.
      if (m.description) session->AddElement(std::make_unique<buzz::XmlElement>(*m.description));
      if (m.has_transport) {
        session->AddElement(std::make_unique<buzz::XmlElement>(QN_P2P_TRANSPORT, true));
      }
      break;
    case SessionAction::kReject:
    case SessionAction::kTerminate:
      // The reason is an element name; free text (a decline's "Norvo streaming session
      // invalid") would make the stanza malformed and the server end our stream: left out.
      if (IsReasonName(m.reason)) {
        // For example "success" becomes an empty <success/> in the session namespace. An empty
        // reason writes no child and is read back as an empty reason.
        session->AddElement(
            std::make_unique<buzz::XmlElement>(buzz::QName(NS_GOOGLE_SESSION, m.reason)));
      }
      break;
    case SessionAction::kInfo:
      for (const auto& e : m.info) session->AddElement(std::make_unique<buzz::XmlElement>(*e));
      break;
    case SessionAction::kCandidates:
      for (const Candidate& c : m.candidates) {
        session->AddElement(WriteCandidate(c, NS_GOOGLE_SESSION));
      }
      break;
    case SessionAction::kTransportAccept:
    // Both transport actions nest their candidates in a p2p <transport>; parsing reads them back
    // only for transport-info.
    case SessionAction::kTransportInfo: {
      auto transport = std::make_unique<buzz::XmlElement>(QN_P2P_TRANSPORT, true);
      for (const Candidate& c : m.candidates) {
        transport->AddElement(WriteCandidate(c, NS_GOOGLE_P2P));
      }
      session->AddElement(std::move(transport));
      break;
    }
  }
  iq->AddElement(std::move(session));
  return iq;
}

std::unique_ptr<buzz::XmlElement> BuildIqResult(const buzz::XmlElement& request) {
  auto iq = std::make_unique<buzz::XmlElement>(buzz::QN_IQ);
  iq->SetAttr(buzz::QN_TYPE, "result");
  // The answer goes back to the request's sender, and without a from attribute it has no to. The
  // id is copied even when empty, so the sender can match the answer.
  if (request.HasAttr(buzz::QN_FROM)) iq->SetAttr(buzz::QN_TO, request.Attr(buzz::QN_FROM));
  iq->SetAttr(buzz::QN_ID, request.Attr(buzz::QN_ID));
  return iq;
}

std::unique_ptr<buzz::XmlElement> BuildIqError(const buzz::XmlElement& request,
                                               const std::string& type,
                                               const std::string& condition) {
  // Starting from the result keeps its addressing and id. Only the type changes and an error child
  // is added: for example "item-not-found" becomes an empty element of that name in the stanza
  // namespace, inside <error type="cancel">.
  auto iq = BuildIqResult(request);
  iq->SetAttr(buzz::QN_TYPE, "error");
  auto error = std::make_unique<buzz::XmlElement>(buzz::QName(buzz::NS_CLIENT, "error"));
  error->SetAttr(QN_STANZA_TEXT_TYPE, type);
  error->AddElement(std::make_unique<buzz::XmlElement>(buzz::QName(buzz::NS_STANZA, condition)));
  iq->AddElement(std::move(error));
  return iq;
}

}  // namespace cricket

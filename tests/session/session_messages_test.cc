/*
 * Tests the session message layer alone: ParseSessionMessage reads an IQ stanza into a
 * SessionMessage, BuildSessionIq writes one back, and BuildIqResult and BuildIqError answer a set.
 * Table-driven cases check the parts each action carries, how candidate attributes are read, and
 * the exact error text for malformed input, together with an output that has been cleared. Further
 * cases check that building then parsing gives the same message and that a reason which is not an
 * element name is dropped.
 */
#include <gtest/gtest.h>

#include <string>

#include "messaging/session/sessionmessages.h"
#include "messaging/xmpp/constants.h"

namespace cricket {
namespace {

// Reports the offending text when it does not parse.
std::unique_ptr<buzz::XmlElement> Xml(const std::string& text) {
  auto e = buzz::XmlElement::ForStr(text);
  EXPECT_TRUE(e) << text;
  return e;
}

// An IQ set from a device holding a session element with `body`.
std::string SessionIq(const std::string& type, const std::string& body,
                      const std::string& extra_attrs = "") {
  // Every message gets the same session id "sid1", iq id "i1", sender and initiator, which
  // MessagesAsDevicesSendThem checks for each case.
  return "<iq xmlns='jabber:client' type='set' id='i1' from='dev@example.com/phone' "
         "to='hub@example.com/norvo'><session xmlns='http://www.google.com/session' type='" +
         type + "' id='sid1' initiator='hub@example.com/norvo'" + extra_attrs + ">" + body +
         "</session></iq>";
}

// The attributes of one complete, valid candidate, used alone and repeated.
const char kCandidate[] =
    "name='private-1' address='127.0.0.1' port='50000' preference='1' "
    "username='abcdefghijklmnop' password='' protocol='udp' generation='0' type='local' "
    "network='0'";

TEST(SessionMessagesTest, MessagesAsDevicesSendThem) {
  // The parts each action is expected to produce: its action, candidate count, reason, info
  // element count, and whether a description and a p2p transport are present.
  struct Case {
    const char* what;
    std::string xml;
    SessionAction action;
    size_t candidates;
    const char* reason;
    size_t info;
    bool description;
    bool transport;
  };
  // "candidates under session" places candidates directly in the session element, while
  // transport-info wraps them in a p2p transport; both must be counted.
  const std::string candidate = std::string("<candidate ") + kCandidate + "/>";
  const Case cases[] = {
      {"initiate",
       SessionIq("initiate",
                 "<description xmlns='http://www.google.com/session/share'>"
                 "<manifest/><protocol/></description>"
                 "<transport xmlns='http://www.google.com/transport/p2p'/>"),
       SessionAction::kInitiate, 0, "", 0, true, true},
      {"accept",
       SessionIq("accept",
                 "<description xmlns='http://www.google.com/session/share'>"
                 "<manifest/><protocol/></description>"),
       SessionAction::kAccept, 0, "", 0, true, false},
      {"reject without reason", SessionIq("reject", ""), SessionAction::kReject, 0, "", 0, false,
       false},
      {"terminate with success", SessionIq("terminate", "<success/>"), SessionAction::kTerminate, 0,
       "success", 0, false, false},
      {"terminate, reason in another namespace ignored",
       SessionIq("terminate", "<x xmlns='urn:other'/><decline/>"), SessionAction::kTerminate, 0,
       "decline", 0, false, false},
      {"info with a channel",
       SessionIq("info", "<channel xmlns='http://www.google.com/session/share' name='private-1'/>"),
       SessionAction::kInfo, 0, "", 1, false, false},
      {"info with complete",
       SessionIq("info", "<complete xmlns='http://www.google.com/session/share'/>"),
       SessionAction::kInfo, 0, "", 1, false, false},
      {"candidates under session", SessionIq("candidates", candidate + candidate),
       SessionAction::kCandidates, 2, "", 0, false, false},
      {"transport-info",
       SessionIq("transport-info", "<transport xmlns='http://www.google.com/transport/p2p'>" +
                                       candidate + "</transport>"),
       SessionAction::kTransportInfo, 1, "", 0, false, true},
      {"transport-accept",
       SessionIq("transport-accept", "<transport xmlns='http://www.google.com/transport/p2p'/>"),
       SessionAction::kTransportAccept, 0, "", 0, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SessionMessage m;
    std::string error;
    ASSERT_TRUE(ParseSessionMessage(*Xml(c.xml), &m, &error)) << error;
    EXPECT_EQ(m.action, c.action);
    EXPECT_EQ(m.sid, "sid1");
    EXPECT_EQ(m.initiator, "hub@example.com/norvo");
    EXPECT_EQ(m.from, "dev@example.com/phone");
    EXPECT_EQ(m.iq_id, "i1");
    EXPECT_EQ(m.candidates.size(), c.candidates);
    EXPECT_EQ(m.reason, c.reason);
    EXPECT_EQ(m.info.size(), c.info);
    EXPECT_EQ(m.description != nullptr, c.description);
    EXPECT_EQ(m.has_transport, c.transport);
  }
}

TEST(SessionMessagesTest, CandidateAttributesAreRead) {
  SessionMessage m;
  std::string error;
  ASSERT_TRUE(ParseSessionMessage(
      *Xml(SessionIq("candidates",
                     "<candidate name='private-2' address='10.0.0.2' port='3478' "
                     "preference='0.5' username='u' password='p' protocol='udp' generation='3' "
                     "type='relay' network='eth0'/>")),
      &m, &error))
      << error;
  ASSERT_EQ(m.candidates.size(), 1u);
  // Fields the stanza sets are filled in; the rest keep their defaults, and the whole Candidate is
  // compared with ==.
  Candidate expected;
  expected.name = "private-2";
  expected.address = "10.0.0.2";
  expected.port = 3478;
  expected.preference = 0.5;
  expected.username = "u";
  expected.password = "p";
  expected.generation = 3;
  expected.type = "relay";
  expected.network = "eth0";
  EXPECT_EQ(m.candidates[0], expected);
}

TEST(SessionMessagesTest, MalformedMessagesAreRefusedWithAReason) {
  std::string many;
  // Loops up to and including kMaxCandidatesPerMessage, so `many` holds one candidate more than
  // the limit allows.
  for (size_t i = 0; i <= kMaxCandidatesPerMessage; ++i) {
    many += std::string("<candidate ") + kCandidate + "/>";
  }
  auto candidate_with = [](const std::string& attrs) {
    return SessionIq("candidates", "<candidate " + attrs + "/>");
  };
  // The attributes a candidate needs besides a port; each case adds a port or breaks one part.
  const std::string ok = "name='a' address='1.2.3.4' protocol='udp' type='local' ";
  struct Case {
    const char* what;
    std::string xml;
    const char* error;
  };
  // Each case breaks exactly one rule, such as port 65536, which is just past the 16-bit range, or
  // a generation of -1.
  const Case cases[] = {
      {"unknown type", SessionIq("modify", ""), "unknown session type \"modify\""},
      {"no type",
       "<iq xmlns='jabber:client' type='set'><session xmlns='http://www.google.com/session' id='s' "
       "initiator='a@b/c'/></iq>",
       "unknown session type \"\""},
      {"no id",
       "<iq xmlns='jabber:client' type='set'><session xmlns='http://www.google.com/session' "
       "type='info' "
       "initiator='a@b/c'/></iq>",
       "session without id or initiator"},
      {"no initiator",
       "<iq xmlns='jabber:client' type='set'><session xmlns='http://www.google.com/session' "
       "type='info' id='s'/></iq>",
       "session without id or initiator"},
      {"a get, not a set",
       "<iq type='get'><session xmlns='http://www.google.com/session' "
       "type='info' id='s' initiator='a'/></iq>",
       "not a session set"},
      {"another namespace",
       "<iq type='set'><session xmlns='urn:xmpp:jingle:1' type='info' "
       "id='s' initiator='a'/></iq>",
       "not a session set"},
      {"port zero", candidate_with(ok + "port='0'"), "candidate with a bad port"},
      {"port too large", candidate_with(ok + "port='65536'"), "candidate with a bad port"},
      {"port not a number", candidate_with(ok + "port='80x'"), "candidate with a bad port"},
      {"no address", candidate_with("name='a' port='1' protocol='udp' type='local'"),
       "candidate without name or address"},
      {"no name", candidate_with("address='1.2.3.4' port='1' protocol='udp' type='local'"),
       "candidate without name or address"},
      {"preference above 1", candidate_with(ok + "port='1' preference='2'"),
       "candidate with a bad preference"},
      {"preference not a number", candidate_with(ok + "port='1' preference='nan'"),
       "candidate with a bad preference"},
      {"unknown protocol",
       candidate_with("name='a' address='1.2.3.4' port='1' protocol='sctp' type='local'"),
       "candidate with an unknown protocol"},
      {"unknown type",
       candidate_with("name='a' address='1.2.3.4' port='1' protocol='udp' type='prflx'"),
       "candidate with an unknown type"},
      {"bad generation", candidate_with(ok + "port='1' generation='-1'"),
       "candidate with a bad generation"},
      {"overlong user name",
       candidate_with(ok + "port='1' username='" + std::string(300, 'u') + "'"),
       "candidate attribute too long"},
      {"too many candidates", SessionIq("candidates", many), "too many candidates"},
      {"transport-info without transport", SessionIq("transport-info", ""),
       "transport-info without a p2p transport"},
      {"transport-accept without transport", SessionIq("transport-accept", ""),
       "transport-accept without a p2p transport"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SessionMessage m;
    // Pre-filled so the test proves a failed parse clears the output instead of leaving earlier
    // values.
    m.sid = "left over";
    std::string error;
    EXPECT_FALSE(ParseSessionMessage(*Xml(c.xml), &m, &error));
    EXPECT_EQ(error, c.error);
    EXPECT_TRUE(m.sid.empty());
  }
}

TEST(SessionMessagesTest, BuiltMessagesParseBackTheSame) {
  Candidate c;
  c.name = "private-1";
  c.address = "192.168.1.5";
  c.port = 40000;
  c.preference = 0.9;
  c.username = "abcdefghijklmnop";
  // Fields not set here keep their defaults and must come back unchanged through the stanza.
  c.network = "0";
  auto description =
      Xml("<description xmlns='http://www.google.com/session/share'><manifest/><protocol/>"
          "</description>");
  auto channel = Xml("<channel xmlns='http://www.google.com/session/share' name='private-1'/>");
  for (SessionAction action :
       {SessionAction::kInitiate, SessionAction::kAccept, SessionAction::kReject,
        SessionAction::kTerminate, SessionAction::kInfo, SessionAction::kCandidates,
        SessionAction::kTransportAccept, SessionAction::kTransportInfo}) {
    SCOPED_TRACE(SessionActionName(action));
    SessionMessage m;
    m.action = action;
    m.sid = "12345";
    m.initiator = "hub@example.com/norvo";
    m.to = "dev@example.com/phone";
    m.iq_id = "7";
    // Each action is given only the parts it carries, and the same fields are compared after
    // parsing.
    if (action == SessionAction::kInitiate || action == SessionAction::kAccept) {
      m.description = std::make_shared<buzz::XmlElement>(*description);
      m.has_transport = true;
    }
    if (action == SessionAction::kReject || action == SessionAction::kTerminate) {
      m.reason = "success";
    }
    if (action == SessionAction::kInfo)
      m.info.push_back(std::make_shared<buzz::XmlElement>(*channel));
    if (action == SessionAction::kCandidates || action == SessionAction::kTransportInfo) {
      // Two equal candidates check that duplicates are kept, not merged.
      m.candidates = {c, c};
    }
    if (action == SessionAction::kTransportAccept || action == SessionAction::kTransportInfo) {
      m.has_transport = true;
    }
    auto iq = BuildSessionIq(m);
    EXPECT_EQ(iq->Attr(buzz::QN_TO), "dev@example.com/phone");
    SessionMessage back;
    std::string error;
    // Parses the serialized text rather than the element, so the string form is exercised too.
    ASSERT_TRUE(ParseSessionMessage(*Xml(iq->Str()), &back, &error)) << error << iq->Str();
    EXPECT_EQ(back.action, m.action);
    EXPECT_EQ(back.sid, m.sid);
    EXPECT_EQ(back.initiator, m.initiator);
    EXPECT_EQ(back.iq_id, "7");
    EXPECT_EQ(back.candidates, m.candidates);
    EXPECT_EQ(back.reason, m.reason);
    EXPECT_EQ(back.has_transport, m.has_transport);
    ASSERT_EQ(back.description != nullptr, m.description != nullptr);
    if (m.description) {
      EXPECT_EQ(back.description->Str(), m.description->Str());
    }
    ASSERT_EQ(back.info.size(), m.info.size());
    if (!m.info.empty()) {
      EXPECT_EQ(back.info[0]->Str(), channel->Str());
    }
  }
}

// A reason is an element name: free text given as one is left out, so that the stanza stays
// well-formed (a malformed one makes the server end the sender's stream).
TEST(SessionMessagesTest, AReasonThatIsNoNameIsLeftOut) {
  // BuildSessionIq accepts none of these as a reason name, so each one comes back as an empty
  // reason while the reject itself still parses.
  for (const char* reason : {"Norvo streaming session invalid", "a<b", "1st", "\xC3\xA9"}) {
    SCOPED_TRACE(reason);
    SessionMessage m;
    m.action = SessionAction::kReject;
    m.sid = "12345";
    m.initiator = "hub@example.com/norvo";
    m.to = "dev@example.com/phone";
    m.iq_id = "8";
    m.reason = reason;
    auto iq = BuildSessionIq(m);
    SessionMessage back;
    std::string error;
    ASSERT_TRUE(ParseSessionMessage(*Xml(iq->Str()), &back, &error)) << error << iq->Str();
    EXPECT_EQ(back.action, SessionAction::kReject);
    EXPECT_EQ(back.reason, "");
  }
}

TEST(SessionMessagesTest, AnswersToASet) {
  auto request = Xml(SessionIq("info", ""));
  // The result takes the request's sender as its `to` and keeps its id, without a from attribute.
  EXPECT_EQ(BuildIqResult(*request)->Str(),
            "<iq xmlns=\"jabber:client\" type=\"result\" to=\"dev@example.com/phone\" "
            "id=\"i1\"/>");
  // The error has the same addressing and wraps the condition, in the stanzas namespace, inside an
  // error element of the given type.
  EXPECT_EQ(BuildIqError(*request, "cancel", "item-not-found")->Str(),
            "<iq xmlns=\"jabber:client\" type=\"error\" to=\"dev@example.com/phone\" id=\"i1\">"
            "<error type=\"cancel\"><item-not-found "
            "xmlns=\"urn:ietf:params:xml:ns:xmpp-stanzas\"/></error></iq>");
}

}  // namespace
}  // namespace cricket

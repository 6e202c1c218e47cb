// The presence record, the roster, subscription and vCard stanzas and the hub envelope: parse
// and build tables, no socket.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "client-core/nhubtasks.h"
#include "client-core/presencetasks.h"
#include "client-core/rosterstanzas.h"
#include "client-core/status.h"
#include "messaging/xmpp/constants.h"

namespace {

using buzz::Status;

// Parses a stanza from literal text. A parse failure is reported together with that text, so the
// failing table row can be found from the log.
std::unique_ptr<buzz::XmlElement> Xml(const std::string& text) {
  auto e = buzz::XmlElement::ForStr(text);
  EXPECT_TRUE(e) << text;
  return e;
}

// CutUtf8 with a 300-byte limit steps back to the start of a character the cut would split.
// "two_byte_split" is 299 + 2 = 301 bytes, so it comes back as 299. "two_byte_fits" is 298 + 2 + 1
// = 301 bytes; the character ends at byte 300, so only the 'b' is dropped. "four_byte_split" is
// 298 + 4 = 302 bytes and falls back to 298.
TEST(StatusText, CutKeepsWholeCharacters) {
  struct Case {
    const char* name;
    std::string text;
    size_t expected;
  } cases[] = {
      {"short", "abc", 3},
      {"exact", std::string(300, 'a'), 300},
      // Byte 300 (index 299..300) is a two-byte character split by the cut: back to 299.
      {"two_byte_split", std::string(299, 'a') + "\xc3\xa9", 299},
      {"two_byte_fits", std::string(298, 'a') + "\xc3\xa9" + "b", 300},
      {"four_byte_split", std::string(298, 'a') + "\xf0\x9f\x8e\xb5", 298},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(buzz::CutUtf8(c.text, 300).size(), c.expected) << c.name;
  }
  // A 301-byte status arrives cut.
  const std::string status = std::string(299, 'a') + "\xc3\xa9";
  // The same 301-byte text placed in a <status> element: ParsePresence is expected to apply the
  // same 300-byte cut, leaving 299 bytes.
  auto p = Xml("<presence xmlns='jabber:client'><status>" + status + "</status></presence>");
  EXPECT_EQ(buzz::ParsePresence(*p, buzz::Jid("a@b/c")).status().size(), 299u);
}

// Each row is a presence and the Status it should yield. The hub capability follows the nhub-v1
// token in ext even under a foreign caps node. Without that token, hub-name and hub-id are dropped
// while device-name is kept. A missing or unknown <show> gives SHOW_ONLINE, and a non-numeric
// priority gives 0.
TEST(StatusParse, FillsTheRecordFromAPresence) {
  // Rows splice in the client caps node constant, so the "hub" and "device" rows are read as
  // coming from that node.
  const std::string caps_node = buzz::kGoogleClientCapsNode;
  struct Case {
    const char* name;
    std::string xml;
    bool hub, share, device;
    std::string hub_name, hub_id, device_name, version;
    int show, priority;
  } cases[] = {
      {"hub",
       "<presence xmlns='jabber:client'><show>dnd</show><priority>-127</priority>"
       "<c xmlns='http://jabber.org/protocol/caps' node='" +
           caps_node +
           "' ver='1.0' ext=' share-v1 nhub-v1'/><norvo xmlns='norvo:device' hub-name='Den' "
           "hub-id='H1' device-name='PC'/></presence>",
       true, true, true, "Den", "H1", "PC", "1.0", Status::SHOW_DND, -127},
      {"device_without_hub_token",
       "<presence xmlns='jabber:client'><c xmlns='http://jabber.org/protocol/caps' node='" +
           caps_node +
           "' ver='2' ext='share-v1'/><norvo xmlns='norvo:device' hub-name='Den' "
           "hub-id='H1' device-name='Phone'/></presence>",
       false, true, true, "", "", "Phone", "2", Status::SHOW_ONLINE, 0},
      {"plain_client_other_node",
       "<presence xmlns='jabber:client'><show>chat</show><priority>x</priority>"
       "<c xmlns='http://jabber.org/protocol/caps' node='http://other' ver='9' ext='nhub-v1'/>"
       "</presence>",
       true, false, false, "", "", "", "", Status::SHOW_CHAT, 0},
      {"unknown_show_is_online", "<presence xmlns='jabber:client'><show>offline</show></presence>",
       false, false, false, "", "", "", "", Status::SHOW_ONLINE, 0},
  };
  for (const Case& c : cases) {
    auto p = Xml(c.xml);
    // The Jid argument is the sender; the record is expected to keep it unchanged as jid().
    const Status s = buzz::ParsePresence(*p, buzz::Jid("me@localhost/r"));
    EXPECT_TRUE(s.available()) << c.name;
    EXPECT_EQ(s.jid().Str(), "me@localhost/r") << c.name;
    EXPECT_EQ(s.nhub_capability(), c.hub) << c.name;
    EXPECT_EQ(s.fileshare_capability(), c.share) << c.name;
    EXPECT_EQ(s.is_norvo_device(), c.device) << c.name;
    EXPECT_EQ(s.hub_name(), c.hub_name) << c.name;
    EXPECT_EQ(s.hub_id(), c.hub_id) << c.name;
    EXPECT_EQ(s.device_name(), c.device_name) << c.name;
    EXPECT_EQ(s.version(), c.version) << c.name;
    EXPECT_EQ(s.show(), c.show) << c.name;
    EXPECT_EQ(s.priority(), c.priority) << c.name;
  }
  auto gone =
      Xml("<presence xmlns='jabber:client' type='unavailable'><status>x</status></presence>");
  EXPECT_FALSE(buzz::ParsePresence(*gone, buzz::Jid("a@b")).available());
  // Typed presences belong to the subscription task, untyped ones to the presence task.
  EXPECT_FALSE(PresencePushTask::Matches(gone.get()));
  // Dispatch depends on the stanza shape: an untyped presence goes to the presence task. The typed
  // one needs a "from" before the subscription task accepts it, hence the SetAttr below.
  EXPECT_TRUE(PresencePushTask::Matches(Xml("<presence xmlns='jabber:client'/>").get()));
  EXPECT_FALSE(RosterSubResponseRecvTask::Matches(gone.get()));  // no "from"
  gone->SetAttr(buzz::QN_FROM, "a@b/c");
  EXPECT_TRUE(RosterSubResponseRecvTask::Matches(gone.get()));
}

// The expected text fixes the element order: invisible, status, priority, caps, delay stamp, then
// the norvo element. SHOW_OFFLINE maps to empty show text, so no <show> is written. The version
// goes into ver, and ext starts with a space before share-v1.
TEST(StatusBuild, TheHubsOwnPresence) {
  Status s;
  s.set_available(true);
  s.set_invisible(true);
  s.set_show(Status::SHOW_OFFLINE);
  s.set_status("On Norvo PC");
  s.set_priority(-127);
  s.set_know_capabilities(true);
  s.set_fileshare_capability(true);
  s.set_is_google_client(true);
  s.set_version("0.1.0");
  s.set_is_norvo_device(true);
  s.set_nhub_capability(true);
  s.set_device_name("PC");
  // The pair supplies the hub-name and hub-id attributes; the last argument becomes the
  // jabber:x:delay stamp.
  auto p = buzz::BuildPresence(s, {"Den", "H1"}, "20260101T10:00:00");
  EXPECT_EQ(p->Str(),
            "<presence xmlns=\"jabber:client\"><invisible value=\"true\"/>"
            "<status>On Norvo PC</status><priority>-127</priority>"
            "<c xmlns=\"http://jabber.org/protocol/caps\" "
            "node=\"http://www.google.com/xmpp/client/caps\" ver=\"0.1.0\" ext=\" share-v1 "
            "nhub-v1\"/><x xmlns=\"jabber:x:delay\" stamp=\"20260101T10:00:00\"/>"
            "<norvo xmlns=\"norvo:device\" hub-name=\"Den\" hub-id=\"H1\" device-name=\"PC\"/>"
            "</presence>");
  // Round trip through the parser.
  const Status back = buzz::ParsePresence(*p, buzz::Jid("hub@localhost/norvo.pc"));
  // Parsing the built stanza back recovers the capability flags, the hub name and the stamp as
  // sent_time, so build and parse agree.
  EXPECT_TRUE(back.nhub_capability() && back.is_norvo_device() && back.fileshare_capability());
  EXPECT_EQ(back.hub_name(), "Den");
  EXPECT_EQ(back.sent_time(), "20260101T10:00:00");

  // A device: no hub attributes. Unavailable: nothing but the type.
  s.set_nhub_capability(false);
  // With the hub capability off, the norvo element is still written but without hub-name.
  // FirstNamed is dereferenced, so the element must exist.
  s.set_show(Status::SHOW_XA);
  auto device = buzz::BuildPresence(s, {"Den", "H1"}, "t");
  EXPECT_EQ(device->TextNamed(buzz::QN_SHOW), "xa");
  EXPECT_FALSE(device->FirstNamed(buzz::QN_NORVO)->HasAttr(buzz::QN_NORVO_HUB_NAME));
  s.set_available(false);
  // An unavailable status writes only the type attribute. This is why an empty hub pair is enough
  // here.
  EXPECT_EQ(buzz::BuildPresence(s, {}, "t")->Str(),
            "<presence xmlns=\"jabber:client\" type=\"unavailable\"/>");

  // The ShowText table: SHOW_NONE is sent as "away", and both SHOW_OFFLINE and SHOW_ONLINE give
  // empty text (no <show> element).
  const struct {
    Status::Show show;
    const char* text;
  } shows[] = {{Status::SHOW_NONE, "away"}, {Status::SHOW_OFFLINE, ""}, {Status::SHOW_XA, "xa"},
               {Status::SHOW_AWAY, "away"}, {Status::SHOW_DND, "dnd"},  {Status::SHOW_ONLINE, ""},
               {Status::SHOW_CHAT, "chat"}};
  for (const auto& c : shows) EXPECT_EQ(buzz::ShowText(c.show), c.text) << c.show;
}

// The presence type maps to an integer kind, with "error" as -1. For kinds 1 to 4
// BuildSubscriptionPresence is expected to produce the same type string back, so the mapping runs
// both ways. Kinds 0 and -1 are only parsed.
TEST(RosterStanzas, SubscriptionAndVCard) {
  const struct {
    const char* type;
    int kind;
  } kinds[] = {{"unavailable", 0}, {"subscribe", 1},    {"unsubscribe", 2},
               {"subscribed", 3},  {"unsubscribed", 4}, {"error", -1}};
  for (const auto& k : kinds) {
    auto p =
        Xml(std::string("<presence xmlns='jabber:client' type='") + k.type + "' from='a@b/c'/>");
    const _NorvoRosterSubscriptionMsg msg = norvo_stanza::BuildSubscriptionMsg(*p);
    EXPECT_EQ(msg.type, k.kind) << k.type;
    EXPECT_STREQ(msg.jid, "a@b/c");
    if (k.kind >= 1) {
      EXPECT_EQ(norvo_stanza::BuildSubscriptionPresence("x@y", k.kind, "i")->Attr(buzz::QN_TYPE),
                k.type);
    }
  }
  // A sender too long for the record is cut whole-character, never past the terminator.
  const std::string long_from = std::string(66, 'n') + "\xc3\xa9@b";
  // 66 'n' + a two-byte character + "@b" is 70 bytes. The expected strlen of 66 means the cut
  // drops the whole two-byte character instead of keeping half of it.
  auto p = Xml("<presence xmlns='jabber:client' type='subscribe' from='" + long_from + "'/>");
  const _NorvoRosterSubscriptionMsg msg = norvo_stanza::BuildSubscriptionMsg(*p);
  EXPECT_EQ(std::strlen(msg.jid), 66u);

  // Friends are the contacts with mutual subscription.
  auto roster =
      Xml("<iq xmlns='jabber:client' type='result' to='o@l/r' id='123456'>"
          "<query xmlns='jabber:iq:roster'><item jid='Pal@L' subscription='both'/>"
          "<item jid='half@l' subscription='to'/><item jid='wait@l' subscription='none' "
          "ask='subscribe'/>"
          "<item jid='bad@@l' subscription='both'/></query></iq>");
  // Only subscription='both' counts as mutual. "Pal@L" comes back lowercased as "pal@l". "bad@@l"
  // is left out despite 'both', and 'to' and pending 'none' items are excluded.
  EXPECT_TRUE(RosterQueryResultRecvTask::Matches(roster.get()));
  EXPECT_EQ(norvo_stanza::MutualContacts(*roster), std::set<std::string>{"pal@l"});

  // The query carries the fixed id "123456", the same id the result stanza above uses.
  EXPECT_EQ(norvo_stanza::BuildRosterQuery()->Str(),
            "<iq xmlns=\"jabber:client\" type=\"get\" id=\"123456\">"
            "<query xmlns=\"jabber:iq:roster\"/></iq>");
  EXPECT_EQ(norvo_stanza::BuildVCardRequest("d@l/r", "ID")->Str(),
            "<iq xmlns=\"jabber:client\" to=\"d@l/r\" id=\"ID\" type=\"get\">"
            "<vCard xmlns=\"vcard-temp\"/></iq>");

  // A vCard result is accepted only with a "from" and at least an FN or a PHOTO holding BINVAL; a
  // PHOTO without BINVAL counts as nothing. VCardPushTask::Matches accepts every row, so rejection
  // happens in ParseVCardResult and its reason goes to why.
  const struct {
    const char* name;
    std::string xml;
    bool ok;
    std::string fn, photo;
  } vcards[] = {
      {"both",
       "<iq xmlns='jabber:client' type='result' from='d@l/r'><vCard xmlns='vcard-temp'>"
       "<FN>Ann</FN><PHOTO><BINVAL>QUJD</BINVAL></PHOTO></vCard></iq>",
       true, "Ann", "QUJD"},
      {"name_only",
       "<iq xmlns='jabber:client' type='result' from='d@l/r'>"
       "<vCard xmlns='vcard-temp'><FN>Ann</FN></vCard></iq>",
       true, "Ann", ""},
      {"photo_without_binval",
       "<iq xmlns='jabber:client' type='result' from='d@l/r'>"
       "<vCard xmlns='vcard-temp'><PHOTO/></vCard></iq>",
       false, "", ""},
      {"empty",
       "<iq xmlns='jabber:client' type='result' from='d@l/r'><vCard xmlns='vcard-temp'/></iq>",
       false, "", ""},
      {"no_from",
       "<iq xmlns='jabber:client' type='result'><vCard xmlns='vcard-temp'>"
       "<FN>Ann</FN></vCard></iq>",
       false, "", ""},
  };
  for (const auto& c : vcards) {
    auto iq = Xml(c.xml);
    EXPECT_TRUE(VCardPushTask::Matches(iq.get())) << c.name;
    norvo_stanza::VCardResult r;
    std::string why;
    EXPECT_EQ(norvo_stanza::ParseVCardResult(*iq, &r, &why), c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(r.full_name, c.fn) << c.name;
      EXPECT_EQ(r.photo, c.photo) << c.name;
      EXPECT_EQ(r.from.Str(), "d@l/r");
    }
  }
}

TEST(HubEnvelope, BuildMatchParse) {
  // The message is placed as text, so "<&>" is escaped in the output. MatchNHubIq checks the type
  // and the nhub namespace: an nHub element in another namespace does not match.
  auto iq = buzz::BuildNHubIq("d@l/r", "result", "0123456789abcdef", "{'a':'<&>'}");
  EXPECT_EQ(iq->Str(),
            "<iq xmlns=\"jabber:client\" to=\"d@l/r\" id=\"0123456789abcdef\" type=\"result\">"
            "<nHub xmlns=\"nhub\">{'a':'&lt;&amp;&gt;'}</nHub></iq>");
  EXPECT_TRUE(buzz::MatchNHubIq(iq.get(), "result"));
  EXPECT_FALSE(buzz::MatchNHubIq(iq.get(), "get"));
  EXPECT_FALSE(buzz::MatchNHubIq(
      Xml("<iq xmlns='jabber:client' type='get'><nHub xmlns='x'/></iq>").get(), "get"));

  // ParseNHubIq needs a "from". With the default limit, a message of exactly kMaxNHubMessageBytes
  // passes and one byte more fails. Passing npos lifts the limit, so the second parse depends only
  // on with_from.
  const struct {
    const char* name;
    std::string message;
    bool with_from;
    bool ok;
  } cases[] = {
      {"plain", "{'action':'probe'}", true, true},
      {"no_from", "{'action':'probe'}", false, false},
      {"at_limit", std::string(buzz::kMaxNHubMessageBytes, 'x'), true, true},
      {"over_limit", std::string(buzz::kMaxNHubMessageBytes + 1, 'x'), true, false},
  };
  for (const auto& c : cases) {
    auto get = buzz::BuildNHubIq("hub@l/norvo.pc", "get", "i", c.message);
    if (c.with_from) get->SetAttr(buzz::QN_FROM, "d@l/r");
    buzz::NHubEnvelope env;
    std::string why;
    EXPECT_EQ(buzz::ParseNHubIq(*get, &env, &why), c.ok) << c.name << ": " << why;
    if (c.ok) {
      EXPECT_EQ(env.message, c.message) << c.name;
    }
    // Replies (a browse of a large folder) have no such limit.
    EXPECT_EQ(buzz::ParseNHubIq(*get, &env, &why, std::string::npos), c.with_from) << c.name;
  }

  // Only type 'streaming-resource-released' yields a sid. A 40-digit sid comes back as its first
  // 31 digits, an unterminated quote gives the rest of the text, and a missing sid or another type
  // gives an empty text.
  const struct {
    std::string message, sid;
  } sids[] = {
      {"{'action':'notification', 'category':'music', 'type':'streaming-resource-released', "
       "'sid':'12345'}",
       "12345"},
      {"{'type':'streaming-resource-released','sid':'" + std::string(40, '7') + "'}",
       std::string(31, '7')},
      {"{'type':'streaming-resource-released','sid':'open", "open"},
      {"{'type':'streaming-resource-released'}", ""},
      {"{'type':'other','sid':'1'}", ""},
  };
  for (const auto& c : sids) EXPECT_EQ(buzz::ExtractReleasedSid(c.message), c.sid) << c.message;
}

}  // namespace

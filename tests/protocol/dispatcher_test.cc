// The hub's request dispatcher, one table of requests and the exact replies, through a fake hub
// that records what would go on the wire. The request arrives as a stanza and goes through the
// same envelope functions as the request task.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "client-core/NorvoHubDispatcher.h"
#include "client-core/NorvoMediaItem.h"
#include "client-core/nhubtasks.h"
#include "messaging/xmpp/constants.h"

namespace {

// The owner's bare account; requests from any resource of it get full access.
const char kOwner[] = "owner@localhost";
// Song and folder ids are 32 lowercase hex characters, and LocateItem finds only these two.
const char kSong[] = "0123456789abcdef0123456789abcdef";
const char kFolder[] = "fedcba9876543210fedcba9876543210";
// Well formed but unknown, so LocateItem answers it with the access-denied reply.
const char kMissing[] = "00000000000000000000000000000000";

// Records every message sent and every database transfer started, in order.
class FakeHub : public NorvoHubServices {
 public:
  // Each override reads a public field the test sets, so a case chooses the owner name, friend
  // access and admission result.
  std::string OwnerAccount() override { return owner; }
  bool FriendAccessAllowed() override { return friends; }
  // Only pal@localhost is a friend; whether a friend gets in also depends on friends.
  bool IsFriend(const std::string& bare_jid) override { return bare_jid == "pal@localhost"; }
  std::string DatabaseChecksum() override { return "9e107d9d372bb6826bd81d3542a419d6"; }
  // Echoes the uri inside BROWSE(...), so a case shows which uri reached browse; an empty one
  // means the root.
  std::string BrowseReply(const std::string& uri) override { return "BROWSE(" + uri + ")"; }
  std::unique_ptr<norvo::NorvoMediaItem> LocateItem(const std::string& jid,
                                                    const std::string& uri) override {
    // Any other id is a miss: the fake sends the denial itself and returns null, and the
    // dispatcher adds no reply of its own.
    if (uri != kSong && uri != kFolder) {
      // What the desktop client does when the lookup reports the miss.
      Send(jid, "result", NorvoHubDispatcher::PlayAccessDeniedReply(uri));
      return nullptr;
    }
    auto item = std::make_unique<norvo::NorvoMediaItem>();
    // The folder flag is set only for kFolder, which a play request gets refused with 'Target file
    // is invalid'.
    item->SetFolder(uri == kFolder);
    item->SetUriUtf8(uri);
    return item;
  }
  // Logs the start offset and preview flag the dispatcher passed, then returns admission. In the
  // cases, 0 admits with no reply, 1 draws 'Hub is busy now' and 5 draws 'Target file is invalid'.
  int AdmitPlay(const std::string& jid, const norvo::NorvoMediaItem&, const std::string& start,
                const std::string& need_preview) override {
    log.push_back("admit " + jid + " " + start + " " + need_preview);
    return admission;
  }
  // Logged in sequence with the replies, so the order of reply and share is checked.
  void ShareDatabase(const buzz::Jid& to) override { log.push_back("share " + to.Str()); }
  // Every message becomes "to type message" in the log, and sending always succeeds.
  bool Send(const std::string& to, const std::string& type, const std::string& message) override {
    log.push_back(to + " " + type + " " + message);
    return true;
  }

  // Defaults: the owner is kOwner, friends are shut out and every play is admitted.
  std::string owner = kOwner;
  bool friends = false;
  int admission = 0;
  std::vector<std::string> log;
};

// Hands the request to the envelope functions, then to the dispatcher.
std::vector<std::string> Request(FakeHub& hub, const std::string& from,
                                 const std::string& message) {
  // Builds a get IQ addressed to the hub's resource, then sets the sender as it would arrive from
  // the server.
  auto iq = buzz::BuildNHubIq("owner@localhost/norvo.pc", "get", "req-id", message);
  iq->SetAttr(buzz::QN_FROM, from);
  // The log then holds only this request's output.
  hub.log.clear();
  buzz::NHubEnvelope envelope;
  std::string why;
  // A stanza the envelope functions reject never reaches Dispatch, which leaves the log empty,
  // just as a request the dispatcher ignores does.
  if (buzz::MatchNHubIq(iq.get(), buzz::STR_GET) && buzz::ParseNHubIq(*iq, &envelope, &why)) {
    NorvoHubDispatcher::Dispatch(hub, envelope.from, envelope.message);
  }
  return hub.log;
}

// The owner's phone, a friend, and an account that is neither.
const char kPhone[] = "owner@localhost/phone";
const char kFriend[] = "pal@localhost/phone";
const char kStranger[] = "who@localhost/phone";

// The expected log line for a 'result' reply to `to`.
std::string Result(const std::string& to, const std::string& body) {
  return to + " result " + body;
}

TEST(HubDispatcher, RequestsAndExactReplies) {
  // The ending of every refusal; the part before it echoes the action only for a short action,
  // without quotes, from a short sender address.
  const std::string noaccess_tail =
      "', 'reply':'noaccess','reason':'You are not allowed to access this hub.'}";
  // The probe answer: the music category and the checksum that DatabaseChecksum returns.
  const std::string probe_ok =
      "{'action':'probe', 'reply':'ok','categories':['music'],'db-cache-chksum':"
      "'9e107d9d372bb6826bd81d3542a419d6'}";
  // 45 characters; the cases show that an action of 44 is echoed and one of 45 is not.
  const std::string long_action(45, 'a');
  // A 120-character node, making a sender address for which even a plain action is not echoed.
  const std::string long_node(120, 'n');
  // Each case gives the sender, friend access, admission result and message, plus the full log
  // expected, which is empty where the request gets no reply at all.
  struct Case {
    const char* name;
    std::string from;
    bool friends;
    int admission;
    std::string message;
    std::vector<std::string> sent;
  } cases[] = {
      {"owner_probe", kPhone, false, 0, "{'action':'probe'}", {Result(kPhone, probe_ok)}},
      {"owner_other_resource",
       "owner@localhost/tablet",
       false,
       0,
       "{'action':'probe'}",
       {Result("owner@localhost/tablet", probe_ok)}},
      {"browse_root",
       kPhone,
       false,
       0,
       "{'action':'browse','category':'music','uri':''}",
       {Result(kPhone, "BROWSE()")}},
      {"browse_missing_uri_is_root",
       kPhone,
       false,
       0,
       "{'action':'browse','category':'music'}",
       {Result(kPhone, "BROWSE()")}},
      {"browse_folder",
       kPhone,
       false,
       0,
       std::string("{'action':'browse','category':'music','uri':'") + kFolder + "'}",
       {Result(kPhone, std::string("BROWSE(") + kFolder + ")")}},
      {"browse_other_category",
       kPhone,
       false,
       0,
       "{'action':'browse','category':'video','uri':''}",
       {}},
      {"browse_hostile_uri",
       kPhone,
       false,
       0,
       "{'action':'browse','category':'music','uri':'x\\\\' OR 1=1 --'}",
       {}},
      {"browse_upper_case_uri",
       kPhone,
       false,
       0,
       "{'action':'browse','category':'music','uri':'0123456789ABCDEF0123456789ABCDEF'}",
       {}},
      {"sync_cache_replies_then_shares",
       kPhone,
       false,
       0,
       "{'action':'sync-cache'}",
       {Result(kPhone, "{'action':'sync-cache', 'reply':'ok'}"), std::string("share ") + kPhone}},
      {"unknown_action", kPhone, false, 0, "{'action':'foo'}", {}},
      {"notification",
       kPhone,
       false,
       0,
       "{'action':'notification', 'type':'streaming-resource-released', 'sid':'1'}",
       {}},
      {"no_action", kPhone, false, 0, "{'category':'music'}", {}},
      {"apostrophe_in_value", kPhone, false, 0, "{'action':'probe','x':'it's'}", {}},
      {"not_json", kPhone, false, 0, "probe", {}},
      {"not_an_object", kPhone, false, 0, "['probe']", {}},
      {"friend_off_probe",
       kFriend,
       false,
       0,
       "{'action':'probe'}",
       {Result(kFriend, "{'action':'probe" + noaccess_tail)}},
      {"friend_off_foo",
       kFriend,
       false,
       0,
       "{'action':'foo'}",
       {Result(kFriend, "{'action':'foo" + noaccess_tail)}},
      {"friend_on_probe", kFriend, true, 0, "{'action':'probe'}", {Result(kFriend, probe_ok)}},
      {"stranger_friend_access_on",
       kStranger,
       true,
       0,
       "{'action':'browse'}",
       {Result(kStranger, "{'action':'browse" + noaccess_tail)}},
      {"stranger_long_action_not_echoed",
       kFriend,
       false,
       0,
       "{'action':'" + long_action + "'}",
       {Result(kFriend, "{'action':'" + noaccess_tail)}},
      {"stranger_action_at_limit_echoed",
       kFriend,
       false,
       0,
       "{'action':'" + long_action.substr(1) + "'}",
       {Result(kFriend, "{'action':'" + long_action.substr(1) + noaccess_tail)}},
      {"stranger_quote_in_action_not_echoed",
       kFriend,
       false,
       0,
       "{'action':'a\\\\'}, 'reply':'ok'}",
       {Result(kFriend, "{'action':'" + noaccess_tail)}},
      {"stranger_long_jid_not_echoed",
       long_node + "@localhost/r",
       false,
       0,
       "{'action':'probe'}",
       {Result(long_node + "@localhost/r", "{'action':'" + noaccess_tail)}},
      {"play_empty_uri",
       kPhone,
       false,
       0,
       "{'action':'play','category':'video','control':'start','uri':''}",
       {Result(kPhone,
               "{'action':'play', 'reply':'error','category':'music','control':'start', "
               "'reason':'URI cannot be empty'}")}},
      {"play_other_category",
       kPhone,
       false,
       0,
       std::string("{'action':'play','category':'video','control':'start','uri':'") + kSong + "'}",
       {Result(kPhone,
               "{'action':'play', 'reply':'error','category':'unknown','control':'start', "
               "'reason':'Invalid request'}")}},
      {"play_hostile_uri",
       kPhone,
       false,
       0,
       "{'action':'play','category':'music','control':'start','uri':'../../etc/passwd'}",
       {}},
      {"play_pause",
       kPhone,
       false,
       0,
       std::string("{'action':'play','category':'music','control':'pause','uri':'") + kSong + "'}",
       {}},
      {"play_folder",
       kPhone,
       false,
       0,
       std::string("{'action':'play','category':'music','control':'start','uri':'") + kFolder +
           "'}",
       {Result(kPhone,
               "{'action':'play', 'reply':'error','category':'music','control':'start', "
               "'reason':'Target file is invalid'}")}},
      {"play_unknown_uri",
       kPhone,
       false,
       0,
       std::string("{'action':'play','category':'music','control':'start','uri':'") + kMissing +
           "'}",
       {Result(kPhone, std::string("{'action':'play', 'reply':'error','category':'music','control':"
                                   "'start','reason':'Access denied.', 'uri':'") +
                           kMissing + "'}")}},
      {"play_admitted",
       kPhone,
       false,
       0,
       std::string("{'action':'play','category':'music','control':'start','start':'30',"
                   "'need_preview':'1','uri':'") +
           kSong + "'}",
       {std::string("admit ") + kPhone + " 30 1"}},
      {"play_busy",
       kPhone,
       false,
       1,
       std::string("{'action':'play','category':'music','control':'start','uri':'") + kSong + "'}",
       {std::string("admit ") + kPhone + " 0 0",
        Result(kPhone,
               "{'action':'play', 'reply':'error','category':'music','control':'start', "
               "'reason':'Hub is busy now'}")}},
      {"play_refused",
       kPhone,
       false,
       5,
       std::string("{'action':'play','category':'music','control':'start','uri':'") + kSong + "'}",
       {std::string("admit ") + kPhone + " 0 0",
        Result(kPhone,
               "{'action':'play', 'reply':'error','category':'music','control':'start', "
               "'reason':'Target file is invalid'}")}},
      {"play_hostile_control_not_echoed",
       kPhone,
       false,
       0,
       "{'action':'play','category':'music','control':'x\\\\'}','uri':''}",
       {Result(kPhone,
               "{'action':'play', 'reply':'error','category':'music','control':'', "
               "'reason':'URI cannot be empty'}")}},
      {"oversized_message_dropped",
       kPhone,
       false,
       0,
       "{'action':'probe','pad':'" + std::string(64 * 1024, 'p') + "'}",
       {}},
  };
  // A new FakeHub for each case, so no log or setting carries over.
  for (const Case& c : cases) {
    FakeHub hub;
    hub.friends = c.friends;
    hub.admission = c.admission;
    // Compares the whole log, so an extra or missing message fails the case, named by c.name.
    EXPECT_EQ(Request(hub, c.from, c.message), c.sent) << c.name;
  }
  // The stored account name is compared exactly: one that differs in letter case makes the
  // owner's own device a friend.
  FakeHub hub;
  // With friends false, the owner's phone is then refused like any non-friend.
  hub.owner = "Owner@localhost";
  EXPECT_EQ(Request(hub, kPhone, "{'action':'probe'}"),
            std::vector<std::string>{Result(kPhone, "{'action':'probe" + noaccess_tail)});
}

// Every reply the hub builds survives the device's quote conversion as JSON.
TEST(HubDispatcher, RepliesParseAfterQuoteConversion) {
  // Each builder's output, as a device receives it.
  const std::string replies[] = {
      NorvoHubDispatcher::ProbeReply("9e107d9d372bb6826bd81d3542a419d6"),
      NorvoHubDispatcher::SyncCacheReply(),
      NorvoHubDispatcher::NoAccessReply("probe"),
      NorvoHubDispatcher::PlayAccessDeniedReply(kSong),
      NorvoHubDispatcher::PlayErrorReply("music", "start", "Hub is busy now"),
      NorvoHubDispatcher::ReleaseNotification("42"),
  };
  for (const std::string& r : replies) {
    Json::Value v;
    std::string error;
    // ParseMessage must accept every reply and yield an object that has an action member.
    EXPECT_TRUE(NorvoHubDispatcher::ParseMessage(r, &v, &error)) << r << ": " << error;
    EXPECT_TRUE(v.isMember("action")) << r;
  }
}

}  // namespace

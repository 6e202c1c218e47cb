// Song streams between a hub and devices signed in to the test run's ejabberd, in one process:
// five devices at once, every way a device can end a song's connection, a hostile peer, and many
// plays in a row that must leave no thread, descriptor or session behind.
#include <dirent.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "messaging/base/fileutils.h"
#include "messaging/http/httpcommon.h"
#include "messaging/p2p/p2ptransport.h"
#include "messaging/p2p/pseudotcpchannel.h"
#include "messaging/session/session.h"
#include "messaging/session/sessionmessages.h"
#include "messaging/session/sharedescription.h"
#include "messaging/xmpp/xmlelement.h"
#include "messaging/xmpp/xmpptask.h"
#include "tests/common/temp_dir.h"
#include "tests/protocol/hand_device.h"
#include "tests/protocol/hub_fixture.h"

namespace {

using namespace hub_test;

const std::string kBusy =
    "{'action':'play', 'reply':'error','category':'music','control':'start', "
    "'reason':'Hub is busy now'}";

std::string Released(const std::string& sid) {
  return "{'action':'notification', 'category':'music', 'type':'streaming-resource-released', "
         "'sid':'" +
         sid + "'}";
}

size_t Count(const std::vector<std::pair<std::string, int>>& all, const std::string& sid,
             int state) {
  return std::count(all.begin(), all.end(), std::make_pair(sid, state));
}

// Sessions the hub has dropped (freeing their places): it reports each with its share id and
// state 7, while its other reports carry the session id it offered under.
size_t SessionsGone(const std::vector<std::pair<std::string, int>>& all) {
  std::set<std::string> offered;
  for (const auto& [id, state] : all) {
    if (state == 1) offered.insert(id);
  }
  return std::count_if(all.begin(), all.end(),
                       [&](const auto& r) { return r.second == 7 && offered.count(r.first) == 0; });
}

void WaitForSessionsGone(Host& hub, size_t n) {
  hub.share_states.WaitFor([n](const auto& all) { return SessionsGone(all) >= n; });
}

size_t CountEntries(const std::string& folder) {
  size_t n = 0;
  if (DIR* dir = opendir(folder.c_str())) {
    while (readdir(dir) != nullptr) ++n;
    closedir(dir);
  }
  return n;
}

// The test process and the hub's library, with the limit of concurrent streams.
struct StreamFixture {
  StreamFixture(const std::string& prefix, int limit,
                const std::vector<std::pair<std::string, std::string>>& songs = {}) {
    std::string error;
    server = norvo_test::LoadTestServer(&error);
    if (!server) ADD_FAILURE() << error;
    UseTestServer(*server);
    accounts = protocol_test::MakeAccounts(*server, prefix);
    NorvoGlobalContext::Instance()->iMediaStreamFileMinDuration = 1;  // very short songs too
    setup = std::make_unique<HubSetup>(accounts.owner, data, songs);
    NorvoGlobalContext::SetMaxConcurrentStreaming(limit);
    hub_jid = accounts.owner + "/norvo.pc";
    song = library_test::Md5(setup->music + "/one.mp3");
  }
  ~StreamFixture() {
    NorvoGlobalContext::SetMaxConcurrentStreaming(1);
    NorvoGlobalContext::Instance()->iMediaStreamFileMinDuration = NORVO_MIN_MUSIC_DURATION_SEC;
  }

  std::optional<norvo_test::TestServer> server;
  protocol_test::Accounts accounts;
  DataDir data;
  std::unique_ptr<HubSetup> setup;
  std::string hub_jid;
  std::string song;
};

// A device whose songs go through a FrameSink (frame counts in `frames`).
void PlayThroughFrameSink(Device& device, Recorded<int>* frames) {
  OnClient(device.client(), [&] {
    device.client().GetStreamSessionClien()->set_music_sink(
        [frames](const std::string&, const cricket::FileShareManifest::Item&) {
          return std::unique_ptr<talk_base::StreamInterface>(std::make_unique<FrameSink>(frames));
        });
  });
}

// With the limit at 5, five devices are offered a song and fetch it at the same time; a sixth is
// told the hub is busy while they hold the places, and is served once they are done.
TEST(HubStream, FiveDevicesAtOnceAndASixthIsBusy) {
  StreamFixture f("fv", 5);
  Hub hub(f.accounts.owner, f.accounts.password);
  std::vector<Recorded<int>> frames(6);  // outlives the devices' threads that fill it
  std::vector<std::unique_ptr<Device>> devices;
  for (int i = 0; i < 6; ++i) {
    devices.push_back(
        std::make_unique<Device>(f.accounts.owner, f.accounts.password, "d" + std::to_string(i)));
    PlayThroughFrameSink(*devices.back(), &frames[i]);
    WaitForStatus(hub.host, devices.back()->jid(), true);
  }
  std::vector<std::string> sids;
  for (int i = 0; i < 5; ++i) {
    devices[i]->Send(f.hub_jid, PlayRequest(f.song));
    sids.push_back(WaitForOffer(devices[i]->host));
  }
  EXPECT_EQ(devices[5]->Ask(f.hub_jid, PlayRequest(f.song)), kBusy);
  hub.host.activity.WaitForValue({1, devices[5]->jid()});
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(Listed(hub.host.activity.Get(), devices[i]->jid()), 1);
    OnClient(devices[i]->client(),
             [&, i] { devices[i]->client().AcceptFileShare(sids[i], f.data.path(), ""); });
  }
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    frames[i].WaitFor([](const std::vector<int>& v) { return !v.empty(); });
    EXPECT_GT(frames[i].Get()[0], 200);  // 5 s at 1,024 samples a frame
    devices[i]->host.notifications.WaitForValue(Released(sids[i]));
    hub.host.activity.WaitFor([&](const auto& all) { return Listed(all, devices[i]->jid()) == 0; });
  }
  WaitForSessionsGone(hub.host, 5);
  devices[5]->Send(f.hub_jid, PlayRequest(f.song));
  const std::string sixth = WaitForOffer(devices[5]->host);
  EXPECT_EQ(Listed(hub.host.activity.Get(), devices[5]->jid()), 1);
}

// Malformed session messages, messages for sessions that do not exist or that are someone
// else's, candidates for channels that do not exist, requests outside the offer, a request head
// of 1 MiB and a flood of channels: each gets a clear answer, the hub keeps a bounded number of
// channels per session, and it serves the next device as before.
TEST(HubStream, AHostilePeerGetsClearErrorsAndTheHubGoesOn) {
  StreamFixture f("hp", 2);
  LogRecorder log;
  Hub hub(f.accounts.owner, f.accounts.password);
  // What the devices' threads record into outlives the devices.
  Recorded<std::string> answers, stranger_answers;
  Recorded<int> frames;
  Device phone(f.accounts.owner, f.accounts.password, "phone");
  Device stranger(f.accounts.stranger, f.accounts.password, "phone");
  OnClient(phone.client(),
           [&] { (new IqAnswers(phone.client().xmpp_client(), &answers))->Start(); });
  OnClient(stranger.client(),
           [&] { (new IqAnswers(stranger.client().xmpp_client(), &stranger_answers))->Start(); });
  WaitForStatus(hub.host, phone.jid(), true);
  phone.Send(f.hub_jid, PlayRequest(f.song));
  const std::string sid = WaitForOffer(phone.host);
  std::string source;
  cricket::Session* session = AcceptByHand(phone, sid, &source);
  ASSERT_NE(session, nullptr);
  const std::string song_name = OfferedName(phone, sid);

  // Session messages. `S` opens a session set to the hub with an id of its own.
  const std::string session_ns = "xmlns='http://www.google.com/session'";
  auto S = [&](const std::string& id, const std::string& from_device) {
    return "<iq xmlns='jabber:client' type='set' id='" + id + "' to='" + f.hub_jid + "'>" +
           "<session " + session_ns + " initiator='" + f.hub_jid + "' " + from_device;
  };
  const std::string candidate =
      "<candidate name='nosuch' address='127.0.0.1' port='9' preference='1' username='"
      "abcdefghijklmnop' password='abcdefghijklmnopqrstuv' protocol='udp' generation='0' "
      "type='local' network='0'/>";
  struct Case {
    const char* what;
    std::string xml;
    const char* answer;
  };
  const Case cases[] = {
      {"no type", S("m1", "id='" + sid + "'/></iq>"), "error bad-request"},
      {"unknown type", S("m2", "type='bogus' id='" + sid + "'/></iq>"), "error bad-request"},
      {"no id", S("m3", "type='terminate'/></iq>"), "error bad-request"},
      {"unknown session", S("m4", "type='terminate' id='12345'/></iq>"), "error item-not-found"},
      {"candidate without port",
       S("m5", "type='candidates' id='" + sid + "'><candidate name='x' address='1.2.3.4'/>") +
           "</session></iq>",
       "error bad-request"},
      {"initiate without description",
       "<iq xmlns='jabber:client' type='set' id='m6' to='" + f.hub_jid + "'><session " +
           session_ns + " type='initiate' id='777' initiator='" + phone.jid() + "'/></iq>",
       "error"},
      {"candidates for an unknown channel",
       S("m7", "type='candidates' id='" + sid + "'>") + candidate + "</session></iq>", "result "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string answer =
        AskRaw(phone, &answers, c.xml.substr(c.xml.find("id='") + 4, 2), c.xml);
    EXPECT_EQ(answer.rfind(c.answer, 0), 0u) << answer;
  }
  // Candidates for many unknown channels: a bounded number is kept for later; a message with
  // more candidates than any device sends is refused whole.
  auto candidates = [&](const std::string& id, int n) {
    std::string xml = S(id, "type='candidates' id='" + sid + "'>");
    for (int i = 0; i < n; ++i) {
      std::string one = candidate;
      one.replace(one.find("nosuch"), 6, "ghost-" + std::to_string(i));
      xml += one;
    }
    return xml + "</session></iq>";
  };
  const int most = static_cast<int>(cricket::kMaxCandidatesPerMessage);
  EXPECT_EQ(AskRaw(phone, &answers, "m8", candidates("m8", most + 1)), "error bad-request");
  EXPECT_EQ(AskRaw(phone, &answers, "m9", candidates("m9", most)), "result ");
  log.WaitFor("candidates for unknown channel ghost-" + std::to_string(most - 1) + " dropped");
  // Someone else speaking for the session.
  EXPECT_EQ(AskRaw(stranger, &stranger_answers, "s1",
                   "<iq xmlns='jabber:client' type='set' id='s1' to='" + f.hub_jid + "'><session " +
                       session_ns + " type='terminate' id='" + sid + "' initiator='" + f.hub_jid +
                       "'/></iq>"),
            "error item-not-found");

  // An offer to the hub (a file, from someone who may not even use it) is declined: a hub takes
  // nothing, and the offer must not hold a place under the limit.
  library_test::WriteFile(f.data.path() + "/gift.bin", std::string(100000, 'g'));
  EXPECT_EQ(OnClient(stranger.client(),
                     [&] {
                       return stranger.client().SendFile(
                           "4242", f.hub_jid, f.data.path() + "/gift.bin", "0", "0", "", "0", "0");
                     }),
            0);
  const std::string gift = WaitForOffer(stranger.host);
  stranger.host.share_states.WaitFor([&](const auto& all) { return HasState(all, gift, 5); });
  EXPECT_FALSE(HasState(stranger.host.share_states.Get(), gift, 2));
  EXPECT_TRUE(log.Contains("a hub takes no offers, declined: " + gift));

  // HTTP: a name outside the offer and a folder outside it are not found, the offered song is
  // there; a request head of 1 MiB is refused with 400 and the connection closed.
  std::vector<std::unique_ptr<ManualChannel>> channels;
  auto open = [&](const std::string& name, const std::string& request, size_t limit) {
    return OnClient(phone.client(), [&] {
      channels.push_back(std::make_unique<ManualChannel>(session, name, request, limit));
      return channels.back().get();
    });
  };
  auto get = [](const std::string& path) {
    return "GET " + path + " HTTP/1.1\r\nHost: hub\r\nConnection: close\r\n\r\n";
  };
  ManualChannel* unknown = open("private-1", get(source + "bm90LW9mZmVyZWQ="), SIZE_MAX);
  ManualChannel* outside = open("private-2", get("/temporary/elsewhere/" + song_name), SIZE_MAX);
  ManualChannel* big =
      open("private-3", "GET /" + std::string(1 << 20, 'a') + " HTTP/1.1\r\n\r\n", SIZE_MAX);
  ManualChannel* song = open("private-4", get(source + talk_base::UrlEncode(song_name)), 4096);
  for (ManualChannel* c : {unknown, outside, big})
    c->ended.WaitFor([](auto& v) { return !v.empty(); });
  EXPECT_EQ(unknown->received().rfind("HTTP/1.1 404", 0), 0u) << unknown->received();
  EXPECT_EQ(outside->received().rfind("HTTP/1.1 404", 0), 0u) << outside->received();
  EXPECT_EQ(big->received().rfind("HTTP/1.1 400", 0), 0u) << big->received();
  EXPECT_TRUE(log.Contains("request head too large"));
  song->WaitForBytes(4096);
  const std::string head = song->received();
  EXPECT_EQ(head.rfind("HTTP/1.1 200", 0), 0u) << head.substr(0, 200);
  EXPECT_NE(head.find("Content-Length: -1\r\n"), std::string::npos);

  // A flood of channels in one info message: the hub opens a bounded number per session and
  // refuses the rest.
  const int kFlood = 64;
  std::string info = S("mA", "type='info' id='" + sid + "'>");
  for (int i = 0; i < kFlood; ++i) {
    info += "<channel xmlns='http://www.google.com/session/share' name='flood-" +
            std::to_string(i) + "'/>";
  }
  EXPECT_EQ(AskRaw(phone, &answers, "mA", info + "</session></iq>"), "result ");
  // The channels are opened before the answer goes out.
  const int refused = log.Count("P2PTransport::CreateChannel - too many channels");
  EXPECT_EQ(refused, kFlood + 4 - static_cast<int>(cricket::P2PTransport::kMaxChannels));

  // The hub still answers and serves another device.
  EXPECT_NE(phone.Ask(f.hub_jid, "{'action':'probe'}").find("'reply':'ok'"), std::string::npos);
  Device tablet(f.accounts.owner, f.accounts.password, "tablet");
  PlayThroughFrameSink(tablet, &frames);
  tablet.Send(f.hub_jid, PlayRequest(f.song));
  const std::string tablet_sid = WaitForOffer(tablet.host);
  OnClient(tablet.client(),
           [&] { tablet.client().AcceptFileShare(tablet_sid, f.data.path(), ""); });
  frames.WaitFor([](const std::vector<int>& v) { return !v.empty(); });
  EXPECT_GT(frames.Get()[0], 200);
  OnClient(phone.client(), [&] { channels.clear(); });
}

// Every way a device can end a song's connection before the song is over: the hub's session
// completes or is cancelled, the hub releases the song exactly once (one release notification
// to a device still there), lists the device no more, and frees its place (with the limit at 1,
// the next case is served). Last, the hub's sign-out cancels a session still streaming.
TEST(HubStream, EveryWayADeviceEndsASongReleasesItOnce) {
  StreamFixture f("ew", 1, {{"long.mp3", "60.0"}});
  auto hub = std::make_unique<Hub>(f.accounts.owner, f.accounts.password);
  const std::string song = library_test::Md5(f.setup->music + "/long.mp3");
  struct Case {
    const char* what;
    std::function<void(Device&, cricket::Session*, ManualChannel*)> end;
    bool online_after;
  };
  const Case cases[] = {
      {"FIN",
       [](Device& d, cricket::Session*, ManualChannel* c) {
         OnClient(d.client(), [&] { c->channel()->Close(); });
       },
       true},
      {"reset",
       [](Device& d, cricket::Session*, ManualChannel* c) {
         OnClient(d.client(), [&] { c->channel()->Reset(); });
       },
       true},
      {"channel gone",
       [](Device& d, cricket::Session*, ManualChannel* c) {
         OnClient(d.client(), [&] { c->Drop(); });
       },
       true},
      {"session terminated",
       [](Device& d, cricket::Session* s, ManualChannel*) {
         OnClient(d.client(), [&] { s->Terminate("success"); });
       },
       true},
      // The hub learns it from the device's "unavailable" presence.
      {"device offline",
       [](Device& d, cricket::Session*, ManualChannel*) {
         OnClient(d.client(), [&] {
           d.client().xmpp_client()->SendStanza(
               buzz::XmlElement::ForStr("<presence xmlns='jabber:client' type='unavailable'/>")
                   .get());
         });
       },
       false},
  };
  size_t gone = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Device device(f.accounts.owner, f.accounts.password, "phone");
    HandStream stream = StreamByHand(hub->host, device, f.hub_jid, song, 32 * 1024);
    ASSERT_NE(stream.session, nullptr);
    const std::string& sid = stream.sid;
    c.end(device, stream.session, stream.channel.get());
    WaitForSessionsGone(hub->host, ++gone);
    const auto states = hub->host.share_states.Get();
    EXPECT_EQ(Count(states, sid, 8), 1u);
    EXPECT_TRUE(HasState(states, sid, 3) || HasState(states, sid, 4) || HasState(states, sid, 5));
    EXPECT_EQ(Listed(hub->host.activity.Get(), device.jid()), 0);
    if (c.online_after) {
      // The notification went out before the answer to a later probe.
      device.Ask(f.hub_jid, "{'action':'probe'}");
      const auto n = device.host.notifications.Get();
      EXPECT_EQ(std::count(n.begin(), n.end(), Released(sid)), 1);
    }
    OnClient(device.client(), [&] { stream.channel.reset(); });
  }

  // The hub signs out while a device is streaming: the device's session is terminated.
  Device device(f.accounts.owner, f.accounts.password, "phone");
  HandStream stream = StreamByHand(hub->host, device, f.hub_jid, song, 32 * 1024);
  ASSERT_NE(stream.session, nullptr);
  hub.reset();
  device.host.share_states.WaitFor([&](const auto& all) { return HasState(all, stream.sid, 7); });
  EXPECT_TRUE(HasState(device.host.share_states.Get(), stream.sid, 5));
  OnClient(device.client(), [&] { stream.channel.reset(); });
}

class ScopedTemporaryFolder {
 public:
  ScopedTemporaryFolder() {
    const char* old = std::getenv("TMPDIR");
    if (old != nullptr) saved_ = old;
    setenv("TMPDIR", dir_.path().c_str(), 1);
  }
  ~ScopedTemporaryFolder() {
    if (saved_) {
      setenv("TMPDIR", saved_->c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
  }
  const std::string& path() const { return dir_.path(); }

 private:
  norvo_test::TempDir dir_{"plays"};
  std::optional<std::string> saved_;
};

size_t EntriesOf(const std::string& folder) { return CountEntries(folder) - 2; }

long ResidentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

// Plays in a row of a short song, each fetched in full by a device: afterwards the process has
// the threads, descriptors and temporary files it had after the first plays, and the hub holds
// no session (memory: LeakSanitizer in the sanitizer build; resident size printed). The number
// is NORVO_STREAM_PLAYS, 100 unless given. The full 1,000 by hand, after
// `ctest --test-dir build -R '^ejabberd_start$'` (build/asan for the sanitizer build):
//   NORVO_STREAM_PLAYS=1000 build/tests/hub_session_test --gtest_filter='HubStream.Many*'
// passed in 159 s (resident 50.0 -> 52.5 MB), and under ASan/LSan/UBSan in 173 s.
TEST(HubStream, ManyPlaysInARowLeaveNothingBehind) {
  StreamFixture f("mp", 1, {{"short.mp3", "1.0"}});
  const char* env = std::getenv("NORVO_STREAM_PLAYS");
  const int plays = env != nullptr ? std::atoi(env) : 100;
  // A temporary folder of this test's own (other tests running meanwhile use /tmp), set before
  // the clients' threads start and put back after they have ended.
  ScopedTemporaryFolder own_tmp;
  const std::string tmp = talk_base::Filesystem::GetTemporaryFolder();
  ASSERT_EQ(tmp, own_tmp.path() + "/");
  Hub hub(f.accounts.owner, f.accounts.password);
  Recorded<int> frames;  // outlives the phone's thread that fills it
  Device phone(f.accounts.owner, f.accounts.password, "phone");
  PlayThroughFrameSink(phone, &frames);
  WaitForStatus(hub.host, phone.jid(), true);
  const std::string song = library_test::Md5(f.setup->music + "/short.mp3");
  size_t threads = 0, fds = 0, files = 0;
  long rss = 0;
  const int warm_up = 3;
  for (int i = 0; i < plays + warm_up; ++i) {
    if (i == warm_up) {
      // The last play's transports go on the worker threads after its session has gone.
      for (int same = 0; same < 10; usleep(20 * 1000)) {
        const size_t now = EntriesOf("/proc/self/fd");
        same = now == fds ? same + 1 : 0;
        fds = now;
      }
      threads = EntriesOf("/proc/self/task");
      files = EntriesOf(tmp);
      rss = ResidentKiB();
    }
    phone.Send(f.hub_jid, PlayRequest(song));
    const std::string sid = WaitForOffer(phone.host, i);
    OnClient(phone.client(), [&] { phone.client().AcceptFileShare(sid, f.data.path(), ""); });
    frames.WaitFor([i](const std::vector<int>& v) { return v.size() > static_cast<size_t>(i); });
    ASSERT_GT(frames.Get()[i], 10) << "play " << i;
    phone.host.notifications.WaitForValue(Released(sid));
    WaitForSessionsGone(hub.host, i + 1);
    phone.host.share_states.WaitFor([&](const auto& all) { return HasState(all, sid, 7); });
  }
  for (int i = 0;
       i < 200 && (EntriesOf("/proc/self/task") > threads || EntriesOf("/proc/self/fd") > fds);
       ++i) {
    usleep(50 * 1000);
  }
  EXPECT_EQ(EntriesOf("/proc/self/task"), threads);
  EXPECT_EQ(EntriesOf("/proc/self/fd"), fds);
  EXPECT_EQ(EntriesOf(tmp), files);
  std::printf("%d plays: resident memory %ld KiB -> %ld KiB\n", plays, rss, ResidentKiB());
}

}  // namespace

// A hub and devices signed in to the test run's ejabberd in one process: the hub's presence as
// a device sees it, the roster map, and the hub's replies to the owner, a friend and a stranger.
#include <sys/stat.h>

#include <cstdlib>
#include <optional>

#include <gtest/gtest.h>

#include "tests/protocol/hub_fixture.h"

namespace {

using namespace hub_test;

// The test run's ejabberd, named to every client of this process.
std::optional<norvo_test::TestServer> LoadAndUseTestServer(std::string* error) {
  auto server = norvo_test::LoadTestServer(error);
  if (server) UseTestServer(*server);
  return server;
}

TEST(HubSession, PresenceAndRosterMap) {
  std::string error;
  auto server = LoadAndUseTestServer(&error);
  ASSERT_TRUE(server) << error;
  const protocol_test::Accounts a = protocol_test::MakeAccounts(*server, "pr");
  LogRecorder log;
  DataDir data;
  HubSetup setup(a.owner, data);
  Hub hub(a.owner, a.password);
  const std::string hub_jid = a.owner + "/norvo.pc";

  auto device = std::make_unique<Device>(a.owner, a.password, "phone");
  // The hub's presence as the device receives it: every field but the show element.
  WaitForStatus(device->host, hub_jid, true);
  const buzz::Status seen = *Find(device->host.statuses.Get(), hub_jid, true);
  EXPECT_TRUE(seen.available());
  EXPECT_EQ(seen.show(), buzz::Status::SHOW_ONLINE);  // no show element at all
  EXPECT_EQ(seen.priority(), -127);
  EXPECT_EQ(seen.status(), "On Norvo PC");
  EXPECT_TRUE(seen.know_capabilities());
  EXPECT_TRUE(seen.is_google_client());
  EXPECT_EQ(seen.version(), "1.2.3");
  EXPECT_TRUE(seen.fileshare_capability());
  EXPECT_TRUE(seen.nhub_capability());
  EXPECT_FALSE(seen.phone_capability() || seen.video_capability() || seen.camera_capability());
  EXPECT_EQ(seen.hub_name(), "Test Hub");
  EXPECT_EQ(seen.hub_id(), "0A1B2C3D-0000-4000-8000-00000000F00D");
  EXPECT_EQ(seen.device_name(), "Norvo Test PC");
  EXPECT_FALSE(seen.sent_time().empty());

  // The device's presence enters the hub's roster map and asks for its vCard.
  WaitForStatus(hub.host, device->jid(), true);
  norvo::RosterMap map = hub.host.GetRosterMap();
  ASSERT_EQ(map.count(device->jid()), 1u);
  EXPECT_EQ(map[device->jid()].device_name, "Norvo Test PC");
  EXPECT_FALSE(Find(hub.host.statuses.Get(), device->jid(), true)->nhub_capability());
  log.WaitFor("SendVCardRequest - target: " + device->jid());

  // A second device of the owner is an entry of its own.
  {
    Device tablet(a.owner, a.password, "tablet");
    WaitForStatus(hub.host, tablet.jid(), true);
    map = hub.host.GetRosterMap();
    EXPECT_EQ(map.count(device->jid()) + map.count(tablet.jid()), 2u);
  }

  // A plain client's presence under the same full JID removes the entry ...
  device->client().SendPresence("away");
  WaitForStatus(hub.host, device->jid(), false);
  EXPECT_EQ(hub.host.GetRosterMap().count(device->jid()), 0u);
  // ... and the device's next Norvo presence brings it back.
  device->client().RunOnClientThread([&] { device->client().RefreshStatus(); });
  WaitForStatus(hub.host, device->jid(), true, 2);
  EXPECT_EQ(hub.host.GetRosterMap().count(device->jid()), 1u);

  // "unavailable" is reported with type 0, and the entry stays.
  const std::string device_jid = device->jid();
  device.reset();
  hub.host.subscriptions.WaitFor([&](const std::vector<SubMsg>& all) {
    return std::any_of(all.begin(), all.end(),
                       [&](const SubMsg& m) { return m.type == 0 && m.jid == device_jid; });
  });
  EXPECT_EQ(hub.host.GetRosterMap().count(device_jid), 1u);
}

TEST(HubSession, RequestsAccessAndReplies) {
  std::string error;
  auto server = LoadAndUseTestServer(&error);
  ASSERT_TRUE(server) << error;
  const protocol_test::Accounts a = protocol_test::MakeAccounts(*server, "rq");
  DataDir data;
  HubSetup setup(a.owner, data);
  NorvoGlobalContext::SetAllowFriendAccess(false);
  Hub hub(a.owner, a.password);
  const std::string h = a.owner + "/norvo.pc";
  Device owner(a.owner, a.password, "phone");

  const std::string checksum =
      NorvoMediaDBManager::FileChecksum(NorvoMediaDBManager::GetFullDBFilePath());
  ASSERT_EQ(checksum.size(), 32u);
  EXPECT_EQ(owner.Ask(h, "{'action':'probe'}"),
            "{'action':'probe', 'reply':'ok','categories':['music'],'db-cache-chksum':'" +
                checksum + "'}");

  const std::string music_uri = library_test::Md5(setup.music);
  const std::string song_uri = library_test::Md5(setup.music + "/one.mp3");
  const std::string gone_uri = library_test::Md5(setup.music + "/gone.mp3");
  const std::string unknown_uri(32, '0');
  const std::string head = "{'action':'browse','reply':'ok','category':'music', 'uri': '";
  const std::string root = owner.Ask(h, "{'action':'browse','category':'music','uri':''}");
  EXPECT_EQ(root, head + "d41d8cd98f00b204e9800998ecf8427e', 'list':[{'name':'" +
                      library_test::B64("Music") +
                      "','type':'dir','num-dirs':1,'num-songs':2,"
                      "'uri':'" +
                      music_uri + "'}]}");
  const std::string folder =
      owner.Ask(h, "{'action':'browse','category':'music','uri':'" + music_uri + "'}");
  EXPECT_EQ(folder.rfind(head + music_uri + "', 'list':[{", 0), 0u) << folder;
  EXPECT_NE(folder.find("'title':'" + library_test::B64("Tone One") + "','length':5,"),
            std::string::npos)
      << folder;
  EXPECT_NE(folder.find("'uri':'" + song_uri + "'}"), std::string::npos) << folder;
  EXPECT_EQ(owner.Ask(h, "{'action':'browse','category':'music','uri':'" + song_uri + "'}"),
            head + song_uri + "', 'list':[]}");
  EXPECT_EQ(owner.Ask(h, "{'action':'browse','category':'music','uri':'" + unknown_uri + "'}"),
            head + unknown_uri + "', 'list':[]}");
  owner.ExpectNoReply(h, "{'action':'browse','category':'music','uri':'zz'' OR ''1''=''1'}");
  owner.ExpectNoReply(h, "{'action':'browse','category':'music','uri':'" + song_uri + "/..'}");
  owner.ExpectNoReply(h, "{'action':'probe','note':'it's mine'}");

  const std::string play = "{'action':'play','category':'music','control':'start','uri':'";
  const std::string error_head = "{'action':'play', 'reply':'error','category':'music',";
  EXPECT_EQ(owner.Ask(h, "{'action':'play','category':'music','control':'start','uri':''}"),
            error_head + "'control':'start', 'reason':'URI cannot be empty'}");
  EXPECT_EQ(owner.Ask(h, play + music_uri + "'}"),
            error_head + "'control':'start', 'reason':'Target file is invalid'}");
  // A song whose file is gone from disk.
  EXPECT_EQ(owner.Ask(h, play + gone_uri + "'}"),
            error_head + "'control':'start', 'reason':'Target file is invalid'}");
  EXPECT_EQ(
      owner.Ask(h, play + unknown_uri + "'}"),
      error_head + "'control':'start','reason':'Access denied.', 'uri':'" + unknown_uri + "'}");
  owner.ExpectNoReply(
      h, "{'action':'play','category':'music','control':'pause','uri':'" + song_uri + "'}");
  // The reply goes out before the transfer starts; the device takes the file into its folder.
  // The transfer's session takes the one place of the streaming limit until it ends.
  owner.client().SetAcceptFolder(data.path());
  EXPECT_EQ(owner.Ask(h, "{'action':'sync-cache'}"), "{'action':'sync-cache', 'reply':'ok'}");

  // A friend: refused while friend access is off (naming the action, whatever it is), served
  // when it is on. A stranger: always refused.
  Device pal(a.friend_, a.password, "phone");
  const std::string refused =
      "', 'reply':'noaccess','reason':'You are not allowed to access "
      "this hub.'}";
  EXPECT_EQ(pal.Ask(h, "{'action':'probe'}"), "{'action':'probe" + refused);
  EXPECT_EQ(pal.Ask(h, "{'action':'foo'}"), "{'action':'foo" + refused);
  NorvoGlobalContext::SetAllowFriendAccess(true);
  EXPECT_NE(pal.Ask(h, "{'action':'probe'}").find("'reply':'ok'"), std::string::npos);
  Device stranger(a.stranger, a.password, "phone");
  EXPECT_EQ(stranger.Ask(h, "{'action':'browse','category':'music','uri':''}"),
            "{'action':'browse" + refused);
  NorvoGlobalContext::SetAllowFriendAccess(false);

  // A subscription request reaches the owner's device as type 1 and is not answered by the
  // core client; the owner's "subscribed" (roster set first, then the presence) reaches the
  // stranger as type 3.
  auto has = [](int type, const std::string& bare) {
    return [type, bare](const std::vector<SubMsg>& all) {
      return std::any_of(all.begin(), all.end(), [&](const SubMsg& m) {
        return m.type == type && buzz::Jid(m.jid).BareJid().Str() == bare;
      });
    };
  };
  stranger.client().SendSubscriptionMessage(a.owner, 1);
  owner.host.subscriptions.WaitFor(has(1, a.stranger));
  owner.client().SendSubscriptionMessage(a.stranger, 3);
  stranger.host.subscriptions.WaitFor(has(3, a.owner));
  std::string roster;
  EXPECT_EQ(server->RunCtl("get_roster rqowner " + server->domain, &roster), 0);
  EXPECT_NE(roster.find(a.stranger), std::string::npos) << roster;

  // Every reply went out with an id of its own.
  for (Device* d : {&owner, &pal, &stranger}) {
    const std::vector<std::string> ids = d->host.reply_ids.Get();
    EXPECT_EQ(ids.size(), d->host.replies.Get().size());
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), ids.size());
    for (const std::string& id : ids) EXPECT_EQ(id.size(), 16u) << id;
  }
}

// With the streaming limit at 1: the first device's offer holds the place, a second device is
// told the hub is busy (and not listed), the first device fetches the whole song, the hub
// releases it and lists it no more, and the second device is then served; a device that signs
// out in the middle of its session leaves the hub's list.
TEST(HubSession, StreamAdmissionReleaseAndDevicesGone) {
  std::string error;
  auto server = LoadAndUseTestServer(&error);
  ASSERT_TRUE(server) << error;
  const protocol_test::Accounts a = protocol_test::MakeAccounts(*server, "sa");
  DataDir data;
  HubSetup setup(a.owner, data);
  NorvoGlobalContext::SetMaxConcurrentStreaming(1);
  Hub hub(a.owner, a.password);
  const std::string h = a.owner + "/norvo.pc";
  const std::string song = library_test::Md5(setup.music + "/one.mp3");
  const std::string play = "{'action':'play','category':'music','control':'start','uri':'" + song +
                           "','start':'0','need_preview':'0'}";

  Recorded<int> frames;  // outlives the devices' threads that fill it
  Device phone(a.owner, a.password, "phone");
  Device tablet(a.owner, a.password, "tablet");
  phone.client().RunOnClientThread([&] {
    phone.client().GetStreamSessionClien()->set_music_sink(
        [&](const std::string&, const cricket::FileShareManifest::Item&) {
          return std::unique_ptr<talk_base::StreamInterface>(std::make_unique<FrameSink>(&frames));
        });
  });
  WaitForStatus(hub.host, phone.jid(), true);
  WaitForStatus(hub.host, tablet.jid(), true);

  phone.Send(h, play);
  const std::string sid = WaitForOffer(phone.host);
  hub.host.activity.WaitForValue({0, phone.jid()});

  EXPECT_EQ(tablet.Ask(h, play),
            "{'action':'play', 'reply':'error','category':'music','control':'start', "
            "'reason':'Hub is busy now'}");
  // Registered for the request and unregistered at once when it was refused.
  hub.host.activity.WaitForValue({1, tablet.jid()});

  phone.client().RunOnClientThread([&] { phone.client().AcceptFileShare(sid, data.path(), ""); });
  frames.WaitFor([](const std::vector<int>& f) { return !f.empty(); });
  // 5 s of audio in frames of 1,024 samples at 44.1 kHz.
  EXPECT_GT(frames.Get()[0], 200);
  phone.host.share_states.WaitFor([&](const auto& all) { return HasState(all, sid, 3); });
  phone.host.notifications.WaitFor([&](const std::vector<std::string>& n) {
    return !n.empty() && n[0] ==
                             "{'action':'notification', 'category':'music', "
                             "'type':'streaming-resource-released', 'sid':'" +
                                 sid + "'}";
  });
  hub.host.activity.WaitForValue({1, phone.jid()});
  hub.host.share_states.WaitFor([&](const auto& all) { return HasState(all, sid, 8); });

  // The place frees when the hub drops the ended session, on a later turn.
  std::string tablet_sid;
  for (int i = 0; i < 100 && tablet_sid.empty(); ++i) {
    const size_t replies = tablet.host.replies.Get().size();
    tablet.Send(h, play);
    for (int j = 0; j < 50; ++j) {
      usleep(20 * 1000);
      if (tablet.host.replies.Get().size() > replies) break;
      for (const auto& [id, state] : tablet.host.share_states.Get()) {
        if (state == 1) tablet_sid = id;
      }
      if (!tablet_sid.empty()) break;
    }
  }
  ASSERT_FALSE(tablet_sid.empty()) << "the second device was never served";
  // Listed now (retries refused while the place was taken came and went from the list).
  hub.host.activity.WaitFor([&](const auto& all) { return Listed(all, tablet.jid()) == 1; });

  // The tablet goes away with the offer open: the hub ends its session and unlists it.
  const std::string tablet_jid = tablet.jid();
  tablet.SignOut();
  hub.host.activity.WaitFor([&](const auto& all) { return Listed(all, tablet_jid) == 0; });
  tablet.host.share_states.WaitFor([&](const auto& all) { return HasState(all, tablet_sid, 7); });
  NorvoGlobalContext::SetMaxConcurrentStreaming(1);
}

// A device that wants the song's picture fetches it before the song, on the song's own channel:
// the hub releases the device once (one connection), and its temporary picture goes.
TEST(HubSession, PreviewBeforeTheSongOnOneConnection) {
  std::string error;
  auto server = LoadAndUseTestServer(&error);
  ASSERT_TRUE(server) << error;
  const protocol_test::Accounts a = protocol_test::MakeAccounts(*server, "pc");
  DataDir data;
  HubSetup setup(a.owner, data);
  const std::string tmp = data.path() + "/tmp";
  ASSERT_EQ(mkdir(tmp.c_str(), 0700), 0);
  setenv("TMPDIR", tmp.c_str(), 1);
  const std::string picture = setup.music + "/cover.png";
  ASSERT_EQ(std::system(("'" NORVO_FFMPEG "' -v error -f lavfi -i color=c=red:s=40x30 "
                         "-frames:v 1 '" +
                         picture + "'")
                            .c_str()),
            0);
  Hub hub(a.owner, a.password);
  const std::string h = a.owner + "/norvo.pc";
  Recorded<int> frames;  // outlives the phone's thread that fills it
  Device phone(a.owner, a.password, "phone");
  phone.client().RunOnClientThread([&] {
    cricket::NorvoMediaStreamSessionClient* c = phone.client().GetStreamSessionClien();
    c->set_fetch_previews(true);
    c->set_music_sink([&](const std::string&, const cricket::FileShareManifest::Item&) {
      return std::unique_ptr<talk_base::StreamInterface>(std::make_unique<FrameSink>(&frames));
    });
  });
  WaitForStatus(hub.host, phone.jid(), true);

  phone.Send(h, "{'action':'play','category':'music','control':'start','uri':'" +
                    library_test::Md5(setup.music + "/one.mp3") +
                    "','start':'0','need_preview':'1'}");
  const std::string sid = WaitForOffer(phone.host);
  phone.client().RunOnClientThread([&] { phone.client().AcceptFileShare(sid, data.path(), ""); });
  frames.WaitFor([](const std::vector<int>& f) { return !f.empty(); });
  EXPECT_GT(frames.Get()[0], 200);
  // The picture arrived first, in the accept folder.
  ASSERT_EQ(phone.host.previews.Get().size(), 1u);
  const std::string got = phone.host.previews.Get()[0];
  EXPECT_EQ(got.rfind(data.path() + "/", 0), 0u) << got;
  // The PNG signature and header: the folder's 40 x 30 picture (written anew, not scaled).
  EXPECT_EQ(library_test::ReadFile(got).substr(0, 24),
            library_test::ReadFile(picture).substr(0, 24));
  phone.host.share_states.WaitFor([&](const auto& all) { return HasState(all, sid, 3); });
  // The hub's only session ended (filed under its share id): every connection of it is gone.
  hub.host.share_states.WaitFor([](const auto& all) {
    return std::any_of(all.begin(), all.end(), [](const auto& s) { return s.second == 7; });
  });
  const auto states = hub.host.share_states.Get();
  EXPECT_EQ(std::count(states.begin(), states.end(), std::make_pair(sid, 8)), 1);
  EXPECT_EQ(std::system(("test -z \"$(find '" + tmp + "' -type f)\"").c_str()), 0)
      << "the hub's temporary picture is left";
  unsetenv("TMPDIR");
}

}  // namespace

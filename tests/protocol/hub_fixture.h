// What the hub tests share: a hub (the desktop client on a thread of its own) and devices (core
// clients in a device role) signed in to the test run's ejabberd in one process, a library to
// serve, and recorders for what reaches each host.
#pragma once

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "client-core/NorvoCoreClient.h"
#include "client-core/NorvoMediaDBManager.h"
#include "client-core/NorvoMediaDBScannerThread.h"
#include "client-core/nhubtasks.h"
#include "client-core/status.h"
#include "messaging/base/stream.h"
#include "messaging/xmpp/constants.h"
#include "messaging/xmpp/xmppclient.h"
#include "streaming/NorvoMediaStream.h"
#include "streaming/NorvoMediaStreamSessionClient.h"
#include "tests/client/client_test_util.h"
#include "tests/library/library_fixture.h"
#include "tests/protocol/protocol_accounts.h"

namespace hub_test {

// Points the clients of this process at the test run's ejabberd.
inline void UseTestServer(const norvo_test::TestServer& server) {
  setenv("NORVO_XMPP_SERVER", (server.host + ":" + std::to_string(server.port)).c_str(), 1);
  setenv("NORVO_XMPP_CA_FILE", server.ca_file.c_str(), 1);
}

using client_test::DataDir;
using client_test::LogRecorder;
using client_test::Recorded;
using client_test::Report;

inline const Report kLoginOk{200, 2};

struct Received {
  std::string from;
  std::string message;
};

struct SubMsg {
  int type;
  std::string jid;
};

// Sees every stanza of a device's session; records the ids of hub replies.
class ReplyIdPeek : public buzz::XmppTask {
 public:
  ReplyIdPeek(talk_base::TaskParent* parent, Recorded<std::string>* ids)
      : buzz::XmppTask(parent, buzz::XmppEngine::HL_PEEK), ids_(ids) {}
  bool HandleStanza(const buzz::XmlElement* stanza) override {
    if (buzz::MatchNHubIq(stanza, buzz::STR_RESULT)) ids_->Add(stanza->Attr(buzz::QN_ID));
    return false;
  }
  int ProcessStart() override { return STATE_BLOCKED; }

 private:
  Recorded<std::string>* ids_;
};

// The desktop client, recording what reaches the host.
class Host : public NorvoNativeClientImplWin {
 public:
  void OnClientStateChanged(norvo::_ClientEvent event, norvo::_ClientState state) override {
    if (event == norvo::CLIENT_EVENT_LOGIN_OK && device_client) {
      (new ReplyIdPeek(device_client->xmpp_client(), &reply_ids))->Start();
    }
    reports.Add({event, state});
    NorvoNativeClientImplWin::OnClientStateChanged(event, state);
  }
  void OnRosterStatusUpdate(const buzz::Status& status) override { statuses.Add(status); }
  void OnRosterSubRespReceived(_NorvoRosterSubscriptionMsg* msg) override {
    subscriptions.Add({msg->type, msg->jid});
    NorvoNativeClientImplWin::OnRosterSubRespReceived(msg);
  }
  void OnNHubResultMessageReceived(const buzz::Jid& from, const std::string& message) override {
    replies.Add({from.Str(), message});
  }
  void OnNHubGetMessageReceived(const buzz::Jid& from, const std::string& message) override {
    requests.Add(from.Str());
    if (message.find("'action':'notification'") != std::string::npos) {
      notifications.Add(message);
      return;
    }
    NorvoNativeClientImplWin::OnNHubGetMessageReceived(from, message);
  }
  void OnRemoteDeviceActivity(_NorvoStreamingDevice* device) override {
    activity.Add({device->activity_type, device->jid});
    NorvoNativeClientImplWin::OnRemoteDeviceActivity(device);
  }
  void OnFileShareStateChanged(const std::string& remote_jid, const std::string& sid,
                               int state) override {
    share_states.Add({sid, state});
    NorvoNativeClientImplWin::OnFileShareStateChanged(remote_jid, sid, state);
  }
  void OnFileSharePreviewReceived(const std::string& share_id, const std::string& path, int w,
                                  int h) override {
    previews.Add(path);
    NorvoNativeClientImplWin::OnFileSharePreviewReceived(share_id, path, w, h);
  }

  NorvoCoreClient* device_client = nullptr;  // set for a device
  Recorded<Report> reports;
  Recorded<buzz::Status> statuses;
  Recorded<SubMsg> subscriptions;
  Recorded<Received> replies;
  Recorded<std::string> requests;
  Recorded<std::string> reply_ids;
  Recorded<std::string> notifications;
  Recorded<std::pair<int, std::string>> activity;      // (0 started | 1 stopped, device JID)
  Recorded<std::pair<std::string, int>> share_states;  // (session id, state)
  Recorded<std::string> previews;                      // where each preview picture went
};

// The hub: the desktop client's session on a thread of its own, signed in once constructed.
class Hub {
 public:
  Hub(const std::string& jid, const std::string& password) {
    thread_ = std::thread([this, jid, password] { host.Start(jid.c_str(), password.c_str(), 0); });
    host.reports.WaitForValue(kLoginOk);
  }
  ~Hub() {
    host.LogOut();
    thread_.join();
  }
  Host host;

 private:
  std::thread thread_;
};

// A device: the core client in a device role with a resource of its own.
class Device {
 public:
  Device(const std::string& jid, const std::string& password, const std::string& resource)
      : jid_(jid + "/" + resource) {
    NorvoGlobalSetting* settings = NorvoGlobalContext::Instance();
    settings->appRole = static_cast<NorvoAppRole>(0);
    client_ = std::make_unique<NorvoCoreClient>(&host, jid.c_str());
    settings->appRole = NorvoAppRole_Hub;
    client_->SetResource(resource);
    host.device_client = client_.get();
    thread_ =
        std::thread([this, jid, password] { client_->Start(jid.c_str(), password.c_str(), 0); });
    host.reports.WaitForValue(kLoginOk);
  }
  ~Device() { SignOut(); }
  void SignOut() {
    if (!thread_.joinable()) return;
    client_->LogOut();
    thread_.join();
  }
  const std::string& jid() const { return jid_; }
  NorvoCoreClient& client() { return *client_; }

  void Send(const std::string& hub, const std::string& message) {
    client_->RunOnClientThread(
        [this, hub, message] { client_->SendNHubMessage(hub, "get", message); });
  }
  // The next reply, to `message`.
  std::string Ask(const std::string& hub, const std::string& message) {
    const size_t n = host.replies.Get().size();
    Send(hub, message);
    host.replies.WaitFor([n](const std::vector<Received>& r) { return r.size() > n; });
    return host.replies.Get()[n].message;
  }
  // `message` gets no reply: the reply to a probe sent after it is the next one to arrive.
  void ExpectNoReply(const std::string& hub, const std::string& message) {
    const size_t n = host.replies.Get().size();
    Send(hub, message);
    EXPECT_NE(Ask(hub, "{'action':'probe'}").find("'action':'probe'"), std::string::npos)
        << "a reply came for " << message;
    EXPECT_EQ(host.replies.Get().size(), n + 1) << message;
  }

  Host host;

 private:
  std::string jid_;
  std::unique_ptr<NorvoCoreClient> client_;
  std::thread thread_;
};

// Settings and library of a hub owned by `owner`, below the data folder.
struct HubSetup {
  // `songs`: more songs of the library, (file name, seconds).
  HubSetup(const std::string& owner, const DataDir& data,
           const std::vector<std::pair<std::string, std::string>>& songs = {}) {
    NorvoGlobalSetting* settings = NorvoGlobalContext::Instance();
    settings->accountUserName = owner;
    settings->hubName = "Test Hub";
    settings->hubId = "0A1B2C3D-0000-4000-8000-00000000F00D";
    settings->deviceName = "Norvo Test PC";
    settings->appVersion = "1.2.3";
    music = data.path() + "/Music";
    library_test::CopySine("5.0", music + "/one.mp3");
    library_test::WriteTags(music + "/one.mp3", "Tone One", "Art", "Alb");
    library_test::CopySine("5.0", music + "/sub/two.mp3");
    library_test::CopySine("5.0", music + "/gone.mp3");
    for (const auto& [name, seconds] : songs) library_test::CopySine(seconds, music + "/" + name);
    settings->publicFolderList->assign({music});
    NorvoMediaDBScannerThread scanner;
    scanner.Start();
    scanner.Wait();
    std::remove((music + "/gone.mp3").c_str());  // in the library, no longer on disk
  }
  std::string music;
};

inline const buzz::Status* Find(const std::vector<buzz::Status>& statuses, const std::string& jid,
                                bool norvo) {
  for (const buzz::Status& s : statuses) {
    if (s.jid().Str() == jid && s.is_norvo_device() == norvo) return &s;
  }
  return nullptr;
}

inline void WaitForStatus(Host& host, const std::string& jid, bool norvo, size_t count = 1) {
  host.statuses.WaitFor([&](const std::vector<buzz::Status>& all) {
    return std::count_if(all.begin(), all.end(), [&](const buzz::Status& s) {
             return s.jid().Str() == jid && s.is_norvo_device() == norvo;
           }) >= static_cast<long>(count);
  });
}

// Takes a song stream as a device's player would: checks its framing as it arrives.
class FrameSink : public talk_base::StreamInterface {
 public:
  explicit FrameSink(Recorded<int>* frames) : frames_(frames), parser_([](const auto&) {}) {}
  talk_base::StreamState GetState() const override { return talk_base::SS_OPEN; }
  talk_base::StreamResult Read(void*, size_t, size_t*, int*) override {
    return talk_base::SR_ERROR;
  }
  talk_base::StreamResult Write(const void* data, size_t len, size_t* written, int*) override {
    if (!parser_.Feed(data, len)) return talk_base::SR_ERROR;
    *written = len;
    return talk_base::SR_SUCCESS;
  }
  void Close() override {
    if (closed_) return;
    closed_ = true;
    // The frame count when the stream ended well, -1 otherwise.
    frames_->Add(parser_.Finish() ? static_cast<int>(parser_.frames()) : -1);
  }

 private:
  Recorded<int>* frames_;
  talk_base::NorvoFrameParser parser_;
  bool closed_ = false;
};

// The sessions' id of the first offer a device received.
inline std::string WaitForOffer(Host& host, size_t skip = 0) {
  std::string sid;
  host.share_states.WaitFor([&](const std::vector<std::pair<std::string, int>>& all) {
    size_t seen = 0;
    for (const auto& [id, state] : all) {
      if (state == 1 && seen++ == skip) {
        sid = id;
        return true;
      }
    }
    return false;
  });
  return sid;
}

// 1 when the last device record for `jid` added it to the list, 0 when it removed it, -1 when
// there is none.
inline int Listed(const std::vector<std::pair<int, std::string>>& all, const std::string& jid) {
  int listed = -1;
  for (const auto& [activity, who] : all) {
    if (who == jid) listed = activity == 0 ? 1 : 0;
  }
  return listed;
}

inline bool HasState(const std::vector<std::pair<std::string, int>>& all, const std::string& sid,
                     int state) {
  return std::find(all.begin(), all.end(), std::make_pair(sid, state)) != all.end();
}

}  // namespace hub_test

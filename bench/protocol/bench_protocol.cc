// Hub request handling, measured with a hub and a device of the same account signed in to the
// loopback test server in one process.
//
//   build/bin/bench_protocol --env BUILD/tests/server/ejabberd.env [--reps N]
//
// The library is a real SQLite file of 20,000 songs in 40 shared folders of 500 songs each,
// with names and tags of realistic length. For a browse of one 500-song folder and of the root
// it prints the time the hub spends from receiving the request to handing the reply to the
// socket (goal: under 5 ms for the folder), the round trip the device sees, the reply's size, and
// the growth of the process's peak memory while browsing.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <list>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "client-core/NorvoBrowseReply.h"
#include "client-core/NorvoCoreClient.h"
#include "client-core/NorvoGlobalContext.h"
#include "client-core/NorvoMediaDBManager.h"
#include "client-core/NorvoMediaItem.h"
#include "client/NorvoNativeClientImplWin.h"
#include "messaging/base/base64.h"
#include "messaging/base/md5.h"
#include "tests/server/test_server.h"

namespace {

using Clock = std::chrono::steady_clock;
// 40 folders of 500 songs give the 20,000-song library.
constexpr int kFolders = 40;
constexpr int kSongsPerFolder = 500;

// Converts to fractional milliseconds, so sub-millisecond hub times are kept.
double Millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// On Linux ru_maxrss is the process's peak resident size in KiB, so it never goes down.
long PeakRssKb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Builds the library file; returns the uri of the first shared folder.
std::string BuildLibrary(const std::string& db_path, const std::string& root) {
  // The items are raw pointers owned by this list until DeleteMediaItems frees them, after the
  // database has been rebuilt from them.
  std::list<norvo::NorvoMediaItem*> items;
  std::string first_folder;
  auto b64 = [](const std::string& s) { return talk_base::Base64::Encode(s); };
  for (int f = 0; f < kFolders; ++f) {
    const std::string folder = root + "/Artist " + std::to_string(f) + " - Collected Works";
    auto* dir = new norvo::NorvoMediaItem();
    dir->SetFolder(true);
    // Names and paths are stored base64-encoded, while uris are the MD5 hex of the plain path, so
    // each folder and song gets a distinct 32-character uri.
    dir->SetName(b64("Artist " + std::to_string(f) + " - Collected Works"));
    dir->SetPath(b64(folder));
    dir->SetUriUtf8(talk_base::MD5::Hex(folder));
    dir->SetParentUriUtf8(norvo::kRootUri);
    dir->SetNumSongs(kSongsPerFolder);
    // Only folder 0's uri is returned, and it becomes the 500-song browse target.
    if (f == 0) first_folder = dir->Uri();
    items.push_back(dir);
    for (int s = 0; s < kSongsPerFolder; ++s) {
      const std::string name = std::to_string(s + 1) + " - A Song Title Of Some Length.mp3";
      auto* song = new norvo::NorvoMediaItem();
      song->SetName(b64(name));
      song->SetPath(b64(folder + "/" + name));
      song->SetUriUtf8(talk_base::MD5::Hex(folder + "/" + name));
      song->SetParentUriUtf8(dir->Uri());
      song->SetBitRate(256000);
      song->SetSampleRate(44100);
      song->SetNChannels(2);
      song->SetDuration(240);
      // Consistent with the other tags: 256,000 b/s × 240 s / 8 = 7,680,000 bytes.
      song->SetSize(7680000);
      song->SetArtistB64(b64("Artist " + std::to_string(f)));
      // Twelve songs per volume: songs 0–11 fall in volume 0 and song 499 in volume 41.
      song->SetAlbumB64(b64("Collected Works, Volume " + std::to_string(s / 12)));
      song->SetTitleB64(b64("A Song Title Of Some Length " + std::to_string(s + 1)));
      items.push_back(song);
    }
  }
  NorvoMediaDBManager db(db_path);
  db.Open();
  db.RebuildMediaDB(items);
  norvo::DeleteMediaItems(&items);
  return first_folder;
}

// The hub: times each request from its arrival to the reply handed to the socket.
class TimedHub : public NorvoNativeClientImplWin {
 public:
  void OnClientStateChanged(norvo::_ClientEvent event, norvo::_ClientState state) override {
    NorvoNativeClientImplWin::OnClientStateChanged(event, state);
    // The hub's login releases WaitOnline in main.
    if (event == norvo::CLIENT_EVENT_LOGIN_OK) Signal(&online_);
  }
  void OnNHubGetMessageReceived(const buzz::Jid& from, const std::string& message) override {
    // The span covers only the base handler's call. The lock is taken after the clock stops, so
    // waiting for TakeTimes is not counted.
    const Clock::time_point start = Clock::now();
    NorvoNativeClientImplWin::OnNHubGetMessageReceived(from, message);
    std::lock_guard<std::mutex> lock(mutex_);
    hub_ms_.push_back(Millis(Clock::now() - start));
  }
  void WaitOnline() { Wait(&online_); }
  std::vector<double> TakeTimes() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Returns the times recorded so far and leaves the list empty, so each call starts a fresh
    // batch.
    return std::exchange(hub_ms_, {});
  }

 private:
  void Signal(bool* flag) {
    std::lock_guard<std::mutex> lock(mutex_);
    *flag = true;
    cv_.notify_all();
  }
  void Wait(bool* flag) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate guards against spurious wake-ups and against a signal that arrived before the
    // wait began.
    cv_.wait(lock, [flag] { return *flag; });
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  bool online_ = false;
  std::vector<double> hub_ms_;
};

// The device: records the replies.
class DeviceHost : public NorvoNativeClientImplWin {
 public:
  void OnClientStateChanged(norvo::_ClientEvent event, norvo::_ClientState state) override {
    NorvoNativeClientImplWin::OnClientStateChanged(event, state);
    std::lock_guard<std::mutex> lock(mutex_);
    if (event == norvo::CLIENT_EVENT_LOGIN_OK) online_ = true;
    // Every state change wakes the waiters, and the predicate decides whether login has happened.
    cv_.notify_all();
  }
  void OnNHubResultMessageReceived(const buzz::Jid&, const std::string& message) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // Replies are kept in arrival order, and callers ask for them by that index.
    replies_.push_back(message);
    cv_.notify_all();
  }
  void WaitOnline() {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, [this] { return online_; });
  }
  // The reply number n (from 0); false after 30 s without it.
  bool WaitReply(size_t n, std::string* reply) {
    std::unique_lock<std::mutex> lock(mutex_);
    // wait_for with a predicate returns false only if the 30 s pass and reply n still has not
    // arrived.
    if (!cv_.wait_for(lock, std::chrono::seconds(30), [&] { return replies_.size() > n; })) {
      return false;
    }
    *reply = replies_[n];
    return true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool online_ = false;
  std::vector<std::string> replies_;
};

// Takes a copy and sorts it. With 20 runs the median is v[10], the upper of the two middle values.
void Print(const char* what, std::vector<double> v) {
  std::sort(v.begin(), v.end());
  std::printf("  %-28s median %8.3f ms, worst %8.3f ms (%zu runs)\n", what, v[v.size() / 2],
              v.back(), v.size());
}

}  // namespace

int main(int argc, char** argv) {
  int reps = 20;
  std::string env_file;
  // --env, when given, overrides this environment value.
  if (const char* env = std::getenv("NORVO_TEST_SERVER_ENV"); env != nullptr) env_file = env;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--reps" && i + 1 < argc) {
      // A count of 0 or a non-number becomes 1.
      reps = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--env" && i + 1 < argc) {
      env_file = argv[++i];
    } else {
      std::fprintf(stderr, "usage: bench_protocol --env FILE [--reps N]\n");
      return 2;
    }
  }
  if (env_file.empty()) {
    std::fprintf(stderr,
                 "bench_protocol: give --env BUILD/tests/server/ejabberd.env of a running "
                 "test server (tests/server/start-ejabberd.sh BUILD/tests/server)\n");
    return 2;
  }
  // The chosen file is exported under the same name before LoadTestServer runs.
  setenv("NORVO_TEST_SERVER_ENV", env_file.c_str(), 1);
  std::string error;
  std::optional<norvo_test::TestServer> server = norvo_test::LoadTestServer(&error);
  if (!server) {
    std::fprintf(stderr, "bench_protocol: %s\n", error.c_str());
    return 1;
  }
  // The server's address and CA file are exported for both clients to use.
  setenv("NORVO_XMPP_SERVER", (server->host + ":" + std::to_string(server->port)).c_str(), 1);
  setenv("NORVO_XMPP_CA_FILE", server->ca_file.c_str(), 1);
  // The hub and the device sign in with the same "hub" account and differ only in resource.
  const norvo_test::TestAccount& account = server->account("hub");

  char data_template[] = "/tmp/norvo-bench-protocol-XXXXXX";
  // mkdtemp replaces the XXXXXX in place, so data_template holds the folder's path from here on
  // and is removed at the end.
  if (mkdtemp(data_template) == nullptr) return 1;
  const std::string data_dir = std::string(data_template) + "/";
  NorvoGlobalContext::Init(NorvoAppRole_Hub);
  NorvoGlobalContext::SetAppUserDataDir(data_dir.c_str());
  NorvoGlobalContext::Instance()->accountUserName = account.jid;
  const Clock::time_point build_start = Clock::now();
  // The library path is asked for after the data folder and account are set.
  const std::string folder_uri =
      BuildLibrary(NorvoMediaDBManager::GetFullDBFilePath(), "/music/shared");
  std::printf("library: %d songs in %d folders, built in %.0f ms\n", kFolders * kSongsPerFolder,
              kFolders, Millis(Clock::now() - build_start));

  TimedHub hub;
  // Start runs on its own thread until LogOut, which is why the thread is joined only after
  // logging out.
  std::thread hub_thread([&] { hub.Start(account.jid.c_str(), account.password.c_str(), 0); });
  hub.WaitOnline();

  // The global role is 0 only while the device client is constructed. It goes back to the hub role
  // before the device starts.
  NorvoGlobalContext::Instance()->appRole = static_cast<NorvoAppRole>(0);
  DeviceHost device_host;
  NorvoCoreClient device(&device_host, account.jid.c_str());
  NorvoGlobalContext::Instance()->appRole = NorvoAppRole_Hub;
  device.SetResource("bench-device");
  std::thread device_thread(
      [&] { device.Start(account.jid.c_str(), account.password.c_str(), 0); });
  device_host.WaitOnline();
  // Requests go to the hub's full address: the account plus the resource norvo.pc.
  const std::string hub_jid = account.jid + "/norvo.pc";

  // The reply index continues across both runs: with 20 reps the root browse waits for replies 20
  // to 39.
  size_t next = 0;
  bool failed = false;
  auto run = [&](const char* what, const std::string& uri) {
    const std::string message = "{'action':'browse','category':'music','uri':'" + uri + "'}";
    std::vector<double> round_trips;
    size_t bytes = 0;
    const long rss_before = PeakRssKb();
    // Discards hub times recorded before this run.
    hub.TakeTimes();
    for (int r = 0; r < reps && !failed; ++r) {
      const Clock::time_point start = Clock::now();
      // The request is sent from the device's client thread. The round trip is measured from just
      // before that hand-off.
      device.RunOnClientThread([&] { device.SendNHubMessage(hub_jid, "get", message); });
      std::string reply;
      // After a timeout, failed also stops the second run: its loop does not start and it returns
      // before printing.
      if (!device_host.WaitReply(next++, &reply)) {
        std::fprintf(stderr, "bench_protocol: no reply to %s within 30 s\n", what);
        failed = true;
        break;
      }
      round_trips.push_back(Millis(Clock::now() - start));
      // Only the last reply's size is reported.
      bytes = reply.size();
    }
    if (failed) return;
    std::printf("%s: reply of %zu bytes\n", what, bytes);
    Print("hub, request to socket", hub.TakeTimes());
    // The library's share of it: the query and the reply body alone.
    std::vector<double> library_ms;
    {
      // The second half of the measurement is repeated in this thread against a read-only handle,
      // without the network.
      NorvoMediaDBManager db;
      db.OpenReadOnly();
      for (int r = 0; r < reps; ++r) {
        const Clock::time_point start = Clock::now();
        std::list<norvo::NorvoMediaItem*> items = db.BrowseMediaItem(uri);
        std::ostringstream body;
        // An empty uri means the root, and kRootUri is passed as the reply's uri.
        NorvoWinUtilities::GenerateJsonMsg(items, uri.empty() ? norvo::kRootUri : uri, body);
        norvo::DeleteMediaItems(&items);
        library_ms.push_back(Millis(Clock::now() - start));
      }
    }
    Print("  of which query and body", library_ms);
    Print("device round trip", round_trips);
    // This is the rise in the peak, not current use, so it is 0 when the run stays under an
    // earlier peak.
    std::printf("  peak memory growth           %ld KiB (hub and device in one process)\n",
                PeakRssKb() - rss_before);
  };
  run("browse of a 500-song folder", folder_uri);
  run("browse of the root (20,000 songs)", "");

  // The device logs out before the hub, and each thread is joined after its client logs out.
  device.LogOut();
  device_thread.join();
  hub.LogOut();
  hub_thread.join();
  std::error_code ec;
  // The error_code overload reports failure in ec instead of throwing.
  std::filesystem::remove_all(data_template, ec);
  return failed ? 1 : 0;
}

// norvo device probe|browse: a device of the owner (or a friend, or a stranger) asks the hub.
//
// The device signs in with the same core client as the hub, in a device role and a resource of
// its own, announces itself with a Norvo element, finds the hub among the presences it receives
// (a Norvo element with the hub capability) unless --hub names it, sends the request and prints
// the reply. browse --tree walks the whole library and prints it as a tree.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "client-core/NorvoCoreClient.h"
#include "client-core/NorvoGlobalContext.h"
#include "client-core/NorvoHubDispatcher.h"
#include "client-core/status.h"
#include "client/NorvoNativeClientImplWin.h"
#include "messaging/base/base64.h"
#include "messaging/base/helpers.h"
#include "messaging/xmpp/jid.h"
#include "tools/commands.h"
#include "tools/text_output.h"

namespace norvo_tool {
namespace {

// The ten seconds count from the latest reply, not from the start. Each reply restarts the window,
// so browse --tree may run much longer in total as long as no single folder takes more than ten
// seconds.
constexpr int kReplyWaitSeconds = 10;

void PrintRequestUsage(FILE* out) {
  std::fputs(
      "usage: norvo device probe  --jid JID (--token T | --password P) [--hub FULLJID]\n"
      "                           [--name NAME]\n"
      "       norvo device browse --jid JID (--token T | --password P) [--hub FULLJID]\n"
      "                           [--name NAME] [--tree] [URI]\n"
      "\n"
      "Signs in as a device (as JID/NAME, listed by the hub as NAME), finds the hub among the "
      "presences (or uses --hub), sends the\n"
      "request and prints the reply. Exit status 0 after an ok reply, 1 when no hub is online,\n"
      "no reply comes within 10 seconds, or the hub refuses.\n",
      out);
}

// Filled by RunDeviceRequest: uri and tree are only accepted for browse, and exactly one of token
// and password is set.
struct Options {
  std::string jid, token, password, hub, name, uri;
  bool tree = false;
};

// The device's host: finds the hub, sends the requests and collects the replies. Its slots run
// on the client thread; the main thread waits on its condition.
class DeviceHost : public NorvoNativeClientImplWin {
 public:
  // A --hub value is passed through buzz::Jid so that it compares equal to from.Str() on replies.
  // With it set, OnRosterStatusUpdate returns at once and no presence search happens.
  DeviceHost(const Options& options, bool probe) : options_(options), probe_(probe) {
    if (!options.hub.empty()) hub_ = buzz::Jid(options.hub).Str();
  }
  // Until this is called, SendLocked sends nothing, so it has to come before the session thread
  // starts.
  void set_client(NorvoCoreClient* client) { client_ = client; }

  // The base class handles the report first. With --hub the first request goes out as soon as
  // sign-in succeeds; without it the request waits for a hub presence.
  void OnClientStateChanged(norvo::_ClientEvent event, norvo::_ClientState state) override {
    NorvoNativeClientImplWin::OnClientStateChanged(event, state);
    std::lock_guard<std::mutex> lock(mutex_);
    if (event == norvo::CLIENT_EVENT_LOGIN_OK) {
      signed_in_ = true;
      if (!hub_.empty()) SendFirstLocked();
    }
    cv_.notify_all();
  }

  // The first presence with a Norvo element and the hub capability wins; any later one is ignored
  // because hub_ is already set. The hub is then asked straight away, even if LOGIN_OK has not
  // been seen.
  void OnRosterStatusUpdate(const buzz::Status& status) override {
    if (!status.is_norvo_device() || !status.nhub_capability()) return;
    std::lock_guard<std::mutex> lock(mutex_);
    if (!hub_.empty()) return;
    hub_ = status.jid().Str();
    std::printf("hub: %s \"%s\" (%s)\n", hub_.c_str(), Printable(status.hub_name()).c_str(),
                Printable(status.hub_id()).c_str());
    std::fflush(stdout);
    SendFirstLocked();
    cv_.notify_all();
  }

  // Only replies from the chosen hub count. A reply that cannot be parsed, or whose "reply" field
  // is not "ok", ends the wait with failure. Any ok reply ends it, except under --tree, where
  // PrintTreeLevel decides.
  void OnNHubResultMessageReceived(const buzz::Jid& from, const std::string& message) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (from.Str() != hub_) return;
    last_reply_ = std::chrono::steady_clock::now();
    Json::Value reply;
    std::string error;
    if (!NorvoHubDispatcher::ParseMessage(message, &reply, &error)) {
      std::printf("reply (not readable): %s\n", Printable(message).c_str());
      failed_ = true;
      done_ = true;
    } else if (reply["reply"].asString() != "ok") {
      std::printf("%s\n", Printable(message).c_str());
      failed_ = true;
      done_ = true;
    } else if (!options_.tree) {
      std::printf("%s\n", Printable(message).c_str());
      done_ = true;
    } else {
      // Not done yet: PrintTreeLevel either asks for the next folder or prints the tree and sets
      // done_.
      PrintTreeLevel(reply);
    }
    std::fflush(stdout);
    cv_.notify_all();
  }

  // Called on the session thread once Start returns, so Wait wakes even when no reply will ever
  // come.
  void SessionEnded() {
    std::lock_guard<std::mutex> lock(mutex_);
    ended_ = true;
    cv_.notify_all();
  }

  // 0 after an ok reply, 1 otherwise (with the reason on standard error).
  int Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    // The window first counts from here; SendFirstLocked and each reply move it forward again.
    last_reply_ = std::chrono::steady_clock::now();
    while (!done_ && !ended_) {
      // The deadline is recomputed on every pass because a reply may have moved last_reply_. A
      // notified or spurious wake-up loops, and a timeout only ends the wait when the latest
      // window has really run out.
      const auto deadline = last_reply_ + std::chrono::seconds(kReplyWaitSeconds);
      if (cv_.wait_until(lock, deadline) == std::cv_status::timeout &&
          std::chrono::steady_clock::now() >=
              last_reply_ + std::chrono::seconds(kReplyWaitSeconds)) {
        break;
      }
    }
    if (done_) return failed_ ? 1 : 0;
    // Reasons are checked in this order, so a failed sign-in is reported even though hub_ may be
    // set from --hub.
    if (!signed_in_) {
      std::fprintf(stderr, "norvo device: the sign-in failed\n");
    } else if (hub_.empty()) {
      std::fprintf(stderr, "norvo device: no hub is online for this account\n");
    } else {
      std::fprintf(stderr, "norvo device: no reply from %s within %d seconds\n", hub_.c_str(),
                   kReplyWaitSeconds);
    }
    return 1;
  }

 private:
  // A browse request in flight: the folder's URI and its depth in the tree, where 0 is the
  // starting URI.
  struct Pending {
    std::string uri;
    int depth;
  };

  void SendLocked(const std::string& message) {
    if (client_) client_->SendNHubMessage(hub_, "get", message);
  }
  // Sign-in (with --hub) and hub discovery can both reach this; sent_first_ makes sure only one
  // first request is sent.
  void SendFirstLocked() {
    if (sent_first_) return;
    sent_first_ = true;
    last_reply_ = std::chrono::steady_clock::now();
    if (probe_) {
      SendLocked("{'action':'probe'}");
    } else {
      SendBrowseLocked(options_.uri, 0);
    }
  }
  // The entry is queued before sending, so the next reply pairs with the front of pending_. Since
  // only one request is out at a time, pending_ holds at most one entry.
  void SendBrowseLocked(const std::string& uri, int depth) {
    pending_.push_back({uri, depth});
    SendLocked("{'action':'browse','category':'music','uri':'" + uri + "'}");
  }

  // Keeps the children of the folder just received and asks for the next folder not yet seen
  // (one request at a time); when none is left, prints the tree.
  void PrintTreeLevel(const Json::Value& reply) {
    // A reply with nothing pending is dropped.
    if (pending_.empty()) return;
    const Pending level = pending_.front();
    pending_.pop_front();
    const Json::Value& list = reply["list"];
    children_[level.uri] = list;
    for (const Json::Value& child : list) {
      // A child with a "type" member is a folder. It is fetched only when it holds something:
      // num-dirs 0 plus num-songs 0 gives 0, so it is printed but not descended into.
      if (child.isMember("type") && child["num-dirs"].asInt() + child["num-songs"].asInt() > 0) {
        // to_fetch_ is first in, first out, so folders are fetched level by level (all of depth 1
        // before any of depth 2).
        to_fetch_.push_back({child["uri"].asString(), level.depth + 1});
      }
    }
    // No folder is left to fetch: the tree is printed from the starting URI at depth 0, and done_
    // lets Wait return 0.
    if (to_fetch_.empty()) {
      PrintTree(options_.uri, 0);
      done_ = true;
      return;
    }
    const Pending next = to_fetch_.front();
    to_fetch_.pop_front();
    SendBrowseLocked(next.uri, next.depth);
  }

  // Recursion stops at a folder with no stored children (empty or not fetched) and below depth 64.
  // The indent is two spaces per level, so depth 3 gives six spaces.
  void PrintTree(const std::string& uri, int depth) {
    const auto it = children_.find(uri);
    if (it == children_.end() || depth > 64) return;
    const std::string indent(static_cast<size_t>(depth) * 2, ' ');
    for (const Json::Value& child : it->second) {
      if (child.isMember("type")) {
        std::printf("%s%s/  (%d folders, %d songs)\n", indent.c_str(),
                    Decoded(child["name"].asString()).c_str(), child["num-dirs"].asInt(),
                    child["num-songs"].asInt());
        PrintTree(child["uri"].asString(), depth + 1);
      } else {
        // The length is printed as minutes and seconds, so 245 gives 4:05; the bitrate is divided
        // by 1000, so 128000 prints as 128 kbit/s.
        const int length = child["length"].asInt();
        std::printf(
            "%s%s  [%s / %s / %s] %d:%02d, %d kbit/s\n", indent.c_str(),
            Decoded(child["name"].asString()).c_str(), Decoded(child["artist"].asString()).c_str(),
            Decoded(child["album"].asString()).c_str(), Decoded(child["title"].asString()).c_str(),
            length / 60, length % 60, child["bitrate"].asInt() / 1000);
      }
    }
  }

  const Options options_;
  const bool probe_;
  NorvoCoreClient* client_ = nullptr;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::string hub_;
  bool signed_in_ = false;
  bool sent_first_ = false;
  bool done_ = false;
  bool failed_ = false;
  bool ended_ = false;
  std::chrono::steady_clock::time_point last_reply_;
  std::deque<Pending> pending_;
  std::deque<Pending> to_fetch_;
  // Each fetched folder's URI maps to its "list" array from the reply; PrintTree reads this.
  std::map<std::string, Json::Value> children_;
};

}  // namespace

// Called after NorvoGlobalContext::Init and before Start. The random resource keeps two unnamed
// tool runs on one account apart.
void NameDevice(NorvoCoreClient* client, const std::string& name) {
  NorvoGlobalContext::Instance()->deviceName = name.empty() ? "norvo device tool" : name;
  client->SetResource(name.empty() ? "norvo-device-" + std::to_string(talk_base::CreateRandomId())
                                   : name);
}

int RunDeviceRequest(int argc, char** argv) {
  // argv[0] picks the request; anything other than "probe" is treated as browse.
  const bool probe = std::strcmp(argv[0], "probe") == 0;
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help") {
      PrintRequestUsage(stdout);
      return 0;
    }
    // For probe, --tree is not special and is handled below like any other option: it takes a
    // value or is unknown.
    if (arg == "--tree" && !probe) {
      options.tree = true;
      continue;
    }
    // Any argument longer than "--" that starts with "--" takes the next argument as its value.
    // "--" itself is positional.
    if (arg.size() > 2 && arg[0] == '-' && arg[1] == '-') {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "norvo device %s: %s needs a value\n", argv[0], arg.c_str());
        return 2;
      }
      const std::string value = argv[++i];
      if (arg == "--jid") {
        options.jid = value;
      } else if (arg == "--token") {
        options.token = value;
      } else if (arg == "--password") {
        options.password = value;
      } else if (arg == "--hub") {
        options.hub = value;
      } else if (arg == "--name") {
        options.name = value;
      } else {
        std::fprintf(stderr, "norvo device %s: unknown option %s\n", argv[0], arg.c_str());
        PrintRequestUsage(stderr);
        return 2;
      }
    } else if (!probe && options.uri.empty()) {
      options.uri = arg;
    } else {
      PrintRequestUsage(stderr);
      return 2;
    }
  }
  // Exactly one of --token and --password is required: both empty or both set make the two tests
  // equal.
  if (options.jid.empty() || options.token.empty() == options.password.empty()) {
    PrintRequestUsage(stderr);
    return 2;
  }

  // Order matters here: the context is set up before the host and client, the name and resource
  // before Start, and the client pointer before any callback can try to send.
  NorvoGlobalContext::Init(static_cast<NorvoAppRole>(0));
  DeviceHost host(options, probe);
  NorvoCoreClient client(&host, options.jid.c_str());
  NameDevice(&client, options.name);
  host.set_client(&client);
  const bool with_token = !options.token.empty();
  const std::string secret = with_token ? options.token : options.password;
  // Start blocks for the whole session on this thread, and its return value is not used here.
  std::thread session([&] {
    client.Start(options.jid.c_str(), secret.c_str(), with_token ? 2 : 0);
    host.SessionEnded();
  });
  const int result = host.Wait();
  // LogOut ends the session so that Start returns and join can finish; the result is already fixed
  // by Wait.
  client.LogOut();
  session.join();
  return result;
}

}  // namespace norvo_tool

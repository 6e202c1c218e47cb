// norvo hub: the hub role of the core client without a window.
//
// The same desktop client and core client that the window drives: the account, shared folders and
// options come from the command line or else from the stored settings; the library is rebuilt
// first when it is missing, the folders were given or the stored settings ask for a rescan,
// then the hub signs in and serves until SIGINT or SIGTERM, and signs out cleanly. One line per
// sign-in state and per request served goes to standard output.
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client-core/NorvoAlbumArt.h"
#include "client-core/NorvoGlobalContext.h"
#include "client-core/NorvoMediaDBManager.h"
#include "client-core/NorvoMediaDBScannerThread.h"
#include "client-core/NorvoWinUtilities.h"
#include "client/NorvoNativeClientImplWin.h"
#include "messaging/base/fileutils.h"
#include "messaging/xmpp/jid.h"
#include "platform/xdg_dirs.h"
#include "tools/commands.h"
#include "tools/stored_settings.h"

namespace norvo_tool {
namespace {

void PrintHubUsage(FILE* out) {
  std::fputs(
      "usage: norvo hub [--jid JID (--token T | --password P)] [--data-dir DIR] [--allow-friends]\n"
      "                 [--max-streams N] [FOLDER ...]\n"
      "\n"
      "Runs the hub without a window: rebuilds the library from the FOLDERs (or when it is\n"
      "missing), signs in, serves the owner's devices (and friends with --allow-friends) until\n"
      "SIGINT or SIGTERM, signs out. Without --jid the account, folders and options come from\n"
      "the stored settings (see norvo settings); options given still take precedence. Exit\n"
      "status 0 after a clean sign-out, 1 when the sign-in was refused or failed.\n",
      out);
}

const char* Name(const char* name) { return name ? name : "UNKNOWN"; }

// The desktop client, printing state reports and the requests it serves.
class HubHost : public NorvoNativeClientImplWin {
 public:
  void OnClientStateChanged(norvo::_ClientEvent event, norvo::_ClientState state) override {
    std::printf("state: %s, %s\n", Name(norvo::ClientEventName(event)),
                Name(norvo::ClientStateName(state)));
    std::fflush(stdout);
    if (event == norvo::CLIENT_EVENT_LOGIN_OK) signed_in_ = true;
    if (event == norvo::CLIENT_EVENT_AUTH_ERR) refused_ = true;
    if (event == norvo::CLIENT_EVENT_NETWORK_ERR || event == norvo::CLIENT_EVENT_SYSTEM_ERR) {
      failed_ = true;
    }
    NorvoNativeClientImplWin::OnClientStateChanged(event, state);
  }
  void OnNHubGetMessageReceived(const buzz::Jid& from, const std::string& message) override {
    std::string shown = message.substr(0, 200);
    for (char& c : shown) {
      if (static_cast<unsigned char>(c) < 0x20) c = '?';
    }
    std::printf("request: %s %s\n", from.Str().c_str(), shown.c_str());
    std::fflush(stdout);
    NorvoNativeClientImplWin::OnNHubGetMessageReceived(from, message);
  }
  std::atomic<bool> signed_in_{false};
  std::atomic<bool> refused_{false};
  std::atomic<bool> failed_{false};
};

}  // namespace

int RunHub(int argc, char** argv) {
  std::string jid, token, password, data_dir;
  bool allow_friends = false;
  int max_streams = 0;  // 0: not given
  std::vector<std::string> folders;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help") {
      PrintHubUsage(stdout);
      return 0;
    }
    if (arg == "--allow-friends") {
      allow_friends = true;
      continue;
    }
    if (arg.rfind("--", 0) != 0) {
      folders.push_back(arg);
      continue;
    }
    if (i + 1 >= argc) {
      std::fprintf(stderr, "norvo hub: %s needs a value\n", arg.c_str());
      return 2;
    }
    const std::string value = argv[++i];
    if (arg == "--jid") {
      jid = value;
    } else if (arg == "--token") {
      token = value;
    } else if (arg == "--password") {
      password = value;
    } else if (arg == "--data-dir") {
      data_dir = value;
    } else if (arg == "--max-streams") {
      if (!ParseCount(value, 1, 5, &max_streams)) {
        std::fprintf(stderr, "norvo hub: --max-streams wants 1 to 5\n");
        return 2;
      }
    } else {
      std::fprintf(stderr, "norvo hub: unknown option %s\n", arg.c_str());
      PrintHubUsage(stderr);
      return 2;
    }
  }
  // The stored settings as the window keeps them (account, hub name and id, shared folders,
  // friend access, streams, pending rescan); the command line overrides them. Without account
  // options the stored account signs in.
  const bool from_store = jid.empty() && token.empty() && password.empty();
  bool stored = false;
  std::string load_error;
  const bool loaded = LoadStoredSettings(&stored, &load_error);
  if (!loaded) {
    std::fprintf(stderr, "norvo hub: %s\n", load_error.c_str());
    if (from_store) return 1;
    // Given an account, the hub runs on the defaults and leaves the damaged file alone.
    stored = false;
    NorvoGlobalContext::Init(NorvoAppRole_Hub);
  }
  std::printf("settings: %s\n", stored ? "stored settings loaded" : "no stored settings");
  if (from_store) {
    const NorvoGlobalSetting* s = NorvoGlobalContext::Instance();
    if (s->accountUserName.empty()) {
      std::fprintf(stderr,
                   "norvo hub: no account given or stored; store one with\n"
                   "  norvo settings account --jid JID --password P [--server HOST:PORT]\n");
      return 2;
    }
    if (s->accountPassword.empty()) {
      std::fprintf(stderr,
                   "norvo hub: the stored account %s is linked through its provider, which needs\n"
                   "the window; without one store a password account (norvo settings account) or\n"
                   "give --jid and --token\n",
                   s->accountUserName.c_str());
      return 2;
    }
    jid = s->accountUserName;
    password = s->accountPassword;
    // NORVO_XMPP_SERVER set by the caller wins over the stored server.
    if (!s->accountServer.empty()) setenv("NORVO_XMPP_SERVER", s->accountServer.c_str(), 0);
  }
  const buzz::Jid account(jid);
  if (!account.IsValid() || account.node().empty() || token.empty() == password.empty()) {
    PrintHubUsage(stderr);
    return 2;
  }
  if (data_dir.empty()) {
    const std::string home = platform::DataHome();
    if (home.empty()) {
      std::fprintf(stderr, "norvo hub: no user data folder known; give --data-dir\n");
      return 2;
    }
    data_dir = home + "/Norvo/";
  }
  if (data_dir.back() != '/') data_dir += '/';
  if (!talk_base::Filesystem::CreateFolder(data_dir)) {
    std::fprintf(stderr, "norvo hub: cannot create %s\n", data_dir.c_str());
    return 1;
  }

  NorvoGlobalContext::SetAppUserDataDir(data_dir.c_str());
  // Previews a hub that ended without cleaning up left behind.
  NorvoAlbumArt::RemoveLeftoverPreviews();
  NorvoGlobalSetting* settings = NorvoGlobalContext::Instance();
  char host[256] = {};
  gethostname(host, sizeof(host) - 1);
  settings->deviceName = NorvoGlobalContext::FitText(host, kNorvoTextFieldSize);
  if (!from_store) {
    settings->accountUserName =
        NorvoGlobalContext::FitText(account.BareJid().Str(), kNorvoTextFieldSize);
  }
  if (!stored) {
    settings->hubName =
        NorvoGlobalContext::FitText(std::string("Norvo hub on ") + host, kNorvoTextFieldSize);
  }
  // The stored hub id is created once, on the first save, and kept; without stored settings
  // (or with damaged ones, which are never overwritten) it lasts for this run.
  bool save_after_scan = stored && from_store && settings->hubId.empty();
  std::string hub_id;
  if (settings->hubId.empty() && NorvoWinUtilities::GenUUID(&hub_id)) {
    settings->hubId = NorvoGlobalContext::FitText(hub_id, kNorvoHubIdFieldSize);
  }
  if (allow_friends) NorvoGlobalContext::SetAllowFriendAccess(true);
  if (max_streams > 0 || !stored) {
    NorvoGlobalContext::SetMaxConcurrentStreaming(max_streams > 0 ? max_streams : 1);
  }
  if (!folders.empty()) settings->publicFolderList->clear();
  for (const std::string& folder : folders) settings->publicFolderList->push_back(folder);

  const bool have_library = talk_base::Filesystem::IsFile(NorvoMediaDBManager::GetFullDBFilePath());
  const bool rescan = stored && folders.empty() && settings->iRescanNeeded != 0;
  if (!folders.empty() || !have_library || rescan) {
    std::printf("library: rebuilding from %zu folders\n", settings->publicFolderList->size());
    std::fflush(stdout);
    NorvoMediaDBScannerThread scanner;
    scanner.Start();
    scanner.Wait();
    std::printf("library: %d songs, %d folders\n", scanner.SongCount(), scanner.FolderCount());
    std::fflush(stdout);
    if (rescan && scanner.Succeeded()) {
      settings->iRescanNeeded = 0;
      save_after_scan = from_store;
    }
  }
  if (save_after_scan) {
    std::string error;
    if (!SaveStoredSettings(&error)) std::fprintf(stderr, "norvo hub: %s\n", error.c_str());
  }

  // SIGINT and SIGTERM are taken by this thread with sigtimedwait; every thread started from
  // here on inherits the mask.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  HubHost hub;
  std::atomic<bool> ended{false};
  const bool with_token = !token.empty();
  const std::string secret = with_token ? token : password;
  const std::string name = account.BareJid().Str();
  std::thread session([&] {
    hub.Start(name.c_str(), secret.c_str(), with_token ? 2 : 0);
    ended = true;
  });
  bool stop_asked = false;
  bool logged_out = false;
  while (!ended) {
    const timespec tick{0, 200 * 1000 * 1000};
    const int sig = sigtimedwait(&stop_signals, nullptr, &tick);
    if ((sig == SIGINT || sig == SIGTERM) && !stop_asked) {
      std::printf("signal: %s, signing out\n", sig == SIGINT ? "SIGINT" : "SIGTERM");
      std::fflush(stdout);
      stop_asked = true;
    }
    // A sign-out is refused while the sign-in is still under way; ask again on the next tick.
    if (stop_asked && !logged_out) logged_out = hub.LogOut() == 0;
  }
  session.join();
  if (hub.refused_) {
    std::fprintf(stderr,
                 "norvo hub: the server refused the sign-in (check the account and its "
                 "password or token)\n");
    return 1;
  }
  if (!hub.signed_in_ || hub.failed_) {
    std::fprintf(stderr, "norvo hub: the session could not be kept (connection or server error)\n");
    return 1;
  }
  return 0;
}

}  // namespace norvo_tool

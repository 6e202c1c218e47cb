// norvo settings: the hub's stored settings without a window.
//
// Reads and writes the same encrypted user data file as the window ($XDG_CONFIG_HOME/NorvoHub/
// UserData), so a hub on a machine without a display is set up from a shell and then run with
// `norvo hub` (or its systemd user unit).
#include <errno.h>
#include <limits.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "client-core/NorvoGlobalContext.h"
#include "client-core/NorvoUserDataSave.h"
#include "client-core/NorvoWinUtilities.h"
#include "messaging/base/fileutils.h"
#include "messaging/xmpp/jid.h"
#include "platform/autostart.h"
#include "tools/commands.h"
#include "tools/stored_settings.h"

namespace norvo_tool {
namespace {

void PrintSettingsUsage(FILE* out) {
  std::fputs(
      "usage: norvo settings show\n"
      "       norvo settings set KEY VALUE\n"
      "       norvo settings add-folder DIR\n"
      "       norvo settings remove-folder DIR\n"
      "       norvo settings account --jid JID --password P [--server HOST:PORT]\n"
      "\n"
      "The hub's stored settings, the same the window keeps (encrypted, in\n"
      "$XDG_CONFIG_HOME/NorvoHub/UserData). KEYs:\n"
      "  hub-name TEXT          the name devices show\n"
      "  allow-friends on|off   serve roster contacts with a mutual subscription too\n"
      "  max-streams 1..5       songs streamed at once\n"
      "  sign-in-at-start on|off\n"
      "                         the window signs in when it starts\n"
      "  start-with-session on|off\n"
      "                         start the window at log-on (writes the autostart entry)\n"
      "  server HOST[:PORT]     the XMPP server of the password account (\"\" for the JID's own)\n"
      "`account` stores a password account (replacing a linked one); `norvo hub` without\n"
      "account options signs in with it.\n",
      out);
}

// Accepts three spellings for each state; any other text returns false and leaves *out untouched,
// so a bad value changes nothing before the caller reports it.
bool ParseSwitch(const std::string& text, int32_t* out) {
  if (text == "on" || text == "1" || text == "yes") {
    *out = 1;
  } else if (text == "off" || text == "0" || text == "no") {
    *out = 0;
  } else {
    return false;
  }
  return true;
}

// Any nonzero value, not only 1, shows as on.
const char* OnOff(int32_t value) { return value ? "on" : "off"; }

// Returns before any save, so show never rewrites the file; with nothing stored, the values
// printed are the defaults that the load left in place.
int Show(const NorvoGlobalSetting& s, bool stored) {
  if (!stored) std::printf("(nothing stored yet: these are the defaults)\n");
  const bool password_account = !s.accountPassword.empty();
  std::printf("account: %s\n", s.accountUserName.empty() ? "(none)" : s.accountUserName.c_str());
  // A stored password decides this line even when a refresh token is present too; the password
  // itself is never printed.
  std::printf("sign-in: %s\n", password_account                 ? "password (stored, not shown)"
                               : !s.accountRefreshToken.empty() ? "linked account (OAuth)"
                                                                : "(none)");
  std::printf("server: %s\n",
              s.accountServer.empty() ? "(the JID's own)" : s.accountServer.c_str());
  std::printf("hub-name: %s\n", s.hubName.c_str());
  std::printf("hub-id: %s\n", s.hubId.c_str());
  std::printf("allow-friends: %s\n", OnOff(s.iAllowFriendAccess));
  std::printf("max-streams: %d\n", s.iMaxConcurrentStreaming);
  std::printf("sign-in-at-start: %s\n", OnOff(s.iAutoLoginAtAppStartup));
  std::printf("start-with-session: %s\n", OnOff(s.iAutoLoginAtSysStartup));
  std::printf("rescan-needed: %s\n", OnOff(s.iRescanNeeded));
  std::printf("folders: %zu\n", s.publicFolderList->size());
  for (const std::string& folder : *s.publicFolderList) std::printf("  %s\n", folder.c_str());
  return 0;
}

// The autostart entry for the window installed beside this tool.
bool WriteWindowAutostartEntry() {
  const std::string tool = platform::CurrentExecutablePath();
  // The window is looked for in the tool's own folder: "/usr/bin/norvo" gives
  // "/usr/bin/norvo-hub".
  const std::string window = tool.substr(0, tool.rfind('/') + 1) + "norvo-hub";
  if (tool.empty() || !talk_base::Filesystem::IsFile(window)) {
    std::fprintf(stderr, "norvo settings: the window (norvo-hub) is not installed beside %s\n",
                 tool.c_str());
    return false;
  }
  // errno is read right after the failed write, so the message gives the system's reason.
  if (!platform::WriteAutostartEntry(window)) {
    std::fprintf(stderr, "norvo settings: cannot write %s: %s\n",
                 platform::AutostartEntryPath().c_str(), std::strerror(errno));
    return false;
  }
  std::printf("autostart: %s\n", platform::AutostartEntryPath().c_str());
  return true;
}

// Returns -1 when a value changed and must be saved, or a positive exit status after printing the
// problem; on any error nothing is saved.
int Set(NorvoGlobalSetting* s, const std::string& key, const std::string& value) {
  if (key == "hub-name") {
    // A name made only of white space counts as empty; any other name is stored as given, fitted
    // to kNorvoTextFieldSize.
    if (NorvoUserDataSave::TrimWhiteSpace(value).empty()) {
      std::fprintf(stderr, "norvo settings: the hub name cannot be empty\n");
      return 2;
    }
    s->hubName = NorvoGlobalContext::FitText(value, kNorvoTextFieldSize);
  } else if (key == "allow-friends" || key == "sign-in-at-start") {
    // Both keys take on or off, so one pointer picks the field that the parsed switch is written
    // to.
    int32_t* field = key == "allow-friends" ? &s->iAllowFriendAccess : &s->iAutoLoginAtAppStartup;
    if (!ParseSwitch(value, field)) {
      std::fprintf(stderr, "norvo settings: %s wants on or off\n", key.c_str());
      return 2;
    }
  } else if (key == "start-with-session") {
    if (!ParseSwitch(value, &s->iAutoLoginAtSysStartup)) {
      std::fprintf(stderr, "norvo settings: %s wants on or off\n", key.c_str());
      return 2;
    }
    // Like the window: the entry is written when turned on and kept when turned off (a start
    // from it then ends at once).
    if (s->iAutoLoginAtSysStartup && !WriteWindowAutostartEntry()) return 1;
  } else if (key == "max-streams") {
    int count = 0;
    if (!ParseCount(value, 1, 5, &count)) {
      std::fprintf(stderr, "norvo settings: max-streams wants 1 to 5\n");
      return 2;
    }
    s->iMaxConcurrentStreaming = count;
  } else if (key == "server") {
    // An empty value passes and clears the server, so the JID's own domain is used again.
    if (!value.empty() && !ValidServer(value)) {
      std::fprintf(stderr, "norvo settings: server wants HOST or HOST:PORT\n");
      return 2;
    }
    s->accountServer = value;
  } else {
    std::fprintf(stderr, "norvo settings: unknown key \"%s\"\n", key.c_str());
    PrintSettingsUsage(stderr);
    return 2;
  }
  // Each successful key ends here, so a successful set always asks RunSettings to save.
  return -1;  // changed; to be saved
}

// The folder as stored: absolute, without "." or ".." parts or symbolic links.
bool CanonicalFolder(const std::string& dir, std::string* out) {
  char resolved[PATH_MAX];
  // realpath fails for a path that does not exist, so a missing folder is rejected before any
  // comparison.
  if (realpath(dir.c_str(), resolved) == nullptr) return false;
  *out = resolved;
  return true;
}

int AddFolder(NorvoGlobalSetting* s, const std::string& dir) {
  std::string folder;
  // realpath also resolves files, hence the separate check that the result is a folder.
  if (!CanonicalFolder(dir, &folder) || !talk_base::Filesystem::IsFolder(folder)) {
    std::fprintf(stderr, "norvo settings: %s is not a folder\n", dir.c_str());
    return 1;
  }
  // The comparison uses the canonical form, so "/music/" and "/srv/../music" both match a stored
  // "/music".
  for (const std::string& shared : *s->publicFolderList) {
    if (shared == folder) {
      std::fprintf(stderr, "norvo settings: %s is already shared\n", folder.c_str());
      return 1;
    }
  }
  NorvoGlobalContext::AddPublicFolderLocation(folder);
  std::printf("shared: %s (the library is rebuilt when the hub starts next)\n", folder.c_str());
  return -1;
}

int RemoveFolder(NorvoGlobalSetting* s, const std::string& dir) {
  // A folder that no longer exists is removed by the name it was stored under.
  std::string folder = dir;
  // The text as given is tried first; that is the only way to match a folder that is gone, since
  // realpath fails for it. Only then is the canonical form tried.
  bool found = false;
  for (const std::string& shared : *s->publicFolderList) found = found || shared == folder;
  if (!found && CanonicalFolder(dir, &folder)) {
    for (const std::string& shared : *s->publicFolderList) found = found || shared == folder;
  }
  if (!found) {
    std::fprintf(stderr, "norvo settings: %s is not shared\n", dir.c_str());
    return 1;
  }
  // folder holds whichever form matched, so the entry is removed under its stored spelling.
  NorvoGlobalContext::RemovePublicFolderLocation(folder);
  std::printf("no longer shared: %s\n", folder.c_str());
  return -1;
}

int Account(NorvoGlobalSetting* s, int argc, char** argv) {
  std::string jid, password, server;
  // Options come in pairs; a trailing option with no value, or any unknown option, ends with exit
  // 2 before anything changes.
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) {
      std::fprintf(stderr, "norvo settings account: %s needs a value\n", arg.c_str());
      return 2;
    }
    const std::string value = argv[++i];
    if (arg == "--jid") {
      jid = value;
    } else if (arg == "--password") {
      password = value;
    } else if (arg == "--server") {
      server = value;
    } else {
      std::fprintf(stderr, "norvo settings account: unknown option %s\n", arg.c_str());
      return 2;
    }
  }
  const buzz::Jid account(jid);
  if (!account.IsValid() || account.node().empty() || password.empty()) {
    std::fprintf(stderr, "norvo settings account: give --jid USER@DOMAIN and --password\n");
    return 2;
  }
  if (!server.empty() && !ValidServer(server)) {
    std::fprintf(stderr, "norvo settings account: --server wants HOST or HOST:PORT\n");
    return 2;
  }
  // A long password is refused rather than cut short, unlike the user name below, which FitText
  // fits into the field.
  if (password.size() >= kNorvoTextFieldSize) {
    std::fprintf(stderr, "norvo settings account: the password is too long\n");
    return 2;
  }
  // A linked account is replaced whole.
  s->accountRefreshToken.clear();
  // The tokens and picture of a linked account are cleared, so show then reports a password
  // sign-in.
  s->accountAccessToken.clear();
  s->accountImgUrl.clear();
  s->accountUserName = NorvoGlobalContext::FitText(account.BareJid().Str(), kNorvoTextFieldSize);
  // The display name is simply the bare JID.
  s->accountDisplayName = s->accountUserName;
  s->accountPassword = password;
  s->accountServer = server;
  std::printf("account: %s, signs in with its password\n", s->accountUserName.c_str());
  return -1;
}

}  // namespace

int RunSettings(int argc, char** argv) {
  // With no action, usage goes to stderr with exit 2; with --help it goes to stdout with exit 0.
  if (argc < 2 || std::strcmp(argv[1], "--help") == 0) {
    PrintSettingsUsage(argc < 2 ? stderr : stdout);
    return argc < 2 ? 2 : 0;
  }
  const std::string action = argv[1];
  const bool known = action == "show" || action == "set" || action == "add-folder" ||
                     action == "remove-folder" || action == "account";
  // Argument counts include the word settings: "settings set hub-name X" is 4, "settings
  // add-folder DIR" is 3 and "settings show" is 2; account takes any number and checks its own.
  const int wanted = action == "set"                                         ? 4
                     : (action == "add-folder" || action == "remove-folder") ? 3
                                                                             : 2;
  if (!known || (action != "account" && argc != wanted)) {
    PrintSettingsUsage(stderr);
    return 2;
  }

  bool stored = false;
  std::string error;
  // A file that cannot be loaded stops every action, show included, with exit 1, so this command
  // never writes over it.
  if (!LoadStoredSettings(&stored, &error)) {
    std::fprintf(stderr, "norvo settings: %s\n", error.c_str());
    return 1;
  }
  NorvoGlobalSetting* s = NorvoGlobalContext::Instance();
  int result = 0;
  // show returns at once; every other action gives -1 for a change to save, or an exit status.
  if (action == "show") return Show(*s, stored);
  if (action == "set") result = Set(s, argv[2], argv[3]);
  if (action == "add-folder") result = AddFolder(s, argv[2]);
  if (action == "remove-folder") result = RemoveFolder(s, argv[2]);
  if (action == "account") result = Account(s, argc - 1, argv + 1);
  // A non-negative result is the exit status of a failed action, returned without touching the
  // file.
  if (result >= 0) return result;
  if (!SaveStoredSettings(&error)) {
    std::fprintf(stderr, "norvo settings: %s\n", error.c_str());
    return 1;
  }
  return 0;
}

}  // namespace norvo_tool

/*
 * Loads the hub's settings record from the encrypted user data store and saves it back, keeping
 * first runs, undecryptable, unreadable and damaged data apart so that failed loads can be
 * reported before anything is written. LoadStoredSettings sets up the shared global record that
 * SaveStoredSettings later encrypts and writes.
 */
#include "tools/stored_settings.h"

#include <cstdlib>

#include "client-core/NorvoGlobalContext.h"
#include "client-core/NorvoUserDataSave.h"
#include "client-core/NorvoWinUtilities.h"
#include "login/xmppconfig.h"
#include "platform/user_data_store.h"

namespace norvo_tool {

bool LoadStoredSettings(bool* stored, std::string* error) {
  NorvoGlobalContext::Init(NorvoAppRole_Hub);
  NorvoGlobalSetting* s = NorvoGlobalContext::Instance();
  s->hubName = NorvoUserDataSave::DefaultHubName();
  *stored = false;
  std::string document;
  const std::string where = platform::UserDataFilePath();
  switch (NorvoWinUtilities::LoadUserData2(&document)) {
    case NorvoUserDataLoad_Ok:
      break;
    case NorvoUserDataLoad_NoKey:
    case NorvoUserDataLoad_NoValue:
      // Missing data counts as a first run only when a settings file path exists, since otherwise
      // a later save would have nowhere to go.
      if (where.empty()) {
        *error = "no configuration folder known (set HOME or XDG_CONFIG_HOME)";
        return false;
      }
      return true;
    case NorvoUserDataLoad_DecryptFailed:
      *error = "the stored settings in " + where + " cannot be decrypted; nothing was changed";
      return false;
    default:
      *error = "the stored settings in " + where + " cannot be read; nothing was changed";
      return false;
  }
  *stored = true;
  const bool complete = NorvoWinUtilities::ParseUserData(document.c_str(), s);
  // Zeroes the decrypted text in place so the plaintext settings do not stay in memory.
  document.assign(document.size(), '\0');
  if (!complete) {
    // Saving now would drop what the damaged document still holds.
    *error = "the stored settings in " + where + " are damaged; nothing was changed";
    return false;
  }
  return true;
}

bool SaveStoredSettings(std::string* error) {
  NorvoGlobalSetting* s = NorvoGlobalContext::Instance();
  switch (NorvoUserDataSave::SaveUserData(s->hubName, s, nullptr)) {
    case NorvoUserDataSave_Ok:
      return true;
    case NorvoUserDataSave_StoreFailed:
      *error = "cannot write " + platform::UserDataFilePath();
      return false;
    default:
      *error = "the settings could not be encrypted; the stored ones are unchanged";
      return false;
  }
}

bool ParseCount(const std::string& text, int low, int high, int* out) {
  char* end = nullptr;
  const long n = std::strtol(text.c_str(), &end, 10);
  // Empty text needs its own check, because strtol then returns 0 with `end` at the terminator;
  // "12x" fails on `*end`, and "0" with low 1 fails the range.
  if (text.empty() || *end != '\0' || n < low || n > high) return false;
  *out = static_cast<int>(n);
  return true;
}

bool ValidServer(const std::string& text) {
  norvo_login::XmppServerAddress address;
  // Only the parse result matters; the parsed address is discarded.
  return norvo_login::ParseServerAddress(text, &address);
}

}  // namespace norvo_tool

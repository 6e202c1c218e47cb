/*
 * Saves the user settings: makes sure the record has a hub id, stores the hub name, then turns the
 * whole record into a document, encrypts it and hands the sealed bytes to the registry store. The
 * steps run in that order because the hub id and the name must already be in the record when
 * GenerateUserSettingString2 serialises it. The plaintext document is wiped as soon as encryption
 * has been tried. Each way out returns its own NorvoUserDataSaveResult, and only a successful
 * store returns NorvoUserDataSave_Ok.
 */
#include "client-core/NorvoUserDataSave.h"

#include <unistd.h>

#include <openssl/crypto.h>

#include <vector>

#include "client-core/NorvoWinUtilities.h"
#include "messaging/base/logging.h"
#include "platform/user_data_cipher.h"

namespace NorvoUserDataSave {

namespace {

constexpr size_t kMaxComputerName = 128;
constexpr char kFallbackHubName[] = "Norvo Music Hub";

// Space plus the control characters '\t' through '\r', which is the set isspace uses in the "C"
// locale, with no dependence on the current locale.
bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

std::string TrimWhiteSpace(std::string_view text) {
  while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
  return std::string(text);
}

std::string DefaultHubName() {
  std::vector<char> name(256, '\0');
  // The buffer is zero-filled and gethostname is given one byte less than its size, so the last
  // byte stays a terminator even when the host name is truncated; an empty name falls back like a
  // failed call.
  if (gethostname(name.data(), name.size() - 1) == 0 && name[0] != '\0') {
    return NorvoGlobalContext::FitText(name.data(), kMaxComputerName + 1);
  }
  return kFallbackHubName;
}

NorvoUserDataSaveResult SaveUserData(std::string_view hub_name_text, NorvoGlobalSetting* settings,
                                     std::string* hub_name_shown) {
  if (settings == nullptr) {
    LOG(LS_ERROR) << "NorvoUserDataSave::SaveUserData - No settings record";
    return NorvoUserDataSave_NoDocument;
  }
  // A hub id is created only once. If GenUUID fails, the save still goes ahead with the empty id.
  if (settings->hubId.empty()) {
    LOG(LS_INFO) << "NorvoUserDataSave::SaveUserData - hub id is not created yet, generate a new "
                    "one";
    std::string id;
    if (NorvoWinUtilities::GenUUID(&id)) {
      NorvoGlobalContext::StoreText(settings, &NorvoGlobalSetting::hubId, id);
      LOG(LS_INFO) << "NorvoUserDataSave::SaveUserData - Hub id created: " << settings->hubId;
    } else {
      LOG(LS_ERROR) << "NorvoUserDataSave::SaveUserData - Hub id cannot be created.";
    }
  } else {
    LOG(LS_INFO) << "NorvoUserDataSave::SaveUserData - hub id is already created, no need to "
                    "create a new one: "
                 << settings->hubId;
  }

  std::string name = TrimWhiteSpace(hub_name_text);
  // Input that is empty or only whitespace gets the default name, so the stored name is never
  // blank.
  if (name.empty()) name = DefaultHubName();
  const std::string stored =
      NorvoGlobalContext::StoreText(settings, &NorvoGlobalSetting::hubName, name);
  // The caller is shown the text StoreText returned, which is the stored form, not the raw input.
  if (hub_name_shown != nullptr) *hub_name_shown = stored;

  std::string document;
  if (NorvoWinUtilities::GenerateUserSettingString2(&document, settings) <= 0) {
    LOG(LS_ERROR) << "NorvoUserDataSave::SaveUserData - No document produced";
    return NorvoUserDataSave_NoDocument;
  }
  std::string sealed;
  platform::UserDataCipher cipher;
  bool encrypted = cipher.Encrypt(document, &sealed);
  // Wiped on both outcomes, before the early return, so no plaintext copy outlives the call.
  OPENSSL_cleanse(document.data(), document.size());
  // Nothing has been written yet at this point, so a failure here leaves the earlier saved data in
  // place.
  if (!encrypted) {
    LOG(LS_ERROR) << "NorvoUserDataSave::SaveUserData - Encryption failed: " << cipher.error_text()
                  << "; the stored data is unchanged";
    return NorvoUserDataSave_EncryptFailed;
  }
  if (!NorvoWinUtilities::SaveUserDataToRegistry(sealed)) return NorvoUserDataSave_StoreFailed;
  LOG(LS_INFO) << "NorvoUserDataSave::SaveUserData - Done";
  return NorvoUserDataSave_Ok;
}

}  // namespace NorvoUserDataSave

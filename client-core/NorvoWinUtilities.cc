/*
 * Converts text between UTF-8 and wide strings, turns the stored user data into a settings record
 * and back, and also registers autostart and makes random UUID text. Loading reads the platform's
 * user data file and decrypts it in LoadUserData2, then ParseUserData reads the XML into
 * NorvoGlobalSetting. Saving goes the other way: GenerateUserSettingString2 prints the XML, and
 * SaveUserDataToRegistry hands the bytes to the platform writer. Elements are looked up by name,
 * so the two sides may list them in different orders, but the element names must match.
 */
#include "client-core/NorvoWinUtilities.h"

#include <openssl/rand.h>
#include <tinyxml2.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "messaging/base/logging.h"
#include "platform/autostart.h"
#include "platform/user_data_cipher.h"
#include "platform/user_data_store.h"

namespace NorvoWinUtilities {

namespace {

// Stands in for any code point that cannot be encoded, and for any byte that cannot be decoded.
constexpr wchar_t kReplacement = 0xFFFD;

// Picks the byte count from the code point's range. For example, U+00E9 gives 0xC0|(0xE9>>6)=0xC3
// and 0x80|(0xE9&0x3F)=0xA9, which is C3 A9.
void AppendUtf8(char32_t c, std::string* out) {
  // Surrogate values are not characters, so they are written as U+FFFD, which encodes as EF BF BD.
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacement;
  if (c < 0x80) {
    out->push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (c >> 6)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (c >> 12)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (c >> 18)));
    out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// Like atoi (leading white space, a sign, the leading digits; no digits gives 0), but a value
// beyond the int range saturates instead of being undefined.
int ParseDecimal(const char* text) {
  const char* p = text;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  bool negative = false;
  // Only one sign is taken. In "--5" the second '-' is not a digit, so the result is 0.
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  long long value = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    value = value * 10 + (*p - '0');
    // Capping at INT_MAX+1 keeps the long long from overflowing on long digit runs, and still lets
    // "-2147483648" become INT_MIN after negation.
    if (value > static_cast<long long>(INT_MAX) + 1) value = static_cast<long long>(INT_MAX) + 1;
  }
  if (negative) value = -value;
  // Only the positive side needs this step. "99999999999" ends as INT_MAX, while "-99999999999"
  // stays at -(INT_MAX+1), which is INT_MIN.
  if (value > INT_MAX) value = INT_MAX;
  return static_cast<int>(value);
}

// The decrypted document for the trace file: on one line, with the refresh token and a
// password account's password left out.
std::string WithoutRefreshToken(const std::string& document) {
  std::string shown = document;
  for (char& c : shown) {
    // Line breaks become spaces so the logged document stays on one trace line.
    if (c == '\n' || c == '\r') c = ' ';
  }
  // Only the first occurrence of each element is masked.
  for (const char* name : {"refresh_token", "password"}) {
    const std::string open = std::string("<") + name + ">";
    const std::string close = std::string("</") + name + ">";
    size_t start = shown.find(open);
    if (start == std::string::npos) continue;
    start += open.size();
    size_t end = shown.find(close, start);
    // An element with no closing tag is masked up to the end of the text.
    if (end == std::string::npos) end = shown.size();
    shown.replace(start, end - start, "<not shown>");
  }
  return shown;
}

const tinyxml2::XMLElement* Child(const tinyxml2::XMLElement* root, const char* name) {
  return root->FirstChildElement(name);
}

// Copies the element's text into `field`, cut to `capacity`; no text leaves the field unchanged.
void ReadText(const tinyxml2::XMLElement* elem, const char* name, size_t capacity,
              std::string* field, bool secret) {
  const char* text = elem->GetText();
  if (text == nullptr) {
    LOG(LS_VERBOSE) << "NorvoWinUtilities::ParseUserData - " << name << ": NOT SET";
    return;
  }
  *field = NorvoGlobalContext::FitText(text, capacity);
  if (field->size() < std::strlen(text)) {
    LOG(LS_WARNING) << "NorvoWinUtilities::ParseUserData - " << name << " of " << std::strlen(text)
                    << " bytes cut to " << field->size() << " to fit its field";
  }
  // A secret field logs only its length, never its text.
  if (secret) {
    LOG(LS_VERBOSE) << "NorvoWinUtilities::ParseUserData - " << name << ": <" << field->size()
                    << " characters, not shown>";
  } else {
    LOG(LS_VERBOSE) << "NorvoWinUtilities::ParseUserData - " << name << ": " << *field;
  }
}

// A 0/1 flag: no text gives `empty_value`, anything but 0 or 1 is logged and gives `bad_value`.
int32_t ReadFlag(const tinyxml2::XMLElement* elem, const char* name, const char* label,
                 int32_t empty_value, int32_t bad_value) {
  const char* text = elem->GetText();
  if (text == nullptr) {
    LOG(LS_VERBOSE) << "NorvoWinUtilities::ParseUserData - " << name << ": NOT SET";
    return empty_value;
  }
  // Text without leading digits, such as "yes", parses as 0 and is accepted as a valid 0.
  int value = ParseDecimal(text);
  if (value != 0 && value != 1) {
    LOG(LS_ERROR) << "NorvoWinUtilities::ParseUserData - Corrupted " << label << " flag: " << value;
    return bad_value;
  }
  LOG(LS_VERBOSE) << "NorvoWinUtilities::ParseUserData - " << name << ": " << value;
  return value;
}

}  // namespace

std::string utf8_encode(const std::wstring& wstr) {
  std::string out;
  // The size of wstr is a lower bound on the output: ASCII takes one byte per character, and other
  // characters take more.
  out.reserve(wstr.size());
  for (wchar_t c : wstr) AppendUtf8(static_cast<char32_t>(c), &out);
  return out;
}

// Each byte that does not start a valid sequence becomes one U+FFFD, and decoding goes on at the
// next byte. For example, C3 28 gives U+FFFD then '(', and the overlong C0 80 gives two U+FFFD.
std::wstring utf8_decode(const std::string& str) {
  std::wstring out;
  out.reserve(str.size());
  const auto* s = reinterpret_cast<const unsigned char*>(str.data());
  const size_t n = str.size();
  size_t i = 0;
  while (i < n) {
    unsigned char b = s[i];
    size_t len = 0;
    char32_t c = 0;
    char32_t min = 0;
    if (b < 0x80) {
      out.push_back(static_cast<wchar_t>(b));
      ++i;
      continue;
    } else if ((b & 0xE0) == 0xC0) {
      len = 2, c = b & 0x1F, min = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
      len = 3, c = b & 0x0F, min = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
      len = 4, c = b & 0x07, min = 0x10000;
    }
    // len stays 0 for a stray continuation byte (10xxxxxx) and for lead bytes F8 to FF. The length
    // test also rejects a sequence that is cut off by the end of the string.
    bool ok = len != 0 && i + len <= n;
    for (size_t k = 1; ok && k < len; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) {
        ok = false;
      } else {
        c = (c << 6) | (s[i + k] & 0x3F);
      }
    }
    // Overlong forms, surrogates and values past U+10FFFF are not characters.
    if (ok && (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))) ok = false;
    if (ok) {
      out.push_back(static_cast<wchar_t>(c));
      i += len;
    } else {
      out.push_back(kReplacement);
      ++i;
    }
  }
  return out;
}

std::string ws2s(const std::wstring& wstr) { return utf8_encode(wstr); }
std::wstring s2ws(const std::string& str) { return utf8_decode(str); }

bool ConvertCharArrayToLPCWSTR(const char* in, wchar_t* out, size_t out_size) {
  // out_size counts wide characters, including the terminator. A missing buffer is the only
  // failure.
  if (out == nullptr || out_size == 0) return false;
  std::wstring wide = utf8_decode(in == nullptr ? std::string() : std::string(in));
  // Longer text is cut to fit. With out_size 4, "hello" becomes "hel" followed by a terminator. A
  // null `in` gives an empty string.
  size_t count = std::min(wide.size(), out_size - 1);
  std::wmemcpy(out, wide.data(), count);
  out[count] = L'\0';
  return true;
}

bool replace(std::string& str, const std::string& from, const std::string& to) {
  // An empty `from` would match at position 0, so it is refused. Only the first match is replaced.
  if (from.empty()) return false;
  size_t pos = str.find(from);
  if (pos == std::string::npos) return false;
  str.replace(pos, from.size(), to);
  return true;
}

_NorvoUserDataLoadResult LoadUserData2(std::string* result) {
  // The result is cleared first, so every failure leaves it empty.
  result->clear();
  std::string sealed;
  // Maps each platform read outcome to a load result. A missing folder reports NoKey, while an
  // oversized file is reported the same way as a failed decryption.
  switch (platform::ReadUserDataFile(&sealed)) {
    case platform::UserDataReadResult::kOk:
      break;
    case platform::UserDataReadResult::kNoFolder:
      LOG(LS_INFO) << "NorvoWinUtilities::LoadUserData2 - Didn't find folder 'NorvoHub' under \""
                   << platform::UserDataFolder() << "\", no data to load";
      return NorvoUserDataLoad_NoKey;
    case platform::UserDataReadResult::kNoFile:
      LOG(LS_WARNING) << "NorvoWinUtilities::LoadUserData2 - 'NorvoHub' doesn't have 'UserData'";
      return NorvoUserDataLoad_NoValue;
    case platform::UserDataReadResult::kNotAFile:
      LOG(LS_ERROR) << "NorvoWinUtilities::LoadUserData2 - \"" << platform::UserDataFilePath()
                    << "\" is not a regular file, ignored";
      return NorvoUserDataLoad_NoValue;
    case platform::UserDataReadResult::kTooLarge:
      LOG(LS_ERROR) << "NorvoWinUtilities::LoadUserData2 - \"" << platform::UserDataFilePath()
                    << "\" is larger than " << platform::kMaxUserDataFileSize
                    << " bytes, not user data; ignored";
      return NorvoUserDataLoad_DecryptFailed;
    case platform::UserDataReadResult::kReadFailed:
      LOG_ERRNO(LS_ERROR) << "NorvoWinUtilities::LoadUserData2 - Failed to read \""
                          << platform::UserDataFilePath() << "\"";
      return NorvoUserDataLoad_NoValue;
  }
  std::string plain;
  platform::UserDataCipher cipher;
  // The size was bounded when the file was read, so holding the text cannot fail here.
  bool decrypted = cipher.Decrypt(sealed, &plain);
  if (!decrypted) {
    LOG(LS_ERROR) << "NorvoWinUtilities::LoadUserData2 - User data decyption failed returned an "
                     "error: "
                  << cipher.error_text() << " (" << sealed.size() << " bytes)";
    return NorvoUserDataLoad_DecryptFailed;
  }
  // The trace gets the masked copy, so the refresh token and password never reach the log.
  LOG(LS_VERBOSE) << "NorvoWinUtilities::LoadUserData2 - Decrypted user data: "
                  << WithoutRefreshToken(plain);
  *result = std::move(plain);
  return NorvoUserDataLoad_Ok;
}

// Fields are written as their rows are read. When a later required element is missing, the call
// returns false with the earlier fields already overwritten.
bool ParseUserData(const char* data, NorvoGlobalSetting* settings) {
  if (data == nullptr) {
    LOG(LS_ERROR) << "NorvoWinUtilities::ParseUserData - Input is null, do nothing";
    return false;
  }
  if (settings == nullptr) {
    LOG(LS_ERROR) << "NorvoWinUtilities::ParseUserData - No settings record, do nothing";
    return false;
  }
  // PRESERVE_WHITESPACE keeps names and folder paths exactly as written, including any spaces.
  tinyxml2::XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
  tinyxml2::XMLError err = doc.Parse(data);
  if (err != tinyxml2::XML_SUCCESS) {
    LOG(LS_ERROR) << "NorvoWinUtilities::ParseUserData - FATAL ERROR - Cannot parse user data, "
                     "code: "
                  << static_cast<int>(err) << " (" << doc.ErrorStr() << ")";
    return false;
  }
  const tinyxml2::XMLElement* root = doc.FirstChildElement("norvopc");
  if (root == nullptr) {
    LOG(LS_ERROR) << "NorvoWinUtilities::ParseUserData - Could not find root config element.";
    return false;
  }

  // The pointer to member lets one loop fill every text setting.
  struct TextRow {
    const char* element;
    const char* missing;  // nullptr: a missing element is only a warning
    size_t capacity;
    std::string NorvoGlobalSetting::*field;
    bool secret;
  };
  // In the order the rows are processed; a missing required element stops the parse there.
  const TextRow kTextRows[] = {
      {"username", "Could not find userElem.", kNorvoTextFieldSize,
       &NorvoGlobalSetting::accountUserName, false},
      {"refresh_token", nullptr, kNorvoTextFieldSize, &NorvoGlobalSetting::accountRefreshToken,
       true},
      {"dspname", "Could not find dspNameElem.", kNorvoTextFieldSize,
       &NorvoGlobalSetting::accountDisplayName, false},
      {"imgurl", "Could not find imgUrlElem.", kNorvoImgUrlFieldSize,
       &NorvoGlobalSetting::accountImgUrl, false},
      {"hubname", "Could not find hubNameElem.", kNorvoTextFieldSize, &NorvoGlobalSetting::hubName,
       false},
      {"hubid", "Could not find hubIdElem.", kNorvoHubIdFieldSize, &NorvoGlobalSetting::hubId,
       false},
      {"password", nullptr, kNorvoTextFieldSize, &NorvoGlobalSetting::accountPassword, true},
      {"xmpp_server", nullptr, kNorvoTextFieldSize, &NorvoGlobalSetting::accountServer, false},
  };
  // username, dspname, imgurl, hubname and hubid are required. refresh_token, password and
  // xmpp_server may be absent, and a record without them keeps its old values.
  for (const TextRow& row : kTextRows) {
    const tinyxml2::XMLElement* elem = Child(root, row.element);
    if (elem == nullptr) {
      if (row.missing == nullptr) {
        LOG(LS_WARNING) << "NorvoWinUtilities::ParseUserData - Could not find " << row.element
                        << " element";
        continue;
      }
      LOG(LS_ERROR) << "NorvoWinUtilities::ParseUserData - " << row.missing;
      return false;
    }
    // If the element is present but empty, ReadText leaves the field unchanged.
    ReadText(elem, row.element, row.capacity, &(settings->*row.field), row.secret);
  }

  struct FlagRow {
    const char* element;
    const char* label;  // in the "Corrupted ... flag" line
    const char* missing;
    int32_t empty_value;
    int32_t bad_value;
    int32_t NorvoGlobalSetting::*field;
  };
  // rescanneeded falls back to 1 when it is empty or corrupt, and the other three flags fall back
  // to 0. All four elements are required.
  const FlagRow kFlagRows[] = {
      {"rescanneeded", "rescan", "Could not find rescanElem.", 1, 1,
       &NorvoGlobalSetting::iRescanNeeded},
      {"autologin_sys", "autologin_sys", "Could not find autoElem.", 0, 0,
       &NorvoGlobalSetting::iAutoLoginAtSysStartup},
      {"autologin_app", "autologin_app", "Could not find autoLogInAppElem.", 0, 0,
       &NorvoGlobalSetting::iAutoLoginAtAppStartup},
      {"allow_friend_ac", "allow_friend_ac", "Could not find allowFAcElem.", 0, 0,
       &NorvoGlobalSetting::iAllowFriendAccess},
  };
  for (const FlagRow& row : kFlagRows) {
    const tinyxml2::XMLElement* elem = Child(root, row.element);
    if (elem == nullptr) {
      LOG(LS_ERROR) << "NorvoWinUtilities::ParseUserData - " << row.missing;
      return false;
    }
    settings->*row.field = ReadFlag(elem, row.element, row.label, row.empty_value, row.bad_value);
  }

  const tinyxml2::XMLElement* max_elem = Child(root, "max_concurrent_str");
  if (max_elem == nullptr) {
    LOG(LS_ERROR) << "NorvoWinUtilities::ParseUserData - Could not find maxConStreamElem.";
    return false;
  }
  // An empty element means 1. A value outside 1 to 5, such as "7", is logged and replaced by 1.
  if (max_elem->GetText() == nullptr) {
    settings->iMaxConcurrentStreaming = 1;
  } else {
    int value = ParseDecimal(max_elem->GetText());
    if (value < 1 || value > 5) {
      LOG(LS_ERROR) << "NorvoWinUtilities::ParseUserData - Corrupted max_concurrent_str: " << value
                    << ", use 1";
      value = 1;
    }
    settings->iMaxConcurrentStreaming = value;
  }
  LOG(LS_VERBOSE) << "NorvoWinUtilities::ParseUserData - max_concurrent_str: "
                  << settings->iMaxConcurrentStreaming;

  // The list is created on the first parse and reused after that.
  if (!settings->publicFolderList) {
    settings->publicFolderList = std::make_unique<std::list<std::string>>();
  }
  std::list<std::string>& folders = *settings->publicFolderList;
  // The list is cleared before the element is looked up, so a missing publicfolders returns false
  // with an empty list.
  folders.clear();
  const tinyxml2::XMLElement* folders_elem = Child(root, "publicfolders");
  if (folders_elem == nullptr) {
    LOG(LS_ERROR) << "NorvoWinUtilities::ParseUserData - publicfolder element not found";
    return false;
  }
  const char* text = folders_elem->GetText();
  if (text == nullptr) {
    LOG(LS_VERBOSE) << "NorvoWinUtilities::ParseUserData - publicfolder: NOT SET";
    // An empty element is a success with no folders.
    return true;
  }
  // Folders are kept whole whatever their length: a cut path would name another folder.
  std::string_view rest(text);
  // Splits on the separator and skips empty pieces. A, separator, separator, B, separator yields
  // the list A, B, and the trailing separator adds nothing.
  while (!rest.empty()) {
    size_t sep = rest.find(kNorvoFolderSeparator);
    std::string_view piece = rest.substr(0, sep);
    if (!piece.empty()) {
      folders.emplace_back(piece);
      LOG(LS_VERBOSE) << "NorvoWinUtilities::ParseUserData - publicfolder: " << folders.back();
    }
    if (sep == std::string_view::npos) break;
    rest.remove_prefix(sep + 1);
  }
  return true;
}

int GenerateUserSettingString2(std::string* result, const NorvoGlobalSetting* settings) {
  // The result is cleared first, so every failure leaves it empty and returns 0.
  result->clear();
  if (settings == nullptr) {
    LOG(LS_ERROR) << "NorvoWinUtilities::GenerateUserSettingString2 - No settings record";
    return 0;
  }
  // Each folder is followed by a separator, including the last one. ParseUserData skips the empty
  // last piece, so the list reads back the same apart from any empty folder names.
  std::string folders;
  if (settings->publicFolderList) {
    for (const std::string& folder : *settings->publicFolderList) {
      folders += folder;
      folders += kNorvoFolderSeparator;
    }
  }
  tinyxml2::XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
  tinyxml2::XMLElement* root = doc.NewElement("norvopc");
  doc.InsertEndChild(root);
  // Adds each element under the root in the order of the calls below.
  auto add = [&doc, root](const char* name, const std::string& value) {
    tinyxml2::XMLElement* elem = doc.NewElement(name);
    // An empty value is an empty element, without a text node.
    if (!value.empty()) elem->SetText(value.c_str());
    root->InsertEndChild(elem);
  };
  add("username", settings->accountUserName);
  add("refresh_token", settings->accountRefreshToken);
  add("hubname", settings->hubName);
  add("dspname", settings->accountDisplayName);
  add("imgurl", settings->accountImgUrl);
  add("hubid", settings->hubId);
  add("rescanneeded", std::to_string(settings->iRescanNeeded));
  add("autologin_sys", std::to_string(settings->iAutoLoginAtSysStartup));
  add("autologin_app", std::to_string(settings->iAutoLoginAtAppStartup));
  add("allow_friend_ac", std::to_string(settings->iAllowFriendAccess));
  add("max_concurrent_str", std::to_string(settings->iMaxConcurrentStreaming));
  add("publicfolders", folders);
  // Only a password account writes these, so other documents keep their shape.
  if (!settings->accountPassword.empty()) {
    add("password", settings->accountPassword);
    add("xmpp_server", settings->accountServer);
  }

  tinyxml2::XMLPrinter printer;
  doc.Print(&printer);
  // CStrSize counts the terminating NUL, so a size of 1 or less means nothing was printed.
  if (printer.CStrSize() <= 1) {
    LOG(LS_ERROR) << "NorvoWinUtilities::GenerateUserSettingString2 - Failed to produce the "
                     "document";
    return 0;
  }
  // Copies the text without the NUL, so the returned length is the byte count of the document.
  result->assign(printer.CStr(), static_cast<size_t>(printer.CStrSize() - 1));
  // The length is returned as an int, so a document larger than INT_MAX is refused.
  if (result->size() > static_cast<size_t>(INT_MAX)) {
    LOG(LS_ERROR) << "NorvoWinUtilities::GenerateUserSettingString2 - Document too large: "
                  << result->size();
    result->clear();
    return 0;
  }
  return static_cast<int>(result->size());
}

bool SaveUserDataToRegistry(std::string_view data) {
  if (!platform::WriteUserDataFile(data)) {
    LOG_ERRNO(LS_ERROR) << "NorvoWinUtilities::SaveUserDataToRegistry - Failed to write \""
                        << platform::UserDataFilePath() << "\"; the previous data is kept";
    return false;
  }
  // The bytes are handed to the platform writer exactly as given.
  LOG(LS_INFO) << "NorvoWinUtilities::SaveUserDataToRegistry - " << data.size()
               << " bytes written to \"" << platform::UserDataFilePath() << "\"";
  return true;
}

bool EnableAutoStart() {
  LOG(LS_INFO) << "NorvoWinUtilities - EnableAutoStart";
  // The entry records the executable's path at the time of the call.
  std::string path = platform::CurrentExecutablePath();
  LOG(LS_INFO) << "NorvoWinUtilities - EnableAutoStart, app path is: " << path;
  if (!platform::WriteAutostartEntry(path)) {
    LOG_ERRNO(LS_ERROR) << "NorvoWinUtilities - EnableAutoStart, cannot write \""
                        << platform::AutostartEntryPath() << "\"";
    return false;
  }
  return true;
}

bool GenUUID(std::string* result) {
  result->clear();
  unsigned char b[16];
  // RAND_bytes returns 1 only on success. On failure the result stays empty.
  if (RAND_bytes(b, sizeof(b)) != 1) {
    LOG(LS_ERROR) << "NorvoWinUtilities:GenUUID: no random bits available";
    return false;
  }
  // The first eight bytes make three big-endian numbers of 32, 16 and 16 bits, and the last eight
  // bytes are printed one by one.
  unsigned long data1 = (static_cast<unsigned long>(b[0]) << 24) |
                        (static_cast<unsigned long>(b[1]) << 16) |
                        (static_cast<unsigned long>(b[2]) << 8) | b[3];
  unsigned data2 = (static_cast<unsigned>(b[4]) << 8) | b[5];
  unsigned data3 = (static_cast<unsigned>(b[6]) << 8) | b[7];
  // 64 is more than the 36 characters of the longest text plus its NUL.
  char text[64];
  // %.2 sets a minimum of two digits, so a number with leading zero bytes prints shorter. For
  // example, a data2 of 0x0012 prints as "12".
  std::snprintf(text, sizeof(text), "%.2lX-%.2X-%.2X-%.2X%.2X-%.2X%.2X%.2X%.2X%.2X%.2X", data1,
                data2, data3, b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  *result = text;
  LOG(LS_INFO) << "NorvoWinUtilities:GenUUID: " << *result;
  return true;
}

}  // namespace NorvoWinUtilities

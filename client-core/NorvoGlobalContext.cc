/*
 * Holds the single process-wide NorvoGlobalSetting record behind Instance(); Init creates it or
 * resets it in place, and small free functions read and write it. Three kinds of guard cover its
 * fields. The text mutex serialises every StoreText and LoadText on any record, so a string is
 * never copied while it is being reassigned. The context mutex covers reads of the audio chunk
 * index and the stop-play flag, and the two session switches go through atomic_ref. Text reaches
 * callers either as a std::string copy or, through CopyOut, as a terminated copy cut by FitText to
 * fit a kNorvoTextFieldSize buffer. Before Init, the getters fall back to 0, false, "" or the hub
 * role, and the setters return without effect.
 */
#include "client-core/NorvoGlobalContext.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

#include "client-core/NorvoLogger.h"
#include "client-core/NorvoThreadUtil.h"
#include "messaging/base/logging.h"

namespace NorvoGlobalContext {

namespace {

// Owner of the one settings record, null until the first Init; nothing in this file releases it.
// As a function-local static it is built on first call, and the language orders that construction
// even when another thread reaches it first.
std::unique_ptr<NorvoGlobalSetting>& Record() {
  static std::unique_ptr<NorvoGlobalSetting> record;
  return record;
}

// Guards the reads of lastAvailableAudioChunkFileIdx and bStopPlayStarted; Init sets it up through
// NorvoThreadUtil before it creates or resets the record.
JMutex& ContextMutex() {
  static JMutex mutex;
  return mutex;
}

// One lock shared by the text fields of every record, not one per record: StoreText, LoadText and
// the reset in Init all take it, so a copy never overlaps a reassignment of the same string.
std::mutex& TextMutex() {
  static std::mutex mutex;
  return mutex;
}

// A field one thread writes while others read it.
std::atomic_ref<int32_t> SharedField(int32_t& field) { return std::atomic_ref<int32_t>(field); }

// A copy of a text field of the global record, or "" before Init, taken through LoadText so it
// holds the text lock.
std::string TextOf(const std::string NorvoGlobalSetting::*field) {
  return LoadText(Record().get(), field);
}

// Fills a caller's buffer of kNorvoTextFieldSize bytes: the text is cut to at most 129 bytes, so
// with its terminator it takes at most 130 and never overruns; a null buffer is left untouched.
void CopyOut(const std::string NorvoGlobalSetting::*field, char* out) {
  if (out == nullptr) return;
  std::string text = FitText(TextOf(field), kNorvoTextFieldSize);
  // The + 1 copies the terminator that c_str() guarantees after the last byte.
  std::memcpy(out, text.c_str(), text.size() + 1);
}

// A credential never goes to the trace file in clear; its presence and length are enough to
// tell a linked account from a broken one.
std::string MaskedSecret(const std::string& secret) {
  // Empty stays empty, so an unset token shows as blank in the log.
  if (secret.empty()) return "";
  return "<" + std::to_string(secret.size()) + " characters, not shown>";
}

}  // namespace

// Returns at most capacity - 1 bytes, leaving room for a terminator in a buffer of capacity bytes.
// For example, take "ab" followed by the two-byte é (C3 A9) with capacity 4: limit is 3, and
// text[3] is A9, a continuation byte, so cut steps back to 2, where C3 is a lead byte, and the
// result is "ab" rather than a split character.
std::string FitText(std::string_view text, size_t capacity) {
  // A zero capacity has no room even for the terminator; returning here also keeps capacity - 1
  // from wrapping around.
  if (capacity == 0) return std::string();
  size_t limit = capacity - 1;
  // A text that fits is returned whole; with a capacity of npos the limit is npos - 1, so the user
  // data folder is never cut.
  if (text.size() <= limit) return std::string(text);
  // cut starts at the first byte that would be dropped, which is in range because the text is
  // longer than limit.
  size_t cut = limit;
  // Step back over continuation bytes so the cut falls before a character's lead byte.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return std::string(text.substr(0, cut));
}

// Compares member pointers, so only these exact fields get their own sizes; every other text field
// gets kNorvoTextFieldSize.
size_t TextCapacity(std::string NorvoGlobalSetting::*field) {
  if (field == &NorvoGlobalSetting::accountImgUrl) return kNorvoImgUrlFieldSize;
  if (field == &NorvoGlobalSetting::hubId) return kNorvoHubIdFieldSize;
  if (field == &NorvoGlobalSetting::appUserDataDir) return std::string::npos;  // never cut
  return kNorvoTextFieldSize;
}

// Cuts the text before locking and holds the lock only for the assignment. With a null record it
// still returns the cut text, so a caller can learn what would be stored.
std::string StoreText(NorvoGlobalSetting* settings, std::string NorvoGlobalSetting::*field,
                      std::string_view text) {
  std::string stored = FitText(text, TextCapacity(field));
  if (settings == nullptr) return stored;
  std::lock_guard<std::mutex> lock(TextMutex());
  settings->*field = stored;
  return stored;
}

// Returns by value while the lock is held, so the copy completes before any StoreText can replace
// the string.
std::string LoadText(const NorvoGlobalSetting* settings,
                     const std::string NorvoGlobalSetting::*field) {
  if (settings == nullptr) return std::string();
  std::lock_guard<std::mutex> lock(TextMutex());
  return settings->*field;
}

// A repeat call resets the existing record in place instead of replacing it, so pointers from
// Instance keep their address.
void Init(NorvoAppRole role) {
  NorvoLogger::Info("NorvoGlobalContext::Init");
  NorvoThreadUtil::InitMutex(&ContextMutex());

  std::unique_ptr<NorvoGlobalSetting>& record = Record();
  if (record) {
    // The reset assigns the whole record, strings included, so it holds the text lock against
    // concurrent LoadText copies. It also sets publicFolderList back to null, which the hub branch
    // below recreates.
    std::lock_guard<std::mutex> lock(TextMutex());
    *record = NorvoGlobalSetting();
  } else {
    record = std::make_unique<NorvoGlobalSetting>();
  }
  NorvoGlobalSetting* s = record.get();
  // Defaults for every role: preview on at 310 by 240, and one concurrent stream.
  s->bShareImgPreviewEnbaled = 1;
  s->imgPreviewWidth = 310;
  s->imgPreviewHeight = 240;
  s->appRole = role;
  s->iMaxConcurrentStreaming = 1;

  // Only the hub role gets a folder list, so for any other role AddPublicFolderLocation and
  // RemovePublicFolderLocation log the call and ignore it.
  if (role == NorvoAppRole_Hub) {
    NorvoLogger::Info("NorvoGlobalContext::Init - Role is HUB");
    s->publicFolderList = std::make_unique<std::list<std::string>>();
    s->iRescanNeeded = 1;
    s->iAutoLoginAtSysStartup = 1;
    s->iAutoLoginAtAppStartup = 0;
    // 20 MB becomes 20 * 1024 * 1024 = 20971520 bytes, which fits an int32_t.
    s->iMediaStreamFileMaxSizeBytes = NORVO_MAX_MUSIC_FILE_SIZE_MB * 1024 * 1024;
    s->iMediaStreamFileMinDuration = NORVO_MIN_MUSIC_DURATION_SEC;
    NorvoLogger::Info("NorvoGlobalContext::Init - NORVO_BUFFER_WINDOW: %d", NORVO_BUFFER_WINDOW);
    NorvoLogger::Info("NorvoGlobalContext::Init - NORVO_BUFWIN_THRESHOLD_SEC: %d",
                      NORVO_BUFWIN_THRESHOLD_SEC);
    NorvoLogger::Info("NorvoGlobalContext::Init - NORVO_MAX_MUSIC_FILE_SIZE_MB: %d",
                      NORVO_MAX_MUSIC_FILE_SIZE_MB);
    NorvoLogger::Info("NorvoGlobalContext::Init - NORVO_MIN_MUSIC_DURATION_SEC: %d",
                      NORVO_MIN_MUSIC_DURATION_SEC);
    NorvoLogger::Info("NorvoGlobalContext::Init - NORVO_TIMEOUT_WAIT_SESSION_RELEASED: %d",
                      NORVO_TIMEOUT_WAIT_SESSION_RELEASED);
    NorvoLogger::Info("NorvoGlobalContext::Init - NORVO_SESSION_MGR_TIMEOUT: %d",
                      NORVO_SESSION_MGR_TIMEOUT);
  }
  NorvoLogger::Info("NorvoGlobalContext::Done");
}

// Null before Init, and the same address after any later Init.
NorvoGlobalSetting* Instance() { return Record().get(); }

NorvoAppRole GetAppRole() {
  const NorvoGlobalSetting* s = Instance();
  // Before Init the role reads as hub.
  return s == nullptr ? NorvoAppRole_Hub : s->appRole;
}

int GetPreviewImgWidth() { return Instance() == nullptr ? 0 : Instance()->imgPreviewWidth; }
int GetPreviewImgHeight() { return Instance() == nullptr ? 0 : Instance()->imgPreviewHeight; }
bool IsImgPreviewEnabled() {
  return Instance() != nullptr && Instance()->bShareImgPreviewEnbaled != 0;
}

// Lock and unlock are paired by hand, so any return placed between them would leave the context
// mutex held.
int GetLastAvailableAudioChunkFileIdx() {
  if (Instance() == nullptr) return 0;
  NorvoThreadUtil::MutexLock(&ContextMutex());
  int idx = Instance()->lastAvailableAudioChunkFileIdx;
  NorvoThreadUtil::MutexUnlock(&ContextMutex());
  return idx;
}

bool IsStopPlayStarted() {
  if (Instance() == nullptr) return false;
  NorvoThreadUtil::MutexLock(&ContextMutex());
  bool started = Instance()->bStopPlayStarted;
  NorvoThreadUtil::MutexUnlock(&ContextMutex());
  return started;
}

// Each buffer must hold kNorvoTextFieldSize bytes; the copy goes through the text lock, like the
// string getters.
void GetDeviceName(char* out) { CopyOut(&NorvoGlobalSetting::deviceName, out); }
void GetAppVersion(char* out) { CopyOut(&NorvoGlobalSetting::appVersion, out); }
void GetCurrentMusicUri(char* out) {
  LOG(LS_VERBOSE) << "NorvoGlobalContext::GetCurrentMusicUri";
  CopyOut(&NorvoGlobalSetting::currentMusicUri, out);
}

std::string GetCurrentServerNodeJid() {
  LOG(LS_VERBOSE) << "NorvoGlobalContext::GetCurrentServerNodeJid";
  return TextOf(&NorvoGlobalSetting::currentServerNodeJid);
}
std::string GetHubName() {
  LOG(LS_VERBOSE) << "NorvoGlobalContext::GetHubName";
  return TextOf(&NorvoGlobalSetting::hubName);
}
std::string GetHubId() {
  LOG(LS_VERBOSE) << "NorvoGlobalContext::GetHubId";
  return TextOf(&NorvoGlobalSetting::hubId);
}
std::string GetAccountUserName() { return TextOf(&NorvoGlobalSetting::accountUserName); }
std::string GetAccountDisplayName() { return TextOf(&NorvoGlobalSetting::accountDisplayName); }
std::string GetAccountImgUrl() { return TextOf(&NorvoGlobalSetting::accountImgUrl); }
// Returns a pointer into the record's string, not a copy, so it stays valid only until
// appUserDataDir is next assigned.
const char* GetAppUserDataDir() {
  const NorvoGlobalSetting* s = Instance();
  return s == nullptr ? "" : s->appUserDataDir.c_str();
}

// A null dir clears the folder; the path is stored whole, never cut.
void SetAppUserDataDir(const char* dir) {
  if (Instance() == nullptr) return;
  Instance()->appUserDataDir = dir == nullptr ? "" : dir;
}

bool IsAccountLinked() { return Instance() != nullptr && Instance()->bAccountLinked; }
void SetAccountLinked(bool linked) {
  if (Instance() != nullptr) Instance()->bAccountLinked = linked;
}

bool GetAutoLoginAtAppStartup() {
  return Instance() != nullptr && Instance()->iAutoLoginAtAppStartup != 0;
}
void SetAutoLoginAtAppStartup(bool on) {
  if (Instance() != nullptr) Instance()->iAutoLoginAtAppStartup = on ? 1 : 0;
}
bool GetAutoLoginAtSysStartup() {
  return Instance() != nullptr && Instance()->iAutoLoginAtSysStartup != 0;
}
void SetAutoLoginAtSysStartup(bool on) {
  if (Instance() != nullptr) Instance()->iAutoLoginAtSysStartup = on ? 1 : 0;
}
// The window changes these two while a session runs, and the client thread reads them for each
// request it admits: both sides go through atomic accesses.
bool GetAllowFriendAccess() {
  // Each load and store through atomic_ref is a single atomic int32_t access, so the reading
  // thread sees either the old value or the new one.
  return Instance() != nullptr && SharedField(Instance()->iAllowFriendAccess).load() != 0;
}
void SetAllowFriendAccess(bool on) {
  if (Instance() != nullptr) SharedField(Instance()->iAllowFriendAccess).store(on ? 1 : 0);
}
int GetMaxConcurrentStreaming() {
  return Instance() == nullptr ? 0 : SharedField(Instance()->iMaxConcurrentStreaming).load();
}
void SetMaxConcurrentStreaming(int count) {
  // The count is stored as given; keeping it in range is the caller's job.
  if (Instance() != nullptr) SharedField(Instance()->iMaxConcurrentStreaming).store(count);
}
void SetRescanNeeded(bool needed) {
  if (Instance() != nullptr) Instance()->iRescanNeeded = needed ? 1 : 0;
}

// Duplicates are kept: adding the same path twice gives two entries, and a later remove takes out
// only the first.
void AddPublicFolderLocation(const std::string& loc) {
  LOG(LS_INFO) << "NorvoGlobalContext:AddPublicFolderLocation: " << loc;
  NorvoGlobalSetting* s = Instance();
  // The record before Init has no list, and neither does a non-hub role.
  if (s == nullptr || !s->publicFolderList) {
    LOG(LS_ERROR) << "NorvoGlobalContext:AddPublicFolderLocation: no folder list, ignored";
    return;
  }
  s->publicFolderList->push_back(loc);
  s->iRescanNeeded = 1;
}

void RemovePublicFolderLocation(const std::string& loc) {
  LOG(LS_INFO) << "NorvoGlobalContext:RemovePublicFolderLocation: " << loc;
  NorvoGlobalSetting* s = Instance();
  if (s == nullptr || !s->publicFolderList) {
    LOG(LS_ERROR) << "NorvoGlobalContext:RemovePublicFolderLocation: no folder list, ignored";
    return;
  }
  std::list<std::string>& folders = *s->publicFolderList;
  // std::find compares the strings byte for byte, so paths that differ only in case or in a
  // trailing separator are different entries.
  auto it = std::find(folders.begin(), folders.end(), loc);
  if (it != folders.end()) {
    LOG(LS_INFO) << "NorvoGlobalContext:Folder located in the list, remove it now.";
    folders.erase(it);
  }
  // Set even when nothing was removed, so removing an unknown path still asks for a rescan.
  s->iRescanNeeded = 1;
  LOG(LS_INFO) << "NorvoGlobalContext:RemovePublicFolderLocation:Current share folder list size: "
               << folders.size();
}

// Logs the tunables, then the record's fields. Only the refresh token is masked, and the access
// token, password and server are not written at all.
void LogConfigData() {
  const NorvoGlobalSetting* s = Instance();
  if (s == nullptr) {
    LOG(LS_ERROR) << "NorvoGlobalContext::LogConfigData: no settings record";
    return;
  }
// A local macro, undefined at the end of the function; value is parenthesised so that a ?:
// expression streams as one operand.
#define NORVO_CONFIG_LINE(label, value) \
  LOG(LS_INFO) << "NorvoGlobalContext::LogConfigData: " << label << (value)
  NORVO_CONFIG_LINE("NORVO_BUFFER_WINDOW = ", NORVO_BUFFER_WINDOW);
  NORVO_CONFIG_LINE("NORVO_BUFWIN_THRESHOLD_SEC = ", NORVO_BUFWIN_THRESHOLD_SEC);
  NORVO_CONFIG_LINE("NORVO_MAX_MUSIC_FILE_SIZE_MB = ", NORVO_MAX_MUSIC_FILE_SIZE_MB);
  NORVO_CONFIG_LINE("NORVO_MIN_MUSIC_DURATION_SEC = ", NORVO_MIN_MUSIC_DURATION_SEC);
  NORVO_CONFIG_LINE("NORVO_TIMEOUT_WAIT_SESSION_RELEASED = ", NORVO_TIMEOUT_WAIT_SESSION_RELEASED);
  NORVO_CONFIG_LINE("NORVO_SESSION_MGR_TIMEOUT = ", NORVO_SESSION_MGR_TIMEOUT);
  NORVO_CONFIG_LINE("pNorvoGlobalSetting->imgPreviewWidth = ", s->imgPreviewWidth);
  NORVO_CONFIG_LINE("pNorvoGlobalSetting->imgPreviewHeight = ", s->imgPreviewHeight);
  NORVO_CONFIG_LINE("pNorvoGlobalSetting->appRole = ", static_cast<int>(s->appRole));
  NORVO_CONFIG_LINE("pNorvoGlobalSetting->iMaxConcurrentStreaming = ", s->iMaxConcurrentStreaming);
  NORVO_CONFIG_LINE("pNorvoGlobalSetting->bShareImgPreviewEnbaled = ", s->bShareImgPreviewEnbaled);
  NORVO_CONFIG_LINE("pNorvoGlobalSetting->iRescanNeeded = ", s->iRescanNeeded);
  NORVO_CONFIG_LINE("pNorvoGlobalSetting->iAutoLoginAtSysStartup = ", s->iAutoLoginAtSysStartup);
  NORVO_CONFIG_LINE("pNorvoGlobalSetting->iAutoLoginAtAppStartup = ", s->iAutoLoginAtAppStartup);
  NORVO_CONFIG_LINE("pNorvoGlobalSetting->iMediaStreamFileMaxSizeBytes = ",
                    s->iMediaStreamFileMaxSizeBytes);
  NORVO_CONFIG_LINE("pNorvoGlobalSetting->iMediaStreamFileMinDuration = ",
                    s->iMediaStreamFileMinDuration);
  NORVO_CONFIG_LINE("appUserDataDir: ", s->appUserDataDir);
  NORVO_CONFIG_LINE("accountUserName: ", s->accountUserName);
  NORVO_CONFIG_LINE("accountDisplayName: ", s->accountDisplayName);
  NORVO_CONFIG_LINE("accountImgUrl: ", s->accountImgUrl);
  NORVO_CONFIG_LINE("accountRefreshToken: ", MaskedSecret(s->accountRefreshToken));
  NORVO_CONFIG_LINE("hubName: ", s->hubName);
  NORVO_CONFIG_LINE("hubID: ", s->hubId);
  // A record without a list counts as 0 folders.
  NORVO_CONFIG_LINE("number of public folders: ",
                    s->publicFolderList ? s->publicFolderList->size() : 0);
  NORVO_CONFIG_LINE("re-scan needed: ", s->iRescanNeeded);
  NORVO_CONFIG_LINE("auto login at app startup: ", s->iAutoLoginAtAppStartup);
  NORVO_CONFIG_LINE("auto login at system startup: ", s->iAutoLoginAtSysStartup);
  NORVO_CONFIG_LINE("maximum concurrent streaming: ", s->iMaxConcurrentStreaming);
  NORVO_CONFIG_LINE("allow friend access: ", s->iAllowFriendAccess);
#undef NORVO_CONFIG_LINE
}

}  // namespace NorvoGlobalContext

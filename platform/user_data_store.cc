/*
 * Locates one per-user data file in a folder under the configuration home and reads or writes it
 * whole. Read outcomes map one to one onto this file's own result codes. A write first creates the
 * folder as a private folder and then replaces the file atomically with mode 0600.
 */
#include "platform/user_data_store.h"

#include <sys/stat.h>

#include <cerrno>

#include "platform/atomic_file.h"
#include "platform/xdg_dirs.h"

namespace platform {

std::string UserDataFolder() {
  std::string config = ConfigHome();
  return config.empty() ? std::string() : config + "/NorvoHub";
}

std::string UserDataFilePath() {
  std::string folder = UserDataFolder();
  return folder.empty() ? std::string() : folder + "/UserData";
}

UserDataReadResult ReadUserDataFile(std::string* bytes) {
  // Cleared before any check, so a kNoFolder result leaves bytes empty.
  bytes->clear();
  std::string folder = UserDataFolder();
  struct stat st {};
  // A missing folder (kNoFolder) is reported apart from a missing file inside an existing folder
  // (kNoFile).
  if (folder.empty() || stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return UserDataReadResult::kNoFolder;
  }
  switch (ReadWholeFile(UserDataFilePath(), kMaxUserDataFileSize, bytes)) {
    case ReadFileResult::kOk:
      return UserDataReadResult::kOk;
    case ReadFileResult::kMissing:
      return UserDataReadResult::kNoFile;
    case ReadFileResult::kNotAFile:
      return UserDataReadResult::kNotAFile;
    case ReadFileResult::kTooLarge:
      return UserDataReadResult::kTooLarge;
    case ReadFileResult::kReadFailed:
      break;
  }
  return UserDataReadResult::kReadFailed;
}

bool WriteUserDataFile(std::string_view bytes) {
  std::string folder = UserDataFolder();
  if (folder.empty()) {
    // ENOENT tells the caller that no configuration home is known.
    errno = ENOENT;
    return false;
  }
  if (!CreatePrivateFolder(folder, /*close_existing=*/true)) return false;
  return WriteFileAtomically(UserDataFilePath(), bytes, 0600);
}

}  // namespace platform

// norvo library: check and rebuild the media library from the command line.
//
//   norvo library scan [--data-dir DIR] [--full] FOLDER...
//                                                   bring DIR/NorvoMedia.db up to date with the
//                                                   FOLDERs (only new or changed files are read;
//                                                   --full reads every file and rewrites it)
//   norvo library browse [--data-dir DIR] [URI]      the browse reply body a device receives
//   norvo library show [--data-dir DIR] URI          every field of the item(s), decoded
//   norvo library checksum [--data-dir DIR]          the digest the probe reply carries
//
// DIR defaults to the user data folder. Exit status: 0 success, 2 bad usage or a malformed uri,
// 1 any other failure.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <list>
#include <sstream>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "client-core/NorvoBrowseReply.h"
#include "client-core/NorvoGlobalContext.h"
#include "client-core/NorvoMediaDBManager.h"
#include "client-core/NorvoMediaDBScannerThread.h"
#include "client-core/NorvoMediaItem.h"
#include "messaging/base/base64.h"
#include "messaging/base/fileutils.h"
#include "platform/xdg_dirs.h"
#include "tools/commands.h"
#include "tools/text_output.h"

namespace norvo_tool {

namespace {

constexpr const char kUsage[] =
    "usage: norvo library scan [--data-dir DIR] [--full] FOLDER...\n"
    "       norvo library browse [--data-dir DIR] [URI]\n"
    "       norvo library show [--data-dir DIR] URI\n"
    "       norvo library checksum [--data-dir DIR]\n";

int Usage(const std::string& problem) {
  if (!problem.empty()) std::fprintf(stderr, "norvo library: %s\n", problem.c_str());
  std::fputs(kUsage, stderr);
  return 2;
}

struct Args {
  std::string data_dir;
  bool full = false;
  std::vector<std::string> operands;
};

// Parses "--data-dir DIR" (or "--data-dir=DIR") anywhere before "--"; false on a bad option.
bool ParseArgs(int argc, char** argv, int first, Args* args, std::string* problem) {
  bool options = true;
  for (int i = first; i < argc; ++i) {
    const std::string a = argv[i];
    if (options && a == "--") {
      options = false;
    } else if (options && a == "--data-dir") {
      if (i + 1 >= argc) {
        *problem = "--data-dir needs a folder";
        return false;
      }
      args->data_dir = argv[++i];
    } else if (options && a == "--full") {
      args->full = true;
    } else if (options && a.rfind("--data-dir=", 0) == 0) {
      args->data_dir = a.substr(11);
    } else if (options && a.size() > 1 && a[0] == '-') {
      *problem = "unknown option " + a;
      return false;
    } else {
      args->operands.push_back(a);
    }
  }
  if (args->data_dir.empty()) {
    const std::string home = platform::DataHome();
    if (home.empty()) {
      *problem = "no user data folder known; give --data-dir";
      return false;
    }
    args->data_dir = home + "/Norvo/";
  }
  if (args->data_dir.back() != '/') args->data_dir += '/';
  return true;
}

// Progress of a scan: on a terminal one line rewritten in place, otherwise a plain line every
// few seconds.
class ScanProgress : public NorvoProgressUI {
 public:
  ScanProgress() : tty_(isatty(STDERR_FILENO) == 1), start_(Clock::now()), last_(start_) {}

  void OnMessage(int hint, const std::string&) override {
    if (hint == MSG_HINT_SCAN_DONE) Show("writing the library", true);
  }

  void OnProgress(const NorvoScanProgress& p) override {
    char line[160];
    if (!p.walk_done) {
      std::snprintf(line, sizeof(line), "walking the folders: %lld files found",
                    static_cast<long long>(p.files_found));
      Show(line, false);
      return;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start_).count();
    if (p.files_done == 0) analysis_start_ = seconds;
    const double spent = seconds - analysis_start_;
    const double rate = spent > 0 ? p.files_done / spent : 0;
    const long long left =
        rate > 0 ? static_cast<long long>((p.files_found - p.files_done) / rate) : -1;
    std::snprintf(line, sizeof(line), "%lld files found, %lld analysed, %.0f songs/s, %s",
                  static_cast<long long>(p.files_found), static_cast<long long>(p.files_done), rate,
                  left < 0 ? "time left unknown" : (std::to_string(left) + " s left").c_str());
    Show(line, p.files_done == p.files_found);
  }

  void OnFinish(int) override {
    if (tty_) std::fputs("\r\033[K", stderr);
  }

 private:
  using Clock = std::chrono::steady_clock;

  void Show(const std::string& text, bool always) {
    if (tty_) {
      std::fprintf(stderr, "\r\033[K%s", text.c_str());
    } else {
      const auto now = Clock::now();
      if (!always && now - last_ < std::chrono::seconds(2)) return;
      last_ = now;
      std::fprintf(stderr, "%s\n", text.c_str());
    }
    std::fflush(stderr);
  }

  bool tty_;
  Clock::time_point start_;
  Clock::time_point last_;
  double analysis_start_ = 0;
};

// A shared folder as the hub must find it again: absolute, without "." or ".." parts and
// without a trailing separator (which would double the separator in every stored path and give
// the folder an empty name).
std::string SharedFolderPath(const std::string& operand) {
  std::error_code ec;
  std::string path = std::filesystem::absolute(operand, ec).lexically_normal().string();
  if (ec) path = operand;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

int Scan(const Args& args) {
  if (args.operands.empty()) return Usage("scan needs at least one folder");
  if (!talk_base::Filesystem::CreateFolder(args.data_dir)) {
    std::fprintf(stderr, "norvo library: cannot create %s\n", args.data_dir.c_str());
    return 1;
  }
  NorvoGlobalContext::Init(NorvoAppRole_Hub);
  NorvoGlobalContext::SetAppUserDataDir(args.data_dir.c_str());
  NorvoGlobalSetting* settings = NorvoGlobalContext::Instance();
  settings->publicFolderList->clear();
  for (const std::string& folder : args.operands) {
    settings->publicFolderList->push_back(SharedFolderPath(folder));
  }
  // FFmpeg's own complaints about files that are not songs would only clutter the terminal.
  av_log_set_level(AV_LOG_QUIET);

  ScanProgress progress;
  NorvoMediaDBScannerThread scanner;
  scanner.SetProgressUI(&progress);
  scanner.SetFullRebuild(args.full);
  scanner.Start();
  scanner.Wait();
  if (!scanner.Succeeded()) {
    std::fprintf(stderr,
                 "norvo library: the library in %s could not be written (locked or read-only?); "
                 "the previous library is kept\n",
                 NorvoMediaDBManager::GetFullDBFilePath().c_str());
    return 1;
  }
  std::fprintf(stderr, "norvo library: %d files read, library %s\n", scanner.FilesRead(),
               scanner.Unchanged() ? "unchanged" : "written");
  std::printf("items: %zu, songs: %d, folders: %d\n", scanner.ItemCount(), scanner.SongCount(),
              scanner.FolderCount());
  return 0;
}

// Opens DIR's library for reading; prints the problem and returns false when it is not there.
bool OpenLibrary(const Args& args, NorvoMediaDBManager* db) {
  if (!talk_base::Filesystem::IsFile(db->FilePath()) || !db->OpenReadOnly() ||
      !db->HasMediaTable()) {
    std::fprintf(stderr, "norvo library: no library in %s\n", db->FilePath().c_str());
    return false;
  }
  (void)args;
  return true;
}

int Browse(const Args& args) {
  if (args.operands.size() > 1) return Usage("browse takes at most one uri");
  const std::string uri = args.operands.empty() ? std::string() : args.operands[0];
  if (!uri.empty() && !norvo::IsValidMediaUri(uri)) {
    return Usage("malformed uri (32 lower-case hexadecimal digits expected)");
  }
  const std::string target = uri.empty() ? std::string(norvo::kRootUri) : uri;
  NorvoMediaDBManager db(args.data_dir + NorvoMediaDBManager::kDbFileName);
  if (!OpenLibrary(args, &db)) return 1;
  std::list<norvo::NorvoMediaItem*> items = db.BrowseMediaItem(target);
  std::ostringstream body;
  NorvoWinUtilities::GenerateJsonMsg(items, target, body);
  norvo::DeleteMediaItems(&items);
  std::cout << body.str() << '\n';
  return 0;
}

int Show(const Args& args) {
  if (args.operands.size() != 1) return Usage("show takes one uri");
  const std::string& uri = args.operands[0];
  if (!norvo::IsValidMediaUri(uri)) {
    return Usage("malformed uri (32 lower-case hexadecimal digits expected)");
  }
  NorvoMediaDBManager db(args.data_dir + NorvoMediaDBManager::kDbFileName);
  if (!OpenLibrary(args, &db)) return 1;
  std::list<norvo::NorvoMediaItem*> items = db.QueryMediaItemWithUri(uri);
  if (items.empty()) {
    std::fprintf(stderr, "norvo library: no item with uri %s\n", uri.c_str());
    return 1;
  }
  bool first = true;
  for (const norvo::NorvoMediaItem* item : items) {
    if (!first) std::cout << '\n';
    first = false;
    std::cout << "uri: " << item->Uri() << '\n'
              << "parent uri: " << item->ParentUri() << '\n'
              << "name: " << Decoded(item->Name()) << '\n'
              << "path: " << Decoded(item->Path()) << '\n'
              << "type: " << (item->IsFolder() ? "dir" : "file") << '\n'
              << "folders: " << item->NumDirs() << '\n'
              << "songs: " << item->NumSongs() << '\n'
              << "bit rate: " << item->BitRate() << '\n'
              << "sample rate: " << item->SampleRate() << '\n'
              << "channels: " << item->NChannels() << '\n'
              << "artist: " << Decoded(item->ArtistB64()) << '\n'
              << "album: " << Decoded(item->AlbumB64()) << '\n'
              << "title: " << Decoded(item->TitleB64()) << '\n'
              << "length: " << item->Duration() << '\n'
              << "size: " << item->Size() << '\n';
  }
  norvo::DeleteMediaItems(&items);
  return 0;
}

int Checksum(const Args& args) {
  if (!args.operands.empty()) return Usage("checksum takes no operand");
  const std::string path = args.data_dir + NorvoMediaDBManager::kDbFileName;
  const std::string digest = NorvoMediaDBManager::FileChecksum(path);
  if (digest.empty()) {
    std::fprintf(stderr, "norvo library: cannot read %s\n", path.c_str());
    return 1;
  }
  std::printf("%s\n", digest.c_str());
  return 0;
}

}  // namespace

int RunLibrary(int argc, char** argv) {
  if (argc < 2) return Usage("");
  const std::string action = argv[1];
  Args args;
  std::string problem;
  if (action == "help" || action == "--help" || action == "-h") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (action != "scan" && action != "browse" && action != "show" && action != "checksum") {
    return Usage("unknown action " + action);
  }
  if (!ParseArgs(argc, argv, 2, &args, &problem)) return Usage(problem);
  if (action == "scan") return Scan(args);
  if (action == "browse") return Browse(args);
  if (action == "show") return Show(args);
  return Checksum(args);
}

}  // namespace norvo_tool

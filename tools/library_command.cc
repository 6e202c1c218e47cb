// norvo library: check and rebuild the media library from the command line.
//
//   norvo library scan [--data-dir DIR] FOLDER...   rebuild DIR/NorvoMedia.db from FOLDERs
//   norvo library browse [--data-dir DIR] [URI]      the browse reply body a device receives
//   norvo library show [--data-dir DIR] URI          every field of the item(s), decoded
//   norvo library checksum [--data-dir DIR]          the digest the probe reply carries
//
// DIR defaults to the user data folder. Exit status: 0 success, 2 bad usage or a malformed uri,
// 1 any other failure.
#include <unistd.h>

#include <cstdio>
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

// Printed to stdout with exit 0 when help is asked for, and to stderr with every usage error, so a
// script can tell help from misuse by the exit status.
constexpr const char kUsage[] =
    "usage: norvo library scan [--data-dir DIR] FOLDER...\n"
    "       norvo library browse [--data-dir DIR] [URI]\n"
    "       norvo library show [--data-dir DIR] URI\n"
    "       norvo library checksum [--data-dir DIR]\n";

// Every usage error in this command ends here and yields exit status 2; an empty problem prints
// only the usage text, as when no action is given at all.
int Usage(const std::string& problem) {
  if (!problem.empty()) std::fprintf(stderr, "norvo library: %s\n", problem.c_str());
  std::fputs(kUsage, stderr);
  return 2;
}

// What ParseArgs fills in: once it succeeds, data_dir always ends in '/', and operands keep the
// order they were given in, with "--" itself left out.
struct Args {
  std::string data_dir;
  std::vector<std::string> operands;
};

// Parses "--data-dir DIR" (or "--data-dir=DIR") anywhere before "--"; false on a bad option.
bool ParseArgs(int argc, char** argv, int first, Args* args, std::string* problem) {
  // Cleared by "--", after which every word is an operand, even one that starts with '-'.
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
    } else if (options && a.rfind("--data-dir=", 0) == 0) {
      // 11 is the length of "--data-dir=", so "--data-dir=/srv/n" gives "/srv/n"; an empty value
      // here leaves data_dir empty, and the default below then applies.
      args->data_dir = a.substr(11);
    } else if (options && a.size() > 1 && a[0] == '-') {
      *problem = "unknown option " + a;
      return false;
    } else {
      // A lone "-" is not taken as an option and lands here as an operand.
      args->operands.push_back(a);
    }
  }
  // With no folder given, DIR becomes the user data folder plus "/Norvo/", so a data home H gives
  // "H/Norvo/".
  if (args->data_dir.empty()) {
    const std::string home = platform::DataHome();
    if (home.empty()) {
      *problem = "no user data folder known; give --data-dir";
      return false;
    }
    args->data_dir = home + "/Norvo/";
  }
  // Callers append kDbFileName directly onto data_dir, so the trailing slash must be there:
  // "/srv/n" becomes "/srv/n/".
  if (args->data_dir.back() != '/') args->data_dir += '/';
  return true;
}

// Progress on a terminal: one line rewritten in place.
class TerminalProgress : public NorvoProgressUI {
 public:
  // Only a terminal gets the rewritten line; when stderr goes to a file or a pipe nothing is
  // written, so logs hold no carriage returns.
  TerminalProgress() : tty_(isatty(STDERR_FILENO) == 1) {}
  void OnMessage(int hint, const std::string& message) override {
    if (!tty_) return;
    // Once the scan reports MSG_HINT_SCAN_DONE, the scanner's message is replaced by a fixed text;
    // any other message passes through Printable before it is shown.
    std::string text = hint == MSG_HINT_SCAN_DONE ? "writing the library" : Printable(message);
    // Keeps the tail, where a path's file name is: a 100-character message becomes "..." plus its
    // last 67 characters, 70 in all.
    if (text.size() > 70) text = "..." + text.substr(text.size() - 67);
    // The carriage return plus the erase-to-end-of-line sequence overwrites the previous message
    // instead of starting a new line.
    std::fprintf(stderr, "\r\033[K%s", text.c_str());
    std::fflush(stderr);
  }
  void OnFinish(int) override {
    // Clears the progress line, so the summary printed next starts on a clean line.
    if (tty_) std::fputs("\r\033[K", stderr);
  }

 private:
  bool tty_;
};

int Scan(const Args& args) {
  // The operands are the folders; an empty list is a usage error (exit 2), caught before any
  // folder is created.
  if (args.operands.empty()) return Usage("scan needs at least one folder");
  if (!talk_base::Filesystem::CreateFolder(args.data_dir)) {
    std::fprintf(stderr, "norvo library: cannot create %s\n", args.data_dir.c_str());
    return 1;
  }
  NorvoGlobalContext::Init(NorvoAppRole_Hub);
  NorvoGlobalContext::SetAppUserDataDir(args.data_dir.c_str());
  NorvoGlobalSetting* settings = NorvoGlobalContext::Instance();
  // The operands replace any shared folders, so the scan covers exactly the folders given.
  settings->publicFolderList->clear();
  for (const std::string& folder : args.operands) settings->publicFolderList->push_back(folder);
  // FFmpeg's own complaints about files that are not songs would only clutter the terminal.
  av_log_set_level(AV_LOG_QUIET);

  TerminalProgress progress;
  // Start followed by Wait runs the whole scan on the scanner's thread while this thread blocks;
  // progress is declared first, so it outlives the scanner that reports to it.
  NorvoMediaDBScannerThread scanner;
  scanner.SetProgressUI(&progress);
  scanner.Start();
  scanner.Wait();
  const size_t items = scanner.Items().size();
  // Every item found must have been written as a row: 98 rows for 100 items means a partial
  // library and exit 1.
  if (static_cast<size_t>(scanner.RowsInserted()) != items) {
    std::fprintf(stderr, "norvo library: only %d of %zu items were written to %s\n",
                 scanner.RowsInserted(), items, NorvoMediaDBManager::GetFullDBFilePath().c_str());
    return 1;
  }
  std::printf("items: %zu, songs: %d, folders: %d\n", items, scanner.SongCount(),
              scanner.FolderCount());
  return 0;
}

// Opens DIR's library for reading; prints the problem and returns false when it is not there.
bool OpenLibrary(const Args& args, NorvoMediaDBManager* db) {
  // Short-circuit order: the file must exist before it is opened, and an opened file without the
  // media table also counts as no library.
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
  // An empty operand is not checked; it stands for the root below.
  if (!uri.empty() && !norvo::IsValidMediaUri(uri)) {
    return Usage("malformed uri (32 lower-case hexadecimal digits expected)");
  }
  const std::string target = uri.empty() ? std::string(norvo::kRootUri) : uri;
  NorvoMediaDBManager db(args.data_dir + NorvoMediaDBManager::kDbFileName);
  if (!OpenLibrary(args, &db)) return 1;
  // The items in the list are owned here; they stay alive until the body has been generated, and
  // only then are they freed.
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
  // A list, because several rows can share one uri; each row is printed as its own block, with a
  // blank line between blocks.
  std::list<norvo::NorvoMediaItem*> items = db.QueryMediaItemWithUri(uri);
  if (items.empty()) {
    std::fprintf(stderr, "norvo library: no item with uri %s\n", uri.c_str());
    return 1;
  }
  bool first = true;
  for (const norvo::NorvoMediaItem* item : items) {
    if (!first) std::cout << '\n';
    first = false;
    // Name, path, artist, album and title go through Decoded; the numeric fields print as stored.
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
  // FileChecksum signals a failure with an empty digest, which becomes exit 1 here.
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
  // Help is answered before the action is checked and before any argument parsing, so it needs no
  // data folder.
  if (action == "help" || action == "--help" || action == "-h") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (action != "scan" && action != "browse" && action != "show" && action != "checksum") {
    return Usage("unknown action " + action);
  }
  // Parsing starts at index 2, just after the action, so "--data-dir" may come before or after the
  // operands.
  if (!ParseArgs(argc, argv, 2, &args, &problem)) return Usage(problem);
  if (action == "scan") return Scan(args);
  if (action == "browse") return Browse(args);
  if (action == "show") return Show(args);
  // The action has already been checked to be one of the four, so only checksum is left here.
  return Checksum(args);
}

}  // namespace norvo_tool

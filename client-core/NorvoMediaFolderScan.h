// The folder walk that turns the shared folders into the library's item list.
//
// The walk goes through every shared folder depth first and turns folders and MP3 songs into
// items in pre-order (a folder precedes its subtree; entries follow the directory listing order).
// Files are analysed on worker threads while the calling thread builds the items in the walk's
// order; facts a previous scan found can be reused for files whose size and modification time
// have not changed, which gives the same list as reading every file again.
#pragma once

#include <cstdint>
#include <list>
#include <string>
#include <unordered_map>

#include "client-core/NorvoMediaFileAnalyzer.h"
#include "client-core/NorvoMediaItem.h"

struct NorvoGlobalSetting;

enum {
  MSG_HINT_SCANNING = 0,  // a folder or a song is being scanned
  MSG_HINT_SCAN_DONE = 1  // the scan is over, the database is being written
};

// Counts of a running scan. The walk finds the files first (walk_done false while it lists
// folders), then they are analysed in order.
struct NorvoScanProgress {
  int64_t files_found = 0;
  int64_t files_done = 0;
  bool walk_done = false;
};

// Progress of a rebuild. Every call arrives on the thread that scans; an implementation that
// shows them in a window moves them to its own thread.
class NorvoProgressUI {
 public:
  virtual ~NorvoProgressUI() = default;
  virtual void OnMessage(int hint, const std::string& message) = 0;
  // Counts, during the walk and during the analysis, at most every few hundred files.
  virtual void OnProgress(const NorvoScanProgress& progress) { (void)progress; }
  // The rebuild is complete. The scanner passes -1.
  virtual void OnFinish(int value) = 0;
};

namespace NorvoWinUtilities {

// What a scan found for one candidate song (a regular ".mp3" file within the size limit).
struct KnownFile {
  int64_t size = 0;
  int64_t mtime_ns = 0;
  SongFacts facts;
};
// Keyed by the file's full path (bytes as walked).
using KnownFiles = std::unordered_map<std::string, KnownFile>;

struct ScanOptions {
  // Facts to reuse for files whose size and modification time match; null reads every file.
  const KnownFiles* known = nullptr;
  // Receives the facts of every candidate song met; may be null.
  KnownFiles* seen = nullptr;
  // Receives the number of files read (not taken from `known`); may be null.
  int* files_read = nullptr;
};

// Appends the items of one folder's subtree to `items`; the empty `root_path` stands for all
// shared folders of `settings`, each listed (even when empty or missing) before its subtree.
// `progress` may be null. Adds the songs and folders appended to *songs and *folders.
void ScanAndBuildMediaItemList(const std::string& root_path,
                               std::list<norvo::NorvoMediaItem*>* items, NorvoProgressUI* progress,
                               const NorvoGlobalSetting* settings, int* songs, int* folders,
                               const ScanOptions& options = ScanOptions());

// Threads that analyse files during a scan; 0 (the default) means one per processor.
void SetMediaScanWorkers(int workers);

}  // namespace NorvoWinUtilities

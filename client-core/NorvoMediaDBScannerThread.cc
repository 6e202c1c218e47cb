/*
 * Rebuilds the media library on a thread of its own: Start launches Thread, which scans the shared
 * folders, reusing cached per-file facts unless a full rebuild was asked for. It then either
 * leaves a matching table alone or replaces it, saves the cache file, and reports to the progress
 * UI. Wait joins the thread, and the destructor calls it.
 */
#include "client-core/NorvoMediaDBScannerThread.h"

#include <malloc.h>

#include <list>
#include <memory>

#include "client-core/NorvoGlobalContext.h"
#include "client-core/NorvoMediaDBAnalysisCache.h"
#include "client-core/NorvoMediaDBManager.h"
#include "messaging/base/logging.h"

using norvo::NorvoMediaItem;

NorvoMediaDBScannerThread::NorvoMediaDBScannerThread() = default;

NorvoMediaDBScannerThread::~NorvoMediaDBScannerThread() { Wait(); }

bool NorvoMediaDBScannerThread::Start() {
  // A finished thread stays joinable until Wait joins it, so a second Start succeeds only after
  // Wait.
  if (thread_.joinable()) {
    LOG(LS_ERROR) << "NorvoMediaDBScannerThread::Start - a rebuild was started already";
    return false;
  }
  // Set before the thread exists so IsRunning is already true when Start returns.
  running_ = true;
  thread_ = std::thread([this] { Thread(); });
  return true;
}

void NorvoMediaDBScannerThread::Wait() {
  // The id check lets Wait be called from the scanner thread itself (for instance from a progress
  // callback) without it joining itself.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void NorvoMediaDBScannerThread::Thread() {
  ThreadStarted();
  const NorvoGlobalSetting* settings =
      settings_ != nullptr ? settings_ : NorvoGlobalContext::Instance();
  const std::string db_path =
      db_path_.empty() ? NorvoMediaDBManager::GetFullDBFilePath() : db_path_;
  const std::string cache_path = NorvoMediaAnalysisCache::PathFor(db_path);
  // Results from an earlier run are cleared so the getters report this run only.
  songs_ = 0;
  folders_ = 0;
  files_read_ = 0;
  rows_ = 0;
  succeeded_ = false;
  unchanged_ = false;

  // The scan comes first and the table is replaced afterwards in one transaction, so that
  // devices browsing meanwhile see the previous library rather than an empty one.
  std::list<NorvoMediaItem*> items;
  NorvoWinUtilities::KnownFiles seen;
  bool cache_loaded = false;
  size_t cache_entries = 0;
  {
    NorvoWinUtilities::KnownFiles known;
    // A full rebuild loads no cache, so every candidate file is read again.
    if (!full_) cache_loaded = NorvoMediaAnalysisCache::Load(cache_path, &known);
    cache_entries = known.size();
    NorvoWinUtilities::ScanOptions options;
    options.known = cache_loaded ? &known : nullptr;
    options.seen = &seen;
    options.files_read = &files_read_;
    NorvoWinUtilities::ScanAndBuildMediaItemList("", &items, progress_, settings, &songs_,
                                                 &folders_, options);
  }
  item_count_ = items.size();
  LOG(LS_INFO) << "NorvoMediaDBScannerThread::Thread - Scan completed, number of items scanned: "
               << items.size() << ", number of songs: " << songs_
               << ", nubmer of folders: " << folders_ << ", files read: " << files_read_;
  if (progress_ != nullptr) progress_->OnMessage(MSG_HINT_SCAN_DONE, std::string());
  {
    NorvoMediaDBManager db(db_path);
    if (db.Open()) {
      if (!full_ && db.MatchesMediaDB(items)) {
        unchanged_ = true;
        succeeded_ = true;
        rows_ = static_cast<int>(items.size());
        LOG(LS_INFO) << "NorvoMediaDBScannerThread::Thread - the library is unchanged";
      } else {
        rows_ = db.RebuildMediaDB(items);
        // A negative count from RebuildMediaDB means failure; it is stored as 0 rows.
        succeeded_ = rows_ >= 0;
        if (rows_ < 0) rows_ = 0;
      }
      db.Close();
    }
  }
  norvo::DeleteMediaItems(&items);
  // The side file follows the library: written only when the library is, and only when what
  // the scan found differs from what it held.
  if (succeeded_ && (!cache_loaded || files_read_ > 0 || seen.size() != cache_entries)) {
    NorvoMediaAnalysisCache::Save(cache_path, seen);
  }
  // Swapping with an empty map frees its memory before malloc_trim runs.
  NorvoWinUtilities::KnownFiles().swap(seen);
  // The scan's many small blocks are free now; hand the pages back to the system.
  malloc_trim(0);
  if (!succeeded_) {
    LOG(LS_ERROR) << "NorvoMediaDBScannerThread::Thread - the library could not be written; the "
                     "rescan stays pending";
  } else if (settings_ == nullptr || settings_ == NorvoGlobalContext::Instance()) {
    NorvoGlobalContext::SetRescanNeeded(false);
  }
  // Cleared before OnFinish so the callback already sees the rebuild as ended.
  running_ = false;
  if (progress_ != nullptr) progress_->OnFinish(finish_value_);
}

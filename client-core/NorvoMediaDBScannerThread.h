// The library rebuild on a thread of its own.
//
// A rebuild walks the shared folders (NorvoMediaFolderScan), reusing what the last scan found for
// files whose size and modification time have not changed, and replaces the database table in
// one transaction, or leaves the file untouched when the rows are the same. Progress goes
// through NorvoProgressUI.
#pragma once

#include <atomic>
#include <string>
#include <thread>

#include "client-core/NorvoMediaFolderScan.h"
#include "messaging/sigslot/sigslot.h"

struct NorvoGlobalSetting;

class NorvoMediaDBScannerThread : public sigslot::has_slots<> {
 public:
  NorvoMediaDBScannerThread();
  virtual ~NorvoMediaDBScannerThread();  // waits for a running rebuild
  NorvoMediaDBScannerThread(const NorvoMediaDBScannerThread&) = delete;
  NorvoMediaDBScannerThread& operator=(const NorvoMediaDBScannerThread&) = delete;

  // Set before Start. Without them the rebuild uses the settings record and the user data
  // folder's database.
  void SetProgressUI(NorvoProgressUI* progress) { progress_ = progress; }
  void SetSettings(const NorvoGlobalSetting* settings) { settings_ = settings; }
  void SetDatabasePath(const std::string& path) { db_path_ = path; }
  // Reads every file again and rewrites the table even when nothing changed.
  void SetFullRebuild(bool full) { full_ = full; }

  // Starts the rebuild on a new thread. False when one was started already.
  bool Start();
  // Waits until the rebuild has ended.
  void Wait();
  // A rebuild cannot be cancelled; this waits for it like Wait.
  void Kill() { Wait(); }
  bool IsRunning() const { return running_; }

  // Results of the last rebuild (valid once it has ended). The item list itself is released
  // as soon as it is written.
  bool Succeeded() const { return succeeded_; }
  // The table already held exactly these rows and the file was left as it was.
  bool Unchanged() const { return unchanged_; }
  size_t ItemCount() const { return item_count_; }
  int SongCount() const { return songs_; }
  int FolderCount() const { return folders_; }
  // Rows the table holds after the rebuild; 0 after a failure.
  int RowsInserted() const { return rows_; }
  // Files read this time (the others' facts came from the last scan).
  int FilesRead() const { return files_read_; }

 protected:
  // One complete rebuild; runs on the scanner thread.
  virtual void Thread();
  void ThreadStarted() { running_ = true; }

 private:
  int finish_value_ = -1;
  NorvoProgressUI* progress_ = nullptr;
  const NorvoGlobalSetting* settings_ = nullptr;
  std::string db_path_;
  bool full_ = false;
  bool succeeded_ = false;
  bool unchanged_ = false;
  size_t item_count_ = 0;
  int songs_ = 0;
  int folders_ = 0;
  int rows_ = 0;
  int files_read_ = 0;
  std::atomic<bool> running_{false};
  std::thread thread_;
};

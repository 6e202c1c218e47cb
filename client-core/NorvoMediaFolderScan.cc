#include "client-core/NorvoMediaFolderScan.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "client-core/NorvoGlobalContext.h"
#include "messaging/base/base64.h"
#include "messaging/base/logging.h"
#include "messaging/base/md5.h"

using norvo::NorvoMediaItem;

namespace NorvoWinUtilities {

namespace {

std::atomic<int> g_scan_workers{0};

// Progress counts go out every this many files.
constexpr int64_t kProgressEvery = 256;

// The walk first lays the library out as a sequence of slots in pre-order; the files are then
// analysed in parallel, and the slots are consumed in order, so rows keep the walk's order.
struct ScanSlot {
  enum Kind { kNote, kFolder, kFile };
  Kind kind = kNote;
  std::string text;                      // kNote: the message; kFile: the file name
  size_t folder = 0;                     // kFile: index of its folder path
  std::unique_ptr<NorvoMediaItem> item;  // kFolder: the item
};

struct FolderId {
  dev_t dev;
  ino_t ino;
  bool operator==(const FolderId& o) const { return dev == o.dev && ino == o.ino; }
};

class Walker {
 public:
  explicit Walker(NorvoProgressUI* progress) : progress_(progress) {}

  // Lays out one folder's subtree; `path` is on the walk's path already (its id pushed).
  void WalkFolder(const std::string& path, const std::vector<FolderEntry>* listed) {
    Note(path);
    std::vector<FolderEntry> own;
    if (listed == nullptr) {
      ListFolderEntries(path, &own);
      listed = &own;
    }
    if (listed->empty()) {
      LOG(LS_INFO) << "NorvoWinUtilities::ScanAndBuildMediaItemList - MEDIA SCAN - :Cannot "
                      "access this folder! It does not exit or not valid "
                   << path;
      return;
    }
    const std::string parent_uri = talk_base::MD5::Hex(path);
    size_t folder_index = folder_paths_.size();
    folder_paths_.push_back(path);
    parent_uris_.push_back(parent_uri);
    for (const FolderEntry& entry : *listed) {
      const std::string full = path + "/" + entry.name;
      if (!entry.is_dir) {
        ScanSlot slot;
        slot.kind = ScanSlot::kFile;
        slot.text = entry.name;
        slot.folder = folder_index;
        slots_.push_back(std::move(slot));
        if (++files_ % kProgressEvery == 0 && progress_ != nullptr) {
          progress_->OnProgress(NorvoScanProgress{files_, 0, false});
        }
        continue;
      }
      struct stat st;
      if (stat(full.c_str(), &st) != 0) continue;
      const FolderId id{st.st_dev, st.st_ino};
      if (std::find(on_path_.begin(), on_path_.end(), id) != on_path_.end()) {
        LOG(LS_WARNING) << "NorvoWinUtilities::ScanAndBuildMediaItemList - MEDIA SCAN - skipping "
                           "a folder that leads back into the walk: "
                        << full;
        continue;
      }
      std::vector<FolderEntry> sub;
      ListFolderEntries(full, &sub);
      int dirs = 0;
      int songs = 0;
      CountFolderEntries(sub, &dirs, &songs);
      if (dirs == 0 && songs == 0) {
        LOG(LS_VERBOSE) << "NorvoWinUtilities::ScanAndBuildMediaItemList - MEDIA SCAN - This sub "
                           "folder has no songs.";
        continue;
      }
      AddFolder(entry.name, full, parent_uri, dirs, songs);
      on_path_.push_back(id);
      WalkFolder(full, &sub);
      on_path_.pop_back();
    }
  }

  // A shared folder: always listed, then its subtree.
  void WalkSharedFolder(const std::string& path) {
    Note(path);
    std::vector<FolderEntry> entries;
    ListFolderEntries(path, &entries);
    int dirs = 0;
    int songs = 0;
    CountFolderEntries(entries, &dirs, &songs);
    const size_t slash = path.rfind('/');
    AddFolder(slash == std::string::npos ? path : path.substr(slash + 1), path, norvo::kRootUri,
              dirs, songs);
    struct stat st;
    const bool known = stat(path.c_str(), &st) == 0;
    if (known) on_path_.push_back(FolderId{st.st_dev, st.st_ino});
    WalkFolder(path, &entries);
    if (known) on_path_.pop_back();
  }

  // The walk of a folder given by path alone: its own id starts the walk's path.
  void WalkRoot(const std::string& path) {
    struct stat st;
    const bool known = stat(path.c_str(), &st) == 0;
    if (known) on_path_.push_back(FolderId{st.st_dev, st.st_ino});
    WalkFolder(path, nullptr);
    if (known) on_path_.pop_back();
  }

  std::vector<ScanSlot>& slots() { return slots_; }
  int64_t files() const { return files_; }
  const std::string& folder_path(size_t i) const { return folder_paths_[i]; }
  const std::string& parent_uri(size_t i) const { return parent_uris_[i]; }

 private:
  void Note(const std::string& text) {
    ScanSlot slot;
    slot.kind = ScanSlot::kNote;
    slot.text = text;
    slots_.push_back(std::move(slot));
  }

  void AddFolder(const std::string& name, const std::string& full, const std::string& parent_uri,
                 int dirs, int songs) {
    auto item = std::make_unique<NorvoMediaItem>();
    item->SetValid(true);
    item->SetFolder(true);
    item->SetName(name);
    item->SetUriUtf8(talk_base::MD5::Hex(full));
    item->SetParentUriUtf8(parent_uri);
    item->SetPath(talk_base::Base64::Encode(full));
    item->SetNumDirs(dirs);
    item->SetNumSongs(songs);
    ScanSlot slot;
    slot.kind = ScanSlot::kFolder;
    slot.item = std::move(item);
    slots_.push_back(std::move(slot));
  }

  NorvoProgressUI* progress_;
  int64_t files_ = 0;
  std::vector<ScanSlot> slots_;
  std::vector<std::string> folder_paths_;
  std::vector<std::string> parent_uris_;
  std::vector<FolderId> on_path_;
};

// What a worker found for one file of the walk.
struct FileResult {
  bool candidate = false;  // a regular ".mp3" file within the size limit: `facts` hold
  bool read = false;       // the file was read (its facts were not known)
  int64_t size = 0;
  int64_t mtime_ns = 0;
  SongFacts facts;
};

// Analyses the file slots on worker threads while the calling thread takes the results in
// order: the progress calls stay on the calling thread and in the walk's order. Workers produce
// small results only; the items are made by the calling thread, which keeps them.
class Analyzer {
 public:
  Analyzer(Walker* walker, const NorvoGlobalSetting* settings, const KnownFiles* known)
      : walker_(walker), max_size_(MaxSongSizeBytes(settings)), known_(known) {
    for (size_t i = 0; i < walker->slots().size(); ++i) {
      if (walker->slots()[i].kind == ScanSlot::kFile) files_.push_back(i);
    }
    done_.assign(files_.size(), 0);
    results_.resize(files_.size());
  }

  ~Analyzer() {
    next_ = files_.size();
    for (std::thread& t : workers_) t.join();
  }

  void Start() {
    int n = g_scan_workers.load();
    if (n <= 0) n = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    n = std::min<int>(n, static_cast<int>(files_.size()));
    for (int i = 0; i < n; ++i) workers_.emplace_back([this] { Work(); });
  }

  // Blocks until the result for the k-th file is ready (analysing it here when no worker runs),
  // and hands it over.
  FileResult Take(size_t k) {
    if (workers_.empty()) {
      Analyse(k);
    } else {
      std::unique_lock<std::mutex> lock(mutex_);
      ready_.wait(lock, [&] { return done_[k] != 0; });
    }
    return std::move(results_[k]);
  }

 private:
  void Work() {
    for (;;) {
      const size_t k = next_.fetch_add(1);
      if (k >= files_.size()) return;
      Analyse(k);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        done_[k] = 1;
      }
      ready_.notify_all();
    }
  }

  void Analyse(size_t k) {
    const ScanSlot& slot = walker_->slots()[files_[k]];
    FileResult& r = results_[k];
    if (!HasMp3Extension(slot.text)) return;
    const std::string path = walker_->folder_path(slot.folder) + "/" + slot.text;
    // Only regular files are opened: a FIFO or a device named .mp3 would block the scan or feed
    // it without end.
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    r.size = static_cast<int64_t>(st.st_size);
    if (r.size > max_size_) {
      LOG(LS_INFO) << "NorvoWinUtilities::AnalyzeFile - File size exceeded the limitation: "
                   << max_size_;
      return;
    }
    r.candidate = true;
    r.mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    if (known_ != nullptr) {
      auto it = known_->find(path);
      if (it != known_->end() && it->second.size == r.size && it->second.mtime_ns == r.mtime_ns) {
        r.facts = it->second.facts;
        return;
      }
    }
    r.read = true;
    r.facts = ReadSongFacts(path);
  }

  Walker* walker_;
  const int64_t max_size_;
  const KnownFiles* known_;
  std::vector<size_t> files_;
  std::vector<char> done_;
  std::vector<FileResult> results_;
  std::atomic<size_t> next_{0};
  std::mutex mutex_;
  std::condition_variable ready_;
  std::vector<std::thread> workers_;
};

}  // namespace

void SetMediaScanWorkers(int workers) { g_scan_workers = workers; }

void ScanAndBuildMediaItemList(const std::string& root_path, std::list<NorvoMediaItem*>* items,
                               NorvoProgressUI* progress, const NorvoGlobalSetting* settings,
                               int* songs, int* folders, const ScanOptions& options) {
  Walker walker(progress);
  if (root_path.empty()) {
    if (settings != nullptr && settings->publicFolderList) {
      for (const std::string& folder : *settings->publicFolderList) {
        walker.WalkSharedFolder(folder);
      }
    }
  } else {
    walker.WalkRoot(root_path);
  }
  NorvoScanProgress counts{walker.files(), 0, true};
  if (progress != nullptr) progress->OnProgress(counts);

  Analyzer analyzer(&walker, settings, options.known);
  analyzer.Start();
  size_t file_index = 0;
  int files_read = 0;
  for (ScanSlot& slot : walker.slots()) {
    switch (slot.kind) {
      case ScanSlot::kNote:
        if (progress != nullptr) progress->OnMessage(MSG_HINT_SCANNING, slot.text);
        break;
      case ScanSlot::kFolder:
        items->push_back(slot.item.release());
        ++*folders;
        break;
      case ScanSlot::kFile: {
        FileResult r = analyzer.Take(file_index++);
        if (++counts.files_done % kProgressEvery == 0 && progress != nullptr) {
          progress->OnProgress(counts);
        }
        if (!r.candidate) break;
        if (r.read) ++files_read;
        const std::string& folder = walker.folder_path(slot.folder);
        std::unique_ptr<NorvoMediaItem> item =
            MakeSongItem(folder, slot.text, r.size, r.facts, settings);
        // Copied rather than moved: what outlives the scan is allocated here, not among the
        // workers' short-lived FFmpeg and TagLib buffers.
        if (options.seen != nullptr) {
          (*options.seen)[folder + "/" + slot.text] = KnownFile{r.size, r.mtime_ns, r.facts};
        }
        if (item == nullptr) break;
        if (progress != nullptr) progress->OnMessage(MSG_HINT_SCANNING, slot.text);
        item->SetParentUriUtf8(walker.parent_uri(slot.folder));
        items->push_back(item.release());
        ++*songs;
        break;
      }
    }
    // Text no longer needed is released as the list grows.
    std::string().swap(slot.text);
  }
  if (progress != nullptr && counts.files_done % kProgressEvery != 0) progress->OnProgress(counts);
  if (options.files_read != nullptr) *options.files_read += files_read;
  if (root_path.empty()) {
    LOG(LS_INFO) << "NorvoWinUtilities::ScanAndBuildMediaItemList - MEDIA SCAN -  Browse root done";
  }
}

}  // namespace NorvoWinUtilities

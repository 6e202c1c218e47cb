// The folder walk: which folders and songs are listed, in which order, with which uris; the
// parallel analysis keeps that order; the scanner thread's progress and result.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "client-core/NorvoMediaDBManager.h"
#include "client-core/NorvoMediaDBScannerThread.h"
#include "messaging/base/base64.h"
#include "tests/library/library_fixture.h"

namespace {

using namespace library_test;
using norvo::NorvoMediaItem;
namespace fs = std::filesystem;

// dirs and songs are the counts the scanner reports for a folder, which can exceed the items
// listed below it. For example, A reports 4 and 4 while only 3 of its folders and 2 of its songs
// are listed.
struct Expected {
  std::string rel;         // path below the temporary root
  std::string parent_rel;  // "" for a shared folder
  bool folder;
  int dirs, songs, duration;
};

// Item paths are stored base64-encoded; a decode failure is recorded as a test failure.
std::string Decode(const std::string& b64) {
  std::string out;
  EXPECT_TRUE(talk_base::Base64::Decode(b64, &out)) << b64;
  return out;
}

class ScanTest : public ::testing::Test {
 protected:
  // The settings live only for this call. songs and dirs receive the totals of the walk.
  void Scan(std::initializer_list<std::string> folders, std::list<NorvoMediaItem*>* items,
            int* songs, int* dirs, NorvoProgressUI* progress = nullptr) {
    const NorvoGlobalSetting settings = MakeSettings(folders);
    NorvoWinUtilities::ScanAndBuildMediaItemList("", items, progress, &settings, songs, dirs);
  }

  // Every item's parent is a folder still open on the walk's path: the list is a pre-order in
  // which each subtree is contiguous. Siblings follow the folder's listing order.
  void ExpectPreOrder(const std::list<NorvoMediaItem*>& items) {
    std::vector<std::string> open;  // uris of the folders on the current path
    std::map<std::string, std::vector<std::string>> children;  // parent path -> child names
    for (const NorvoMediaItem* item : items) {
      // A shared folder starts a new subtree, so the open path is dropped.
      if (item->ParentUri() == norvo::kRootUri) {
        open.clear();
      } else {
        while (!open.empty() && open.back() != item->ParentUri()) open.pop_back();
        ASSERT_FALSE(open.empty()) << Decode(item->Path()) << " is outside its parent's subtree";
        const fs::path p = Decode(item->Path());
        children[p.parent_path().string()].push_back(p.filename().string());
      }
      // A folder is pushed after its own parent check, so its children can find it.
      if (item->IsFolder()) open.push_back(item->Uri());
    }
    // For each parent, the names in list order must equal a fresh directory listing filtered to
    // those names. This assumes the filesystem lists a folder in the same order both times.
    for (const auto& [folder, names] : children) {
      std::vector<std::string> listing;
      for (const auto& e : fs::directory_iterator(folder)) {
        const std::string n = e.path().filename().string();
        if (std::find(names.begin(), names.end(), n) != names.end()) listing.push_back(n);
      }
      EXPECT_EQ(names, listing) << "children of " << folder;
    }
  }

  TempDir dir_;
};

// The 5 songs are the listed song items: song, .hidden, sub/b, toB/c and B/c. The 6 folders are A,
// onlyempty, sub, toB, B and missing. short, fake, LOUD, onlytext, sub/up and onlyempty/empty give
// no item.
TEST_F(ScanTest, ListsFoldersAndSongsOfEverySharedFolderInPreOrder) {
  const LibraryTree tree = BuildLibraryTree(dir_.path());
  const std::string missing = dir_.path() + "/missing";
  std::list<NorvoMediaItem*> items;
  int songs = 0;
  int dirs = 0;
  Scan({tree.a, tree.b, missing}, &items, &songs, &dirs);

  const Expected expected[] = {
      {"A", "", true, 4, 4, 0},
      {"A/song.mp3", "A", false, 0, 0, 5},
      {"A/.hidden.mp3", "A", false, 0, 0, 5},
      {"A/onlyempty", "A", true, 1, 0, 0},
      {"A/sub", "A", true, 1, 1, 0},
      {"A/sub/b.mp3", "A/sub", false, 0, 0, 5},
      {"A/toB", "A", true, 0, 1, 0},
      {"A/toB/c.mp3", "A/toB", false, 0, 0, 5},
      {"B", "", true, 0, 1, 0},
      {"B/c.mp3", "B", false, 0, 0, 5},
      {"missing", "", true, 0, 0, 0},  // a shared folder is listed even when it is not there
  };
  ASSERT_EQ(items.size(), std::size(expected));
  EXPECT_EQ(songs, 5);
  EXPECT_EQ(dirs, 6);
  std::map<std::string, const NorvoMediaItem*> by_path;
  // Keyed by decoded path; order is checked separately below.
  for (const NorvoMediaItem* item : items) by_path[Decode(item->Path())] = item;
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.rel);
    const std::string full = dir_.path() + "/" + e.rel;
    ASSERT_EQ(by_path.count(full), 1u);
    const NorvoMediaItem* item = by_path[full];
    // A uri is the MD5 hex of the full path as joined, and a shared folder's parent is kRootUri.
    EXPECT_EQ(item->Uri(), Md5(full));
    EXPECT_EQ(item->ParentUri(),
              e.parent_rel.empty() ? norvo::kRootUri : Md5(dir_.path() + "/" + e.parent_rel));
    EXPECT_EQ(item->Name(), fs::path(full).filename().string());
    EXPECT_TRUE(item->IsValid());
    EXPECT_EQ(item->IsFolder(), e.folder);
    EXPECT_EQ(item->NumDirs(), e.dirs);
    EXPECT_EQ(item->NumSongs(), e.songs);
    EXPECT_EQ(item->Duration(), e.duration);
  }
  // Shared folders in the configured order, each followed by its own subtree.
  std::vector<std::string> roots;
  for (const NorvoMediaItem* item : items) {
    if (item->ParentUri() == norvo::kRootUri) roots.push_back(Decode(item->Path()));
  }
  EXPECT_EQ(roots, (std::vector<std::string>{tree.a, tree.b, missing}));
  ExpectPreOrder(items);
  norvo::DeleteMediaItems(&items);
}

// A trailing slash is kept as written. The folder's name is the empty filename of that path, and
// c.mp3's uri is taken from B//c.mp3, so both uris change.
TEST_F(ScanTest, PathsAreJoinedWithoutNormalisation) {
  const LibraryTree tree = BuildLibraryTree(dir_.path());
  std::list<NorvoMediaItem*> items;
  int songs = 0;
  int dirs = 0;
  Scan({tree.b + "/"}, &items, &songs, &dirs);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items.front()->Name(), "");
  EXPECT_EQ(items.front()->Uri(), Md5(tree.b + "/"));
  EXPECT_EQ(items.back()->Uri(), Md5(tree.b + "//c.mp3"));
  EXPECT_EQ(items.back()->ParentUri(), Md5(tree.b + "/"));
  norvo::DeleteMediaItems(&items);
}

// An empty folder, a file, and a folder holding only text each give one folder item with zero
// counts: 3 items and 3 folders.
TEST_F(ScanTest, EmptyAndUnlistableFoldersGiveOnlyTheSharedFolder) {
  fs::create_directories(dir_.path() + "/empty");
  WriteFile(dir_.path() + "/file", "a file where a folder was expected");
  WriteFile(dir_.path() + "/text/a.txt", "x");
  std::list<NorvoMediaItem*> items;
  int songs = 0;
  int dirs = 0;
  Scan({dir_.path() + "/empty", dir_.path() + "/file", dir_.path() + "/text"}, &items, &songs,
       &dirs);
  ASSERT_EQ(items.size(), 3u);
  for (const NorvoMediaItem* item : items) {
    EXPECT_TRUE(item->IsFolder());
    EXPECT_EQ(item->NumDirs() + item->NumSongs(), 0);
  }
  EXPECT_EQ(songs, 0);
  EXPECT_EQ(dirs, 3);
  norvo::DeleteMediaItems(&items);
  // No shared folder at all: nothing.
  Scan({}, &items, &songs, &dirs);
  EXPECT_TRUE(items.empty());
}

// A locked subfolder read by an unprivileged user gives no item at all. Only A and a.mp3 remain: 1
// song and 1 folder.
TEST_F(ScanTest, AnUnreadableSubFolderIsLeftOut) {
  CopySine("5.0", dir_.path() + "/A/a.mp3");
  CopySine("5.0", dir_.path() + "/A/locked/b.mp3");
  // The temporary root must be reachable by other users, or A itself could not be read.
  OpenToOthers(dir_.path());
  fs::permissions(dir_.path() + "/A/locked", fs::perms::none);
  // Root reads any folder: the walk runs as an unprivileged user.
  EXPECT_TRUE(RunUnprivileged([&] {
    std::list<NorvoMediaItem*> items;
    int songs = 0;
    int dirs = 0;
    Scan({dir_.path() + "/A"}, &items, &songs, &dirs);
    const bool ok = items.size() == 2 && songs == 1 && dirs == 1;
    if (!ok) std::fprintf(stderr, "items %zu, songs %d, folders %d\n", items.size(), songs, dirs);
    norvo::DeleteMediaItems(&items);
    return ok;
  }));
}

TEST_F(ScanTest, ALoopBackToTheSharedFolderEnds) {
  CopySine("5.0", dir_.path() + "/A/x/a.mp3");
  fs::create_directory_symlink("../..", dir_.path() + "/A/x/y");  // leads to the temporary root
  // self points at A, which is on the walk's path, so it is skipped.
  fs::create_directory_symlink(".", dir_.path() + "/A/self");
  std::list<NorvoMediaItem*> items;
  int songs = 0;
  int dirs = 0;
  // The loop through y comes back to A by way of the root, which is not on the walk's path:
  // A/x/y/A is A again and is skipped there.
  Scan({dir_.path() + "/A"}, &items, &songs, &dirs);
  std::vector<std::string> paths;
  for (const NorvoMediaItem* item : items) paths.push_back(Decode(item->Path()));
  const std::string a = dir_.path() + "/A";
  EXPECT_EQ(std::count(paths.begin(), paths.end(), a + "/x/a.mp3"), 1);
  EXPECT_EQ(std::count(paths.begin(), paths.end(), a + "/self"), 0);
  // y is listed because it leads to the temporary root, which is not on the path. Only A below it
  // closes the loop.
  EXPECT_EQ(std::count(paths.begin(), paths.end(), a + "/x/y"), 1);
  EXPECT_EQ(std::count(paths.begin(), paths.end(), a + "/x/y/A"), 0);
  // Only x/a.mp3 counts, so the loop never reaches a song twice.
  EXPECT_EQ(songs, 1);
  norvo::DeleteMediaItems(&items);
}

// Records progress calls with the thread they came on.
class Progress : public NorvoProgressUI {
 public:
  // May be called from any thread, so both vectors are updated under the mutex and stay
  // index-aligned.
  void OnMessage(int hint, const std::string& message) override {
    std::lock_guard<std::mutex> lock(mutex_);
    calls.push_back(std::to_string(hint) + ":" + message);
    threads.push_back(std::this_thread::get_id());
  }
  void OnFinish(int value) override {
    std::lock_guard<std::mutex> lock(mutex_);
    calls.push_back("finish:" + std::to_string(value));
    threads.push_back(std::this_thread::get_id());
  }
  // Read without the lock, only after the scan has returned.
  std::vector<std::string> calls;
  std::vector<std::thread::id> threads;

 private:
  std::mutex mutex_;
};

// Adds 12 songs to B; i = 0, 3, 6 and 9 are 4.9 s long, so the workers get songs that are kept and
// songs that are not. With 4 workers the list and the progress calls must match a single worker,
// and every call must come on the calling thread.
TEST_F(ScanTest, ParallelAnalysisGivesTheSameListAndProgressAsOneThread) {
  const LibraryTree tree = BuildLibraryTree(dir_.path());
  for (int i = 0; i < 12; ++i)
    CopySine(i % 3 ? "5.0" : "4.9", tree.b + "/n" + std::to_string(i) + ".mp3");
  auto run = [&](int workers, Progress* progress) {
    // Process-wide setting; it is reset to 0 after both runs so later tests are unaffected.
    NorvoWinUtilities::SetMediaScanWorkers(workers);
    std::list<NorvoMediaItem*> items;
    int songs = 0;
    int dirs = 0;
    Scan({tree.a, tree.b}, &items, &songs, &dirs, progress);
    std::vector<std::string> rows;
    for (const NorvoMediaItem* item : items) {
      // A row holds uri, parent, name, duration and title, so any reordering or mixed-up analysis
      // result shows up.
      rows.push_back(item->Uri() + " " + item->ParentUri() + " " + item->Name() + " " +
                     std::to_string(item->Duration()) + " " + item->TitleB64());
    }
    norvo::DeleteMediaItems(&items);
    return rows;
  };
  Progress one;
  Progress many;
  const auto sequential = run(1, &one);
  // 26 is the 10 items of A and B in the base tree plus the 8 new 5.0 s songs, each listed twice.
  const auto parallel = run(4, &many);
  NorvoWinUtilities::SetMediaScanWorkers(0);
  EXPECT_EQ(sequential.size(), 26u);  // B's songs appear twice: in B and through A/toB
  EXPECT_EQ(sequential, parallel);
  EXPECT_EQ(one.calls, many.calls);
  for (std::thread::id id : many.threads) EXPECT_EQ(id, std::this_thread::get_id());
}

// Scans B alone on the scanner's own thread: 2 items (B and c.mp3), 1 song and 1 folder, each
// inserted as a row. A second Start is refused.
TEST_F(ScanTest, ScannerThreadRebuildsTheDatabaseAndReportsTheEnd) {
  const LibraryTree tree = BuildLibraryTree(dir_.path());
  const NorvoGlobalSetting settings = MakeSettings({tree.b});
  const std::string db_path = dir_.path() + "/NorvoMedia.db";
  Progress progress;
  {
    NorvoMediaDBScannerThread scanner;
    scanner.SetProgressUI(&progress);
    scanner.SetSettings(&settings);
    scanner.SetDatabasePath(db_path);
    ASSERT_TRUE(scanner.Start());
    EXPECT_FALSE(scanner.Start());
    scanner.Wait();
    EXPECT_FALSE(scanner.IsRunning());
    EXPECT_EQ(scanner.ItemCount(), 2u);
    EXPECT_EQ(scanner.RowsInserted(), 2);
    EXPECT_EQ(scanner.SongCount(), 1);
    EXPECT_EQ(scanner.FolderCount(), 1);
  }
  // Two hint-0 messages for B, one for the song name, then a hint-1 message and OnFinish(-1), all
  // from a thread other than the test's.
  const std::vector<std::string> calls = {"0:" + tree.b, "0:" + tree.b, "0:c.mp3",
                                          "1:", "finish:-1"};
  EXPECT_EQ(progress.calls, calls);
  for (std::thread::id id : progress.threads) EXPECT_NE(id, std::this_thread::get_id());
  NorvoMediaDBManager db(db_path);
  ASSERT_TRUE(db.Open());
  // An empty uri browses the top level, which holds only B.
  std::list<NorvoMediaItem*> root = db.BrowseMediaItem("");
  ASSERT_EQ(root.size(), 1u);
  EXPECT_EQ(root.front()->Uri(), Md5(tree.b));
  norvo::DeleteMediaItems(&root);
}

}  // namespace

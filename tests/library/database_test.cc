// The database file as a device receives it: schema text, rows in scan order, encodings; the
// two queries and what a hostile uri can do to them; rebuild, self-check and checksum.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <thread>
#include <vector>

#include "client-core/NorvoGlobalContext.h"
#include "client-core/NorvoMediaDBManager.h"
#include "client-core/NorvoMediaDBScannerThread.h"
#include "tests/library/library_fixture.h"

namespace {

using namespace library_test;
using norvo::NorvoMediaItem;
namespace fs = std::filesystem;

// Rows read back with plain SQL, every column as text.
std::vector<std::vector<std::string>> Rows(const std::string& db_path, const std::string& sql) {
  // Opens the file read-only, so inspecting it never creates or changes it. SQL NULL shows as
  // "<null>". Failures are EXPECTs, so a failed prepare leaves stmt null, the loop is skipped and
  // no rows come back.
  std::vector<std::vector<std::string>> rows;
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sql;
  while (stmt != nullptr && sqlite3_step(stmt) == SQLITE_ROW) {
    std::vector<std::string> row;
    for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
      const unsigned char* t = sqlite3_column_text(stmt, c);
      row.push_back(t != nullptr ? reinterpret_cast<const char*>(t) : "<null>");
    }
    rows.push_back(row);
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return rows;
}

// Writes through a plain SQLite connection that bypasses the manager. Tests use it to plant
// triggers, malformed tables and stray rows.
void ExecSql(const std::string& db_path, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(db_path.c_str(), &db), SQLITE_OK);
  char* msg = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &msg), SQLITE_OK) << msg;
  sqlite3_free(msg);
  sqlite3_close(db);
}

class DatabaseTest : public ::testing::Test {
 protected:
  // Each test owns a fresh TempDir, so db_path_ never holds data from an earlier test.
  void SetUp() override { db_path_ = dir_.path() + "/NorvoMedia.db"; }

  // Scans `folders` and rebuilds the database from them.
  void Rebuild(std::initializer_list<std::string> folders) {
    // The folders only enter through the settings, and the scan starts from an empty path.
    // RebuildMediaDB must report one insert per scanned item. The item list is owned here and
    // freed with DeleteMediaItems.
    const NorvoGlobalSetting settings = MakeSettings(folders);
    std::list<NorvoMediaItem*> items;
    int songs = 0;
    int dirs = 0;
    NorvoWinUtilities::ScanAndBuildMediaItemList("", &items, nullptr, &settings, &songs, &dirs);
    NorvoMediaDBManager db(db_path_);
    ASSERT_TRUE(db.Open());
    EXPECT_EQ(db.RebuildMediaDB(items), static_cast<int>(items.size()));
    norvo::DeleteMediaItems(&items);
  }

  TempDir dir_;
  std::string db_path_;
};

TEST_F(DatabaseTest, SchemaIsExactlyTheDeviceFormat) {
  Rebuild({});
  // Ordering by rowid gives creation order, table before index. Each whole CREATE text is
  // compared, so any change of column, type or spacing fails.
  const auto schema = Rows(db_path_, "SELECT type, name, sql FROM sqlite_master ORDER BY rowid");
  const std::vector<std::vector<std::string>> expected = {
      {"table", "NorvoMediaItems",
       "CREATE TABLE NorvoMediaItems (id INTEGER PRIMARY KEY, uri STRING, parent_uri STRING, "
       "name STRING, path STRING, type STRING, num_dirs INTEGER, num_songs INTEGER, bitrate "
       "INTEGER, samplerate INTEGER, nchannels INTEGER, artist STRING, album STRING, title "
       "STRING, length INTEGER, size INTEGER)"},
      {"index", "Uri_Idx", "CREATE INDEX Uri_Idx ON NorvoMediaItems (uri)"},
  };
  EXPECT_EQ(schema, expected);
}

TEST_F(DatabaseTest, RowsCarryTheScanInOrderWithBase64Texts) {
  const LibraryTree tree = BuildLibraryTree(dir_.path());
  const std::string b = tree.b;
  const std::string sub = dir_.path() + "/C";
  // "nested" holds only an empty folder. The expected rows give nested num_dirs 1, yet list no row
  // for "empty" itself.
  fs::create_directories(sub + "/nested/empty");
  // Copying from A's sub keeps that file's tags, which appear Base64-encoded in the expected row
  // for C/b.mp3.
  fs::copy_file(tree.a + "/sub/b.mp3", sub + "/b.mp3");
  Rebuild({b, sub});
  const std::string c_size = std::to_string(fs::file_size(b + "/c.mp3"));
  const std::string b_size = std::to_string(fs::file_size(sub + "/b.mp3"));
  // Columns follow the schema: id, uri, parent_uri, name, path, type, num_dirs, num_songs,
  // bitrate, samplerate, nchannels, artist, album, title, length, size. Folders carry zeros for
  // the audio fields and the size.
  std::vector<std::vector<std::string>> expected = {
      {"1", Md5(b), norvo::kRootUri, B64("B"), B64(b), "dir", "0", "1", "0", "0", "0", "", "", "",
       "0", "0"},
      {"2", Md5(b + "/c.mp3"), Md5(b), B64("c.mp3"), B64(b + "/c.mp3"), "file", "0", "0", "128000",
       "44100", "1", "", "", "", "5", c_size},
      {"3", Md5(sub), norvo::kRootUri, B64("C"), B64(sub), "dir", "1", "1", "0", "0", "0", "", "",
       "", "0", "0"},
  };
  // Within C, the song and the sub-folder come in the folder's listing order.
  const std::map<std::string, std::vector<std::string>> children = {
      {"nested",
       {Md5(sub + "/nested"), Md5(sub), B64("nested"), B64(sub + "/nested"), "dir", "1", "0", "0",
        "0", "0", "", "", "", "0", "0"}},
      {"b.mp3",
       {Md5(sub + "/b.mp3"), Md5(sub), B64("b.mp3"), B64(sub + "/b.mp3"), "file", "0", "0",
        "128000", "44100", "1", B64("Сергей"), B64("東京"), B64("Ça ira"), "5", b_size}},
  };
  for (const auto& e : fs::directory_iterator(sub)) {
    // Ids continue after the three fixed rows. With expected.size() at 3, the first child of C
    // gets id 4 and the second gets 5.
    std::vector<std::string> row = {std::to_string(expected.size() + 1)};
    const auto& rest = children.at(e.path().filename().string());
    row.insert(row.end(), rest.begin(), rest.end());
    expected.push_back(row);
  }
  // There is no ORDER BY, so rows are compared in storage order, which must match scan order.
  EXPECT_EQ(Rows(db_path_, "SELECT * FROM NorvoMediaItems"), expected);
}

TEST_F(DatabaseTest, QueriesReturnChildrenAndItemsAndRefuseMalformedUris) {
  const LibraryTree tree = BuildLibraryTree(dir_.path());
  Rebuild({tree.a});
  // The file's bytes are saved now and compared after Close, to show that no query below writes.
  const std::string before = ReadFile(db_path_);
  NorvoMediaDBManager db(db_path_);
  ASSERT_TRUE(db.Open());

  // An empty uri browses the root, which holds only the shared folder A.
  std::list<NorvoMediaItem*> root = db.BrowseMediaItem("");
  ASSERT_EQ(root.size(), 1u);
  EXPECT_EQ(root.front()->Name(), B64("A"));  // rows give names back undecoded
  EXPECT_TRUE(root.front()->IsFolder());
  EXPECT_EQ(root.front()->NumDirs(), 4);
  norvo::DeleteMediaItems(&root);

  std::list<NorvoMediaItem*> sub = db.BrowseMediaItem(Md5(tree.a + "/sub"));
  ASSERT_EQ(sub.size(), 1u);
  const NorvoMediaItem* song = sub.front();
  EXPECT_EQ(song->Uri(), Md5(tree.a + "/sub/b.mp3"));
  EXPECT_EQ(song->TitleB64(), B64("Ça ira"));
  // A row-loaded item keeps the title only in Base64 and reports IsValid false. Its numeric
  // columns still come back.
  EXPECT_TRUE(song->Title().isEmpty());
  EXPECT_FALSE(song->IsValid());
  EXPECT_EQ(song->Duration(), 5);
  EXPECT_EQ(song->NChannels(), 1);
  norvo::DeleteMediaItems(&sub);

  std::list<NorvoMediaItem*> found = db.QueryMediaItemWithUri(Md5(tree.a + "/sub/b.mp3"));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found.front()->Path(), B64(tree.a + "/sub/b.mp3"));
  norvo::DeleteMediaItems(&found);

  // A song has no children; an unknown folder has none either.
  EXPECT_TRUE(db.BrowseMediaItem(Md5(tree.a + "/song.mp3")).empty());
  EXPECT_TRUE(db.BrowseMediaItem(Md5("nowhere")).empty());
  EXPECT_TRUE(db.QueryMediaItemWithUri(Md5("nowhere")).empty());

  const std::string valid = Md5(tree.a);
  // Each entry is malformed: 31 or 33 characters, an upper-case hex string of the right length,
  // quote and comment injections, and 100000 characters. Each must give an empty list, not every
  // row and not an error.
  const std::string hostile[] = {
      "'",
      valid.substr(0, 31),
      valid + "0",
      "D41D8CD98F00B204E9800998ECF8427E",
      "' OR 1=1 --",
      "' OR '1'='1",
      valid.substr(0, 30) + "';DROP TABLE NorvoMediaItems;--",
      std::string(100000, 'a'),
  };
  for (const std::string& uri : hostile) {
    EXPECT_TRUE(db.BrowseMediaItem(uri).empty()) << uri.substr(0, 40);
    EXPECT_TRUE(db.QueryMediaItemWithUri(uri).empty()) << uri.substr(0, 40);
  }
  // An empty uri finds nothing by uri, although BrowseMediaItem("") lists the root.
  EXPECT_TRUE(db.QueryMediaItemWithUri("").empty());
  db.Close();
  // After Close the file must equal its bytes from before the queries.
  EXPECT_EQ(ReadFile(db_path_), before);
}

TEST_F(DatabaseTest, QuotesInNamesAndTagsAreStoredVerbatim) {
  const std::string folder = dir_.path() + "/it's \"here\"";
  CopySine("5.0", folder + "/o'neil; DROP TABLE NorvoMediaItems.mp3");
  // The tag texts contain quotes, semicolons and comment markers. They must reach the columns only
  // as Base64 of the exact text.
  WriteTags(folder + "/o'neil; DROP TABLE NorvoMediaItems.mp3", "'); DELETE FROM x; --", "\"", "'");
  Rebuild({folder});
  const auto rows = Rows(db_path_, "SELECT name, path, title, artist, album FROM NorvoMediaItems");
  // Row 0 is the quoted folder and row 1 is its song.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1],
            (std::vector<std::string>{B64("o'neil; DROP TABLE NorvoMediaItems.mp3"),
                                      B64(folder + "/o'neil; DROP TABLE NorvoMediaItems.mp3"),
                                      B64("'); DELETE FROM x; --"), B64("\""), B64("'")}));
}

TEST_F(DatabaseTest, AFailingInsertKeepsTheRowsBeforeItAndStops) {
  // Builds bare items with only name, uri and a root parent, so nothing but the trigger below can
  // make an insert fail.
  auto make = [](const std::string& name) {
    auto* item = new NorvoMediaItem();
    item->SetName(name);
    item->SetUriUtf8(Md5(name));
    item->SetParentUriUtf8(norvo::kRootUri);
    return item;
  };
  std::list<NorvoMediaItem*> items = {make("one"), make("two"), make("three")};
  NorvoMediaDBManager db(db_path_);
  ASSERT_TRUE(db.Open());
  // The table must exist before the trigger is added, and the manager is closed so the other
  // connection can add it.
  db.CreateTables();
  db.Close();
  // A real constraint failure at the second row.
  ExecSql(db_path_, "CREATE TRIGGER refuse BEFORE INSERT ON NorvoMediaItems WHEN NEW.name = '" +
                        B64("two") + "' BEGIN SELECT RAISE(ABORT, 'refused'); END");
  ASSERT_TRUE(db.Open());
  // The count is 1: "one" was inserted, "two" was refused, and "three" does not appear. The
  // earlier row is not rolled back.
  EXPECT_EQ(db.UpdateMediaDB(items), 1);
  db.Close();
  EXPECT_EQ(Rows(db_path_, "SELECT name FROM NorvoMediaItems"),
            (std::vector<std::vector<std::string>>{{B64("one")}}));
  norvo::DeleteMediaItems(&items);
}

TEST_F(DatabaseTest, ARebuildReplacesThePreviousLibraryWhole) {
  const LibraryTree tree = BuildLibraryTree(dir_.path());
  Rebuild({tree.a});
  // Ids restart at 1 with only B's rows. The first library is replaced, not appended to.
  Rebuild({tree.b});
  const auto rows = Rows(db_path_, "SELECT id, uri FROM NorvoMediaItems ORDER BY id");
  EXPECT_EQ(rows, (std::vector<std::vector<std::string>>{{"1", Md5(tree.b)},
                                                         {"2", Md5(tree.b + "/c.mp3")}}));
}

TEST_F(DatabaseTest, DamagedOrMissingDataGivesEmptyAnswers) {
  // This manager is never opened. Browsing gives nothing, an update inserts 0 rows, SelfCheck
  // succeeds, and no file is created.
  NorvoMediaDBManager closed(db_path_);
  EXPECT_TRUE(closed.BrowseMediaItem("").empty());
  EXPECT_EQ(closed.UpdateMediaDB({}), 0);
  EXPECT_TRUE(closed.SelfCheck());
  EXPECT_FALSE(fs::exists(db_path_));
  EXPECT_FALSE(closed.OpenReadOnly());  // a missing file is not created for reading
  EXPECT_FALSE(fs::exists(db_path_));

  // A table of the right name but the wrong shape, with out-of-range numbers.
  ExecSql(db_path_,
          "CREATE TABLE NorvoMediaItems (id INTEGER PRIMARY KEY, uri, parent_uri, name, path, "
          "type, num_dirs);"
          "INSERT INTO NorvoMediaItems VALUES (NULL, 'u', 'd41d8cd98f00b204e9800998ecf8427e', "
          "'bmFtZQ==', NULL, 'dir', 99999999999)");
  // The table lacks most columns and holds a num_dirs too large for 32 bits. The expected item has
  // num_dirs clamped to INT32_MAX, a NULL path read as "", a missing size read as 0, and the name
  // returned as stored.
  NorvoMediaDBManager db(db_path_);
  ASSERT_TRUE(db.Open());
  std::list<NorvoMediaItem*> items = db.BrowseMediaItem("");
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items.front()->Name(), "bmFtZQ==");
  EXPECT_EQ(items.front()->Path(), "");
  EXPECT_EQ(items.front()->NumDirs(), INT32_MAX);
  EXPECT_EQ(items.front()->Size(), 0);
  norvo::DeleteMediaItems(&items);

  // A file that is not a database at all.
  WriteFile(db_path_, std::string(4096, 'x'));
  NorvoMediaDBManager garbage(db_path_);
  ASSERT_TRUE(garbage.Open());  // SQLite reads lazily
  // The bytes are not a database. The query gives nothing and the table check answers false.
  EXPECT_TRUE(garbage.BrowseMediaItem("").empty());
  EXPECT_FALSE(garbage.HasMediaTable());
}

TEST_F(DatabaseTest, FileDigestIsTheMd5OfTheBytes) {
  WriteFile(dir_.path() + "/empty", "");
  WriteFile(dir_.path() + "/abc", "abc");
  EXPECT_EQ(NorvoCommon::CalculateMD5FromFile(dir_.path() + "/empty"),
            "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(NorvoCommon::CalculateMD5FromFile(dir_.path() + "/abc"),
            "900150983cd24fb0d6963f7d28e17f72");
  // A missing file and a folder both give an empty string instead of a digest.
  EXPECT_EQ(NorvoCommon::CalculateMD5FromFile(dir_.path() + "/missing"), "");
  EXPECT_EQ(NorvoCommon::CalculateMD5FromFile(dir_.path()), "");  // a folder
}

// The user data folder's database, as the core client and the window use it.
class UserDataDatabaseTest : public DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    // Runs as the hub with the user data folder set to the test folder, trailing slash included.
    // The default database path then equals db_path_.
    NorvoGlobalContext::Init(NorvoAppRole_Hub);
    NorvoGlobalContext::SetAppUserDataDir((dir_.path() + "/").c_str());
  }
  void TearDown() override {
    // Resets global state that tests change. The folder is cleared, and the busy timeout goes back
    // to 10000 ms after a test lowers it to 100.
    NorvoGlobalContext::SetAppUserDataDir("");
    NorvoMediaDBManager::SetBusyTimeoutMs(10000);
  }

  // One rebuild as the hub runs it: the settings record, the user data folder's database.
  static bool RunScanner(bool full = false, int* files_read = nullptr) {
    // Start followed by Wait runs one scan to completion. FilesRead and Succeeded are read only
    // after Wait.
    NorvoMediaDBScannerThread scanner;
    scanner.SetFullRebuild(full);
    scanner.Start();
    scanner.Wait();
    if (files_read != nullptr) *files_read = scanner.FilesRead();
    return scanner.Succeeded();
  }
};

TEST_F(UserDataDatabaseTest, SelfCheckBuildsAMissingTableFromTheSharedFolders) {
  const LibraryTree tree = BuildLibraryTree(dir_.path());
  NorvoGlobalContext::AddPublicFolderLocation(tree.b);
  EXPECT_EQ(NorvoMediaDBManager::GetFullDBFilePath(), db_path_);
  // No path is given, so the manager uses the user data folder's database.
  NorvoMediaDBManager db;
  ASSERT_TRUE(db.Open());
  // The table is missing, so SelfCheck builds it from B: one folder row and one song row.
  EXPECT_TRUE(db.SelfCheck());
  EXPECT_EQ(Rows(db_path_, "SELECT uri FROM NorvoMediaItems").size(), 2u);
  // A present table is left alone, even when the folders changed.
  NorvoGlobalContext::AddPublicFolderLocation(tree.a);
  EXPECT_TRUE(db.SelfCheck());
  EXPECT_EQ(Rows(db_path_, "SELECT uri FROM NorvoMediaItems").size(), 2u);
}

TEST_F(UserDataDatabaseTest, ChecksumIsRecomputedOnlyAfterAnUpdate) {
  const LibraryTree tree = BuildLibraryTree(dir_.path());
  NorvoGlobalContext::AddPublicFolderLocation(tree.b);
  {
    NorvoMediaDBScannerThread scanner;
    scanner.Start();
    scanner.Wait();
  }
  // A completed scan clears the pending rescan flag.
  EXPECT_EQ(NorvoGlobalContext::Instance()->iRescanNeeded, 0);
  const std::string first = NorvoMediaDBManager::RetrieveDBFileChecksum(false);
  EXPECT_EQ(first, Md5(ReadFile(db_path_)));
  // Between updates the stored digest answers without reading the file.
  ExecSql(db_path_, "INSERT INTO NorvoMediaItems (uri) VALUES ('x')");
  EXPECT_EQ(NorvoMediaDBManager::RetrieveDBFileChecksum(false), first);
  EXPECT_EQ(NorvoMediaDBManager::RetrieveDBFileChecksum(true), Md5(ReadFile(db_path_)));
  NorvoGlobalContext::AddPublicFolderLocation(tree.a);
  {
    NorvoMediaDBScannerThread scanner;
    scanner.Start();
    scanner.Wait();
  }
  // The second scan, after A was added, replaced the stored digest with the new file's.
  const std::string after = NorvoMediaDBManager::RetrieveDBFileChecksum(false);
  EXPECT_EQ(after, Md5(ReadFile(db_path_)));
  EXPECT_NE(after, first);
}

// A connection of another process, as a test holds it.
class OtherConnection {
 public:
  explicit OtherConnection(const std::string& path) {
    EXPECT_EQ(sqlite3_open(path.c_str(), &db_), SQLITE_OK);
  }
  ~OtherConnection() { sqlite3_close(db_); }
  int Exec(const std::string& sql) {
    return sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr);
  }

 private:
  sqlite3* db_ = nullptr;
};

TEST_F(UserDataDatabaseTest, AProbeDuringARebuildSeesTheNewChecksumOnceItHasCommitted) {
  const LibraryTree tree = BuildLibraryTree(dir_.path());
  NorvoGlobalContext::AddPublicFolderLocation(tree.b);
  ASSERT_TRUE(RunScanner());
  const std::string first = NorvoMediaDBManager::RetrieveDBFileChecksum(true);
  NorvoGlobalContext::AddPublicFolderLocation(tree.a);

  // A reader in the middle of a query holds the rebuild at its commit.
  OtherConnection reader(db_path_);
  // A read inside an open transaction keeps its lock until COMMIT.
  ASSERT_EQ(reader.Exec("BEGIN; SELECT count(*) FROM NorvoMediaItems;"), SQLITE_OK);
  NorvoMediaDBScannerThread scanner;
  scanner.Start();
  // Wait until the rebuild holds the write lock, then probe while it writes or waits to commit.
  OtherConnection probe_lock(db_path_);
  // BEGIN IMMEDIATE succeeds until the scanner takes the write lock. The loop waits at most 6000 ×
  // 10 ms = 60 s for that.
  for (int i = 0; i < 6000 && probe_lock.Exec("BEGIN IMMEDIATE") == SQLITE_OK; ++i) {
    probe_lock.Exec("ROLLBACK");
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The extra 200 ms lets the rebuild reach its commit, so the checks below run while it is held
  // there.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(Md5(ReadFile(db_path_)), first) << "the rebuild committed past a reader";
  // While the commit waits, the stored digest still answers with the old value.
  EXPECT_EQ(NorvoMediaDBManager::RetrieveDBFileChecksum(false), first);
  ASSERT_EQ(reader.Exec("COMMIT"), SQLITE_OK);
  scanner.Wait();
  ASSERT_TRUE(scanner.Succeeded());
  const std::string after = NorvoMediaDBManager::RetrieveDBFileChecksum(false);
  EXPECT_NE(after, first);
  EXPECT_EQ(after, Md5(ReadFile(db_path_)));
}

TEST_F(UserDataDatabaseTest, ALockedDatabaseKeepsTheOldLibraryAndTheRescanPending) {
  const LibraryTree tree = BuildLibraryTree(dir_.path());
  NorvoGlobalContext::AddPublicFolderLocation(tree.b);
  ASSERT_TRUE(RunScanner());
  NorvoGlobalContext::AddPublicFolderLocation(tree.a);
  // Adding a folder after a scan marks a rescan as pending.
  ASSERT_EQ(NorvoGlobalContext::Instance()->iRescanNeeded, 1);
  const std::string before = Md5(ReadFile(db_path_));
  // A 100 ms busy timeout makes the scanner give up quickly against the held write lock.
  NorvoMediaDBManager::SetBusyTimeoutMs(100);
  {
    OtherConnection writer(db_path_);
    ASSERT_EQ(writer.Exec("BEGIN IMMEDIATE"), SQLITE_OK);
    EXPECT_FALSE(RunScanner());
    EXPECT_FALSE(RunScanner(true));
    // The manager alone: no statement-by-statement writing past a transaction that cannot begin.
    NorvoMediaDBManager db(db_path_);
    ASSERT_TRUE(db.Open());
    std::list<NorvoMediaItem*> none;
    // Even an empty rebuild returns -1 when its transaction cannot begin. Nothing is written
    // statement by statement.
    EXPECT_EQ(db.RebuildMediaDB(none), -1);
  }
  EXPECT_EQ(NorvoGlobalContext::Instance()->iRescanNeeded, 1);
  EXPECT_EQ(Md5(ReadFile(db_path_)), before);
  // Once the lock is gone the pending rescan goes through.
  ASSERT_TRUE(RunScanner());
  EXPECT_EQ(NorvoGlobalContext::Instance()->iRescanNeeded, 0);
  // 10 rows: the folders and songs of A and B together.
  EXPECT_EQ(Rows(db_path_, "SELECT uri FROM NorvoMediaItems").size(), 10u);
}

TEST_F(UserDataDatabaseTest, AReadOnlyDatabaseKeepsTheOldLibraryAndTheRescanPending) {
  const LibraryTree tree = BuildLibraryTree(dir_.path());
  NorvoGlobalContext::AddPublicFolderLocation(tree.b);
  ASSERT_TRUE(RunScanner());
  NorvoGlobalContext::AddPublicFolderLocation(tree.a);
  const std::string before = Md5(ReadFile(db_path_));
  OpenToOthers(dir_.path());
  // The file becomes read-only for everyone. Only the unprivileged run below is refused a write.
  fs::permissions(db_path_, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  // Root writes any file: the rebuild runs as an unprivileged user.
  EXPECT_TRUE(RunUnprivileged([] {
    const bool failed = !RunScanner();
    const bool pending = NorvoGlobalContext::Instance()->iRescanNeeded == 1;
    // The lambda can only return a bool, so the two conditions are printed to show which one
    // failed.
    if (!failed || !pending) std::fprintf(stderr, "failed %d, pending %d\n", failed, pending);
    return failed && pending;
  }));
  EXPECT_EQ(Md5(ReadFile(db_path_)), before);
}

TEST_F(UserDataDatabaseTest, ARescanGivesTheRowsOfAFullRebuildAndLeavesAnUnchangedFileAlone) {
  const LibraryTree tree = BuildLibraryTree(dir_.path());
  const std::string c = dir_.path() + "/C";
  // Five tagged songs spread over x, y, y/deep and z give the rescan moves, renames and deletions
  // at several depths.
  for (const char* rel : {"x/1.mp3", "x/2.mp3", "y/3.mp3", "y/deep/4.mp3", "z/5.mp3"}) {
    CopySine("5.0", c + "/" + rel);
    WriteTags(c + "/" + rel, rel, "artist", "album");
  }
  NorvoGlobalContext::AddPublicFolderLocation(tree.a);
  NorvoGlobalContext::AddPublicFolderLocation(c);
  int read = -1;
  ASSERT_TRUE(RunScanner(false, &read));
  EXPECT_EQ(read, 11);  // A's six ".mp3" files (the short and the fake one too) and C's five
  const std::string checksum = NorvoMediaDBManager::RetrieveDBFileChecksum(true);
  // The modification time is kept to prove the next, unchanged scan does not write the file.
  const auto mtime = fs::last_write_time(db_path_);

  // Nothing changed: no file is read and the database file is not written.
  ASSERT_TRUE(RunScanner(false, &read));
  EXPECT_EQ(read, 0);
  EXPECT_EQ(fs::last_write_time(db_path_), mtime);
  EXPECT_EQ(NorvoMediaDBManager::RetrieveDBFileChecksum(false), checksum);
  EXPECT_EQ(Md5(ReadFile(db_path_)), checksum);

  // Added, changed, renamed and deleted files and folders.
  CopySine("5.0", c + "/x/new.mp3");
  // Rewriting the tags with a longer title changes the file's content and size, so the rescan must
  // read it again.
  WriteTags(c + "/x/2.mp3", "a longer title than before", "artist", "album");
  fs::rename(c + "/y/3.mp3", c + "/y/three.mp3");
  fs::remove(c + "/z/5.mp3");
  fs::rename(c + "/y/deep", c + "/y/deeper");
  CopySine("5.0", c + "/w/6.mp3");
  // A's sub folder and its song are removed, and no file needs reading for that.
  fs::remove_all(tree.a + "/sub");
  ASSERT_TRUE(RunScanner(false, &read));
  EXPECT_EQ(read, 5);  // new, 2 (changed), three, deeper/4 and w/6
  const std::string full_dir = dir_.path() + "/full";
  fs::create_directories(full_dir);
  {
    // The reference rebuild gets its own settings and database path. The global context and
    // db_path_ are left alone.
    const NorvoGlobalSetting settings = MakeSettings({tree.a, c});
    NorvoMediaDBScannerThread full;
    full.SetSettings(&settings);
    full.SetDatabasePath(full_dir + "/NorvoMedia.db");
    full.SetFullRebuild(true);
    full.Start();
    full.Wait();
    ASSERT_TRUE(full.Succeeded());
  }
  const auto full_rows = Rows(full_dir + "/NorvoMedia.db", "SELECT * FROM NorvoMediaItems");
  // The incremental rows must equal a full rebuild's, ids and order included.
  EXPECT_EQ(Rows(db_path_, "SELECT * FROM NorvoMediaItems"), full_rows);

  // A damaged side file only costs reading every file again.
  WriteFile(db_path_ + "-analysis", std::string(4096, 'x'));
  ExecSql(db_path_, "DELETE FROM NorvoMediaItems WHERE type='file'");
  ASSERT_TRUE(RunScanner(false, &read));
  // The side file cannot be used, so all 11 files are read again. The rows still equal the full
  // rebuild.
  EXPECT_EQ(read, 11);
  EXPECT_EQ(Rows(db_path_, "SELECT * FROM NorvoMediaItems"), full_rows);
}

TEST_F(DatabaseTest, NamesThatAreNotUtf8AreRepairedInTheNameColumnOnly) {
  const std::string folder = dir_.path() + "/bad\xff";
  const std::string song = folder + "/caf\xe9 \xe2\x82.mp3";
  CopySine("5.0", song);
  Rebuild({dir_.path()});
  const auto rows = Rows(db_path_, "SELECT uri, name, path FROM NorvoMediaItems WHERE type='file'");
  ASSERT_EQ(rows.size(), 1u);
  // In the name column, the lone byte and the cut-off sequence each become one replacement
  // character (bytes ef bf bd). The uri and path keep the raw bytes.
  EXPECT_EQ(rows[0], (std::vector<std::string>{Md5(song), B64("caf\xef\xbf\xbd \xef\xbf\xbd.mp3"),
                                               B64(song)}));
  const auto dirs =
      Rows(db_path_, "SELECT name FROM NorvoMediaItems WHERE uri='" + Md5(folder) + "'");
  // The folder's name is repaired the same way, while its uri stays the MD5 of the raw path.
  EXPECT_EQ(dirs, (std::vector<std::vector<std::string>>{{B64("bad\xef\xbf\xbd")}}));
}

}  // namespace

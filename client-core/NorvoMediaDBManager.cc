/*
 * Keeps the media library in one SQLite table and hands it to callers as lists of heap-allocated
 * items. A single connection, opened by OpenWithFlags, serves every query and write. RowValues
 * turns an item into the fifteen columns after the id, both for inserting and for comparing with
 * stored rows, and ReadRows turns rows back into items. RebuildMediaDB replaces the whole table in
 * one transaction, and MatchesMediaDB lets a caller skip that when the rows are unchanged. Each
 * write that inserts rows sets a shared flag, which makes RetrieveDBFileChecksum recompute the
 * file's MD5 on its next call.
 */
#include "client-core/NorvoMediaDBManager.h"

#include <sqlite3.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <mutex>

#include "client-core/NorvoGlobalContext.h"
#include "client-core/NorvoMediaDBStatement.h"
#include "client-core/NorvoMediaFolderScan.h"
#include "messaging/base/base64.h"
#include "messaging/base/fileutils.h"
#include "messaging/base/logging.h"
#include "messaging/base/md5.h"

using norvo::NorvoMediaItem;

namespace {

// Fifteen placeholders follow the NULL id, which SQLite fills with the next rowid; their order is
// the order RowValues::Bind uses. In a freshly created table the ids therefore run from 1, which
// MatchesMediaDB relies on.
constexpr const char kInsertSql[] =
    "INSERT INTO NorvoMediaItems VALUES(NULL,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)";
constexpr const char kBrowseSql[] = "SELECT * FROM NorvoMediaItems WHERE parent_uri=?";
constexpr const char kUriSql[] = "SELECT * FROM NorvoMediaItems WHERE uri=?";
constexpr const char kAllRowsSql[] = "SELECT * FROM NorvoMediaItems ORDER BY id";
constexpr const char kTableCheckSql[] =
    "SELECT * FROM sqlite_master WHERE name ='NorvoMediaItems' and type='table'";
// Read in rowid order so that HasExactSchema can expect the table before its index.
constexpr const char kSchemaSql[] = "SELECT type, name, sql FROM sqlite_master ORDER BY rowid";

// Readers and writers wait this long for another connection's lock instead of failing at once.
std::atomic<int> g_busy_timeout_ms{10000};

// The digest of the last computation and whether the database changed since. Written by the
// scanner thread, read by the client thread.
std::mutex g_checksum_mutex;
// Guarded by g_checksum_mutex. The flag beside it is atomic so that writers can set it without
// taking the lock.
std::string g_current_checksum;
std::atomic<bool> g_modified_since_last_build{false};

// Tags go into rows as Base64 of their UTF-8 text; an empty tag stays empty. Items made by the
// scan carry the Base64 texts already.
std::string TagColumn(const TagLib::String& tag, const std::string& b64) {
  // to8Bit(true) yields UTF-8. When the tag is empty, the scan's ready Base64 text is used
  // instead, and that text may itself be empty.
  const std::string utf8 = tag.to8Bit(true);
  if (utf8.empty()) return b64;
  return talk_base::Base64::Encode(utf8);
}

// One row's columns after the id, as an item is written.
struct RowValues {
  // The name is stored as Base64 of its UTF-8, made valid first. Uri, parent uri, path and type go
  // in unchanged.
  std::string texts[5];  // uri, parent_uri, name, path, type
  int32_t numbers[5];    // num_dirs, num_songs, bitrate, samplerate, nchannels
  std::string tags[3];   // artist, album, title
  int32_t length;
  int32_t size;

  explicit RowValues(const NorvoMediaItem& item)
      : texts{item.Uri(), item.ParentUri(),
              talk_base::Base64::Encode(norvo::ToValidUtf8(item.Name())), item.Path(), item.Type()},
        numbers{item.NumDirs(), item.NumSongs(), item.BitRate(), item.SampleRate(),
                item.NChannels()},
        tags{TagColumn(item.Artist(), item.ArtistB64()), TagColumn(item.Album(), item.AlbumB64()),
             TagColumn(item.Title(), item.TitleB64())},
        length(item.Duration()),
        size(item.Size()) {}

  // Binds parameters 1 to 15 in table order: the texts take 1 to 5, the numbers 6 to 10, the tags
  // 11 to 13, length 14 and size 15. Any change here must match kCreateTableSql and kInsertSql.
  bool Bind(sqlite3_stmt* stmt) const {
    int col = 1;
    for (const std::string& t : texts) {
      if (!norvo::BindText(stmt, col++, t)) return false;
    }
    for (int32_t n : numbers) {
      if (sqlite3_bind_int(stmt, col++, n) != SQLITE_OK) return false;
    }
    for (const std::string& t : tags) {
      if (!norvo::BindText(stmt, col++, t)) return false;
    }
    return sqlite3_bind_int(stmt, col++, length) == SQLITE_OK &&
           sqlite3_bind_int(stmt, col, size) == SQLITE_OK;
  }

  // Whether the current row of a "SELECT *" holds these values, read back the way SQLite
  // stored them (a text that looks like a number may come back changed, which only costs a
  // rebuild).
  bool Matches(sqlite3_stmt* stmt) const {
    // Sixteen columns means the id plus the fifteen values. col starts at 1 to skip the id, which
    // MatchesMediaDB checks itself.
    if (sqlite3_column_count(stmt) != 16) return false;
    int col = 1;
    auto text_is = [&](const std::string& t) {
      // The storage type must be exactly TEXT, so a value SQLite kept as a number fails even when
      // its text would match.
      return sqlite3_column_type(stmt, col) == SQLITE_TEXT && norvo::ColumnText(stmt, col++) == t;
    };
    auto number_is = [&](int32_t n) {
      // Compared as 64-bit so that a stored value outside the int32 range cannot wrap into a
      // match.
      return sqlite3_column_type(stmt, col) == SQLITE_INTEGER &&
             sqlite3_column_int64(stmt, col++) == n;
    };
    for (const std::string& t : texts) {
      if (!text_is(t)) return false;
    }
    for (int32_t n : numbers) {
      if (!number_is(n)) return false;
    }
    for (const std::string& t : tags) {
      if (!text_is(t)) return false;
    }
    return number_is(length) && number_is(size);
  }
};

// C atoi over a column's text, without atoi's undefined overflow: out of range values clamp.
int32_t ColumnInt(sqlite3_stmt* stmt, int col) {
  // A NULL column reads 0. strtoll parses a leading decimal number and stops at the first other
  // character: "12abc" gives 12, "abc" gives 0, and "5000000000" clamps to 2147483647.
  const unsigned char* text = sqlite3_column_text(stmt, col);
  if (text == nullptr) return 0;
  errno = 0;
  long long v = std::strtoll(reinterpret_cast<const char*>(text), nullptr, 10);
  if (v > INT32_MAX) v = INT32_MAX;
  if (v < INT32_MIN) v = INT32_MIN;
  return static_cast<int32_t>(v);
}

// Builds items from the rows of a prepared statement, by column position.
std::list<NorvoMediaItem*> ReadRows(sqlite3* db, sqlite3_stmt* stmt) {
  // Each item is allocated with new, so the caller owns the list and must delete the items. Column
  // 0, the id, is never read.
  std::list<NorvoMediaItem*> items;
  int rc;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    auto* item = new NorvoMediaItem();
    const int cols = sqlite3_column_count(stmt);
    // Columns a damaged table lacks read as empty texts and zeros.
    auto text = [&](int c) { return c < cols ? norvo::ColumnText(stmt, c) : std::string(); };
    auto number = [&](int c) { return c < cols ? ColumnInt(stmt, c) : 0; };
    item->SetUriUtf8(text(1));
    item->SetParentUriUtf8(text(2));
    item->SetName(text(3));
    item->SetPath(text(4));
    // Only the exact text "dir" marks a folder; any other type reads as a file.
    item->SetFolder(text(5) == "dir");
    item->SetNumDirs(number(6));
    item->SetNumSongs(number(7));
    item->SetBitRate(number(8));
    item->SetSampleRate(number(9));
    item->SetNChannels(number(10));
    item->SetArtistB64(text(11));
    item->SetAlbumB64(text(12));
    item->SetTitleB64(text(13));
    item->SetDuration(number(14));
    item->SetSize(number(15));
    items.push_back(item);
  }
  // On a step error the items read so far are still returned, so a short list can mean a failed
  // read.
  if (rc != SQLITE_DONE) {
    LOG(LS_ERROR) << "NorvoMediaDBManager::ReadRows - Error executing SQLite3 query: "
                  << sqlite3_errmsg(db);
  }
  return items;
}

}  // namespace

NorvoMediaDBManager::NorvoMediaDBManager() : path_(GetFullDBFilePath()) {}

NorvoMediaDBManager::NorvoMediaDBManager(const std::string& db_file_path) : path_(db_file_path) {}

NorvoMediaDBManager::~NorvoMediaDBManager() {
  LOG(LS_VERBOSE) << "NorvoMediaDBManager::~NorvoMediaDBManager - destroyed";
  // A connection left open would leak its handle and its file lock.
  if (db_ != nullptr) Close();
}

bool NorvoMediaDBManager::OpenWithFlags(int flags) {
  // Reopening closes the current connection first, so a manager holds at most one connection.
  if (db_ != nullptr) Close();
  const int rc = sqlite3_open_v2(path_.c_str(), &db_, flags, nullptr);
  if (rc != SQLITE_OK) {
    LOG(LS_ERROR) << "NorvoMediaDBManager::Open - database cannot be opened, error code = " << rc;
    // sqlite3_open_v2 can return a handle even on failure, so it is closed here; closing a null
    // handle does nothing.
    sqlite3_close(db_);
    db_ = nullptr;
    return false;
  }
  // The timeout is read at each open, so SetBusyTimeoutMs affects only connections opened after
  // the call.
  sqlite3_busy_timeout(db_, g_busy_timeout_ms.load());
  LOG(LS_INFO) << "NorvoMediaDBManager::Open - database opened";
  return true;
}

bool NorvoMediaDBManager::Open() {
  return OpenWithFlags(SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
}

bool NorvoMediaDBManager::OpenReadOnly() { return OpenWithFlags(SQLITE_OPEN_READONLY); }

void NorvoMediaDBManager::Close() {
  LOG(LS_INFO) << "NorvoMediaDBManager - Closing db.";
  sqlite3_close(db_);
  db_ = nullptr;
}

bool NorvoMediaDBManager::Exec(const char* sql, const char* error_prefix) {
  if (db_ == nullptr) {
    LOG(LS_ERROR) << error_prefix << "database is not open";
    return false;
  }
  char* msg = nullptr;
  const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &msg);
  if (rc != SQLITE_OK) {
    LOG(LS_ERROR) << error_prefix << (msg != nullptr ? msg : sqlite3_errmsg(db_));
  }
  // sqlite3_free of a null pointer does nothing, so this also runs after success.
  sqlite3_free(msg);
  return rc == SQLITE_OK;
}

void NorvoMediaDBManager::CreateTables() {
  // Results are only logged. A second call fails on the existing table and index and leaves them
  // as they are.
  Exec(kCreateTableSql, "NorvoMediaDBManager - error create table = ");
  Exec(kCreateIndexSql, "NorvoMediaDBManager - error create index = ");
}

void NorvoMediaDBManager::DropTables() {
  Exec("DROP TABLE NorvoMediaItems", "NorvoMediaDBManager::DropTables - error dropping table = ");
}

int NorvoMediaDBManager::InsertItems(const std::list<NorvoMediaItem*>& items) {
  if (db_ == nullptr) {
    LOG(LS_ERROR) << "NorvoMediaDBManager::UpdateMediaDB - database is not open";
    return 0;
  }
  norvo::SqliteStatement stmt = norvo::PrepareStatement(db_, kInsertSql);
  if (stmt == nullptr) {
    LOG(LS_ERROR) << "NorvoMediaDBManager::UpdateMediaDB - Error executing SQLite3 statement: "
                  << sqlite3_errmsg(db_);
    return 0;
  }
  int inserted = 0;
  for (const NorvoMediaItem* item : items) {
    sqlite3_reset(stmt.get());
    // A fresh RowValues is built for each item, and the reset lets the one prepared statement be
    // stepped again. The count returned covers rows before the first failure, so a short count
    // means the remaining items were skipped.
    if (!RowValues(*item).Bind(stmt.get()) || sqlite3_step(stmt.get()) != SQLITE_DONE) {
      LOG(LS_ERROR) << "NorvoMediaDBManager::UpdateMediaDB - Error executing SQLite3 statement: "
                    << sqlite3_errmsg(db_);
      break;
    }
    ++inserted;
  }
  return inserted;
}

int NorvoMediaDBManager::UpdateMediaDB(const std::list<NorvoMediaItem*>& items) {
  // One commit for the whole list instead of one per row; rows before a failing insert stay.
  const bool own_transaction =
      db_ != nullptr && sqlite3_get_autocommit(db_) != 0 &&
      Exec("BEGIN IMMEDIATE", "NorvoMediaDBManager::UpdateMediaDB - cannot begin: ");
  const int inserted = InsertItems(items);
  if (own_transaction) Exec("COMMIT", "NorvoMediaDBManager::UpdateMediaDB - cannot commit: ");
  // Marked only once the rows are in the file: a probe meanwhile keeps the old digest, and the
  // next one computes the new.
  if (inserted > 0) g_modified_since_last_build = true;
  return inserted;
}

int NorvoMediaDBManager::RebuildMediaDB(const std::list<NorvoMediaItem*>& items) {
  if (db_ == nullptr) {
    LOG(LS_ERROR) << "NorvoMediaDBManager::RebuildMediaDB - database is not open";
    return -1;
  }
  // Nothing is written outside the transaction: without it (a lock held by another process, a
  // read-only file) the previous library stays whole and the rebuild reports failure.
  if (!Exec("BEGIN IMMEDIATE", "NorvoMediaDBManager::RebuildMediaDB - cannot begin: ")) return -1;
  const bool written = Exec("DROP TABLE IF EXISTS NorvoMediaItems",
                            "NorvoMediaDBManager::DropTables - error dropping table = ") &&
                       Exec(kCreateTableSql, "NorvoMediaDBManager - error create table = ") &&
                       Exec(kCreateIndexSql, "NorvoMediaDBManager - error create index = ") &&
                       InsertItems(items) == static_cast<int>(items.size());
  if (!written || !Exec("COMMIT", "NorvoMediaDBManager::RebuildMediaDB - cannot commit: ")) {
    Exec("ROLLBACK", "NorvoMediaDBManager::RebuildMediaDB - cannot roll back: ");
    LOG(LS_ERROR) << "NorvoMediaDBManager::RebuildMediaDB - rebuild abandoned, the previous "
                     "library is kept";
    return -1;
  }
  // Set only after the commit: a probe during the rebuild may cache the previous file's digest,
  // and this makes the next probe compute the new one.
  g_modified_since_last_build = true;
  LOG(LS_INFO) << "NorvoMediaDBManager::RebuildMediaDB - rows inserted: " << items.size();
  return static_cast<int>(items.size());
}

bool NorvoMediaDBManager::HasExactSchema() {
  norvo::SqliteStatement stmt = norvo::PrepareStatement(db_, kSchemaSql);
  if (stmt == nullptr) return false;
  // The stored CREATE texts must equal these constants byte for byte. Together with the final
  // SQLITE_DONE, the loop requires exactly these two objects in this order, so any extra table or
  // index fails the check.
  const char* expected[][3] = {{"table", "NorvoMediaItems", kCreateTableSql},
                               {"index", "Uri_Idx", kCreateIndexSql}};
  for (const auto& row : expected) {
    if (sqlite3_step(stmt.get()) != SQLITE_ROW) return false;
    for (int c = 0; c < 3; ++c) {
      if (norvo::ColumnText(stmt.get(), c) != row[c]) return false;
    }
  }
  return sqlite3_step(stmt.get()) == SQLITE_DONE;
}

bool NorvoMediaDBManager::MatchesMediaDB(const std::list<NorvoMediaItem*>& items) {
  if (db_ == nullptr || !HasExactSchema()) return false;
  norvo::SqliteStatement stmt = norvo::PrepareStatement(db_, kAllRowsSql);
  if (stmt == nullptr) return false;
  // Ids must run 1, 2, 3 in item order, as a rebuild into a fresh table assigns them; a gap or a
  // reordering fails.
  int64_t id = 0;
  for (const NorvoMediaItem* item : items) {
    if (sqlite3_step(stmt.get()) != SQLITE_ROW) return false;
    if (sqlite3_column_type(stmt.get(), 0) != SQLITE_INTEGER ||
        sqlite3_column_int64(stmt.get(), 0) != ++id || !RowValues(*item).Matches(stmt.get())) {
      return false;
    }
  }
  // A table with more rows than items fails too.
  return sqlite3_step(stmt.get()) == SQLITE_DONE;
}

std::list<NorvoMediaItem*> NorvoMediaDBManager::QueryMediaItemsWithSqlCmd(const std::string& sql) {
  if (db_ == nullptr) {
    LOG(LS_ERROR) << "NorvoMediaDBManager::QueryMediaItemsWithSqlCmd - database is not open";
    return {};
  }
  norvo::SqliteStatement stmt = norvo::PrepareStatement(db_, sql.c_str());
  if (stmt == nullptr) {
    LOG(LS_ERROR) << "NorvoMediaDBManager::QueryMediaItemsWithSqlCmd - Error executing SQLite3 "
                     "query: "
                  << sqlite3_errmsg(db_);
    return {};
  }
  return ReadRows(db_, stmt.get());
}

std::list<NorvoMediaItem*> NorvoMediaDBManager::QueryWithText(const char* sql,
                                                              const std::string& arg) {
  if (db_ == nullptr) {
    LOG(LS_ERROR) << "NorvoMediaDBManager::QueryWithText - database is not open";
    return {};
  }
  norvo::SqliteStatement stmt = norvo::PrepareStatement(db_, sql);
  if (stmt == nullptr || !norvo::BindText(stmt.get(), 1, arg)) {
    LOG(LS_ERROR) << "NorvoMediaDBManager::QueryWithText - Error executing SQLite3 query: "
                  << sqlite3_errmsg(db_);
    return {};
  }
  return ReadRows(db_, stmt.get());
}

std::list<NorvoMediaItem*> NorvoMediaDBManager::BrowseMediaItem(const std::string& uri) {
  const std::string target = uri.empty() ? std::string(norvo::kRootUri) : uri;
  if (!norvo::IsValidMediaUri(target)) {
    LOG(LS_WARNING) << "NorvoMediaDBManager::BrowseMediaItem - refusing a malformed uri of "
                    << uri.size() << " bytes";
    return {};
  }
  return QueryWithText(kBrowseSql, target);
}

std::list<NorvoMediaItem*> NorvoMediaDBManager::QueryMediaItemWithUri(const std::string& uri) {
  if (!norvo::IsValidMediaUri(uri)) {
    LOG(LS_WARNING) << "NorvoMediaDBManager::QueryMediaItemWithUri - refusing a malformed uri of "
                    << uri.size() << " bytes";
    return {};
  }
  return QueryWithText(kUriSql, uri);
}

bool NorvoMediaDBManager::HasMediaTable() {
  if (db_ == nullptr) return false;
  norvo::SqliteStatement stmt = norvo::PrepareStatement(db_, kTableCheckSql);
  if (stmt == nullptr) {
    LOG(LS_ERROR) << "NorvoMediaDBManager:SelfCheck - error locating table = "
                  << sqlite3_errmsg(db_);
    return false;
  }
  // True when sqlite_master lists a table of that name. A failed prepare counts as missing.
  return sqlite3_step(stmt.get()) == SQLITE_ROW;
}

bool NorvoMediaDBManager::SelfCheck() {
  if (db_ == nullptr) {
    LOG(LS_ERROR) << "NorvoMediaDBManager:SelfCheck - database is not open, nothing to check.";
    // Every path returns true, including a closed database, a failed reopen and a failed rebuild,
    // so the result says nothing about the outcome.
    return true;
  }
  if (HasMediaTable()) {
    LOG(LS_INFO) << "NorvoMediaDBManager:SelfCheck - Target table is located.";
    return true;
  }
  LOG(LS_WARNING) << "NorvoMediaDBManager:SelfCheck -Table not found, rebuild it now.";
  // Reopened read-write with create, so a manager opened read-only can write the rebuild.
  Close();
  if (!Open()) return true;
  std::list<NorvoMediaItem*> items;
  int songs = 0;
  int folders = 0;
  NorvoWinUtilities::ScanAndBuildMediaItemList("", &items, nullptr, NorvoGlobalContext::Instance(),
                                               &songs, &folders);
  LOG(LS_INFO) << "NorvoMediaDBManager - Scan completed, number of items scanned: " << items.size()
               << ", number of songs: " << songs << ", number of folders: " << folders;
  // Table and rows in one transaction, so that no reader meets a half-built library.
  RebuildMediaDB(items);
  // The items are freed whether or not the rebuild succeeded.
  norvo::DeleteMediaItems(&items);
  return true;
}

std::string NorvoMediaDBManager::GetFullDBFilePath() {
  const char* dir = NorvoGlobalContext::GetAppUserDataDir();
  std::string path = dir != nullptr ? dir : "";
  // A null folder gives the bare file name. "/data" gives "/data/NorvoMedia.db", and "/data/"
  // keeps its single slash.
  if (!path.empty() && path.back() != '/') path += '/';
  return path + kDbFileName;
}

void NorvoMediaDBManager::SetBusyTimeoutMs(int ms) { g_busy_timeout_ms = ms; }

std::string NorvoMediaDBManager::RetrieveDBFileChecksum(bool forced) {
  std::lock_guard<std::mutex> lock(g_checksum_mutex);
  // exchange clears the flag in the same step that reads it, so a write marked after this point is
  // seen by the next call. With forced true the exchange is skipped by short-circuit and the flag
  // stays set, so the next unforced call recomputes again.
  if (forced || g_modified_since_last_build.exchange(false)) {
    // Always the user data folder's file, whatever path a manager instance was built with.
    g_current_checksum = NorvoCommon::CalculateMD5FromFile(GetFullDBFilePath());
  }
  LOG(LS_INFO) << "NorvoMediaDBManager:RetrieveDBFileChecksum - Current checksum: "
               << g_current_checksum;
  return g_current_checksum;
}

std::string NorvoMediaDBManager::FileChecksum(const std::string& path) {
  return NorvoCommon::CalculateMD5FromFile(path);
}

namespace NorvoCommon {

std::string CalculateMD5FromFile(const std::string& path) {
  size_t size = 0;
  talk_base::Filesystem::GetFileSize(path, &size);
  talk_base::FileStream stream;
  if (!stream.Open(path, "rb")) {
    LOG(LS_ERROR) << "CalculateMD5FromFile - Cannot open file";
    return std::string();
  }
  talk_base::MD5 md5;
  std::string buffer(4096, '\0');
  size_t total = 0;
  bool failed = false;
  for (;;) {
    size_t read = 0;
    int error = 0;
    // Reads 4096 bytes at a time. Bytes from SR_SUCCESS feed the digest, SR_EOS ends the loop, and
    // any other result makes the function return the empty text.
    const talk_base::StreamResult r = stream.Read(buffer.data(), buffer.size(), &read, &error);
    if (r == talk_base::SR_SUCCESS) {
      md5.Update(buffer.data(), read);
      total += read;
    } else if (r == talk_base::SR_EOS) {
      LOG(LS_VERBOSE) << "CalculateMD5FromFile - Hit EOF, stop reading";
      break;
    } else {
      LOG(LS_ERROR) << "CalculateMD5FromFile - Error occurred during file read, stop reading now";
      failed = true;
      break;
    }
  }
  stream.Close();
  if (failed) {
    LOG(LS_ERROR) << "CalculateMD5FromFile - Error occurred during file reading, empty string "
                     "will be returned";
    return std::string();
  }
  // A size mismatch is only logged; the digest of the bytes actually read is still returned.
  if (total != size) {
    LOG(LS_WARNING) << "CalculateMD5FromFile - Error occurred, total bytes read is not equal to "
                       "file size: "
                    << size;
  }
  return md5.HexFinal();
}

}  // namespace NorvoCommon

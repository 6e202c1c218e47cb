/*
 * Stores and reloads the per-file scan results (size, modification time in nanoseconds and song
 * facts, keyed by path) in a small SQLite side file. Load opens the file read-only and accepts it
 * only when its user_version equals kLayoutVersion. It fills the map row by row and empties it on
 * any error. Save builds a complete new file beside the target in one transaction, then renames it
 * over the target, so a reader sees either the old file or the finished new one.
 */
#include "client-core/NorvoMediaDBAnalysisCache.h"

#include <cstdio>

#include "client-core/NorvoMediaDBStatement.h"
#include "messaging/base/logging.h"

using NorvoWinUtilities::KnownFile;
using NorvoWinUtilities::KnownFiles;

namespace NorvoMediaAnalysisCache {

namespace {

// Bumped whenever the table or the meaning of a column changes: an older file is then ignored.
constexpr int kLayoutVersion = 1;

// Paths are BLOBs so their bytes come back exactly as written, whatever their encoding. The
// primary key allows one row per path.
constexpr const char kCreateSql[] =
    "CREATE TABLE files (path BLOB PRIMARY KEY, size INTEGER, mtime_ns INTEGER, audio INTEGER, "
    "bitrate INTEGER, samplerate INTEGER, nchannels INTEGER, length INTEGER, artist TEXT, "
    "album TEXT, title TEXT) WITHOUT ROWID";
constexpr const char kSelectSql[] =
    "SELECT path, size, mtime_ns, audio, bitrate, samplerate, nchannels, length, artist, album, "
    "title FROM files";
constexpr const char kInsertSql[] = "INSERT INTO files VALUES(?,?,?,?,?,?,?,?,?,?,?)";

// Returns an empty connection on failure. The handle is wrapped before rc is checked because
// sqlite3_open_v2 can hand back a handle even when it fails.
norvo::SqliteConnection OpenFile(const std::string& path, int flags) {
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  norvo::SqliteConnection db(raw);
  if (rc != SQLITE_OK) return nullptr;
  return db;
}

bool Exec(sqlite3* db, const char* sql) {
  return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

int LayoutVersion(sqlite3* db) {
  norvo::SqliteStatement stmt = norvo::PrepareStatement(db, "PRAGMA user_version");
  if (stmt == nullptr || sqlite3_step(stmt.get()) != SQLITE_ROW) return -1;
  return sqlite3_column_int(stmt.get(), 0);
}

// A NULL column gives the empty string. Otherwise exactly sqlite3_column_bytes bytes are copied,
// so embedded zero bytes are kept.
std::string ColumnBlob(sqlite3_stmt* stmt, int col) {
  const void* data = sqlite3_column_blob(stmt, col);
  if (data == nullptr) return std::string();
  return std::string(static_cast<const char*>(data),
                     static_cast<size_t>(sqlite3_column_bytes(stmt, col)));
}

}  // namespace

// For example "NorvoMedia.db" gives "NorvoMedia.db-analysis".
std::string PathFor(const std::string& db_path) { return db_path + "-analysis"; }

bool Load(const std::string& path, KnownFiles* files) {
  // Cleared first so that the map is empty on every false return.
  files->clear();
  norvo::SqliteConnection db = OpenFile(path, SQLITE_OPEN_READONLY);
  if (db == nullptr || LayoutVersion(db.get()) != kLayoutVersion) {
    LOG(LS_INFO) << "NorvoMediaAnalysisCache::Load - no usable analysis file, every file is read";
    return false;
  }
  norvo::SqliteStatement stmt = norvo::PrepareStatement(db.get(), kSelectSql);
  if (stmt == nullptr) return false;
  int rc;
  while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
    sqlite3_stmt* s = stmt.get();
    KnownFile file;
    file.size = sqlite3_column_int64(s, 1);
    file.mtime_ns = sqlite3_column_int64(s, 2);
    file.facts.audio = sqlite3_column_int(s, 3) != 0;
    file.facts.bit_rate = sqlite3_column_int(s, 4);
    file.facts.sample_rate = sqlite3_column_int(s, 5);
    file.facts.channels = sqlite3_column_int(s, 6);
    file.facts.duration = sqlite3_column_int(s, 7);
    file.facts.artist_b64 = norvo::ColumnText(s, 8);
    file.facts.album_b64 = norvo::ColumnText(s, 9);
    file.facts.title_b64 = norvo::ColumnText(s, 10);
    files->emplace(ColumnBlob(s, 0), std::move(file));
  }
  // A step ending in an error rather than SQLITE_DONE discards the rows already read, so a
  // half-read file is never used.
  if (rc != SQLITE_DONE) {
    LOG(LS_WARNING) << "NorvoMediaAnalysisCache::Load - damaged analysis file, every file is read: "
                    << sqlite3_errmsg(db.get());
    files->clear();
    return false;
  }
  return true;
}

bool Save(const std::string& path, const KnownFiles& files) {
  // For "X-analysis" the scratch file is "X-analysis.new". A leftover from an earlier failed run
  // is deleted so that CREATE TABLE starts on an empty file.
  const std::string fresh = path + ".new";
  std::remove(fresh.c_str());
  bool ok = false;
  {
    norvo::SqliteConnection db = OpenFile(fresh, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    // Journaling and syncing are off because only the scratch file is at risk; a crash here leaves
    // the target untouched. The layout stamp is written in the same transaction as the table.
    ok = db != nullptr && Exec(db.get(), "PRAGMA journal_mode=OFF") &&
         Exec(db.get(), "PRAGMA synchronous=OFF") && Exec(db.get(), "BEGIN") &&
         Exec(db.get(), kCreateSql) &&
         Exec(db.get(), ("PRAGMA user_version=" + std::to_string(kLayoutVersion)).c_str());
    norvo::SqliteStatement stmt = ok ? norvo::PrepareStatement(db.get(), kInsertSql) : nullptr;
    ok = ok && stmt != nullptr;
    for (auto it = files.begin(); ok && it != files.end(); ++it) {
      sqlite3_stmt* s = stmt.get();
      const NorvoWinUtilities::SongFacts& f = it->second.facts;
      sqlite3_reset(s);
      ok = sqlite3_bind_blob(s, 1, it->first.data(), static_cast<int>(it->first.size()),
                             SQLITE_TRANSIENT) == SQLITE_OK &&
           sqlite3_bind_int64(s, 2, it->second.size) == SQLITE_OK &&
           sqlite3_bind_int64(s, 3, it->second.mtime_ns) == SQLITE_OK &&
           sqlite3_bind_int(s, 4, f.audio ? 1 : 0) == SQLITE_OK &&
           sqlite3_bind_int(s, 5, f.bit_rate) == SQLITE_OK &&
           sqlite3_bind_int(s, 6, f.sample_rate) == SQLITE_OK &&
           sqlite3_bind_int(s, 7, f.channels) == SQLITE_OK &&
           sqlite3_bind_int(s, 8, f.duration) == SQLITE_OK && norvo::BindText(s, 9, f.artist_b64) &&
           norvo::BindText(s, 10, f.album_b64) && norvo::BindText(s, 11, f.title_b64) &&
           sqlite3_step(s) == SQLITE_DONE;
    }
    // The statement is released before COMMIT. The connection closes at the end of this block, so
    // the file is no longer open when it is renamed.
    stmt.reset();
    ok = ok && Exec(db.get(), "COMMIT");
    if (!ok && db != nullptr) {
      LOG(LS_WARNING) << "NorvoMediaAnalysisCache::Save - cannot write " << fresh << ": "
                      << sqlite3_errmsg(db.get());
    }
  }
  if (ok && std::rename(fresh.c_str(), path.c_str()) != 0) {
    LOG(LS_WARNING) << "NorvoMediaAnalysisCache::Save - cannot replace " << path;
    ok = false;
  }
  // On any failure the scratch file is deleted and the target keeps its previous contents.
  if (!ok) std::remove(fresh.c_str());
  return ok;
}

}  // namespace NorvoMediaAnalysisCache

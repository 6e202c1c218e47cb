// Owning handles for the SQLite objects the library uses: a connection and a prepared statement
// are released however the function that made them is left.
#pragma once

#include <sqlite3.h>

#include <memory>
#include <string>

namespace norvo {

struct SqliteConnectionCloser {
  void operator()(sqlite3* db) const { sqlite3_close(db); }
};
using SqliteConnection = std::unique_ptr<sqlite3, SqliteConnectionCloser>;

struct SqliteStatementFinalizer {
  void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};
using SqliteStatement = std::unique_ptr<sqlite3_stmt, SqliteStatementFinalizer>;

// A prepared statement, or null (the reason is in sqlite3_errmsg(db)).
inline SqliteStatement PrepareStatement(sqlite3* db, const char* sql) {
  sqlite3_stmt* stmt = nullptr;
  if (db == nullptr || sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return nullptr;
  }
  return SqliteStatement(stmt);
}

inline bool BindText(sqlite3_stmt* stmt, int index, const std::string& text) {
  return sqlite3_bind_text(stmt, index, text.data(), static_cast<int>(text.size()),
                           SQLITE_TRANSIENT) == SQLITE_OK;
}

inline std::string ColumnText(sqlite3_stmt* stmt, int col) {
  const unsigned char* text = sqlite3_column_text(stmt, col);
  if (text == nullptr) return std::string();
  return std::string(reinterpret_cast<const char*>(text),
                     static_cast<size_t>(sqlite3_column_bytes(stmt, col)));
}

}  // namespace norvo

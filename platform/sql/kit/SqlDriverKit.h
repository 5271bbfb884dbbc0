// Helpers that both driver libraries share: reading the connection parameters and a result held
// in memory. Linked into each driver library; it holds no process-wide state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sql/SqlDriver.h"

// The connection parameters under the names that SqlDriver.h lists.
class SqlParams {
 public:
  explicit SqlParams(const std::vector<std::string>& lines);

  // The value of the first line whose name (without regard to case) is one of `names`.
  std::optional<std::string> Find(std::initializer_list<std::string_view> names) const;

  std::string Host() const;      // HostName, Host, Server
  std::string Socket() const;    // Socket
  std::string Database() const;  // Database, DBName
  std::string User() const;      // User_Name, UserName, User, UID
  std::string Password() const;  // Password, PWD
  // Port; 0 when not given. EDatabaseError for anything but a number 1..65535.
  unsigned Port() const;
  // ConnectTimeout in seconds; `fallback` when not given. EDatabaseError for a non-number.
  unsigned ConnectTimeout(unsigned fallback) const;
  // LockTimeout in seconds (how long a statement waits for a row lock); nullopt when not given,
  // and the server's own setting holds. EDatabaseError for a non-number.
  std::optional<unsigned> LockTimeout() const;

 private:
  std::vector<std::pair<std::string, std::string>> entries_;
};

// A HOST value taken apart: "srv\QuMa" is host "srv" with instance "QuMa"; "." and "(local)"
// (also before a backslash) are the local server, host "localhost" with Local set.
struct SqlHost {
  std::string Host;
  std::string Instance;
  bool Local = false;  // also set for an empty host and for "localhost" itself
};
SqlHost SplitSqlHost(std::string_view value);

bool EqualsNoCase(std::string_view a, std::string_view b);

// Bound values written into a statement's text. A session that takes several statements in one
// text must never carry outside text but as a literal (SqlDriver.h): a text value goes in single
// quotes with its quotes doubled, which both servers read as the value itself (MariaDB's sessions
// read no backslash escapes, SQL Server never does), so no value can end the literal.

// `text` as a quoted literal: in single quotes, its own quotes doubled.
void AppendSqlQuoted(std::string_view text, std::string& out);
// The literal of `value`: NULL, the integer's digits, the number's text unquoted (EDatabaseError
// when it is not a decimal number: digits with an optional sign, point and exponent), the text
// quoted.
void AppendSqlLiteral(const SqlParam& value, std::string& out);
// Whether `text` is such a decimal number.
bool IsSqlNumber(std::string_view text);
// The ? marks of `text` that take values: those outside quoted text ('...'), quoted names ("..."
// and `...`) and comments (-- to the line's end, /* ... */), as a server that prepares the text
// finds them. `at` receives their places when given.
size_t CountSqlMarks(std::string_view text, std::vector<size_t>* at = nullptr);
// `text` with each ? mark (CountSqlMarks) replaced by the literal of the next value; the text a
// bound statement stands for. Without values the text as it is (a text of its own, whose ? is none
// of a builder's); EDatabaseError when marks and values differ in number.
std::string RenderBoundSql(std::string_view text, const std::vector<SqlParam>& values);

// A result whose rows are read forward once, as the server sends them: it knows neither its row
// count nor how to begin again, and says so (EDatabaseError).
class SqlForwardResult : public ISqlResult {
 public:
  int64_t RowCount() const override;
  void Rewind() override;
};

// A result whose rows the driver has put into memory itself.
class SqlMemoryResult final : public ISqlResult {
 public:
  explicit SqlMemoryResult(std::vector<SqlColumn> columns);

  // Rows are built cell by cell, one row after the other.
  void AddRow();
  void AddCell(std::string_view text);
  void AddNull();

  const std::vector<SqlColumn>& Columns() const override { return columns_; }
  int64_t RowCount() const override { return static_cast<int64_t>(rowStarts_.size()); }
  void Rewind() override { next_ = 0; }
  bool Next(SqlRowView& row) override;

 private:
  std::vector<SqlColumn> columns_;
  std::string bytes_;                   // the cells' bytes, one after the other
  std::vector<int64_t> offsets_;        // per cell: offset into bytes_, -1 for NULL
  std::vector<unsigned long> lengths_;  // per cell
  std::vector<size_t> rowStarts_;       // per row: its first cell
  size_t next_ = 0;
  std::vector<const char*> rowValues_;  // the row handed out last
  std::vector<unsigned long> rowLengths_;
};

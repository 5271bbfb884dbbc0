// TSqlReach: what a statement without rows may change, as the code that sends it states it.
//
// The connection keeps what a read sees standing for as long as nothing it sent may have changed
// it (TSQLConnection::DataStamp, TablesWrittenSince) and what the server said of the schema
// until a statement may have changed that (SchemaStamp). It never reads a statement's text to
// decide either: the sender knows what it built. The statement builder's INSERT or UPDATE writes
// its one table; a savepoint and its release change nothing a read sees; a DELETE (whose foreign
// keys may cascade), a write of several tables or a rollback to a savepoint change rows of
// tables nobody names; and a text nobody describes (SQL a program was given, a restore) may
// change anything, the schema too, which is what a reach stated by no one means.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "platform/base/AsciiText.h"

class TSqlReach {
 public:
  enum class Kind : uint8_t {
    Anything,  // rows of any table and the schema
    Rows,      // rows of tables not named; the schema stays
    Table,     // rows of the one table TableName
    Nothing,   // nothing a read sees (a savepoint, its release)
  };

  // Anything: the reach of a text nobody describes.
  TSqlReach() = default;
  // An INSERT or UPDATE of `table` alone, as its builder knows it (a name as the statement writes
  // it). A name of another database ("db.t") or none: rows of tables not named.
  static TSqlReach Table(std::string_view table) {
    if (table.empty() || table.find('.') != std::string_view::npos) return Rows();
    return TSqlReach(Kind::Table, LowerAscii(std::string(table)));
  }
  static TSqlReach Rows() { return TSqlReach(Kind::Rows, {}); }
  static TSqlReach Nothing() { return TSqlReach(Kind::Nothing, {}); }

  Kind What() const { return kind_; }
  // The table of Kind::Table, in lower case; empty otherwise.
  const std::string& TableName() const { return table_; }
  bool MayChangeSchema() const { return kind_ == Kind::Anything; }

 private:
  TSqlReach(Kind kind, std::string table) : kind_(kind), table_(std::move(table)) {}

  Kind kind_ = Kind::Anything;
  std::string table_;
};

// The writes of a group of recalculations, kept while the group runs and written at its end.
//
// Levyguard recalculates up to 32 assessments in one server transaction. Each of them ends with
// new values of some positions and new results in its own row; written one assessment after the
// other that is two or three statements each. Kept here instead, they reach the database at the
// group's end, just before its COMMIT, in one statement per table and kind: one multi-row INSERT
// of the new position rows with their values, one UPDATE ... SET column = CASE key WHEN ... END
// of the changed values of each table, whatever the number of rows (valid in both dialects).
//
// The table objects keep their rows in memory as written (the reads of the same assessment see
// them) and tell the change log of each row as its own post would. An assessment reads only its
// own rows (its row, its persons, its positions), so nothing a later assessment of the group reads
// misses a kept write. What is kept belongs to the transaction: a rollback (to the group's
// savepoint, or of all of it) must be followed by Discard, and a failed Flush leaves nothing kept.
//
// Only table objects that are handed a LuGroupWrites keep their writes here (LuPosRows::
// GroupWrites, LuEStVeranlagung::KeepWritesIn); inside a client-side transaction they post as
// before.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/Variant.h"

class CDbTable;

class LuGroupWrites {
 public:
  LuGroupWrites() = default;
  LuGroupWrites(const LuGroupWrites&) = delete;
  LuGroupWrites& operator=(const LuGroupWrites&) = delete;

  // A new row of `table` whose key column is `columns[0]`, with `values` for `columns` (the key
  // first): inserted at Flush with the values it has by then.
  void KeepInsert(const std::string& table, const std::vector<std::string>& columns,
                  const std::vector<Variant>& values);
  // `column` of the row with key `key` (in `keyColumn`) becomes `value`: for a row kept for
  // insertion, its value there; else written by the table's UPDATE at Flush.
  void KeepValue(std::string_view table, std::string_view keyColumn, int key,
                 std::string_view column, const Variant& value);

  // Keys of new rows: the worker tells how many recalculations of the group are still to come
  // (this one included), and the first that needs `count` keys of a table draws them for all of
  // those at once (`draw(n)` takes n numbers and returns the last; 0 when there is no counter):
  // a first pass draws one block per table for the group, not two per assessment. The first of
  // `count` consecutive keys; 0 when `draw` gave none. Keys left over stay unused.
  void ExpectRecalculations(int remaining) { remaining_ = remaining > 0 ? remaining : 1; }
  int TakeKeys(const std::string& table, int count, const std::function<int(int)>& draw);

  // The statements Flush would send now, in their order (for the trace and the tests).
  std::vector<std::string> Statements() const;
  // Sends them on the application's connection, traced as `tracer` traces its own, and forgets
  // everything kept (also when a statement fails: the caller rolls back).
  void Flush(CDbTable& tracer);
  // Writes what is kept for `table` only (a table object about to read its rows again from the
  // server must find there what it kept) and forgets it.
  void FlushTable(const std::string& table, CDbTable& tracer);
  // Forgets everything kept (the writes were rolled back, or never will be).
  void Discard();
  bool Empty() const { return tables_.empty(); }
  // The rows kept (inserted and updated), for tests and the trace.
  size_t RowCount() const;

 private:
  struct Table {
    std::string KeyColumn;
    std::vector<std::string> InsertColumns;
    std::map<int, std::vector<Variant>> Inserts;  // by key, in InsertColumns' order
    // By key: the row's new values, each with its column's place in UpdateColumns (a column
    // once per row, in the order first kept).
    std::map<int, std::vector<std::pair<size_t, Variant>>> Updates;
    std::vector<std::string> UpdateColumns;  // in the order first kept
  };
  // Rows of one statement at most: SQL Server takes at most 1,000 rows in one VALUES list.
  static constexpr size_t kMaxRows = 500;

  Table& TableOf(std::string_view table, std::string_view keyColumn);
  // The table's INSERTs and UPDATEs (one each up to kMaxRows rows) appended to `out`.
  static void InsertSql(const std::string& name, const Table& table, std::vector<std::string>& out);
  static void UpdateSql(const std::string& name, const Table& table, std::vector<std::string>& out);

  // In the order first kept, so that the statements follow the work's order.
  std::vector<std::pair<std::string, Table>> tables_;
  // Keys drawn and not yet taken, by table: the next one and how many are left.
  std::map<std::string, std::pair<int, int>> keys_;
  int remaining_ = 1;
};

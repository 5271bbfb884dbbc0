// The writes of a group of recalculations, kept and written in a few statements.
#include "taxengine/LuGroupWrites.h"

#include <algorithm>

#include "framework/CStatementDefinition.h"
#include "taxengine/LuTracedStatements.h"

// Finds a table's kept writes by a linear search, so tables stay in the order of first use. Only a
// new entry takes `keyColumn` as its key column; a later call's key column is ignored.
LuGroupWrites::Table& LuGroupWrites::TableOf(std::string_view table, std::string_view keyColumn) {
  for (auto& [name, kept] : tables_) {
    if (name == table) return kept;
  }
  tables_.emplace_back(std::string(table), Table{});
  tables_.back().second.KeyColumn = std::string(keyColumn);
  return tables_.back().second;
}

// The first column is the key column and its value is the row's key. A null key files the row
// under 0, and a second insert with the same key replaces the earlier one. Calls with no columns,
// or with fewer or more values than columns, are dropped.
void LuGroupWrites::KeepInsert(const std::string& table, const std::vector<std::string>& columns,
                               const std::vector<Variant>& values) {
  if (columns.empty() || columns.size() != values.size()) return;
  Table& kept = TableOf(table, columns.front());
  if (kept.InsertColumns.empty()) kept.InsertColumns = columns;
  // One table object inserts with one set of columns; another set gets the columns it lacks as
  // NULL (they are the table's defaults for a new position row).
  std::vector<Variant> row(kept.InsertColumns.size(), Variant::Null());
  for (size_t i = 0; i < columns.size(); ++i) {
    auto at = std::find(kept.InsertColumns.begin(), kept.InsertColumns.end(), columns[i]);
    if (at == kept.InsertColumns.end()) {
      kept.InsertColumns.push_back(columns[i]);
      // Rows kept earlier get NULL in the new column, so every row stays as long as InsertColumns.
      // For example, inserting (Id, Pos) and then (Id, Pos, Wert) leaves the first row as (Id,
      // Pos, NULL).
      for (auto& [key, other] : kept.Inserts) other.push_back(Variant::Null());
      row.push_back(values[i]);
    } else {
      row[static_cast<size_t>(at - kept.InsertColumns.begin())] = values[i];
    }
  }
  kept.Inserts[values.front().IsNull() ? 0 : values.front().ToInt()] = std::move(row);
}

// A value for a row kept as an insert goes into that insert. Other rows collect pairs of (place in
// UpdateColumns, value), and a later value for the same column replaces the earlier one.
void LuGroupWrites::KeepValue(std::string_view table, std::string_view keyColumn, int key,
                              std::string_view column, const Variant& value) {
  Table& kept = TableOf(table, keyColumn);
  auto insert = kept.Inserts.find(key);
  if (insert != kept.Inserts.end()) {
    auto at = std::find(kept.InsertColumns.begin(), kept.InsertColumns.end(), column);
    if (at == kept.InsertColumns.end()) {
      kept.InsertColumns.emplace_back(column);
      for (auto& [k, row] : kept.Inserts) row.push_back(Variant::Null());
      // The new column was appended to every row, so back() is this row's slot for it.
      insert->second.back() = value;
    } else {
      insert->second[static_cast<size_t>(at - kept.InsertColumns.begin())] = value;
    }
    return;
  }
  const auto at = std::find(kept.UpdateColumns.begin(), kept.UpdateColumns.end(), column);
  // The place is taken before the column is added: for a new column, `at` is the end and the place
  // equals the index the column receives.
  const size_t place = static_cast<size_t>(at - kept.UpdateColumns.begin());
  if (at == kept.UpdateColumns.end()) kept.UpdateColumns.emplace_back(column);
  std::vector<std::pair<size_t, Variant>>& row = kept.Updates[key];
  for (auto& [earlierPlace, earlier] : row) {
    if (earlierPlace == place) {
      earlier = value;
      return;
    }
  }
  row.emplace_back(place, value);
}

// Builds multi-row INSERTs with at most kMaxRows value lists each. With kMaxRows 2, three rows
// give two statements. A table without kept inserts adds none.
void LuGroupWrites::InsertSql(const std::string& name, const Table& table,
                              std::vector<std::string>& out) {
  std::string head = "INSERT INTO " + name + " (";
  for (size_t i = 0; i < table.InsertColumns.size(); ++i) {
    head += (i > 0 ? ", " : "") + table.InsertColumns[i];
  }
  head += ") VALUES ";
  size_t rows = 0;
  for (const auto& [key, row] : table.Inserts) {
    if (rows++ % kMaxRows == 0) {
      out.push_back(head + "(");
    } else {
      out.back() += ", (";
    }
    std::string& sql = out.back();
    for (size_t i = 0; i < row.size(); ++i) {
      if (i > 0) sql += ", ";
      CStmt::AppendValue(row[i], sql);
    }
    sql += ")";
  }
}

namespace {

// The value the row keeps for the column at `place` of the update columns; nullptr for none.
const Variant* ValueOf(const std::vector<std::pair<size_t, Variant>>& row, size_t place) {
  for (const auto& [column, value] : row) {
    if (column == place) return &value;
  }
  return nullptr;
}

}  // namespace

// Splits the updated rows into batches of at most kMaxRows. A batch of one row gets a plain SET
// ... WHERE key = k. A larger batch gets one statement in which each column is a CASE over the
// batch's keys, and its WHERE lists those keys.
void LuGroupWrites::UpdateSql(const std::string& name, const Table& table,
                              std::vector<std::string>& out) {
  const std::string& key = table.KeyColumn;
  using Row = std::pair<const int, std::vector<std::pair<size_t, Variant>>>;
  std::vector<const Row*> rows;
  rows.reserve(table.Updates.size());
  for (const Row& row : table.Updates) rows.push_back(&row);
  const size_t columns = table.UpdateColumns.size();
  // Each statement is appended to in place: no text of a value or a key goes through a copy.
  for (size_t from = 0; from < rows.size(); from += kMaxRows) {
    const size_t to = std::min(rows.size(), from + kMaxRows);
    std::string& sql = out.emplace_back();
    sql.reserve(64 + (to - from) * (24 + 32 * columns));
    sql.append("UPDATE ").append(name).append(" SET ");
    if (to - from == 1) {
      const auto& [k, values] = *rows[from];
      bool first = true;
      for (size_t c = 0; c < columns; ++c) {
        const Variant* value = ValueOf(values, c);
        if (value == nullptr) continue;
        if (!first) sql.append(", ");
        first = false;
        sql.append(table.UpdateColumns[c]).append(" = ");
        CStmt::AppendValue(*value, sql);
      }
      sql.append(" WHERE ").append(key).append(" = ");
      CStmt::AppendValue(Variant(k), sql);
      continue;
    }
    // Each column a CASE over the keys; a row without a new value of the column keeps its own.
    bool firstColumn = true;
    for (size_t c = 0; c < columns; ++c) {
      bool any = false;
      bool all = true;
      for (size_t r = from; r < to; ++r) {
        const bool has = ValueOf(rows[r]->second, c) != nullptr;
        any = any || has;
        all = all && has;
      }
      // A column that no row of the batch sets is left out of SET.
      if (!any) continue;
      const std::string& column = table.UpdateColumns[c];
      if (!firstColumn) sql.append(", ");
      firstColumn = false;
      sql.append(column).append(" = CASE ").append(key);
      for (size_t r = from; r < to; ++r) {
        const Variant* value = ValueOf(rows[r]->second, c);
        if (value == nullptr) continue;
        sql.append(" WHEN ");
        CStmt::AppendValue(Variant(rows[r]->first), sql);
        sql.append(" THEN ");
        CStmt::AppendValue(*value, sql);
      }
      // ELSE keeps the current value for rows that set no value of this column. When every row
      // sets it, no key of the IN list can fall through, so ELSE is omitted.
      if (all) {
        sql.append(" END");
      } else {
        sql.append(" ELSE ").append(column).append(" END");
      }
    }
    sql.append(" WHERE ").append(key).append(" IN (");
    for (size_t r = from; r < to; ++r) {
      if (r > from) sql.append(", ");
      CStmt::AppendValue(Variant(rows[r]->first), sql);
    }
    sql.append(")");
  }
}

// All inserts of all tables come before any update, so a key written by an UPDATE already exists.
std::vector<std::string> LuGroupWrites::Statements() const {
  std::vector<std::string> statements;
  // The new rows first: a value kept for one of them went into its INSERT already.
  for (const auto& [name, table] : tables_) InsertSql(name, table, statements);
  for (const auto& [name, table] : tables_) UpdateSql(name, table, statements);
  return statements;
}

void LuGroupWrites::Flush(CDbTable& tracer) {
  // The kept writes are moved out and tables_ cleared before any statement runs, so the object
  // starts empty for further writes. Each table's statements are traced with the reach of that one
  // table.
  const std::vector<std::pair<std::string, Table>> tables = std::move(tables_);
  tables_.clear();
  // In the order of Statements(); each statement writes its one table.
  std::vector<std::string> statements;
  const auto send = [&](const std::string& name) {
    for (const std::string& sql : statements) {
      LuExecuteTraced(tracer, sql, TSqlReach::Table(name));
    }
    statements.clear();
  };
  for (const auto& [name, table] : tables) {
    InsertSql(name, table, statements);
    send(name);
  }
  for (const auto& [name, table] : tables) {
    UpdateSql(name, table, statements);
    send(name);
  }
}

// Writes and forgets only the named table's inserts and then its updates; other tables stay kept.
// If the table has nothing kept, nothing happens.
void LuGroupWrites::FlushTable(const std::string& table, CDbTable& tracer) {
  auto kept = std::find_if(tables_.begin(), tables_.end(),
                           [&table](const auto& entry) { return entry.first == table; });
  if (kept == tables_.end()) return;
  const Table rows = std::move(kept->second);
  tables_.erase(kept);
  std::vector<std::string> statements;
  InsertSql(table, rows, statements);
  UpdateSql(table, rows, statements);
  for (const std::string& sql : statements) LuExecuteTraced(tracer, sql, TSqlReach::Table(table));
}

// Hands out `count` consecutive keys from a block drawn ahead. When fewer than `count` are left,
// it asks `draw` for count * remaining_ keys and gets back the last one, so the block starts at
// last - drawn + 1. Example: count 3 and remaining_ 4 draw 12; a return of 112 gives 101, leaving
// next at 104 with 9 left. A count of 0 or less, or a failed draw, returns 0.
int LuGroupWrites::TakeKeys(const std::string& table, int count,
                            const std::function<int(int)>& draw) {
  if (count <= 0) return 0;
  auto& [next, left] = keys_[table];
  if (left < count) {
    const int drawn = count * remaining_;
    const int last = draw(drawn);
    if (last <= 0) return 0;
    next = last - drawn + 1;
    left = drawn;
  }
  const int first = next;
  next += count;
  left -= count;
  return first;
}

void LuGroupWrites::Discard() {
  tables_.clear();
  // Keys drawn after the point the caller rolled back to are taken again from the counter.
  keys_.clear();
}

// Each kept insert and each updated row counts once, whatever its number of columns.
size_t LuGroupWrites::RowCount() const {
  size_t rows = 0;
  for (const auto& [name, table] : tables_) rows += table.Inserts.size() + table.Updates.size();
  return rows;
}

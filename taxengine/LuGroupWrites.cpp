// The writes of a group of recalculations, kept and written in a few statements.
#include "taxengine/LuGroupWrites.h"

#include <algorithm>

#include "framework/CStatementDefinition.h"
#include "taxengine/LuTracedStatements.h"

LuGroupWrites::Table& LuGroupWrites::TableOf(const std::string& table,
                                             const std::string& keyColumn) {
  for (auto& [name, kept] : tables_) {
    if (name == table) return kept;
  }
  tables_.emplace_back(table, Table{});
  tables_.back().second.KeyColumn = keyColumn;
  return tables_.back().second;
}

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
      for (auto& [key, other] : kept.Inserts) other.push_back(Variant::Null());
      row.push_back(values[i]);
    } else {
      row[static_cast<size_t>(at - kept.InsertColumns.begin())] = values[i];
    }
  }
  kept.Inserts[values.front().IsNull() ? 0 : values.front().ToInt()] = std::move(row);
}

void LuGroupWrites::KeepValue(const std::string& table, const std::string& keyColumn, int key,
                              const std::string& column, const Variant& value) {
  Table& kept = TableOf(table, keyColumn);
  auto insert = kept.Inserts.find(key);
  if (insert != kept.Inserts.end()) {
    auto at = std::find(kept.InsertColumns.begin(), kept.InsertColumns.end(), column);
    if (at == kept.InsertColumns.end()) {
      kept.InsertColumns.push_back(column);
      for (auto& [k, row] : kept.Inserts) row.push_back(Variant::Null());
      insert->second.back() = value;
    } else {
      insert->second[static_cast<size_t>(at - kept.InsertColumns.begin())] = value;
    }
    return;
  }
  kept.Updates[key][column] = value;
  if (std::find(kept.UpdateColumns.begin(), kept.UpdateColumns.end(), column) ==
      kept.UpdateColumns.end()) {
    kept.UpdateColumns.push_back(column);
  }
}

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

void LuGroupWrites::UpdateSql(const std::string& name, const Table& table,
                              std::vector<std::string>& out) {
  const std::string& key = table.KeyColumn;
  using Row = std::pair<const int, std::map<std::string, Variant>>;
  std::vector<const Row*> rows;
  for (const Row& row : table.Updates) rows.push_back(&row);
  for (size_t from = 0; from < rows.size(); from += kMaxRows) {
    const size_t to = std::min(rows.size(), from + kMaxRows);
    std::string sql = "UPDATE " + name + " SET ";
    if (to - from == 1) {
      const auto& [k, values] = *rows[from];
      bool first = true;
      for (const std::string& column : table.UpdateColumns) {
        auto value = values.find(column);
        if (value == values.end()) continue;
        sql += (first ? "" : ", ") + column + " = ";
        first = false;
        CStmt::AppendValue(value->second, sql);
      }
      out.push_back(sql + " WHERE " + key + " = " + std::to_string(k));
      continue;
    }
    // Each column a CASE over the keys; a row without a new value of the column keeps its own.
    bool firstColumn = true;
    for (const std::string& column : table.UpdateColumns) {
      std::string cases;
      bool all = true;
      for (size_t r = from; r < to; ++r) {
        const auto& [k, values] = *rows[r];
        auto value = values.find(column);
        if (value == values.end()) {
          all = false;
          continue;
        }
        cases += " WHEN " + std::to_string(k) + " THEN ";
        CStmt::AppendValue(value->second, cases);
      }
      if (cases.empty()) continue;
      sql += (firstColumn ? "" : ", ") + column + " = CASE " + key + cases +
             (all ? " END" : " ELSE " + column + " END");
      firstColumn = false;
    }
    sql += " WHERE " + key + " IN (";
    for (size_t r = from; r < to; ++r) {
      sql += (r > from ? ", " : "") + std::to_string(rows[r]->first);
    }
    out.push_back(sql + ")");
  }
}

std::vector<std::string> LuGroupWrites::Statements() const {
  std::vector<std::string> statements;
  // The new rows first: a value kept for one of them went into its INSERT already.
  for (const auto& [name, table] : tables_) InsertSql(name, table, statements);
  for (const auto& [name, table] : tables_) UpdateSql(name, table, statements);
  return statements;
}

void LuGroupWrites::Flush(CDbTable& tracer) {
  const std::vector<std::string> statements = Statements();
  tables_.clear();
  for (const std::string& sql : statements) LuExecuteTraced(tracer, sql);
}

void LuGroupWrites::FlushTable(const std::string& table, CDbTable& tracer) {
  auto kept = std::find_if(tables_.begin(), tables_.end(),
                           [&table](const auto& entry) { return entry.first == table; });
  if (kept == tables_.end()) return;
  const Table rows = std::move(kept->second);
  tables_.erase(kept);
  std::vector<std::string> statements;
  InsertSql(table, rows, statements);
  UpdateSql(table, rows, statements);
  for (const std::string& sql : statements) LuExecuteTraced(tracer, sql);
}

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

size_t LuGroupWrites::RowCount() const {
  size_t rows = 0;
  for (const auto& [name, table] : tables_) rows += table.Inserts.size() + table.Updates.size();
  return rows;
}

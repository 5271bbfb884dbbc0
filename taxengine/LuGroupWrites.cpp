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

std::string LuGroupWrites::InsertSql(const std::string& name, const Table& table) {
  std::string sql = "INSERT INTO " + name + " (";
  for (size_t i = 0; i < table.InsertColumns.size(); ++i) {
    sql += (i > 0 ? ", " : "") + table.InsertColumns[i];
  }
  sql += ") VALUES ";
  bool first = true;
  for (const auto& [key, row] : table.Inserts) {
    sql += first ? "(" : ", (";
    first = false;
    for (size_t i = 0; i < row.size(); ++i) {
      if (i > 0) sql += ", ";
      CStmt::AppendValue(row[i], sql);
    }
    sql += ")";
  }
  return sql;
}

std::string LuGroupWrites::UpdateSql(const std::string& name, const Table& table) {
  const std::string& key = table.KeyColumn;
  std::string sql = "UPDATE " + name + " SET ";
  if (table.Updates.size() == 1) {
    const auto& [k, values] = *table.Updates.begin();
    bool first = true;
    for (const std::string& column : table.UpdateColumns) {
      auto value = values.find(column);
      if (value == values.end()) continue;
      sql += (first ? "" : ", ") + column + " = ";
      first = false;
      CStmt::AppendValue(value->second, sql);
    }
    return sql + " WHERE " + key + " = " + std::to_string(k);
  }
  // Each column a CASE over the keys; a row without a new value of the column keeps its own.
  for (size_t c = 0; c < table.UpdateColumns.size(); ++c) {
    const std::string& column = table.UpdateColumns[c];
    sql += (c > 0 ? ", " : "") + column + " = CASE " + key;
    bool all = true;
    for (const auto& [k, values] : table.Updates) {
      auto value = values.find(column);
      if (value == values.end()) {
        all = false;
        continue;
      }
      sql += " WHEN " + std::to_string(k) + " THEN ";
      CStmt::AppendValue(value->second, sql);
    }
    sql += all ? " END" : " ELSE " + column + " END";
  }
  sql += " WHERE " + key + " IN (";
  bool first = true;
  for (const auto& [k, values] : table.Updates) {
    sql += (first ? "" : ", ") + std::to_string(k);
    first = false;
  }
  return sql + ")";
}

std::vector<std::string> LuGroupWrites::Statements() const {
  std::vector<std::string> statements;
  // The new rows first: a value kept for one of them went into its INSERT already.
  for (const auto& [name, table] : tables_) {
    if (!table.Inserts.empty()) statements.push_back(InsertSql(name, table));
  }
  for (const auto& [name, table] : tables_) {
    if (!table.Updates.empty()) statements.push_back(UpdateSql(name, table));
  }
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
  if (!rows.Inserts.empty()) LuExecuteTraced(tracer, InsertSql(table, rows));
  if (!rows.Updates.empty()) LuExecuteTraced(tracer, UpdateSql(table, rows));
}

void LuGroupWrites::Discard() { tables_.clear(); }

size_t LuGroupWrites::RowCount() const {
  size_t rows = 0;
  for (const auto& [name, table] : tables_) rows += table.Inserts.size() + table.Updates.size();
  return rows;
}

#include "framework/CDbReadAhead.h"

#include <algorithm>
#include <cctype>
#include <memory>

#include "framework/CAppManaging.h"
#include "framework/CDbObjects.h"
#include "framework/CStatementDefinition.h"
#include "platform/base/Exceptions.h"
#include "platform/sql/SQLConnection.h"
#include "platform/sql/SQLQuery.h"
#include "platform/sql/SqlRowsResult.h"

namespace {

// The live read-aheads of this thread (a table object looks for its rows there).
thread_local std::vector<CDbReadAhead*> t_live;

TSQLConnection* Connection() {
  CAppManager* app = GetAppManager();
  return app != nullptr ? app->Connection.get() : nullptr;
}

// The text of a statement with its parameters written in, as a table object sends it.
std::string TextOf(const CStmt& stmt) {
  std::string sql = stmt.GetSQL();
  CStmt& mutableStmt = const_cast<CStmt&>(stmt);
  if (mutableStmt.GetParams().Count() > 0) CStmt::InlineParams(mutableStmt.GetParams(), sql);
  return sql;
}

// The form of a statement: its text with every run of digits replaced, so that the statements
// of one object for other persons or keys share their columns.
std::string FormOf(const std::string& sql) {
  std::string form;
  form.reserve(sql.size());
  for (size_t i = 0; i < sql.size(); ++i) {
    if (std::isdigit(static_cast<unsigned char>(sql[i]))) {
      while (i + 1 < sql.size() && std::isdigit(static_cast<unsigned char>(sql[i + 1]))) ++i;
      form += '#';
    } else {
      form += sql[i];
    }
  }
  return form;
}

int ColumnIndex(const std::vector<SqlColumn>& columns, const std::string& name) {
  for (size_t i = 0; i < columns.size(); ++i) {
    const std::string& c = columns[i].Name;
    if (c.size() == name.size() && std::equal(c.begin(), c.end(), name.begin(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) ==
                 std::tolower(static_cast<unsigned char>(b));
        })) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

// The integer text of a key value as the server writes it; empty when it is no integer.
std::string KeyText(const Variant& value) {
  switch (value.Type()) {
    case VarType::Integer:
    case VarType::Int64:
      return std::to_string(value.ToInt64());
    default:
      return std::string();
  }
}

}  // namespace

CDbReadAhead::CDbReadAhead() { t_live.push_back(this); }

CDbReadAhead::~CDbReadAhead() {
  t_live.erase(std::remove(t_live.begin(), t_live.end(), this), t_live.end());
}

void CDbReadAhead::Forget() {
  nodes_.clear();
  held_ = false;
}

const std::vector<SqlColumn>* CDbReadAhead::ColumnsOf(const std::string& sql) {
  if (connection_->SchemaStamp() != schemaStamp_) {
    columns_.clear();
    schemaStamp_ = connection_->SchemaStamp();
  }
  const std::string form = FormOf(sql);
  auto found = columns_.find(form);
  if (found != columns_.end()) return &found->second;
  std::vector<SqlColumn> columns;
  CountSqlStatement();
  if (!connection_->Session().Describe(sql, columns)) return nullptr;
  // Describing may have opened the session: that is no change of the data.
  schemaStamp_ = connection_->SchemaStamp();
  return &columns_.emplace(form, std::move(columns)).first->second;
}

void CDbReadAhead::AddTree(CDbTable& table, int parent, const std::string& detailField,
                           const std::string& masterField,
                           const std::function<bool(const CDbTable&)>& include) {
  if (include && !include(table)) return;
  if (table.TableName.empty() || table.SearchMode || !table.Stmt || table.GetArchiveStmt()) return;
  Node node;
  node.Table = &table;
  node.Parent = parent;
  node.DetailField = detailField;
  node.MasterField = masterField;
  node.PlainSql = TextOf(*table.Stmt);
  if (node.PlainSql.empty()) return;
  // Inside a derived table the statement carries no order (some servers refuse one there); the
  // read orders by the statement's sorts itself.
  std::unique_ptr<CStmt> unsorted = table.Stmt->Clone(nullptr, true, true);
  unsorted->GetParams().AssignValues(table.Stmt->GetParams());
  unsorted->ClearSorts();
  const std::string inner = TextOf(*unsorted);
  node.Columns = ColumnsOf(inner);
  if (node.Columns == nullptr || node.Columns->empty()) return;
  const std::vector<SqlColumn>& columns = *node.Columns;
  std::vector<std::string> order;
  for (const CStmtSort& sort : table.Stmt->Sorts) {
    if (sort.Attribute == nullptr || ColumnIndex(columns, sort.Attribute->Name) < 0) return;
    order.push_back("r." + sort.Attribute->Name + (sort.Direction == 1 ? " DESC" : ""));
  }
  for (const std::string& key : table.KeyFields) {
    if (ColumnIndex(columns, key) < 0) return;
    order.push_back("r." + key);
  }
  if (order.empty()) return;
  for (size_t i = 0; i < order.size(); ++i) node.Order += (i > 0 ? ", " : "") + order[i];
  const std::string n = std::to_string(nodes_.size());
  if (parent < 0) {
    node.RowsSql = inner;
  } else {
    node.KeyIndex = ColumnIndex(columns, detailField);
    if (node.KeyIndex < 0) return;
    const Node& master = nodes_[static_cast<size_t>(parent)];
    if (ColumnIndex(*master.Columns, masterField) < 0) return;
    node.RowsSql = "SELECT d" + n + ".* FROM (" + inner + ") d" + n + " WHERE d" + n + "." +
                   detailField + " IN (SELECT m" + n + "." + masterField + " FROM (" +
                   master.RowsSql + ") m" + n + ")";
  }
  nodes_.push_back(std::move(node));
  const int self = static_cast<int>(nodes_.size()) - 1;
  for (const auto& relation : table.Relations) {
    if (relation->Detail == nullptr || relation->Conditions.size() != 1) continue;
    CDbTable& detail = *relation->Detail;
    if (detail.Relation != relation.get() || detail.SkipRelationRestriction) continue;
    AddTree(detail, self, relation->Conditions.front()->DetailField,
            relation->Conditions.front()->MasterField, include);
  }
}

void CDbReadAhead::Read(const std::vector<CDbTable*>& roots,
                        const std::function<bool(const CDbTable&)>& include) {
  Forget();
  connection_ = Connection();
  if (connection_ == nullptr) return;
  for (CDbTable* root : roots) {
    if (root == nullptr || (root->Relation != nullptr && !root->SkipRelationRestriction)) continue;
    AddTree(*root, -1, std::string(), std::string(), include);
  }
  if (nodes_.empty()) return;
  size_t width = 0;
  std::vector<size_t> offsets;
  for (const Node& node : nodes_) {
    offsets.push_back(width);
    width += node.Columns->size();
  }
  std::string sql;
  for (size_t i = 0; i < nodes_.size(); ++i) {
    const Node& node = nodes_[i];
    if (i > 0) sql += "\r\nUNION ALL\r\n";
    sql += "SELECT " + std::to_string(i) + " AS qm_node, ROW_NUMBER() OVER (ORDER BY " +
           node.Order + ") AS qm_row";
    for (size_t c = 0; c < offsets[i]; ++c) sql += ", NULL";
    sql += ", r.*";
    for (size_t c = offsets[i] + node.Columns->size(); c < width; ++c) sql += ", NULL";
    sql += " FROM (" + node.RowsSql + ") r";
  }
  sql += "\r\nORDER BY 1, 2";
  TSQLQuery query(connection_);
  query.SetSQL(sql);
  query.ReadForward([&](const SqlRowView& row) {
    const size_t index = static_cast<size_t>(std::strtoul(row.Values[0], nullptr, 10));
    if (index >= nodes_.size()) throw EDatabaseError("Vorauslesen: unbekannte Teilmenge");
    Node& node = nodes_[index];
    const size_t first = 2 + offsets[index];
    for (size_t c = 0; c < node.Columns->size(); ++c) {
      const char* cell = row.Values[first + c];
      node.Nulls.push_back(cell == nullptr ? 1 : 0);
      node.Cells.emplace_back(cell != nullptr ? std::string(cell, row.Lengths[first + c])
                                              : std::string());
    }
    ++node.Rows;
  });
  dataStamp_ = connection_->DataStamp();
  held_ = true;
}

bool CDbReadAhead::Serve(CDbTable& table, bool viaRelation) {
  if (!held_ || connection_ != table.Query->SQLConnection() ||
      connection_->DataStamp() != dataStamp_) {
    return false;
  }
  for (const Node& node : nodes_) {
    if (node.Table != &table) continue;
    if ((node.Parent >= 0) != viaRelation) return false;
    std::string key;
    if (viaRelation) {
      CDbTable& master = *nodes_[static_cast<size_t>(node.Parent)].Table;
      if (table.Relation == nullptr || table.Relation->Master != &master || !master.Active() ||
          (master.IsEmpty() && master.State() == TDataSetState::dsBrowse)) {
        return false;
      }
      TField* field = master.FindField(node.MasterField);
      if (field == nullptr) return false;
      key = KeyText(field->Value());
      if (key.empty()) return false;
      if (TextOf(*table.Stmt) != node.PlainSql) return false;
    } else if (table.Query->SQL() != node.PlainSql) {
      return false;
    }
    auto result = std::make_unique<TSqlRowsResult>(*node.Columns);
    const size_t width = node.Columns->size();
    std::vector<const char*> values(width);
    std::vector<unsigned long> lengths(width);
    for (int64_t r = 0; r < node.Rows; ++r) {
      const size_t first = static_cast<size_t>(r) * width;
      if (viaRelation) {
        const size_t k = first + static_cast<size_t>(node.KeyIndex);
        if (node.Nulls[k] != 0 || node.Cells[k] != key) continue;
      }
      for (size_t c = 0; c < width; ++c) {
        values[c] = node.Nulls[first + c] != 0 ? nullptr : node.Cells[first + c].data();
        lengths[c] = node.Cells[first + c].size();
      }
      result->AddRow(SqlRowView{values.data(), lengths.data()});
    }
    table.Query->ServeNext(std::move(result));
    return true;
  }
  return false;
}

void CDbReadAhead::ServeIfHeld(CDbTable& table, bool viaRelation) {
  for (auto it = t_live.rbegin(); it != t_live.rend(); ++it) {
    if ((*it)->Serve(table, viaRelation)) return;
  }
}

#include "framework/CDbReadAhead.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string_view>
#include <system_error>
#include <unordered_set>
#include <utility>

#include "framework/CAppManaging.h"
#include "framework/CDbObjects.h"
#include "framework/CStatementDefinition.h"
#include "framework/GlobalFunctions.h"
#include "platform/base/AsciiText.h"
#include "platform/base/Exceptions.h"
#include "platform/base/SameName.h"
#include "platform/sql/SQLConnection.h"
#include "platform/sql/SQLQuery.h"
#include "platform/sql/kit/SqlDriverKit.h"

namespace {

TSQLConnection* Connection() {
  CAppManager* app = GetAppManager();
  return app != nullptr ? app->Connection.get() : nullptr;
}

int ColumnIndex(const std::vector<SqlColumn>& columns, const std::string& name) {
  for (size_t i = 0; i < columns.size(); ++i) {
    if (SameName(columns[i].Name, name)) return static_cast<int>(i);
  }
  return -1;
}

// The integer of a key value; false when it is no integer.
bool KeyInteger(const Variant& value, int64_t& key) {
  switch (value.Type()) {
    case VarType::Integer:
    case VarType::Int64:
      key = value.ToInt64();
      return true;
    default:
      return false;
  }
}

// How the rows are compared in a column the order names: as numbers or as text (dates and times
// in the server's ISO form compare as text); false for a type whose order the server's
// collation decides.
bool Sortable(TFieldType type, bool& numeric) {
  switch (type) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftBoolean:
    case ftAutoInc:
    case ftLargeint:
    case ftFloat:
    case ftCurrency:
    case ftBCD:
    case ftFMTBcd:
      numeric = true;
      return true;
    case ftDate:
    case ftTime:
    case ftDateTime:
    case ftTimeStamp:
      numeric = false;
      return true;
    default:
      return false;
  }
}

bool SameValue(const SqlParam& a, const SqlParam& b) {
  return a.Type == b.Type && a.Integer == b.Integer && a.Text == b.Text;
}

// Whether two statements' values are the same.
bool SameValues(const std::vector<SqlParam>& a, const std::vector<SqlParam>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), SameValue);
}

// Whether two statement texts are the same. The texts of a root's restrictions differ in a number
// near their end: compared from there first.
bool SameText(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  const size_t tail = std::min<size_t>(a.size(), 64);
  const size_t at = a.size() - tail;
  return std::memcmp(a.data() + at, b.data() + at, tail) == 0 &&
         std::memcmp(a.data(), b.data(), at) == 0;
}

// The text of cell `index` of a read-ahead node's cells (without its zero byte).
template <typename CellsT>
std::string_view CellText(const CellsT& cells, size_t index) {
  return std::string_view(cells.Bytes.data() + cells.Starts[index],
                          cells.Starts[index + 1] - cells.Starts[index] - 1);
}

// The rows served to one object: views of the cells of its read-ahead node, which it keeps (with
// the columns) for as long as the object's query reads them, in the order the object's own
// statement gives them. Each cell ends with a zero byte, so its text needs no copy.
template <typename CellsT>
class ServedRows final : public ISqlResult {
 public:
  ServedRows(std::shared_ptr<const std::vector<SqlColumn>> columns,
             std::shared_ptr<const CellsT> cells, std::vector<size_t> rows)
      : columns_(std::move(columns)),
        cells_(std::move(cells)),
        rows_(std::move(rows)),
        values_(columns_->size()),
        lengths_(columns_->size()) {}

  const std::vector<SqlColumn>& Columns() const override { return *columns_; }
  int64_t RowCount() const override { return static_cast<int64_t>(rows_.size()); }
  void Rewind() override { next_ = 0; }
  bool Next(SqlRowView& row) override {
    if (next_ >= rows_.size()) return false;
    const size_t width = values_.size();
    const size_t first = rows_[next_++] * width;
    // The stores of the views could touch the cells' stores to the compiler: their places are
    // read once.
    const char* const bytes = cells_->Bytes.data();
    const char* const nulls = cells_->Nulls.data() + first;
    const size_t* const starts = cells_->Starts.data() + first;
    const char** const values = values_.data();
    unsigned long* const lengths = lengths_.data();
    for (size_t c = 0; c < width; ++c) {
      const bool null = nulls[c] != 0;
      const size_t start = starts[c];
      values[c] = null ? nullptr : bytes + start;
      lengths[c] = null ? 0 : static_cast<unsigned long>(starts[c + 1] - start - 1);
    }
    row.Values = values_.data();
    row.Lengths = lengths_.data();
    return true;
  }

 private:
  std::shared_ptr<const std::vector<SqlColumn>> columns_;
  std::shared_ptr<const CellsT> cells_;
  std::vector<size_t> rows_;
  size_t next_ = 0;
  std::vector<const char*> values_;
  std::vector<unsigned long> lengths_;
};

// Whether `text` is an integer as the server writes one: an optional minus, then digits without
// leading zeros.
bool PlainInteger(std::string_view text) {
  const size_t first = !text.empty() && text[0] == '-' ? 1 : 0;
  if (first >= text.size() || (text[first] == '0' && text.size() > first + 1)) return false;
  for (size_t i = first; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  return true;
}

// The integer of `text` when it is one as the server writes one (PlainInteger) and fits in 64
// bits: read in the same walk that checks it.
bool ServerInteger(std::string_view text, int64_t& value) {
  const bool negative = !text.empty() && text[0] == '-';
  const size_t first = negative ? 1 : 0;
  if (first >= text.size() || (text[first] == '0' && text.size() > first + 1)) return false;
  // Nineteen digits and fewer fit in 64 bits without a sign: checked against the sign's bound
  // once, after the walk.
  if (text.size() - first > 19) return false;
  constexpr uint64_t kMost = uint64_t{1} << 63;  // the magnitude of the smallest int64_t
  uint64_t magnitude = 0;
  for (size_t i = first; i < text.size(); ++i) {
    const uint64_t digit = static_cast<unsigned char>(text[i]) - uint64_t{'0'};
    if (digit > 9) return false;
    magnitude = magnitude * 10 + digit;
  }
  if (magnitude > (negative ? kMost : kMost - 1)) return false;
  value = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
  return true;
}

// -1, 0, 1 as the server orders two cells ascending (NULL first). The texts end with a zero byte.
int CompareCells(bool aNull, std::string_view a, bool bNull, std::string_view b, bool numeric) {
  if (aNull || bNull) return aNull == bNull ? 0 : (aNull ? -1 : 1);
  if (numeric) {
    if (PlainInteger(a) && PlainInteger(b)) {
      // Keys and counts: by sign, then length, then digits, without converting.
      const bool aNegative = a[0] == '-';
      if (aNegative != (b[0] == '-')) return aNegative ? -1 : 1;
      int order = a.size() < b.size() ? -1 : (b.size() < a.size() ? 1 : a.compare(b));
      order = order < 0 ? -1 : (order > 0 ? 1 : 0);
      return aNegative ? -order : order;
    }
    const long double x = std::strtold(a.data(), nullptr);
    const long double y = std::strtold(b.data(), nullptr);
    return x < y ? -1 : (y < x ? 1 : 0);
  }
  return a < b ? -1 : (b < a ? 1 : 0);
}

// The characters of a word (a name, a keyword, a number and the dots between): one look-up each
// while the whole text of a read is scanned.
constexpr auto kWordChars = [] {
  std::array<bool, 256> table{};
  for (int c = '0'; c <= '9'; ++c) table[static_cast<size_t>(c)] = true;
  for (int c = 'a'; c <= 'z'; ++c) table[static_cast<size_t>(c)] = true;
  for (int c = 'A'; c <= 'Z'; ++c) table[static_cast<size_t>(c)] = true;
  for (char c : {'_', '$', '@', '.'}) table[static_cast<unsigned char>(c)] = true;
  return table;
}();

bool IsWordChar(char c) { return kWordChars[static_cast<unsigned char>(c)]; }

// Adds the names of `text` in lower case: each run of word characters, and each part of it between
// dots (a column's table alias, a schema's table).
void AddWords(const std::string& text, std::unordered_set<std::string>& words) {
  for (size_t i = 0; i < text.size();) {
    if (!IsWordChar(text[i]) || text[i] == '.') {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < text.size() && IsWordChar(text[j]) && text[j] != '.') ++j;
    words.insert(LowerAscii(text.substr(i, j - i)));
    i = j;
  }
}

void AddTablesOf(const CStmt& stmt, std::unordered_set<std::string>& tables);

void AddTablesOf(const CStmtTable& table, std::unordered_set<std::string>& tables) {
  if (table.SourceKind == tsTableName) {
    // A name with its schema counts as the table's name as well.
    AddWords(table.Source, tables);
    tables.insert(LowerAscii(table.Source));
  } else if (table.SubStmt) {
    AddTablesOf(*table.SubStmt, tables);
  }
  for (const auto& join : table.Joins) {
    // A correlated join names a table of the enclosing statement, counted there.
    if (!join->Correlated && join->JoinedTable != nullptr) AddTablesOf(*join->JoinedTable, tables);
  }
}

void AddTablesOf(const CStmtAttribute* attribute, std::unordered_set<std::string>& tables) {
  if (attribute == nullptr) return;
  for (const auto& item : attribute->Items) {
    if (item->SubStmt) {
      AddTablesOf(*item->SubStmt, tables);
    } else if (item->ItemType == itRaw) {
      // Text written unchanged is the one part the builder does not take apart: each of its
      // words counts as a name it may read.
      AddWords(item->Value.ToString(), tables);
    }
  }
}

// The tables a statement reads, in lower case, as its builder holds them: its main table, the
// tables it joins, and those of its sub-selects (in its columns and its conditions).
void AddTablesOf(const CStmt& stmt, std::unordered_set<std::string>& tables) {
  if (stmt.Table) AddTablesOf(*stmt.Table, tables);
  for (const auto& attribute : stmt.Attributes) AddTablesOf(attribute.get(), tables);
  for (const CStmtCondition& condition : stmt.Conditions) {
    AddTablesOf(condition.Left, tables);
    AddTablesOf(condition.Right, tables);
  }
  if (stmt.Union) AddTablesOf(*stmt.Union, tables);
}

// The values of a prepared statement's ? marks for the trace, in their order.
std::string TraceParams(const std::vector<SqlParam>& params) {
  std::string line = "Werte:";
  for (size_t i = 0; i < params.size(); ++i) {
    line += i == 0 ? " " : ", ";
    AppendSqlLiteral(params[i], line);
  }
  return line;
}

}  // namespace

CDbReadAhead::~CDbReadAhead() { Forget(); }

void CDbReadAhead::Forget() {
  for (auto& [table, refusal] : attached_) table->ReadAhead.ahead_ = nullptr;
  attached_.clear();
  include_ = nullptr;
  nodes_.clear();
  nodesOf_.clear();
  held_ = false;
}

void CDbReadAhead::Attach(CDbTable& table) {
  CDbReadAhead* other = table.ReadAhead.ahead_;
  if (other == this) return;
  if (other != nullptr) other->Detach(table);
  table.ReadAhead.ahead_ = this;
  attached_[&table] = TReadAheadRefusal::kNotRead;
}

void CDbReadAhead::Detach(CDbTable& table) {
  if (table.ReadAhead.ahead_ == this) table.ReadAhead.ahead_ = nullptr;
  attached_.erase(&table);
  shapes_.erase(&table);
  // The rows read for it stay where they are (the nodes below refer to them by place), but no
  // object is served them any more: a new object made at the same address is a stranger.
  for (Node& node : nodes_) {
    if (node.Table != &table) continue;
    node.Table = nullptr;
    node.Dropped = true;
  }
}

TReadAheadRefusal CDbReadAhead::RefusalOf(const CDbTable& table) const {
  const auto found = attached_.find(const_cast<CDbTable*>(&table));
  return found != attached_.end() ? found->second : TReadAheadRefusal::kNotRead;
}

TReadAheadRefusal CDbReadAhead::Refuse(const CDbTable& table, TReadAheadRefusal refusal) {
  const auto found = attached_.find(const_cast<CDbTable*>(&table));
  if (found != attached_.end()) found->second = refusal;
  return refusal;
}

std::shared_ptr<const std::vector<SqlColumn>> CDbReadAhead::ColumnsOf(const Node& node) {
  // Read has dropped what an earlier schema gave. The statements of one object for other persons
  // or keys share their template, and with it their columns.
  const std::string& form = node.Bound.Text;
  auto found = columns_.find(form);
  if (found != columns_.end()) return found->second;
  std::vector<SqlColumn> columns;
  CountSqlStatement();
  if (!connection_->Session().Describe(node.PlainSql, columns)) return nullptr;
  // Describing may have opened the session: that is no change of the data.
  schemaStamp_ = connection_->SchemaStamp();
  auto kept = std::make_shared<const std::vector<SqlColumn>>(std::move(columns));
  columns_.emplace(form, kept);
  return kept;
}

std::string CDbReadAhead::FieldExpression(const Node& node, const std::string& field) const {
  if (node.Desc->Select == "*") return node.Desc->Alias + "." + field;
  const CStmtAttribute* attr = node.Table->Stmt->ReadAttribute(field);
  if (attr == nullptr || attr->IsValue || attr->Items.size() != 1) return std::string();
  const CStmtAttributeItem& item = *attr->Items.front();
  if (item.ItemType != itColumn || item.TableAlias.empty()) return std::string();
  return item.TableAlias + "." + item.Value.ToString();
}

bool CDbReadAhead::JoinsAncestors(const Node& node) const {
  if (node.Parent < 0) return false;
  std::set<std::string_view> aliases;
  const auto addAliases = [&aliases](const Node& n) {
    for (const std::string& alias : n.Desc->Aliases) {
      if (!aliases.insert(alias).second) return false;
    }
    return true;
  };
  if (!addAliases(node)) return false;
  for (int at = node.Parent; at >= 0; at = nodes_[static_cast<size_t>(at)].Parent) {
    if (!addAliases(nodes_[static_cast<size_t>(at)])) return false;
  }
  return true;
}

bool CDbReadAhead::HopsToKeys(const Node& node) const {
  for (const Node* n = &node; n->Parent >= 0; n = &nodes_[static_cast<size_t>(n->Parent)]) {
    const CDbTable& master = *nodes_[static_cast<size_t>(n->Parent)].Table;
    if (master.KeyFields.size() != 1 || !SameName(master.KeyFields.front(), n->MasterField)) {
      return false;
    }
  }
  return true;
}

bool CDbReadAhead::NeedsDistinct(const Node& node) const { return node.Joins && !HopsToKeys(node); }

bool CDbReadAhead::ComparesRootKey(const Node& node, std::string* literal,
                                   Parameterized* part) const {
  if (node.Parent < 0) return false;
  const Node& root = nodes_[static_cast<size_t>(node.Parent)];
  if (root.Parent >= 0 || root.Table == nullptr || root.Desc->Aliases.size() != 1) return false;
  const std::vector<std::string>& keys = root.Table->KeyFields;
  if (keys.size() != 1 || !SameName(keys.front(), node.MasterField)) return false;
  const std::string key = FieldExpression(root, node.MasterField);
  const std::string own = FieldExpression(node, node.DetailField);
  if (key.empty() || own.empty()) return false;
  const bool merged = !root.Variants.empty();
  const Parameterized& bound = merged ? root.MergedWhereP : root.WhereP;
  const std::string& text = merged ? root.MergedWhere : root.Where;
  if (!bound.Done || bound.Params.empty() || text.compare(0, key.size(), key) != 0) return false;
  // The root's restriction must be exactly "key = ?" or "key IN (?, ?, ...)" with integers: a key
  // found among those values is a root row read, and the root's own table adds nothing.
  std::string expected = key + (bound.Params.size() == 1 ? " = ?" : " IN (?");
  for (size_t i = 1; i < bound.Params.size(); ++i) expected += ", ?";
  if (bound.Params.size() > 1) expected += ")";
  if (bound.Text != expected) return false;
  for (const SqlParam& value : bound.Params) {
    if (value.Type != SqlParam::Kind::Integer) return false;
  }
  if (literal != nullptr) *literal = own + text.substr(key.size());
  if (part != nullptr) {
    part->Text = own + bound.Text.substr(key.size());
    part->Params = bound.Params;
    part->Done = true;
  }
  return true;
}

void CDbReadAhead::Sink::Raw(std::string_view text) { Sql.append(text); }

void CDbReadAhead::Sink::Part(const std::string& literal, const Parameterized& part) {
  if (Params == nullptr) {
    Sql += literal;
    return;
  }
  Sql += part.Text;
  Params->insert(Params->end(), part.Params.begin(), part.Params.end());
}

void CDbReadAhead::MemberSource(const Node& node, Sink& out) const {
  if (!node.Joins) {
    out.Raw(" FROM ");
    out.Part(node.Desc->From, node.FromP);
    if (node.Where.empty() && node.Parent < 0) return;
    out.Raw(" WHERE ");
    RowsCondition(node, out);
    return;
  }
  // The detail joined with its masters up to the root, each with its own conditions: the
  // server then starts from the root's restriction (the person) and follows the keys, where a
  // sub-select of the masters' keys would hide a correlated restriction of the root from it.
  out.Raw(" FROM ");
  out.Part(node.Desc->From, node.FromP);
  // A root restricted by its key alone is left out: the hop to it compares the linking column
  // with the root's values (one look-up per value where the join had two).
  const auto skipsRoot = [this](const Node& n) { return ComparesRootKey(n, nullptr, nullptr); };
  for (const Node* n = &node; n->Parent >= 0; n = &nodes_[static_cast<size_t>(n->Parent)]) {
    if (skipsRoot(*n)) break;
    const Node& master = nodes_[static_cast<size_t>(n->Parent)];
    out.Raw(", ");
    out.Part(master.Desc->From, master.FromP);
  }
  bool first = true;
  const auto open = [&out, &first] {
    out.Raw(first ? " WHERE (" : " AND (");
    first = false;
  };
  if (!node.Where.empty()) {
    open();
    out.Part(node.Where, node.WhereP);
    out.Raw(")");
  }
  for (const Node* n = &node; n->Parent >= 0; n = &nodes_[static_cast<size_t>(n->Parent)]) {
    std::string literal;
    Parameterized part;
    if (ComparesRootKey(*n, &literal, &part)) {
      open();
      out.Part(literal, part);
      out.Raw(")");
      break;
    }
    const Node& master = nodes_[static_cast<size_t>(n->Parent)];
    if (!master.Where.empty()) {
      open();
      PartAsMaster(master, out);
      out.Raw(")");
    }
    open();
    out.Raw(FieldExpression(*n, n->DetailField));
    out.Raw(" = ");
    out.Raw(FieldExpression(master, n->MasterField));
    out.Raw(")");
  }
}

void CDbReadAhead::PartAsMaster(const Node& master, Sink& out) const {
  // A root read for several restrictions holds the rows of all of them for its details.
  if (master.Variants.empty()) {
    out.Part(master.Where, master.WhereP);
  } else {
    out.Part(master.MergedWhere, master.MergedWhereP);
  }
}

void CDbReadAhead::RowsCondition(const Node& node, Sink& out, bool asMaster) const {
  if (!node.Where.empty()) {
    out.Raw("(");
    if (asMaster) {
      PartAsMaster(node, out);
    } else {
      out.Part(node.Where, node.WhereP);
    }
    out.Raw(")");
  }
  if (node.Parent >= 0) {
    const Node& master = nodes_[static_cast<size_t>(node.Parent)];
    if (!node.Where.empty()) out.Raw(" AND ");
    out.Raw(FieldExpression(node, node.DetailField));
    out.Raw(" IN (");
    KeySelect(master, node.MasterField, out);
    out.Raw(")");
  }
}

void CDbReadAhead::KeySelect(const Node& node, const std::string& field, Sink& out) const {
  out.Raw("SELECT ");
  out.Raw(FieldExpression(node, field));
  out.Raw(" FROM ");
  out.Part(node.Desc->From, node.FromP);
  if (node.Where.empty() && node.Parent < 0) return;
  out.Raw(" WHERE ");
  RowsCondition(node, out, true);
}

void CDbReadAhead::Union(Sink& out, size_t first, size_t width) const {
  bool firstMember = true;
  for (size_t i = first; i < nodes_.size(); ++i) {
    const Node& node = nodes_[i];
    // A variant's rows come with its root's, each tagged with its node by the derived table.
    if (node.IsVariant && node.Joined) continue;
    const bool joined = node.Joined;
    if (!firstMember) out.Raw("\r\nUNION ALL\r\n");
    firstMember = false;
    // Rows the join repeats are one row of the object's table: with its key among the order they
    // come next to each other once sorted, and the client drops the repeats, which costs the
    // server a temporary table per member. Without a key the server makes them one.
    out.Raw(NeedsDistinct(node) && node.Table->KeyFields.empty() ? "SELECT DISTINCT " : "SELECT ");
    out.Raw(joined ? std::string("qm_v.n") : std::to_string(i));
    out.Raw(" AS qm_node");
    for (const std::string& expression : node.Desc->Expressions) {
      out.Raw(", CAST(");
      out.Raw(expression);
      out.Raw(" AS CHAR)");
    }
    for (size_t c = node.Columns->size(); c < width; ++c) out.Raw(", NULL");
    if (!joined) {
      MemberSource(node, out);
      continue;
    }
    // A row that meets several restrictions (a policy whose holder and beneficiary are both in
    // the group) comes once for each, as it would from each restriction's own SELECT.
    out.Raw(" FROM ");
    out.Part(node.Desc->From, node.FromP);
    out.Part(node.JoinedFrom, node.JoinedFromP);
    if (node.JoinedWhere.empty()) continue;
    out.Raw(" WHERE (");
    out.Part(node.JoinedWhere, node.JoinedWhereP);
    out.Raw(")");
  }
}

TReadAheadRefusal CDbReadAhead::Describe(Node& node) {
  using R = TReadAheadRefusal;
  const CDbTable& table = *node.Table;
  CStmt& stmt = *table.Stmt;
  auto desc = std::make_shared<Description>();
  node.Desc = desc;
  desc->Alias = stmt.Table->Alias;
  for (const std::string& alias : stmt.GetTableAliases())
    desc->Aliases.push_back(LowerAscii(alias));
  std::string where;  // AddTree has it with its values already
  if (!stmt.GetSelectParts(desc->Select, desc->From, where)) return R::kStatementUnknown;
  // All columns of a statement that joins other tables are more than its main table's.
  if (desc->Select == "*" && !stmt.Table->Joins.empty()) return R::kColumnNotPlain;
  if (stmt.GetParams().Count() > 0) {
    for (std::string* part : {&desc->Select, &desc->From}) {
      CStmt::InlineParams(stmt.GetParams(), *part);
    }
  }
  node.Columns = ColumnsOf(node);
  if (node.Columns == nullptr || node.Columns->empty()) return R::kStatementUnknown;
  const std::vector<SqlColumn>& columns = *node.Columns;
  for (const SqlColumn& column : columns) {
    // Binary values would not come back byte for byte as text.
    if (column.Type == ftBlob || column.Type == ftGraphic || column.Type == ftBytes ||
        column.Type == ftVarBytes) {
      return R::kColumnNotPlain;
    }
    desc->Expressions.push_back(FieldExpression(node, column.Name));
    if (desc->Expressions.back().empty()) return R::kColumnNotPlain;
  }
  for (const CStmtSort& sort : stmt.Sorts) {
    const int index = sort.Attribute != nullptr ? ColumnIndex(columns, sort.Attribute->Name) : -1;
    if (index < 0) return R::kOrderUnknown;
    desc->Order.emplace_back(index, sort.Direction == 1);
  }
  for (const std::string& key : table.KeyFields) {
    const int index = ColumnIndex(columns, key);
    if (index < 0) return R::kOrderUnknown;
    desc->Order.emplace_back(index, false);
  }
  if (desc->Order.empty()) return R::kOrderUnknown;
  for (const auto& entry : desc->Order) {
    bool numeric = false;
    if (!Sortable(columns[static_cast<size_t>(entry.first)].Type, numeric)) return R::kOrderUnknown;
  }
  return R::kNone;
}

bool CDbReadAhead::TakeParts(CStmt& stmt, Node& node) {
  TBoundSql from;
  TBoundSql where;
  const bool bound = stmt.GetBoundParts(from, where);
  if (bound) {
    node.Where = RenderBoundSql(where.Text, where.Values);
  } else {
    // Raw text with marks of its own: the parts go as literal text only.
    if (!stmt.GetWhereBody(node.Where)) return false;
    if (stmt.GetParams().Count() > 0) CStmt::InlineParams(stmt.GetParams(), node.Where);
  }
  node.FromP = {std::move(from.Text), std::move(from.Values), bound};
  node.WhereP = {std::move(where.Text), std::move(where.Values), bound};
  return true;
}

void CDbReadAhead::TakeDescription(Node& node, const Node& described) {
  node.Desc = described.Desc;
  node.Columns = described.Columns;
}

bool CDbReadAhead::Shape::Keep(const Node& node, const std::vector<std::string>& keyFields) {
  Known = node;
  // The rows the node is about to read are no part of its form: the shape outlives the read.
  Known.Data.reset();
  Known.Where.clear();
  Known.PlainSql.clear();
  Known.Bound = TBoundSql();
  KeyFields = keyFields;
  if (node.Where.empty()) {
    Head = node.PlainSql;
    Tail.clear();
    return true;
  }
  // The WHERE's place in the text, when it can be told for sure.
  const std::string marker = "\r\nWHERE " + node.Where;
  const size_t at = node.PlainSql.find(marker);
  if (at == std::string::npos || node.PlainSql.rfind(marker) != at) return false;
  Head = node.PlainSql.substr(0, at + 8);
  Tail = node.PlainSql.substr(at + marker.size());
  return true;
}

bool CDbReadAhead::Shape::Fits(const std::string& sql, const std::string& where,
                               const std::vector<std::string>& keyFields) const {
  if (keyFields != KeyFields || sql.size() != Head.size() + where.size() + Tail.size()) {
    return false;
  }
  if (where.empty() && !Tail.empty()) return false;
  return sql.compare(0, Head.size(), Head) == 0 &&
         sql.compare(Head.size(), where.size(), where) == 0 &&
         sql.compare(Head.size() + where.size(), Tail.size(), Tail) == 0;
}

void CDbReadAhead::Shape::Remember(const Node& node) {
  Remembered = false;
  if (!node.FromP.Done || !node.WhereP.Done || node.WhereP.Text.empty()) return;
  const std::string& text = node.Bound.Text;
  // The parts are pieces of the whole template, each found once (the FROM before the WHERE's
  // body), and their values are the whole's from their first mark on.
  const size_t from = text.find(node.FromP.Text);
  const size_t where = text.find(node.WhereP.Text, from + node.FromP.Text.size());
  if (from == std::string::npos || where == std::string::npos ||
      text.find(node.FromP.Text, from + 1) != std::string::npos ||
      text.find(node.WhereP.Text, where + 1) != std::string::npos) {
    return;
  }
  std::vector<size_t> marks;
  CountSqlMarks(text, &marks);
  if (marks.size() != node.Bound.Values.size()) return;
  const auto marksBefore = [&marks](size_t at) {
    return static_cast<size_t>(std::lower_bound(marks.begin(), marks.end(), at) - marks.begin());
  };
  const size_t fromAt = marksBefore(from);
  const size_t whereAt = marksBefore(where);
  const auto valuesAre = [&](size_t at, const std::vector<SqlParam>& values) {
    return at + values.size() <= node.Bound.Values.size() &&
           std::equal(values.begin(), values.end(), node.Bound.Values.begin() + at, SameValue);
  };
  if (marksBefore(from + node.FromP.Text.size()) - fromAt != node.FromP.Params.size() ||
      marksBefore(where + node.WhereP.Text.size()) - whereAt != node.WhereP.Params.size() ||
      !valuesAre(fromAt, node.FromP.Params) || !valuesAre(whereAt, node.WhereP.Params)) {
    return;
  }
  Last = node.Bound;
  FromText = node.FromP.Text;
  WhereText = node.WhereP.Text;
  FromAt = fromAt;
  FromCount = node.FromP.Params.size();
  WhereAt = whereAt;
  WhereCount = node.WhereP.Params.size();
  Tables = node.Tables;
  Remembered = true;
}

bool CDbReadAhead::Shape::TakeKnown(const TBoundSql& bound, Node& node, bool renderWhere) const {
  if (!Remembered || bound.Values.size() != Last.Values.size() ||
      !SameText(bound.Text, Last.Text)) {
    return false;
  }
  // The values outside the WHERE's body are those of the statement remembered.
  const size_t whereEnd = WhereAt + WhereCount;
  for (size_t i = 0; i < bound.Values.size(); ++i) {
    if (i == WhereAt) i = whereEnd;
    if (i >= bound.Values.size()) break;
    if (!SameValue(bound.Values[i], Last.Values[i])) return false;
  }
  node.Bound = bound;
  const auto slice = [&bound](size_t at, size_t count) {
    return std::vector<SqlParam>(bound.Values.begin() + static_cast<std::ptrdiff_t>(at),
                                 bound.Values.begin() + static_cast<std::ptrdiff_t>(at + count));
  };
  node.FromP = {FromText, slice(FromAt, FromCount), true};
  node.WhereP = {WhereText, slice(WhereAt, WhereCount), true};
  if (renderWhere) node.Where = RenderBoundSql(node.WhereP.Text, node.WhereP.Params);
  node.Tables = Tables;
  TakeDescription(node, Known);
  return true;
}

void CDbReadAhead::AddTree(CDbTable& table, int parent, const CDbTableRelation* relation) {
  using R = TReadAheadRefusal;
  // A detail its master reaches through another object's relation is that object's to serve.
  if (relation != nullptr && table.Relation != relation) return;
  Attach(table);
  if (include_ && !include_(table)) {
    Refuse(table, R::kLeftOut);
    return;
  }
  if (table.TableName.empty() || table.SearchMode || !table.Stmt || !table.Stmt->Table) {
    Refuse(table, R::kNotATableRead);
    return;
  }
  if (table.ReadsArchive()) {
    Refuse(table, R::kArchive);
    return;
  }
  Node node;
  node.Table = &table;
  node.Parent = parent;
  if (relation != nullptr) {
    // A detail's rows are those whose one linking column holds a key of its master's rows.
    if (relation->Conditions.size() != 1 || table.SkipRelationRestriction) {
      Refuse(table, R::kLinkNotPlain);
      return;
    }
    node.DetailField = relation->Conditions.front()->DetailField;
    node.MasterField = relation->Conditions.front()->MasterField;
  }
  CStmt& stmt = *table.Stmt;
  const TBoundSql& bound = stmt.BoundSQL();
  // What an object's statement gives apart from its WHERE (its columns, their expressions, the
  // order) is worked out once: the next persons' statements differ from it in the WHERE only.
  // The statement of the read before (a detail's, unchanged; a root's, with another person's
  // values) is taken apart from what that read worked out.
  auto shape = shapes_.find(&table);
  if (shape == shapes_.end() || shape->second.KeyFields != table.KeyFields ||
      !shape->second.TakeKnown(bound, node)) {
    node.Bound = bound;
    node.PlainSql = RenderBoundSql(node.Bound.Text, node.Bound.Values);
    if (node.PlainSql.empty() || !TakeParts(stmt, node)) {
      Refuse(table, R::kStatementUnknown);
      return;
    }
    auto tables = std::make_shared<std::unordered_set<std::string>>();
    AddTablesOf(stmt, *tables);
    node.Tables = std::move(tables);
    if (shape != shapes_.end() && shape->second.Fits(node.PlainSql, node.Where, table.KeyFields)) {
      TakeDescription(node, shape->second.Known);
      shape->second.Remember(node);
    } else if (const R refusal = Describe(node); refusal != R::kNone) {
      Refuse(table, refusal);
      return;
    } else {
      Shape& kept = shapes_[&table];
      if (kept.Keep(node, table.KeyFields)) {
        kept.Remember(node);
      } else {
        shapes_.erase(&table);
      }
    }
  }
  const std::vector<SqlColumn>& columns = *node.Columns;
  if (parent >= 0) {
    node.KeyIndex = ColumnIndex(columns, node.DetailField);
    const Node& master = nodes_[static_cast<size_t>(parent)];
    node.MasterKeyIndex = ColumnIndex(*master.Columns, node.MasterField);
    if (node.MasterKeyIndex < 0 || node.KeyIndex < 0 ||
        FieldExpression(node, node.DetailField).empty() ||
        FieldExpression(master, node.MasterField).empty()) {
      Refuse(table, R::kLinkNotPlain);
      return;
    }
  }
  Refuse(table, R::kNone);
  nodes_.push_back(std::move(node));
  const int self = static_cast<int>(nodes_.size()) - 1;
  for (const auto& detail : table.Relations) {
    if (detail->Detail != nullptr) AddTree(*detail->Detail, self, detail.get());
  }
}

void CDbReadAhead::AddVariants(int root, const std::function<bool(CDbTable&, size_t)>& variant) {
  CDbTable& table = *nodes_[static_cast<size_t>(root)].Table;
  auto shape = shapes_.find(&table);
  std::vector<Node> variants;
  // A group's restrictions: room for them all at once, not a move of each node per doubling.
  variants.reserve(32);
  for (size_t j = 1;; ++j) {
    if (!variant(table, j)) break;
    if (shape == shapes_.end()) continue;
    CStmt& stmt = *table.Stmt;
    Node v;
    // Another person's statement is the root's with other values in its WHERE: its parts are the
    // root's with its values. Else it is taken apart and must fit what the root's was worked out
    // to.
    const TBoundSql& bound = stmt.BoundSQL();
    // Its WHERE as text only when it becomes a member of its own (below).
    if (!shape->second.TakeKnown(bound, v, false)) {
      v.Bound = bound;
      v.PlainSql = RenderBoundSql(v.Bound.Text, v.Bound.Values);
      if (v.PlainSql.empty() || !TakeParts(stmt, v) || !v.WhereP.Done) continue;
      if (!shape->second.Fits(v.PlainSql, v.Where, table.KeyFields)) continue;
      auto tables = std::make_shared<std::unordered_set<std::string>>();
      AddTablesOf(stmt, *tables);
      v.Tables = std::move(tables);
      TakeDescription(v, nodes_[static_cast<size_t>(root)]);
    }
    if (!v.WhereP.Done) continue;
    v.Table = &table;
    v.IsVariant = true;
    variants.push_back(std::move(v));
  }
  Node& r = nodes_[static_cast<size_t>(root)];
  if (variants.empty() || !r.WhereP.Done || !MergeVariants(r, variants)) return;
  JoinVariants(r, static_cast<size_t>(root), variants, nodes_.size());
  const bool joined = r.Joined;
  // `r` may go with the room made: the node is found by its index from here on.
  nodes_.reserve(nodes_.size() + variants.size());
  for (Node& v : variants) {
    const int at = static_cast<int>(nodes_.size());
    v.Joined = joined;
    if (!joined && v.Where.empty()) v.Where = RenderBoundSql(v.WhereP.Text, v.WhereP.Params);
    nodes_.push_back(std::move(v));
    nodes_[static_cast<size_t>(root)].Variants.push_back(at);
  }
}

namespace {

// Whether a condition may select fewer rows when one of its compared values is widened to a list:
// under a negation (NOT EXISTS, NOT IN, NOT (...)), XOR or a conditional, "a IN (x, y)" is not a
// widening of "a = x". "IS NOT NULL" negates no compared value. Only the words are looked at, a
// text in quotes among them: a condition wrongly taken for one costs only the merge.
bool MayNarrowWhenWidened(std::string_view where) {
  std::string previous;
  size_t i = 0;
  while (i < where.size()) {
    const auto isWordChar = [](char c) {
      return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    };
    if (!isWordChar(where[i])) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < where.size() && isWordChar(where[end])) ++end;
    std::string word = LowerAscii(std::string(where.substr(i, end - i)));
    if (previous == "not" && word != "null") return true;
    if (word == "xor" || word == "case" || word == "if" || word == "iif" || word == "nullif") {
      return true;
    }
    previous = std::move(word);
    i = end;
  }
  return previous == "not";
}

}  // namespace

bool CDbReadAhead::MergeVariants(Node& root, const std::vector<Node>& variants) {
  const Parameterized& own = root.WhereP;
  for (const Node& v : variants) {
    if (v.WhereP.Text != own.Text || v.WhereP.Params.size() != own.Params.size() ||
        !SameValues(v.FromP.Params, root.FromP.Params)) {
      return false;
    }
  }
  Parameterized merged;
  if (MayNarrowWhenWidened(own.Text)) {
    // Each distinct restriction as it stands, one OR the other: the rows of all of them exactly.
    std::vector<const Parameterized*> distinct{&own};
    for (const Node& v : variants) {
      if (std::none_of(distinct.begin(), distinct.end(), [&v](const Parameterized* known) {
            return SameValues(known->Params, v.WhereP.Params);
          })) {
        distinct.push_back(&v.WhereP);
      }
    }
    for (const Parameterized* where : distinct) {
      merged.Text += merged.Text.empty() ? "((" : ") OR (";
      merged.Text += where->Text;
      merged.Params.insert(merged.Params.end(), where->Params.begin(), where->Params.end());
    }
    merged.Text += "))";
    merged.Done = true;
    root.MergedWhere = RenderBoundSql(merged.Text, merged.Params);
    root.MergedWhereP = std::move(merged);
    return true;
  }
  size_t k = 0;
  for (char c : own.Text) {
    if (c != '?') {
      merged.Text += c;
      continue;
    }
    std::vector<SqlParam> values{own.Params[k]};
    for (const Node& v : variants) {
      const SqlParam& value = v.WhereP.Params[k];
      if (std::none_of(values.begin(), values.end(),
                       [&value](const SqlParam& known) { return SameValue(known, value); })) {
        values.push_back(value);
      }
    }
    ++k;
    if (values.size() == 1) {
      merged.Text += '?';
      merged.Params.push_back(own.Params[k - 1]);
      continue;
    }
    // The values that differ must be compared by a plain =: "a = ?" becomes "a IN (?, ?)".
    size_t at = merged.Text.find_last_not_of(' ');
    if (at == std::string::npos || merged.Text[at] != '=' ||
        (at > 0 && std::string_view("<>!:").find(merged.Text[at - 1]) != std::string_view::npos)) {
      return false;
    }
    merged.Text.erase(at);
    merged.Text += "IN (";
    for (size_t i = 0; i < values.size(); ++i) {
      merged.Text += i > 0 ? ", ?" : "?";
      merged.Params.push_back(std::move(values[i]));
    }
    merged.Text += ')';
  }
  merged.Done = true;
  // The same as text, for a session that runs it so.
  root.MergedWhere = RenderBoundSql(merged.Text, merged.Params);
  root.MergedWhereP = std::move(merged);
  return true;
}

bool CDbReadAhead::JoinVariants(Node& root, size_t self, const std::vector<Node>& variants,
                                size_t firstVariant) {
  // The server optimises and runs each member of the union on its own: one member for all the
  // restrictions costs it a fraction of one per restriction, with the same index access (each
  // restriction's row of the derived table leads to its rows by the compared key).
  const Parameterized& own = root.WhereP;
  std::vector<size_t> marks;
  CountSqlMarks(own.Text, &marks);
  if (marks.size() != own.Params.size()) return false;
  const auto valueOf = [&](size_t row, size_t k) -> const SqlParam& {
    return row == 0 ? own.Params[k] : variants[row - 1].WhereP.Params[k];
  };
  // Each differing value becomes a column of the derived table; marks whose values agree in every
  // restriction (a policy's holder and beneficiary compared with the same person) share one.
  std::vector<size_t> columns;                  // the first mark of each column
  std::vector<int> columnOf(marks.size(), -1);  // of each mark that differs
  for (size_t k = 0; k < marks.size(); ++k) {
    bool differs = false;
    for (size_t row = 1; row <= variants.size() && !differs; ++row) {
      differs = !SameValue(valueOf(row, k), own.Params[k]);
    }
    if (!differs) continue;
    // Only an integer keeps the comparison with an integer key an index look-up.
    for (size_t row = 0; row <= variants.size(); ++row) {
      if (valueOf(row, k).Type != SqlParam::Kind::Integer) return false;
    }
    for (size_t c = 0; c < columns.size() && columnOf[k] < 0; ++c) {
      bool same = true;
      for (size_t row = 0; row <= variants.size() && same; ++row) {
        same = SameValue(valueOf(row, columns[c]), valueOf(row, k));
      }
      if (same) columnOf[k] = static_cast<int>(c);
    }
    if (columnOf[k] < 0) {
      columnOf[k] = static_cast<int>(columns.size());
      columns.push_back(k);
    }
  }
  const std::string lowered = LowerAscii(root.Desc->From + " " + own.Text);
  if (lowered.find("qm_v") != std::string::npos) return false;
  // The WHERE with the derived table's column in place of each differing value.
  Parameterized where;
  size_t from = 0;
  for (size_t k = 0; k < marks.size(); ++k) {
    where.Text.append(own.Text, from, marks[k] - from);
    from = marks[k] + 1;
    if (columnOf[k] >= 0) {
      where.Text += "qm_v.p" + std::to_string(columnOf[k] + 1);
    } else {
      where.Text += '?';
      where.Params.push_back(own.Params[k]);
    }
  }
  where.Text.append(own.Text, from, std::string::npos);
  // A column of the derived table compared in more than one place (a policy's holder or its
  // beneficiary) leads to no one index look-up per restriction: the server plans a range anew for
  // each row of the derived table. Beside the restrictions' merged condition (their IN lists) it
  // reads the rows of all of them at once and matches the derived table's rows in memory.
  const size_t compared = static_cast<size_t>(
      std::count_if(columnOf.begin(), columnOf.end(), [](int c) { return c >= 0; }));
  // (Restrictions merged one OR the other are no such IN lists: the joined form alone is exact.)
  if (compared > columns.size() && !MayNarrowWhenWidened(own.Text)) {
    where.Text += ") AND (";
    where.Text += root.MergedWhereP.Text;
    where.Params.insert(where.Params.end(), root.MergedWhereP.Params.begin(),
                        root.MergedWhereP.Params.end());
  }
  where.Done = true;
  // One row per restriction: its node, then its values. Cast, a bare ? would make the columns
  // text, and a key compared with text is no index look-up.
  Parameterized derived;
  derived.Text = " CROSS JOIN (";
  for (size_t row = 0; row <= variants.size(); ++row) {
    derived.Text += row == 0 ? "SELECT " : " UNION ALL SELECT ";
    derived.Text += std::to_string(row == 0 ? self : firstVariant + row - 1);
    if (row == 0) derived.Text += " AS n";
    for (size_t c = 0; c < columns.size(); ++c) {
      derived.Text += ", CAST(? AS SIGNED)";
      if (row == 0) derived.Text += " AS p" + std::to_string(c + 1);
      derived.Params.push_back(valueOf(row, columns[c]));
    }
  }
  derived.Text += ") qm_v";
  derived.Done = true;
  // The same as text, for a session that runs it so.
  root.JoinedFrom = RenderBoundSql(derived.Text, derived.Params);
  root.JoinedWhere = RenderBoundSql(where.Text, where.Params);
  root.JoinedFromP = std::move(derived);
  root.JoinedWhereP = std::move(where);
  root.Joined = true;
  return true;
}

void CDbReadAhead::Read(const std::vector<CDbTable*>& roots,
                        const std::function<bool(const CDbTable&)>& include,
                        const std::function<bool(CDbTable&, size_t)>& variant) {
  using R = TReadAheadRefusal;
  Forget();
  include_ = include;
  connection_ = Connection();
  // The statement is written in MariaDB's SQL (its casts to text and their forms).
  const bool mariaDb =
      connection_ != nullptr && connection_->Connected() &&
      LowerAscii(connection_->ServerVersion()).find("mariadb") != std::string::npos;
  if (mariaDb && connection_->SchemaStamp() != schemaStamp_) {
    columns_.clear();
    shapes_.clear();
    schemaStamp_ = connection_->SchemaStamp();
  }
  for (CDbTable* root : roots) {
    // A root reached below another one is read there.
    if (root == nullptr || attached_.count(root) > 0) continue;
    if (!mariaDb) {
      Attach(*root);
      Refuse(*root, R::kNoMariaDb);
      continue;
    }
    if (root->Relation != nullptr && !root->SkipRelationRestriction) {
      Attach(*root);
      Refuse(*root, R::kRootIsDetail);
      continue;
    }
    const size_t before = nodes_.size();
    AddTree(*root, -1, nullptr);
    if (variant && nodes_.size() > before) AddVariants(static_cast<int>(before), variant);
  }
  if (nodes_.empty()) return;
  names_.clear();
  int traceLevel = 0;
  for (const CDbTable* root : roots) {
    if (root != nullptr) traceLevel = std::max(traceLevel, root->TraceLevel);
  }
  Fetch(0, traceLevel);
  IndexNodes();
  held_ = true;
}

void CDbReadAhead::IndexNodes() {
  nodesOf_.clear();
  for (size_t i = 0; i < nodes_.size(); ++i) {
    if (nodes_[i].Table != nullptr) nodesOf_[nodes_[i].Table].push_back(i);
  }
}

void CDbReadAhead::Fetch(size_t first, int traceLevel) {
  // Each object's own SELECT is one member of the union, its values as text in the places of the
  // first columns (text is what the server sends for any type; the object's query converts them
  // by the object's own column types), NULL up to the widest member.
  size_t width = 0;
  size_t length = 0;
  for (size_t i = first; i < nodes_.size(); ++i) {
    Node& node = nodes_[i];
    width = std::max(width, node.Columns->size());
    node.Joins = JoinsAncestors(node);
    length += node.Desc->Select.size() + node.Desc->From.size() + node.Where.size();
  }
  // The names the statement reads (every word of its FROMs and WHEREs): a later write to a table
  // outside them leaves its rows standing (StillStands).
  for (size_t i = first; i < nodes_.size(); ++i) {
    if (i > first && nodes_[i].Tables == nodes_[i - 1].Tables) continue;  // a root's restrictions
    names_.insert(nodes_[i].Tables->begin(), nodes_[i].Tables->end());
  }
  readsOnlyTables_ =
      !(schemaFacts_.Known && schemaFacts_.Stamp == connection_->SchemaStamp() && NamesAView());
  // The union's compared integers go as parameters: each object's FROM and WHERE are looked at
  // once (a master's WHERE recurs in the member of every detail below it), the rest of the text
  // has no numbers to compare. An object whose parts cannot be told apart sends the text as is.
  bool parameterized = true;
  for (size_t i = first; i < nodes_.size(); ++i) {
    Node& node = nodes_[i];
    parameterized = parameterized && node.FromP.Done && node.WhereP.Done;
  }
  const auto take = [&](const SqlRowView& row) {
    // Cells need not end with a zero byte: the number is read within its length.
    size_t index = nodes_.size();
    if (row.Values[0] != nullptr) {
      std::from_chars(row.Values[0], row.Values[0] + row.Lengths[0], index);
    }
    if (index < first || index >= nodes_.size())
      throw EDatabaseError("Vorauslesen: unbekannte Teilmenge");
    Node& node = nodes_[index];
    Cells& cells = *node.Data;
    // The cells' texts, each ended by a zero byte (an empty text for NULL), their ends and their
    // NULL marks go into room made for many rows at once (the stores double when full).
    const size_t width = node.Columns->size();
    const char* const* values = row.Values + 1;
    const unsigned long* lengths = row.Lengths + 1;
    size_t bytes = width;
    for (size_t c = 0; c < width; ++c) {
      if (values[c] != nullptr) bytes += lengths[c];
    }
    size_t at = cells.Used;
    if (cells.Bytes.size() < at + bytes) {
      cells.Bytes.resize(std::max(2 * cells.Bytes.size(), at + bytes));
    }
    const size_t firstCell = cells.Count;
    if (cells.Nulls.size() < firstCell + width) {
      const size_t room = std::max(2 * cells.Nulls.size(), firstCell + width);
      cells.Nulls.resize(room);
      cells.Starts.resize(room + 1);
    }
    char* out = cells.Bytes.data();
    char* nulls = cells.Nulls.data() + firstCell;
    size_t* starts = cells.Starts.data() + firstCell + 1;
    for (size_t c = 0; c < width; ++c) {
      const char* cell = values[c];
      nulls[c] = cell == nullptr ? 1 : 0;
      if (cell != nullptr && lengths[c] > 0) {
        std::memcpy(out + at, cell, lengths[c]);
        at += lengths[c];
      }
      out[at++] = '\0';
      starts[c] = at;
    }
    cells.Count = firstCell + width;
    cells.Used = at;
    ++node.Rows;
  };
  // The read is traced as the objects' own statements are (at the trace level of its roots):
  // the text the server receives, its values, and the time it took.
  int64_t traceStart = traceLevel > 0 ? CDbTable::TraceTick() : 0;
  const auto traceSent = [&](const std::string& sql, const std::vector<SqlParam>* params) {
    if (traceLevel <= 0) return;
    WriteTrace(sql);
    if (params != nullptr && !params->empty()) WriteTrace(TraceParams(*params));
  };
  // The statements of other persons differ in their compared numbers only: with those as
  // parameters the server parses and prepares the text once per session, not per person.
  std::unique_ptr<ISqlResult> result;
  if (parameterized) {
    std::vector<SqlParam> params;
    Sink prepared;
    prepared.Params = &params;
    prepared.Sql.reserve(2 * length + nodes_.size() * width * 8);
    Union(prepared, first, width);
    result = connection_->ExecutePrepared(prepared.Sql, params);
    // Traced once it ran as a prepared statement (the time taken from before it was sent).
    if (result != nullptr) traceSent(prepared.Sql, &params);
  }
  if (result != nullptr) {
    SqlRowView row;
    while (result->Next(row)) take(row);
  } else {
    Sink text;
    text.Sql.reserve(2 * length + nodes_.size() * width * 8);
    Union(text, first, width);
    traceSent(text.Sql, nullptr);
    if (traceLevel > 0) traceStart = CDbTable::TraceTick();
    TSQLQuery query(connection_);
    query.SetSQL(text.Sql);
    query.ReadForward(take);
  }
  if (traceStart > 0) CDbTable::TraceElapsed(traceStart);
  // The order of each object's rows, as its own statement's ORDER BY (and the key) gives them.
  for (size_t i = first; i < nodes_.size(); ++i) {
    Node& node = nodes_[i];
    SortRows(node);
    if (NeedsDistinct(node) && !node.Table->KeyFields.empty()) DropRepeats(node);
  }
  // Rows read later than the first read are looked after from the first read's stamp on: a
  // change since then drops them as well.
  if (first == 0) dataStamp_ = connection_->DataStamp();
}

bool CDbReadAhead::Serve(CDbTable& table, bool viaRelation) {
  return Refuse(table, TryServe(table, viaRelation)) == TReadAheadRefusal::kNone;
}

TReadAheadRefusal CDbReadAhead::TryServe(CDbTable& table, bool viaRelation) {
  using R = TReadAheadRefusal;
  if (!held_ || connection_ != table.Query->SQLConnection() || !StillStands()) return R::kNotHeld;
  R refusal = R::kStatementChanged;
  bool read = false;
  static const std::vector<size_t> kNoNodes;
  const auto of = nodesOf_.find(&table);
  for (size_t i : of != nodesOf_.end() ? of->second : kNoNodes) {
    const Node& node = nodes_[i];
    if (node.Table != &table) continue;  // freed since, and another object at its address
    read = true;
    if ((node.Parent >= 0) != viaRelation) return R::kRelationDiffers;
    if (node.Dropped) {
      if (viaRelation) return R::kTableWritten;
      refusal = R::kTableWritten;
      continue;  // another restriction of the root may still stand
    }
    int64_t key = 0;
    if (viaRelation) {
      const Node& masterNode = nodes_[static_cast<size_t>(node.Parent)];
      if (masterNode.Table == nullptr || table.Relation == nullptr ||
          table.Relation->Master != masterNode.Table) {
        return R::kMasterNotRead;
      }
      CDbTable& master = *masterNode.Table;
      if (!master.Active() || (master.IsEmpty() && master.State() == TDataSetState::dsBrowse)) {
        return R::kMasterRowUnknown;
      }
      TField* field = master.FindField(node.MasterField);
      if (field == nullptr || !KeyInteger(field->Value(), key)) return R::kMasterRowUnknown;
      // A key that none of the master's rows held when they were read (a master row changed or
      // added in memory since) was not read for: the server answers.
      if (!HoldsValue(masterNode, node.MasterKeyIndex, key)) return R::kKeyNotRead;
      const TBoundSql& now = table.Stmt->BoundSQL();
      if (now.Text != node.Bound.Text || !SameValues(now.Values, node.Bound.Values)) {
        return R::kStatementChanged;
      }
    } else if (!SameValues(table.Query->BoundValues(), node.Bound.Values) ||
               !SameText(table.Query->BoundText(), node.Bound.Text)) {
      // A root may be read for other restrictions as well. Its variants (one per person) share
      // one template and differ in their values: those are compared first, the long text only
      // for the variant whose values are the same.
      continue;
    }
    std::vector<size_t> rows;
    if (!viaRelation) {
      rows = node.Sequence;
    } else {
      const auto [from, to] = RowsWith(node, node.KeyIndex, key);
      rows.reserve(static_cast<size_t>(to - from));
      for (const KeyRow* at = from; at != to; ++at) rows.push_back(at->second);
    }
    table.Query->ServeNext(
        std::make_unique<ServedRows<Cells>>(node.Columns, node.Data, std::move(rows)));
    return R::kNone;
  }
  if (read) return refusal;
  // Not part of the read: what was found when it was looked at, or a detail made or opened
  // below an object read since, whose rows are read now for every master row read.
  const R decided = RefusalOf(table);
  if (decided != R::kNotRead || !viaRelation) return decided;
  const R late = ReadLate(table);
  return late != R::kNone ? late : TryServe(table, viaRelation);
}

TReadAheadRefusal CDbReadAhead::ReadLate(CDbTable& table) {
  using R = TReadAheadRefusal;
  CDbTableRelation* relation = table.Relation;
  int parent = -1;
  for (size_t i = 0; i < nodes_.size() && parent < 0; ++i) {
    if (nodes_[i].Table == relation->Master && !nodes_[i].IsVariant) parent = static_cast<int>(i);
  }
  // Masters whose rows were dropped may no longer be what the server joins the detail with.
  for (int at = parent; at >= 0; at = nodes_[static_cast<size_t>(at)].Parent) {
    if (nodes_[static_cast<size_t>(at)].Dropped) return R::kMasterNotRead;
  }
  if (parent < 0) return R::kMasterNotRead;
  const size_t first = nodes_.size();
  AddTree(table, parent, relation);
  if (nodes_.size() == first) return RefusalOf(table);
  try {
    Fetch(first, table.TraceLevel);
  } catch (...) {
    nodes_.resize(first);
    IndexNodes();
    Refuse(table, R::kNotHeld);
    throw;
  }
  IndexNodes();
  return R::kNone;
}

bool CDbReadAhead::Holds() {
  if (!held_ || connection_ != Connection() || !StillStands()) return false;
  return std::none_of(nodes_.begin(), nodes_.end(), [](const Node& node) { return node.Dropped; });
}

bool CDbReadAhead::Spoiled(const CDbTable& root) {
  // Asked before every kind a person opens: the root's nodes are looked up, not searched for
  // (the index stands for the nodes while rows are held).
  bool read = false;
  if (held_) {
    if (const auto of = nodesOf_.find(&root); of != nodesOf_.end()) {
      for (size_t i : of->second) read = read || nodes_[i].Table == &root;
    }
  } else {
    for (const Node& node : nodes_) read = read || node.Table == &root;
  }
  if (!read) return false;
  if (!held_ || connection_ != Connection() || !StillStands()) return true;
  for (const Node& node : nodes_) {
    if (!node.Dropped) continue;
    const Node* top = &node;
    while (top->Parent >= 0) top = &nodes_[static_cast<size_t>(top->Parent)];
    if (top->Table == &root) return true;
  }
  return false;
}

bool CDbReadAhead::StillStands() {
  const uint64_t now = connection_->DataStamp();
  if (now == dataStamp_) return true;
  // Writes since the read to tables it does not name leave its rows as they were, unless the
  // server may carry a write on to other tables (a trigger, a foreign key that cascades an
  // update) or the read names a view, whose tables its text does not tell.
  std::vector<std::string> written;
  if (!readsOnlyTables_ || !connection_->TablesWrittenSince(dataStamp_, written)) {
    held_ = false;
    return false;
  }
  if (!written.empty() && !LoadSchemaFacts()) {
    held_ = false;
    return false;
  }
  for (const std::string& table : written) {
    if (schemaFacts_.Spreading.count(table) > 0) {
      held_ = false;
      return false;
    }
    if (names_.count(table) == 0) continue;
    // Only the objects whose own statement names the table lose their rows: a detail's rows for
    // a master key are those of its own table whatever its masters' tables hold since (a master
    // row added later has a key the read did not see, and its details come from the server).
    for (Node& node : nodes_) {
      if (!node.Dropped && node.Tables->count(table) > 0) node.Dropped = true;
    }
  }
  // What was dropped stays dropped: the next look starts from here (and the opens at the same
  // stamp need not ask again).
  dataStamp_ = now;
  return true;
}

bool CDbReadAhead::LoadSchemaFacts() {
  // Another program may add a trigger at any time: what the schema has is asked again after a
  // while, not only when this session changes it.
  const auto now = std::chrono::steady_clock::now();
  if (schemaFacts_.Known && schemaFacts_.Stamp == connection_->SchemaStamp() &&
      now - schemaFacts_.Asked < std::chrono::seconds(30)) {
    return readsOnlyTables_;
  }
  schemaFacts_ = SchemaFacts();
  try {
    const auto collect = [this](const char* sql, std::set<std::string>& into) {
      TSQLQuery query(connection_);
      query.SetSQL(sql);
      query.ReadForward([&into](const SqlRowView& row) {
        if (row.Values[0] != nullptr) {
          into.insert(LowerAscii(std::string(row.Values[0], row.Lengths[0])));
        }
      });
    };
    collect(
        "SELECT TABLE_NAME FROM information_schema.TABLES WHERE TABLE_SCHEMA = DATABASE() AND "
        "TABLE_TYPE <> 'BASE TABLE'",
        schemaFacts_.Views);
    collect(
        "SELECT EVENT_OBJECT_TABLE FROM information_schema.TRIGGERS WHERE TRIGGER_SCHEMA = "
        "DATABASE() UNION SELECT REFERENCED_TABLE_NAME FROM "
        "information_schema.REFERENTIAL_CONSTRAINTS WHERE CONSTRAINT_SCHEMA = DATABASE() AND "
        "UPDATE_RULE NOT IN ('RESTRICT', 'NO ACTION')",
        schemaFacts_.Spreading);
  } catch (const std::exception&) {
    schemaFacts_ = SchemaFacts();
    return false;
  }
  schemaFacts_.Stamp = connection_->SchemaStamp();
  schemaFacts_.Asked = now;
  schemaFacts_.Known = true;
  if (NamesAView()) readsOnlyTables_ = false;
  return readsOnlyTables_;
}

bool CDbReadAhead::NamesAView() const {
  for (const std::string& view : schemaFacts_.Views) {
    if (names_.count(view) > 0) return true;
  }
  return false;
}

void CDbReadAhead::SortRows(Node& node) {
  const Cells& cells = *node.Data;
  const size_t width = node.Columns->size();
  const size_t count = static_cast<size_t>(node.Rows);
  std::vector<size_t> rows(count);
  for (size_t r = 0; r < count; ++r) rows[r] = r;
  // Many objects read a row or none: nothing to order, no keys to read.
  if (count < 2 || node.Desc->Order.empty()) {
    node.Sequence = std::move(rows);
    return;
  }
  // Each column of the order compared as the server compares it: a numeric column whose cells
  // are all integers (keys, counts) by their values, read once per row instead of at every
  // comparison; any other by CompareCells.
  struct Column {
    size_t Index;
    bool Descending;
    bool Numeric = false;
    std::vector<int64_t> Integers;  // per row, when the column holds integers only
  };
  std::vector<Column> order;
  order.reserve(node.Desc->Order.size());
  for (const auto& entry : node.Desc->Order) {
    Column column{static_cast<size_t>(entry.first), entry.second, false, {}};
    Sortable((*node.Columns)[column.Index].Type, column.Numeric);
    if (column.Numeric) {
      column.Integers.resize(count);
      for (size_t r = 0; r < count && !column.Integers.empty(); ++r) {
        const size_t at = r * width + column.Index;
        if (cells.Nulls[at] != 0) continue;  // NULL is told by its flag
        if (!ServerInteger(CellText(cells, at), column.Integers[r])) column.Integers.clear();
      }
    }
    order.push_back(std::move(column));
  }
  const auto before = [&](size_t x, size_t y) {
    for (const Column& column : order) {
      const size_t a = x * width + column.Index;
      const size_t b = y * width + column.Index;
      const bool aNull = cells.Nulls[a] != 0;
      const bool bNull = cells.Nulls[b] != 0;
      int result;
      if (aNull || bNull) {
        result = aNull == bNull ? 0 : (aNull ? -1 : 1);
      } else if (!column.Integers.empty()) {
        const int64_t p = column.Integers[x];
        const int64_t q = column.Integers[y];
        result = p < q ? -1 : (q < p ? 1 : 0);
      } else {
        result = CompareCells(false, CellText(cells, a), false, CellText(cells, b), column.Numeric);
      }
      if (column.Descending) result = -result;
      if (result != 0) return result < 0;
    }
    return false;
  };
  // The server's plan often gives a member's rows in their order already.
  if (!std::is_sorted(rows.begin(), rows.end(), before)) {
    std::stable_sort(rows.begin(), rows.end(), before);
  }
  node.Sequence = std::move(rows);
  // A key of the order is often the column a detail's rows are found by (RowsWith).
  for (Column& column : order) {
    if (!column.Integers.empty()) {
      node.Integers.emplace(static_cast<int>(column.Index), std::move(column.Integers));
    }
  }
}

void CDbReadAhead::DropRepeats(Node& node) {
  const Cells& cells = *node.Data;
  const size_t width = node.Columns->size();
  if (node.Sequence.size() < 2 || width == 0) return;
  std::vector<size_t>& rows = node.Sequence;
  const auto same = [&node, &cells, &rows, width](size_t x, size_t y, bool orderOnly) {
    const size_t a = rows[x];
    const size_t b = rows[y];
    const auto cellsEqual = [&](size_t c) {
      return cells.Nulls[a * width + c] == cells.Nulls[b * width + c] &&
             CellText(cells, a * width + c) == CellText(cells, b * width + c);
    };
    if (orderOnly) {
      for (const auto& entry : node.Desc->Order) {
        if (!cellsEqual(static_cast<size_t>(entry.first))) return false;
      }
      return true;
    }
    for (size_t c = 0; c < width; ++c) {
      if (!cellsEqual(c)) return false;
    }
    return true;
  };
  // The order ends with the key: a row's repeats lie in the run of rows equal in the order
  // (one row unless the table's key is not unique), and DISTINCT would keep one of them.
  size_t kept = 1;
  size_t run = 0;  // the first kept row of the current run
  for (size_t r = 1; r < rows.size(); ++r) {
    if (!same(r, kept - 1, true)) run = kept;
    bool repeat = false;
    for (size_t k = run; k < kept && !repeat; ++k) repeat = same(r, k, false);
    if (repeat) continue;
    rows[kept++] = rows[r];
  }
  rows.resize(kept);
}

bool CDbReadAhead::HoldsValue(const Node& node, int column, int64_t key) const {
  if (node.Variants.empty()) {
    const auto [from, to] = RowsWith(node, column, key);
    return from != to;
  }
  // A detail asks for its master's key at every open: the values of the root's restrictions are
  // gathered once.
  auto held = node.Held.find(column);
  if (held == node.Held.end()) {
    std::vector<int64_t> values;
    const size_t width = node.Columns->size();
    const auto gather = [&](const Node& n) {
      for (size_t r : n.Sequence) {
        const size_t at = r * width + static_cast<size_t>(column);
        int64_t value = 0;
        if (n.Data->Nulls[at] == 0 && ServerInteger(CellText(*n.Data, at), value)) {
          values.push_back(value);
        }
      }
    };
    gather(node);
    for (int v : node.Variants) gather(nodes_[static_cast<size_t>(v)]);
    std::sort(values.begin(), values.end());
    values.erase(std::unique(values.begin(), values.end()), values.end());
    held = node.Held.emplace(column, std::move(values)).first;
  }
  return std::binary_search(held->second.begin(), held->second.end(), key);
}

std::pair<const CDbReadAhead::KeyRow*, const CDbReadAhead::KeyRow*> CDbReadAhead::RowsWith(
    const Node& node, int column, int64_t key) {
  auto index = node.ByValue.find(column);
  if (index == node.ByValue.end()) {
    // Made once per column: a detail opens once per master row, each asking for its key. The
    // integers are read once, and the rows of one stay in the statement's order.
    std::vector<KeyRow> entries;
    entries.reserve(node.Sequence.size());
    const size_t width = node.Columns->size();
    const auto sorted = node.Integers.find(column);
    const std::vector<int64_t>* integers =
        sorted != node.Integers.end() ? &sorted->second : nullptr;
    for (size_t r : node.Sequence) {
      const size_t at = r * width + static_cast<size_t>(column);
      if (node.Data->Nulls[at] != 0) continue;
      int64_t value = 0;
      if (integers != nullptr) {
        entries.emplace_back((*integers)[r], r);
      } else if (ServerInteger(CellText(*node.Data, at), value)) {
        entries.emplace_back(value, r);
      }
    }
    std::stable_sort(entries.begin(), entries.end(),
                     [](const KeyRow& a, const KeyRow& b) { return a.first < b.first; });
    index = node.ByValue.emplace(column, std::move(entries)).first;
  }
  const std::vector<KeyRow>& entries = index->second;
  const auto [from, to] =
      std::equal_range(entries.begin(), entries.end(), KeyRow{key, 0},
                       [](const KeyRow& a, const KeyRow& b) { return a.first < b.first; });
  return {entries.data() + (from - entries.begin()), entries.data() + (to - entries.begin())};
}

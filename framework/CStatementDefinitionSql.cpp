// The SQL statement builder: SQL text and literals.
//
// The layout is exact (keywords, blanks, commas and CR LF line breaks), since traces and tests
// compare it.
#include <cstdio>
#include <cstring>

#include "framework/CStatementDefinition.h"
#include "platform/base/Exceptions.h"
#include "platform/base/FormatSettings.h"

namespace {

constexpr const char* kCrLf = "\r\n";

const char* OperatorText(uint8_t op) {
  static const char* const kTexts[] = {"=",    "<>",       "<=", ">=",     "<",      ">",
                                       "LIKE", "NOT LIKE", "IN", "NOT IN", "EXISTS", "NOT EXISTS"};
  return op < sizeof(kTexts) / sizeof(kTexts[0]) ? kTexts[op] : "";
}

std::string Quoted(const std::string& text) {
  std::string result;
  result.reserve(text.size() + 2);
  result += '\'';
  for (char c : text) {
    if (c == '\'') result += '\'';
    result += c;
  }
  result += '\'';
  return result;
}

std::string IsoDate(int year, int month, int day) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", year, month, day);
  return buffer;
}

std::string IsoTime(int hour, int minute, int second) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d", hour, minute, second);
  return buffer;
}

// A date-time value as MariaDB reads it: the date, the date and time, or the time alone when the
// date part is the zero day, as the German form distinguishes them.
std::string IsoDateTimeText(TDateTime value) {
  const bool hasTime = TimeOf(value) != 0;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
  DecodeDate(value, year, month, day);
  DecodeTime(value, hour, minute, second, millisecond);
  if (DateOf(value) == 0 && hasTime) return IsoTime(hour, minute, second);
  if (!hasTime) return IsoDate(year, month, day);
  return IsoDate(year, month, day) + " " + IsoTime(hour, minute, second);
}

std::string IsoTimeStampText(const SqlTimeStamp& ts) {
  const std::string date = IsoDate(ts.Year, ts.Month, ts.Day);
  const bool hasTime = ts.Hour != 0 || ts.Minute != 0 || ts.Second != 0 || ts.Fractions != 0;
  if (!hasTime) return date;
  return date + " " + IsoTime(ts.Hour, ts.Minute, ts.Second);
}

bool EndsReference(char c) {
  return c == ' ' || c == ',' || c == ';' || c == ')' || c == '\r' || c == '\n';
}

}  // namespace

// --- rendering of the parts -------------------------------------------------------------------

namespace {

// A column name, parameter name or fixed text held as text is appended without a copy.
void AppendText(const Variant& value, std::string& out) {
  if (value.IsString()) {
    out += value.StringRef();
  } else {
    out += value.ToString();
  }
}

}  // namespace

std::string CStmtAttributeItem::Render() const {
  std::string text;
  AppendTo(text);
  return text;
}

void CStmtAttributeItem::AppendTo(std::string& out) const {
  switch (ItemType) {
    case itColumn:
    case itAllColumns:
      if (!TableAlias.empty()) {
        out += TableAlias;
        out += '.';
      }
      AppendText(Value, out);
      return;
    case itSubSelect: {
      const bool parenthesize = Parenthesize;
      Parenthesize = true;
      out += kCrLf;
      if (parenthesize) out += '(';
      if (SubStmt) out += SubStmt->GetSQL();
      if (parenthesize) out += ')';
      return;
    }
    case itValue:
      out += Value.IsNull() ? "NULL" : CStmt::FormatValue(Value);
      return;
    case itParam:
      out += ':';
      AppendText(Value, out);
      return;
    default:
      AppendText(Value, out);
      return;
  }
}

std::string CStmtAttribute::Render(bool withoutAlias, bool& sep) const {
  std::string text;
  AppendTo(text, withoutAlias, sep);
  return text;
}

void CStmtAttribute::AppendTo(std::string& out, bool withoutAlias, bool& sep) const {
  sep = true;
  if (Items.size() == 1 &&
      (Items.front()->ItemType == itDistinct || Items.front()->ItemType == itAllColumns)) {
    // A lone DISTINCT is followed by a blank, not a comma.
    sep = Items.front()->ItemType == itAllColumns;
    Items.front()->AppendTo(out);
    return;
  }
  const size_t start = out.size();
  for (const auto& item : Items) {
    if (item->ItemType != itDistinct) item->AppendTo(out);
  }
  if (!withoutAlias && out.size() > start && !Name.empty()) {
    out += " as ";
    out += Name;
  }
}

std::string CStmtAttribute::Render(bool withoutAlias) const {
  bool sep = true;
  return Render(withoutAlias, sep);
}

std::string CStmtCondition::Render() const {
  std::string text;
  AppendTo(text);
  return text;
}

void CStmtCondition::AppendTo(std::string& out) const {
  switch (Kind) {
    case ckOpenParen:
      out += '(';
      return;
    case ckCloseParen:
      out += ')';
      return;
    case ckAnd:
      out += "AND";
      return;
    case ckOr:
      out += "OR";
      return;
    case ckCompare:
    case ckIsNull:
    case ckIsNotNull: {
      bool sep = true;
      if (Left != nullptr && Operator != opExists && Operator != opNotExists)
        Left->AppendTo(out, true, sep);
      out += ' ';
      out += OperatorText(Operator);
      out += ' ';
      if (Right != nullptr) Right->AppendTo(out, true, sep);
      if (Kind == ckIsNull) out += "IS NULL";
      if (Kind == ckIsNotNull) out += "IS NOT NULL";
      return;
    }
    default:
      return;
  }
}

std::string CStmtSort::Render() const {
  std::string text = Attribute != nullptr ? Attribute->Render(true) : std::string();
  if (Direction == 1 && !text.empty()) text += " desc";
  return text;
}

std::string CStmtTable::Render(std::string& where, bool withAlias) const {
  std::string text;
  if (SourceKind == tsSubSelect) {
    text = kCrLf;
    text += "(";
    if (SubStmt) text += SubStmt->GetSQL();
    text += ")";
  } else {
    text = Source;
  }
  if (withAlias) {
    text += ' ';
    text += Alias;
  }
  for (const auto& join : Joins) text += join->Render(where);
  return text;
}

std::string CStmtTableJoin::Render(std::string& where) const {
  std::string table;
  if (!Correlated && JoinedTable != nullptr) table = JoinedTable->Render(where, true);
  const std::string pairs = RenderPairs();
  if (JoinKind == jkLeftOuter) return " LEFT OUTER JOIN " + table + " ON " + pairs;
  if (!table.empty()) return " INNER JOIN " + table + " ON " + pairs;
  // A correlation: its pairs belong to the WHERE of the statement.
  if (Correlated && !pairs.empty()) {
    if (!where.empty()) where += " AND";
    where += " " + pairs;
  }
  return {};
}

std::string CStmtTableJoin::RenderPairs() const {
  const std::string ownAlias = OwnerTable != nullptr ? OwnerTable->Alias : std::string();
  const std::string otherAlias = JoinedTable != nullptr ? JoinedTable->Alias : std::string();
  std::string text;
  bool first = true;
  for (const RRelAttributes& pair : Pairs) {
    if (!first) text += " AND";
    first = false;
    text += ' ';
    text += pair.OwnKind == RelKindUnqualified ? pair.OwnName : ownAlias + "." + pair.OwnName;
    text += '=';
    text +=
        pair.OtherKind == RelKindUnqualified ? pair.OtherName : otherAlias + "." + pair.OtherName;
  }
  return text;
}

// --- lists ------------------------------------------------------------------------------------

namespace {

template <typename List>
std::string RenderAttributeList(const List& list, bool withoutAlias) {
  std::string text;
  bool sep = true;
  for (const auto& attr : list) {
    if (attr->IsValue) continue;
    if (!text.empty()) text += sep ? "," : " ";
    attr->AppendTo(text, withoutAlias, sep);
  }
  return text.empty() ? "*" : text;
}

}  // namespace

std::string CStmt::RenderAttributes(const std::vector<std::unique_ptr<CStmtAttribute>>& list,
                                    bool withoutAlias) {
  return RenderAttributeList(list, withoutAlias);
}

std::string CStmt::RenderAttributes(const std::vector<CStmtAttribute*>& list, bool withoutAlias) {
  return RenderAttributeList(list, withoutAlias);
}

std::string CStmt::RenderConditions(const std::vector<CStmtCondition>& list,
                                    const std::string& separator) {
  std::string text;
  for (size_t i = 0; i < list.size(); ++i) {
    if (i > 0) text += separator;
    list[i].AppendTo(text);
  }
  return text;
}

std::string CStmt::RenderSorts() const {
  std::string text;
  for (size_t i = 0; i < Sorts.size(); ++i) {
    if (i > 0) text += ", ";
    text += Sorts[i].Render();
  }
  return text;
}

// --- statements -------------------------------------------------------------------------------

std::string CStmt::GetSQL() const {
  switch (Kind) {
    case skSelect:
      return GetSelectSQL();
    case skUpdate:
      return GetUpdateSQL();
    case skInsert:
      return GetInsertSQL();
    case skDelete:
      return GetDeleteSQL();
    default:
      return {};
  }
}

std::string CStmt::GetSelectSQL() const {
  if (!Table) throw EPlain("NO TABLE IN STATEMENT - ADD A TABLE BEFORE EXECUTE");
  const std::string attributes = RenderAttributes(Attributes, false);
  std::string where;
  const std::string from = Table->Render(where, true);
  std::string conditions = RenderConditions(Conditions, " ");
  if (!where.empty()) conditions = conditions.empty() ? where : where + " AND " + conditions;

  std::string sql = "SELECT " + attributes + " " + kCrLf + "FROM " + from + kCrLf;
  if (!conditions.empty()) sql += "WHERE " + conditions + kCrLf;
  if (!GroupBy.empty()) sql += "GROUP BY " + RenderAttributes(GroupBy, true) + kCrLf;
  if (!Sorts.empty()) sql += "ORDER BY " + RenderSorts();
  if (Union) sql += kCrLf + std::string("UNION") + kCrLf + Union->GetSQL();
  return sql;
}

std::string CStmt::GetBareTableName(const char* error) const {
  if (!Table || !Table->Joins.empty()) throw EPlain(error);
  std::string where;
  return Table->Render(where, false);
}

std::string CStmt::GetUpdateSQL() const {
  const std::string table = GetBareTableName(
      "NO OR MORE THAN ONE TABLE - IF THE STATEMENT SHOULD HAVE MORE TABLES USE A VIEW");
  const std::string set = RenderConditions(SetPairs, ", ");
  const std::string conditions = RenderConditions(Conditions, " ");
  std::string sql;
  if (!table.empty()) sql += "UPDATE " + table + kCrLf;
  if (!set.empty()) sql += "SET " + set + kCrLf;
  if (!conditions.empty()) sql += "WHERE " + conditions;
  return sql;
}

std::string CStmt::GetInsertSQL() const {
  const std::string table = GetBareTableName("NO OR MORE THAN ONE TABLE");
  std::string sql = "INSERT INTO " + table + "(" + RenderAttributes(Attributes, true) + ")" + kCrLf;
  if (InsertValues.size() == 1 && InsertValues.front()->Items.size() == 1 &&
      InsertValues.front()->Items.front()->ItemType == itSubSelect) {
    // INSERT ... SELECT: the sub-select without parentheses and without VALUES.
    InsertValues.front()->Items.front()->Parenthesize = false;
    sql += " " + InsertValues.front()->Render(true);
  } else {
    sql += "VALUES( " + RenderAttributes(InsertValues, true) + ")";
  }
  return sql;
}

std::string CStmt::GetDeleteSQL() const {
  const std::string table = GetBareTableName("NO OR MORE THAN ONE TABLE");
  const std::string conditions = RenderConditions(Conditions, " ");
  std::string sql = "DELETE ";
  if (!table.empty()) sql += "FROM " + table + kCrLf;
  if (!conditions.empty()) sql += "WHERE " + conditions;
  return sql;
}

// --- literals ---------------------------------------------------------------------------------

std::string CStmt::FormatValue(const Variant& value) {
  switch (value.Type()) {
    case VarType::Empty:
    case VarType::Null:
      return "NULL";
    case VarType::Array: {
      std::string text;
      bool first = true;
      for (const Variant& item : value.Items()) {
        if (!first) text += ", ";
        first = false;
        text += FormatValue(item);
      }
      return text;
    }
    case VarType::String:
      return Quoted(value.StringRef());
    case VarType::DateTime:
      // German: the user default locale's short date and long time. ISO: what MariaDB reads.
      return Quoted(GetSqlDateStyle() == SqlDateStyle::Iso ? IsoDateTimeText(value.ToDateTime())
                                                           : value.ToString());
    case VarType::SqlTimeStamp:
      return Quoted(GetSqlDateStyle() == SqlDateStyle::Iso
                        ? IsoTimeStampText(value.ToSqlTimeStamp())
                        : value.ToString());
    case VarType::Double:
    case VarType::Currency:
    case VarType::Bcd: {
      // Decimal numbers are written with a point whatever the settings' separator.
      std::string text = value.ToString();
      for (char& c : text) {
        if (c == ',') c = '.';
      }
      return text;
    }
    default:
      return value.ToString();
  }
}

void CStmt::InlineParams(const TParams& params, std::string& sql) {
  const size_t length = sql.size();
  std::string result;
  result.reserve(length + 16 * static_cast<size_t>(params.Count()));
  size_t p = 0;
  // A reference inside a quoted literal is text of the value, never replaced: a value that reads
  // like a reference must neither change nor open the literal for SQL of its own.
  bool inQuotes = false;
  while (p < length) {
    // Text without quotes or colons is copied as a whole. Scanned by hand: find_first_of calls
    // memchr on its set for every character of the text.
    size_t next = p;
    if (inQuotes) {
      const void* quote = std::memchr(sql.data() + p, '\'', length - p);
      next = quote == nullptr ? length
                              : static_cast<size_t>(static_cast<const char*>(quote) - sql.data());
    } else {
      while (next < length && sql[next] != '\'' && sql[next] != ':') ++next;
    }
    if (next == length) {
      result.append(sql, p, length - p);
      break;
    }
    result.append(sql, p, next - p);
    p = next;
    const char c = sql[p];
    if (c == '\'') inQuotes = !inQuotes;
    if (inQuotes || c != ':') {
      result += c;
      ++p;
      continue;
    }
    bool inlined = false;
    for (const TParam& param : params) {
      const size_t end = p + 1 + param.Name.size();
      if (end > length || sql[p] != ':' || sql.compare(p + 1, param.Name.size(), param.Name) != 0)
        continue;
      if (end == length || EndsReference(sql[end])) {
        result += FormatValue(param.Value);
        p = end;
        inlined = true;
      } else {
        inlined = false;
      }
    }
    if (!inlined && p < length) {
      result += sql[p];
      ++p;
    }
  }
  sql = std::move(result);
}

void CStmt::WildcardToLike(std::string& text) {
  if (!text.empty() && text.front() == '*') text.front() = '%';
  if (!text.empty() && text.back() == '*') text.back() = '%';
}

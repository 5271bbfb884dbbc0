// The SQL statement builder: SQL text and literals.
//
// The layout is exact (keywords, blanks, commas and CR LF line breaks), since traces and tests
// compare it.
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string_view>
#include <vector>

#include "framework/CStatementDefinition.h"
#include "platform/base/Exceptions.h"
#include "platform/base/FormatSettings.h"
#include "platform/sql/kit/SqlDriverKit.h"

namespace {

constexpr const char* kCrLf = "\r\n";

const char* OperatorText(uint8_t op) {
  static const char* const kTexts[] = {"=",    "<>",       "<=", ">=",     "<",      ">",
                                       "LIKE", "NOT LIKE", "IN", "NOT IN", "EXISTS", "NOT EXISTS"};
  return op < sizeof(kTexts) / sizeof(kTexts[0]) ? kTexts[op] : "";
}

// Three numbers with at least `width` digits each (zero-padded as printf's %0Nd pads them),
// joined by `separator`.
void AppendThree(std::string& out, int a, int b, int c, int firstWidth, char separator) {
  if (a < 0 || a > 9999 || b < 0 || b > 99 || c < 0 || c > 99) {
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, firstWidth == 4 ? "%04d%c%02d%c%02d" : "%02d%c%02d%c%02d",
                  a, separator, b, separator, c);
    out += buffer;
    return;
  }
  char buffer[10];
  char* at = buffer;
  if (firstWidth == 4) {
    *at++ = static_cast<char>('0' + a / 1000);
    *at++ = static_cast<char>('0' + a / 100 % 10);
  } else if (a > 99) {
    // %02d writes every digit of a wider number.
    if (a > 999) *at++ = static_cast<char>('0' + a / 1000);
    *at++ = static_cast<char>('0' + a / 100 % 10);
  }
  *at++ = static_cast<char>('0' + a / 10 % 10);
  *at++ = static_cast<char>('0' + a % 10);
  *at++ = separator;
  *at++ = static_cast<char>('0' + b / 10);
  *at++ = static_cast<char>('0' + b % 10);
  *at++ = separator;
  *at++ = static_cast<char>('0' + c / 10);
  *at++ = static_cast<char>('0' + c % 10);
  out.append(buffer, at);
}

void AppendIsoDate(std::string& out, int year, int month, int day) {
  AppendThree(out, year, month, day, 4, '-');
}

void AppendIsoTime(std::string& out, int hour, int minute, int second) {
  AppendThree(out, hour, minute, second, 2, ':');
}

// A date-time value as MariaDB reads it: the date, the date and time, or the time alone when the
// date part is the zero day, as the German form distinguishes them.
void AppendIsoDateTime(TDateTime value, std::string& out) {
  const bool hasTime = TimeOf(value) != 0;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
  if (DateOf(value) == 0 && hasTime) {
    DecodeTime(value, hour, minute, second, millisecond);
    AppendIsoTime(out, hour, minute, second);
    return;
  }
  DecodeDate(value, year, month, day);
  AppendIsoDate(out, year, month, day);
  if (!hasTime) return;
  DecodeTime(value, hour, minute, second, millisecond);
  out += ' ';
  AppendIsoTime(out, hour, minute, second);
}

void AppendIsoTimeStamp(const SqlTimeStamp& ts, std::string& out) {
  AppendIsoDate(out, ts.Year, ts.Month, ts.Day);
  const bool hasTime = ts.Hour != 0 || ts.Minute != 0 || ts.Second != 0 || ts.Fractions != 0;
  if (!hasTime) return;
  out += ' ';
  AppendIsoTime(out, ts.Hour, ts.Minute, ts.Second);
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

namespace {

// The parameter a reference names, as InlineParams finds it: the first of that name, spelled
// exactly.
const TParam* ParamNamed(const TParams& params, const Variant& name) {
  const std::string other = name.IsString() ? std::string() : name.ToString();
  const std::string& wanted = name.IsString() ? name.StringRef() : other;
  for (const TParam& param : params) {
    if (param.Name == wanted) return &param;
  }
  return nullptr;
}

}  // namespace

void CStmtAttributeItem::AppendTo(std::string& out, const TBoundSink* bound) const {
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
      if (SubStmt) out += SubStmt->RenderSQL(bound);
      if (parenthesize) out += ')';
      return;
    }
    case itValue:
      if (bound != nullptr) {
        const size_t at = bound->Values->size();
        CStmt::BindValue(Value, out, *bound);
        if (bound->Sources != nullptr) {
          // A literal of one integer or text: its new value can be taken in without a rendering.
          const bool plain = bound->Values->size() == at + 1 &&
                             (Value.Type() == VarType::Integer || Value.Type() == VarType::Int64 ||
                              Value.Type() == VarType::String);
          bound->Sources->resize(bound->Values->size(), nullptr);
          if (plain) (*bound->Sources)[at] = this;
        }
      } else {
        CStmt::AppendValue(Value, out);
      }
      return;
    case itParam:
      if (bound != nullptr) {
        if (const TParam* param = ParamNamed(*bound->Params, Value)) {
          CStmt::BindValue(param->Value, out, *bound);
          return;
        }
      }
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

void CStmtAttribute::AppendTo(std::string& out, bool withoutAlias, bool& sep,
                              const TBoundSink* bound) const {
  sep = true;
  if (Items.size() == 1 &&
      (Items.front()->ItemType == itDistinct || Items.front()->ItemType == itAllColumns)) {
    // A lone DISTINCT is followed by a blank, not a comma.
    sep = Items.front()->ItemType == itAllColumns;
    Items.front()->AppendTo(out, bound);
    return;
  }
  const size_t start = out.size();
  for (const auto& item : Items) {
    if (item->ItemType != itDistinct) item->AppendTo(out, bound);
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

void CStmtCondition::AppendTo(std::string& out, const TBoundSink* bound) const {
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
        Left->AppendTo(out, true, sep, bound);
      out += ' ';
      out += OperatorText(Operator);
      out += ' ';
      if (Right != nullptr) Right->AppendTo(out, true, sep, bound);
      if (Kind == ckIsNull) out += "IS NULL";
      if (Kind == ckIsNotNull) out += "IS NOT NULL";
      return;
    }
    default:
      return;
  }
}

std::string CStmtSort::Render(const TBoundSink* bound) const {
  std::string text;
  if (Attribute != nullptr) {
    bool sep = true;
    Attribute->AppendTo(text, true, sep, bound);
  }
  if (Direction == 1 && !text.empty()) text += " desc";
  return text;
}

std::string CStmtTable::Render(std::string& where, bool withAlias, const TBoundSink* bound) const {
  std::string text;
  if (SourceKind == tsSubSelect) {
    text = kCrLf;
    text += "(";
    if (SubStmt) text += SubStmt->RenderSQL(bound);
    text += ")";
  } else {
    text = Source;
  }
  if (withAlias) {
    text += ' ';
    text += Alias;
  }
  for (const auto& join : Joins) text += join->Render(where, bound);
  return text;
}

std::string CStmtTableJoin::Render(std::string& where, const TBoundSink* bound) const {
  std::string table;
  if (!Correlated && JoinedTable != nullptr) table = JoinedTable->Render(where, true, bound);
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

// The select list appended to `out`; "*" when it writes nothing.
template <typename List>
void AppendAttributeList(const List& list, bool withoutAlias, std::string& out,
                         const TBoundSink* bound = nullptr) {
  const size_t start = out.size();
  bool sep = true;
  for (const auto& attr : list) {
    if (attr->IsValue) continue;
    if (out.size() > start) out += sep ? "," : " ";
    attr->AppendTo(out, withoutAlias, sep, bound);
  }
  if (out.size() == start) out += '*';
}

template <typename List>
std::string RenderAttributeList(const List& list, bool withoutAlias, const TBoundSink* bound) {
  std::string text;
  AppendAttributeList(list, withoutAlias, text, bound);
  return text;
}

}  // namespace

std::string CStmt::RenderAttributes(const std::vector<std::unique_ptr<CStmtAttribute>>& list,
                                    bool withoutAlias, const TBoundSink* bound) {
  return RenderAttributeList(list, withoutAlias, bound);
}

std::string CStmt::RenderAttributes(const std::vector<CStmtAttribute*>& list, bool withoutAlias,
                                    const TBoundSink* bound) {
  return RenderAttributeList(list, withoutAlias, bound);
}

std::string CStmt::RenderConditions(const std::vector<CStmtCondition>& list,
                                    const std::string& separator, const TBoundSink* bound) {
  std::string text;
  for (size_t i = 0; i < list.size(); ++i) {
    if (i > 0) text += separator;
    list[i].AppendTo(text, bound);
  }
  return text;
}

std::string CStmt::RenderSorts(const TBoundSink* bound) const {
  std::string text;
  for (size_t i = 0; i < Sorts.size(); ++i) {
    if (i > 0) text += ", ";
    text += Sorts[i].Render(bound);
  }
  return text;
}

// --- statements -------------------------------------------------------------------------------

std::string CStmt::GetSQL() const { return RenderSQL(nullptr); }

std::string CStmt::RenderSQL(const TBoundSink* bound,
                             const std::vector<TBoundRestriction>* extra) const {
  switch (Kind) {
    case skSelect:
      return RenderSelect(bound, extra);
    case skUpdate:
      return RenderUpdate(bound);
    case skInsert:
      return RenderInsert(bound);
    case skDelete:
      return RenderDelete(bound);
    default:
      return {};
  }
}

void CStmt::AppendWhereConditions(const std::string& pairs, std::string& out,
                                  const TBoundSink* bound) const {
  out += pairs;
  const size_t afterPairs = out.size();
  if (!pairs.empty()) out += " AND ";
  const size_t ownStart = out.size();
  for (size_t i = 0; i < Conditions.size(); ++i) {
    if (i > 0) out += ' ';
    Conditions[i].AppendTo(out, bound);
  }
  if (out.size() == ownStart) out.resize(afterPairs);
}

void CStmt::AppendRestrictions(const std::vector<TBoundRestriction>& extra, std::string& out,
                               const TBoundSink* bound) const {
  // As AddCondition would add them: an AND in front unless the last element is "(", AND or OR.
  bool andFirst = false;
  if (!Conditions.empty()) {
    const uint8_t last = Conditions.back().Kind;
    andFirst = last != ckOpenParen && last != ckAnd && last != ckOr;
  }
  bool any = !Conditions.empty();
  for (const TBoundRestriction& restriction : extra) {
    if (any) out += andFirst ? " AND " : " ";
    any = true;
    andFirst = true;
    if (const CStmtAttribute* attr = ReadAttribute(restriction.Field)) {
      bool sep = true;
      attr->AppendTo(out, true, sep, bound);
    } else {
      out += Table->Alias;
      out += '.';
      out += restriction.Field;
    }
    if (restriction.Value.IsNullOrEmpty()) {
      out += "  IS NULL";
      if (bound != nullptr && bound->RestrictionSlots != nullptr) {
        bound->RestrictionSlots->push_back(TBoundSink::kNoSlot);
      }
    } else {
      out += " = ";
      if (bound != nullptr) {
        if (bound->RestrictionSlots != nullptr) {
          bound->RestrictionSlots->push_back(bound->Values->size());
        }
        BindValue(restriction.Value, out, *bound);
      } else {
        AppendValue(restriction.Value, out);
      }
    }
  }
}

bool CStmt::SplitsIntoParts() const {
  return Kind == skSelect && Table && GroupBy.empty() && !Union;
}

bool CStmt::GetSelectParts(std::string& columns, std::string& from, std::string& where) const {
  if (!SplitsIntoParts()) return false;
  columns.clear();
  AppendAttributeList(Attributes, false, columns);
  std::string pairs;
  from = Table->Render(pairs, true);
  where.clear();
  AppendWhereConditions(pairs, where);
  return true;
}

bool CStmt::GetWhereBody(std::string& where) const {
  if (!SplitsIntoParts()) return false;
  std::string pairs;
  Table->Render(pairs, true);
  where.clear();
  AppendWhereConditions(pairs, where);
  return true;
}

bool CStmt::GetBoundParts(TBoundSql& from, TBoundSql& where) {
  if (!SplitsIntoParts()) return false;
  from = TBoundSql();
  where = TBoundSql();
  const TBoundSink fromSink{&GetParams(), &from.Values};
  std::string pairs;
  from.Text = Table->Render(pairs, true, &fromSink);
  const TBoundSink whereSink{&GetParams(), &where.Values};
  AppendWhereConditions(pairs, where.Text, &whereSink);
  return BoundTemplateSound(from) && BoundTemplateSound(where);
}

std::string CStmt::GetSQLWithValues() {
  std::string sql = GetSQL();
  if (GetParams().Count() > 0) InlineParams(GetParams(), sql);
  return sql;
}

bool CStmt::BoundTemplateSound(const TBoundSql& bound) {
  // A ? or a reference written unchanged (raw text) would take a value meant for another mark,
  // or keep one InlineParams writes in.
  if (CountSqlMarks(bound.Text) != bound.Values.size()) return false;
  if (bound.Text.find(':') == std::string::npos || CurrentParams().IsEmpty()) return true;
  std::string probe = bound.Text;
  InlineParams(CurrentParams(), probe);
  return probe == bound.Text;
}

TBoundSql CStmt::GetBoundSQL() {
  if (Kind == skSelect) {
    // A statement asked again unchanged (a detail's at every open) keeps its rendering; one asked
    // once (a copy, or one changed since) is rendered as it is, without a copy kept.
    const uint64_t stamp = TreeStamp();
    const bool kept = keptPlain_ && keptPlain_->Stands && keptPlain_->Stamp == stamp;
    if (stamp != 0 && (kept || stamp == lastPlainStamp_)) return BoundSQL();
    lastPlainStamp_ = stamp;
  }
  TBoundSql bound;
  const TBoundSink sink{&CurrentParams(), &bound.Values};
  bound.Text = RenderSQL(&sink);
  if (!BoundTemplateSound(bound)) {
    bound.Text = GetSQLWithValues();
    bound.Values.clear();
  }
  return bound;
}

const TBoundSql& CStmt::BoundSQL() {
  if (!keptPlain_) keptPlain_ = std::make_unique<TKeptBound>();
  TKeptBound& kept = *keptPlain_;
  if (KeptStands(kept)) return kept.Bound;
  kept.Stands = false;
  TBoundSql& bound = kept.Bound;
  bound.Values.clear();
  kept.Sources.clear();
  bool unsteady = false;
  const TBoundSink sink{&CurrentParams(), &bound.Values, &unsteady, nullptr, &kept.Sources};
  bound.Text = RenderSQL(&sink);
  if (!BoundTemplateSound(bound)) {
    bound.Text = GetSQLWithValues();
    bound.Values.clear();
    unsteady = true;
  }
  Keep(kept, unsteady);
  return bound;
}

bool CStmt::GetBoundSQL(const std::vector<TBoundRestriction>& extra, TBoundSql& out) {
  const TBoundSql* bound = BoundSQL(extra);
  if (bound == nullptr) return false;
  out = *bound;
  return true;
}

const TBoundSql* CStmt::BoundSQL(const std::vector<TBoundRestriction>& extra) {
  if (!SplitsIntoParts()) return nullptr;
  if (!keptRestricted_) keptRestricted_ = std::make_unique<TKeptBound>();
  TKeptBound& kept = *keptRestricted_;
  // The same fields with values of the same kinds: the template stands, and only the
  // restrictions' values are new. (It was rendered for a statement that names no parameter of
  // these fields, and while it stands the statement's attributes are those they were.)
  const auto sameShape = [&] {
    if (kept.Shape.size() != extra.size()) return false;
    for (size_t i = 0; i < extra.size(); ++i) {
      if (kept.Shape[i].first != extra[i].Field ||
          kept.Shape[i].second != CStmt::BoundKind(extra[i].Value)) {
        return false;
      }
    }
    return true;
  };
  if (sameShape() && KeptStands(kept)) {
    for (size_t i = 0; i < extra.size(); ++i) {
      if (kept.Slots[i] == TBoundSink::kNoSlot) continue;
      SqlParam& value = kept.Bound.Values[kept.Slots[i]];
      if (kept.Shape[i].second == 1) {
        value.Integer = extra[i].Value.ToInt64();
      } else {
        value.Text = extra[i].Value.StringRef();
      }
    }
    return &kept.Bound;
  }
  std::string prm = "Prm_";
  for (const TBoundRestriction& restriction : extra) {
    prm.resize(4);
    prm += restriction.Field;
    if (LookUpAttribute(prm) != nullptr) return nullptr;
  }
  kept.Stands = false;
  TBoundSql& bound = kept.Bound;
  bound.Values.clear();
  kept.Slots.clear();
  kept.Shape.clear();
  kept.Sources.clear();
  bool unsteady = false;
  const TBoundSink sink{&CurrentParams(), &bound.Values, &unsteady, &kept.Slots, &kept.Sources};
  bound.Text = RenderSQL(&sink, &extra);
  if (!BoundTemplateSound(bound)) {
    // The same text with every value written in.
    bound.Text = RenderSQL(nullptr, &extra);
    if (CurrentParams().Count() > 0) InlineParams(CurrentParams(), bound.Text);
    bound.Values.clear();
    unsteady = true;
  }
  kept.Shape.reserve(extra.size());
  for (const TBoundRestriction& restriction : extra) {
    const uint8_t kind = CStmt::BoundKind(restriction.Value);
    unsteady = unsteady || kind == 3;
    kept.Shape.emplace_back(restriction.Field, kind);
  }
  unsteady = unsteady || kept.Slots.size() != extra.size();
  Keep(kept, unsteady);
  return &bound;
}

std::string CStmt::GetSelectSQL() const { return RenderSelect(nullptr, nullptr); }

std::string CStmt::RenderSelect(const TBoundSink* bound,
                                const std::vector<TBoundRestriction>* extra) const {
  if (!Table) throw EPlain("NO TABLE IN STATEMENT - ADD A TABLE BEFORE EXECUTE");
  // One string, written in order: about as many bytes per element as a typical column takes.
  std::string sql;
  sql.reserve(128 + 64 * (Attributes.size() + Conditions.size() + Sorts.size()));
  sql += "SELECT ";
  AppendAttributeList(Attributes, false, sql, bound);
  sql += ' ';
  sql += kCrLf;
  sql += "FROM ";
  std::string where;
  sql += Table->Render(where, true, bound);
  sql += kCrLf;
  // The correlations' pairs, then the conditions; WHERE only when one of them writes text.
  const size_t whereStart = sql.size();
  sql += "WHERE ";
  const size_t conditionsStart = sql.size();
  AppendWhereConditions(where, sql, bound);
  if (extra != nullptr && !extra->empty()) {
    // The pairs and the own conditions are one list to the restrictions that follow.
    if (sql.size() > conditionsStart && Conditions.empty()) sql += " AND ";
    AppendRestrictions(*extra, sql, bound);
  }
  if (sql.size() == conditionsStart) {
    sql.resize(whereStart);
  } else {
    sql += kCrLf;
  }
  if (!GroupBy.empty()) sql += "GROUP BY " + RenderAttributes(GroupBy, true, bound) + kCrLf;
  if (!Sorts.empty()) sql += "ORDER BY " + RenderSorts(bound);
  if (Union) sql += kCrLf + std::string("UNION") + kCrLf + Union->RenderSQL(bound);
  return sql;
}

std::string CStmt::GetBareTableName(const char* error) const {
  if (!Table || !Table->Joins.empty()) throw EPlain(error);
  std::string where;
  return Table->Render(where, false);
}

std::string CStmt::GetUpdateSQL() const { return RenderUpdate(nullptr); }

std::string CStmt::RenderUpdate(const TBoundSink* bound) const {
  const std::string table = GetBareTableName(
      "NO OR MORE THAN ONE TABLE - IF THE STATEMENT SHOULD HAVE MORE TABLES USE A VIEW");
  const std::string set = RenderConditions(SetPairs, ", ", bound);
  const std::string conditions = RenderConditions(Conditions, " ", bound);
  std::string sql;
  if (!table.empty()) sql += "UPDATE " + table + kCrLf;
  if (!set.empty()) sql += "SET " + set + kCrLf;
  if (!conditions.empty()) sql += "WHERE " + conditions;
  return sql;
}

std::string CStmt::GetInsertSQL() const { return RenderInsert(nullptr); }

std::string CStmt::RenderInsert(const TBoundSink* bound) const {
  const std::string table = GetBareTableName("NO OR MORE THAN ONE TABLE");
  std::string sql =
      "INSERT INTO " + table + "(" + RenderAttributes(Attributes, true, bound) + ")" + kCrLf;
  if (InsertValues.size() == 1 && InsertValues.front()->Items.size() == 1 &&
      InsertValues.front()->Items.front()->ItemType == itSubSelect) {
    // INSERT ... SELECT: the sub-select without parentheses and without VALUES.
    InsertValues.front()->Items.front()->Parenthesize = false;
    sql += " ";
    bool sep = true;
    InsertValues.front()->AppendTo(sql, true, sep, bound);
  } else {
    sql += "VALUES( " + RenderAttributes(InsertValues, true, bound) + ")";
  }
  return sql;
}

std::string CStmt::GetDeleteSQL() const { return RenderDelete(nullptr); }

std::string CStmt::RenderDelete(const TBoundSink* bound) const {
  const std::string table = GetBareTableName("NO OR MORE THAN ONE TABLE");
  const std::string conditions = RenderConditions(Conditions, " ", bound);
  std::string sql = "DELETE ";
  if (!table.empty()) sql += "FROM " + table + kCrLf;
  if (!conditions.empty()) sql += "WHERE " + conditions;
  return sql;
}

// --- literals ---------------------------------------------------------------------------------

std::string CStmt::FormatValue(const Variant& value) {
  std::string text;
  AppendValue(value, text);
  return text;
}

void CStmt::AppendValue(const Variant& value, std::string& out) {
  switch (value.Type()) {
    case VarType::Empty:
    case VarType::Null:
      out += "NULL";
      return;
    case VarType::Array: {
      bool first = true;
      for (const Variant& item : value.Items()) {
        if (!first) out += ", ";
        first = false;
        AppendValue(item, out);
      }
      return;
    }
    case VarType::String:
      AppendSqlQuoted(value.StringRef(), out);
      return;
    case VarType::Integer:
    case VarType::Int64: {
      char buffer[24];
      const auto end = std::to_chars(buffer, buffer + sizeof buffer, value.ToInt64()).ptr;
      out.append(buffer, end);
      return;
    }
    case VarType::DateTime:
      // German: the user default locale's short date and long time. ISO: what MariaDB reads.
      if (GetSqlDateStyle() == SqlDateStyle::Iso) {
        out += '\'';
        AppendIsoDateTime(value.ToDateTime(), out);
        out += '\'';
      } else {
        AppendSqlQuoted(value.ToString(), out);
      }
      return;
    case VarType::SqlTimeStamp:
      if (GetSqlDateStyle() == SqlDateStyle::Iso) {
        out += '\'';
        AppendIsoTimeStamp(value.ToSqlTimeStamp(), out);
        out += '\'';
      } else {
        AppendSqlQuoted(value.ToString(), out);
      }
      return;
    case VarType::Double:
    case VarType::Currency:
    case VarType::Bcd: {
      // Decimal numbers are written with a point whatever the settings' separator.
      const size_t start = out.size();
      out += value.ToString();
      std::replace(out.begin() + static_cast<std::ptrdiff_t>(start), out.end(), ',', '.');
      return;
    }
    default:
      out += value.ToString();
      return;
  }
}

namespace {

// Whether a value's bound form is the value alone: not a date in the German form (the format
// settings write it), a decimal number or a value without a bound form.
bool SteadyForm(const Variant& value) {
  switch (value.Type()) {
    case VarType::Empty:
    case VarType::Null:
    case VarType::Integer:
    case VarType::Int64:
    case VarType::String:
      return true;
    case VarType::DateTime:
    case VarType::SqlTimeStamp:
      return GetSqlDateStyle() == SqlDateStyle::Iso;
    case VarType::Array:
      return std::all_of(value.Items().begin(), value.Items().end(), SteadyForm);
    default:
      return false;
  }
}

}  // namespace

void CStmt::BindValue(const Variant& value, std::string& out, const TBoundSink& sink) {
  if (sink.Unsteady != nullptr && !*sink.Unsteady && !SteadyForm(value)) *sink.Unsteady = true;
  AppendBoundValue(value, out, *sink.Values);
}

void CStmt::AppendBoundValue(const Variant& value, std::string& out,
                             std::vector<SqlParam>& values) {
  SqlParam param;
  switch (value.Type()) {
    case VarType::Empty:
    case VarType::Null:
      break;
    case VarType::Array: {
      bool first = true;
      for (const Variant& item : value.Items()) {
        if (!first) out += ", ";
        first = false;
        AppendBoundValue(item, out, values);
      }
      return;
    }
    case VarType::String:
      param.Type = SqlParam::Kind::Text;
      param.Text = value.StringRef();
      break;
    case VarType::Integer:
    case VarType::Int64:
      param.Type = SqlParam::Kind::Integer;
      param.Integer = value.ToInt64();
      break;
    case VarType::DateTime:
    case VarType::SqlTimeStamp:
      // The literal's text between its quotes, in the connected driver's form (the German
      // form is the value's own text, quoted).
      param.Type = SqlParam::Kind::Text;
      if (GetSqlDateStyle() == SqlDateStyle::Iso) {
        AppendValue(value, param.Text);
        param.Text = param.Text.substr(1, param.Text.size() - 2);
      } else {
        param.Text = value.ToString();
      }
      break;
    case VarType::Double:
    case VarType::Currency:
    case VarType::Bcd:
      param.Type = SqlParam::Kind::Number;
      AppendValue(value, param.Text);
      // A text that is no plain decimal number (an infinity) stays in the text as it was.
      if (!IsSqlNumber(param.Text)) {
        out += param.Text;
        return;
      }
      break;
    default:
      // No bound form: the literal stays in the text.
      AppendValue(value, out);
      return;
  }
  out += '?';
  values.push_back(std::move(param));
}

namespace {

// The parameter a reference ":Name" names: the first one whose name is spelled exactly as the
// text after the colon, up to the character that ends the reference. A name that itself holds
// such a character is tried at every colon against the text that follows.
class ReferenceLookup {
 public:
  explicit ReferenceLookup(const TParams& params) : params_(params) {
    for (const TParam& param : params) {
      if (std::any_of(param.Name.begin(), param.Name.end(), EndsReference)) tryEach_ = true;
    }
    if (tryEach_ || params.Count() <= kListed) return;
    size_t capacity = 16;
    while (capacity < 2 * static_cast<size_t>(params.Count())) capacity *= 2;
    slots_.assign(capacity, -1);
    const size_t mask = capacity - 1;
    for (int i = 0; i < params.Count(); ++i) {
      const std::string& name = params[i].Name;
      for (size_t at = std::hash<std::string_view>()(name) & mask;; at = (at + 1) & mask) {
        if (slots_[at] < 0) {
          slots_[at] = i;
          break;
        }
        if (params[slots_[at]].Name == name) break;
      }
    }
  }

  // At the colon at `p`: the parameter and the end of its reference in `sql`, or nullptr.
  const TParam* Find(std::string_view sql, size_t p, size_t& end) const {
    if (tryEach_) return TryEach(sql, p, end);
    end = p + 1;
    while (end < sql.size() && !EndsReference(sql[end])) ++end;
    const std::string_view name = sql.substr(p + 1, end - p - 1);
    if (slots_.empty()) {
      for (const TParam& param : params_) {
        if (param.Name == name) return &param;
      }
      return nullptr;
    }
    const size_t mask = slots_.size() - 1;
    for (size_t at = std::hash<std::string_view>()(name) & mask; slots_[at] >= 0;
         at = (at + 1) & mask) {
      if (params_[slots_[at]].Name == name) return &params_[slots_[at]];
    }
    return nullptr;
  }

 private:
  static constexpr int kListed = 8;

  const TParam* TryEach(std::string_view sql, size_t p, size_t& end) const {
    for (const TParam& param : params_) {
      const size_t after = p + 1 + param.Name.size();
      if (after > sql.size() || sql.compare(p + 1, param.Name.size(), param.Name) != 0) continue;
      if (after == sql.size() || EndsReference(sql[after])) {
        end = after;
        return &param;
      }
    }
    return nullptr;
  }

  const TParams& params_;
  bool tryEach_ = false;
  std::vector<int> slots_;
};

}  // namespace

void CStmt::InlineParams(const TParams& params, std::string& sql) {
  const size_t length = sql.size();
  const char* const data = sql.data();
  std::string result;
  result.reserve(length + 16 * static_cast<size_t>(params.Count()));
  const ReferenceLookup lookup(params);
  // The next colon and the next quote at or after a position, found by memchr and looked for
  // again only once passed: the text is read once, whatever the number of references.
  const auto next = [&](char c, size_t from) {
    const void* found = std::memchr(data + from, c, length - from);
    return found == nullptr ? length : static_cast<size_t>(static_cast<const char*>(found) - data);
  };
  size_t colon = next(':', 0);
  size_t quote = next('\'', 0);
  size_t p = 0;
  // A reference inside a quoted literal is text of the value, never replaced: a value that reads
  // like a reference must neither change nor open the literal for SQL of its own.
  bool inQuotes = false;
  while (p < length) {
    if (colon < p) colon = next(':', p);
    if (quote < p) quote = next('\'', p);
    const size_t stop = inQuotes ? quote : std::min(colon, quote);
    if (stop == length) {
      result.append(sql, p, length - p);
      break;
    }
    result.append(sql, p, stop - p);
    p = stop;
    const char c = sql[p];
    if (c == '\'') inQuotes = !inQuotes;
    if (inQuotes || c != ':') {
      result += c;
      ++p;
      continue;
    }
    size_t end = 0;
    if (const TParam* param = lookup.Find(sql, p, end)) {
      AppendValue(param->Value, result);
      p = end;
    } else {
      result += ':';
      ++p;
    }
  }
  sql = std::move(result);
}

void CStmt::WildcardToLike(std::string& text) {
  if (!text.empty() && text.front() == '*') text.front() = '%';
  if (!text.empty() && text.back() == '*') text.back() = '%';
}

uint8_t CStmt::BoundKind(const Variant& value) {
  switch (value.Type()) {
    case VarType::Empty:
    case VarType::Null:
      return 0;
    case VarType::Integer:
    case VarType::Int64:
      return 1;
    case VarType::String:
      return 2;
    default:
      return 3;
  }
}

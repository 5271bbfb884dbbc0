// The SQL statement builder: the model (building, querying, clearing, copying). The SQL text is
// produced in CStatementDefinitionSql.cpp.
#include "framework/CStatementDefinition.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <utility>

#include "framework/GlobalFunctions.h"
#include "platform/base/Exceptions.h"
#include "platform/base/FoldedNameHash.h"
#include "platform/base/FormatSettings.h"
#include "platform/base/SameName.h"

namespace {

// The count of literals' new values that changed no template (SetLiteral): a kept rendering
// whose count is behind takes its literals' values again.
std::atomic<uint64_t> g_literalValues{0};

// The kind of bound value a literal gives (CStmt::BoundKind): 1 an integer, 2 a text, 0 any
// other.
uint8_t LiteralKind(const Variant& value) {
  // Only integer and text literals can take a new value inside a kept rendering without rendering
  // again (KeptStands). Every other bound kind folds to 0, which SetLiteral never treats as a
  // match.
  const uint8_t kind = CStmt::BoundKind(value);
  return kind == 1 || kind == 2 ? kind : 0;
}

// One side of a join pair: "2|text" gives kind 2 and the text; a name without a leading number
// and bar is kind 0.
void ParseRelSide(const std::string& text, std::string& name, uint8_t& kind) {
  int pos = 1;
  // The prefix counts only when pos is still inside the text and the prefix is an integer from 0
  // to 255. For example, "2|Name" gives kind 2 and "Name". "x|Name" and "Name" keep the whole text
  // as the name with kind 0.
  const std::string prefix = NextToken(text, "|", pos);
  int32_t number = 0;
  if (pos <= static_cast<int>(text.size()) && TryStrToInt(prefix, number) && number >= 0 &&
      number <= 255) {
    kind = static_cast<uint8_t>(number);
    name = text.substr(static_cast<size_t>(pos));
  } else {
    kind = 0;
    name = text;
  }
}

bool AddPair(std::vector<RRelAttributes>& pairs, const Variant& own, const Variant& other) {
  // A side that is not a text, or is an empty text, adds nothing. In an array pairing only that
  // element pair is skipped and the others still pair up. Callers ignore the result.
  if (!own.IsString() || !other.IsString()) return false;
  const std::string& ownText = own.StringRef();
  const std::string& otherText = other.StringRef();
  if (ownText.empty() || otherText.empty()) return false;
  RRelAttributes pair;
  ParseRelSide(ownText, pair.OwnName, pair.OwnKind);
  ParseRelSide(otherText, pair.OtherName, pair.OtherKind);
  pairs.push_back(std::move(pair));
  return true;
}

// The pairs of two field lists: one name each, or two arrays of the same length whose elements
// pair up where both are non-empty texts.
std::vector<RRelAttributes> BuildPairs(const Variant& ownFields, const Variant& otherFields) {
  std::vector<RRelAttributes> pairs;
  if (ownFields.IsArray() && otherFields.IsArray()) {
    const auto& own = ownFields.Items();
    const auto& other = otherFields.Items();
    // Arrays of different lengths give no pairs at all, not a pairing of the shorter length.
    if (own.size() != other.size()) return pairs;
    for (size_t i = 0; i < own.size(); ++i) AddPair(pairs, own[i], other[i]);
  } else {
    // One name on each side makes at most one pair.
    AddPair(pairs, ownFields, otherFields);
  }
  return pairs;
}

// The match is exact and case-sensitive, so "like" or "Like" gives opNone. AddConditionResolved
// then drops a compare condition and counts it in DroppedConditions.
uint8_t OperatorCode(const std::string& op) {
  static const struct {
    const char* Text;
    uint8_t Code;
  } kOperators[] = {
      {"=", opEqual},       {"<>", opNotEqual},
      {"<=", opLessEqual},  {">=", opGreaterEqual},
      {"<", opLess},        {">", opGreater},
      {"~", opLike},        {"LIKE", opLike},
      {"!~", opNotLike},    {"NOT LIKE", opNotLike},
      {"IN", opIn},         {"NOT IN", opNotIn},
      {"EXISTS", opExists}, {"NOT EXISTS", opNotExists},
  };
  for (const auto& entry : kOperators) {
    if (op == entry.Text) return entry.Code;
  }
  return opNone;
}

// Item types with a fixed text ignore the value passed to AddItem (see CStmtAttribute::AddItem).
// Both itTimes and itAllColumns render as "*".
const char* FixedItemText(uint8_t itemType) {
  switch (itemType) {
    case itPlus:
      return "+";
    case itMinus:
      return "-";
    case itTimes:
      return "*";
    case itDivide:
      return "/";
    case itOpenParen:
      return "(";
    case itCloseParen:
      return ")";
    case itSum:
      return "SUM";
    case itMax:
      return "MAX";
    case itMin:
      return "MIN";
    case itCount:
      return "COUNT";
    case itAvg:
      return "AVG";
    case itDistinct:
      return "DISTINCT";
    case itAllColumns:
      return "*";
    default:
      return nullptr;
  }
}

// Searches depth-first through the joins of the table, not the table itself.
CStmtTable* FindInJoins(const CStmtTable& table, const std::string& alias) {
  for (const auto& join : table.Joins) {
    CStmtTable* joined = join->JoinedTable;
    if (joined == nullptr) continue;
    // A correlated table still matches by its own alias. Only its joins are left to the statement
    // that owns it.
    if (joined->Alias == alias) return joined;
    // A correlated table belongs to the enclosing statement, which searches its joins itself.
    if (join->Correlated) continue;
    if (CStmtTable* found = FindInJoins(*joined, alias)) return found;
  }
  return nullptr;
}

// Looks into the sub-selects held by attribute items, searching each one deeply through FindTable.
CStmtTable* FindInItems(const std::vector<std::unique_ptr<CStmtAttribute>>& list,
                        const std::string& alias) {
  for (const auto& attr : list) {
    for (const auto& item : attr->Items) {
      if (item->ItemType != itSubSelect || !item->SubStmt) continue;
      if (CStmtTable* found = item->SubStmt->FindTable(alias, true)) return found;
    }
  }
  return nullptr;
}

// Skips unnamed tables but still collects the aliases of their joins. Aliases come in depth-first
// order, and a table's alias comes before those of its joins.
void CollectAliases(const CStmtTable& table, std::vector<std::string>& aliases) {
  for (const auto& join : table.Joins) {
    if (join->Correlated || join->JoinedTable == nullptr) continue;
    if (!join->JoinedTable->Alias.empty()) aliases.push_back(join->JoinedTable->Alias);
    CollectAliases(*join->JoinedTable, aliases);
  }
}

// The alias of the first joined sub-select (depth-first) that knows the attribute.
bool FindJoinedSubSelectAlias(const CStmtTable& table, const std::string& attrName,
                              std::string& alias) {
  for (const auto& join : table.Joins) {
    if (join->Correlated || join->JoinedTable == nullptr) continue;
    const CStmtTable& joined = *join->JoinedTable;
    if (joined.SourceKind == tsSubSelect && joined.SubStmt &&
        !joined.SubStmt->GetAttributeTableAlias(attrName).empty()) {
      alias = joined.Alias;
      return true;
    }
    if (FindJoinedSubSelectAlias(joined, attrName, alias)) return true;
  }
  return false;
}

// Whether a sub-select that contributes parameters changed since the last rebuild.
bool SubParamsDirty(const CStmt& stmt);

// ParamsNeedRebuild and SubParamsDirty call each other, so a dirty parameter list at any depth of
// item or joined sub-selects marks the top statement. Correlated joins are skipped because their
// tables belong to an enclosing statement.
bool ParamsNeedRebuild(const CStmt& stmt) { return stmt.ParamsDirty || SubParamsDirty(stmt); }

bool SubParamsDirty(const CStmt& stmt) {
  for (const auto& attr : stmt.Attributes) {
    for (const auto& item : attr->Items) {
      if (item->ItemType == itSubSelect && item->SubStmt && ParamsNeedRebuild(*item->SubStmt))
        return true;
    }
  }
  if (stmt.Table) {
    for (const auto& join : stmt.Table->Joins) {
      if (join->Correlated || join->JoinedTable == nullptr) continue;
      const CStmtTable& joined = *join->JoinedTable;
      if (joined.SourceKind == tsSubSelect && joined.SubStmt && ParamsNeedRebuild(*joined.SubStmt))
        return true;
    }
  }
  return false;
}

// Copies each name and value as it stands and appends even names already present, so duplicates
// across sub-selects are kept in order.
void AddSubParams(TParams& params, const TParams& sub) {
  for (const TParam& param : sub) params.CreateParam(param.Name, param.Value);
}

// The first parameter of each name (as SameName compares), for lookups of many names at once.
class ParamIndex {
 public:
  // The capacity is the smallest power of two that is at least 8 and at least twice the count. For
  // example, 20 parameters give 8, 16, 32, then 64. At least half the slots stay empty, so every
  // probe loop reaches an empty slot.
  explicit ParamIndex(const std::vector<const TParam*>& params) : params_(params) {
    size_t capacity = 8;
    while (capacity < params.size() * 2) capacity *= 2;
    slots_.assign(capacity, -1);
    for (size_t i = 0; i < params.size(); ++i) {
      // Masking works as a modulo only because the capacity is a power of two.
      size_t at = FoldedNameHash(params[i]->Name) & (capacity - 1);
      for (;; at = (at + 1) & (capacity - 1)) {
        if (slots_[at] < 0) {
          slots_[at] = static_cast<int>(i);
          break;
        }
        // A later parameter with the same name is not stored. Find then returns the first, as
        // TParams::FindParam does.
        if (SameName(params_[static_cast<size_t>(slots_[at])]->Name, params[i]->Name)) break;
      }
    }
  }
  const TParam* Find(std::string_view name) const {
    const size_t mask = slots_.size() - 1;
    // Linear probing stops at the first empty slot. Since nothing is ever removed, a name not met
    // before that slot is absent.
    for (size_t at = FoldedNameHash(name) & mask; slots_[at] >= 0; at = (at + 1) & mask) {
      const TParam* param = params_[static_cast<size_t>(slots_[at])];
      if (SameName(param->Name, name)) return param;
    }
    return nullptr;
  }

 private:
  // Holds a reference, so the index may only be used while the vector it was built from lives.
  // AssignValues keeps that vector as a local that outlives the index.
  const std::vector<const TParam*>& params_;
  std::vector<int> slots_;
};

}  // namespace

// --- TParams ----------------------------------------------------------------------------------

TParam& TParams::operator[](int index) {
  // Any index outside 0 to Count()-1 throws EListError naming the index, rather than reading past
  // the list.
  if (index < 0 || index >= Count())
    throw EListError("Listenindex überschreitet das Maximum (" + std::to_string(index) + ")");
  return items_[static_cast<size_t>(index)];
}

// The const overload reuses the range check of the non-const one.
const TParam& TParams::operator[](int index) const { return const_cast<TParams&>(*this)[index]; }

// Appends without looking for an existing name, so a name can appear twice. FindParam and
// ParamByName then see only the first.
TParam& TParams::CreateParam(std::string name, Variant value) {
  items_.push_back(TParam{std::move(name), std::move(value)});
  return items_.back();
}

// Linear scan that returns the first parameter whose name matches under SameName.
TParam* TParams::FindParam(const std::string& name) {
  for (TParam& param : items_) {
    if (SameName(param.Name, name)) return &param;
  }
  return nullptr;
}

const TParam* TParams::FindParam(const std::string& name) const {
  return const_cast<TParams&>(*this).FindParam(name);
}

// A missing name throws EDatabaseError instead of returning null.
TParam& TParams::ParamByName(const std::string& name) {
  TParam* param = FindParam(name);
  if (param == nullptr) throw EDatabaseError("Parameter '" + name + "' nicht gefunden");
  return *param;
}

void TParams::AssignValues(const TParams& source) {
  // A few parameters are looked up in the list; many (a clone's parameters take the values of
  // its original's) through an index, so that the assignment stays linear.
  constexpr size_t kListed = 8;
  // Up to 8 source parameters are scanned directly for each target parameter. Target parameters
  // without a match in the source keep their values either way.
  if (source.items_.size() <= kListed) {
    for (TParam& param : items_) {
      if (const TParam* other = source.FindParam(param.Name)) param.Value = other->Value;
    }
    return;
  }
  std::vector<const TParam*> sources;
  sources.reserve(source.items_.size());
  for (const TParam& param : source.items_) sources.push_back(&param);
  // The index points into sources, which stays alive for the rest of this function.
  const ParamIndex index(sources);
  for (TParam& param : items_) {
    if (const TParam* other = index.Find(param.Name)) param.Value = other->Value;
  }
}

// --- the index of attributes by name ------------------------------------------------------------

CStmtAttribute* CStmtAttributeIndex::Find(std::string_view name) const {
  // Nothing has been inserted or reserved yet, so there is no table to mask into.
  if (slots_.empty()) return nullptr;
  const size_t hash = FoldedNameHash(name);
  const size_t mask = slots_.size() - 1;
  // The stored full hash is compared first, so SameName runs only on likely matches.
  for (size_t at = hash & mask; slots_[at].Attr != nullptr; at = (at + 1) & mask) {
    if (slots_[at].Hash == hash && SameName(slots_[at].Attr->Name, name)) return slots_[at].Attr;
  }
  return nullptr;
}

void CStmtAttributeIndex::Insert(CStmtAttribute* attr) {
  // count_ rises before the duplicate check, so it counts attributes inserted, not slots used, and
  // stays equal to the list size that LookUpAttribute compares with. The table grows once count_
  // would exceed half the slots: the first insert grows it to 16 slots, the ninth to 32.
  ++count_;
  if (slots_.size() < 2 * count_) Grow(std::max<size_t>(16, 2 * slots_.size()));
  const size_t hash = FoldedNameHash(attr->Name);
  const size_t mask = slots_.size() - 1;
  size_t at = hash & mask;
  for (; slots_[at].Attr != nullptr; at = (at + 1) & mask) {
    // A second attribute with the same name is not stored, so the first stays the one found, just
    // as the list scan in LookUpAttribute finds it.
    if (slots_[at].Hash == hash && SameName(slots_[at].Attr->Name, attr->Name)) return;
  }
  slots_[at] = Slot{hash, attr};
}

void CStmtAttributeIndex::Grow(size_t capacity) {
  // Re-places each slot by its stored hash under the new mask, without hashing names again.
  std::vector<Slot> old = std::move(slots_);
  slots_.assign(capacity, Slot{});
  const size_t mask = capacity - 1;
  for (const Slot& slot : old) {
    if (slot.Attr == nullptr) continue;
    size_t at = slot.Hash & mask;
    while (slots_[at].Attr != nullptr) at = (at + 1) & mask;
    slots_[at] = slot;
  }
}

void CStmtAttributeIndex::Reserve(size_t count) {
  // Rounds up to a power of two of at least 16 that holds the count at half load. The table never
  // shrinks here.
  size_t capacity = 16;
  while (capacity < 2 * count) capacity *= 2;
  if (capacity > slots_.size()) Grow(capacity);
}

// Used whenever the list was changed outside Insert, so that Count() matches the list size again
// and lookups can use the table.
void CStmtAttributeIndex::Rebuild(const std::vector<std::unique_ptr<CStmtAttribute>>& list) {
  Clear();
  Reserve(list.size());
  for (const auto& attr : list) Insert(attr.get());
}

void CStmtAttributeIndex::Clear() {
  slots_.clear();
  count_ = 0;
}

// --- attributes and tables --------------------------------------------------------------------

CStmtAttributeItem& CStmtAttribute::AddItem(uint8_t itemType, const std::string& tableAlias,
                                            const Variant& value) {
  auto item = std::make_unique<CStmtAttributeItem>();
  item->ItemType = itemType;
  item->TableAlias = tableAlias;
  // Operator, parenthesis and aggregate items take their fixed text. A sub-select item gets no
  // value, and its statement is set by the overload below.
  if (const char* fixed = FixedItemText(itemType))
    item->Value = Variant(fixed);
  else if (itemType != itSubSelect)
    item->Value = value;
  item->Owner = this;
  Items.push_back(std::move(item));
  // Lets the owning statement take a new change number and mark its parameter list dirty for
  // parameter and sub-select items.
  if (Owner != nullptr) Owner->ItemAdded(itemType);
  return *Items.back();
}

CStmtAttributeItem& CStmtAttribute::AddItem(const std::string& tableAlias,
                                            std::unique_ptr<CStmt> subSelect) {
  // Goes through the common AddItem first, so the owner is told of an itSubSelect item before
  // SubStmt is set.
  CStmtAttributeItem& item = AddItem(itSubSelect, tableAlias, Variant());
  item.SubStmt = std::move(subSelect);
  return item;
}

void CStmtTable::SetAlias(const std::string& alias) {
  // Any alias change moves the statement's change number, even when the alias stays the same.
  if (Owner != nullptr) Owner->Changed();
  // Items of the owner's Attributes that named the old alias follow the rename. When the table had
  // no alias yet, no item is rewritten.
  if (!Alias.empty() && Alias != alias && Owner != nullptr) {
    for (const auto& attr : Owner->Attributes) {
      for (const auto& item : attr->Items) {
        if (item->TableAlias == Alias) item->TableAlias = alias;
      }
    }
  }
  Alias = alias;
}

// --- CStmt: building --------------------------------------------------------------------------

CStmt::CStmt(uint8_t kind) : Kind(kind) { Changed(); }

// Reset frees sub-selects before the main table (see Reset).
CStmt::~CStmt() { Reset(); }

void CStmt::ItemAdded(uint8_t itemType) {
  Changed();
  // A sub-select brings its own parameters along, so it changes the collection too.
  if (itemType == itParam || itemType == itSubSelect) ParamsDirty = true;
  // Once set, TreeStamp and CurrentParams walk the inner statements instead of taking the shortcut
  // for flat statements.
  if (itemType == itSubSelect) nested_ = true;
}

// Replaces any previous table together with its joins. TableAlias values already stored in items
// are left as they are.
CStmtTable& CStmt::SetTable(const std::string& source, const std::string& alias) {
  Changed();
  Table = std::make_unique<CStmtTable>();
  Table->SourceKind = tsTableName;
  Table->Source = source;
  Table->Alias = alias;
  Table->Owner = this;
  return *Table;
}

CStmtTable& CStmt::SetTable(std::unique_ptr<CStmt> source, const std::string& alias) {
  Changed();
  // The source statement makes this one nested, so its change numbers and parameters are looked at
  // from now on.
  nested_ = true;
  Table = std::make_unique<CStmtTable>();
  Table->SourceKind = tsSubSelect;
  Table->SubStmt = std::move(source);
  Table->Alias = alias;
  Table->Owner = this;
  return *Table;
}

CStmtAttribute& CStmt::AppendAttribute(const std::string& name, bool isValue) {
  Changed();
  // Brings the index back in step first, so that after Insert its count matches the list again and
  // lookups can use the hash table.
  if (attributeIndex_.Count() != Attributes.size()) attributeIndex_.Rebuild(Attributes);
  Attributes.push_back(std::make_unique<CStmtAttribute>());
  CStmtAttribute* attr = Attributes.back().get();
  attr->Name = name;
  attr->IsValue = isValue;
  attr->Owner = this;
  attributeIndex_.Insert(attr);
  return *attr;
}

// An existing attribute is reused with its items kept, and only its name spelling and IsValue are
// replaced. AppendAttribute, by contrast, always appends.
CStmtAttribute& CStmt::AddAttribute(const std::string& name, bool isValue) {
  Changed();
  CStmtAttribute* attr = LookUpAttribute(name);
  if (attr == nullptr) return AppendAttribute(name, isValue);
  // The same name as SameName compares it: the index finds the attribute under the new spelling.
  attr->Name = name;
  attr->IsValue = isValue;
  attr->Owner = this;
  return *attr;
}

// There are three paths. An existing literal whose first item is an integer or text value, given a
// new value of the same kind (5 to 7), is updated in place without a new change number, so kept
// renderings stay valid. A value of another kind (5 to "abc") gives a new change number but keeps
// the shape number. A new name adds a value attribute with one itValue item.
CStmtAttribute& CStmt::SetLiteral(const std::string& name, const Variant& value) {
  // An attribute with that name but no items falls through to the last path, where AddAttribute
  // reuses it and AddItem gives it its item.
  if (CStmtAttribute* attr = LookUpAttribute(name); attr != nullptr && !attr->Items.empty()) {
    CStmtAttributeItem& item = *attr->Items.front();
    const uint8_t kind = LiteralKind(value);
    if (item.ItemType == itValue && kind != 0 && kind == LiteralKind(item.Value)) {
      // The same template with another value: the kept renderings take it from the item.
      item.Value = value;
      // Kept renderings compare this counter with the one they saw and copy the literal values
      // again when it has moved (KeptStands).
      g_literalValues.fetch_add(1, std::memory_order_relaxed);
      return *attr;
    }
    // Only a value is new: the statement keeps its shape.
    const uint64_t shape = shape_;
    Changed();
    // Changed gives changes_ and shape_ the same new number; restoring shape_ leaves only changes_
    // moved on.
    shape_ = shape;
    item.Value = value;
    return *attr;
  }
  Changed();
  CStmtAttribute& attr = AddAttribute(name, true);
  attr.AddItem(itValue, "", value);
  return attr;
}

// Insert values are neither indexed nor found by FindAttribute or AddAttribute, so the same name
// can be added more than once.
CStmtAttribute& CStmt::AddInsertValue(const std::string& name) {
  Changed();
  auto attr = std::make_unique<CStmtAttribute>();
  attr->Name = name;
  attr->IsValue = false;
  attr->Owner = this;
  InsertValues.push_back(std::move(attr));
  return *InsertValues.back();
}

void CStmt::AddCondition(const std::string& leftAttr, const std::string& op,
                         const std::string& rightAttr, uint8_t kind, bool fixed) {
  // An empty name names no attribute (an unnamed DISTINCT attribute must not turn up in IS NULL).
  CStmtAttribute* left = leftAttr.empty() ? nullptr : FindAttribute(leftAttr);
  CStmtAttribute* right = rightAttr.empty() ? nullptr : FindAttribute(rightAttr);
  AddConditionResolved(left, OperatorCode(op), right, kind, fixed);
}

void CStmt::AddLiteralCondition(const std::string& field, const std::string& op,
                                const Variant& value, bool fixed) {
  auto usedByCondition = [this](const CStmtAttribute* attr) {
    return std::any_of(Conditions.begin(), Conditions.end(), [attr](const CStmtCondition& c) {
      return c.Left == attr || c.Right == attr;
    });
  };
  // Picks the first unused literal name. For field "Id" that is "Val_Id", then "Val_Id_2",
  // "Val_Id_3" while each already serves a condition. An existing "Val_Id" that no condition uses
  // is taken over, and its value is replaced by SetLiteral.
  const std::string base = "Val_" + field;
  std::string name = base;
  for (int n = 2;; ++n) {
    const CStmtAttribute* attr = FindAttribute(name);
    if (attr == nullptr || !usedByCondition(attr)) break;
    name = base + "_" + std::to_string(n);
  }
  SetLiteral(name, value);
  AddCondition(field, op, name, ckCompare, fixed);
}

void CStmt::AddConditionResolved(CStmtAttribute* left, uint8_t op, CStmtAttribute* right,
                                 uint8_t kind, bool fixed) {
  Changed();
  // A comparison needs a right side, and a left side unless the operator is EXISTS or NOT EXISTS,
  // which take only the right.
  const bool complete = (left != nullptr || op == opExists || op == opNotExists) && right;
  // Only compare conditions are checked and dropped. Parentheses, AND, OR and IS NULL conditions
  // are stored even with null sides.
  if (kind == ckCompare && (!complete || op == opNone)) {
    ++DroppedConditions;
    return;
  }
  if ((kind == ckCompare || kind == ckOpenParen || kind == ckIsNull || kind == ckIsNotNull) &&
      !Conditions.empty()) {
    const uint8_t last = Conditions.back().Kind;
    // An AND is inserted between two conditions unless the previous one is an opening parenthesis,
    // AND or OR. For example, [A] plus B gives [A, AND, B], and [(] plus B gives [(, B].
    if (last != ckOpenParen && last != ckAnd && last != ckOr) {
      // The inserted AND is fixed only when the new condition is fixed and a fixed one already
      // exists, so clearing the unfixed conditions keeps the AND joining two fixed ones.
      const bool andFixed = fixed && HasFixedCondition();
      Conditions.push_back(CStmtCondition{nullptr, nullptr, opNone, ckAnd, andFixed});
    }
  }
  Conditions.push_back(CStmtCondition{left, right, op, kind, fixed});
  // The flag is overwritten by the latest condition that uses the attribute, and ClearConditions
  // reads it when deciding which value attributes to keep.
  if (left != nullptr) left->UsedByFixed = fixed;
  if (right != nullptr) right->UsedByFixed = fixed;
}

void CStmt::AddSetPair(const std::string& leftAttr, const std::string& rightAttr) {
  Changed();
  CStmtAttribute* left = FindAttribute(leftAttr);
  CStmtAttribute* right = FindAttribute(rightAttr);
  // If either name is unknown, the pair is silently not added.
  if (left == nullptr || right == nullptr) return;
  SetPairs.push_back(CStmtCondition{left, right, opEqual, ckCompare, false});
}

void CStmt::AddSort(const std::string& attrName, int direction) {
  Changed();
  // Sorts and GROUP BY entries hold attribute pointers, and an unknown name adds nothing.
  if (CStmtAttribute* attr = FindAttribute(attrName)) Sorts.push_back(CStmtSort{attr, direction});
}

void CStmt::AddGroupBy(const std::string& attrName) {
  Changed();
  if (CStmtAttribute* attr = FindAttribute(attrName)) GroupBy.push_back(attr);
}

namespace {

void AddJoinedTable(CStmtTable& existing, std::unique_ptr<CStmtTable> table, uint8_t joinKind,
                    const Variant& existingFields, const Variant& newFields) {
  auto join = std::make_unique<CStmtTableJoin>();
  join->JoinKind = joinKind;
  join->OwnerTable = &existing;
  join->JoinedTable = table.get();
  // The join owns the new table through OwnedTable, while JoinedTable points at the same object,
  // the pointer every search reads.
  join->OwnedTable = std::move(table);
  join->Correlated = false;
  join->Pairs = BuildPairs(existingFields, newFields);
  existing.Joins.push_back(std::move(join));
}

}  // namespace

void CStmt::AddJoin(const std::string& source, uint8_t joinKind, const std::string& existingAlias,
                    const std::string& newAlias, const Variant& existingFields,
                    const Variant& newFields) {
  Changed();
  // Looks only at the statement's own table and its non-correlated joins. An unknown alias adds
  // nothing, though the change number has already moved.
  CStmtTable* existing = FindTable(existingAlias, false);
  if (existing == nullptr) return;
  auto table = std::make_unique<CStmtTable>();
  table->SourceKind = tsTableName;
  table->Source = source;
  table->Alias = newAlias;
  // The joined table belongs to the same statement as the table it joins, which later alias
  // renames and searches rely on.
  table->Owner = existing->Owner;
  AddJoinedTable(*existing, std::move(table), joinKind, existingFields, newFields);
}

void CStmt::AddJoin(std::unique_ptr<CStmt> source, uint8_t joinKind,
                    const std::string& existingAlias, const std::string& newAlias,
                    const Variant& existingFields, const Variant& newFields) {
  Changed();
  nested_ = true;
  CStmtTable* existing = FindTable(existingAlias, false);
  if (existing == nullptr) return;
  auto table = std::make_unique<CStmtTable>();
  table->SourceKind = tsSubSelect;
  table->SubStmt = std::move(source);
  table->Alias = newAlias;
  table->Owner = existing->Owner;
  AddJoinedTable(*existing, std::move(table), joinKind, existingFields, newFields);
  // A joined sub-select brings its parameters along.
  ParamsDirty = true;
  // The owner of the existing table is normally this statement. It is marked as well so that its
  // next CurrentParams collects the sub-select's parameters.
  if (existing->Owner != nullptr) existing->Owner->ParamsDirty = true;
}

// Links a table of this statement to one of an enclosing statement by a correlated join. The join
// only points at the outer table and does not own it, so the outer statement must outlive this
// one.
void CStmt::AddOuterRelation(CStmt* outerStmt, const std::string& ownAlias,
                             const std::string& outerAlias, const Variant& ownFields,
                             const Variant& outerFields) {
  Changed();
  // The statement counts as nested even when the relation cannot be made, so TreeStamp walks it
  // anyway.
  nested_ = true;
  if (outerStmt == nullptr) return;
  CStmtTable* own = FindTable(ownAlias, false);
  CStmtTable* outer = outerStmt->FindTable(outerAlias, false);
  if (own == nullptr || outer == nullptr) return;
  auto join = std::make_unique<CStmtTableJoin>();
  join->JoinKind = jkInner;
  join->OwnerTable = own;
  join->JoinedTable = outer;
  join->Correlated = true;
  join->Pairs = BuildPairs(ownFields, outerFields);
  own->Joins.push_back(std::move(join));
}

void CStmt::AppendUnion(std::unique_ptr<CStmt> stmt) {
  Changed();
  nested_ = true;
  CStmt* last = this;
  while (last->Union) last = last->Union.get();
  last->Union = std::move(stmt);
}

// --- CStmt: querying --------------------------------------------------------------------------

CStmtAttribute* CStmt::FindAttribute(const std::string& name) const {
  // Unlike ReadAttribute, this hands out a writable attribute, so the statement takes a new change
  // number in case the caller modifies it.
  Changed();
  return LookUpAttribute(name);
}

const CStmtAttribute* CStmt::ReadAttribute(const std::string& name) const {
  return LookUpAttribute(name);
}

CStmtAttribute* CStmt::LookUpAttribute(std::string_view name) const {
  // The hash index is trusted only while it holds as many attributes as the list. Otherwise a
  // linear SameName scan gives the same first match.
  if (attributeIndex_.Count() == Attributes.size()) return attributeIndex_.Find(name);
  for (const auto& attr : Attributes) {
    if (SameName(attr->Name, name)) return attr.get();
  }
  return nullptr;
}

CStmtTable* CStmt::FindTable(const std::string& alias, bool deep) const {
  // A writable table is handed out, so the statement takes a new change number here too.
  Changed();
  if (Table) {
    if (Table->Alias == alias) return Table.get();
    if (CStmtTable* found = FindInJoins(*Table, alias)) return found;
  }
  // A deep search goes on into the main table's sub-select, then the sub-selects of attributes,
  // then those of insert values.
  if (!deep) return nullptr;
  if (Table && Table->SourceKind == tsSubSelect && Table->SubStmt) {
    if (CStmtTable* found = Table->SubStmt->FindTable(alias, true)) return found;
  }
  if (CStmtTable* found = FindInItems(Attributes, alias)) return found;
  return FindInItems(InsertValues, alias);
}

std::string CStmt::GetAttributeTableAlias(const std::string& attrName) const {
  for (const auto* list : {&Attributes, &InsertValues}) {
    for (const auto& attr : *list) {
      // Names are compared exactly here, not by SameName. An attribute with other than exactly one
      // item has no single alias, so the result is empty.
      if (attr->Name != attrName) continue;
      return attr->Items.size() == 1 ? attr->Items.front()->TableAlias : std::string();
    }
  }
  if (!Table) return {};
  std::string alias;
  // An attribute that is not found is looked up in joined sub-selects. Failing that, it falls back
  // to the main table's alias.
  if (FindJoinedSubSelectAlias(*Table, attrName, alias)) return alias;
  return Table->Alias;
}

std::vector<std::string> CStmt::GetTableAliases() const {
  std::vector<std::string> aliases;
  if (!Table) return aliases;
  // The main table's alias comes first, then the joined ones in depth-first order.
  if (!Table->Alias.empty()) aliases.push_back(Table->Alias);
  CollectAliases(*Table, aliases);
  return aliases;
}

bool CStmt::HasFixedCondition() const {
  return std::any_of(Conditions.begin(), Conditions.end(),
                     [](const CStmtCondition& c) { return c.Fixed; });
}

bool CStmt::HasSelectAttribute() const {
  return std::any_of(Attributes.begin(), Attributes.end(),
                     [](const auto& attr) { return !attr->IsValue; });
}

bool CStmt::HasAggregate() const {
  for (const auto& attr : Attributes) {
    if (attr->IsValue) continue;
    for (const auto& item : attr->Items) {
      // Every item type code from itSum through itAvg counts as an aggregate.
      if (item->ItemType >= itSum && item->ItemType <= itAvg) return true;
    }
  }
  return false;
}

TParams& CStmt::GetParams() {
  // The values handed out may change: a kept rendering compares them when it is asked again.
  return CurrentParams();
}

TParams& CStmt::CurrentParams() {
  // Without statements inside it only the statement's own items change the collection.
  if (!ParamsDirty && (!nested_ || !SubParamsDirty(*this))) return Params;
  // A rebuild drops values set earlier through GetParams. The list then follows item order:
  // parameters and item sub-select parameters of attributes, then non-correlated joined
  // sub-selects, then insert values of INSERT statements. Repeated names are kept.
  Params.Clear();
  Params.Reserve(Attributes.size() + InsertValues.size());
  for (const auto& attr : Attributes) {
    for (const auto& item : attr->Items) {
      if (item->ItemType == itParam)
        Params.CreateParam(item->Value.ToString());
      else if (item->ItemType == itSubSelect && item->SubStmt)
        AddSubParams(Params, item->SubStmt->CurrentParams());
    }
  }
  if (Table) {
    for (const auto& join : Table->Joins) {
      if (join->Correlated || join->JoinedTable == nullptr) continue;
      CStmtTable& joined = *join->JoinedTable;
      if (joined.SourceKind == tsSubSelect && joined.SubStmt) {
        AddSubParams(Params, joined.SubStmt->CurrentParams());
      }
    }
  }
  if (Kind == skInsert) {
    for (const auto& attr : InsertValues) {
      for (const auto& item : attr->Items) {
        if (item->ItemType == itParam) Params.CreateParam(item->Value.ToString());
      }
    }
  }
  // Cleared only after every sub-select has been asked through CurrentParams, which cleared their
  // flags too.
  ParamsDirty = false;
  return Params;
}

// --- CStmt: what a statement keeps of its last bound rendering --------------------------------

namespace {

// The process's changes of statements, numbered: a statement's number only grows, and a number is
// never given twice, so that a statement tree whose highest number is the one a rendering saw has
// not changed since (a part taken out leaves a lower number, one put in or changed a higher one).
std::atomic<uint64_t> g_lastChange{0};

// Whether a kept value stands for `now`: of the same type, and one whose bound form is the value
// alone (anything else is rendered again).
bool SameKeptValue(const Variant& kept, const Variant& now) {
  // Values of different types never match, so Integer 5 and Int64 5 count as different. Types not
  // listed, such as doubles, never match, which makes Keep refuse to keep them.
  if (kept.Type() != now.Type()) return false;
  switch (now.Type()) {
    case VarType::Empty:
    case VarType::Null:
      return true;
    case VarType::Integer:
    case VarType::Int64:
      return kept.ToInt64() == now.ToInt64();
    case VarType::String:
      return kept.StringRef() == now.StringRef();
    default:
      return false;
  }
}

}  // namespace

void CStmt::Changed() const {
  // Numbers start at 1, so a real stamp is never 0. TreeStamp uses 0 to mean that the tree cannot
  // be stamped.
  changes_ = shape_ = g_lastChange.fetch_add(1, std::memory_order_relaxed) + 1;
}

// Returns the highest change number in the statement tree, or 0 when a correlated join points at a
// statement that is not among those enclosing it in this walk. The frames passed down record that
// chain of enclosing statements.
uint64_t CStmt::TreeStamp(const TStampFrame* up) const {
  // A flat statement has nothing inside it, so its own number is the tree's number.
  if (!nested_) return changes_;
  const TStampFrame frame{this, up};
  uint64_t latest = changes_;
  bool foreign = false;
  const auto inner = [&](const CStmt* stmt) {
    if (stmt == nullptr || foreign) return;
    const uint64_t stamp = stmt->TreeStamp(&frame);
    // After one inner statement reports 0, the remaining inner statements are not walked.
    if (stamp == 0) foreign = true;
    latest = std::max(latest, stamp);
  };
  const auto table = [&](const auto& self, const CStmtTable& t) -> void {
    if (t.SourceKind == tsSubSelect) inner(t.SubStmt.get());
    for (const auto& join : t.Joins) {
      if (!join->Correlated) {
        if (join->JoinedTable != nullptr) self(self, *join->JoinedTable);
        continue;
      }
      // A correlation renders a table of an enclosing statement: one being rendered with this one.
      const CStmt* outer = join->JoinedTable != nullptr ? join->JoinedTable->Owner : nullptr;
      bool enclosing = false;
      // Walks up the frames, from this statement outward, looking for the statement that owns the
      // correlated table.
      for (const TStampFrame* f = &frame; f != nullptr && !enclosing; f = f->Up) {
        enclosing = outer != nullptr && f->Stmt == outer;
      }
      if (!enclosing) foreign = true;
    }
  };
  if (Table) table(table, *Table);
  for (const auto* list : {&Attributes, &InsertValues}) {
    for (const auto& attr : *list) {
      for (const auto& item : attr->Items) {
        if (item->ItemType == itSubSelect) inner(item->SubStmt.get());
      }
    }
  }
  inner(Union.get());
  // With a foreign correlation the result depends on a statement outside this tree, so no stamp is
  // given.
  return foreign ? 0 : latest;
}

bool CStmt::KeptStands(TKeptBound& kept) {
  // A kept rendering is reused only if it was kept as usable, for the same statement kind and the
  // same SQL date style.
  if (!kept.Stands || kept.Kind != Kind ||
      kept.DateStyle != static_cast<uint8_t>(GetSqlDateStyle())) {
    return false;
  }
  const uint64_t stamp = TreeStamp();
  // A stamp of 0 never matches, and a different stamp means some part of the tree changed since
  // the rendering was kept.
  if (stamp == 0 || stamp != kept.Stamp) return false;
  // The parameters' values may have been set through the collection GetParams handed out.
  const TParams& params = CurrentParams();
  if (static_cast<size_t>(params.Count()) != kept.Params.size()) return false;
  for (size_t i = 0; i < kept.Params.size(); ++i) {
    const TParam& now = params[static_cast<int>(i)];
    if (now.Name != kept.Params[i].Name || !SameKeptValue(kept.Params[i].Value, now.Value)) {
      return false;
    }
  }
  // Literals given new values of their kind since (SetLiteral): their items are still those
  // rendered (removing one is a change), and their values take the new ones.
  const uint64_t literals = g_literalValues.load(std::memory_order_relaxed);
  if (kept.Literals != literals) {
    // Sources[i] is the literal item bound at position i, or null for other bound values. For
    // example, an item now holding the integer 7 sets Values[i].Integer to 7, while a kind that no
    // longer matches the bound type forces a new rendering.
    for (size_t i = 0; i < kept.Sources.size(); ++i) {
      const CStmtAttributeItem* item = kept.Sources[i];
      if (item == nullptr) continue;
      SqlParam& value = kept.Bound.Values[i];
      switch (LiteralKind(item->Value)) {
        case 1:
          if (value.Type != SqlParam::Kind::Integer) return false;
          value.Integer = item->Value.ToInt64();
          break;
        case 2:
          if (value.Type != SqlParam::Kind::Text) return false;
          value.Text = item->Value.StringRef();
          break;
        default:
          return false;
      }
    }
    // Records the counter so that later checks skip this loop until SetLiteral moves it again.
    kept.Literals = literals;
  }
  return true;
}

void CStmt::Keep(TKeptBound& kept, bool unsteady) {
  // Cleared first, so every early return below leaves the rendering unusable for KeptStands.
  kept.Stands = false;
  kept.Literals = g_literalValues.load(std::memory_order_relaxed);
  // New entries start as null, meaning the bound value at that position comes from no literal
  // item.
  kept.Sources.resize(kept.Bound.Values.size(), nullptr);
  // An unsteady rendering is never reused.
  if (unsteady) return;
  const uint64_t stamp = TreeStamp();
  if (stamp == 0) return;
  const TParams& params = CurrentParams();
  kept.Params.assign(params.begin(), params.end());
  for (const TParam& param : kept.Params) {
    // Comparing each value with itself passes only for the types SameKeptValue can compare, so a
    // parameter of any other type keeps the rendering from being reused.
    if (!SameKeptValue(param.Value, param.Value)) return;
  }
  kept.Stamp = stamp;
  kept.Kind = Kind;
  kept.DateStyle = static_cast<uint8_t>(GetSqlDateStyle());
  kept.Stands = true;
}

// --- CStmt: clearing --------------------------------------------------------------------------

void CStmt::ClearConditions(bool all) {
  Changed();
  // With all false only unfixed conditions go, so fixed conditions, together with the ANDs marked
  // fixed between them, survive.
  DroppedConditions = 0;
  if (all) {
    Conditions.clear();
  } else {
    std::erase_if(Conditions, [](const CStmtCondition& c) { return !c.Fixed; });
  }
  SetPairs.clear();
  // A value attribute that a remaining condition, a sort or a GROUP BY entry still uses stays,
  // so that nothing refers to a freed attribute.
  auto stillUsed = [this](const CStmtAttribute* attr) {
    for (const CStmtCondition& c : Conditions) {
      if (c.Left == attr || c.Right == attr) return true;
    }
    for (const CStmtSort& s : Sorts) {
      if (s.Attribute == attr) return true;
    }
    return std::find(GroupBy.begin(), GroupBy.end(), attr) != GroupBy.end();
  };
  std::erase_if(Attributes, [&](const std::unique_ptr<CStmtAttribute>& attr) {
    // Only value attributes are removed, and with all false only those not last used by a fixed
    // condition. Selected attributes always stay.
    return attr->IsValue && (all || !attr->UsedByFixed) && !stillUsed(attr.get());
  });
  // The erase moved the list, so the index is rebuilt from it.
  attributeIndex_.Rebuild(Attributes);
  // Removed value attributes may have held parameters, so the collection is rebuilt on next use.
  ParamsDirty = true;
}

void CStmt::Reset() {
  Changed();
  Conditions.clear();
  SetPairs.clear();
  Sorts.clear();
  GroupBy.clear();
  // Sub-selects may be correlated with the main table: free them before it.
  Attributes.clear();
  attributeIndex_.Clear();
  InsertValues.clear();
  Union.reset();
  Table.reset();
  Params.Clear();
  ParamsDirty = true;
  // Nothing is left inside, so the flat-statement shortcuts apply again.
  nested_ = false;
}

// --- CStmt: copying ---------------------------------------------------------------------------

std::unique_ptr<CStmt> CStmt::Clone(CStmt* root, bool withTables, bool deep) const {
  auto clone = std::make_unique<CStmt>(Kind);
  // Without a root the clone is its own root, so correlated joins in copied sub-selects are looked
  // up in the new tree.
  if (root == nullptr) root = clone.get();
  // With neither deep nor withTables the result is an empty statement of the same kind.
  if (deep)
    CopyFrom(root, *this, withTables, *clone);
  else if (withTables)
    CopyTables(root, *this, *clone);
  return clone;
}

void CStmt::CopyTables(CStmt* root, const CStmt& source, CStmt& target) {
  // Whatever the target held is dropped first, conditions and attributes included.
  target.Reset();
  if (!source.Table) return;
  const CStmtTable& table = *source.Table;
  if (table.SourceKind == tsSubSelect) {
    target.SetTable(table.SubStmt ? table.SubStmt->Clone(root, true, true) : nullptr, table.Alias);
  } else {
    target.SetTable(table.Source, table.Alias);
  }
  target.Table->SourceKind = table.SourceKind;
  CopyJoins(root, table, *target.Table);
}

void CStmt::CopyJoins(CStmt* root, const CStmtTable& source, CStmtTable& target) {
  for (const auto& join : source.Joins) {
    // Joins without a table are not copied.
    if (join->JoinedTable == nullptr) continue;
    auto copy = std::make_unique<CStmtTableJoin>();
    copy->JoinKind = join->JoinKind;
    copy->OwnerTable = &target;
    copy->Pairs = join->Pairs;
    if (join->Correlated) {
      if (target.Owner != nullptr) target.Owner->nested_ = true;
      // The enclosing table of the copy is the one of the new statement with the same alias.
      CStmtTable* outer =
          root != nullptr ? root->FindTable(join->JoinedTable->Alias, true) : nullptr;
      if (outer == nullptr) continue;
      copy->JoinedTable = outer;
      copy->Correlated = true;
      target.Joins.push_back(std::move(copy));
      continue;
    }
    const CStmtTable& joined = *join->JoinedTable;
    auto table = std::make_unique<CStmtTable>();
    table->SourceKind = joined.SourceKind;
    table->Alias = joined.Alias;
    table->Owner = target.Owner;
    if (joined.SourceKind == tsSubSelect) {
      if (joined.SubStmt) table->SubStmt = joined.SubStmt->Clone(root, true, true);
      if (target.Owner != nullptr) target.Owner->nested_ = true;
    } else {
      table->Source = joined.Source;
    }
    copy->JoinedTable = table.get();
    // The copy owns its new table, like AddJoinedTable, and the recursion below copies that
    // table's own joins into it.
    copy->OwnedTable = std::move(table);
    CStmtTable& newTable = *copy->JoinedTable;
    target.Joins.push_back(std::move(copy));
    CopyJoins(root, joined, newTable);
  }
}

void CStmt::CopyItems(CStmt* root, const CStmtAttribute& source, CStmtAttribute& target) {
  target.Items.reserve(target.Items.size() + source.Items.size());
  for (const auto& item : source.Items) {
    if (item->ItemType == itSubSelect) {
      std::unique_ptr<CStmt> sub;
      if (item->SubStmt) sub = item->SubStmt->Clone(root, true, true);
      // Sub-select items are cloned against the same root, so their correlations find tables of
      // the new tree.
      target.AddItem(item->TableAlias, std::move(sub)).Parenthesize = item->Parenthesize;
    } else {
      // Each AddItem tells the target statement, so its change number and parameter flags follow
      // the copied items.
      target.AddItem(item->ItemType, item->TableAlias, item->Value);
    }
  }
}

void CStmt::CopyFrom(CStmt* root, const CStmt& source, bool withTables, CStmt& target) {
  if (root == nullptr) root = &target;
  if (withTables) CopyTables(root, source, target);
  // Into a target without attributes the source's, unique by name, are appended as they are.
  // Conditions, sorts and GROUP BY entries then find their copies by name through the index.
  const bool fresh = target.Attributes.empty();
  target.Attributes.reserve(target.Attributes.size() + source.Attributes.size());
  target.attributeIndex_.Reserve(target.Attributes.size() + source.Attributes.size());
  for (const auto& attr : source.Attributes) {
    // Into a target that already has attributes, a name it holds merges into that attribute, and
    // the items are appended after its own.
    CStmtAttribute& copy = fresh ? target.AppendAttribute(attr->Name, attr->IsValue)
                                 : target.AddAttribute(attr->Name, attr->IsValue);
    CopyItems(root, *attr, copy);
  }
  // Copies are found by name, so where names repeat the first attribute with that name is used.
  const auto copyOf = [&](const CStmtAttribute* attr) -> CStmtAttribute* {
    return attr != nullptr ? target.FindAttribute(attr->Name) : nullptr;
  };
  target.InsertValues.reserve(target.InsertValues.size() + source.InsertValues.size());
  for (const auto& attr : source.InsertValues) {
    CStmtAttribute& copy = target.AddInsertValue(attr->Name);
    CopyItems(root, *attr, copy);
  }
  // Re-added one by one, so the explicit ANDs of the source are copied and none is added.
  target.Conditions.reserve(target.Conditions.size() + source.Conditions.size());
  target.Sorts.reserve(target.Sorts.size() + source.Sorts.size());
  // Conditions whose sides no longer resolve are dropped and counted in the target's
  // DroppedConditions. If the target already held conditions, one AND is added before the first
  // copied compare.
  for (const CStmtCondition& c : source.Conditions) {
    target.AddConditionResolved(copyOf(c.Left), c.Operator, copyOf(c.Right), c.Kind, c.Fixed);
  }
  for (const CStmtCondition& pair : source.SetPairs) {
    if (pair.Left != nullptr && pair.Right != nullptr)
      target.AddSetPair(pair.Left->Name, pair.Right->Name);
  }
  for (const CStmtSort& sort : source.Sorts) {
    if (sort.Attribute != nullptr) target.AddSort(sort.Attribute->Name, sort.Direction);
  }
  for (const CStmtAttribute* attr : source.GroupBy) target.AddGroupBy(attr->Name);
  // The union is cloned as its own root, so its correlations resolve only within its own copy.
  if (source.Union) target.AppendUnion(source.Union->Clone(nullptr, true, true));
}

// The SQL statement builder.
//
// A `CStmt` is the in-memory definition of one SQL statement (SELECT, UPDATE, INSERT or DELETE):
// its main table with joined tables, named attributes (select-list expressions and value holders),
// WHERE conditions, SET pairs, INSERT values, sorts, GROUP BY list, a UNION successor and the
// parameters its items use. `CStmt::GetSQL` turns it into SQL text; `CStmt::InlineParams` writes
// parameter values into that text as literals. `CStmt::GetBoundSQL` gives the same statement as a
// template with a ? for every value and parameter, and the values apart (`TBoundSql`): a query
// carries them so (TSQLQuery::SetBoundSQL), and a statement asked again with other values gives
// the same template. The same text is produced for every driver: no identifier quoting, no
// dialect. Only the literal form of dates follows the connected driver (`SqlDateStyle`).
//
// Ownership: a statement owns its main table, attributes, conditions, SET pairs, sorts, INSERT
// values, parameters and UNION successor; an item owns its sub-select; a table owns its joins; a
// join owns its joined table unless it is a correlation with a table of an enclosing statement.
// Conditions, sorts and GROUP BY entries refer to attributes of their own statement.
//
// Adding a condition, sort, GROUP BY entry, SET pair or join that names a missing attribute or
// alias adds nothing and raises nothing; the caller sees the effect only in the generated SQL.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/Variant.h"
#include "platform/sql/SqlDriver.h"

class CStmt;
class CStmtAttribute;
class CStmtAttributeItem;
class CStmtTable;

// Statement kinds.
enum TStmtKind : uint8_t { skSelect = 0, skUpdate = 1, skInsert = 2, skDelete = 3 };

// Item types of an attribute's expression.
enum TStmtItemType : uint8_t {
  itColumn = 0,      // a column name, written with the item's table alias
  itPlus = 1,        // "+"
  itMinus = 2,       // "-"
  itTimes = 3,       // "*"
  itDivide = 4,      // "/"
  itSubSelect = 5,   // a sub-select owned by the item
  itValue = 6,       // a literal value
  itOpenParen = 7,   // "("
  itCloseParen = 8,  // ")"
  itParam = 9,       // a parameter reference ":Name"
  itSum = 10,
  itMax = 11,
  itMin = 12,
  itCount = 13,
  itAvg = 14,
  itDistinct = 15,
  itRaw = 16,         // text written unchanged
  itAllColumns = 17,  // "*", written with the item's table alias
};

// Operator codes of a comparison.
enum TStmtOperator : uint8_t {
  opEqual = 0,
  opNotEqual = 1,
  opLessEqual = 2,
  opGreaterEqual = 3,
  opLess = 4,
  opGreater = 5,
  opLike = 6,
  opNotLike = 7,
  opIn = 8,
  opNotIn = 9,
  opExists = 10,
  opNotExists = 11,
  opNone = 12,
};

// Kinds of WHERE elements.
enum TStmtConditionKind : uint8_t {
  ckCompare = 0,
  ckOpenParen = 1,
  ckCloseParen = 2,
  ckAnd = 3,
  ckOr = 4,
  ckIsNull = 5,
  ckIsNotNull = 6,
};

// Join kinds: 1 is a LEFT OUTER JOIN, every other value an INNER JOIN.
enum TStmtJoinKind : uint8_t { jkInner = 0, jkLeftOuter = 1 };

// Sources of a table: a table or view name, or a sub-select.
enum TStmtSourceKind : uint8_t { tsTableName = 0, tsSubSelect = 1 };

// Kind of a join pair side that is written unchanged, without the table's alias.
constexpr uint8_t RelKindUnqualified = 2;

// --- parameters -------------------------------------------------------------------------------

struct TParam {
  std::string Name;
  Variant Value;
};

// The parameters a statement uses, in the order its items name them; names may repeat. Lookups by
// name ignore case and find the first parameter of that name.
class TParams {
 public:
  int Count() const { return static_cast<int>(items_.size()); }
  bool IsEmpty() const { return items_.empty(); }
  // EListError for an index outside the collection.
  TParam& operator[](int index);
  const TParam& operator[](int index) const;
  // Appends a parameter; the reference is valid until the next change of the collection.
  TParam& CreateParam(std::string name, Variant value = Variant());
  void Reserve(size_t count) { items_.reserve(count); }
  TParam* FindParam(const std::string& name);
  const TParam* FindParam(const std::string& name) const;
  // EDatabaseError "Parameter 'X' nicht gefunden" when there is none.
  TParam& ParamByName(const std::string& name);
  // Every parameter that has a namesake in `source` takes the value of the first one there.
  void AssignValues(const TParams& source);
  void Clear() { items_.clear(); }

  std::vector<TParam>::iterator begin() { return items_.begin(); }
  std::vector<TParam>::iterator end() { return items_.end(); }
  std::vector<TParam>::const_iterator begin() const { return items_.begin(); }
  std::vector<TParam>::const_iterator end() const { return items_.end(); }

 private:
  std::vector<TParam> items_;
};

// --- bound values ---------------------------------------------------------------------------

// A statement as a template and its values: `Text` holds a ? where the literal text holds a value
// (a literal item, a parameter's value, each element of a list), and `Values` those values in the
// order of their marks, in the forms the literal text writes them (RenderBoundSql in
// platform/sql/kit gives that text back). Values without such a form (a Boolean) stay literals in
// the template.
struct TBoundSql {
  std::string Text;
  std::vector<SqlParam> Values;
};

// A comparison added to a SELECT's WHERE while it is rendered (CStmt::GetBoundSQL): `Field` (the
// statement's attribute of that name, else the main table's column) = `Value`, or IS NULL for a
// null value.
struct TBoundRestriction {
  std::string Field;
  Variant Value;
};

// Where a rendering puts values it binds (see CStmt::GetBoundSQL): the statement's parameters to
// look references up in, and the list of values. `Unsteady`, when given, is set by a value whose
// form follows more than the value itself (a date in the German form, a decimal number, a value
// without a bound form), and `RestrictionSlots` learns where in the values each extra comparison
// of a SELECT put its value (CStmt::GetBoundSQL with restrictions; kNoSlot for IS NULL).
// `Sources`, when given, learns for each value the literal item it came from when that is an
// integer or a text (whose new value of the same kind SetLiteral puts in without a change of the
// template), else nullptr.
struct TBoundSink {
  static constexpr size_t kNoSlot = static_cast<size_t>(-1);
  const TParams* Params = nullptr;
  std::vector<SqlParam>* Values = nullptr;
  bool* Unsteady = nullptr;
  std::vector<size_t>* RestrictionSlots = nullptr;
  std::vector<const CStmtAttributeItem*>* Sources = nullptr;
};

// --- the model --------------------------------------------------------------------------------

// One pair of a join: the own side belongs to the table the join starts at, the other side to the
// joined table. A side of kind 2 is written unchanged; any other kind as alias + "." + name.
struct RRelAttributes {
  std::string OwnName;
  std::string OtherName;
  uint8_t OwnKind = 0;
  uint8_t OtherKind = 0;
};

class CStmtAttributeItem {
 public:
  uint8_t ItemType = itColumn;
  std::string TableAlias;
  // The column name, literal value, parameter name, raw text or fixed text of the item.
  Variant Value;
  // The sub-select of an item of type 5.
  std::unique_ptr<CStmt> SubStmt;
  // Whether a sub-select is written in parentheses; only the next rendering uses false, after
  // which it is true again (INSERT ... SELECT).
  mutable bool Parenthesize = true;
  CStmtAttribute* Owner = nullptr;

  std::string Render() const;
  // The same text, appended to `out` (a statement is rendered into one string); with `bound`, a
  // value or a parameter's value as a ? and its value in the sink.
  void AppendTo(std::string& out, const TBoundSink* bound = nullptr) const;
};

class CStmtAttribute {
 public:
  std::vector<std::unique_ptr<CStmtAttributeItem>> Items;
  std::string Name;
  // A value attribute is not part of the select list or the INSERT column list; it serves as the
  // right side of conditions and SET pairs.
  bool IsValue = false;
  // The statement, told of every item added (parameter and sub-select items change the
  // statement's parameters).
  CStmt* Owner = nullptr;
  // Whether the last condition that used the attribute was fixed.
  bool UsedByFixed = false;

  // Appends an item. For the types with a fixed text ("+", "SUM", "*" ...) that text replaces the
  // value passed. Type 5 without a statement gives an empty sub-select.
  CStmtAttributeItem& AddItem(uint8_t itemType, const std::string& tableAlias,
                              const Variant& value);
  // Appends a sub-select item (type 5) that owns `subSelect`.
  CStmtAttributeItem& AddItem(const std::string& tableAlias, std::unique_ptr<CStmt> subSelect);

  // The attribute's text; `sep` tells whether a following attribute is separated by a comma
  // (false after a lone DISTINCT).
  std::string Render(bool withoutAlias, bool& sep) const;
  std::string Render(bool withoutAlias) const;
  void AppendTo(std::string& out, bool withoutAlias, bool& sep,
                const TBoundSink* bound = nullptr) const;
};

class CStmtTableJoin;

// A statement's attributes by name, compared as SameName compares (case folded): open addressing
// over the attributes, so that building, cloning and looking up stay linear in the attributes.
class CStmtAttributeIndex {
 public:
  // The first indexed attribute of that name, or nullptr.
  CStmtAttribute* Find(std::string_view name) const;
  // Indexes an attribute; one whose name is indexed already stays unfound (the first one wins,
  // as a search from the front of the list finds it).
  void Insert(CStmtAttribute* attr);
  void Rebuild(const std::vector<std::unique_ptr<CStmtAttribute>>& list);
  void Reserve(size_t count);
  void Clear();
  // How many attributes were indexed since the last rebuild: the statement's list has as many
  // while the index is in step with it.
  size_t Count() const { return count_; }

 private:
  struct Slot {
    size_t Hash = 0;
    CStmtAttribute* Attr = nullptr;
  };
  void Grow(size_t capacity);
  std::vector<Slot> slots_;
  size_t count_ = 0;
};

class CStmtTable {
 public:
  uint8_t SourceKind = tsTableName;
  // The table or view name (kind 0).
  std::string Source;
  // The sub-select (kind 1).
  std::unique_ptr<CStmt> SubStmt;
  std::vector<std::unique_ptr<CStmtTableJoin>> Joins;
  std::string Alias;
  // The statement whose attribute items follow the table when its alias changes.
  CStmt* Owner = nullptr;

  // Renames the table; items of the owning statement's attributes that named the old alias name
  // the new one.
  void SetAlias(const std::string& alias);
  // The FROM text of the table and its joins; correlation pairs are appended to `where`.
  std::string Render(std::string& where, bool withAlias, const TBoundSink* bound = nullptr) const;
};

class CStmtTableJoin {
 public:
  uint8_t JoinKind = jkInner;
  CStmtTable* OwnerTable = nullptr;
  // The joined table; owned (`OwnedTable`) unless the join is correlated.
  CStmtTable* JoinedTable = nullptr;
  std::unique_ptr<CStmtTable> OwnedTable;
  // A correlation with a table of an enclosing statement: its pairs go into WHERE.
  bool Correlated = false;
  std::vector<RRelAttributes> Pairs;

  std::string Render(std::string& where, const TBoundSink* bound = nullptr) const;
  std::string RenderPairs() const;
};

struct CStmtCondition {
  CStmtAttribute* Left = nullptr;
  CStmtAttribute* Right = nullptr;
  uint8_t Operator = opNone;
  uint8_t Kind = ckCompare;
  bool Fixed = false;

  std::string Render() const;
  void AppendTo(std::string& out, const TBoundSink* bound = nullptr) const;
};

struct CStmtSort {
  CStmtAttribute* Attribute = nullptr;
  int Direction = 0;  // 1 descending, anything else ascending

  std::string Render(const TBoundSink* bound = nullptr) const;
};

class CStmt {
 public:
  explicit CStmt(uint8_t kind = skSelect);
  ~CStmt();
  CStmt(const CStmt&) = delete;
  CStmt& operator=(const CStmt&) = delete;

  uint8_t Kind;
  std::unique_ptr<CStmtTable> Table;
  // Changed through the building and clearing functions only, which keep the index by name in
  // step (a lookup that finds the two apart searches the list).
  std::vector<std::unique_ptr<CStmtAttribute>> Attributes;
  std::vector<CStmtCondition> Conditions;
  std::vector<CStmtSort> Sorts;
  std::vector<CStmtAttribute*> GroupBy;  // attributes of this statement
  std::vector<CStmtCondition> SetPairs;
  std::vector<std::unique_ptr<CStmtAttribute>> InsertValues;
  TParams Params;
  bool ParamsDirty = true;
  // Comparisons that AddCondition left out since the last ClearConditions (an attribute it
  // names does not exist, or the operator is unknown). A SELECT then only reads more rows, but a
  // DELETE built from the conditions would delete more: the table object refuses that.
  int DroppedConditions = 0;
  std::unique_ptr<CStmt> Union;

  // --- building ---
  // The main table: a table or view name, or a sub-select that the statement owns from now on.
  // A main table that is already set is freed.
  CStmtTable& SetTable(const std::string& source, const std::string& alias);
  CStmtTable& SetTable(std::unique_ptr<CStmt> source, const std::string& alias);
  // The attribute of that name (ignoring case) or a new one; its name becomes `name` as passed.
  CStmtAttribute& AddAttribute(const std::string& name, bool isValue);
  CStmtAttribute& AddInsertValue(const std::string& name);
  // The value attribute `name` holding the literal `value`; a later call replaces the literal,
  // so that a table object can be asked again with other values. An integer in place of an
  // integer, or a text in place of a text, changes no template: a kept rendering (GetBoundSQL)
  // takes the new value into its values instead of rendering anew.
  CStmtAttribute& SetLiteral(const std::string& name, const Variant& value);
  // A number that moves with every change of the statement (as the kept rendering counts
  // changes, see GetBoundSQL) but the new value of a literal it holds already (SetLiteral): while
  // it stays, the statement's own attributes, their items' kinds and tables, and its tables are
  // those they were. The statements inside it are not looked at.
  uint64_t ShapeStamp() const { return shape_; }
  // A WHERE element. `op` is "=", "<>", "<=", ">=", "<", ">", "~" or "LIKE", "!~" or "NOT LIKE",
  // "IN", "NOT IN", "EXISTS", "NOT EXISTS" (compared exactly), anything else for no operator.
  // An AND is put in front where the previous element asks for one.
  void AddCondition(const std::string& leftAttr, const std::string& op,
                    const std::string& rightAttr, uint8_t kind = ckCompare, bool fixed = false);
  // The comparison of the attribute `field` with the literal `value`, which the value attribute
  // "Val_<field>" holds as SetLiteral holds it: asked again after its conditions were cleared, the
  // statement reuses the attribute with the new value. While a condition still compares with that
  // attribute, the literal takes the first free name "Val_<field>_2", "Val_<field>_3" ..., so
  // that a second comparison of one field (a range) leaves the first one's value alone.
  void AddLiteralCondition(const std::string& field, const std::string& op, const Variant& value,
                           bool fixed = false);
  void AddSetPair(const std::string& leftAttr, const std::string& rightAttr);
  void AddSort(const std::string& attrName, int direction = 0);
  void AddGroupBy(const std::string& attrName);
  // Joins a new table (a name, or a sub-select owned from now on) to the table with
  // `existingAlias`. The field lists are one name each, or two variant arrays of the same length
  // whose text elements pair up; a name "2|text" sets the kind of its side.
  void AddJoin(const std::string& source, uint8_t joinKind, const std::string& existingAlias,
               const std::string& newAlias, const Variant& existingFields,
               const Variant& newFields);
  void AddJoin(std::unique_ptr<CStmt> source, uint8_t joinKind, const std::string& existingAlias,
               const std::string& newAlias, const Variant& existingFields,
               const Variant& newFields);
  // Correlates this statement (an EXISTS or IN sub-select) with the table `outerAlias` of its
  // enclosing statement; the pairs go into this statement's WHERE.
  void AddOuterRelation(CStmt* outerStmt, const std::string& ownAlias,
                        const std::string& outerAlias, const Variant& ownFields,
                        const Variant& outerFields);
  void AppendUnion(std::unique_ptr<CStmt> stmt);

  // --- querying ---
  // The attribute to change: the statement takes it as changed (see GetBoundSQL).
  CStmtAttribute* FindAttribute(const std::string& name) const;
  // The same look-up for reading only: it hands out nothing to change, so that what the statement
  // keeps of its last rendering stands.
  const CStmtAttribute* ReadAttribute(const std::string& name) const;
  // The main table or a table joined to it (depth-first) with exactly that alias; with `deep` also
  // inside a sub-select main table and the sub-select items of attributes and INSERT values. The
  // statement takes itself as changed, as the table may be.
  CStmtTable* FindTable(const std::string& alias, bool deep) const;
  std::string GetAttributeTableAlias(const std::string& attrName) const;
  std::vector<std::string> GetTableAliases() const;
  bool HasConditions() const { return !Conditions.empty(); }
  bool HasFixedCondition() const;
  bool HasSelectAttribute() const;
  bool HasAggregate() const;
  // The parameter collection, rebuilt first when items changed (values set before are lost then).
  TParams& GetParams();

  // --- clearing ---
  void ClearConditions(bool all);
  void ClearSorts() {
    Sorts.clear();
    Changed();
  }
  void Reset();

  // --- copying ---
  std::unique_ptr<CStmt> Clone(CStmt* root, bool withTables, bool deep) const;
  static void CopyFrom(CStmt* root, const CStmt& source, bool withTables, CStmt& target);

  // --- SQL text ---
  std::string GetSQL() const;
  std::string GetSelectSQL() const;
  // The parts of a SELECT as GetSelectSQL writes them: the select list ("*" when it has no
  // columns), the FROM clause with its joins, and the WHERE conditions (the correlations' pairs
  // first; empty when there are none). False for another kind of statement and for a SELECT with
  // GROUP BY or UNION, which cannot be taken apart that way.
  bool GetSelectParts(std::string& columns, std::string& from, std::string& where) const;
  // The WHERE part of GetSelectParts alone (without the word WHERE); false where that is false.
  bool GetWhereBody(std::string& where) const;
  // The FROM and the WHERE's body of GetSelectParts as templates with their values apart, bound
  // as GetBoundSQL binds them; false where GetSelectParts is false or a part holds ? marks or
  // parameter references of its own (raw text).
  bool GetBoundParts(TBoundSql& from, TBoundSql& where);
  // GetSQL with the parameters' values written in (InlineParams): the text a table object sends.
  std::string GetSQLWithValues();
  // The statement as a template with its values apart (TBoundSql): rendering the values into the
  // template gives GetSQLWithValues' text. A parameter reference without a parameter of that
  // name stays as it is, as InlineParams leaves it. A text written unchanged that itself holds
  // ? marks or parameter references (a raw item) cannot be told apart from the bound ones: the
  // statement then comes as GetSQLWithValues' text without values.
  //
  // A SELECT keeps its last template and values and gives them again while nothing changed: not
  // the statement or a statement inside it (each building, clearing and copying function, AddItem
  // and the look-ups that hand out a part to change, FindAttribute and FindTable, count as a
  // change), nor its parameters' names and values, its kind or the drivers' date form. A part
  // changed through a pointer or reference taken before the last rendering is not seen: take it
  // again. What it kept from the last rendering with restrictions it gives for restrictions of
  // the same fields and kinds of values again, with their values put in.
  TBoundSql GetBoundSQL();
  // The same, as the statement keeps it: valid until the next rendering or change.
  const TBoundSql& BoundSQL();
  // The same with `extra` comparisons appended to the WHERE as AddCondition would append them
  // (an AND in front where the conditions ask for one): a detail's restriction to its master's
  // row, bound without a copy of the statement. False, with nothing written, for a statement that
  // is not a SELECT taken apart so (GetSelectParts) or that has an attribute named "Prm_<Field>"
  // of its own.
  bool GetBoundSQL(const std::vector<TBoundRestriction>& extra, TBoundSql& out);
  // The same, as the statement keeps it (valid until the next rendering or change); nullptr where
  // that gives false.
  const TBoundSql* BoundSQL(const std::vector<TBoundRestriction>& extra);
  std::string GetUpdateSQL() const;
  std::string GetInsertSQL() const;
  std::string GetDeleteSQL() const;
  // The SQL literal of a value: NULL, numbers with a decimal point, quoted text, dates in the form
  // of the connected driver, arrays as comma-separated lists.
  static std::string FormatValue(const Variant& value);
  // The same literal, appended to `out`.
  static void AppendValue(const Variant& value, std::string& out);
  // How a kept rendering tells bound values apart: 0 NULL (or empty), 1 an integer, 2 a text (one
  // mark each), 3 any other.
  static uint8_t BoundKind(const Variant& value);
  // Replaces the references ":Name" of the parameters by their literals (outside quoted text).
  static void InlineParams(const TParams& params, std::string& sql);
  // The bound form of a literal value (AppendValue): NULL, an integer, a number written unquoted,
  // or text (dates in the connected driver's form) appended to `values` with a ? in `out`, a list
  // element by element; a value of another type is written as its literal.
  static void AppendBoundValue(const Variant& value, std::string& out,
                               std::vector<SqlParam>& values);
  // A leading and a trailing "*" become "%".
  static void WildcardToLike(std::string& text);

  static std::string RenderAttributes(const std::vector<std::unique_ptr<CStmtAttribute>>& list,
                                      bool withoutAlias, const TBoundSink* bound = nullptr);
  static std::string RenderAttributes(const std::vector<CStmtAttribute*>& list, bool withoutAlias,
                                      const TBoundSink* bound = nullptr);
  static std::string RenderConditions(const std::vector<CStmtCondition>& list,
                                      const std::string& separator,
                                      const TBoundSink* bound = nullptr);
  std::string RenderSorts(const TBoundSink* bound = nullptr) const;

 private:
  friend class CStmtAttribute;
  friend class CStmtAttributeItem;  // renders its sub-select
  friend class CStmtTable;          // renders its sub-select
  void ItemAdded(uint8_t itemType);
  // Appends the correlations' `pairs` and then the conditions, joined by AND (nothing when both
  // write no text): the body of the WHERE clause.
  void AppendWhereConditions(const std::string& pairs, std::string& out,
                             const TBoundSink* bound = nullptr) const;
  // The statement's text; with `bound`, values and parameters as ? marks and their values in the
  // sink (see GetBoundSQL). `extra` (SELECT only) is appended to the WHERE.
  std::string RenderSQL(const TBoundSink* bound,
                        const std::vector<TBoundRestriction>* extra = nullptr) const;
  // A value bound into `out` and the sink's values (AppendBoundValue), noting in the sink a
  // value whose form follows more than the value.
  static void BindValue(const Variant& value, std::string& out, const TBoundSink& sink);
  std::string RenderSelect(const TBoundSink* bound,
                           const std::vector<TBoundRestriction>* extra) const;
  std::string RenderUpdate(const TBoundSink* bound) const;
  std::string RenderInsert(const TBoundSink* bound) const;
  std::string RenderDelete(const TBoundSink* bound) const;
  // The extra comparisons of GetBoundSQL, appended to the WHERE's body `out`.
  void AppendRestrictions(const std::vector<TBoundRestriction>& extra, std::string& out,
                          const TBoundSink* bound) const;
  // Whether a bound rendering's template holds exactly the marks it bound and no parameter
  // reference it left (see GetBoundSQL).
  bool BoundTemplateSound(const TBoundSql& bound);
  // Whether a SELECT can be taken apart into its select list, FROM and WHERE (GetSelectParts):
  // not with GROUP BY or UNION, nor another kind of statement.
  bool SplitsIntoParts() const;
  void AddConditionResolved(CStmtAttribute* left, uint8_t op, CStmtAttribute* right, uint8_t kind,
                            bool fixed);
  static void CopyTables(CStmt* root, const CStmt& source, CStmt& target);
  static void CopyJoins(CStmt* root, const CStmtTable& source, CStmtTable& target);
  static void CopyItems(CStmt* root, const CStmtAttribute& source, CStmtAttribute& target);
  std::string GetBareTableName(const char* error) const;
  // Appends an attribute to the list and the index.
  CStmtAttribute& AppendAttribute(const std::string& name, bool isValue);
  // The look-up of FindAttribute and ReadAttribute.
  CStmtAttribute* LookUpAttribute(std::string_view name) const;
  // The parameter collection, rebuilt first when items changed (GetParams without the change).
  TParams& CurrentParams();

  // --- what a statement keeps of its last bound rendering (see GetBoundSQL) ---
  struct TKeptBound {
    bool Stands = false;
    uint64_t Stamp = 0;  // TreeStamp
    uint8_t Kind = skSelect;
    uint8_t DateStyle = 0;
    std::vector<TParam> Params;  // the parameters' names and values
    TBoundSql Bound;
    // With restrictions: each one's field and kind of value (0 null, 1 integer, 2 text) and
    // where its value lies in Bound.Values (TBoundSink::kNoSlot for IS NULL).
    std::vector<std::pair<std::string, uint8_t>> Shape;
    std::vector<size_t> Slots;
    // Each value's literal item (TBoundSink::Sources), and the count of literals' new values
    // (SetLiteral) the values are as of.
    std::vector<const CStmtAttributeItem*> Sources;
    uint64_t Literals = 0;
  };
  struct TStampFrame {
    const CStmt* Stmt;
    const TStampFrame* Up;
  };
  // The statement takes the next number of the process's changes: the highest number in a
  // statement and the statements inside it moves with every change of any of them.
  void Changed() const;
  // That highest number; 0 when the statement cannot keep a rendering (a correlation with a
  // statement outside it and the enclosing ones in `up`, whose changes it does not see).
  uint64_t TreeStamp(const TStampFrame* up = nullptr) const;
  // Whether `kept` stands for a rendering now.
  bool KeptStands(TKeptBound& kept);
  // Makes `kept` stand for the rendering just done (unless a value's form follows more than the
  // value: then it stands for nothing).
  void Keep(TKeptBound& kept, bool unsteady);

  CStmtAttributeIndex attributeIndex_;
  mutable uint64_t changes_ = 0;
  mutable uint64_t shape_ = 0;  // see ShapeStamp
  // Whether the statement holds (or held) statements inside it or correlations with an enclosing
  // one: only then does TreeStamp look into its parts.
  bool nested_ = false;
  std::unique_ptr<TKeptBound> keptPlain_;
  std::unique_ptr<TKeptBound> keptRestricted_;
  // The TreeStamp of the last GetBoundSQL that kept nothing.
  uint64_t lastPlainStamp_ = 0;
};

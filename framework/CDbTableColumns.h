// The standalone parts of the table object (CDbTable): column definitions and the DATAPACKET 2.0
// metadata packet built from them, the display format of exact-decimal fields, named value lists
// (row snapshots, key and search values), the in-memory sort of rows with the bisection on
// sorted rows, and the registry that creates table classes by their class names.
//
// None of these classes needs the table object itself; CDbTable drives them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/CXmlManager.h"
#include "platform/base/Exceptions.h"
#include "platform/base/Variant.h"
#include "platform/dataset/FieldType.h"

class CDbTable;
class TDataSet;

// ------------------------------------------------------------------------------------------------
// Column definitions
// ------------------------------------------------------------------------------------------------

// One column of a table object: the data set's field is created from it.
class CDbTableColumn {
 public:
  CDbTableColumn() = default;
  CDbTableColumn(std::string name, TFieldType fieldType, int size = 0, int scale = 0);
  virtual ~CDbTableColumn() = default;
  CDbTableColumn(const CDbTableColumn&) = default;
  CDbTableColumn& operator=(const CDbTableColumn&) = default;

  // A copy of the same class (a lookup column stays a lookup column).
  virtual std::unique_ptr<CDbTableColumn> Clone() const;
  virtual bool IsLookup() const { return false; }

  std::string Name;
  TFieldType FieldType = ftUnknown;
  // The length of a string column; the precision (total digits) of a BCD or FMTBcd column.
  int Size = 0;
  // The decimals of a BCD or FMTBcd column, else 0.
  int Scale = 0;
  uint8_t Required = 0;
  uint8_t Visible = 1;
};

// A lookup column: its value is LookupResultField of the row of LookupDataSet whose
// LookupKeyFields equal this row's KeyFields (field lists joined by ";").
class CDbTableColumnLookup : public CDbTableColumn {
 public:
  CDbTableColumnLookup() = default;
  CDbTableColumnLookup(std::string name, std::string keyFields, std::string lookupKeyFields,
                       std::string lookupResultField, TFieldType fieldType, TDataSet* lookupDataSet,
                       int size = 0, int scale = 0, uint8_t lookupCache = 0);

  std::unique_ptr<CDbTableColumn> Clone() const override;
  bool IsLookup() const override { return true; }

  std::string KeyFields;
  std::string LookupKeyFields;
  std::string LookupResultField;
  TDataSet* LookupDataSet = nullptr;  // not owned
  uint8_t LookupCache = 0;
};

// An owning list of column definitions in the order added. Names compare exactly
// (case-sensitively); a name may occur twice (the list does not check).
class CDbTableColumns {
 public:
  using List = std::vector<std::unique_ptr<CDbTableColumn>>;

  CDbTableColumns() = default;
  CDbTableColumns(const CDbTableColumns&) = delete;
  CDbTableColumns& operator=(const CDbTableColumns&) = delete;
  CDbTableColumns(CDbTableColumns&&) noexcept = default;
  CDbTableColumns& operator=(CDbTableColumns&&) noexcept = default;

  // Appends a definition (Required 0, Visible 1) and returns it.
  CDbTableColumn& Add(const std::string& name, TFieldType fieldType, int size = 0, int scale = 0);
  // Appends the given definition (a lookup column too) and returns it.
  CDbTableColumn& Add(std::unique_ptr<CDbTableColumn> column);
  // Appends a lookup definition with all its values and returns it.
  CDbTableColumnLookup& AddLookup(const std::string& name, const std::string& keyFields,
                                  const std::string& lookupKeyFields,
                                  const std::string& lookupResultField, TFieldType fieldType,
                                  TDataSet* lookupDataSet, int size = 0, int scale = 0,
                                  uint8_t lookupCache = 0);
  // The first definition named exactly `name`; nullptr when there is none.
  CDbTableColumn* Find(std::string_view name) const;
  // EListError for an index out of range.
  CDbTableColumn& operator[](int index) const;
  int Count() const { return static_cast<int>(items_.size()); }
  bool Empty() const { return items_.empty(); }
  void Clear() {
    ++generation_;
    items_.clear();
  }
  // A number that moves with every Add, AddLookup and Clear: while it stays, the list holds the
  // definitions it held (a definition changed through a reference aside).
  uint64_t Generation() const { return generation_; }

  // Iteration yields std::unique_ptr<CDbTableColumn> elements: for (auto& c : cols) c->Name.
  List::const_iterator begin() const { return items_.begin(); }
  List::const_iterator end() const { return items_.end(); }

 private:
  List items_;
  uint64_t generation_ = 0;
};

// The packet type name (attribute "fieldtype") and sub-type ("SUBTYPE", empty when none) of a
// field type: String "String", Smallint "i2", Integer "i4", Largeint "i8" (a data set of a
// BIGINT column must be creatable), Boolean "boolean", Float "r8",
// Currency "Float", BCD "fixed", FMTBcd "fixedFMT", Date "Date", Time "time", DateTime
// "DateTime", TimeStamp "SQLdateTime", Blob "bin.hex"/"Binary", Memo "bin.hex"/"Text", every
// other type (Word included) "Unknown".
struct CDbPacketFieldType {
  const char* FieldType;
  const char* SubType;
};
CDbPacketFieldType PacketFieldTypeOf(TFieldType fieldType);

// The writer of the DATAPACKET 2.0 metadata packet from which the in-memory data set is created.
// It starts from the skeleton
//   <?xml version="1.0"?><DATAPACKET Version="2.0"><METADATA><FIELDS/><PARAMS/></METADATA>
//   <ROWDATA/></DATAPACKET>
// and adds one FIELD element per column to FIELDS.
class CDbTableColumnsXML {
 public:
  CDbTableColumnsXML();
  CDbTableColumnsXML(const CDbTableColumnsXML&) = delete;
  CDbTableColumnsXML& operator=(const CDbTableColumnsXML&) = delete;

  // Removes every FIELD element.
  void ClearFields();
  // Appends <FIELD attrname=Name fieldtype=.. [SUBTYPE=..] [WIDTH=Size when > 0]
  // [DECIMALS=Scale when > 0]/> for the column.
  void AddField(const CDbTableColumn& column);
  // ClearFields, then AddField for each column in order.
  void SetColumns(const CDbTableColumns& columns);
  // The packet's text (CXmlMgr::GetXml: indented, CR LF line ends, non-ASCII as character
  // references), ready for TClientDataSet::LoadFromXmlString.
  std::string GetXml() const { return xml_.GetXml(); }

  CXmlMgr& Xml() { return xml_; }
  const CXmlMgr& Xml() const { return xml_; }

 private:
  pugi::xml_node FieldsNode() const;

  CXmlMgr xml_;
};

// The packet text of a column list: a writer's skeleton with the columns' FIELD elements.
std::string BuildDataPacket(const CDbTableColumns& columns);

// The field definitions of a column list, the same that TClientDataSet::LoadFromXmlString takes
// from its packet, made without writing and parsing one: per column in order its name and type,
// for a BCD or FMTBcd column Precision = Size and Size = Scale, for any other Size = Size (a
// size or scale below 1 gives 0), Scale 0 and Required false (the packet names neither; the
// table object sets the fields' required flags itself). EDatabaseError, before any definition
// is made, for a column whose type the packet cannot name (Word, AutoInc and the like).
std::vector<TFieldDef> FieldDefsOfColumns(const CDbTableColumns& columns);

// The display format of a BCD or FMTBcd field of `precision` digits of which `scale` are
// decimals: n = precision - scale integer digits, grouped by thousands, the last one always
// shown, then "0." and one "0" per decimal: (6, 2) -> "#,##0.00", (3, 2) -> "0.00",
// (5, 2) -> "##0.00", (16, 2) -> "##,###,###,###,##0.00". No leading separator (n = 6 gives
// "###,##0" and not ",###,##0"); a scale of 0 gives no decimal point.
const std::string& BcdDisplayFormat(int precision, int scale);

// ------------------------------------------------------------------------------------------------
// Value lists
// ------------------------------------------------------------------------------------------------

// The variant type codes of value list entries (the platform's variant type numbers).
enum CDbVarType : uint16_t {
  dvtEmpty = 0,
  dvtNull = 1,
  dvtSmallint = 2,
  dvtInteger = 3,
  dvtSingle = 4,
  dvtDouble = 5,
  dvtCurrency = 6,
  dvtDate = 7,
  dvtBoolean = 11,
  dvtVariant = 12,
  dvtDecimal = 14,
  dvtShortInt = 16,
  dvtWord = 18,
  dvtInt64 = 20,
  dvtString = 256,
  dvtArray = 8192,
  dvtByRef = 16384,
};

// The variant type of a value entry for a field type: String, Blob, Memo, FmtMemo, FixedChar,
// WideString -> string; Smallint -> smallint; Integer, AutoInc, Guid -> integer; Largeint ->
// int64 (its values do not fit 32 bits); Word -> word; Boolean -> boolean; Float -> double;
// Currency, BCD, FMTBcd -> currency; Date, Time, DateTime, TimeStamp -> date; every other type
// -> variant.
uint16_t VarTypeOfFieldType(TFieldType fieldType);
// The variant type code of a value as it is (for search values typed after the given value):
// Empty 0, Null 1, Boolean 11, Integer 3, Int64 20, Double 5, Currency 6, BCD 14, String 256,
// DateTime and SQL time stamp 7, Array 8192 | 12.
uint16_t VarTypeOfValue(const Variant& value);
// The value stored for a null in an entry of that type: smallint, integer, date, shortint -> 0;
// single, double, currency -> 0.0; boolean -> false; string -> ""; any other type -> Null.
Variant DefaultOfVarType(uint16_t varType);
// `value` converted to the variant type (Null stays Null; types without a conversion keep the
// value as it is). EConvertError when it does not convert or does not fit (smallint, word,
// shortint, integer ranges).
Variant ConvertToVarType(const Variant& value, uint16_t varType);

// The locale's case-sensitive order of texts: alphabetical first, ignoring case (ASCII and the
// Latin-1 letters), then lower case before upper case at the first letter that differs in case.
// -1, 0 or 1; 0 only for equal texts.
int CompareStrLocale(const std::string& a, const std::string& b);

// One named value of a value list. VarType is fixed at creation; the value is always held in it.
class CDbTableFieldValue {
 public:
  CDbTableFieldValue(std::string name, uint16_t varType, uint8_t required = 0);

  // IsNull := value is Null (or Empty); a null becomes the type's default (Null when the type has
  // none); any other value is stored converted to VarType (EConvertError when it does not).
  void SetValue(const Variant& value);

  const std::string& Name() const { return name_; }
  const Variant& Value() const { return value_; }
  uint16_t VarType() const { return varType_; }
  uint8_t Required() const { return required_; }
  void SetRequired(uint8_t required) { required_ = required; }
  uint8_t IsNull() const { return isNull_; }

 private:
  std::string name_;
  Variant value_;
  uint16_t varType_;
  uint8_t required_;
  uint8_t isNull_ = 1;
};

// A list of named values in order (row snapshots, key values of a record, search values). Copies
// are deep.
class CDbTableFieldValues {
 public:
  // Compare results.
  static constexpr int kLess = 0;
  static constexpr int kGreater = 1;
  static constexpr int kEqual = 2;  // also: other list missing or of another length

  CDbTableFieldValues() = default;
  CDbTableFieldValues(const CDbTableFieldValues& other);
  CDbTableFieldValues& operator=(const CDbTableFieldValues& other);
  CDbTableFieldValues(CDbTableFieldValues&&) noexcept = default;
  CDbTableFieldValues& operator=(CDbTableFieldValues&&) noexcept = default;

  // A new entry typed after the field type (VarTypeOfFieldType), holding the type's default with
  // IsNull 1.
  CDbTableFieldValue& Add(const std::string& name, TFieldType fieldType, uint8_t required = 0);
  // The same with the variant type given directly (search values typed after their value).
  CDbTableFieldValue& AddTyped(const std::string& name, uint16_t varType, uint8_t required = 0);

  // An ordinal key (Boolean or integer) is an index (EListError when out of range); any other key
  // is a name compared case-insensitively. nullptr when there is no such name.
  CDbTableFieldValue* Find(const Variant& key) const;
  // The first entry whose name equals `name` case-insensitively; nullptr when none.
  CDbTableFieldValue* FindByName(std::string_view name) const;
  // A list taken of a data set's fields holds an entry per field in the fields' order: the entry
  // at `place` when it is named `name` as it stands, else FindByName.
  CDbTableFieldValue* FindAt(int place, std::string_view name) const;
  // The entry's value; Null when there is no entry.
  Variant GetValue(const Variant& key) const;
  // The entry's SetValue; nothing when there is no entry.
  void SetValue(const Variant& key, const Variant& value);

  // 2 (kEqual) when `other` is missing or has another number of entries. Otherwise the entries
  // are compared pairwise in order, skipping pairs whose names differ (case-insensitively): two
  // string values by CompareStrLocale, other values by Variant::Compare. The first difference
  // gives 0 (this list is less) or 1 (greater); all equal gives 2.
  int Compare(const CDbTableFieldValues* other) const;
  int Compare(const CDbTableFieldValues& other) const { return Compare(&other); }

  int Count() const { return static_cast<int>(items_.size()); }
  bool Empty() const { return items_.empty(); }
  // EListError for an index out of range.
  CDbTableFieldValue& operator[](int index) const;
  void Clear() { items_.clear(); }

  using List = std::vector<std::unique_ptr<CDbTableFieldValue>>;
  List::const_iterator begin() const { return items_.begin(); }
  List::const_iterator end() const { return items_.end(); }

 private:
  List items_;
};

// ------------------------------------------------------------------------------------------------
// Local sort and bisection
// ------------------------------------------------------------------------------------------------

// The raw contents of one row: its values in field order.
using CDbTableRawRow = std::vector<Variant>;

// One row read for a local sort.
struct CDbTableSortBuffer {
  int SeqNo = 0;             // the row's sequence number when read
  CDbTableFieldValues Keys;  // its sort key values
  CDbTableRawRow Raw;        // its raw contents
};

// The rows of a local sort. CDbTable fills it (Add per row, RequiredNames, ReadOnlyNames,
// FilterWasOn), calls SortEntries and writes the rows back in WriteBackOrder.
class CDbTableSortBuffers {
 public:
  CDbTableSortBuffers() = default;
  CDbTableSortBuffers(const CDbTableSortBuffers&) = delete;
  CDbTableSortBuffers& operator=(const CDbTableSortBuffers&) = delete;

  CDbTableSortBuffer& Add(int seqNo, CDbTableFieldValues keys, CDbTableRawRow raw);
  // Removes every entry and resets RequiredNames, ReadOnlyNames and FilterWasOn.
  void Clear();
  int Count() const { return static_cast<int>(items_.size()); }
  // EListError for an index out of range.
  CDbTableSortBuffer& operator[](int index) const;

  // Sorts the entries ascending by their keys (QuickSort(0, Count - 1)); nothing for fewer than
  // two entries. Not stable; entries with equal keys keep some order, and a descending sort is
  // the exact reverse of it (WriteBackOrder).
  void SortEntries();
  // The quicksort on the keys between the indexes lo and hi (included), comparing with
  // CDbTableFieldValues::Compare.
  void QuickSort(int lo, int hi);
  // Indexes in the order the rows are written back: 0 .. Count-1, or the reverse when descending.
  std::vector<int> WriteBackOrder(bool descending) const;

  std::string RequiredNames;  // names of the Required fields, joined by ";"
  std::string ReadOnlyNames;  // names of the read-only fields, joined by ";"
  uint8_t FilterWasOn = 0;

 private:
  std::vector<std::unique_ptr<CDbTableSortBuffer>> items_;
};

// Result of the bisection on sorted rows.
struct CDbSortedPosition {
  bool Found = false;
  // The found row's record number, or the record number at which a row with the searched values
  // is to be inserted; 0 without rows.
  int Position = 0;
  // The record number of the last row visited (0 when none): the cursor stays there.
  int LastVisited = 0;
};

// Compares the searched values S with the keys of row `recNo` (1-based), as
// S.Compare(rowKeys): 0 less, 1 greater, 2 equal. CDbTable moves its cursor to the row in it.
using CDbRowComparer = std::function<int(int recNo)>;

// The bisection on `recordCount` rows sorted ascending: row 1 first (less: position 1; equal:
// found at 1), then the last row (greater: count + 1; equal: found at count), then halving
// between them. O(log n) comparisons.
CDbSortedPosition FindSortedPosition(int recordCount, const CDbRowComparer& compareWithRow);

// ------------------------------------------------------------------------------------------------
// Table classes by class name
// ------------------------------------------------------------------------------------------------

// Creates a new object of a table class (which binds its own table).
using CDbTableFactory = std::function<std::unique_ptr<CDbTable>()>;

// Registers (or replaces) the factory of a table class under its class name. Thread-safe.
void RegisterDbTableClass(const std::string& className, CDbTableFactory factory);
// Removes a registration; nothing when there is none.
void UnregisterDbTableClass(std::string_view className);
// The factory registered under the class name (compared case-insensitively, as class names
// are); an empty function when there is none.
CDbTableFactory FindDbTableClass(std::string_view className);

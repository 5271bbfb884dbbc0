/*
 * Holds the column definitions of a table object and turns them into a DATAPACKET 2.0 metadata
 * packet, or straight into field definitions, with cached display formats for exact-decimal
 * fields. It also holds named value lists whose entries keep one variant type and convert incoming
 * values to it. Their Compare drives an in-memory quicksort of row buffers and a bisection over
 * sorted rows that reaches rows only through a caller's comparer. A mutex-guarded registry maps
 * lower-cased class names to table factories. Column lists, value lists and sort buffers own their
 * entries through unique_ptr, so references to entries stay valid while the vectors grow.
 */
#include "framework/CDbTableColumns.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <utility>

#include "platform/base/AsciiText.h"
#include "platform/base/SameName.h"

namespace {

// Shared by the three indexers: the message carries the rejected index, and the function never
// returns, so callers need no value after it.
[[noreturn]] void ThrowListIndex(int index) {
  throw EListError("Listenindex überschreitet das Maximum (" + std::to_string(index) + ")");
}

}  // namespace

// ------------------------------------------------------------------------------------------------
// Column definitions
// ------------------------------------------------------------------------------------------------

CDbTableColumn::CDbTableColumn(std::string name, TFieldType fieldType, int size, int scale)
    : Name(std::move(name)), FieldType(fieldType), Size(size), Scale(scale) {}

// Copies through the copy constructor of the dynamic class; the override in CDbTableColumnLookup
// keeps the lookup fields.
std::unique_ptr<CDbTableColumn> CDbTableColumn::Clone() const {
  return std::make_unique<CDbTableColumn>(*this);
}

CDbTableColumnLookup::CDbTableColumnLookup(std::string name, std::string keyFields,
                                           std::string lookupKeyFields,
                                           std::string lookupResultField, TFieldType fieldType,
                                           TDataSet* lookupDataSet, int size, int scale,
                                           uint8_t lookupCache)
    : CDbTableColumn(std::move(name), fieldType, size, scale),
      KeyFields(std::move(keyFields)),
      LookupKeyFields(std::move(lookupKeyFields)),
      LookupResultField(std::move(lookupResultField)),
      LookupDataSet(lookupDataSet),
      LookupCache(lookupCache) {}

// Copies every lookup field, the LookupDataSet pointer included, so the copy points at the same
// data set without owning it.
std::unique_ptr<CDbTableColumn> CDbTableColumnLookup::Clone() const {
  return std::make_unique<CDbTableColumnLookup>(*this);
}

// Builds a plain column and goes through the owning Add, so the generation moves in one place for
// both overloads.
CDbTableColumn& CDbTableColumns::Add(const std::string& name, TFieldType fieldType, int size,
                                     int scale) {
  return Add(std::make_unique<CDbTableColumn>(name, fieldType, size, scale));
}

CDbTableColumn& CDbTableColumns::Add(std::unique_ptr<CDbTableColumn> column) {
  // Moving the generation lets holders of an earlier Generation() value see that the list changed.
  ++generation_;
  items_.push_back(std::move(column));
  return *items_.back();
}

CDbTableColumnLookup& CDbTableColumns::AddLookup(const std::string& name,
                                                 const std::string& keyFields,
                                                 const std::string& lookupKeyFields,
                                                 const std::string& lookupResultField,
                                                 TFieldType fieldType, TDataSet* lookupDataSet,
                                                 int size, int scale, uint8_t lookupCache) {
  auto column =
      std::make_unique<CDbTableColumnLookup>(name, keyFields, lookupKeyFields, lookupResultField,
                                             fieldType, lookupDataSet, size, scale, lookupCache);
  // The typed reference is taken before the move, because items_.back() afterwards only gives the
  // base type.
  CDbTableColumnLookup& result = *column;
  ++generation_;
  items_.push_back(std::move(column));
  return result;
}

// A linear scan with an exact, case-sensitive comparison; with duplicate names the earliest entry
// wins.
CDbTableColumn* CDbTableColumns::Find(std::string_view name) const {
  for (const auto& c : items_) {
    if (c->Name == name) return c.get();
  }
  return nullptr;
}

// Checks both ends before the cast to size_t, so a negative index throws instead of wrapping.
CDbTableColumn& CDbTableColumns::operator[](int index) const {
  if (index < 0 || index >= Count()) ThrowListIndex(index);
  return *items_[static_cast<size_t>(index)];
}

// Blob and Memo share "bin.hex" and differ only by sub-type; an empty sub-type tells AddField to
// leave SUBTYPE out.
CDbPacketFieldType PacketFieldTypeOf(TFieldType fieldType) {
  switch (fieldType) {
    case ftString:
      return {"String", ""};
    case ftSmallint:
      return {"i2", ""};
    case ftInteger:
      return {"i4", ""};
    case ftLargeint:
      return {"i8", ""};
    case ftBoolean:
      return {"boolean", ""};
    case ftFloat:
      return {"r8", ""};
    case ftCurrency:
      return {"Float", ""};
    case ftBCD:
      return {"fixed", ""};
    case ftFMTBcd:
      return {"fixedFMT", ""};
    case ftDate:
      return {"Date", ""};
    case ftTime:
      return {"time", ""};
    case ftDateTime:
      return {"DateTime", ""};
    case ftTimeStamp:
      return {"SQLdateTime", ""};
    case ftBlob:
      return {"bin.hex", "Binary"};
    case ftMemo:
      return {"bin.hex", "Text"};
    default:
      return {"Unknown", ""};
  }
}

namespace {

// The text of the packet before any column is added. The declaration names no encoding: the
// document's text is plain ASCII (non-ASCII characters become character references).
constexpr const char* kPacketSkeleton =
    "<?xml version=\"1.0\"?>"
    "<DATAPACKET Version=\"2.0\"><METADATA><FIELDS/><PARAMS/></METADATA><ROWDATA/></DATAPACKET>";

}  // namespace

// Every writer starts from the skeleton, so FieldsNode always has a METADATA/FIELDS node to find.
CDbTableColumnsXML::CDbTableColumnsXML() { xml_.LoadXml(kPacketSkeleton); }

// Looks up METADATA from the document root, then FIELDS below it; the result is re-read on each
// call rather than cached.
pugi::xml_node CDbTableColumnsXML::FieldsNode() const {
  return xml_.FindNode(xml_.FindNode({}, "METADATA"), "FIELDS");
}

// Keeps removing the first child until there is none, which empties FIELDS without holding an
// iterator to removed nodes.
void CDbTableColumnsXML::ClearFields() {
  pugi::xml_node fields = FieldsNode();
  while (pugi::xml_node child = fields.first_child()) fields.remove_child(child);
}

void CDbTableColumnsXML::AddField(const CDbTableColumn& column) {
  const CDbPacketFieldType type = PacketFieldTypeOf(column.FieldType);
  pugi::xml_node field = FieldsNode().append_child("FIELD");
  field.append_attribute("attrname") = column.Name.c_str();
  field.append_attribute("fieldtype") = type.FieldType;
  // An empty sub-type is recognised by its first character, so only Blob and Memo get a SUBTYPE
  // attribute.
  if (type.SubType[0] != '\0') field.append_attribute("SUBTYPE") = type.SubType;
  // Zero or negative sizes and scales leave WIDTH and DECIMALS out, e.g. an Integer column of size
  // 0 gives only attrname and fieldtype.
  if (column.Size > 0) field.append_attribute("WIDTH") = column.Size;
  if (column.Scale > 0) field.append_attribute("DECIMALS") = column.Scale;
}

// Clearing first lets one writer be reused for another column list without keeping old FIELD
// elements.
void CDbTableColumnsXML::SetColumns(const CDbTableColumns& columns) {
  ClearFields();
  for (const auto& c : columns) AddField(*c);
}

// A temporary writer per call, so the packet holds exactly the given columns and nothing from
// earlier calls.
std::string BuildDataPacket(const CDbTableColumns& columns) {
  CDbTableColumnsXML writer;
  writer.SetColumns(columns);
  return writer.GetXml();
}

// The reserve uses Count(), which is never negative, and defs keeps the column order the packet
// would have.
std::vector<TFieldDef> FieldDefsOfColumns(const CDbTableColumns& columns) {
  std::vector<TFieldDef> defs;
  defs.reserve(static_cast<size_t>(columns.Count()));
  for (const auto& c : columns) {
    // The types the packet cannot name would not load from it either.
    if (std::string_view(PacketFieldTypeOf(c->FieldType).FieldType) == "Unknown") {
      throw EDatabaseError("Ungültiger Feldtyp der Spalte '" + c->Name + "'");
    }
    TFieldDef& def = defs.emplace_back();
    def.Name = c->Name;
    def.DataType = c->FieldType;
    // Negative sizes become 0, e.g. a String column of size -1 gets Size 0.
    const int width = std::max(c->Size, 0);
    // For exact decimals the column's Size is the precision and its Scale becomes the definition's
    // Size: BCD (10, 2) gives Precision 10, Size 2.
    if (c->FieldType == ftBCD || c->FieldType == ftFMTBcd) {
      def.Precision = width;
      def.Size = std::max(c->Scale, 0);
    } else {
      def.Size = width;
    }
  }
  return defs;
}

namespace {

// Builds the integer part right to left as a run of "#", then appends the units "0" and the
// decimals.
std::string MakeBcdDisplayFormat(int precision, int scale) {
  const int n = precision - scale;  // integer digits
  std::string integerPart;
  // Up to three integer digits need no separator: n = 3 gives "##0", n = 1 gives "0", and n <= 0
  // (scale not below precision) also gives just "0".
  if (n <= 3) {
    if (n > 1) integerPart.assign(static_cast<size_t>(n - 1), '#');
  } else {
    // Digit positions counted from the units (position 1, the "0"); a separator goes in front of
    // every third position, except in front of the leading one.
    for (int i = 2; i <= n; ++i) {
      // Trace for n = 6: i = 2 "#", i = 3 ",##", i = 4 "#,##", i = 5 "##,##", i = 6 "###,##" (no
      // separator because i == n), then "0" gives "###,##0".
      integerPart.insert(0, (i % 3 == 0 && i != n) ? ",#" : "#");
    }
  }
  std::string result = integerPart + "0";
  // A scale of 0 or below adds nothing, so no decimal point appears.
  if (scale > 0) result += "." + std::string(static_cast<size_t>(scale), '0');
  return result;
}

}  // namespace

const std::string& BcdDisplayFormat(int precision, int scale) {
  // Every open of a table object sets the format of each of its decimal fields: the formats of
  // the sizes a column can have are made once.
  constexpr int kPrecisions = 66;
  constexpr int kScales = 39;
  // Built once on first use; a function-local static is initialised thread-safely by the language,
  // so concurrent first calls do not race. It holds 66 × 39 = 2574 strings.
  static const std::vector<std::string> formats = [] {
    std::vector<std::string> all;
    all.reserve(kPrecisions * kScales);
    for (int p = 0; p < kPrecisions; ++p) {
      for (int s = 0; s < kScales; ++s) all.push_back(MakeBcdDisplayFormat(p, s));
    }
    return all;
  }();
  if (precision >= 0 && precision < kPrecisions && scale >= 0 && scale < kScales) {
    // Row-major index: (6, 2) reads entry 6 × 39 + 2 = 236.
    return formats[static_cast<size_t>(precision * kScales + scale)];
  }
  // Sizes outside the table are formatted on each call into a per-thread string, so the returned
  // reference holds until the same thread's next out-of-range call.
  thread_local std::string other;
  other = MakeBcdDisplayFormat(precision, scale);
  return other;
}

// ------------------------------------------------------------------------------------------------
// Value lists
// ------------------------------------------------------------------------------------------------

uint16_t VarTypeOfFieldType(TFieldType fieldType) {
  // Several field types share one variant type, e.g. Currency, BCD and FMTBcd all give currency,
  // so their entries compare as currency values.
  switch (fieldType) {
    case ftString:
    case ftBlob:
    case ftMemo:
    case ftFmtMemo:
    case ftFixedChar:
    case ftWideString:
      return dvtString;
    case ftSmallint:
      return dvtSmallint;
    case ftInteger:
    case ftAutoInc:
    case ftGuid:
      return dvtInteger;
    case ftLargeint:
      // A 64-bit column's values do not fit a 32-bit entry.
      return dvtInt64;
    case ftWord:
      return dvtWord;
    case ftBoolean:
      return dvtBoolean;
    case ftFloat:
      return dvtDouble;
    case ftCurrency:
    case ftBCD:
    case ftFMTBcd:
      return dvtCurrency;
    case ftDate:
    case ftTime:
    case ftDateTime:
    case ftTimeStamp:
      return dvtDate;
    default:
      // The platform's cursor and reference types (by reference) and array type do not occur
      // among our field types.
      return dvtVariant;
  }
}

uint16_t VarTypeOfValue(const Variant& value) {
  switch (value.Type()) {
    case VarType::Empty:
      return dvtEmpty;
    case VarType::Null:
      return dvtNull;
    case VarType::Boolean:
      return dvtBoolean;
    case VarType::Integer:
      return dvtInteger;
    case VarType::Int64:
      return dvtInt64;
    case VarType::Double:
      return dvtDouble;
    case VarType::Currency:
      return dvtCurrency;
    case VarType::Bcd:
      return dvtDecimal;
    case VarType::String:
      return dvtString;
    case VarType::DateTime:
    case VarType::SqlTimeStamp:
      return dvtDate;
    case VarType::Array:
      // Arrays are tagged as array of variant: 8192 | 12 = 8204.
      return dvtArray | dvtVariant;
  }
  // Reached only for a type value outside the enumerators handled above.
  return dvtVariant;
}

// Word, Int64, Decimal and every other code take the default branch and get Null, as dvtNull and
// dvtEmpty do.
Variant DefaultOfVarType(uint16_t varType) {
  switch (varType) {
    case dvtSmallint:
    case dvtInteger:
    case dvtShortInt:
      return Variant(int32_t{0});
    case dvtDate:
      return Variant::FromDateTime(0.0);
    case dvtSingle:
    case dvtDouble:
      return Variant(0.0);
    case dvtCurrency:
      return Variant(Currency{});
    case dvtBoolean:
      return Variant(false);
    case dvtString:
      return Variant(std::string());
    default:
      return Variant::Null();
  }
}

namespace {

// Reads the value as a 32-bit integer and checks it against the target range, e.g. 40000 to
// Smallint throws EConvertError naming the source type; a value in range comes back as an integer
// variant.
Variant ToRange(const Variant& value, int32_t low, int32_t high, const char* typeName) {
  const int32_t v = value.ToInt();
  if (v < low || v > high) {
    throw EConvertError(std::string("Überlauf bei Konvertierung von Variante des Typs (") +
                        VarTypeName(value.Type()) + ") in Typ (" + typeName + ")");
  }
  return Variant(v);
}

}  // namespace

Variant ConvertToVarType(const Variant& value, uint16_t varType) {
  // Null is tested before the type, so it stays Null for every target type; Empty is not caught
  // here and goes through the conversions.
  if (value.IsNull()) return Variant::Null();
  switch (varType) {
    case dvtSmallint:
      return ToRange(value, -32768, 32767, "Smallint");
    case dvtShortInt:
      return ToRange(value, -128, 127, "ShortInt");
    case dvtWord:
      return ToRange(value, 0, 65535, "Word");
    case dvtInteger:
      return Variant(value.ToInt());
    case dvtInt64:
      return Variant(value.ToInt64());
    case dvtSingle:
    case dvtDouble:
      return Variant(value.ToDouble());
    case dvtCurrency:
      return Variant(value.ToCurrency());
    case dvtDate:
      return Variant::FromDateTime(value.ToDateTime());
    case dvtBoolean:
      return Variant(value.ToBool());
    case dvtString:
      return Variant(value.ToString());
    case dvtDecimal:
      return Variant(value.ToBcd(-1));
    default:
      // Array, Variant and any unlisted code return the value unchanged.
      return value;
  }
}

// First compares case-insensitively through Variant::Compare; only texts equal in that sense reach
// the byte comparison.
int CompareStrLocale(const std::string& a, const std::string& b) {
  const int folded = Variant::Compare(Variant(a), Variant(b), true);
  if (folded != 0) return folded;
  // Equal but for case: both have the same length, and at the first difference the lower-case
  // letter has the higher byte (ASCII and Latin-1 alike) and comes first.
  const int r = a.compare(b);
  // For "a" and "A" the byte comparison gives r > 0 ('a' 97 above 'A' 65), so the result is -1 and
  // "a" sorts first.
  return r == 0 ? 0 : (r < 0 ? 1 : -1);
}

// A new entry holds its type's default value while isNull_ starts at 1, so it reads as null until
// a value is set.
CDbTableFieldValue::CDbTableFieldValue(std::string name, uint16_t varType, uint8_t required)
    : name_(std::move(name)),
      value_(DefaultOfVarType(varType)),
      varType_(varType),
      required_(required) {}

namespace {

// Whether ConvertToVarType gives `value` as it is for `varType`: a value of the type the entry
// holds (an entry takes the values of its field's type, row after row).
bool KeptAsItIs(const Variant& value, uint16_t varType) {
  // Smallint, ShortInt, Word and Decimal are not listed, so their values always pass through
  // ConvertToVarType and its range checks.
  switch (varType) {
    case dvtInteger:
      return value.Type() == VarType::Integer;
    case dvtInt64:
      return value.Type() == VarType::Int64;
    case dvtSingle:
    case dvtDouble:
      return value.Type() == VarType::Double;
    case dvtCurrency:
      return value.Type() == VarType::Currency;
    case dvtDate:
      return value.Type() == VarType::DateTime;
    case dvtBoolean:
      return value.Type() == VarType::Boolean;
    case dvtString:
      return value.Type() == VarType::String;
    default:
      return false;
  }
}

}  // namespace

// Null and Empty both mark the entry null and store the default, e.g. a currency entry then holds
// Currency{} with IsNull 1.
void CDbTableFieldValue::SetValue(const Variant& value) {
  if (value.IsNullOrEmpty()) {
    isNull_ = 1;
    value_ = DefaultOfVarType(varType_);
    return;
  }
  // A value already of the entry's type is stored as is, skipping the conversion on every row of a
  // scan.
  if (KeptAsItIs(value, varType_)) {
    value_ = value;
    isNull_ = 0;
    return;
  }
  // Converted first, so that a value that does not convert leaves the entry as it was.
  Variant converted = ConvertToVarType(value, varType_);
  value_ = std::move(converted);
  isNull_ = 0;
}

CDbTableFieldValues::CDbTableFieldValues(const CDbTableFieldValues& other) { *this = other; }

// Self-assignment returns early; the deep copy is built in a local list and moved in at the end,
// so a throw while copying leaves this list unchanged.
CDbTableFieldValues& CDbTableFieldValues::operator=(const CDbTableFieldValues& other) {
  if (this == &other) return *this;
  List copy;
  copy.reserve(other.items_.size());
  for (const auto& v : other.items_) copy.push_back(std::make_unique<CDbTableFieldValue>(*v));
  items_ = std::move(copy);
  return *this;
}

// The entry's variant type is fixed here from the field type, e.g. ftLargeint gives dvtInt64.
CDbTableFieldValue& CDbTableFieldValues::Add(const std::string& name, TFieldType fieldType,
                                             uint8_t required) {
  return AddTyped(name, VarTypeOfFieldType(fieldType), required);
}

CDbTableFieldValue& CDbTableFieldValues::AddTyped(const std::string& name, uint16_t varType,
                                                  uint8_t required) {
  items_.push_back(std::make_unique<CDbTableFieldValue>(name, varType, required));
  return *items_.back();
}

CDbTableFieldValue* CDbTableFieldValues::Find(const Variant& key) const {
  if (key.IsOrdinal()) {
    // A Boolean key counts as index 0 or 1; other ordinals use their 64-bit value and must be
    // below Count().
    const int64_t index = key.Type() == VarType::Boolean ? (key.ToBool() ? 1 : 0) : key.ToInt64();
    if (index < 0 || index >= Count()) ThrowListIndex(static_cast<int>(index));
    return items_[static_cast<size_t>(index)].get();
  }
  // Null and Empty keys name nothing and give nullptr instead of a lookup by their text.
  if (key.IsNullOrEmpty()) return nullptr;
  return FindByName(key.ToString());
}

// Uses SameName for the comparison, so with names differing only in case the first entry wins.
CDbTableFieldValue* CDbTableFieldValues::FindByName(std::string_view name) const {
  for (const auto& v : items_) {
    if (SameName(v->Name(), name)) return v.get();
  }
  return nullptr;
}

// The entry at `place` is taken only on an exact name match; a wrong or out-of-range place falls
// back to the full scan.
CDbTableFieldValue* CDbTableFieldValues::FindAt(int place, std::string_view name) const {
  if (place >= 0 && place < Count()) {
    CDbTableFieldValue* entry = items_[static_cast<size_t>(place)].get();
    if (entry->Name() == name) return entry;
  }
  return FindByName(name);
}

// A missing name gives Null, while an ordinal key out of range still throws through Find.
Variant CDbTableFieldValues::GetValue(const Variant& key) const {
  const CDbTableFieldValue* v = Find(key);
  return v != nullptr ? v->Value() : Variant::Null();
}

// Setting a value under an unknown name does nothing and reports nothing.
void CDbTableFieldValues::SetValue(const Variant& key, const Variant& value) {
  if (CDbTableFieldValue* v = Find(key)) v->SetValue(value);
}

int CDbTableFieldValues::Compare(const CDbTableFieldValues* other) const {
  // A missing or differently sized list counts as equal, so the sort and the bisection treat it as
  // a match.
  if (other == nullptr || other->Count() != Count()) return kEqual;
  for (size_t i = 0; i < items_.size(); ++i) {
    const CDbTableFieldValue& a = *items_[i];
    const CDbTableFieldValue& b = *other->items_[i];
    // Pairs with different names are skipped instead of ending the comparison, so only same-named
    // positions count.
    if (!SameName(a.Name(), b.Name())) continue;
    // Two strings use the locale order with the lower-case rule; any other pair, strings mixed
    // with other types too, goes to Variant::Compare.
    const int r = a.Value().IsString() && b.Value().IsString()
                      ? CompareStrLocale(a.Value().StringRef(), b.Value().StringRef())
                      : Variant::Compare(a.Value(), b.Value());
    if (r < 0) return kLess;
    if (r > 0) return kGreater;
  }
  return kEqual;
}

CDbTableFieldValue& CDbTableFieldValues::operator[](int index) const {
  if (index < 0 || index >= Count()) ThrowListIndex(index);
  return *items_[static_cast<size_t>(index)];
}

// ------------------------------------------------------------------------------------------------
// Local sort and bisection
// ------------------------------------------------------------------------------------------------

CDbTableSortBuffer& CDbTableSortBuffers::Add(int seqNo, CDbTableFieldValues keys,
                                             CDbTableRawRow raw) {
  // Keys and raw values are moved into the new entry, so the caller's objects are left moved-from.
  auto entry = std::make_unique<CDbTableSortBuffer>();
  entry->SeqNo = seqNo;
  entry->Keys = std::move(keys);
  entry->Raw = std::move(raw);
  items_.push_back(std::move(entry));
  return *items_.back();
}

// Resets the names and the filter flag along with the entries, so a later sort starts from
// nothing.
void CDbTableSortBuffers::Clear() {
  items_.clear();
  RequiredNames.clear();
  ReadOnlyNames.clear();
  FilterWasOn = 0;
}

CDbTableSortBuffer& CDbTableSortBuffers::operator[](int index) const {
  if (index < 0 || index >= Count()) ThrowListIndex(index);
  return *items_[static_cast<size_t>(index)];
}

// With zero or one entry there is nothing to sort, and QuickSort is not called with hi below lo.
void CDbTableSortBuffers::SortEntries() {
  if (Count() > 1) QuickSort(0, Count() - 1);
}

void CDbTableSortBuffers::QuickSort(int lo, int hi) {
  if (lo >= hi) return;
  // The middle index picks the pivot; sorted or reverse-sorted input then still splits near the
  // middle.
  const int mid = (lo + hi) / 2;
  // The pivot is the keys object of the middle entry; it keeps its value when entries move.
  const CDbTableFieldValues& pivot = items_[static_cast<size_t>(mid)]->Keys;
  auto keys = [this](int k) -> const CDbTableFieldValues& {
    return items_[static_cast<size_t>(k)]->Keys;
  };
  int i = lo;
  int j = hi;
  while (i < j) {
    while (i < j && keys(i).Compare(pivot) == CDbTableFieldValues::kLess) ++i;
    while (j > i && keys(j).Compare(pivot) == CDbTableFieldValues::kGreater) --j;
    if (i < j) {
      // Both scans stop at entries equal to the pivot; swapping two such entries would change
      // nothing and the loop would not advance, so the indexes step toward mid instead. Since i <
      // j, at least one of them moves.
      if (keys(i).Compare(keys(j)) == CDbTableFieldValues::kEqual &&
          keys(i).Compare(pivot) == CDbTableFieldValues::kEqual) {
        if (i < mid) ++i;
        if (mid < j) --j;
      } else {
        std::swap(items_[static_cast<size_t>(i)], items_[static_cast<size_t>(j)]);
      }
    }
  }
  // The left part includes index i, where the scans met.
  QuickSort(lo, i);
  QuickSort(i + 1, hi);
}

// For three entries, ascending gives 0, 1, 2 and descending gives 2, 1, 0.
std::vector<int> CDbTableSortBuffers::WriteBackOrder(bool descending) const {
  std::vector<int> order(items_.size());
  for (int k = 0; k < Count(); ++k)
    order[static_cast<size_t>(k)] = descending ? Count() - 1 - k : k;
  return order;
}

// The lambda records each row visited before comparing, so LastVisited is the row the caller's
// cursor ends on.
CDbSortedPosition FindSortedPosition(int recordCount, const CDbRowComparer& compareWithRow) {
  CDbSortedPosition result;
  // No rows: not found, Position 0 and LastVisited 0.
  if (recordCount <= 0) return result;
  int lo = 1;
  int hi = recordCount;
  auto visit = [&](int recNo) {
    result.LastVisited = recNo;
    return compareWithRow(recNo);
  };
  // Checking row 1 first settles a value below or equal to the first row with one comparison.
  int c = visit(lo);
  if (c == CDbTableFieldValues::kLess) {
    result.Position = 1;
    return result;
  }
  if (c == CDbTableFieldValues::kEqual) {
    result.Found = true;
    result.Position = 1;
    return result;
  }
  // The last row is checked next, so a value above every row gets count + 1 without halving.
  c = visit(hi);
  if (c == CDbTableFieldValues::kGreater) {
    result.Position = hi + 1;
    return result;
  }
  if (c == CDbTableFieldValues::kEqual) {
    result.Found = true;
    result.Position = hi;
    return result;
  }
  // Above the first row and below the last: with only two rows the halving does not run, and
  // the place is the last row's.
  result.Position = hi;
  // Trace with 5 rows and the value between rows 2 and 3: m = 3 is less, so Position 3 and hi = 3;
  // m = 2 is greater, so Position 3 and lo = 2; then lo equals hi - 1 and the result is Position
  // 3, not found.
  while (lo < hi - 1) {
    const int m = (lo + hi) / 2;
    c = visit(m);
    if (c == CDbTableFieldValues::kEqual) {
      result.Found = true;
      result.Position = m;
      break;
    }
    if (c == CDbTableFieldValues::kLess) {
      result.Position = m;
      hi = m;
    } else {
      result.Position = m + 1;
      lo = m;
    }
  }
  return result;
}

// ------------------------------------------------------------------------------------------------
// Table classes by class name
// ------------------------------------------------------------------------------------------------

namespace {

// One map for the whole process, keyed by the lower-cased name; the mutex guards each lookup and
// change.
struct ClassRegistry {
  std::mutex Lock;
  std::map<std::string, CDbTableFactory> Factories;  // by the lower-case class name
};

// A function-local static, so the registry exists on first use by any caller, however early.
ClassRegistry& Registry() {
  static ClassRegistry registry;
  return registry;
}

// Lower-cases ASCII only, so "MyTable" and "MYTABLE" share a key.
std::string ClassKey(std::string_view className) { return LowerAscii(std::string(className)); }

}  // namespace

void RegisterDbTableClass(const std::string& className, CDbTableFactory factory) {
  ClassRegistry& r = Registry();
  std::lock_guard<std::mutex> guard(r.Lock);
  // operator[] inserts or overwrites, so registering a name again replaces the earlier factory.
  r.Factories[ClassKey(className)] = std::move(factory);
}

void UnregisterDbTableClass(std::string_view className) {
  ClassRegistry& r = Registry();
  std::lock_guard<std::mutex> guard(r.Lock);
  r.Factories.erase(ClassKey(className));
}

CDbTableFactory FindDbTableClass(std::string_view className) {
  ClassRegistry& r = Registry();
  std::lock_guard<std::mutex> guard(r.Lock);
  const auto it = r.Factories.find(ClassKey(className));
  // Returns a copy of the factory, so the caller can run it after the lock is released and even
  // after it is unregistered.
  return it != r.Factories.end() ? it->second : CDbTableFactory();
}

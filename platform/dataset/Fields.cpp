/*
 * Reads and writes a field's value through its data set. Value reads with GetFieldData, and
 * SetValue first runs Convert and then hands the result to SetFieldData, so the data set receives
 * the storage kind of the field type. While Validate runs, proposed_ points at the value being
 * checked and Value returns it, so an OnValidate handler can read the new value before it is
 * stored. The As* getters all go through Value and map null to a zero value. Reset rebuilds a
 * field kept over a close from a new definition.
 */
#include "platform/dataset/Fields.h"

#include <cctype>

#include "platform/base/Exceptions.h"
#include "platform/base/ScopeGuard.h"
#include "platform/dataset/DataSet.h"

TField::TField(std::string name, TFieldType type, int size)
    : name_(std::move(name)), type_(type), size_(size) {}

TField::~TField() = default;

// Clears everything that came from the former definition or its setup. OnGetText is always
// cleared; the other three hooks are cleared only without keepHooks.
void TField::Reset(const TFieldDef& def, bool keepHooks) {
  // The name stays: a field is made new only for a definition of its own name (the data set
  // found it by that name).
  type_ = def.DataType;
  size_ = def.Size;
  precision_ = def.Precision;
  required_ = def.Required;
  readOnly_ = false;
  visible_ = true;
  lookupCache_ = false;
  kind_ = TFieldKind::fkData;
  displayLabel_.clear();
  displayFormat_.clear();
  lookupDataSet_ = nullptr;
  keyFields_.clear();
  lookupKeyFields_.clear();
  lookupResultField_.clear();
  // Clearing proposed_ here means a reset field reads from its data set again, even if it was
  // reset during a validation.
  proposed_ = nullptr;
  OnGetText = nullptr;
  if (keepHooks) return;
  OnValidate = nullptr;
  OnChange = nullptr;
  OnSetText = nullptr;
}

bool TField::IsBlob() const {
  return type_ == ftBlob || type_ == ftMemo || type_ == ftGraphic || type_ == ftFmtMemo;
}

Variant TField::Value() const {
  // One variant, returned in place: a field is read once per value a user reads.
  Variant v;
  // A proposed value takes precedence over the data set, which is how OnValidate sees the value
  // being assigned.
  if (proposed_ != nullptr) {
    v = *proposed_;
  } else if (dataSet_ == nullptr || !dataSet_->GetFieldData(*this, v)) {
    v = Variant::Null();  // GetFieldData gives false only for no value, a null or Empty
  }
  return v;
}

void TField::SetValue(const Variant& value) {
  if (dataSet_ == nullptr) throw EDatabaseError("Feld '" + name_ + "' hat keine Datenmenge");
  // Convert runs before the data set is involved, so a value that cannot be converted throws
  // EConvertError before anything is stored.
  dataSet_->SetFieldData(*this, Convert(value));
}

Variant TField::Convert(const Variant& value) const {
  // Both Null and Empty become Null for every type. The checks below see only real values.
  if (value.IsNullOrEmpty()) return Variant::Null();
  switch (type_) {
    case ftString:
    case ftWideString:
    case ftFixedChar:
    case ftMemo:
    case ftFmtMemo:
    case ftGuid:
    case ftBlob:
    case ftGraphic:
    case ftBytes:
    case ftVarBytes:
      return value.IsString() ? value : Variant(value.ToString());
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftAutoInc:
      return Variant(value.ToInt());
    case ftLargeint:
      return Variant(value.ToInt64());
    case ftBoolean:
      return Variant(value.ToBool());
    case ftFloat:
    case ftCurrency:
      return Variant(value.ToDouble());
    case ftBCD:
      return Variant(value.ToCurrency());
    case ftFMTBcd:
      // size_ is passed on only when positive; 0 or less becomes -1.
      return Variant(value.ToBcd(size_ > 0 ? size_ : -1));
    case ftDate:
      // DateOf drops the time of day and TimeOf drops the date, so an ftDate field keeps only the
      // day even if the value carried a time.
      return Variant::FromDateTime(DateOf(value.ToDateTime()));
    case ftTime:
      return Variant::FromDateTime(TimeOf(value.ToDateTime()));
    case ftDateTime:
      return Variant::FromDateTime(value.ToDateTime());
    case ftTimeStamp:
      return Variant(value.ToSqlTimeStamp());
    default:
      return value;
  }
}

std::string TField::AsString() const { return Value().ToString(); }

void TField::SetAsString(const std::string& value) {
  bool text = type_ == ftString || type_ == ftWideString || type_ == ftFixedChar || IsBlob() ||
              type_ == ftGuid || type_ == ftBytes || type_ == ftVarBytes;
  // An empty text clears a numeric or date field instead of being converted. "" into an ftInteger
  // field stores Null, while "" into an ftString field stores the empty text.
  if (value.empty() && !text) {
    SetValue(Variant::Null());
  } else {
    SetValue(Variant(value));
  }
}

int32_t TField::AsInteger() const {
  Variant v = Value();
  return v.IsNull() ? 0 : v.ToInt();
}

int64_t TField::AsLargeInt() const {
  Variant v = Value();
  return v.IsNull() ? 0 : v.ToInt64();
}

double TField::AsFloat() const {
  Variant v = Value();
  return v.IsNull() ? 0.0 : v.ToDouble();
}

Currency TField::AsCurrency() const {
  Variant v = Value();
  return v.IsNull() ? Currency{} : v.ToCurrency();
}

TDateTime TField::AsDateTime() const {
  Variant v = Value();
  return v.IsNull() ? 0.0 : v.ToDateTime();
}

bool TField::AsBoolean() const {
  Variant v = Value();
  return v.IsNull() ? false : v.ToBool();
}

Variant TField::OldValue() const {
  // A field that belongs to no data set, or has no index yet, has no stored row to read from.
  if (dataSet_ == nullptr || index_ < 0) return Variant::Null();
  TDataSetState state = dataSet_->State();
  if (state == TDataSetState::dsInsert) return Variant::Null();
  if (state == TDataSetState::dsEdit) {
    // Reads the row under the cursor as stored, not the edit buffer, so it still shows the value
    // from before the edit.
    const TRecord* row = dataSet_->cur_ >= 0 ? dataSet_->view_[dataSet_->cur_] : nullptr;
    if (row == nullptr) return Variant::Null();
    const Variant v = dataSet_->StoredValue(*row, *this);
    return v.IsEmpty() ? Variant::Null() : v;
  }
  // Outside edit and insert there is no pending change, so the current value is also the old one.
  return Value();
}

std::string TField::Text() const {
  std::string text = AsString();
  // The handler gets a copy it may rewrite. const_cast is needed because the event takes a mutable
  // field.
  if (OnGetText) OnGetText(const_cast<TField&>(*this), text, false);
  return text;
}

std::string TField::DisplayText() const {
  std::string text = AsString();
  if (OnGetText) OnGetText(const_cast<TField&>(*this), text, true);
  return text;
}

void TField::SetText(const std::string& text) {
  if (OnSetText) {
    OnSetText(*this, text);
  } else {
    SetAsString(text);
  }
}

void TField::Validate(const Variant& proposed) {
  if (!OnValidate) return;
  // TValueRestorer points proposed_ at the value for the handler's run, so nested validations
  // stack.
  TValueRestorer proposing(proposed_, &proposed);
  OnValidate(*this);
}

void TField::Change() {
  if (OnChange) OnChange(*this);
}

// " A ; ;B;" gives {"A", "B"}, and an empty text gives no names. The condition start <= size lets
// the part after the last semicolon be visited; for "A;B" the loop runs with start 0, then 2, and
// stops at 4.
std::vector<std::string> SplitFieldNames(std::string_view names) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= names.size()) {
    size_t end = names.find(';', start);
    if (end == std::string_view::npos) end = names.size();
    std::string_view part = names.substr(start, end - start);
    while (!part.empty() && std::isspace(static_cast<unsigned char>(part.front())))
      part.remove_prefix(1);
    while (!part.empty() && std::isspace(static_cast<unsigned char>(part.back())))
      part.remove_suffix(1);
    if (!part.empty()) out.emplace_back(part);
    start = end + 1;
  }
  return out;
}

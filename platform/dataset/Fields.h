// Fields of the in-memory data set (DataSet.h).
//
// A TField is one column of a data set: name, type, size, flags, and the value of that column in
// the data set's active record. Values are variants held in the type's storage kind (texts,
// 32- or 64-bit integers, doubles, Currency for ftBCD, BCD numbers for ftFMTBcd, date-times,
// time stamps, byte strings for blobs); an assignment converts to that kind.
//
// An assignment goes through the data set: it is refused outside edit and insert state (and on a
// read-only field), then OnValidate runs while the field reads the proposed value, then the value
// is stored and OnChange runs. OnChange runs on every assignment, also when the value does not
// change; callers that care compare values themselves. An assignment that an OnValidate handler
// makes to its own field is stored at once, so a handler may set the field to a bound and then
// abort the outer assignment silently (EAbort): the bound stands.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/Variant.h"
#include "platform/dataset/FieldType.h"

class TDataSet;

enum class TFieldKind : uint8_t { fkData, fkCalculated, fkLookup };

class TField {
 public:
  using NotifyEvent = std::function<void(TField& field)>;
  // Text of the field for display (displayText true) or for editing.
  using GetTextEvent = std::function<void(TField& field, std::string& text, bool displayText)>;
  using SetTextEvent = std::function<void(TField& field, const std::string& text)>;

  TField(std::string name, TFieldType type, int size = 0);
  virtual ~TField();
  TField(const TField&) = delete;
  TField& operator=(const TField&) = delete;

  // --- definition -----------------------------------------------------------------------------
  const std::string& FieldName() const { return name_; }
  TFieldType DataType() const { return type_; }
  // Text length, or the scale of ftBCD / ftFMTBcd fields.
  int Size() const { return size_; }
  void SetSize(int size) { size_ = size; }
  int Precision() const { return precision_; }
  void SetPrecision(int precision) { precision_ = precision; }
  bool Required() const { return required_; }
  void SetRequired(bool value) { required_ = value; }
  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool value) { readOnly_ = value; }
  bool Visible() const { return visible_; }
  void SetVisible(bool value) { visible_ = value; }
  const std::string& DisplayLabel() const { return displayLabel_.empty() ? name_ : displayLabel_; }
  // Whether a label was set (DisplayLabel is not simply the name).
  bool HasOwnDisplayLabel() const { return !displayLabel_.empty(); }
  void SetDisplayLabel(std::string label) { displayLabel_ = std::move(label); }
  // Kept for the table objects; not applied by DisplayText.
  const std::string& DisplayFormat() const { return displayFormat_; }
  // Into the field's own buffer: a field made new keeps the buffer its former format had.
  void SetDisplayFormat(std::string_view format) { displayFormat_.assign(format); }
  TFieldKind FieldKind() const { return kind_; }
  void SetFieldKind(TFieldKind kind) { kind_ = kind; }
  bool IsBlob() const;  // ftBlob, ftMemo, ftGraphic, ftFmtMemo
  bool Calculated() const { return kind_ == TFieldKind::fkCalculated; }
  bool Lookup() const { return kind_ == TFieldKind::fkLookup; }
  // Position in the data set's field list (0-based); -1 while the field belongs to none.
  int Index() const { return index_; }
  TDataSet* DataSet() const { return dataSet_; }

  // Lookup definition (fkLookup): this data set's KeyFields ("A;B") are looked up in
  // LookupDataSet's LookupKeyFields; the field shows LookupResultField of the row found.
  TDataSet* LookupDataSet() const { return lookupDataSet_; }
  void SetLookupDataSet(TDataSet* dataSet) { lookupDataSet_ = dataSet; }
  const std::string& KeyFields() const { return keyFields_; }
  void SetKeyFields(std::string names) { keyFields_ = std::move(names); }
  const std::string& LookupKeyFields() const { return lookupKeyFields_; }
  void SetLookupKeyFields(std::string names) { lookupKeyFields_ = std::move(names); }
  const std::string& LookupResultField() const { return lookupResultField_; }
  void SetLookupResultField(std::string name) { lookupResultField_ = std::move(name); }
  bool LookupCache() const { return lookupCache_; }
  void SetLookupCache(bool value) { lookupCache_ = value; }

  // --- value ----------------------------------------------------------------------------------
  // Null when the data set has no active record.
  Variant Value() const;
  void SetValue(const Variant& value);
  bool IsNull() const { return Value().IsNull(); }
  void Clear() { SetValue(Variant::Null()); }

  // Conversions of Value; a null reads as "", 0, 0.0, 0 and false.
  std::string AsString() const;
  void SetAsString(const std::string& value);
  int32_t AsInteger() const;
  void SetAsInteger(int32_t value) { SetValue(Variant(value)); }
  int64_t AsLargeInt() const;
  void SetAsLargeInt(int64_t value) { SetValue(Variant(value)); }
  double AsFloat() const;
  void SetAsFloat(double value) { SetValue(Variant(value)); }
  Currency AsCurrency() const;
  void SetAsCurrency(Currency value) { SetValue(Variant(value)); }
  TDateTime AsDateTime() const;
  void SetAsDateTime(TDateTime value) { SetValue(Variant::FromDateTime(value)); }
  bool AsBoolean() const;
  void SetAsBoolean(bool value) { SetValue(Variant(value)); }

  // The value the row had before the current edit (the stored row); Null in insert state.
  Variant OldValue() const;
  // The value of the record being edited (the same as Value in edit and insert state).
  Variant NewValue() const { return Value(); }

  // Text for editing and display: OnGetText when assigned, else AsString.
  std::string Text() const;
  std::string DisplayText() const;
  // Entered text: OnSetText when assigned (the handler assigns), else AsString; an empty text
  // sets a non-text field to null.
  void SetText(const std::string& text);

  // Converts a value to this field's storage kind (EConvertError when it does not convert).
  Variant Convert(const Variant& value) const;

  // --- events ---------------------------------------------------------------------------------
  NotifyEvent OnValidate;
  NotifyEvent OnChange;
  GetTextEvent OnGetText;
  SetTextEvent OnSetText;

  // Called by the data set: runs OnValidate with `proposed` as the field's value.
  void Validate(const Variant& proposed);
  // Called by the data set after a value was stored.
  void Change();

 private:
  friend class TDataSet;
  // The field as the data set makes it from `def` (TDataSet::CreateField): a field kept over a
  // close is made new this way when the next open has the same definition (of the same name,
  // byte for byte: the name is not written again). With `keepHooks`
  // OnValidate, OnChange and OnSetText stay: the data set assigns all three anew at once.
  void Reset(const TFieldDef& def, bool keepHooks);
  std::string name_;
  TFieldType type_;
  int size_ = 0;
  int precision_ = 0;
  bool required_ = false;
  bool readOnly_ = false;
  bool visible_ = true;
  bool lookupCache_ = false;
  TFieldKind kind_ = TFieldKind::fkData;
  std::string displayLabel_;
  std::string displayFormat_;
  TDataSet* dataSet_ = nullptr;
  int index_ = -1;
  TDataSet* lookupDataSet_ = nullptr;
  std::string keyFields_;
  std::string lookupKeyFields_;
  std::string lookupResultField_;
  // While OnValidate runs: the proposed value (nested validations stack through Validate).
  const Variant* proposed_ = nullptr;
};

// Splits a field list "A;B" (spaces around names ignored, empty names skipped).
std::vector<std::string> SplitFieldNames(std::string_view names);

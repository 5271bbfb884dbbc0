// TDataSet: the in-memory data set engine.
//
// A data set holds its rows in memory (compact, as a provider loads them, in large blocks that
// go back together when it closes, but for the first ones, which the next open fills; reading a
// field decodes that one value, and only the record being edited is held in variants), shows them
// through a cursor, and edits, inserts and deletes them with the platform's states and events. The
// rows come from OpenCursor, which a subclass overrides (TClientDataSet takes them from a
// provider).
//
// Event order (the table objects rely on it):
// - Open: BeforeOpen, the cursor opens with the first row current in browse state, AfterOpen,
//   AfterScroll when there is a row. Close: BeforeClose, inactive, AfterClose.
// - First/Last/MoveBy/Next/Prior/RecNo/GotoBookmark/Locate: a pending edit is posted when it was
//   modified, else cancelled; then BeforeScroll, the move, AfterScroll. Next at the end and Prior
//   at the beginning do not move and run no scroll events.
// - Insert/Append: pending edit as above; BeforeInsert, BeforeScroll, the new record in insert
//   state, OnNewRecord (an exception there cancels the insert and passes on), AfterInsert,
//   AfterScroll.
// - Edit: on an empty data set Insert; else pending check, BeforeEdit, edit state, AfterEdit.
// - Post: BeforePost, then InternalPost (required-field check and store; an error goes to
//   OnPostError), browse state, AfterPost. Cancel: BeforeCancel, the record dropped, AfterCancel.
// - Delete: in insert state Cancel; else BeforeDelete, BeforeScroll, InternalDelete (errors to
//   OnDeleteError), AfterDelete, AfterScroll.
// An exception in a Before event stops the operation; EAbort is such an exception without a
// message (callers swallow it).
//
// Filters: with Filtered set, a row is visible when the Filter expression accepts it and then
// OnFilterRecord accepts it. The expression language: comparisons (= <> < > <= >=) of field
// names and literals ('text', numbers, TRUE, FALSE, NULL), AND, OR, NOT, parentheses, and
// "X IS [NOT] NULL". "X = NULL" is true exactly when X is null, "X <> NULL" when it is not;
// any other comparison with a null value is false. Texts compare case-sensitively unless the
// filter options say otherwise.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/Exceptions.h"
#include "platform/base/Variant.h"
#include "platform/dataset/CompactRow.h"
#include "platform/dataset/FieldType.h"
#include "platform/dataset/Fields.h"

enum class TDataSetState : uint8_t {
  dsInactive,
  dsBrowse,
  dsEdit,
  dsInsert,
  dsSetKey,
  dsCalcFields,
  dsFilter,
};

// What a data source hears (DataEvent). Info is the field index for deFieldChange.
enum class TDataEvent : uint8_t {
  deFieldChange,
  deRecordChange,
  deDataSetChange,
  deDataSetScroll,
  deLayoutChange,
  deUpdateRecord,
  deUpdateState,
  deCheckBrowseMode,
};

// What an error handler decides: fail (raise the error), abort (silently), retry the operation.
enum class TDataAction : uint8_t { daFail, daAbort, daRetry };

enum TLocateOption : uint8_t { loCaseInsensitive = 1, loPartialKey = 2 };
using TLocateOptions = uint8_t;

enum TFilterOption : uint8_t { foCaseInsensitive = 1 };
using TFilterOptions = uint8_t;

// A bookmark names a row for as long as it exists; 0 names none.
using TBookmark = int64_t;

// One row: the values of all fields in field order (data fields first, then calculated and lookup
// fields, whose values the data set computes for the row it shows). A row loaded from a provider
// or appended whole stays compact: reading a value decodes that value alone, and the row keeps
// its few bytes however often it is read. Only the record being edited is a row of variants
// (Values), and a posted row becomes compact again.
class TRecord {
 public:
  TRecord() = default;
  explicit TRecord(std::vector<Variant> values) : values_(std::move(values)) {}
  explicit TRecord(TCompactRow row) : compact_(std::move(row)) {}
  // A copy (the edit buffer) is always in variants, of the width of its original.
  TRecord(const TRecord& other) : Id(other.Id) { other.CopyInto(values_, other.Width()); }
  TRecord& operator=(const TRecord& other) {
    if (this != &other) {
      Id = other.Id;
      other.CopyInto(values_, other.Width());
      compact_ = TCompactRow();
      width_ = 0;
    }
    return *this;
  }
  TRecord(TRecord&&) noexcept = default;
  TRecord& operator=(TRecord&&) noexcept = default;

  TBookmark Id = 0;
  bool IsCompact() const { return static_cast<bool>(compact_); }
  // The values as variants, for writing: a compact row becomes variants for good (the references
  // it gives stay valid as long as the row lives).
  std::vector<Variant>& Values() {
    Expand();
    return values_;
  }
  // One value, decoded without turning a compact row into variants. Beyond the row's values:
  // Empty.
  Variant Value(size_t index) const {
    Variant value;
    ValueInto(index, value);
    return value;
  }
  // The same into `out`, whose text buffer a text reuses.
  void ValueInto(size_t index, Variant& out) const {
    if (compact_) {
      compact_.ValueInto(index, out);  // Empty beyond its values
    } else if (index < values_.size()) {
      out = values_[index];
    } else {
      out.SetEmpty();
    }
  }
  // `width` values into `out` (those beyond the row's Empty), the row staying as it is; texts
  // reuse the buffers `out` holds already.
  void CopyInto(std::vector<Variant>& out, size_t width) const {
    out.resize(width);
    for (size_t i = 0; i < width; ++i) ValueInto(i, out[i]);
  }
  // A compact row's copy that owns its bytes and stays compact (it outlives the store of this
  // one); an empty record for a row in variants.
  TRecord CompactCopy() const {
    TRecord copy;
    if (!compact_) return copy;
    copy.Id = Id;
    copy.compact_ = compact_.Copy();
    copy.width_ = width_;
    return copy;
  }
  std::vector<Variant> CopyValues() const {
    std::vector<Variant> out;
    CopyInto(out, Width());
    return out;
  }
  // The number of values the row has room for.
  size_t Width() const { return compact_ ? std::max(width_, compact_.Width()) : values_.size(); }
  // Room for `width` values (data fields first, then calculated and lookup fields).
  void SetWidth(size_t width) {
    if (compact_) {
      width_ = width;
    } else {
      values_.resize(width);
    }
  }

 private:
  void Expand() {
    if (!compact_) return;
    values_ = compact_.Values();
    if (values_.size() < width_) values_.resize(width_);
    compact_ = TCompactRow();
    width_ = 0;
  }
  std::vector<Variant> values_;
  TCompactRow compact_;
  size_t width_ = 0;
};

// The rows a cursor loads in one go: the records in blocks of their own and the bytes of their
// compact rows in an arena, both given back together when the store goes (a data set keeps the
// store as long as it shows the rows). The records keep their addresses as rows are added.
class TRowStore {
 public:
  TRowStore() = default;
  // The moved-from store is empty.
  TRowStore(TRowStore&& other) noexcept { *this = std::move(other); }
  TRowStore& operator=(TRowStore&& other) noexcept {
    blocks_ = std::move(other.blocks_);
    other.blocks_.clear();
    size_ = std::exchange(other.size_, 0);
    arena_ = std::move(other.arena_);
    return *this;
  }

  size_t Size() const { return size_; }
  // Where compact rows for this store are built (TCompactRow::Builder::Finish).
  TRowArena& Arena() { return arena_; }
  template <typename... Args>
  TRecord& Add(Args&&... args) {
    if (blocks_.empty() || blocks_.back().Used == blocks_.back().Size) AddBlock();
    Block& block = blocks_.back();
    TRecord& record = block.Records[block.Used];
    record = TRecord(std::forward<Args>(args)...);
    ++block.Used;
    ++size_;
    return record;
  }
  // Every record in the order added.
  template <typename Visit>
  void ForEach(Visit visit) {
    for (Block& block : blocks_) {
      for (size_t i = 0; i < block.Used; ++i) visit(block.Records[i]);
    }
  }
  void Clear() { TRowStore gone(std::move(*this)); }
  // Empty again, keeping its first block of records and of bytes for the rows to come (most
  // tables are small, and opened again and again): the records it held are emptied.
  void Recycle() {
    if (blocks_.size() > 1) blocks_.resize(1);
    if (!blocks_.empty()) {
      Block& block = blocks_.front();
      for (size_t i = 0; i < block.Used; ++i) block.Records[i] = TRecord();
      block.Used = 0;
    }
    size_ = 0;
    arena_.Recycle();
  }

 private:
  struct Block {
    std::unique_ptr<TRecord[]> Records;
    size_t Size = 0;
    size_t Used = 0;
  };
  // Blocks grow from a few records (most tables are small) to a thousand.
  void AddBlock() {
    const size_t size = blocks_.empty() ? 16 : std::min<size_t>(1024, 2 * blocks_.back().Size);
    blocks_.push_back(Block{std::make_unique<TRecord[]>(size), size, 0});
  }
  std::vector<Block> blocks_;
  size_t size_ = 0;
  TRowArena arena_;
};

// A stored row: a record of its own (inserted, appended), or one that lives in a row store of
// the data set, whose values are let go when the row is deleted and whose memory goes with
// the store.
struct TRecordRelease {
  bool Owned = true;
  void operator()(TRecord* record) const noexcept {
    if (Owned) {
      std::default_delete<TRecord>()(record);
    } else {
      *record = TRecord();
    }
  }
};
using TRecordPtr = std::unique_ptr<TRecord, TRecordRelease>;

// Reads and writes a blob field's bytes as a stream.
enum class TBlobStreamMode : uint8_t { bmRead, bmWrite, bmReadWrite };
class TBlobStream {
 public:
  TBlobStream(TField& field, TBlobStreamMode mode);
  // A write stream stores its bytes into the field when it is destroyed.
  ~TBlobStream();
  TBlobStream(const TBlobStream&) = delete;
  TBlobStream& operator=(const TBlobStream&) = delete;

  size_t Read(void* buffer, size_t count);
  void Write(const void* buffer, size_t count);
  void Truncate() { data_.resize(position_); }
  size_t Size() const { return data_.size(); }
  size_t Position() const { return position_; }
  void Seek(size_t position) { position_ = position < data_.size() ? position : data_.size(); }
  const std::string& Data() const { return data_; }

 private:
  TField& field_;
  TBlobStreamMode mode_;
  std::string data_;
  size_t position_ = 0;
  bool written_ = false;
};

class TFilterExpression;

class TDataSet {
 public:
  using NotifyEvent = std::function<void(TDataSet& dataSet)>;
  using ErrorEvent =
      std::function<void(TDataSet& dataSet, const std::exception& error, TDataAction& action)>;
  using FilterRecordEvent = std::function<void(TDataSet& dataSet, bool& accept)>;
  using DataEventHandler = std::function<void(TDataSet& dataSet, TDataEvent event, intptr_t info)>;

  TDataSet();
  virtual ~TDataSet();
  TDataSet(const TDataSet&) = delete;
  TDataSet& operator=(const TDataSet&) = delete;

  // --- state ----------------------------------------------------------------------------------
  TDataSetState State() const { return state_; }
  bool Active() const { return state_ != TDataSetState::dsInactive; }
  void SetActive(bool value) { value ? Open() : Close(); }
  void Open();
  void Close();
  // Whether the record being edited or inserted was changed by a field assignment.
  bool Modified() const { return modified_; }
  bool CanModify() const { return !readOnly_; }
  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool value) { readOnly_ = value; }

  // --- field definitions and fields -----------------------------------------------------------
  std::vector<TFieldDef>& FieldDefs() { return fieldDefs_; }
  const std::vector<TFieldDef>& FieldDefs() const { return fieldDefs_; }
  int FieldCount() const { return static_cast<int>(fields_.size()); }
  TField& Field(int index) const {
    // Asked for field by field in every walk over the fields: the check stays here, the error
    // apart.
    if (index < 0 || index >= FieldCount()) [[unlikely]] {
      FieldIndexError(index);
    }
    return *fields_[static_cast<size_t>(index)];
  }
  TField* FindField(std::string_view name) const;  // case-insensitive; nullptr when absent
  // Stands for the field list as it is: while it stays, the same field objects stand in the same
  // places (a name looked up finds what it found). Every change of the list gives a stamp no
  // data set showed before; a reopen that takes back the fields Close kept aside, in their
  // places, gives back the stamp they had. Never 0.
  uint64_t FieldListStamp() const { return fieldListStamp_; }
  // EDatabaseError "Feld 'X' nicht gefunden" when absent.
  TField& FieldByName(std::string_view name) const;
  // Adds a field of its own (a calculated or lookup field, or a persistent data field) to the
  // closed data set. Fields added before Open are kept; Open adds the definitions' fields that
  // are missing.
  TField& AddField(std::unique_ptr<TField> field);
  // Removes every field (closed data set only).
  void ClearFields();
  // Fields that Open created from the definitions are removed again by Close when true. They are
  // kept aside, and the next Open takes them again (made new) for definitions of the same name
  // and type, so that reopening the same columns creates no fields.
  bool DefaultFields() const { return defaultFields_; }

  // --- navigation -----------------------------------------------------------------------------
  void First();
  void Last();
  void Next() { MoveBy(1); }
  void Prior() { MoveBy(-1); }
  int MoveBy(int distance);
  bool Eof() const { return eof_; }
  bool Bof() const { return bof_; }
  bool IsEmpty() const { return RecordCount() == 0; }
  // Rows visible through the filter.
  int RecordCount() const;
  // 1-based position of the current row among the visible rows; -1 in insert state and when
  // there is no row.
  int RecNo() const;
  void SetRecNo(int recNo);

  TBookmark GetBookmark() const;
  bool BookmarkValid(TBookmark bookmark) const;
  // EDatabaseError when the row is gone or hidden by the filter.
  void GotoBookmark(TBookmark bookmark);

  // Moves to the first visible row whose KeyFields ("A;B") equal KeyValues (a single value or
  // an array for several fields). A null value matches a null field.
  bool Locate(std::string_view keyFields, const Variant& keyValues, TLocateOptions options = 0);
  // The ResultFields ("X" or "X;Y": an array) of the first visible row whose KeyFields equal
  // KeyValues, without moving the cursor; Null when none.
  Variant Lookup(std::string_view keyFields, const Variant& keyValues,
                 std::string_view resultFields);

  // --- editing --------------------------------------------------------------------------------
  void Insert();
  void Append();
  void Edit();
  virtual void Post();
  virtual void Cancel();
  void Delete();
  // Posts a modified pending edit, cancels an unmodified one; nothing in browse state.
  void CheckBrowseMode();
  // Removes every row (inactive: nothing).
  void EmptyDataSet();
  // Appends a whole row (values in field order, calculated and lookup fields ignored) in browse
  // state without events or checks; the cursor does not move. For bulk loading.
  void AppendRecordDirect(std::vector<Variant> values);

  // What a Post or a Delete is about to change in the rows, taken just before it, so that the
  // change can be taken back when the work it belongs to is not stored after all (its server
  // transaction failed at the COMMIT): the data set then shows the rows as the database still
  // holds them, and the edit as it stood before the Post, to be posted again or cancelled.
  struct TRowChangeMemo {
    TDataSetState State = TDataSetState::dsInactive;  // dsEdit, dsInsert, or dsBrowse (a Delete)
    std::vector<Variant> Edited;                      // the record being edited (edit states)
    bool Modified = false;
    int InsertPos = -1;
    TBookmark Id = 0;  // the row edited or deleted; for an insert, the Id the new row gets
    std::vector<Variant> Before;  // the row edited or deleted, as it was stored
    int StorageIndex = -1, ViewIndex = -1;
  };
  TRowChangeMemo MemoBeforeChange() const;
  // Takes back what the Post or Delete after `memo` changed in the rows, without events: an
  // inserted row goes, an edited row gets its stored values back, a deleted one returns to its
  // place; an edit or insert is pending again with its values. Nothing when the change did not
  // reach the rows (the data set is still in the memo's edit state).
  void TakeBackChange(const TRowChangeMemo& memo);

  // --- controls -------------------------------------------------------------------------------
  void DisableControls();
  void EnableControls();
  bool ControlsDisabled() const { return disableCount_ > 0; }
  // Observers of the data events (data sources); run by DataEvent unless controls are disabled.
  DataEventHandler OnDataEvent;

  // --- filter ---------------------------------------------------------------------------------
  const std::string& Filter() const { return filterText_; }
  // EDatabaseError when the expression does not parse.
  void SetFilter(const std::string& text);
  bool Filtered() const { return filtered_; }
  void SetFiltered(bool value);
  TFilterOptions FilterOptions() const { return filterOptions_; }
  void SetFilterOptions(TFilterOptions options);
  const FilterRecordEvent& OnFilterRecord() const { return onFilterRecord_; }
  virtual void SetOnFilterRecord(FilterRecordEvent handler);

  // --- the active record ----------------------------------------------------------------------
  // The values of the visible row at `recNo` (1-based), calculated fields computed, without
  // moving the cursor; nullptr when out of range. The values are a copy that the next call
  // overwrites (the row itself stays compact).
  const std::vector<Variant>* RecordValues(int recNo);
  // The stored row visible at `recNo` (1-based) as it lies, without a copy and without its
  // calculated values (a data field's value: ValueInto at the field's index); nullptr when out of
  // range.
  const TRecord* VisibleRecord(int recNo) const {
    return recNo >= 1 && recNo <= static_cast<int>(view_.size()) ? view_[recNo - 1] : nullptr;
  }
  // Rows in storage order (the filter ignored): count and values by 0-based sequence index.
  int StoredRecordCount() const { return static_cast<int>(rows_.size()); }
  const TRecord& StoredRecord(int index) const { return *rows_.at(index); }
  // As RecordValues, for the row at a 0-based sequence index (the filter ignored).
  const std::vector<Variant>* StoredRecordValues(int index);
  // The value of calculated or lookup field `field` in the row the cursor shows in browse state
  // (as Value gives it when no subclass serves reads of its own: Null for none).
  Variant ShownCalcValue(const TField& field) const {
    const auto index = static_cast<size_t>(field.Index());
    if (index >= activeCalc_.size() || activeCalc_[index].IsNullOrEmpty()) return Variant::Null();
    return activeCalc_[index];
  }
  // The stored row the cursor shows in browse state; nullptr in any other state and when there
  // is no row. It stays the same row (and unchanged) until BeforeRowsChange is called.
  const TRecord* CurrentRecord() const {
    return state_ == TDataSetState::dsBrowse && cur_ >= 0 && cur_ < static_cast<int>(view_.size())
               ? view_[cur_]
               : nullptr;
  }

  // Field data seams: read and write the value of a field in the active record. A subclass may
  // serve reads from a buffer of its own.
  virtual bool GetFieldData(const TField& field, Variant& value) const;
  virtual void SetFieldData(TField& field, const Variant& value);
  // The store behind SetFieldData: in edit or insert state the value goes into the record being
  // edited after the field's validation (calculated and lookup fields without it); with
  // ignoreReadOnly the field's read-only flag is not consulted (the table objects' direct set).
  void StoreFieldData(TField& field, const Variant& value, bool ignoreReadOnly);
  virtual std::unique_ptr<TBlobStream> CreateBlobStream(TField& field, TBlobStreamMode mode);

  // Computes the calculated and lookup fields of the active record (OnCalcFields).
  void CalculateFields();

  // --- events ---------------------------------------------------------------------------------
  NotifyEvent BeforeOpen, AfterOpen, BeforeClose, AfterClose;
  NotifyEvent BeforeInsert, AfterInsert, BeforeEdit, AfterEdit;
  NotifyEvent BeforePost, AfterPost, BeforeCancel, AfterCancel;
  NotifyEvent BeforeDelete, AfterDelete, BeforeScroll, AfterScroll, AfterRefresh;
  NotifyEvent OnCalcFields, OnNewRecord;
  ErrorEvent OnPostError, OnDeleteError, OnEditError;

 protected:
  // Seams for subclasses. OpenCursor fills FieldDefs and the rows (AddRow); the base builds
  // fields (CreateFields) and runs InternalOpen.
  virtual void OpenCursor();
  virtual void InternalOpen();
  virtual void InternalClose();
  // Creates the fields from FieldDefs for definitions without a field (CreateField makes one);
  // then orders them: the definitions' data fields in definition order, then the others.
  virtual void CreateFields();
  virtual std::unique_ptr<TField> CreateField(const TFieldDef& def);
  // Whether the subclass assigns OnValidate, OnChange and OnSetText of every field anew once
  // CreateFields has made them: a field kept over a close then keeps those three as they are
  // until then, instead of losing them first.
  virtual bool FieldHooksAssignedAnew() const { return false; }
  // Said by OpenCursor: FieldDefs are, in every part, those the last open made its fields from
  // (the subclass knows by what made them, and nobody changed them while the data set was open).
  // The fields Close kept aside, once taken back after a comparison with the same definitions,
  // come back without comparing their names again. Holds for the open that is running only.
  void DefsAsAtLastOpen() { defsAsAtLastOpen_ = true; }
  // Required-field check (EDatabaseError "Feld 'X' muss einen Wert haben"), then the store.
  virtual void InternalPost();
  virtual void InternalDelete();
  virtual void InternalCancel();
  virtual void InternalEdit();
  virtual void CheckRequiredFields();
  // Data events: notifies OnDataEvent unless controls are disabled.
  virtual void DataEvent(TDataEvent event, intptr_t info);

  // Event dispatchers; a subclass may override them to do its own work in the platform's order.
  virtual void FireBeforeOpen() { Fire(BeforeOpen); }
  virtual void FireAfterOpen() { Fire(AfterOpen); }
  virtual void FireBeforeClose() { Fire(BeforeClose); }
  virtual void FireAfterClose() { Fire(AfterClose); }
  virtual void FireBeforeInsert() { Fire(BeforeInsert); }
  virtual void FireAfterInsert() { Fire(AfterInsert); }
  virtual void FireBeforeEdit() { Fire(BeforeEdit); }
  virtual void FireAfterEdit() { Fire(AfterEdit); }
  virtual void FireBeforePost() { Fire(BeforePost); }
  virtual void FireAfterPost() { Fire(AfterPost); }
  virtual void FireBeforeCancel() { Fire(BeforeCancel); }
  virtual void FireAfterCancel() { Fire(AfterCancel); }
  virtual void FireBeforeDelete() { Fire(BeforeDelete); }
  virtual void FireAfterDelete() { Fire(AfterDelete); }
  virtual void FireBeforeScroll() { Fire(BeforeScroll); }
  virtual void FireAfterScroll() { Fire(AfterScroll); }
  virtual void FireOnCalcFields() { Fire(OnCalcFields); }
  virtual void FireOnNewRecord() { Fire(OnNewRecord); }

  // Called before stored rows change or go (a post, a delete, emptying, closing), while they
  // are still as they were: a subclass that refers to a row (CurrentRecord) takes what it needs
  // of it here.
  virtual void BeforeRowsChange() {}

  // Adds a row while the cursor opens (values in field-definition order are mapped to fields
  // by name in CreateFields; rows added here are in field order once fields exist).
  void AddRow(std::vector<Variant> values);
  // Rows handed over by OpenCursor, in FieldDefs order.
  TRowStore pendingRows_;

  void CheckActive() const;
  void SetState(TDataSetState state);
  // Leaves the data set inactive without events, data events or checks: a pending edit or
  // insert is dropped, never posted, as Close drops it. For an owner that is being freed, which
  // may neither write, run handlers nor raise.
  void CloseQuietly() noexcept;

 private:
  friend class TField;
  void Fire(const NotifyEvent& event) {
    if (event) event(*this);
  }
  void CheckOperation(void (TDataSet::*operation)(), const ErrorEvent& handler);
  // The field of definition `def` (the one at place `hint` when it has the name, the usual case,
  // else by name); nullptr when none.
  TField* FieldOfDef(size_t hint, const std::string& name) const;
  // A field kept by the last Close for this definition, made new; nullptr when none.
  std::unique_ptr<TField> TakeRetiredField(size_t hint, const TFieldDef& def);
  void BeginInsertAppend(bool append);
  void RebuildView();
  bool RecordAccepted(const TRecord& record);
  // Computes the calculated and lookup fields of a row into `values` (of the field count): the
  // data fields read from `record`, or from `values` themselves when `record` is nullptr (the
  // edit buffer, a decoded copy).
  void ComputeCalcFields(const TRecord* record, std::vector<Variant>& values);
  // A data field's value of the row being calculated or filtered.
  Variant TempValue(int index) const;
  void AfterRowsChanged();
  int StorageIndexOf(const TRecord* record) const;
  // `calc` holds the calculated values of `record` (nullptr: none computed).
  bool MatchKeys(const TRecord& record, const std::vector<Variant>* calc,
                 const std::vector<TField*>& fields, const std::vector<Variant>& keys,
                 TLocateOptions options) const;
  // A row of these values to store: compact when every data value has a compact form and the
  // data fields come first, else in variants.
  TRecord MakeStoredRecord(std::vector<Variant> values);
  // The value of a stored row's field: a data field's from the row, a calculated one's from the
  // values computed for the row the cursor shows.
  Variant StoredValue(const TRecord& record, const TField& field) const;
  std::vector<Variant> KeyList(size_t count, const Variant& keyValues) const;
  void Resync();
  void FreeEditBuffer();

  TDataSetState state_ = TDataSetState::dsInactive;
  bool readOnly_ = false;
  bool modified_ = false;
  bool eof_ = true;
  bool bof_ = true;
  bool defaultFields_ = false;
  int disableCount_ = 0;
  bool pendingChange_ = false;
  std::vector<TFieldDef> fieldDefs_;
  std::vector<std::unique_ptr<TField>> fields_;
  // The fields by name (FoldedNameHash): slots holding a field's index, -1 where empty, made at
  // the first look-up after the fields changed (FieldsChanged empties them).
  mutable std::vector<int> nameSlots_;
  // The fields found lately, by where the name asked for lies: callers ask again and again with
  // the same text (a relation's field names, literals), and a hit is checked against the field's
  // own name byte for byte, so another text that came to lie at the same place is looked up.
  struct NameHit {
    const char* Data = nullptr;
    size_t Size = 0;
    int Index = -1;
  };
  static constexpr size_t kNameHits = 16;
  mutable std::array<NameHit, kNameHits> nameHits_{};
  TField* FindFieldByHash(std::string_view name) const;
  // EListError for a field index out of range (Field).
  [[noreturn]] static void FieldIndexError(int index);
  // Every change of the field list: the look-ups above start anew, and fields kept aside by
  // Close no longer stand in one piece with those that stayed.
  void FieldsChanged() {
    nameSlots_.clear();
    nameHits_.fill(NameHit());
    retiredLead_ = false;
    retiredSlots_.clear();
    takenBack_ = false;
    fieldListStamp_ = NewFieldListStamp();
  }
  static uint64_t NewFieldListStamp();
  uint64_t fieldListStamp_ = NewFieldListStamp();
  uint64_t retiredListStamp_ = 0;  // the stamp of the list Close took the retired fields from
  // The default fields of the last open, taken off by Close for the next open.
  std::vector<std::unique_ptr<TField>> retiredFields_;
  // Whether those fields led the field list in the definitions' order, the fields that stayed
  // (calculated, lookup) following them: then retiredSlots_ holds the names' table of the whole
  // list as it stood (empty when none was made), and a reopen with the same definitions puts
  // everything back as it was (TakeBackRetiredFields).
  bool retiredLead_ = false;
  std::vector<int> retiredSlots_;
  std::array<NameHit, kNameHits> retiredHits_{};
  // CreateFields's way when the definitions are those the retired fields and the fields that
  // stayed were made for, in their places: false (nothing changed) when not.
  bool TakeBackRetiredFields();
  // Set by the last CreateFields: the fields stand where the definitions' rows put their values
  // (the definitions' data fields first and in their order, the others after them).
  bool fieldsInDefOrder_ = false;
  // See DefsAsAtLastOpen.
  bool defsAsAtLastOpen_ = false;
  // The field list is one that TakeBackRetiredFields compared with the definitions and took back
  // (or Close kept aside after that), unchanged since: the names matched those definitions.
  bool takenBack_ = false;
  bool hasCalcFields_ = false;

  std::vector<TRowStore> stores_;  // the loaded rows of rows_ (declared first: freed last)
  std::vector<TRecordPtr> rows_;   // storage order
  std::vector<TRecord*> view_;     // visible rows in storage order
  int cur_ = -1;                   // index into view_
  TBookmark nextId_ = 1;

  // Edit and insert state: the record being edited; in insert state its view position.
  std::unique_ptr<TRecord> editBuffer_;
  int insertPos_ = -1;
  // Calc and filter state: the record being computed or filtered, its data values read from
  // tempRecord_ (when set, else from tempValues_) and its calculated values in tempValues_.
  const TRecord* tempRecord_ = nullptr;
  std::vector<Variant>* tempValues_ = nullptr;
  TDataSetState savedState_ = TDataSetState::dsInactive;
  // The calculated values of the row the cursor shows in browse state (by field index; the
  // data fields' places unused), and of the rows a filter, Locate or Lookup looks at.
  std::vector<Variant> activeCalc_;
  std::vector<Variant> filterCalc_;
  std::vector<Variant> searchCalc_;
  // The copy RecordValues gives.
  std::vector<Variant> recordValues_;
  // The data fields that lead the field list and are all of them; 0 when a data field follows
  // a calculated or lookup one (rows then stay in variants).
  size_t compactWidth_ = 0;
  TCompactRow::Builder rowBuilder_;

  std::string filterText_;
  std::unique_ptr<TFilterExpression> filterExpr_;
  bool filtered_ = false;
  TFilterOptions filterOptions_ = 0;
  FilterRecordEvent onFilterRecord_;
};

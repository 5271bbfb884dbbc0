/*
 * Implements the in-memory data set. rows_ holds the stored records in storage order, view_ holds
 * those the filter accepts, and cur_ indexes view_, with -1 for no row. Open runs OpenCursor,
 * which fills pendingRows_; InternalOpen then builds the fields from the definitions, fits the
 * rows to them and builds the view. Close keeps the row memory and sets the definition fields
 * aside, so a reopen with the same definitions takes them back. Field reads go through
 * GetFieldData, which picks the row, the edit buffer or the temporary values by state_; edits live
 * in editBuffer_ until Post stores them or Cancel drops them.
 */
#include "platform/dataset/DataSet.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cctype>
#include <cstdint>
#include <cstring>

#include "platform/base/FoldedNameHash.h"
#include "platform/base/SameName.h"
#include "platform/base/ScopeGuard.h"
#include "platform/dataset/DataSetFilter.h"

namespace {

bool IsEditState(TDataSetState s) {
  return s == TDataSetState::dsEdit || s == TDataSetState::dsInsert;
}

// Whether a field's name is the name asked for: the same bytes mostly (the name as the field
// was made with it), compared in one piece; otherwise the same name with its case ignored.
bool SameBytesOrName(std::string_view fieldName, std::string_view name) {
  // Names of different lengths count as different before SameName is asked. Two empty names are
  // equal.
  if (fieldName.size() != name.size()) return false;
  return name.empty() || std::memcmp(fieldName.data(), name.data(), name.size()) == 0 ||
         SameName(fieldName, name);
}

}  // namespace

// --- blob stream ---------------------------------------------------------------------------

TBlobStream::TBlobStream(TField& field, TBlobStreamMode mode) : field_(field), mode_(mode) {
  // A read or read-write stream starts from the field's current text. A write-only stream starts
  // empty, so what is written replaces the whole value.
  if (mode != TBlobStreamMode::bmWrite) data_ = field.AsString();
}

TBlobStream::~TBlobStream() {
  // Only a stream that was written to and is not read-only stores its data back, on destruction.
  // An empty result stores Null.
  if (written_ && mode_ != TBlobStreamMode::bmRead) {
    try {
      field_.SetValue(data_.empty() ? Variant::Null() : Variant(data_));
    } catch (...) {
      // A destructor must not throw; the field keeps its old contents.
    }
  }
}

size_t TBlobStream::Read(void* buffer, size_t count) {
  size_t n = std::min(count, data_.size() - position_);
  if (n > 0) std::memcpy(buffer, data_.data() + position_, n);
  position_ += n;
  return n;
}

void TBlobStream::Write(const void* buffer, size_t count) {
  if (mode_ == TBlobStreamMode::bmRead) throw EDatabaseError("Blob-Stream ist nur lesbar");
  // Writing past the end grows the data; writing inside it overwrites. For example, "abcd" at
  // position 2 with 4 bytes written becomes 6 bytes long.
  if (position_ + count > data_.size()) data_.resize(position_ + count);
  if (count > 0) std::memcpy(data_.data() + position_, buffer, count);
  position_ += count;
  written_ = true;
}

// --- data set ------------------------------------------------------------------------------

uint64_t TDataSet::NewFieldListStamp() {
  // One counter serves the whole process. The first stamp is 1, and each call returns a value no
  // earlier call returned. Relaxed ordering is enough because only uniqueness matters.
  static std::atomic<uint64_t> last{0};
  return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

TDataSet::TDataSet() = default;

TDataSet::~TDataSet() {
  // Destruction closes without events.
  for (auto& f : fields_) f->dataSet_ = nullptr;
}

void TDataSet::CheckActive() const {
  if (!Active()) throw EDatabaseError("Operation bei geschlossener Datenmenge nicht ausführbar");
}

// A change of state clears modified_ and sends deUpdateState. Setting the same state again does
// neither.
void TDataSet::SetState(TDataSetState state) {
  if (state_ == state) return;
  state_ = state;
  modified_ = false;
  DataEvent(TDataEvent::deUpdateState, 0);
}

void TDataSet::FieldIndexError(int index) {
  throw EListError("Listenindex überschreitet das Maximum (" + std::to_string(index) + ")");
}

TField* TDataSet::FindField(std::string_view name) const {
  // A cache of recent hits, keyed by where the name's bytes lie, so a caller that asks again with
  // the same string object or literal finds its slot. The mask assumes kNameHits is a power of
  // two.
  const auto at = reinterpret_cast<uintptr_t>(name.data());
  NameHit& hit = nameHits_[((at >> 3) ^ (at >> 9)) & (kNameHits - 1)];
  // An entry is used only if its index still lies in the list and the field there carries exactly
  // these bytes. An entry left from an older field list, or an address reused for another name,
  // falls through to the hash search.
  if (hit.Data == name.data() && hit.Size == name.size() && hit.Index >= 0 &&
      static_cast<size_t>(hit.Index) < fields_.size()) {
    TField* f = fields_[static_cast<size_t>(hit.Index)].get();
    // The same bytes as the name of the field found for them: the same field (the first of those
    // whose names SameName finds equal, as the look-up below finds it).
    if (f->name_.size() == name.size() &&
        std::memcmp(f->name_.data(), name.data(), name.size()) == 0) {
      return f;
    }
  }
  TField* f = FindFieldByHash(name);
  // Only hits are remembered. A name that is not found is searched for again on every call.
  if (f != nullptr) hit = NameHit{name.data(), name.size(), f->index_};
  return f;
}

TField* TDataSet::FindFieldByHash(std::string_view name) const {
  // A few fields are compared one by one; more are looked up by their names' hash (a table
  // object's fields are asked for by name on every detail sync and field read).
  constexpr size_t kFewFields = 6;
  // With up to six fields, the fields are walked in order, which returns the first of the names
  // SameName finds equal.
  if (fields_.size() <= kFewFields) {
    for (auto& f : fields_) {
      if (SameBytesOrName(f->name_, name)) return f.get();
    }
    return nullptr;
  }
  if (nameSlots_.empty()) {
    // The table is built on the first look-up while it is empty, with twice as many slots as
    // fields, rounded up to a power of two. Seven fields give 16 slots, so some slot always stays
    // -1 and every probe ends.
    nameSlots_.assign(std::bit_ceil(2 * fields_.size()), -1);
    const size_t mask = nameSlots_.size() - 1;
    // In field order, the first of equal names first: the one a walk in order would find.
    for (size_t i = 0; i < fields_.size(); ++i) {
      size_t at = FoldedNameHash(fields_[i]->FieldName()) & mask;
      while (nameSlots_[at] >= 0) at = (at + 1) & mask;
      nameSlots_[at] = static_cast<int>(i);
    }
  }
  const size_t mask = nameSlots_.size() - 1;
  // The search walks the chain from the name's hash to the first empty slot. A name that no field
  // carries ends there with nullptr.
  for (size_t at = FoldedNameHash(name) & mask; nameSlots_[at] >= 0; at = (at + 1) & mask) {
    TField* f = fields_[static_cast<size_t>(nameSlots_[at])].get();
    if (SameBytesOrName(f->name_, name)) return f;
  }
  return nullptr;
}

TField& TDataSet::FieldByName(std::string_view name) const {
  TField* f = FindField(name);
  if (f == nullptr) throw EDatabaseError("Feld '" + std::string(name) + "' nicht gefunden");
  return *f;
}

TField& TDataSet::AddField(std::unique_ptr<TField> field) {
  // Fields can be added only while the data set is closed. The new field's index_ is its position
  // at the end of the list.
  if (Active()) throw EDatabaseError("Operation bei geöffneter Datenmenge nicht ausführbar");
  field->dataSet_ = this;
  field->index_ = FieldCount();
  fields_.push_back(std::move(field));
  FieldsChanged();
  return *fields_.back();
}

void TDataSet::ClearFields() {
  if (Active()) throw EDatabaseError("Operation bei geöffneter Datenmenge nicht ausführbar");
  // The fields are detached and destroyed, and the retired ones go too. Clearing defaultFields_
  // means the next Close retires nothing.
  for (auto& f : fields_) f->dataSet_ = nullptr;
  fields_.clear();
  retiredFields_.clear();
  FieldsChanged();
  defaultFields_ = false;
}

TField* TDataSet::FieldOfDef(size_t hint, const std::string& name) const {
  // Definition d usually stands at position d, because CreateFields puts data fields in definition
  // order. That slot is checked first, as bytes and then with SameName, before FindField.
  if (hint < fields_.size() && fields_[hint] &&
      (fields_[hint]->name_ == name || SameName(fields_[hint]->name_, name))) {
    return fields_[hint].get();
  }
  return FindField(name);
}

std::unique_ptr<TField> TDataSet::TakeRetiredField(size_t hint, const TFieldDef& def) {
  const auto fits = [&](const std::unique_ptr<TField>& f) {
    return f && f->type_ == def.DataType && f->name_ == def.Name;
  };
  // A retired field is reused only for a definition of the same type with exactly the same name
  // bytes; SameName is not used here. The definition's own index is tried first, then the first
  // fitting field. A slot already taken is null and never fits again.
  size_t at = hint < retiredFields_.size() && fits(retiredFields_[hint]) ? hint : SIZE_MAX;
  for (size_t i = 0; at == SIZE_MAX && i < retiredFields_.size(); ++i) {
    if (fits(retiredFields_[i])) at = i;
  }
  if (at == SIZE_MAX) return nullptr;
  std::unique_ptr<TField> field = std::move(retiredFields_[at]);
  field->Reset(def, FieldHooksAssignedAnew());
  return field;
}

// --- open and close ------------------------------------------------------------------------

void TDataSet::Open() {
  if (Active()) return;
  FireBeforeOpen();
  defsAsAtLastOpen_ = false;
  try {
    OpenCursor();
    InternalOpen();
  } catch (...) {
    // On failure the state becomes inactive without an event, and InternalClose undoes what was
    // loaded. BeforeOpen has already fired, but AfterOpen never does.
    state_ = TDataSetState::dsInactive;
    InternalClose();
    throw;
  }
  // The cursor stands on the first visible row with bof_ set. With no visible row, cur_ is -1 and
  // eof_ is set as well.
  cur_ = view_.empty() ? -1 : 0;
  bof_ = true;
  eof_ = view_.empty();
  SetState(TDataSetState::dsBrowse);
  // The first row's calculated values are ready before the AfterOpen handlers can read them, and
  // AfterScroll fires only when there is a row.
  if (cur_ >= 0) CalculateFields();
  DataEvent(TDataEvent::deLayoutChange, 0);
  FireAfterOpen();
  if (!IsEmpty()) FireAfterScroll();
}

// The base class delivers nothing here. Its rows are those AddRow queued in pendingRows_ before
// Open.
void TDataSet::OpenCursor() {}

std::unique_ptr<TField> TDataSet::CreateField(const TFieldDef& def) {
  auto f = std::make_unique<TField>(def.Name, def.DataType, def.Size);
  f->SetPrecision(def.Precision);
  f->SetRequired(def.Required);
  return f;
}

bool TDataSet::TakeBackRetiredFields() {
  // This runs only after a Close that set the data fields aside as the leading block of the list.
  if (!retiredLead_) return false;
  const size_t lead = retiredFields_.size();
  const size_t count = lead + fields_.size();
  // The definitions must cover the retired fields and then every field that stayed. For example, 3
  // retired data fields plus 1 calculated field need exactly 4 definitions.
  if (lead == 0 || fieldDefs_.size() != count) return false;
  // The same definitions as at the last open, whose take-back compared these very fields (names
  // never change) with them: the names are not compared again.
  const bool namesMatched = defsAsAtLastOpen_ && takenBack_;
  for (size_t d = 0; d < lead; ++d) {
    const TField& f = *retiredFields_[d];
    // The type is compared every time. A reopened statement whose column changed type gets new
    // fields instead.
    if (f.type_ != fieldDefs_[d].DataType) return false;
    if (!namesMatched && f.name_ != fieldDefs_[d].Name) return false;
  }
  // The fields that stayed (calculated, lookup) are those of the definitions after the data
  // fields, in their order, and none of them stands for one of the data fields' definitions.
  for (size_t i = 0; i < fields_.size(); ++i) {
    const TField& f = *fields_[i];
    // A data field among the fields that stayed means this is not the list Close split.
    if (f.kind_ == TFieldKind::fkData) return false;
    if (namesMatched) continue;
    if (f.name_ != fieldDefs_[lead + i].Name) return false;
    for (size_t d = 0; d < lead; ++d) {
      // A stayed field named like a data definition would take that definition's place in
      // CreateFields, so the list is not taken back.
      if (SameName(f.name_, fieldDefs_[d].Name)) return false;
    }
  }
  // Everything stands where it stood before Close: the list goes back in one piece (in the
  // buffer it had), and so do the names' table and the look-ups made on it.
  std::vector<int> slots = std::move(retiredSlots_);
  // The swap puts the retired lead at the front, in its own buffer, and the stayed fields are
  // appended after it. Retired [A, B, C] and fields [X] give [A, B, C, X].
  fields_.swap(retiredFields_);
  for (auto& f : retiredFields_) fields_.push_back(std::move(f));
  retiredFields_.clear();
  for (size_t d = 0; d < lead; ++d) {
    fields_[d]->Reset(fieldDefs_[d], FieldHooksAssignedAnew());
    fields_[d]->dataSet_ = this;
  }
  for (size_t i = 0; i < count; ++i) fields_[i]->index_ = static_cast<int>(i);
  // The names' table, the hits and the list stamp saved at Close are restored after FieldsChanged.
  // Names and positions are what they were, so their entries still hold.
  FieldsChanged();  // (leaves retiredHits_ as it is)
  nameSlots_ = std::move(slots);
  nameHits_ = retiredHits_;
  defaultFields_ = true;
  takenBack_ = true;
  fieldListStamp_ = retiredListStamp_;
  return true;
}

void TDataSet::CreateFields() {
  // Reopened with the definitions of the last open (a table object's statement read again): the
  // fields Close kept aside come back in their places, nothing looked for by name.
  const bool takenBack = TakeBackRetiredFields();
  defsAsAtLastOpen_ = false;
  // Taken-back fields are already in definition order, so InternalOpen needs no map for the rows.
  if (takenBack) {
    fieldsInDefOrder_ = true;
    return;
  }
  fieldsInDefOrder_ = false;
  bool any = false;
  for (size_t d = 0; d < fieldDefs_.size(); ++d) {
    const TFieldDef& def = fieldDefs_[d];
    // Not FindField: its table of names would be made anew for every field added here.
    bool present = d < fields_.size() && fields_[d] && SameName(fields_[d]->name_, def.Name);
    for (size_t i = 0; !present && i < fields_.size(); ++i) {
      present = SameName(fields_[i]->name_, def.Name);
    }
    if (present) continue;
    // A retired field of the same name and type is reused, which keeps the same object across a
    // reopen. Otherwise a new field is made.
    std::unique_ptr<TField> f = TakeRetiredField(d, def);
    if (!f) f = CreateField(def);
    f->dataSet_ = this;
    f->index_ = FieldCount();
    fields_.push_back(std::move(f));
    FieldsChanged();
    any = true;
  }
  retiredFields_.clear();
  // defaultFields_ marks that fields were made from the definitions, so Close retires them. If
  // none was made, it keeps its earlier value.
  if (any) defaultFields_ = true;
  // Data fields in definition order first, then the others (calculated, lookup, fields
  // without definition) in the order they were added: rows are stored in field order.
  std::vector<std::unique_ptr<TField>> ordered;
  ordered.reserve(fields_.size());
  for (size_t d = 0; d < fieldDefs_.size(); ++d) {
    const auto isOf = [&](const std::unique_ptr<TField>& f) {
      return f && f->FieldKind() == TFieldKind::fkData &&
             (f->name_ == fieldDefs_[d].Name || SameName(f->name_, fieldDefs_[d].Name));
    };
    // Each definition takes its data field from position d if it is there, else the first one with
    // its name; a moved field leaves a null slot. For example, definitions [ID, NAME] and fields
    // [Calc, NAME, ID] give [ID, NAME, Calc].
    if (d < fields_.size() && isOf(fields_[d])) {
      ordered.push_back(std::move(fields_[d]));
      continue;
    }
    for (auto& f : fields_) {
      if (isOf(f)) {
        ordered.push_back(std::move(f));
        break;
      }
    }
  }
  for (auto& f : fields_) {
    if (f) ordered.push_back(std::move(f));
  }
  fields_ = std::move(ordered);
  FieldsChanged();
  for (size_t i = 0; i < fields_.size(); ++i) fields_[i]->index_ = static_cast<int>(i);
}

void TDataSet::InternalOpen() {
  CreateFields();
  hasCalcFields_ = false;
  size_t leadingData = 0;
  bool dataAfterOthers = false;
  for (auto& f : fields_) {
    if (f->FieldKind() != TFieldKind::fkData) {
      hasCalcFields_ = true;
    } else if (hasCalcFields_) {
      dataAfterOthers = true;
    } else {
      ++leadingData;
    }
  }
  // Rows are stored compact only when all data fields lead. [ID, NAME, Calc] gives 2, while [ID,
  // Calc, NAME] gives 0, and then every row stays in variants.
  compactWidth_ = dataAfterOthers ? 0 : leadingData;
  // Map the rows the cursor delivered (definition order) onto the fields; fields taken back in
  // their places need none.
  std::vector<int> map;
  bool identity = fieldsInDefOrder_;
  if (!identity) {
    map.reserve(fieldDefs_.size());
    for (size_t d = 0; d < fieldDefs_.size(); ++d) {
      // map[d] is the index of the data field that definition d fills, or -1 when there is none (a
      // calculated or lookup definition, or no field with that name).
      TField* f = FieldOfDef(d, fieldDefs_[d].Name);
      map.push_back(f != nullptr && f->FieldKind() == TFieldKind::fkData ? f->Index() : -1);
    }
    // The definitions' data fields first and in their order, the definitions of calculated and
    // lookup fields (which have no value in the rows) after them: the rows are taken as they
    // are, compact ones staying compact.
    identity = map.size() <= fields_.size();
    bool mapped = true;
    for (size_t i = 0; identity && i < map.size(); ++i) {
      if (map[i] < 0) {
        mapped = false;
      } else {
        identity = mapped && map[i] == static_cast<int>(i);
      }
    }
  }
  // The records stay where the cursor loaded them: the data set keeps their store (an empty
  // one stays for the next open's rows).
  TRowStore loaded = std::move(pendingRows_);
  // A cursor that delivered no row leaves its store in pendingRows_, so its memory serves the next
  // open.
  if (loaded.Size() == 0) {
    pendingRows_ = std::move(loaded);
  } else {
    // The store moves into stores_, and rows_ points at the store's records with a release flag of
    // false.
    TRowStore& store = stores_.emplace_back(std::move(loaded));
    rows_.reserve(rows_.size() + store.Size());
    store.ForEach([&](TRecord& row) {
      if (identity) {
        // In identity order a row only gets the width of the field list, so a compact row stays
        // compact.
        row.SetWidth(fields_.size());
      } else {
        // Otherwise the row is rebuilt in variants at its fields' positions: map [1, 0] turns
        // given [a, b] into [b, a]. Values of unmapped definitions are dropped.
        std::vector<Variant> values(fields_.size());
        std::vector<Variant>& given = row.Values();
        for (size_t i = 0; i < map.size() && i < given.size(); ++i) {
          if (map[i] >= 0) values[map[i]] = std::move(given[i]);
        }
        row = TRecord(std::move(values));
      }
      // Ids keep rising across opens, since InternalClose does not reset nextId_. A bookmark from
      // an earlier open matches no new row.
      row.Id = nextId_++;
      rows_.emplace_back(&row, TRecordRelease{false});
    });
  }
  state_ = TDataSetState::dsBrowse;  // the filter reads fields
  RebuildView();
}

void TDataSet::Close() {
  if (!Active()) return;
  // The order is: BeforeClose, then a pending edit is dropped without Post, the state turns
  // inactive with its event, the rows and fields go, and deLayoutChange and AfterClose follow.
  FireBeforeClose();
  BeforeRowsChange();
  FreeEditBuffer();
  SetState(TDataSetState::dsInactive);
  InternalClose();
  DataEvent(TDataEvent::deLayoutChange, 0);
  FireAfterClose();
}

// Fires no event and cannot throw. modified_ is cleared here because SetState, which would
// otherwise clear it, is not called.
void TDataSet::CloseQuietly() noexcept {
  if (!Active()) return;
  FreeEditBuffer();
  state_ = TDataSetState::dsInactive;
  modified_ = false;
  // Not the virtual InternalClose: a subclass's part may be gone already.
  TDataSet::InternalClose();
}

void TDataSet::InternalClose() {
  rows_.clear();
  view_.clear();
  // The first store's memory (or that of the empty one the last open left) takes the next open's
  // rows: its records are empty now that the rows are gone.
  if (!stores_.empty()) pendingRows_ = std::move(stores_.front());
  stores_.clear();
  pendingRows_.Recycle();
  cur_ = -1;
  eof_ = bof_ = true;
  FreeEditBuffer();
  // Only fields made from the definitions are retired. Fields added by hand stay in the list, in
  // their order.
  if (defaultFields_) {
    // The data fields of the definitions go; they are kept aside for the next open.
    const auto fromDefs = [this](size_t i, const TField& f) {
      if (f.FieldKind() != TFieldKind::fkData) return false;
      // Fields made from the definitions carry their names as given: compared as bytes first.
      if (i < fieldDefs_.size() &&
          (fieldDefs_[i].Name == f.name_ || SameName(fieldDefs_[i].Name, f.name_))) {
        return true;
      }
      for (const TFieldDef& def : fieldDefs_) {
        if (SameName(def.Name, f.name_)) return true;
      }
      return false;
    };
    retiredFields_.clear();
    // Usually they lead the list in the definitions' order (CreateFields put them there) and
    // the others follow: then they go aside in one piece, with the names' table of the list.
    size_t lead = 0;
    while (lead < fields_.size() && lead < fieldDefs_.size() &&
           fields_[lead]->FieldKind() == TFieldKind::fkData &&
           (fieldDefs_[lead].Name == fields_[lead]->name_ ||
            SameName(fieldDefs_[lead].Name, fields_[lead]->name_))) {
      ++lead;
    }
    bool inLead = true;
    // If no field after the lead comes from the definitions, the lead goes aside in one piece.
    // Fields [ID, NAME, Calc] with definitions [ID, NAME] give lead 2, retiring [ID, NAME] and
    // leaving [Calc].
    for (size_t i = lead; inLead && i < fields_.size(); ++i) inLead = !fromDefs(i, *fields_[i]);
    std::vector<int> slots;
    if (inLead) {
      // The stamp, names' table and hits are saved before FieldsChanged, so that
      // TakeBackRetiredFields can restore them.
      retiredListStamp_ = fieldListStamp_;
      slots = std::move(nameSlots_);
      retiredHits_ = nameHits_;  // FieldsChanged below leaves it as it is
      retiredFields_.swap(fields_);
      for (size_t i = lead; i < retiredFields_.size(); ++i) {
        fields_.push_back(std::move(retiredFields_[i]));
      }
      retiredFields_.resize(lead);
      for (auto& f : retiredFields_) {
        f->dataSet_ = nullptr;
        f->index_ = -1;
      }
    } else {
      std::vector<std::unique_ptr<TField>> kept;
      for (size_t i = 0; i < fields_.size(); ++i) {
        std::unique_ptr<TField>& f = fields_[i];
        if (fromDefs(i, *f)) {
          f->dataSet_ = nullptr;
          f->index_ = -1;
          retiredFields_.push_back(std::move(f));
        } else {
          kept.push_back(std::move(f));
        }
      }
      fields_ = std::move(kept);
    }
    // takenBack_ is read before FieldsChanged and written back after it, but only for a lead
    // retired in one piece.
    const bool takenBack = takenBack_;
    FieldsChanged();
    for (size_t i = 0; i < fields_.size(); ++i) fields_[i]->index_ = static_cast<int>(i);
    defaultFields_ = false;
    if (inLead) {
      retiredLead_ = true;
      retiredSlots_ = std::move(slots);
      // The fields of a take-back, put aside as they stood: what it compared holds for them.
      takenBack_ = takenBack;
    }
  }
}

void TDataSet::AddRow(std::vector<Variant> values) { pendingRows_.Add(std::move(values)); }

void TDataSet::AppendRecordDirect(std::vector<Variant> values) {
  CheckActive();
  // The values are cut or padded to the field count. Slots of calculated and lookup fields are
  // cleared, since only data values are stored.
  values.resize(fields_.size());
  for (auto& f : fields_) {
    if (f->FieldKind() != TFieldKind::fkData) values[f->Index()] = Variant();
  }
  TRecordPtr row(std::make_unique<TRecord>(MakeStoredRecord(std::move(values))).release());
  row->Id = nextId_++;
  TRecord* raw = row.get();
  rows_.push_back(std::move(row));
  // No edit state, Required or ReadOnly check, or DataEvent is involved. The row is shown only if
  // the filter accepts it, and a data set with no current row moves to the first visible row.
  if (RecordAccepted(*raw)) view_.push_back(raw);
  if (cur_ < 0 && !view_.empty()) {
    cur_ = 0;
    CalculateFields();
  }
  eof_ = bof_ = view_.empty();
}

TRecord TDataSet::MakeStoredRecord(std::vector<Variant> values) {
  // A row is stored compact when compactWidth_ data fields lead and at least that many values are
  // given. Only those leading values are encoded, and a value without a compact form (an array)
  // keeps the whole row in variants.
  if (compactWidth_ > 0 && values.size() >= compactWidth_) {
    bool compact = true;
    for (size_t i = 0; compact && i < compactWidth_; ++i) compact = rowBuilder_.Add(values[i]);
    TCompactRow row = rowBuilder_.Finish();  // also drops a row that has no compact form
    if (compact) {
      TRecord record(std::move(row));
      // For example, compactWidth_ 2 and values [1, "x", calc] make a compact row of 2 values with
      // width 3.
      record.SetWidth(fields_.size());
      return record;
    }
  }
  values.resize(fields_.size());
  return TRecord(std::move(values));
}

Variant TDataSet::StoredValue(const TRecord& record, const TField& field) const {
  const auto index = static_cast<size_t>(field.Index());
  if (field.FieldKind() == TFieldKind::fkData) return record.Value(index);
  // Calculated and lookup values exist only for the current row, in activeCalc_, whatever record
  // is passed.
  return index < activeCalc_.size() ? activeCalc_[index] : Variant();
}

void TDataSet::EmptyDataSet() {
  // The data set stays open and in browse state, and any edit is dropped. Unlike Close, the stores
  // go without their memory being kept for the next rows.
  if (!Active()) return;
  BeforeRowsChange();
  FreeEditBuffer();
  SetState(TDataSetState::dsBrowse);
  rows_.clear();
  view_.clear();
  stores_.clear();
  cur_ = -1;
  eof_ = bof_ = true;
  DataEvent(TDataEvent::deDataSetChange, 0);
}

// --- view and filter -----------------------------------------------------------------------

bool TDataSet::RecordAccepted(const TRecord& record) {
  if (!filtered_ || (!filterExpr_ && !onFilterRecord_)) return true;
  // The row is read where it lies; only its calculated values are computed beside it.
  TValueRestorer state(state_, TDataSetState::dsFilter);
  TValueRestorer tempRecord(tempRecord_, &record);
  TValueRestorer temp(tempValues_, &filterCalc_);
  // During the check state_ is dsFilter, so field reads go to TempValue: data values from the
  // record, calculated ones from filterCalc_. All three settings are restored when the restorers
  // go, even on a throw.
  filterCalc_.resize(fields_.size());
  bool accept = true;
  // Calculated fields are computed first, so both the expression and the handler can use them.
  if (hasCalcFields_) ComputeCalcFields(&record, filterCalc_);
  if (filterExpr_) {
    accept = filterExpr_->Evaluate(
        [this](std::string_view name, Variant& value) {
          TField* f = FindField(name);
          if (f == nullptr) return false;
          value = TempValue(f->Index());
          return true;
        },
        (filterOptions_ & foCaseInsensitive) != 0);
  }
  // The handler runs only for rows the expression accepted, and it may still refuse them by
  // setting accept to false.
  if (accept && onFilterRecord_) onFilterRecord_(*this, accept);
  return accept;
}

void TDataSet::RebuildView() {
  view_.clear();
  view_.reserve(rows_.size());
  for (auto& r : rows_) {
    if (RecordAccepted(*r)) view_.push_back(r.get());
  }
}

void TDataSet::AfterRowsChanged() {
  // Rebuild the visible rows and keep the current row where possible.
  TRecord* current = cur_ >= 0 && cur_ < static_cast<int>(view_.size()) ? view_[cur_] : nullptr;
  int oldPos = cur_;
  RebuildView();
  cur_ = -1;
  if (current != nullptr) {
    auto it = std::find(view_.begin(), view_.end(), current);
    if (it != view_.end()) cur_ = static_cast<int>(it - view_.begin());
  }
  // The current row stays current if it is still visible. Otherwise the cursor keeps its position,
  // clamped: at position 5 with 3 rows left it moves to 2.
  if (cur_ < 0 && !view_.empty()) {
    cur_ = std::clamp(oldPos, 0, static_cast<int>(view_.size()) - 1);
  }
  eof_ = bof_ = view_.empty();
  if (cur_ >= 0) CalculateFields();
}

void TDataSet::SetFilter(const std::string& text) {
  std::unique_ptr<TFilterExpression> expr;
  // Text of only whitespace sets no expression, so filtering then relies on the handler alone.
  bool blank = std::all_of(text.begin(), text.end(),
                           [](char c) { return std::isspace(static_cast<unsigned char>(c)); });
  // The text is parsed before anything changes, so text that does not parse throws with the old
  // filter still in place. While closed or unfiltered, the text is only stored.
  if (!blank) expr = std::make_unique<TFilterExpression>(text);
  if (Active() && filtered_) CheckBrowseMode();
  std::string oldText = std::move(filterText_);
  std::unique_ptr<TFilterExpression> oldExpr = std::move(filterExpr_);
  filterText_ = text;
  filterExpr_ = std::move(expr);
  if (Active() && filtered_) {
    try {
      AfterRowsChanged();
    } catch (...) {
      // An expression that fails on the rows (an unknown field) leaves the old filter in force.
      filterText_ = std::move(oldText);
      filterExpr_ = std::move(oldExpr);
      // The old filter's view is rebuilt before the error goes on, so view_ matches the filter in
      // force.
      AfterRowsChanged();
      throw;
    }
    First();
  }
}

void TDataSet::SetFiltered(bool value) {
  if (filtered_ == value) return;
  if (Active()) CheckBrowseMode();
  filtered_ = value;
  if (Active()) {
    AfterRowsChanged();
    First();
  }
}

void TDataSet::SetFilterOptions(TFilterOptions options) {
  if (filterOptions_ == options) return;
  if (Active() && filtered_) CheckBrowseMode();
  filterOptions_ = options;
  if (Active() && filtered_) {
    AfterRowsChanged();
    First();
  }
}

void TDataSet::SetOnFilterRecord(FilterRecordEvent handler) {
  if (Active() && filtered_) CheckBrowseMode();
  onFilterRecord_ = std::move(handler);
  if (Active() && filtered_) {
    AfterRowsChanged();
    First();
  }
}

// --- calculated fields ---------------------------------------------------------------------

Variant TDataSet::TempValue(int index) const {
  if (index < 0 || index >= static_cast<int>(fields_.size())) return Variant();
  // With a record set (filter check, search, or calculation of a stored row), data fields come
  // from that record. Other fields, and every field when no record is set, come from tempValues_.
  if (tempRecord_ != nullptr && fields_[index]->FieldKind() == TFieldKind::fkData) {
    return tempRecord_->Value(static_cast<size_t>(index));
  }
  if (tempValues_ == nullptr || index >= static_cast<int>(tempValues_->size())) return Variant();
  return (*tempValues_)[index];
}

void TDataSet::ComputeCalcFields(const TRecord* record, std::vector<Variant>& values) {
  if (values.size() < fields_.size()) values.resize(fields_.size());
  TValueRestorer state(state_, TDataSetState::dsCalcFields);
  TValueRestorer tempRecord(tempRecord_, record);
  TValueRestorer temp(tempValues_, &values);
  // During the calculation state_ is dsCalcFields, so reads go through TempValue and handler
  // writes go into values. The old state returns afterwards, even on a throw.
  for (auto& f : fields_) {
    // Calculated values are reset to Empty first, so a value OnCalcFields does not set cannot
    // carry over from another row.
    if (f->FieldKind() == TFieldKind::fkCalculated) values[f->Index()] = Variant();
  }
  for (auto& f : fields_) {
    if (f->FieldKind() != TFieldKind::fkLookup) continue;
    Variant result = Variant::Null();
    if (f->LookupDataSet() != nullptr && f->LookupDataSet()->Active()) {
      std::vector<std::string> keys = SplitFieldNames(f->KeyFields());
      std::vector<Variant> keyValues;
      bool anyNull = false;
      for (const std::string& k : keys) {
        TField* kf = FindField(k);
        Variant v = kf != nullptr ? TempValue(kf->Index()) : Variant::Null();
        // KeyFields names fields of this data set; one key value is passed plain, several as an
        // array. Any null or empty key part, or a closed lookup data set, gives Null without a
        // search.
        if (v.IsNullOrEmpty()) anyNull = true;
        keyValues.push_back(v);
      }
      if (!anyNull && !keys.empty()) {
        result = f->LookupDataSet()->Lookup(
            f->LookupKeyFields(), keyValues.size() == 1 ? keyValues[0] : Variant::Array(keyValues),
            f->LookupResultField());
      }
    }
    values[f->Index()] = result;
  }
  // OnCalcFields runs last and sees the lookup values just computed.
  FireOnCalcFields();
}

void TDataSet::CalculateFields() {
  if (!hasCalcFields_) return;
  if (IsEditState(state_) && editBuffer_) {
    // While editing, values come from the edit buffer with no record, so lookups follow the keys
    // as typed.
    ComputeCalcFields(nullptr, editBuffer_->Values());
  } else if (cur_ >= 0 && cur_ < static_cast<int>(view_.size())) {
    ComputeCalcFields(view_[cur_], activeCalc_);
  }
}

// --- record access -------------------------------------------------------------------------

const std::vector<Variant>* TDataSet::RecordValues(int recNo) {
  // recNo counts from 1 in the view. The result points at one shared buffer, which the next call
  // of this method or StoredRecordValues overwrites.
  if (recNo < 1 || recNo > static_cast<int>(view_.size())) return nullptr;
  view_[recNo - 1]->CopyInto(recordValues_, fields_.size());
  if (hasCalcFields_) ComputeCalcFields(nullptr, recordValues_);
  return &recordValues_;
}

const std::vector<Variant>* TDataSet::StoredRecordValues(int index) {
  // index counts from 0 in storage order and also reaches rows the filter hides.
  if (index < 0 || index >= static_cast<int>(rows_.size())) return nullptr;
  rows_[index]->CopyInto(recordValues_, fields_.size());
  if (hasCalcFields_) ComputeCalcFields(nullptr, recordValues_);
  return &recordValues_;
}

bool TDataSet::GetFieldData(const TField& field, Variant& value) const {
  const int index = field.Index();
  // A field outside any list has no data. The result is false for Null or Empty, and the value is
  // written into value anyway.
  if (index < 0) return false;
  if (state_ == TDataSetState::dsBrowse && !hasCalcFields_) {
    // The usual read: a value of the row the cursor shows, decoded where it lies.
    if (cur_ < 0 || cur_ >= static_cast<int>(view_.size())) return false;
    view_[cur_]->ValueInto(static_cast<size_t>(index), value);
    return !value.IsNullOrEmpty();
  }
  switch (state_) {
    case TDataSetState::dsInactive:
      return false;
    case TDataSetState::dsCalcFields:
    case TDataSetState::dsFilter:
      value = TempValue(index);
      return !value.IsNullOrEmpty();
    case TDataSetState::dsEdit:
    case TDataSetState::dsInsert:
      // In edit states the edit buffer answers, and a field beyond it reads as no data. Without a
      // buffer, the current row answers.
      if (editBuffer_) {
        const std::vector<Variant>& values = editBuffer_->Values();
        if (index >= static_cast<int>(values.size())) return false;
        value = values[index];
        return !value.IsNullOrEmpty();
      }
      break;
    default:
      break;
  }
  // Any other state, such as browse with calculated fields, reads the current row, and reads
  // activeCalc_ for calculated and lookup fields.
  if (cur_ < 0 || cur_ >= static_cast<int>(view_.size())) return false;
  if (hasCalcFields_ && field.FieldKind() != TFieldKind::fkData) {
    if (index >= static_cast<int>(activeCalc_.size())) return false;
    value = activeCalc_[index];
  } else {
    // Decoded from the stored row: the row stays compact however often it is read.
    view_[cur_]->ValueInto(static_cast<size_t>(index), value);
  }
  return !value.IsNullOrEmpty();
}

void TDataSet::SetFieldData(TField& field, const Variant& value) {
  StoreFieldData(field, value, false);
}

void TDataSet::StoreFieldData(TField& field, const Variant& value, bool ignoreReadOnly) {
  // Edit and insert states, dsCalcFields and dsSetKey pass this check. Any other state throws.
  bool calcState = state_ == TDataSetState::dsCalcFields;
  if (!IsEditState(state_) && !calcState && state_ != TDataSetState::dsSetKey) {
    throw EDatabaseError("Datenmenge befindet sich nicht im Editier- oder Einfügemodus");
  }
  bool data = field.FieldKind() == TFieldKind::fkData;
  if (calcState) {
    // During calculation only calculated and lookup fields may be set, and their values go into
    // the values being computed.
    if (data) throw EDatabaseError("Datenmenge befindet sich nicht im Editier- oder Einfügemodus");
    (*tempValues_)[field.Index()] = value;
    return;
  }
  // ReadOnly and Validate apply to data fields only. ignoreReadOnly skips the ReadOnly check but
  // not Validate, which may throw before anything is stored.
  if (data && field.ReadOnly() && !ignoreReadOnly) {
    throw EDatabaseError("Feld '" + field.DisplayLabel() + "' kann nicht modifiziert werden");
  }
  if (data) field.Validate(value);
  // The handler may have changed state (it should not); write into the current edit buffer.
  if (!editBuffer_)
    throw EDatabaseError("Datenmenge befindet sich nicht im Editier- oder Einfügemodus");
  editBuffer_->Values()[field.Index()] = value;
  modified_ = true;
  // A changed data value can change calculated ones, so they are recomputed before controls hear
  // of the change and before the field's Change runs.
  if (data && hasCalcFields_) CalculateFields();
  DataEvent(TDataEvent::deFieldChange, field.Index());
  field.Change();
}

std::unique_ptr<TBlobStream> TDataSet::CreateBlobStream(TField& field, TBlobStreamMode mode) {
  return std::make_unique<TBlobStream>(field, mode);
}

// --- data events ---------------------------------------------------------------------------

void TDataSet::DataEvent(TDataEvent event, intptr_t info) {
  // While controls are disabled, events are dropped but remembered, except deCheckBrowseMode.
  // EnableControls then sends a single deDataSetChange for all of them.
  if (ControlsDisabled()) {
    if (event != TDataEvent::deCheckBrowseMode) pendingChange_ = true;
    return;
  }
  if (OnDataEvent) OnDataEvent(*this, event, info);
}

// Calls nest: controls are enabled again only once each DisableControls has its EnableControls.
// Extra EnableControls calls are ignored.
void TDataSet::DisableControls() { ++disableCount_; }

void TDataSet::EnableControls() {
  if (disableCount_ == 0) return;
  if (--disableCount_ == 0 && pendingChange_) {
    pendingChange_ = false;
    DataEvent(TDataEvent::deDataSetChange, 0);
  }
}

// --- navigation ----------------------------------------------------------------------------

int TDataSet::RecordCount() const { return Active() ? static_cast<int>(view_.size()) : 0; }

int TDataSet::RecNo() const {
  if (!Active() || state_ == TDataSetState::dsInsert || cur_ < 0) return -1;
  return cur_ + 1;
}

void TDataSet::SetRecNo(int recNo) {
  CheckActive();
  CheckBrowseMode();
  // A number outside the view, or the current one, changes nothing and fires no event.
  if (recNo < 1 || recNo > static_cast<int>(view_.size()) || recNo == cur_ + 1) return;
  FireBeforeScroll();
  cur_ = recNo - 1;
  eof_ = bof_ = false;
  CalculateFields();
  DataEvent(TDataEvent::deDataSetScroll, 0);
  FireAfterScroll();
}

void TDataSet::First() {
  CheckActive();
  CheckBrowseMode();
  FireBeforeScroll();
  // First fires its scroll events even when already on the first row. An empty view leaves cur_ at
  // -1 with both flags set.
  cur_ = view_.empty() ? -1 : 0;
  bof_ = true;
  eof_ = view_.empty();
  CalculateFields();
  DataEvent(TDataEvent::deDataSetChange, 0);
  FireAfterScroll();
}

void TDataSet::Last() {
  CheckActive();
  CheckBrowseMode();
  FireBeforeScroll();
  cur_ = static_cast<int>(view_.size()) - 1;
  eof_ = true;
  bof_ = view_.empty();
  CalculateFields();
  DataEvent(TDataEvent::deDataSetChange, 0);
  FireAfterScroll();
}

int TDataSet::MoveBy(int distance) {
  CheckActive();
  CheckBrowseMode();
  if (distance == 0 || view_.empty()) {
    if (view_.empty()) eof_ = bof_ = true;
    return 0;
  }
  // At the end a forward move returns 0 without events, and so does a backward move at the start.
  if ((distance > 0 && eof_) || (distance < 0 && bof_)) return 0;
  FireBeforeScroll();
  int last = static_cast<int>(view_.size()) - 1;
  int target = cur_ + distance;
  int moved;
  // A move beyond either end stops there and returns the distance covered. With 5 rows, cursor at
  // 3 and distance 4, the target is 7, so the cursor goes to 4, eof_ is set and 1 is returned.
  if (target > last) {
    moved = last - cur_;
    cur_ = last;
    eof_ = true;
    bof_ = false;
  } else if (target < 0) {
    moved = -cur_;
    cur_ = 0;
    bof_ = true;
    eof_ = false;
  } else {
    moved = distance;
    cur_ = target;
    eof_ = bof_ = false;
  }
  CalculateFields();
  DataEvent(TDataEvent::deDataSetScroll, 0);
  FireAfterScroll();
  return moved;
}

TBookmark TDataSet::GetBookmark() const {
  // The bookmark is the row's Id. 0 means no row, and an inserting data set also returns 0.
  if (!Active() || cur_ < 0 || state_ == TDataSetState::dsInsert) return 0;
  return view_[cur_]->Id;
}

bool TDataSet::BookmarkValid(TBookmark bookmark) const {
  if (!Active() || bookmark == 0) return false;
  return std::any_of(view_.begin(), view_.end(),
                     [bookmark](const TRecord* r) { return r->Id == bookmark; });
}

void TDataSet::GotoBookmark(TBookmark bookmark) {
  CheckActive();
  CheckBrowseMode();
  auto it = std::find_if(view_.begin(), view_.end(),
                         [bookmark](const TRecord* r) { return r->Id == bookmark; });
  if (bookmark == 0 || it == view_.end()) {
    throw EDatabaseError("Datensatz nicht gefunden");
  }
  FireBeforeScroll();
  cur_ = static_cast<int>(it - view_.begin());
  eof_ = bof_ = false;
  CalculateFields();
  DataEvent(TDataEvent::deDataSetChange, 0);
  FireAfterScroll();
}

std::vector<Variant> TDataSet::KeyList(size_t count, const Variant& keyValues) const {
  // With one field, the key is the value itself, or the single item of a one-item array. Several
  // fields need an array with at least as many items; any extra items are ignored by MatchKeys.
  if (count == 1) {
    if (keyValues.IsArray() && keyValues.Items().size() == 1) return {keyValues.Items()[0]};
    return {keyValues};
  }
  if (!keyValues.IsArray() || keyValues.Items().size() < count) {
    throw EDatabaseError("Anzahl der Suchwerte stimmt nicht mit der Anzahl der Felder überein");
  }
  return keyValues.Items();
}

bool TDataSet::MatchKeys(const TRecord& record, const std::vector<Variant>* calc,
                         const std::vector<TField*>& fields, const std::vector<Variant>& keys,
                         TLocateOptions options) const {
  bool ci = (options & loCaseInsensitive) != 0;
  bool partial = (options & loPartialKey) != 0;
  for (size_t i = 0; i < fields.size(); ++i) {
    const auto index = static_cast<size_t>(fields[i]->Index());
    const Variant v = calc != nullptr && fields[i]->FieldKind() != TFieldKind::fkData
                          ? (index < calc->size() ? (*calc)[index] : Variant())
                          : record.Value(index);
    const Variant& k = keys[i];
    bool vNull = v.IsNullOrEmpty();
    bool kNull = k.IsNullOrEmpty();
    // Null and Empty match only each other.
    if (vNull || kNull) {
      if (vNull != kNull) return false;
      continue;
    }
    if (v.IsString() || k.IsString()) {
      if (v.IsString() && k.IsString()) {
        std::string a = v.StringRef();
        std::string b = k.StringRef();
        // A partial key compares only as much of the stored text as the key is long, so "Meier"
        // matches "Mei". This applies only when both sides are text.
        if (partial && a.size() > b.size()) a.resize(b.size());
        if (ci ? !SameName(a, b) : a != b) return false;
        continue;
      }
      // For text against another type, the key is converted to the field's type and compared. A
      // key that does not convert is no match.
      try {
        if (Variant::Compare(v, fields[i]->Convert(k), ci) != 0) return false;
      } catch (const EConvertError&) {
        return false;
      }
      continue;
    }
    if (!(v == k)) return false;
  }
  return true;
}

bool TDataSet::Locate(std::string_view keyFields, const Variant& keyValues,
                      TLocateOptions options) {
  CheckActive();
  CheckBrowseMode();
  std::vector<TField*> fields;
  for (const std::string& n : SplitFieldNames(keyFields)) fields.push_back(&FieldByName(n));
  std::vector<Variant> keys = KeyList(fields.size(), keyValues);
  for (size_t i = 0; i < view_.size(); ++i) {
    const std::vector<Variant>* calc = nullptr;
    if (hasCalcFields_) {
      ComputeCalcFields(view_[i], searchCalc_);
      calc = &searchCalc_;
    }
    if (MatchKeys(*view_[i], calc, fields, keys, options)) {
      FireBeforeScroll();
      cur_ = static_cast<int>(i);
      eof_ = bof_ = false;
      CalculateFields();
      DataEvent(TDataEvent::deDataSetChange, 0);
      FireAfterScroll();
      return true;
    }
  }
  // Without a match the cursor stays put. Its row's calculated values are computed again, because
  // OnCalcFields last ran for other rows.
  if (hasCalcFields_) CalculateFields();
  return false;
}

Variant TDataSet::Lookup(std::string_view keyFields, const Variant& keyValues,
                         std::string_view resultFields) {
  // A closed data set gives Null. Lookup never moves the cursor or fires scroll events.
  if (!Active()) return Variant::Null();
  std::vector<TField*> fields;
  for (const std::string& n : SplitFieldNames(keyFields)) fields.push_back(&FieldByName(n));
  std::vector<TField*> results;
  for (const std::string& n : SplitFieldNames(resultFields)) results.push_back(&FieldByName(n));
  std::vector<Variant> keys = KeyList(fields.size(), keyValues);
  bool calcKeys = false;
  for (TField* f : fields) calcKeys = calcKeys || f->FieldKind() != TFieldKind::fkData;
  // Lookup runs inside the calculations of other data sets (lookup fields): the calculated values
  // go into a buffer of its own.
  std::vector<Variant> calc;
  for (TRecord* r : view_) {
    if (calcKeys) ComputeCalcFields(r, calc);
    // Matching is exact and case-sensitive (options 0), over rows in view order, and the first
    // match wins.
    if (!MatchKeys(*r, calcKeys ? &calc : nullptr, fields, keys, 0)) continue;
    if (hasCalcFields_ && !calcKeys) ComputeCalcFields(r, calc);
    auto get = [r, &calc](TField* f) {
      const auto index = static_cast<size_t>(f->Index());
      const Variant v = f->FieldKind() == TFieldKind::fkData
                            ? r->Value(index)
                            : (index < calc.size() ? calc[index] : Variant());
      // Empty results become Null. One result field gives its value; several give an array in
      // their order.
      return v.IsEmpty() ? Variant::Null() : v;
    };
    if (results.size() == 1) return get(results[0]);
    std::vector<Variant> out;
    for (TField* f : results) out.push_back(get(f));
    return Variant::Array(std::move(out));
  }
  return Variant::Null();
}

// --- editing -------------------------------------------------------------------------------

void TDataSet::FreeEditBuffer() {
  editBuffer_.reset();
  insertPos_ = -1;
}

void TDataSet::CheckBrowseMode() {
  CheckActive();
  // The event is sent before modified_ is read, so values a handler writes in response get posted.
  DataEvent(TDataEvent::deCheckBrowseMode, 0);
  if (IsEditState(state_)) {
    if (modified_) {
      Post();
    } else {
      Cancel();
    }
  }
}

void TDataSet::CheckOperation(void (TDataSet::*operation)(), const ErrorEvent& handler) {
  // Repeats the operation until it succeeds or the handler gives up. daFail (also the result when
  // there is no handler) rethrows the error, daAbort calls Abort, and any other action tries
  // again; EAbort passes straight through.
  for (;;) {
    try {
      (this->*operation)();
      return;
    } catch (const EAbort&) {
      throw;
    } catch (const std::exception& e) {
      TDataAction action = TDataAction::daFail;
      if (handler) handler(*this, e, action);
      if (action == TDataAction::daFail) throw;
      if (action == TDataAction::daAbort) Abort();
    }
  }
}

void TDataSet::Insert() { BeginInsertAppend(false); }
void TDataSet::Append() { BeginInsertAppend(true); }

void TDataSet::BeginInsertAppend(bool append) {
  CheckActive();
  CheckBrowseMode();
  if (!CanModify()) throw EDatabaseError("Datenmenge kann nicht verändert werden");
  FireBeforeInsert();
  FireBeforeScroll();
  editBuffer_ = std::make_unique<TRecord>();
  editBuffer_->Values().resize(fields_.size());
  // Append, or Insert with no current row, inserts at the end. Otherwise the new row goes before
  // the current row.
  if (append || cur_ < 0) {
    insertPos_ = static_cast<int>(view_.size());
  } else {
    insertPos_ = cur_;
  }
  if (append) {
    // Appending puts the cursor on the last row with eof_ set, which is where Cancel returns.
    cur_ = static_cast<int>(view_.size()) - 1;
    eof_ = true;
  }
  SetState(TDataSetState::dsInsert);
  try {
    CalculateFields();
    FireOnNewRecord();
  } catch (...) {
    // If the calculation or OnNewRecord throws, the edit buffer goes and the data set is back in
    // browse before the error goes on.
    FreeEditBuffer();
    SetState(TDataSetState::dsBrowse);
    Resync();
    throw;
  }
  // Values set by OnNewRecord do not count as changes. Without later edits, CheckBrowseMode
  // cancels the insert instead of posting it.
  modified_ = false;
  DataEvent(TDataEvent::deDataSetChange, 0);
  FireAfterInsert();
  FireAfterScroll();
}

void TDataSet::InternalEdit() {}

void TDataSet::Edit() {
  CheckActive();
  if (IsEditState(state_)) return;
  if (view_.empty()) {
    Insert();
    return;
  }
  CheckBrowseMode();
  if (!CanModify()) throw EDatabaseError("Datenmenge kann nicht verändert werden");
  FireBeforeEdit();
  CheckOperation(&TDataSet::InternalEdit, OnEditError);
  // The edit buffer is a copy of the current row, widened below so that every field has a slot.
  editBuffer_ = std::make_unique<TRecord>(*view_[cur_]);
  if (editBuffer_->Values().size() < fields_.size()) editBuffer_->Values().resize(fields_.size());
  SetState(TDataSetState::dsEdit);
  CalculateFields();
  DataEvent(TDataEvent::deRecordChange, 0);
  FireAfterEdit();
}

void TDataSet::CheckRequiredFields() {
  for (auto& f : fields_) {
    if (f->Required() && !f->ReadOnly() && f->FieldKind() == TFieldKind::fkData && f->IsNull()) {
      throw EDatabaseError("Feld '" + f->DisplayLabel() + "' muss einen Wert haben");
    }
  }
}

void TDataSet::InternalPost() {
  CheckRequiredFields();
  BeforeRowsChange();
  if (state_ == TDataSetState::dsEdit) {
    // Editing replaces the current row's record in place and keeps its Id, so its bookmark stays
    // valid.
    TRecord* row = view_[cur_];
    const TBookmark id = row->Id;
    *row = MakeStoredRecord(editBuffer_->Values());
    row->Id = id;
  } else {
    TRecordPtr row(std::make_unique<TRecord>(MakeStoredRecord(editBuffer_->Values())).release());
    row->Id = nextId_++;
    TRecord* raw = row.get();
    // Storage position: before the row that holds the view position, else at the end.
    int at = insertPos_ >= 0 && insertPos_ < static_cast<int>(view_.size())
                 ? StorageIndexOf(view_[insertPos_])
                 : static_cast<int>(rows_.size());
    // Example: stored [A, B, C] and view [A, C] with B filtered out, inserting at view position 1.
    // The row goes before C in storage, giving [A, B, N, C] and view [A, N, C], with the new row
    // current.
    rows_.insert(rows_.begin() + at, std::move(row));
    int vpos = std::clamp(insertPos_, 0, static_cast<int>(view_.size()));
    view_.insert(view_.begin() + vpos, raw);
    cur_ = vpos;
  }
}

int TDataSet::StorageIndexOf(const TRecord* record) const {
  for (size_t i = 0; i < rows_.size(); ++i) {
    if (rows_[i].get() == record) return static_cast<int>(i);
  }
  return static_cast<int>(rows_.size());
}

void TDataSet::Resync() {
  if (view_.empty()) {
    cur_ = -1;
    eof_ = bof_ = true;
  } else {
    cur_ = std::clamp(cur_, 0, static_cast<int>(view_.size()) - 1);
    eof_ = bof_ = false;
  }
  CalculateFields();
}

void TDataSet::Post() {
  CheckActive();
  if (!IsEditState(state_)) return;
  DataEvent(TDataEvent::deCheckBrowseMode, 0);
  FireBeforePost();
  // InternalPost runs with OnPostError deciding on retries. If it fails for good, the data set
  // stays in its edit state with the buffer.
  CheckOperation(&TDataSet::InternalPost, OnPostError);
  // The posted row is taken before the state changes; after an insert, cur_ already points at it.
  TRecord* posted = cur_ >= 0 && cur_ < static_cast<int>(view_.size()) ? view_[cur_] : nullptr;
  FreeEditBuffer();
  SetState(TDataSetState::dsBrowse);
  // A row the filter no longer accepts leaves the view; the next row takes its place.
  if (posted != nullptr && filtered_ && !RecordAccepted(*posted)) {
    view_.erase(view_.begin() + cur_);
  }
  Resync();
  DataEvent(TDataEvent::deDataSetChange, 0);
  FireAfterPost();
}

TDataSet::TRowChangeMemo TDataSet::MemoBeforeChange() const {
  TRowChangeMemo memo;
  memo.State = state_;
  memo.Modified = modified_;
  if (IsEditState(state_) && editBuffer_) memo.Edited = editBuffer_->Values();
  if (state_ == TDataSetState::dsInsert) {
    // For an insert the memo keeps the insert position and the Id the posted row will get from
    // nextId_. Otherwise it keeps the current row's values, Id, and positions in storage and view.
    memo.InsertPos = insertPos_;
    memo.Id = nextId_;
  } else if (cur_ >= 0 && cur_ < static_cast<int>(view_.size())) {
    const TRecord* row = view_[cur_];
    memo.Id = row->Id;
    memo.Before = row->CopyValues();
    memo.StorageIndex = StorageIndexOf(row);
    memo.ViewIndex = cur_;
  }
  return memo;
}

void TDataSet::TakeBackChange(const TRowChangeMemo& memo) {
  // Nothing happens while closed, or while the same edit state still holds, since nothing was
  // posted then.
  if (!Active() || (IsEditState(memo.State) && state_ == memo.State)) return;
  const auto stored = [this](TBookmark id) {
    for (size_t i = 0; i < rows_.size(); ++i) {
      if (rows_[i]->Id == id) return static_cast<int>(i);
    }
    return -1;
  };
  const auto viewed = [this](const TRecord* row) {
    for (size_t i = 0; i < view_.size(); ++i) {
      if (view_[i] == row) return static_cast<int>(i);
    }
    return -1;
  };
  if (memo.State == TDataSetState::dsInsert) {
    // Undoing an insert: the posted row, found by Id, leaves rows and view, and the data set
    // returns to insert state with the values as they were edited.
    if (const int at = stored(memo.Id); at >= 0) {
      BeforeRowsChange();
      if (const int v = viewed(rows_[at].get()); v >= 0) view_.erase(view_.begin() + v);
      rows_.erase(rows_.begin() + at);
    }
    editBuffer_ = std::make_unique<TRecord>(memo.Edited);
    editBuffer_->Values().resize(fields_.size());
    insertPos_ = std::clamp(memo.InsertPos, 0, static_cast<int>(view_.size()));
    // cur_ stays on a row: the insert position, or the last row when inserting at the end, or -1
    // for an empty view.
    cur_ = std::min(insertPos_, static_cast<int>(view_.size()) - 1);
    eof_ = bof_ = view_.empty();
    SetState(TDataSetState::dsInsert);
    modified_ = memo.Modified;
  } else if (memo.Id != 0 && (memo.State == TDataSetState::dsEdit || stored(memo.Id) < 0)) {
    BeforeRowsChange();
    int at = stored(memo.Id);
    if (at < 0) {
      // A deleted row returns to its place.
      at = std::clamp(memo.StorageIndex, 0, static_cast<int>(rows_.size()));
      rows_.insert(rows_.begin() + at,
                   TRecordPtr(std::make_unique<TRecord>(MakeStoredRecord(memo.Before)).release()));
    } else {
      *rows_[at] = MakeStoredRecord(memo.Before);
    }
    TRecord* row = rows_[at].get();
    row->Id = memo.Id;
    int v = viewed(row);
    // A row missing from the view goes after the viewed rows stored before it, so view order keeps
    // following storage order.
    if (v < 0) {
      // Back into the view (a filter may have dropped the edited row): after the viewed rows
      // stored before it.
      v = 0;
      while (v < static_cast<int>(view_.size()) && StorageIndexOf(view_[v]) < at) ++v;
      view_.insert(view_.begin() + v, row);
    }
    cur_ = v;
    eof_ = bof_ = false;
    if (memo.State == TDataSetState::dsEdit) {
      editBuffer_ = std::make_unique<TRecord>(memo.Edited);
      editBuffer_->Values().resize(fields_.size());
      SetState(TDataSetState::dsEdit);
      modified_ = memo.Modified;
    } else {
      FreeEditBuffer();
      SetState(TDataSetState::dsBrowse);
    }
  } else {
    return;
  }
  CalculateFields();
  DataEvent(TDataEvent::deDataSetChange, 0);
}

void TDataSet::InternalCancel() {}

void TDataSet::Cancel() {
  CheckActive();
  if (!IsEditState(state_)) return;
  DataEvent(TDataEvent::deCheckBrowseMode, 0);
  FireBeforeCancel();
  bool wasInsert = state_ == TDataSetState::dsInsert;
  // InternalCancel runs only for an edit. An inserted row was never stored, so dropping the buffer
  // undoes it.
  if (!wasInsert) InternalCancel();
  FreeEditBuffer();
  SetState(TDataSetState::dsBrowse);
  Resync();
  DataEvent(TDataEvent::deDataSetChange, 0);
  FireAfterCancel();
}

void TDataSet::InternalDelete() {
  BeforeRowsChange();
  TRecord* row = view_[cur_];
  int at = StorageIndexOf(row);
  // The row leaves both the view and rows_. The cursor index stays, so Resync makes the next row
  // current, or the new last row when the last one was deleted.
  view_.erase(view_.begin() + cur_);
  rows_.erase(rows_.begin() + at);
}

void TDataSet::Delete() {
  CheckActive();
  if (state_ == TDataSetState::dsInsert) {
    Cancel();
    return;
  }
  if (view_.empty()) throw EDatabaseError("Operation bei leerer Datenmenge nicht ausführbar");
  DataEvent(TDataEvent::deCheckBrowseMode, 0);
  if (!CanModify()) throw EDatabaseError("Datenmenge kann nicht verändert werden");
  FireBeforeDelete();
  FireBeforeScroll();
  CheckOperation(&TDataSet::InternalDelete, OnDeleteError);
  FreeEditBuffer();
  SetState(TDataSetState::dsBrowse);
  Resync();
  DataEvent(TDataEvent::deDataSetChange, 0);
  FireAfterDelete();
  FireAfterScroll();
}

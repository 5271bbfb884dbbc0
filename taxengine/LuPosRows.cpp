// The position rows and the deferred writes of their computed values.
#include "taxengine/LuPosRows.h"

#include <algorithm>
#include <string>

#include "domain/LuRowHelpers.h"
#include "framework/BsNumbers.h"
#include "framework/CDbTableColumns.h"
#include "framework/CStatementDefinition.h"
#include "platform/base/Exceptions.h"
#include "platform/sql/SQLConnection.h"
#include "taxengine/LuEStHelpers.h"
#include "taxengine/LuGroupWrites.h"
#include "taxengine/LuTracedStatements.h"

using namespace luest;

// --- LuPosWertWrites -----------------------------------------------------------------------------

void LuPosWertWrites::Defer() {
  // From here on, Set keeps values by key instead of writing them, and the index is read anew at
  // the next lookup. Values kept earlier and not flushed are dropped.
  deferring_ = true;
  indexed_ = false;
  pending_.clear();
}

// Builds rows_ sorted by (link, number) and links_ as the sorted distinct links. With inactive
// rows, indexed_ stays false and every lookup returns nothing.
void LuPosWertWrites::Index(CDbTable& rows) {
  rows_.clear();
  links_.clear();
  if (!rows.Active()) return;
  // The columns are data fields: their values are read from each row where it lies, five of
  // them, not the whole row with its calculated values.
  bool inRow = true;
  // Gives the column's field index. If any of the five columns is not a data field, inRow turns
  // false and the values are read through RecordValues instead of VisibleRecord.
  const auto indexOf = [&rows, &inRow](const char* column) {
    const TField& field = rows.FieldByName(column);
    inRow = inRow && field.FieldKind() == TFieldKind::fkData;
    return field.Index();
  };
  const int key = indexOf(keyColumn_);
  // Household rows have no link column, so every row gets link 0.
  const int link = linkColumn_ != nullptr ? indexOf(linkColumn_) : -1;
  const int number = indexOf(numberColumn_);
  const int wert = indexOf(wertColumn_);
  const int benutzer = indexOf(benutzerColumn_);
  // A null or empty cell reads as 0.
  const auto num = [](const Variant& v) { return v.IsNullOrEmpty() ? 0.0 : v.ToDouble(); };
  const auto whole = [](const Variant& v) { return v.IsNullOrEmpty() ? 0 : v.ToInt(); };
  std::vector<std::pair<int, Row>> read;  // link row and row, in the object's order
  const int count = rows.RecordCount();
  read.reserve(static_cast<size_t>(std::max(count, 0)));
  Variant cell;
  // The loop stops at the first record number for which neither way of reading yields a record.
  for (int recNo = 1; recNo <= count; ++recNo) {
    const TRecord* record = inRow ? rows.VisibleRecord(recNo) : nullptr;
    const std::vector<Variant>* values = inRow ? nullptr : rows.RecordValues(recNo);
    if (record == nullptr && values == nullptr) break;
    // The returned reference may point to the shared cell, which the next call overwrites. So each
    // value is used before at is called again.
    const auto at = [&](int index) -> const Variant& {
      if (values != nullptr) return (*values)[static_cast<size_t>(index)];
      record->ValueInto(static_cast<size_t>(index), cell);
      return cell;
    };
    Row row;
    row.Key = whole(at(key));
    row.Number = whole(at(number));
    row.RecNo = recNo;
    // Both the number and the null flag are taken from stored before the next at call, because
    // stored may be the shared cell.
    const Variant& stored = at(wert);
    row.Wert = num(stored);
    row.WertNull = stored.IsNullOrEmpty();
    row.Benutzer = num(at(benutzer));
    read.emplace_back(link >= 0 ? whole(at(link)) : 0, row);
  }
  // The rows come sorted by link row and number as a rule; of a pair held twice the first row
  // counts.
  const auto before = [](const auto& a, const auto& b) {
    return std::make_pair(a.first, a.second.Number) < std::make_pair(b.first, b.second.Number);
  };
  // The sort is skipped when the rows already come in order. stable_sort keeps the read order of
  // equal pairs, so the first row read of a duplicate stays first.
  if (!std::is_sorted(read.begin(), read.end(), before)) {
    std::stable_sort(read.begin(), read.end(), before);
  }
  rows_.reserve(read.size());
  // For example, read rows (5,10,A), (5,10,B), (5,11,C) keep A and C, and links_ becomes [5].
  // Because the rows are sorted, links_ stays sorted and free of repeats.
  for (const auto& [linkId, row] : read) {
    if (!links_.empty() && links_.back() == linkId && !rows_.empty() &&
        rows_.back().Number == row.Number) {
      continue;
    }
    if (links_.empty() || links_.back() != linkId) links_.push_back(linkId);
    rows_.push_back(row);
    rows_.back().Link = linkId;
  }
  // This is set even when no row was read, so an empty index counts as read.
  indexed_ = true;
}

// Binary search over rows_. known tells whether the index covers that link: a null result with
// known true means the row does not exist, while with known false the index cannot tell. When not
// deferring, it gives null and known false.
const LuPosWertWrites::Row* LuPosWertWrites::Find(CDbTable& rows, int link, int number,
                                                  bool& known) {
  known = false;
  if (!deferring_) return nullptr;
  if (!indexed_) Index(rows);
  if (!indexed_) return nullptr;
  const auto found = std::lower_bound(rows_.begin(), rows_.end(), std::make_pair(link, number),
                                      [](const Row& row, const std::pair<int, int>& at) {
                                        return std::make_pair(row.Link, row.Number) < at;
                                      });
  if (found != rows_.end() && found->Link == link && found->Number == number) {
    known = true;
    return &*found;
  }
  // The household rows are all of the assessment; person rows only of the persons held.
  known = linkColumn_ == nullptr || std::binary_search(links_.begin(), links_.end(), link);
  return nullptr;
}

// Gives the link's rows in number order. known has the same meaning as in Find, and it is false
// when not deferring.
std::vector<const LuPosWertWrites::Row*> LuPosWertWrites::RowsOf(CDbTable& rows, int link,
                                                                 bool& known) {
  std::vector<const Row*> found;
  known = false;
  if (!deferring_) return found;
  if (!indexed_) Index(rows);
  if (!indexed_) return found;
  known = linkColumn_ == nullptr || std::binary_search(links_.begin(), links_.end(), link);
  // A search by link alone fits the (link, number) order of rows_.
  const auto first = std::lower_bound(rows_.begin(), rows_.end(), link,
                                      [](const Row& row, int at) { return row.Link < at; });
  for (auto it = first; it != rows_.end() && it->Link == link; ++it) found.push_back(&*it);
  return found;
}

// KeepByKey inserts at the lower bound, so pending_ stays sorted by key and can be searched by
// halves.
const double* LuPosWertWrites::Pending(int key) const {
  const auto found =
      std::lower_bound(pending_.begin(), pending_.end(), key,
                       [](const std::pair<int, double>& kept, int at) { return kept.first < at; });
  return found != pending_.end() && found->first == key ? &found->second : nullptr;
}

void LuPosWertWrites::KeepByKey(int key, double value) {
  const auto at =
      std::lower_bound(pending_.begin(), pending_.end(), key,
                       [](const std::pair<int, double>& kept, int k) { return kept.first < k; });
  if (at != pending_.end() && at->first == key) {
    at->second = value;
  } else {
    pending_.emplace(at, key, value);
  }
}

// A kept value takes precedence over the value read when the index was built.
double LuPosWertWrites::Wert(const Row& row) const {
  const double* kept = Pending(row.Key);
  return kept != nullptr ? *kept : row.Wert;
}

// Reads the object's current row. The kept values are consulted only while deferring.
double LuPosWertWrites::Wert(const CDbTable& rows) const {
  if (deferring_ && !pending_.empty()) {
    if (const double* kept = Pending(IntOf(rows, keyColumn_))) return *kept;
  }
  return Num(rows, wertColumn_);
}

// While deferring there is no Edit or Post: the value is kept under the current row's key and
// written at Flush.
void LuPosWertWrites::Set(CDbTable& rows, double value) {
  if (deferring_) {
    KeepByKey(IntOf(rows, keyColumn_), value);
    return;
  }
  rows.Edit();
  rows.FieldByName(wertColumn_).SetValue(Variant(value));
  rows.Post();
}

// Deferring ends and the index is marked stale before the early return. So even with nothing kept,
// or inactive rows, the object leaves deferred mode.
void LuPosWertWrites::Flush(LuPosRows& rows) {
  std::vector<std::pair<int, double>> pending;
  pending.swap(pending_);
  const bool wasIndexed = indexed_;
  deferring_ = false;
  indexed_ = false;
  if (pending.empty() || !rows.Active()) return;
  // Where each row stood when the index was read, as long as the rows were not read anew; of
  // rows with the same key the last in the index.
  std::vector<const Row*> byKey;
  // This is built only from an index read since Defer. The stable sort by key keeps index order
  // among equal keys, so upper_bound followed by prev finds the last of them.
  if (wasIndexed) {
    byKey.reserve(rows_.size());
    for (const Row& row : rows_) byKey.push_back(&row);
    std::stable_sort(byKey.begin(), byKey.end(),
                     [](const Row* a, const Row* b) { return a->Key < b->Key; });
  }
  std::vector<std::pair<int, double>> changed;
  std::vector<int> recNos;
  changed.reserve(pending.size());
  recNos.reserve(pending.size());
  for (const auto& [key, value] : pending) {
    const auto known = std::upper_bound(byKey.begin(), byKey.end(), key,
                                        [](int k, const Row* row) { return k < row->Key; });
    // For example, a kept (3, 12.0) whose indexed row holds 12.0, not null, is skipped. If that
    // row holds 10.0, the pair is written together with the row's RecNo.
    if (known != byKey.begin() && (*std::prev(known))->Key == key) {
      // Unchanged values need neither a move nor a statement.
      const Row& row = **std::prev(known);
      // A null stored value reads as 0. WertNull makes sure a kept 0 is still written over a null.
      if (row.Wert == value && !row.WertNull) continue;
      changed.emplace_back(key, value);
      recNos.push_back(row.RecNo);
      continue;
    }
    // A key the index does not hold is looked for from the current row, else by Locate, which
    // moves the current row. A key found nowhere drops its value.
    if (IntOf(rows, keyColumn_) != key && !rows.Locate(keyColumn_, Variant(key))) continue;
    const TField& stored = rows.FieldByName(wertColumn_);
    if (!stored.IsNull() && stored.AsFloat() == value) continue;
    changed.emplace_back(key, value);
    recNos.push_back(rows.RecNo());
  }
  // changed and recNos run in parallel, in ascending key order.
  rows.WriteWerte(changed, recNos);
}

void LuPosWertWrites::Discard() {
  // Ends deferring without writing, so every kept value is lost.
  deferring_ = false;
  indexed_ = false;
  pending_.clear();
}

// --- LuPosRows -----------------------------------------------------------------------------------

void LuPosRows::SortKey(int parent, int number, Variant& fields, Variant& values) const {
  // Household rows are ordered by number alone, as one field and one value. Person rows are
  // ordered by the pair of link and number.
  if (Writes.LinkColumn() == nullptr) {
    fields = Variant(Writes.NumberColumn());
    values = Variant(number);
    return;
  }
  fields = Variant::Array({Variant(Writes.LinkColumn()), Variant(Writes.NumberColumn())});
  values = Variant::Array({Variant(parent), Variant(number)});
}

// For example, wanted [4, 4, 7] under a parent that already has number 7 leaves numbers [4], and
// only that row is inserted.
void LuPosRows::InsertPositions(int parent, const std::vector<int>& wanted) {
  // Each number once, and none the parent has a row of already.
  Variant fields;
  Variant values;
  std::vector<int> numbers;
  for (int number : wanted) {
    int place = 0;
    SortKey(parent, number, fields, values);
    if (std::find(numbers.begin(), numbers.end(), number) == numbers.end() &&
        !FindSortedPosition(fields, values, place)) {
      numbers.push_back(number);
    }
  }
  if (numbers.empty()) return;
  // Rows are added for the parent, so the mark that the read found none no longer holds.
  emptyFor_ = Variant::Null();
  // In a transaction, or when not bound to a table, each row is inserted and posted through the
  // object's own posting. Otherwise the keys are drawn as a block and written in one statement.
  if (InTransaction || !TableBound) {
    for (int number : numbers) {
      int place = 0;
      SortKey(parent, number, fields, values);
      FindSortedPosition(fields, values, place);
      InsertAtPlace(*this, place);
      FieldByName(parentColumn_).SetValue(Variant(parent));
      FieldByName(Writes.NumberColumn()).SetValue(Variant(number));
      Post();
    }
    return;
  }
  const int count = static_cast<int>(numbers.size());
  const auto draw = [this](int n) {
    BsNumberInc counter;
    return counter.NextNumbers(TableName, false, n);
  };
  // Without a group, the drawn number is taken as the last of count consecutive keys. A draw of
  // 110 for three rows gives keys 108, 109 and 110. A result below count gives 0, and the
  // exception follows.
  const int first = GroupWrites != nullptr ? GroupWrites->TakeKeys(TableName, count, draw)
                                           : std::max(draw(count) - count + 1, 0);
  if (first <= 0) throw EPlain("Für " + TableName + " gibt es keinen Nummernkreis.");
  // One INSERT for all of them, or kept for the group's, which inserts them with their values.
  LuGroupWrites now;
  LuGroupWrites& writes = GroupWrites != nullptr ? *GroupWrites : now;
  // The mark lasts until DoBeforeOpen writes the table's kept rows before the next read.
  keptRows_ = keptRows_ || GroupWrites != nullptr;
  const std::vector<std::string> columns = {Writes.KeyColumn(), parentColumn_,
                                            Writes.NumberColumn()};
  for (int i = 0; i < count; ++i) {
    writes.KeepInsert(
        TableName, columns,
        {Variant(first + i), Variant(parent), Variant(numbers[static_cast<size_t>(i)])});
  }
  // With a group, the inserts went to the group's writes, and the local now holds none of them.
  now.Flush(*this);
  // The rows as the database holds them now, each at its sorted place.
  AsInternal([&] {
    for (int i = 0; i < count; ++i) {
      const int number = numbers[static_cast<size_t>(i)];
      int place = 0;
      SortKey(parent, number, fields, values);
      FindSortedPosition(fields, values, place);
      InsertAtPlace(*this, place);
      SetFieldDirect(FieldByName(Writes.KeyColumn()), Variant(first + i));
      SetFieldDirect(FieldByName(parentColumn_), Variant(parent));
      SetFieldDirect(FieldByName(Writes.NumberColumn()), Variant(number));
      Post();
      NotifyChange(ckInsertRow, false);
    }
  });
  Writes.RowsChanged();
}

// recNos is only a hint to where each value's row stood; the key decides.
void LuPosRows::WriteWerte(const std::vector<std::pair<int, double>>& values,
                           const std::vector<int>& recNos) {
  if (values.empty()) return;
  const char* key = Writes.KeyColumn();
  const char* wert = Writes.WertColumn();
  // The row of the i-th value, found where the caller saw it or by its key.
  const auto moveTo = [&](size_t i) {
    const int k = values[i].first;
    // The hint is used only inside 1 to RecordCount. A wrong row is then caught by the key check
    // and followed by Locate, and a key found nowhere is skipped.
    if (i < recNos.size() && recNos[i] >= 1 && recNos[i] <= RecordCount()) SetRecNo(recNos[i]);
    return IntOf(*this, key) == k || Locate(key, Variant(k));
  };
  if (InTransaction || !TableBound) {
    for (size_t i = 0; i < values.size(); ++i) {
      if (!moveTo(i)) continue;
      Edit();
      FieldByName(wert).SetValue(Variant(values[i].second));
      Post();
    }
    return;
  }
  // One UPDATE for all of them (a CASE over the keys), or kept for the group's.
  LuGroupWrites now;
  LuGroupWrites& writes = GroupWrites != nullptr ? *GroupWrites : now;
  keptRows_ = keptRows_ || GroupWrites != nullptr;
  // Each key's value is kept separately, so the group can write them all in one UPDATE.
  for (const auto& [k, v] : values) writes.KeepValue(TableName, key, k, wert, Variant(v));
  now.Flush(*this);
  // The same values are set in memory, so the object matches the database without a new read.
  AsInternal([&] {
    for (size_t i = 0; i < values.size(); ++i) {
      if (!moveTo(i)) continue;
      Edit();
      SetFieldDirect(FieldByName(wert), Variant(values[i].second));
      Post();
      NotifyChange(ckUpdateRow, false);
    }
  });
  Writes.RowsChanged();
}

// For example, after a read for master key 42 that found nothing, this is true while the master's
// current row still has key 42, and false once the master moves to 43. Any post, close or reopen
// clears the mark.
bool LuPosRows::EmptyFor(const CDbTable& master) const {
  if (emptyFor_.IsNull() || !Active() || !IsEmpty() || Relation == nullptr ||
      Relation->Master != &master || Relation->Conditions.size() != 1 || !LuHasCurrentRow(master)) {
    return false;
  }
  const TField* key = master.FindField(Relation->Conditions.front()->MasterField);
  return key != nullptr && !key->IsNull() && key->Value() == emptyFor_;
}

void LuPosRows::DoBeforeOpen() {
  CDbTable::DoBeforeOpen();
  // The rows this object left in the group's writes are written for its table before reading, so
  // the read sees them. The mark is cleared first.
  if (!keptRows_ || GroupWrites == nullptr) return;
  keptRows_ = false;
  GroupWrites->FlushTable(TableName, *this);
}

void LuPosRows::DoAfterOpen() {
  CDbTable::DoAfterOpen();
  Writes.RowsChanged();
  // The mark is set again below only when the read was restricted to the master's current row by a
  // single condition.
  emptyFor_ = Variant::Null();
  // Read for the master's current row (not for a list of them) and nothing found.
  if (IsEmpty() && !SkipRelationRestriction && Relation != nullptr && Relation->Master != nullptr &&
      Relation->Conditions.size() == 1 && LuHasCurrentRow(*Relation->Master)) {
    if (const TField* key =
            Relation->Master->FindField(Relation->Conditions.front()->MasterField)) {
      emptyFor_ = key->Value();
    }
  }
}

void LuPosRows::DoAfterClose() {
  CDbTable::DoAfterClose();
  Writes.RowsChanged();
  emptyFor_ = Variant::Null();
}

void LuPosRows::DoAfterPost() {
  // A posted row means the rows are no longer empty for the master.
  CDbTable::DoAfterPost();
  Writes.RowsChanged();
  emptyFor_ = Variant::Null();
}

void LuPosRows::DoAfterDelete() {
  CDbTable::DoAfterDelete();
  Writes.RowsChanged();
}

// --- LuEStVeranlagung ----------------------------------------------------------------------------

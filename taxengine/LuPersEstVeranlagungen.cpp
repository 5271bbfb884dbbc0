// The assessment objects: the assessment, its positions, its persons and their positions.
#include "taxengine/LuPersEstVeranlagungen.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <set>
#include <string>

#include "domain/LuEStMarks.h"
#include "domain/LuGlobalFunctions.h"
#include "domain/LuPersAssets.h"
#include "domain/LuPersonen.h"
#include "domain/LuRowHelpers.h"
#include "framework/BsNumbers.h"
#include "framework/CAppManaging.h"
#include "framework/CDbTableColumns.h"
#include "framework/CStatementDefinition.h"
#include "framework/GlobalFunctions.h"
#include "platform/base/Exceptions.h"
#include "platform/base/FormatSettings.h"
#include "platform/base/ScopeGuard.h"
#include "platform/sql/SQLConnection.h"
#include "platform/sql/SQLQuery.h"
#include "taxengine/LuEStHelpers.h"
#include "taxengine/LuPersEstAssetManager.h"

using namespace luest;

namespace {

const bool registered = [] {
  LuPersEstVeranlagungenRegisterClasses();
  return true;
}();

}  // namespace

void LuPersEstVeranlagungenRegisterClasses() {
  RegisterDbTableClass("LuEStVeranlagung", [] { return std::make_unique<LuEStVeranlagung>(); });
  RegisterDbTableClass("LuEStVeranlagungPos",
                       [] { return std::make_unique<LuEStVeranlagungPos>(); });
  RegisterDbTableClass("LuPersEStVeranlagung",
                       [] { return std::make_unique<LuPersEStVeranlagung>(); });
  RegisterDbTableClass("LuPersEStVeranlagungPos",
                       [] { return std::make_unique<LuPersEStVeranlagungPos>(); });
}

int64_t LuExecuteTraced(CDbTable& tracer, const std::string& sql) {
  const auto now = [] {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count() + 1;
  };
  int64_t start = 0;
  if (tracer.TraceLevel >= 1) {
    WriteTrace(sql);
    start = now();
  }
  int64_t rows = 0;
  try {
    rows = GetAppManager()->Connection->ExecuteDirect(sql);
  } catch (const Exception& e) {
    WriteTrace(e.Message() + "\r\n" + sql);
    PassOn(e);
  }
  if (tracer.TraceLevel >= 1) tracer.TraceElapsed(start);
  return rows;
}

// --- LuPosWertWrites -----------------------------------------------------------------------------

void LuPosWertWrites::Defer() {
  deferring_ = true;
  indexed_ = false;
  pending_.clear();
}

void LuPosWertWrites::Index(CDbTable& rows) {
  rows_.clear();
  links_.clear();
  if (!rows.Active()) return;
  const auto indexOf = [&rows](const char* column) { return rows.FieldByName(column).Index(); };
  const int key = indexOf(keyColumn_);
  const int link = linkColumn_ != nullptr ? indexOf(linkColumn_) : -1;
  const int number = indexOf(numberColumn_);
  const int wert = indexOf(wertColumn_);
  const int benutzer = indexOf(benutzerColumn_);
  const auto num = [](const Variant& v) { return v.IsNullOrEmpty() ? 0.0 : v.ToDouble(); };
  const auto whole = [](const Variant& v) { return v.IsNullOrEmpty() ? 0 : v.ToInt(); };
  for (int recNo = 1; recNo <= rows.RecordCount(); ++recNo) {
    const std::vector<Variant>* values = rows.RecordValues(recNo);
    if (values == nullptr) break;
    Row row;
    row.Key = whole((*values)[key]);
    row.Number = whole((*values)[number]);
    row.RecNo = recNo;
    row.Wert = num((*values)[wert]);
    row.WertNull = (*values)[wert].IsNullOrEmpty();
    row.Benutzer = num((*values)[benutzer]);
    const int linkId = link >= 0 ? whole((*values)[link]) : 0;
    links_.insert(linkId);
    rows_.emplace(std::make_pair(linkId, row.Number), row);
  }
  indexed_ = true;
}

const LuPosWertWrites::Row* LuPosWertWrites::Find(CDbTable& rows, int link, int number,
                                                  bool& known) {
  known = false;
  if (!deferring_) return nullptr;
  if (!indexed_) Index(rows);
  if (!indexed_) return nullptr;
  const auto found = rows_.find(std::make_pair(link, number));
  if (found != rows_.end()) {
    known = true;
    return &found->second;
  }
  // The household rows are all of the assessment; person rows only of the persons held.
  known = linkColumn_ == nullptr || links_.count(link) != 0;
  return nullptr;
}

std::vector<const LuPosWertWrites::Row*> LuPosWertWrites::RowsOf(CDbTable& rows, int link,
                                                                 bool& known) {
  std::vector<const Row*> found;
  known = false;
  if (!deferring_) return found;
  if (!indexed_) Index(rows);
  if (!indexed_) return found;
  known = linkColumn_ == nullptr || links_.count(link) != 0;
  const auto first = rows_.lower_bound(std::make_pair(link, std::numeric_limits<int>::min()));
  for (auto it = first; it != rows_.end() && it->first.first == link; ++it) {
    found.push_back(&it->second);
  }
  return found;
}

double LuPosWertWrites::Wert(const Row& row) const {
  const auto found = pending_.find(row.Key);
  return found != pending_.end() ? found->second : row.Wert;
}

double LuPosWertWrites::Wert(const CDbTable& rows) const {
  if (deferring_ && !pending_.empty()) {
    const auto found = pending_.find(IntOf(rows, keyColumn_));
    if (found != pending_.end()) return found->second;
  }
  return Num(rows, wertColumn_);
}

void LuPosWertWrites::Set(CDbTable& rows, double value) {
  if (deferring_) {
    pending_[IntOf(rows, keyColumn_)] = value;
    return;
  }
  rows.Edit();
  rows.FieldByName(wertColumn_).SetValue(Variant(value));
  rows.Post();
}

void LuPosWertWrites::Flush(LuPosRows& rows) {
  std::map<int, double> pending;
  pending.swap(pending_);
  const bool wasIndexed = indexed_;
  deferring_ = false;
  indexed_ = false;
  if (pending.empty() || !rows.Active()) return;
  // Where each row stood when the index was read, as long as the rows were not read anew.
  std::map<int, const Row*> byKey;
  if (wasIndexed) {
    for (const auto& [place, row] : rows_) byKey[row.Key] = &row;
  }
  std::vector<std::pair<int, double>> changed;
  std::vector<int> recNos;
  for (const auto& [key, value] : pending) {
    const auto known = byKey.find(key);
    if (known != byKey.end()) {
      // Unchanged values need neither a move nor a statement.
      const Row& row = *known->second;
      if (row.Wert == value && !row.WertNull) continue;
      changed.emplace_back(key, value);
      recNos.push_back(row.RecNo);
      continue;
    }
    if (IntOf(rows, keyColumn_) != key && !rows.Locate(keyColumn_, Variant(key))) continue;
    const TField& stored = rows.FieldByName(wertColumn_);
    if (!stored.IsNull() && stored.AsFloat() == value) continue;
    changed.emplace_back(key, value);
    recNos.push_back(rows.RecNo());
  }
  rows.WriteWerte(changed, recNos);
}

void LuPosWertWrites::Discard() {
  deferring_ = false;
  indexed_ = false;
  pending_.clear();
}

// --- LuPosRows -----------------------------------------------------------------------------------

void LuPosRows::SortKey(int parent, int number, Variant& fields, Variant& values) const {
  if (Writes.LinkColumn() == nullptr) {
    fields = Variant(Writes.NumberColumn());
    values = Variant(number);
    return;
  }
  fields = Variant::Array({Variant(Writes.LinkColumn()), Variant(Writes.NumberColumn())});
  values = Variant::Array({Variant(parent), Variant(number)});
}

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
  emptyFor_ = Variant::Null();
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
  const int last = [&] {
    BsNumberInc counter;
    return counter.NextNumbers(TableName, false, count);
  }();
  if (last <= 0) throw EPlain("Für " + TableName + " gibt es keinen Nummernkreis.");
  const int first = last - count + 1;
  std::string sql = "INSERT INTO " + TableName + " (" + Writes.KeyColumn() + ", " + parentColumn_ +
                    ", " + Writes.NumberColumn() + ") VALUES ";
  for (int i = 0; i < count; ++i) {
    sql += (i > 0 ? ", (" : "(") + std::to_string(first + i) + ", " + std::to_string(parent) +
           ", " + std::to_string(numbers[static_cast<size_t>(i)]) + ")";
  }
  LuExecuteTraced(*this, sql);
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

void LuPosRows::WriteWerte(const std::vector<std::pair<int, double>>& values,
                           const std::vector<int>& recNos) {
  if (values.empty()) return;
  const char* key = Writes.KeyColumn();
  const char* wert = Writes.WertColumn();
  // The row of the i-th value, found where the caller saw it or by its key.
  const auto moveTo = [&](size_t i) {
    const int k = values[i].first;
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
  std::string sql = "UPDATE " + TableName + " SET " + wert + " = ";
  if (values.size() == 1) {
    sql += CStmt::FormatValue(Variant(values[0].second)) + " WHERE " + key + " = " +
           std::to_string(values[0].first);
  } else {
    std::string keys;
    sql += std::string("CASE ") + key;
    for (const auto& [k, v] : values) {
      sql += " WHEN " + std::to_string(k) + " THEN " + CStmt::FormatValue(Variant(v));
      keys += (keys.empty() ? "" : ", ") + std::to_string(k);
    }
    sql += std::string(" END WHERE ") + key + " IN (" + keys + ")";
  }
  LuExecuteTraced(*this, sql);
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

bool LuPosRows::EmptyFor(const CDbTable& master) const {
  if (emptyFor_.IsNull() || !Active() || !IsEmpty() || Relation == nullptr ||
      Relation->Master != &master || Relation->Conditions.size() != 1 || !LuHasCurrentRow(master)) {
    return false;
  }
  const TField* key = master.FindField(Relation->Conditions.front()->MasterField);
  return key != nullptr && !key->IsNull() && key->Value() == emptyFor_;
}

void LuPosRows::DoAfterOpen() {
  CDbTable::DoAfterOpen();
  Writes.RowsChanged();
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
  CDbTable::DoAfterPost();
  Writes.RowsChanged();
  emptyFor_ = Variant::Null();
}

void LuPosRows::DoAfterDelete() {
  CDbTable::DoAfterDelete();
  Writes.RowsChanged();
}

// --- LuEStVeranlagung ----------------------------------------------------------------------------

LuEStVeranlagung::LuEStVeranlagung() {
  static_cast<void>(registered);
  SetTableName("LuEStVeranlagung");
}

LuEStVeranlagung::~LuEStVeranlagung() {
  structure_.reset();
  templateFinder_.reset();
}

void LuEStVeranlagung::CloseDetails() {
  std::vector<CDbTable*> details;
  if (persons_ != nullptr) details = {&persons_->GetPositions(), persons_};
  if (positions_ != nullptr) details.push_back(positions_);
  for (CDbTable* detail : details) {
    if (detail->Active() && detail->State() == TDataSetState::dsBrowse && !detail->InTransaction) {
      detail->Close();
    }
  }
}

bool LuEStVeranlagung::Load(int assessmentId) {
  CloseDetails();
  ClearRestrictions();
  EnsureAttribute(*Stmt, "LuEStVeranlagungId");
  Stmt->AddLiteralCondition("LuEStVeranlagungId", "=", Variant(assessmentId));
  Reopen();
  return !IsEmpty();
}

LuEStVeranlagungPos& LuEStVeranlagung::GetPositions() {
  if (positions_ == nullptr) {
    positions_ = &AddSortedDetail<LuEStVeranlagungPos>(
        *this, "LuEStVeranlagungPos", Variant("LuEStVeranlPosVeranlId"),
        Variant("LuEStVeranlagungId"), {"LuEStVeranlPosPosId"});
  }
  return *positions_;
}

LuPersEStVeranlagung& LuEStVeranlagung::GetPersons() {
  if (persons_ == nullptr) {
    persons_ = &LuTypedDetail<LuPersEStVeranlagung>(*this, "LuPersEStVeranlagung",
                                                    "LuPersEStVeranlVeranlId", "LuEStVeranlagungId",
                                                    "LuPersEStVeranlagung");
  }
  return *persons_;
}

CDbTable& LuEStVeranlagung::GetTemplate() {
  if (template_ == nullptr) {
    template_ = &AddDetail("", Variant("LuEStVeranlTmplId"), Variant("LuEStVeranlagungTmplId"),
                           "LuEStVeranlagungTmpl");
  }
  SyncDetail(*template_);
  return *template_;
}

CDbTable& LuEStVeranlagung::GetStructure() {
  if (!structure_) {
    structure_ = MakeStructureTable(
        {"LuEStStructEStVeranlId", "LuEStStructPersEStVeranlId", "LuEStStructEStPosId"},
        "LuEStStruct");
  }
  return *structure_;
}

int LuEStVeranlagung::GetJahr() { return IntOf(*this, "LuEStVeranlagungJahr"); }

bool LuEStVeranlagung::IsJoint() {
  if (recalculating_) return recalcJoint_;
  LuPersEStVeranlagung& persons = GetPersons();
  SyncDetail(persons);
  return persons.Active() && persons.RecordCount() > 1;
}

double LuEStVeranlagung::GetPosValue(int position) {
  LuEStVeranlagungPos& pos = GetPositions();
  bool known = false;
  if (const auto* row = pos.Writes.Find(pos, 0, position, known)) {
    return pos.Writes.Wert(*row) + row->Benutzer;
  }
  if (known) return 0;
  SyncPositions(*this, pos);
  int place = 0;
  if (!pos.FindSortedPosition(Variant("LuEStVeranlPosPosId"), Variant(position), place)) return 0;
  return pos.Writes.Wert(pos) + Num(pos, "LuEStVeranlPosWertBenutzer");
}

void LuEStVeranlagung::SetPosValue(int position, bool reduce, double value) {
  LuEStVeranlagungPos& pos = GetPositions();
  bool known = false;
  if (const auto* row = pos.Writes.Find(pos, 0, position, known)) {
    pos.Writes.Keep(*row, reduce ? std::max(value - row->Benutzer, 0.0) : value);
    return;
  }
  if (known) return;
  SyncPositions(*this, pos);
  int place = 0;
  if (!pos.FindSortedPosition(Variant("LuEStVeranlPosPosId"), Variant(position), place)) return;
  const double wert =
      reduce ? std::max(value - Num(pos, "LuEStVeranlPosWertBenutzer"), 0.0) : value;
  pos.Writes.Set(pos, wert);
}

double LuEStVeranlagung::SumPersons(int position) {
  LuPersEStVeranlagung& persons = GetPersons();
  if (recalculating_) {
    // The persons' rows as read when the recalculation began, without moving the persons.
    LuPersEStVeranlagungPos& pos = persons.GetPositions();
    double sum = 0;
    bool allKnown = true;
    for (int link : recalcLinks_) {
      bool known = false;
      if (const auto* row = pos.Writes.Find(pos, link, position, known)) {
        sum += pos.Writes.Wert(*row) + row->Benutzer;
      }
      allKnown = allKnown && known;
    }
    if (allKnown) return sum;
  }
  SyncDetail(persons);
  double sum = 0;
  if (!persons.Active()) return 0;
  const int recNo = persons.RecNo();
  ForEachPerson(persons, [&] { sum += persons.GetPosValue(position, false); });
  if (recNo >= 1 && recNo <= persons.RecordCount() && recNo != persons.RecNo()) {
    persons.SetRecNo(recNo);
  }
  return sum;
}

double LuEStVeranlagung::SumPersonPos(int position, bool calc) {
  if (calc) {
    LuPersEStVeranlagung& persons = GetPersons();
    double sum = 0;
    if (!persons.AutoRecalc) {
      // Nothing is recomputed from the holdings: the stored values are the sum.
      sum = SumPersons(position);
    } else {
      SyncDetail(persons);
      ForEachPerson(persons, [&] { sum += persons.GetPosValue(position, true); });
    }
    SetPosValue(position, false, sum);
  }
  return GetPosValue(position);
}

// --- claiming ------------------------------------------------------------------------------------

std::string LuEStVeranlagung::ClaimSql(int assessmentId) { return LuEStClaimSql(assessmentId); }

bool LuEStVeranlagung::Claim(int assessmentId) {
  return LuExecuteTraced(*this, ClaimSql(assessmentId)) == 1;
}

namespace {

std::string AssessmentKeyList(const std::vector<int>& ids) {
  std::string list;
  for (int id : ids) list += (list.empty() ? "" : ", ") + std::to_string(id);
  return list;
}

}  // namespace

std::string LuEStVeranlagung::ClaimLockSql(const std::vector<int>& ids) {
  return LuEStClaimLockSql(ids);
}

std::string LuEStVeranlagung::ClaimAllSql(const std::vector<int>& ids) {
  return LuEStClaimAllSql(ids);
}

std::vector<int> LuEStVeranlagung::ClaimAll(const std::vector<int>& ids) {
  std::vector<int> claimed;
  if (ids.empty()) return claimed;
  std::set<int> marked;
  {
    TSQLQuery query(GetAppManager()->Connection.get());
    query.SetSQL(ClaimLockSql(ids));
    query.ReadForward([&marked](const SqlRowView& row) {
      if (row.Values[0] != nullptr) {
        marked.insert(std::atoi(std::string(row.Values[0], row.Lengths[0]).c_str()));
      }
    });
  }
  for (int id : ids) {
    if (marked.count(id) > 0 && std::find(claimed.begin(), claimed.end(), id) == claimed.end()) {
      claimed.push_back(id);
    }
  }
  if (claimed.empty()) return claimed;
  // The rows are locked: the UPDATE changes every one of them, or something is badly wrong.
  const int64_t changed = LuExecuteTraced(*this, ClaimAllSql(claimed));
  if (changed != static_cast<int64_t>(claimed.size())) {
    throw EPlain("Die Änderungsmarken der Veranlagungen " + AssessmentKeyList(claimed) +
                 " konnten nicht gelöscht werden.");
  }
  return claimed;
}

void LuEStVeranlagung::KeepMark(int value) {
  TField& mark = FieldByName(kLuEStMarkColumn);
  if (!mark.IsNull() && mark.AsInteger() == value) return;
  AsInternal([&] {
    Edit();
    SetFieldDirect(mark, Variant(value));
    Post();
  });
}

void LuEStVeranlagung::RecalculateClaimed() {
  // Inside a client-side transaction the recalculation's writes would wait for the user's commit
  // while the claim did not; inside a server transaction someone else opened (the post of this
  // very row runs its hooks in one) a failure of the recalculation would undo the owner's work
  // with it. Either way the mark is left for the service.
  for (CDbTable* table : ControlledTables()) {
    if (table->InTransaction) return;
  }
  if (GetAppManager()->Connection->InTransaction()) return;
  TSQLTransactionGuard transaction(*GetAppManager()->Connection);
  if (!Claim(IntOf(*this, "LuEStVeranlagungId"))) {
    // Another program or the service has it, or had it already: it writes the results.
    return;
  }
  // The row in memory as the claim left it, so that the results' UPDATE finds it by its values.
  KeepMark(0);
  try {
    Recalculate();
    transaction.Commit();
  } catch (...) {
    // Nothing of the recalculation was kept and the row is marked again; what the objects hold
    // is read afresh at their next synchronisation.
    for (CDbTable* table : ControlledTables()) {
      if (LuIsEditing(*table)) table->Cancel();
    }
    KeepMark(1);
    CloseDetails();
    throw;
  }
}

// --- hooks ---------------------------------------------------------------------------------------

void LuEStVeranlagung::DoAfterInsert() {
  CDbTable::DoAfterInsert();
  FieldByName("LuEStVeranlagungId").SetValue(Variant(LuNextKey(TableName)));
  FieldByName("LuEStVeranlagungVPGekuerzt").SetValue(Variant(0));
  FieldByName(kLuEStMarkColumn).SetValue(Variant(0));
  FieldByName("LuEStVeranlagungAutoBerech").SetValue(Variant(1));
  FieldByName("LuEStVeranlagungKinderFB").SetValue(Variant(0));
  FieldByName("LuEStVeranlagungKapPersSatz").SetValue(Variant(0));
}

void LuEStVeranlagung::DoFieldChange(TField& field) {
  CDbTable::DoFieldChange(field);
  if (!LuIsEditing(*this) || SearchMode) return;
  if (field.FieldName() == "LuEStVeranlagungJahr") {
    AssignTemplateForYear();
    BuildStructure();
  } else if (field.FieldName() == "LuEStVeranlagungTmplId") {
    // The positions of a row not yet in the database would refer to nothing: they follow its
    // insert.
    if (State() == TDataSetState::dsInsert) {
      syncAfterInsert_ = true;
    } else {
      SyncPositionsWithTemplate();
    }
  }
}

void LuEStVeranlagung::DoAfterPost() {
  CDbTable::DoAfterPost();
  if (!syncAfterInsert_) return;
  syncAfterInsert_ = false;
  SyncPositionsWithTemplate();
}

void LuEStVeranlagung::DoAfterCancel() {
  CDbTable::DoAfterCancel();
  syncAfterInsert_ = false;
}

void LuEStVeranlagung::DoBeforePost() {
  CDbTable::DoBeforePost();
  ApplyStructureEdits();
}

void LuEStVeranlagung::DoSyncDetails() {
  {
    // The template is read when it is used (GetTemplate), not at every move of the assessment.
    RelationHeldBack heldBack(*this, template_);
    CDbTable::DoSyncDetails();
  }
  if (State() != TDataSetState::dsBrowse || !LuHasCurrentRow(*this)) return;
  if (IntOf(*this, kLuEStMarkColumn) == 1 && !recalculating_) {
    if (IntOf(*this, "LuEStVeranlagungTmplId") == 0) {
      // A year without template leaves the row as it is: posting it unchanged would run this
      // hook again on the still marked row, and again after that.
      if (!assigningTemplate_ && !FindTemplateForYear().IsNull()) {
        assigningTemplate_ = true;
        try {
          Edit();
          AssignTemplateForYear();
          Post();
        } catch (...) {
          assigningTemplate_ = false;
          throw;
        }
        assigningTemplate_ = false;
      }
    }
    // Also right after the template was assigned above (not from the hook its post runs).
    if (IntOf(*this, "LuEStVeranlagungTmplId") != 0 &&
        IntOf(*this, "LuEStVeranlagungAutoBerech") == 1 && !assigningTemplate_ &&
        State() == TDataSetState::dsBrowse) {
      RecalculateClaimed();
    }
  }
  BuildStructure();
}

void LuEStVeranlagung::DoBeginSearch() {
  CDbTable::DoBeginSearch();
  if (structure_ && structure_->Active()) structure_->EmptyDataSet();
  if (persons_ != nullptr) {
    CDbTable& personView = persons_->GetStructure();
    if (personView.Active()) personView.EmptyDataSet();
  }
}

// --- LuEStVeranlagungPos -------------------------------------------------------------------------

LuEStVeranlagungPos::LuEStVeranlagungPos()
    : LuPosRows(LuPosWertWrites("LuEStVeranlPosId", nullptr, "LuEStVeranlPosPosId",
                                "LuEStVeranlPosWert", "LuEStVeranlPosWertBenutzer"),
                "LuEStVeranlPosVeranlId") {
  static_cast<void>(registered);
  SetTableName("LuEStVeranlagungPos");
}

LuEStVeranlagungPos::~LuEStVeranlagungPos() = default;

CDbTable& LuEStVeranlagungPos::GetPosition() {
  if (position_ == nullptr) {
    position_ =
        &AddDetail("", Variant("LuEStPosId"), Variant("LuEStVeranlPosPosId"), "LuEStPosition");
  }
  return *position_;
}

void LuEStVeranlagungPos::DoAfterInsert() {
  CDbTable::DoAfterInsert();
  FieldByName("LuEStVeranlPosId").SetValue(Variant(LuNextKey(TableName)));
}

// --- LuPersEStVeranlagung ------------------------------------------------------------------------

LuPersEStVeranlagung::LuPersEStVeranlagung() {
  static_cast<void>(registered);
  SetTableName("LuPersEStVeranlagung");
}

LuPersEStVeranlagung::~LuPersEStVeranlagung() { structure_.reset(); }

LuEStVeranlagung* LuPersEStVeranlagung::MasterAssessment() const {
  return Relation != nullptr ? dynamic_cast<LuEStVeranlagung*>(Relation->Master) : nullptr;
}

LuPersEStVeranlagungPos& LuPersEStVeranlagung::GetPositions() {
  if (positions_ == nullptr) {
    positions_ = &AddSortedDetail<LuPersEStVeranlagungPos>(
        *this, "LuPersEStVeranlagungPos", Variant("LuPersEStVeranlPosPersVeranlId"),
        Variant("LuPersEStVeranlId"),
        {"LuPersEStVeranlPosPersVeranlId", "LuPersEStVeranlPosEStPosId"});
  }
  return *positions_;
}

LuPerson& LuPersEStVeranlagung::GetPerson() {
  if (person_ == nullptr) {
    person_ = &LuTypedDetail<LuPerson>(*this, "LuPerson", "LuPersonId", "LuPersEStVeranlPersId",
                                       "LuPerson");
  }
  return *person_;
}

LuEStVeranlagung& LuPersEStVeranlagung::GetAssessment() {
  if (LuEStVeranlagung* master = MasterAssessment()) return *master;
  if (assessment_ == nullptr) {
    assessment_ = &LuTypedDetail<LuEStVeranlagung>(*this, "LuEStVeranlagung", "LuEStVeranlagungId",
                                                   "LuPersEStVeranlVeranlId", "LuEStVeranlagung");
  }
  SyncDetail(*assessment_);
  return *assessment_;
}

CDbTable& LuPersEStVeranlagung::GetStructure() {
  if (!structure_) {
    structure_ = MakeStructureTable({"LuPersStructPersEStVeranlId", "LuPersStructPersEStPosId"},
                                    "LuPersStruct");
  }
  return *structure_;
}

int LuPersEStVeranlagung::GetLinkId() { return IntOf(*this, "LuPersEStVeranlId"); }

int LuPersEStVeranlagung::GetPersonId() { return IntOf(*this, "LuPersEStVeranlPersId"); }

double LuPersEStVeranlagung::GetPosValue(int position, bool calc) {
  if (!LuHasCurrentRow(*this)) return 0;
  LuPersEStVeranlagungPos& pos = GetPositions();
  if (!calc || !AutoRecalc) {
    bool known = false;
    if (const auto* row = pos.Writes.Find(pos, GetLinkId(), position, known)) {
      return pos.Writes.Wert(*row) + row->Benutzer;
    }
    if (known) return 0;
  }
  SyncPositions(*this, pos);
  if (!FindPersonPos(pos, GetLinkId(), position)) return 0;
  if (calc && AutoRecalc) pos.RecalcFromAssets();
  return pos.Writes.Wert(pos) + Num(pos, "LuPersEStVeranlPosWertBenutzer");
}

void LuPersEStVeranlagung::SetPosValue(int position, bool reduce, double value) {
  if (!LuHasCurrentRow(*this)) return;
  LuPersEStVeranlagungPos& pos = GetPositions();
  bool known = false;
  if (const auto* row = pos.Writes.Find(pos, GetLinkId(), position, known)) {
    pos.Writes.Keep(*row, reduce ? value - row->Benutzer : value);
    return;
  }
  if (known) return;
  SyncPositions(*this, pos);
  if (!FindPersonPos(pos, GetLinkId(), position)) return;
  const double wert = reduce ? value - Num(pos, "LuPersEStVeranlPosWertBenutzer") : value;
  pos.Writes.Set(pos, wert);
}

double LuPersEStVeranlagung::GetIncomeSum(const std::vector<int>& kinds, bool calc) {
  LuEStVeranlagung& assessment = GetAssessment();
  double sum = 0;
  for (int kind : kinds) {
    const double v = GetPosValue(kind, calc);
    if (kind == tpWages) {
      const double e = GetPosValue(tpPensionAllowance, calc);
      double w = GetPosValue(tpEmployeeExpenses, calc);
      const double lim = assessment.Conv(920);
      if (w < lim || w > v - e) {
        w = std::min(std::max(lim, w), std::max(v - e, 0.0));
        SetPosValue(tpEmployeeExpenses, true, w);
      }
      sum += v - w - e;
    } else if (kind == tpOtherIncome) {
      double w = GetPosValue(tpOtherIncomeExpenses, calc);
      const double lim = assessment.Conv(102);
      if (w < lim || w > v) {
        w = std::min(std::max(lim, w), v);
        SetPosValue(tpOtherIncomeExpenses, true, w);
      }
      sum += v - w;
    } else {
      sum += v;
    }
  }
  return sum;
}

void LuPersEStVeranlagung::RecalcPositions() {
  if (!LuHasCurrentRow(*this)) return;
  LuPersEStVeranlagungPos& pos = GetPositions();
  const int link = GetLinkId();
  bool known = false;
  const std::vector<const LuPosWertWrites::Row*> rows = pos.Writes.RowsOf(pos, link, known);
  if (known) {
    // A recalculation: the rows as indexed, each new value kept until the writes are flushed.
    LuPersEstAssetManager& manager = pos.GetAssetManager();
    manager.SetPerson(0);
    manager.SetPerson(GetPersonId());
    const int year = GetAssessment().GetJahr();
    for (const LuPosWertWrites::Row* row : rows) {
      double v = manager.GetTaxValue(row->Number, year);
      if (v < 0) {
        // The sign depends on the catalogue row, which follows the positions' cursor.
        if (pos.RecNo() != row->RecNo) pos.SetRecNo(row->RecNo);
        if (IntOf(pos, "LuPersEStVeranlPosId") != row->Key) {
          pos.Locate("LuPersEStVeranlPosId", Variant(row->Key));
        }
        v = pos.ApplyPositionSign(v);
      }
      pos.Writes.Keep(*row, v);
    }
    return;
  }
  SyncPositions(*this, pos);
  LuPersEstAssetManager& manager = pos.GetAssetManager();
  manager.SetPerson(0);
  manager.SetPerson(GetPersonId());
  const int linkId = GetLinkId();
  if (!pos.Active()) return;
  for (pos.First(); !pos.Eof(); pos.Next()) {
    if (IntOf(pos, "LuPersEStVeranlPosPersVeranlId") != linkId) continue;
    pos.GetWert(true);
  }
}

void LuPersEStVeranlagung::DoAfterInsert() {
  CDbTable::DoAfterInsert();
  FieldByName("LuPersEStVeranlId").SetValue(Variant(LuNextKey(TableName)));
}

void LuPersEStVeranlagung::DoBeforeInsert() {
  CDbTable::DoBeforeInsert();
  LuEStVeranlagung* master = MasterAssessment();
  if (master != nullptr && LuHasCurrentRow(*this)) master->ApplyStructureEdits();
}

void LuPersEStVeranlagung::DoAfterPost() {
  CDbTable::DoAfterPost();
  // A new person gets the template's person positions.
  GetAssessment().SyncPositionsWithTemplate();
  if (LuEStVeranlagung* master = MasterAssessment()) master->BuildStructure();
}

void LuPersEStVeranlagung::DoAfterDelete() {
  CDbTable::DoAfterDelete();
  if (LuEStVeranlagung* master = MasterAssessment()) {
    master->ApplyStructureEdits();
    master->BuildStructure();
  }
}

// --- LuPersEStVeranlagungPos ---------------------------------------------------------------------

LuPersEStVeranlagungPos::LuPersEStVeranlagungPos()
    : LuPosRows(LuPosWertWrites("LuPersEStVeranlPosId", "LuPersEStVeranlPosPersVeranlId",
                                "LuPersEStVeranlPosEStPosId", "LuPersEStVeranlPosWert",
                                "LuPersEStVeranlPosWertBenutzer"),
                "LuPersEStVeranlPosPersVeranlId") {
  static_cast<void>(registered);
  SetTableName("LuPersEStVeranlagungPos");
}

LuPersEStVeranlagungPos::~LuPersEStVeranlagungPos() = default;

CDbTable& LuPersEStVeranlagungPos::GetPosition() {
  if (position_ == nullptr) {
    position_ = &AddDetail("", Variant("LuEStPosId"), Variant("LuPersEStVeranlPosEStPosId"),
                           "LuEStPosition");
  }
  return *position_;
}

LuPersEStVeranlagung& LuPersEStVeranlagungPos::GetPersonAssessment() {
  if (Relation != nullptr) {
    if (auto* master = dynamic_cast<LuPersEStVeranlagung*>(Relation->Master)) return *master;
  }
  if (personAssessment_ == nullptr) {
    personAssessment_ = &LuTypedDetail<LuPersEStVeranlagung>(
        *this, "LuPersEStVeranlagung", "LuPersEStVeranlId", "LuPersEStVeranlPosPersVeranlId",
        "LuPersEStVeranlagung");
  }
  SyncDetail(*personAssessment_);
  return *personAssessment_;
}

LuPersEstAssetManager& LuPersEStVeranlagungPos::GetAssetManager() {
  if (!assetManager_) assetManager_ = std::make_unique<LuPersEstAssetManager>();
  return *assetManager_;
}

void LuPersEStVeranlagungPos::RecalcFromAssets() {
  if (!LuHasCurrentRow(*this)) return;
  LuPersEStVeranlagung& link = GetPersonAssessment();
  // During a transaction this object holds the rows of every person: the link row of this
  // position is the one to ask.
  const int linkId = IntOf(*this, "LuPersEStVeranlPosPersVeranlId");
  if (link.GetLinkId() != linkId) link.Locate("LuPersEStVeranlId", Variant(linkId));
  LuPersEstAssetManager& manager = GetAssetManager();
  manager.SetPerson(link.GetPersonId());
  const int year = link.GetAssessment().GetJahr();
  const int n = IntOf(*this, "LuPersEStVeranlPosEStPosId");
  const double v = ApplyPositionSign(manager.GetTaxValue(n, year));
  if (Writes.Deferring()) {
    // Written when the recalculation is done, and only when it differs from the stored value.
    Writes.Set(*this, v);
    return;
  }
  const TField& stored = FieldByName("LuPersEStVeranlPosWert");
  if (stored.IsNull() || stored.AsFloat() != v) Writes.Set(*this, v);
}

namespace {

// The kind (LuEStPosArtId) of catalogue position `number` while a pass cache is open: the
// catalogue is read only, and is read whole once per pass. False without a pass cache.
bool PassPositionKind(int number, Variant& kind) {
  if (!LuPassCache::IsOpen()) return false;
  const std::string key = "position kind " + std::to_string(number);
  if (LuPassCache::Find(key, kind)) return true;
  Variant read;
  if (!LuPassCache::Find("position kinds", read)) {
    std::unique_ptr<CDbTable> catalogue = CDbTable::CreateForTable("LuEStPosition", false, false);
    catalogue->AddAllFieldsToStmt(false);
    catalogue->Reopen();
    for (catalogue->First(); !catalogue->Eof(); catalogue->Next()) {
      LuPassCache::Keep("position kind " + std::to_string(IntOf(*catalogue, "LuEStPosId")),
                        catalogue->FieldByName("LuEStPosArtId").Value());
    }
    LuPassCache::Keep("position kinds", Variant(1));
    if (LuPassCache::Find(key, kind)) return true;
  }
  kind = Variant::Null();  // not in the catalogue
  return true;
}

}  // namespace

double LuPersEStVeranlagungPos::ApplyPositionSign(double v) {
  if (v >= 0) return v;
  Variant kind;
  if (PassPositionKind(IntOf(*this, "LuPersEStVeranlPosEStPosId"), kind)) {
    return kind.IsNullOrEmpty() || kind.ToInt() != 1 ? -v : v;
  }
  CDbTable& catalogue = GetPosition();
  SyncDetail(catalogue);
  return !LuHasCurrentRow(catalogue) || IntOf(catalogue, "LuEStPosArtId") != 1 ? -v : v;
}

double LuPersEStVeranlagungPos::GetWert(bool calc) {
  if (calc) RecalcFromAssets();
  return Writes.Wert(*this);
}

void LuPersEStVeranlagungPos::DoAfterInsert() {
  CDbTable::DoAfterInsert();
  FieldByName("LuPersEStVeranlPosId").SetValue(Variant(LuNextKey(TableName)));
}

void LuPersEStVeranlagungPos::DoStartTransaction() {
  CDbTable::DoStartTransaction();
  auto* persons =
      Relation != nullptr ? dynamic_cast<LuPersEStVeranlagung*>(Relation->Master) : nullptr;
  if (persons == nullptr) return;
  std::vector<Variant> ids;
  const Variant values = persons->GetColumnValues("LuPersEStVeranlId", true);
  if (values.IsArray()) {
    for (const Variant& v : values.Items()) {
      if (!v.IsNull()) ids.push_back(v);
    }
  }
  savedStmt_ = Stmt->Clone(nullptr, true, true);
  if (ids.empty()) return;
  // Holds the rows of all persons while the transaction runs, so that a scroll of the persons
  // does not re-read (and lose) cached rows of another person.
  RestrictToLinkRows(*Stmt, ids);
  TValueRestorer skip(SkipRelationRestriction, true);
  Reopen();
}

void LuPersEStVeranlagungPos::DoAfterCommit() {
  CDbTable::DoAfterCommit();
  if (!savedStmt_) return;
  Stmt = std::move(savedStmt_);
  Reopen();
}

void LuPersEStVeranlagungPos::DoAfterRollback() {
  CDbTable::DoAfterRollback();
  if (!savedStmt_) return;
  Stmt = std::move(savedStmt_);
}

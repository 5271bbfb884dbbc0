// The assessment (LuEStVeranlagung): its owned objects, household positions, the claim of a marked
// assessment and the hooks. Its templates are in LuEStTemplates.cpp, its recalculation in
// LuEStRecalculation.cpp and its tariff methods in LuEStVeranlagungTariff.cpp.
#include "taxengine/LuEStVeranlagung.h"

#include <algorithm>
#include <set>
#include <string>

#include "domain/LuEStMarks.h"
#include "domain/LuGlobalFunctions.h"
#include "domain/LuPersAssets.h"
#include "domain/LuRowHelpers.h"
#include "framework/CAppManaging.h"
#include "framework/CDbTableColumns.h"
#include "framework/CDbTableLogManaging.h"
#include "framework/CStatementDefinition.h"
#include "platform/base/Exceptions.h"
#include "platform/sql/SQLConnection.h"
#include "taxengine/LuEStHelpers.h"
#include "taxengine/LuPersEstAssetManager.h"
#include "taxengine/LuPersEstVeranlagungen.h"
#include "taxengine/LuRecalcGroup.h"

using namespace luest;

namespace {

const bool registered = [] {
  LuPersEstVeranlagungenRegisterClasses();
  return true;
}();

}  // namespace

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

void LuEStVeranlagung::KeepWritesIn(LuGroupWrites* writes) {
  groupWrites_ = writes;
  GetPositions().GroupWrites = writes;
  GetPersons().GetPositions().GroupWrites = writes;
}

void LuEStVeranlagung::JoinGroup(LuRecalcGroup* group, bool keepWrites) {
  KeepWritesIn(group != nullptr && keepWrites ? &group->Writes() : nullptr);
  GetPersons().GetPositions().JoinGroup(group);
}

CDbTable& LuEStVeranlagung::GetStructure() {
  if (!structure_) {
    structure_ = MakeStructureTable(
        {"LuEStStructEStVeranlId", "LuEStStructPersEStVeranlId", "LuEStStructEStPosId"},
        "LuEStStruct");
  }
  return *structure_;
}

int LuEStVeranlagung::GetJahr() {
  if (recalculating_) return recalcYear_;
  return IntOf(*this, "LuEStVeranlagungJahr");
}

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

namespace {

// With the change log on, a claim logs the rows whose mark it cleared as a post clearing the
// mark would (an update of each row), all in one write; with the log off it sends nothing more.
void LogClaimed(const CDbTable& assessment, const std::vector<int>& ids) {
  if (ids.empty() || !assessment.LogChanges || !ChangeLogWanted()) return;
  std::vector<CDbChangeLogRow> rows;
  for (int id : ids) rows.push_back({assessment.TableName, 1, Variant(id)});
  WriteChangeLogRows(rows);
}

}  // namespace

bool LuEStVeranlagung::Claim(int assessmentId) {
  if (LuExecuteTraced(*this, ClaimSql(assessmentId), TSqlReach::Table(TableName)) != 1) {
    return false;
  }
  LogClaimed(*this, {assessmentId});
  return true;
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
  const int64_t changed = LuExecuteTraced(*this, ClaimAllSql(claimed), TSqlReach::Table(TableName));
  if (changed != static_cast<int64_t>(claimed.size())) {
    throw EPlain("Die Änderungsmarken der Veranlagungen " + AssessmentKeyList(claimed) +
                 " konnten nicht gelöscht werden.");
  }
  LogClaimed(*this, claimed);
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

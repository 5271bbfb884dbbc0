// The persons of an assessment: their positions' values, incomes and hooks.
#include "taxengine/LuPersEStVeranlagung.h"

#include <algorithm>

#include "domain/LuGlobalFunctions.h"
#include "domain/LuPersAssets.h"
#include "domain/LuPersonen.h"
#include "domain/LuRowHelpers.h"
#include "framework/CDbTableColumns.h"
#include "framework/CStatementDefinition.h"
#include "taxengine/LuEStHelpers.h"
#include "taxengine/LuPersEstAssetManager.h"
#include "taxengine/LuPersEstVeranlagungen.h"

using namespace luest;

namespace {

// Registers the engine's classes once, when this file's statics are initialised; the constructor
// names the flag so that it counts as used.
const bool registered = [] {
  LuPersEstVeranlagungenRegisterClasses();
  return true;
}();

}  // namespace

LuPersEStVeranlagung::LuPersEStVeranlagung() {
  static_cast<void>(registered);
  SetTableName("LuPersEStVeranlagung");
}

LuPersEStVeranlagung::~LuPersEStVeranlagung() { structure_.reset(); }

LuEStVeranlagung* LuPersEStVeranlagung::MasterAssessment() const {
  // A relation whose master is of another type gives nullptr here, just as no relation does.
  return Relation != nullptr ? dynamic_cast<LuEStVeranlagung*>(Relation->Master) : nullptr;
}

LuPersEStVeranlagungPos& LuPersEStVeranlagung::GetPositions() {
  // Created on first use and sorted by link row, then position number, the order FindPersonPos
  // searches in.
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
  // An assessment's persons detail answers with its master; otherwise its own detail is synced to
  // the current row's LuPersEStVeranlVeranlId on every call.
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
  // Kept writes are asked first unless a recalculation is wanted: `known` set without a row means
  // this link row is indexed but lacks the position, so the answer is 0 without moving the cursor.
  if (!calc || !AutoRecalc) {
    bool known = false;
    if (const auto* row = pos.Writes.Find(pos, GetLinkId(), position, known)) {
      return pos.Writes.Wert(*row) + row->Benutzer;
    }
    if (known) return 0;
  }
  SyncPositions(*this, pos);
  if (!FindPersonPos(pos, GetLinkId(), position)) return 0;
  // Only with both calc and AutoRecalc is the value rebuilt from the holdings before it is read.
  if (calc && AutoRecalc) pos.RecalcFromAssets();
  // For example Wert 1000 and WertBenutzer 200 read as 1200.
  return pos.Writes.Wert(pos) + Num(pos, "LuPersEStVeranlPosWertBenutzer");
}

void LuPersEStVeranlagung::SetPosValue(int position, bool reduce, double value) {
  if (!LuHasCurrentRow(*this)) return;
  LuPersEStVeranlagungPos& pos = GetPositions();
  bool known = false;
  // A kept row takes the value without a cursor move; with reduce the stored Wert is value minus
  // the user part, so that a read gives back value (1200 with Benutzer 200 stores 1000).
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
      // Expenses are raised to the lump sum and capped at the net wage, and the cap wins: with a
      // lump sum of 920, v 600, e 0 and w 0, w becomes 600 and the wages add 0.
      if (w < lim || w > v - e) {
        w = std::min(std::max(lim, w), std::max(v - e, 0.0));
        // Stored with reduce, so that the position's read total equals w.
        SetPosValue(tpEmployeeExpenses, true, w);
      }
      sum += v - w - e;
    } else if (kind == tpOtherIncome) {
      double w = GetPosValue(tpOtherIncomeExpenses, calc);
      const double lim = assessment.Conv(102);
      // With v 5000, a lump sum of 102 and w 50, w becomes 102 and 4898 is added.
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
  // SetPerson(0) and then the person keeps the kinds opened for the same person in the same
  // group's round; otherwise StartRound clears them.
  if (known) {
    // A recalculation: the rows as indexed, each new value kept until the writes are flushed.
    LuPersEstAssetManager& manager = pos.GetAssetManager();
    manager.SetPerson(0);
    manager.SetPerson(GetPersonId());
    const int year = GetAssessment().GetJahr();
    for (const LuPosWertWrites::Row* row : rows) {
      double v = manager.GetTaxValue(row->Number, year);
      // The cursor moves only for a negative amount, because ApplyPositionSign reads the catalogue
      // row through the current position row; RecNo is tried first, Locate by key only when it
      // lands on another row.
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
  // Without indexed rows the cursor walks all loaded rows and recalculates only this link row's,
  // each GetWert(true) writing a changed value.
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
  // The key is set at insertion, so detail rows can refer to it before the post.
  FieldByName("LuPersEStVeranlId").SetValue(Variant(LuNextKey(TableName)));
}

void LuPersEStVeranlagung::DoBeforeInsert() {
  CDbTable::DoBeforeInsert();
  LuEStVeranlagung* master = MasterAssessment();
  // Pending structure edits of the master are applied while the cursor still stands on the current
  // row, before the new row takes its place.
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
    // Edits are applied before the rebuild, which would otherwise lose them.
    master->ApplyStructureEdits();
    master->BuildStructure();
  }
}

// --- LuPersEStVeranlagungPos ---------------------------------------------------------------------

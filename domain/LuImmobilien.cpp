/*
 * Implements the property table classes: each one gives a new row the next key from LuNextKey, and
 * the property creates its yearly rows, shares and currency as details on first use, then syncs
 * them to its current row on every later call. Saving or deleting a yearly row goes through its
 * property to the shares, which mark that row's year. Deleting or archiving a property marks the
 * whole year span of its yearly rows. Depreciation rates keep their positions distinct by pushing
 * an occupant up one place at a time. The classes register themselves when the unit is loaded.
 */
#include "domain/LuImmobilien.h"

#include <algorithm>
#include <memory>

#include "domain/LuPersImmobilien.h"
#include "domain/LuRowHelpers.h"
#include "domain/LuWaehrungen.h"
#include "framework/BsNumbers.h"
#include "framework/CDbTableColumns.h"
#include "platform/base/Clock.h"
#include "platform/base/Exceptions.h"
#include "platform/base/ScopeGuard.h"

const char* const kLuImmoMsgDegressivJahre =
    "Bei degressiver Abschreibung muß die Anzahl der Jahre angegeben werden";
const char* const kLuImmoMsgBaujahr = "Kein korrektes Baujahr!";

namespace {

// Runs the registration while this unit's statics are initialised; each constructor reads the flag
// so that the variable is referenced.
const bool registered = [] {
  LuImmobilienRegisterClasses();
  return true;
}();

// The LuImmoAfaSatzArtId value for which DoBeforePost demands a positive LuImmoAfaSatzJahre.
constexpr int kAfaDegressiv = 2;

// A Null column reads as 0, so the getters below never convert a Null.
double AsDouble(const TField& field) { return field.IsNull() ? 0.0 : field.AsFloat(); }

int AsInt(const TField& field) { return field.IsNull() ? 0 : field.AsInteger(); }

}  // namespace

void LuImmobilienRegisterClasses() {
  RegisterDbTableClass("LuImmobilie", [] { return std::make_unique<LuImmobilie>(); });
  RegisterDbTableClass("LuImmoEinnahmeAusgabe",
                       [] { return std::make_unique<LuImmoEinnahmeAusgabe>(); });
  RegisterDbTableClass("LuImmoEAParam", [] { return std::make_unique<LuImmoEAParam>(); });
  RegisterDbTableClass("LuImmoAfaSzenario", [] { return std::make_unique<LuImmoAfaSzenario>(); });
  RegisterDbTableClass("LuImmoAfaSatz", [] { return std::make_unique<LuImmoAfaSatz>(); });
}

// --- LuImmobilie -------------------------------------------------------------------------------

LuImmobilie::LuImmobilie() {
  static_cast<void>(registered);
  SetTableName("LuImmobilie");
  // An integer calculated column, filled in DoCalcFields from LuImmoBaujahr.
  AddCalcColumn("LuImmoKaufdatum", ftInteger, 0, 0);
}

// art_ is released in the destructor body, before the CDbTable base destructor runs.
LuImmobilie::~LuImmobilie() { art_.reset(); }

LuImmoEinnahmeAusgabe& LuImmobilie::GetEinnahmeAusgabe() {
  if (einnahmeAusgabe_ == nullptr) {
    einnahmeAusgabe_ = &LuTypedDetail<LuImmoEinnahmeAusgabe>(
        *this, "LuImmoEinnahmeAusgabe", "LuImmoEAImmoId", "LuImmoId", "LuImmoEinnahmeAusgabe");
  }
  // Synced on every call, not only on creation, so the detail follows the property's current row
  // after the cursor moves.
  LuSyncNow(*this, *einnahmeAusgabe_);
  return *einnahmeAusgabe_;
}

LuPersImmobilie& LuImmobilie::GetAnteile() {
  if (anteile_ == nullptr) {
    anteile_ = &LuTypedDetail<LuPersImmobilie>(*this, "LuPersImmobilie", "LuPersImmoImmoId",
                                               "LuImmoId", "LuPersImmobilie");
  }
  LuSyncNow(*this, *anteile_);
  return *anteile_;
}

LuWhrg& LuImmobilie::GetWhrg() {
  if (whrg_ == nullptr) {
    whrg_ = &LuTypedDetail<LuWhrg>(*this, "LuWhrg", "LuWhrgId", "LuImmoWhrg", "LuWhrg");
  }
  LuSyncNow(*this, *whrg_);
  return *whrg_;
}

CDbTable& LuImmobilie::GetArt() {
  return LuLookup(*this, art_, "LuImmoArt", "LuImmoArtId", "LuImmoArtId");
}

int LuImmobilie::GetId() const { return AsInt(FieldByName("LuImmoId")); }
std::string LuImmobilie::GetBez() const { return FieldByName("LuImmoBez").AsString(); }
double LuImmobilie::GetWert() const { return AsDouble(FieldByName("LuImmoWert")); }
double LuImmobilie::GetKaufpreis() const { return AsDouble(FieldByName("LuImmoKaufpreis")); }
int LuImmobilie::GetRisikoklasse() const { return AsInt(FieldByName("LuImmoRisikoklasse")); }
int LuImmobilie::GetBaujahr() const { return AsInt(FieldByName("LuImmoBaujahr")); }

void LuImmobilie::DoAfterInsert() {
  CDbTable::DoAfterInsert();
  FieldByName("LuImmoId").SetValue(Variant(LuNextKey(TableName)));
  const Variant indexId = LuIndexCurrencyId();
  // The currency defaults to the index currency only when that id exists and is positive; a Null
  // or 0 leaves the column untouched.
  if (!indexId.IsNull() && indexId.ToInt() > 0) FieldByName("LuImmoWhrg").SetValue(indexId);
}

void LuImmobilie::DoFieldValidate(TField& field) {
  CDbTable::DoFieldValidate(field);
  if (field.FieldName() != "LuImmoBaujahr" || field.IsNull()) return;
  const int year = field.AsInteger();
  // A Null year passes; otherwise any year below 0 or after the current calendar year is refused.
  if (year < 0 || year > YearOf(Date())) throw EDataRefused(kLuImmoMsgBaujahr);
}

void LuImmobilie::DoCalcFields() {
  CDbTable::DoCalcFields();
  FieldByName("LuImmoKaufdatum").SetValue(FieldByName("LuImmoBaujahr").Value());
}

void LuImmobilie::DoBeforeDelete() {
  CDbTable::DoBeforeDelete();
  // The years are marked before the base delete goes on, while the yearly rows can still be
  // reached through this row.
  MarkShareYears();
}

void LuImmobilie::DoBeforeArchive() {
  CDbTable::DoBeforeArchive();
  MarkShareYears();
}

void LuImmobilie::GetJahrBereich(int& firstYear, int& lastYear) {
  firstYear = 0;
  lastYear = 0;
  LuImmoEinnahmeAusgabe& rows = GetEinnahmeAusgabe();
  // The pending edit is dropped so that the walk below reads only saved figures.
  if (LuIsEditing(rows)) rows.Cancel();
  const int recNo = rows.RecNo();
  rows.DisableControls();
  // Restores the cursor and re-enables controls even if the loop throws; Run performs the same
  // restore at the normal end.
  TScopeExit back([&] {
    if (recNo > 0 && recNo <= rows.RecordCount()) rows.SetRecNo(recNo);
    rows.EnableControls();
  });
  if (rows.Active()) {
    for (rows.First(); !rows.Eof(); rows.Next()) {
      const int year = rows.GetJahr();
      // Year 0 never becomes the first year. Example: rows of 0, 2015 and 2012 give firstYear 2012
      // and lastYear 2015.
      if (year > 0 && (firstYear == 0 || year < firstYear)) firstYear = year;
      lastYear = std::max(lastYear, year);
    }
  }
  back.Run();
}

void LuImmobilie::MarkShares(int firstYear, int lastYear) {
  // Without a first year the marking has nothing to do.
  if (firstYear <= 0) return;
  LuPersImmobilie& shares = GetAnteile();
  // Inactive or empty shares leave nothing to mark.
  if (!shares.Active() || shares.IsEmpty()) return;
  // The shares queue the years of a running transaction only when they take part in it.
  if (InTransaction && TransactionOwner && !shares.InTransaction) JoinTransaction(shares);
  // Each share row marks the same range, so each owner's assessments for first..last are flagged.
  LuForEachRow(shares, [&] { shares.MarkTaxYearRange(firstYear, lastYear); });
}

void LuImmobilie::MarkShareYear(int year) { MarkShares(year, year); }

void LuImmobilie::MarkShareYears() {
  int firstYear = 0;
  int lastYear = 0;
  GetJahrBereich(firstYear, lastYear);
  MarkShares(firstYear, lastYear);
}

// --- LuImmoEinnahmeAusgabe -----------------------------------------------------------------------

LuImmoEinnahmeAusgabe::LuImmoEinnahmeAusgabe() {
  static_cast<void>(registered);
  SetTableName("LuImmoEinnahmeAusgabe");
}

LuImmoEinnahmeAusgabe::~LuImmoEinnahmeAusgabe() = default;

LuImmobilie& LuImmoEinnahmeAusgabe::GetImmobilie() {
  LuMasterOrDetail<LuImmobilie>(*this, immobilie_, "LuImmobilie", "LuImmoId", "LuImmoEAImmoId",
                                "LuImmobilie");
  // Synced only when the property hangs below this object; when the property is this object's
  // master, it already stands on the right row.
  if (immobilie_->Relation != nullptr && immobilie_->Relation->Master == this) {
    LuSyncNow(*this, *immobilie_);
  }
  return *immobilie_;
}

int LuImmoEinnahmeAusgabe::GetJahr() const { return AsInt(FieldByName("LuImmoEAJahr")); }
double LuImmoEinnahmeAusgabe::GetMiete() const { return AsDouble(FieldByName("LuImmoEAMiete")); }
double LuImmoEinnahmeAusgabe::GetKosten() const { return AsDouble(FieldByName("LuImmoEAKosten")); }
double LuImmoEinnahmeAusgabe::GetAfa() const { return AsDouble(FieldByName("LuImmoEAAfa")); }

void LuImmoEinnahmeAusgabe::DoAfterInsert() {
  CDbTable::DoAfterInsert();
  FieldByName("LuImmoEAId").SetValue(Variant(LuNextKey(TableName)));
}

void LuImmoEinnahmeAusgabe::DoBeforePost() {
  CDbTable::DoBeforePost();
  const bool inserting = State() == TDataSetState::dsInsert;
  // An edit that changed nothing marks no year.
  if (!inserting && !IsModified()) return;
  LuImmobilie& immobilie = GetImmobilie();
  // Without a current property row there are no shares to reach, so nothing is marked.
  if (!LuHasCurrentRow(immobilie)) return;
  JoinSharesToTransaction(immobilie);
  immobilie.MarkShareYear(GetJahr());
  // A row moved to another year takes its figures out of the year it leaves as well.
  if (!inserting) {
    // Example: a row moved from 2020 to 2021 marks 2021 above and 2020 here. An old year of 0 or
    // Null adds nothing.
    const Variant old = GetOldValue("LuImmoEAJahr");
    const int oldYear = old.IsNull() ? 0 : old.ToInt();
    if (oldYear > 0 && oldYear != GetJahr()) immobilie.MarkShareYear(oldYear);
  }
}

void LuImmoEinnahmeAusgabe::DoBeforeDelete() {
  CDbTable::DoBeforeDelete();
  LuImmobilie& immobilie = GetImmobilie();
  if (!LuHasCurrentRow(immobilie)) return;
  JoinSharesToTransaction(immobilie);
  // A deleted row takes its figures out of its own year only.
  immobilie.MarkShareYear(GetJahr());
}

void LuImmoEinnahmeAusgabe::JoinSharesToTransaction(LuImmobilie& immobilie) {
  // Only a transaction of this object's own: one of the property takes the shares in itself.
  if (!InTransaction || !TransactionOwner) return;
  LuPersImmobilie& shares = immobilie.GetAnteile();
  // The shares join at most once, so an open transaction of theirs is not joined again.
  if (!shares.InTransaction) JoinTransaction(shares);
}

// --- parameters and depreciation -----------------------------------------------------------------

LuImmoEAParam::LuImmoEAParam() {
  static_cast<void>(registered);
  SetTableName("LuImmoEAParam");
}

void LuImmoEAParam::DoAfterInsert() {
  CDbTable::DoAfterInsert();
  FieldByName("LuImmoEAParamId").SetValue(Variant(LuNextKey(TableName)));
}

LuImmoAfaSzenario::LuImmoAfaSzenario() {
  static_cast<void>(registered);
  SetTableName("LuImmoAfaSzenario");
}

void LuImmoAfaSzenario::DoAfterInsert() {
  CDbTable::DoAfterInsert();
  FieldByName("LuImmoAfaSzenId").SetValue(Variant(LuNextKey(TableName)));
}

LuImmoAfaSatz::LuImmoAfaSatz() {
  static_cast<void>(registered);
  SetTableName("LuImmoAfaSatz");
}

void LuImmoAfaSatz::DoAfterInsert() {
  CDbTable::DoAfterInsert();
  FieldByName("LuImmoAfaSatzId").SetValue(Variant(LuNextKey(TableName)));
}

void LuImmoAfaSatz::DoBeforePost() {
  CDbTable::DoBeforePost();
  // Example: art 2 with a Null or 0 number of years is refused. Other arts pass whatever their
  // years are.
  if (AsInt(FieldByName("LuImmoAfaSatzArtId")) == kAfaDegressiv &&
      !(AsInt(FieldByName("LuImmoAfaSatzJahre")) > 0)) {
    throw EDataRefused(kLuImmoMsgDegressivJahre);
  }
}

void LuImmoAfaSatz::DoAfterPost() {
  CDbTable::DoAfterPost();
  // Without a valid current record there is no saved position to compare against.
  if (RecNo() < 1 || RecNo() > RecordCount()) return;
  const TField& posField = FieldByName("LuImmoAfaSatzPos");
  if (posField.IsNull()) return;
  const int position = posField.AsInteger();
  const int key = AsInt(FieldByName("LuImmoAfaSatzId"));
  // Sorted by position so that the walk meets the occupants in position order.
  SortBy(Variant("LuImmoAfaSatzPos"), false);
  for (First(); !Eof(); Next()) {
    // The row just saved is skipped by its key, so it never pushes itself.
    if (AsInt(FieldByName("LuImmoAfaSatzId")) == key) continue;
    const TField& other = FieldByName("LuImmoAfaSatzPos");
    if (other.IsNull() || other.AsInteger() != position) continue;
    // The occupant moves up; its own post pushes on whatever holds the next position.
    Edit();
    // Example: positions 1, 2 and 3 with a new rate saved at 2. The old 2 moves to 3, and its own
    // post then pushes the old 3 to 4.
    FieldByName("LuImmoAfaSatzPos").SetValue(Variant(position + 1));
    Post();
    // One move per post is enough, because the nested Post re-enters DoAfterPost for the moved row
    // and handles the next collision.
    return;
  }
}

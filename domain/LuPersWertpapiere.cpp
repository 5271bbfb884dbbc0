#include "domain/LuPersWertpapiere.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "domain/LuGlobalFunctions.h"
#include "domain/LuRowHelpers.h"
#include "domain/LuStmtHelpers.h"
#include "domain/LuWaehrungen.h"
#include "domain/LuWertpapiere.h"
#include "framework/BsNumbers.h"
#include "framework/CAppManaging.h"
#include "framework/CDbTableColumns.h"
#include "framework/CStatementDefinition.h"
#include "framework/GlobalFunctions.h"
#include "platform/base/Clock.h"
#include "platform/base/Exceptions.h"
#include "platform/base/ScopeGuard.h"
#include "platform/sql/SQLConnection.h"

namespace {

const bool registered = [] {
  LuPersWertpapiereRegisterClasses();
  return true;
}();

constexpr int kKtoTypDepot = 2;
constexpr int kAssetTypeSecurities = 3;
constexpr int kIntervalOnce = 1;

double AsDouble(const TField& field) { return field.IsNull() ? 0.0 : field.AsFloat(); }

TDateTime AsDate(const TField& field) { return field.IsNull() ? 0 : field.AsDateTime(); }

Variant DateLiteral(TDateTime date) { return Variant::FromDateTime(DateOf(date)); }

double R2(double x) { return LuRoundTo(x, 2); }
double R4(double x) { return LuRoundTo(x, 4); }

// Kinds whose tax amount is capital income; only they carry one.
bool CarriesTax(int kind) { return kind == 2 || kind == 4 || kind == 6 || kind == 7; }

// The payment day `day` of the month of `date`, clamped to the month's length.
TDateTime PaymentDayOfMonth(TDateTime date, int day) {
  int y = 0;
  int m = 0;
  int d = 0;
  DecodeDate(date, y, m, d);
  return EncodeDate(y, m, std::min(day, DaysInAMonth(y, m)));
}

// The savings rows of a holding generated from `from` on: the statement conditions shared by the
// lookup of the last such date and the delete.
void RestrictToGeneratedRows(CDbTable& table, int holdingId, TDateTime from) {
  CStmt& stmt = *table.Stmt;
  const std::string& alias = table.TableAlias;
  for (const char* column : {"LuPersWPUmsatzPersWPId", "LuPersWPUmsatzDatum",
                             "LuPersWPUmsatzSparrate", "LuPersWPUmsatzBenutzerDef"}) {
    LuConditionColumn(stmt, alias, column);
  }
  stmt.AddLiteralCondition("LuPersWPUmsatzPersWPId", "=", Variant(holdingId));
  stmt.AddLiteralCondition("LuPersWPUmsatzDatum", ">=", DateLiteral(from));
  stmt.AddLiteralCondition("LuPersWPUmsatzSparrate", "=", Variant(1));
  stmt.AddLiteralCondition("LuPersWPUmsatzBenutzerDef", "=", Variant(0));
}

}  // namespace

void LuPersWertpapiereRegisterClasses() {
  RegisterDbTableClass("LuPersDepot", [] { return std::make_unique<LuPersDepot>(); });
  RegisterDbTableClass("LuPersWertpapier", [] { return std::make_unique<LuPersWertpapier>(); });
  RegisterDbTableClass("LuPersWertpapierUmsatz",
                       [] { return std::make_unique<LuPersWertpapierUmsatz>(); });
}

// --- LuPersDepot ---------------------------------------------------------------------------------

LuPersDepot::LuPersDepot() {
  static_cast<void>(registered);
  AddCalcColumn("LuPersDepotAktStand", ftBCD, 18, 2);
  AddCalcColumn("LuPersDepotSumEinz", ftBCD, 18, 2);
  AddCalcColumn("LuPersDepotDiff", ftBCD, 18, 2);
  AddCalcColumn("LuPersDepotWhrg", ftInteger, 0, 0);
  AddCalcColumn("LuPersDepotWhrgBez", ftString, 50, 0);

  const Variant indexId = LuIndexCurrencyId();
  if (!indexId.IsNull()) {
    indexCurrencyId_ = indexId.ToInt();
    std::unique_ptr<CDbTable> currency = CDbTable::CreateForTable("LuWhrg", true, true);
    currency->AddAllFieldsToStmt(false);
    currency->Stmt->AddLiteralCondition("LuWhrgId", "=", Variant(indexCurrencyId_));
    currency->Reopen();
    if (!currency->IsEmpty()) {
      indexCurrencyText_ = currency->FieldByName("LuWhrgKuerzel").AsString();
    }
  }

  // Only depots, whatever restrictions follow.
  LuConditionColumn(*Stmt, TableAlias, "LuPersKtoTypId");
  Stmt->AddLiteralCondition("LuPersKtoTypId", "=", Variant(kKtoTypDepot), true);
}

LuPersDepot::~LuPersDepot() = default;

LuPersWertpapier& LuPersDepot::GetWertpapiere() {
  if (holdings_ == nullptr) {
    holdings_ = &LuTypedDetail<LuPersWertpapier>(*this, "LuPersWertpapier", "LuPersWPKtoId",
                                                 "LuPersKtoId", "LuPersWertpapier");
  }
  SyncDetail(*holdings_);
  return *holdings_;
}

void LuPersDepot::DoAfterInsert() {
  LuPersAssetKto::DoAfterInsert();
  SetTypId(kKtoTypDepot);
}

void LuPersDepot::MarkTaxYears(int personIdOverride) {
  LuPersWertpapier& holdings = GetWertpapiere();
  if (LuIsEditing(holdings)) holdings.Cancel();
  // Inside the depot's transaction the holdings' years wait for its commit.
  if (InTransaction && !holdings.InTransaction) JoinTransaction(holdings);
  const int recNo = holdings.RecNo();
  holdings.SetTaxPersonOverride(personIdOverride);
  TScopeExit restore([&] {
    if (recNo > 0 && recNo <= holdings.RecordCount()) holdings.SetRecNo(recNo);
    holdings.SetTaxPersonOverride(0);
  });
  if (holdings.Active()) {
    for (holdings.First(); !holdings.Eof(); holdings.Next()) holdings.MarkTaxYears();
  }
  restore.Run();
}

void LuPersDepot::DoCalcFields() {
  LuPersAssetKto::DoCalcFields();
  double aktStand = 0;
  double sumEinz = 0;
  double diff = 0;
  FieldByName("LuPersDepotWhrg").SetValue(Variant(indexCurrencyId_));
  FieldByName("LuPersDepotWhrgBez").SetValue(Variant(indexCurrencyText_));
  LuPersWertpapier& holdings = GetWertpapiere();
  if (holdings.Active() && !holdings.IsEmpty()) {
    const int recNo = holdings.RecNo();
    const TDateTime now = Now();
    for (holdings.First(); !holdings.Eof(); holdings.Next()) {
      LuWertpapier& security = holdings.GetWertpapier();
      LuWhrg* currency = LuHasCurrentRow(security) ? &security.GetWhrg() : nullptr;
      auto convert = [&](const char* column) {
        const double value = AsDouble(holdings.FieldByName(column));
        return currency != nullptr ? currency->ToIndexCurrency(now, value) : value;
      };
      aktStand += convert("LuPersWPAktStand");
      sumEinz += convert("LuPersWPSumEinz");
      diff += convert("LuPersWPDiff");
    }
    if (recNo > 0 && recNo <= holdings.RecordCount()) holdings.SetRecNo(recNo);
  }
  FieldByName("LuPersDepotAktStand").SetValue(Variant(aktStand));
  FieldByName("LuPersDepotSumEinz").SetValue(Variant(sumEinz));
  FieldByName("LuPersDepotDiff").SetValue(Variant(diff));
}

// --- LuPersWertpapier: construction and related objects ------------------------------------------

LuPersWertpapier::LuPersWertpapier() {
  static_cast<void>(registered);
  SetTableName("LuPersWertpapier");
  AddCalcColumn("LuPersWPAktStand", ftBCD, 18, 2);
  AddCalcColumn("LuPersWPAktAnteile", ftBCD, 9, 4);
  AddCalcColumn("LuPersWPSumEinz", ftBCD, 18, 2);
  AddCalcColumn("LuPersWPDiff", ftBCD, 18, 2);
  AddCalcColumn("LuPersWPWhrgBez", ftString, 50, 0);
}

LuPersWertpapier::~LuPersWertpapier() {
  aktStand_.reset();
  einzahlungen_.reset();
  intervall_.reset();
}

LuWertpapier& LuPersWertpapier::GetWertpapier() {
  if (wertpapier_ == nullptr) {
    wertpapier_ = &LuTypedDetail<LuWertpapier>(*this, "LuWertpapier", "LuWPId", "LuPersWPWPId",
                                               "LuWertpapier");
  }
  SyncDetail(*wertpapier_);
  return *wertpapier_;
}

LuPersWertpapierUmsatz& LuPersWertpapier::GetUmsaetze() {
  if (umsaetze_ == nullptr) {
    // Not linked yet: the sort belongs to the statement before the first read.
    std::unique_ptr<CDbTable> created = CreateDbTableByClassName("LuPersWertpapierUmsatz");
    auto* rows = dynamic_cast<LuPersWertpapierUmsatz*>(created.get());
    if (rows == nullptr) throw EPlain("Die Klasse LuPersWertpapierUmsatz ist nicht registriert.");
    rows->AddAllFieldsToStmt(false);
    rows->Stmt->AddSort("LuPersWPUmsatzDatum");
    rows->Stmt->AddSort("LuPersWPUmsatzId");
    Details.push_back(std::move(created));
    FreeNotification(*rows);
    AddRelation(*rows, Variant("LuPersWPUmsatzPersWPId"), Variant("LuPersWPId"),
                "LuPersWertpapierUmsatz");
    umsaetze_ = rows;
  }
  SyncDetail(*umsaetze_);
  return *umsaetze_;
}

LuPersDepot& LuPersWertpapier::GetDepot() {
  LuMasterOrDetail<LuPersDepot>(*this, depot_, "LuPersDepot", "LuPersKtoId", "LuPersWPKtoId",
                                "LuPersKto");
  if (depot_->Relation != nullptr && depot_->Relation->Master == this) SyncDetail(*depot_);
  return *depot_;
}

CDbTable& LuPersWertpapier::GetIntervall() {
  if (!intervall_) {
    intervall_ = CDbTable::CreateForTable("LuIntervall", true, true);
    AddRelation(*intervall_, Variant("LuIntervallId"), Variant("LuPersWPSparIntervall"),
                "LuIntervall");
  }
  SyncDetail(*intervall_);
  return *intervall_;
}

CDbTable& LuPersWertpapier::GetAktuellerStand() {
  if (!aktStand_) {
    aktStand_ = CDbTable::CreateForTable("LuVwPersWPAktuellerStand", false, false);
    aktStand_->AddAllFieldsToStmt(false);
    aktStand_->Stmt->AddSort("PersWPId");
    aktStandStale_ = true;
  }
  return *aktStand_;
}

CDbTable& LuPersWertpapier::GetEinzahlungen() {
  if (!einzahlungen_) {
    einzahlungen_ = CDbTable::CreateForTable("LuPersWertpapierUmsatz", true, true);
    CStmt& stmt = *einzahlungen_->Stmt;
    const std::string alias = einzahlungen_->TableAlias;
    stmt.AddAttribute("LuPersWPUmsatzPersWPId", false)
        .AddItem(itColumn, alias, Variant("LuPersWPUmsatzPersWPId"));
    LuAddAggregate(stmt, itSum, "PersWPEinz", alias, "LuPersWPUmsatzBetrag");
    LuConditionColumn(stmt, alias, "LuPersWPUmsatzBez");
    // Income and kind 3 are no payments into the holding.
    CStmtAttribute& kinds = stmt.AddAttribute("Val_LuPersWPUmsatzBez", true);
    kinds.AddItem(itOpenParen, "", Variant());
    kinds.AddItem(itValue, "", Variant::Array({Variant(4), Variant(3), Variant(7)}));
    kinds.AddItem(itCloseParen, "", Variant());
    stmt.AddCondition("LuPersWPUmsatzBez", "NOT IN", "Val_LuPersWPUmsatzBez");
    stmt.AddGroupBy("LuPersWPUmsatzPersWPId");
    AddRelation(*einzahlungen_, Variant("LuPersWPUmsatzPersWPId"), Variant("LuPersWPId"),
                "LuPersWertpapierUmsatz");
  }
  SyncDetail(*einzahlungen_);
  return *einzahlungen_;
}

// --- columns ---

int LuPersWertpapier::GetId() const { return FieldByName("LuPersWPId").AsInteger(); }
void LuPersWertpapier::SetId(int id) { FieldByName("LuPersWPId").SetValue(Variant(id)); }
int LuPersWertpapier::GetKtoId() const { return FieldByName("LuPersWPKtoId").AsInteger(); }
int LuPersWertpapier::GetWPId() const { return FieldByName("LuPersWPWPId").AsInteger(); }
TDateTime LuPersWertpapier::GetBeginn() const { return AsDate(FieldByName("LuPersWPBeginn")); }
TDateTime LuPersWertpapier::GetEnde() const { return AsDate(FieldByName("LuPersWPEnde")); }
TDateTime LuPersWertpapier::GetZahlungsdatum() const {
  return AsDate(FieldByName("LuPersWPZahlungsdatum"));
}
void LuPersWertpapier::SetZahlungsdatum(TDateTime date) {
  TField& field = FieldByName("LuPersWPZahlungsdatum");
  if (date > 0) {
    field.SetValue(DateLiteral(date));
  } else {
    field.Clear();
  }
}
int LuPersWertpapier::GetZahlungsTag() const {
  return FieldByName("LuPersWPZahlungsTag").AsInteger();
}
void LuPersWertpapier::SetZahlungsTag(int day) {
  FieldByName("LuPersWPZahlungsTag").SetValue(Variant(day));
}
double LuPersWertpapier::GetSparbetrag() const {
  return AsDouble(FieldByName("LuPersWPSparbetrag"));
}
double LuPersWertpapier::GetAusgabeaufschlag() const {
  return AsDouble(FieldByName("LuPersWPAusgabeaufschlag"));
}
bool LuPersWertpapier::GetGenUmsaetze() const {
  return FieldByName("LuPersWPGenUmsaetze").AsInteger() != 0;
}
void LuPersWertpapier::SetGenUmsaetze(bool on) {
  FieldByName("LuPersWPGenUmsaetze").SetValue(Variant(on ? 1 : 0));
}
bool LuPersWertpapier::GetKursgrenzen() const {
  return FieldByName("LuPersWPKursgrenzen").AsInteger() != 0;
}
void LuPersWertpapier::SetKursgrenzen(bool on) {
  FieldByName("LuPersWPKursgrenzen").SetValue(Variant(on ? 1 : 0));
}

// --- hooks ---

void LuPersWertpapier::DoAfterInsert() {
  LuPersAssetBasis::DoAfterInsert();
  SetId(LuNextKey(TableName));
  SetGenUmsaetze(false);
  SetKursgrenzen(false);
}

void LuPersWertpapier::DoFieldChange(TField& field) {
  LuPersAssetBasis::DoFieldChange(field);
  if (generating_ || field.FieldName() != "LuPersWPZahlungsdatum") return;
  TField& day = FieldByName("LuPersWPZahlungsTag");
  if (field.IsNull()) {
    day.Clear();
  } else {
    day.SetValue(Variant(DayOf(field.AsDateTime())));
  }
}

void LuPersWertpapier::DoBeforePost() {
  LuPersAssetBasis::DoBeforePost();
  depotMove_ = DetectAccountMove("LuPersWPKtoId");
}

void LuPersWertpapier::DoAfterPost() {
  LuPersAssetBasis::DoAfterPost();
  if (aktStand_) aktStandStale_ = true;
  // A holding moved to another depot takes its years from the old owner to the new one.
  MarkAccountMove(depotMove_);
}

void LuPersWertpapier::DoSyncDetails() {
  LuPersAssetBasis::DoSyncDetails();
  if (rowsGenerationOff_ || TaxValuesOnly()) return;
  GenerateSavingsRowsWhenSettled();
}

void LuPersWertpapier::GenerateSavingsRowsWhenSettled() {
  if (State() != TDataSetState::dsBrowse || InTransaction || generating_) return;
  // The holding of a transaction object only answers questions about itself.
  if (Relation != nullptr && dynamic_cast<LuPersWertpapierUmsatz*>(Relation->Master) != nullptr) {
    return;
  }
  GenerateSavingsRows();
}

void LuPersWertpapier::CatchUp() {
  if (!Active() || IsEmpty()) return;
  TValueRestorer<bool> walking(rowsGenerationOff_, true);
  for (First(); !Eof(); Next()) GenerateSavingsRowsWhenSettled();
}

void LuPersWertpapier::DoAfterCommit() {
  LuPersAssetBasis::DoAfterCommit();
  if (State() == TDataSetState::dsBrowse && !InTransaction) GenerateSavingsRows();
}

void LuPersWertpapier::DoCalcFields() {
  LuPersAssetBasis::DoCalcFields();
  if (TaxValuesOnly()) return;
  CDbTable& paidIn = GetEinzahlungen();
  LuWertpapier& security = GetWertpapier();

  std::string currencyText;
  if (LuHasCurrentRow(security)) {
    LuWhrg& currency = security.GetWhrg();
    if (LuHasCurrentRow(currency)) currencyText = currency.FieldByName("LuWhrgKuerzel").AsString();
  }
  FieldByName("LuPersWPWhrgBez").SetValue(Variant(currencyText));

  double aktStand = 0;
  double aktAnteile = 0;
  const int id = GetId();
  if (id > 0) {
    CDbTable& state = GetAktuellerStand();
    if (aktStandStale_ && !InTransaction) RereadAktuellerStand();
    int position = 0;
    if (state.Active() && state.FindSortedPosition(Variant("PersWPId"), Variant(id), position)) {
      aktStand = AsDouble(state.FieldByName("Betrag"));
      aktAnteile = AsDouble(state.FieldByName("Anteile"));
    }
  }
  const double sumEinz = LuHasCurrentRow(paidIn) ? AsDouble(paidIn.FieldByName("PersWPEinz")) : 0.0;
  FieldByName("LuPersWPAktStand").SetValue(Variant(aktStand));
  FieldByName("LuPersWPAktAnteile").SetValue(Variant(aktAnteile));
  FieldByName("LuPersWPSumEinz").SetValue(Variant(sumEinz));
  FieldByName("LuPersWPDiff").SetValue(Variant(aktStand - sumEinz));
}

void LuPersWertpapier::RereadAktuellerStand() {
  CDbTable& state = GetAktuellerStand();
  CStmt& stmt = *state.Stmt;
  stmt.ClearConditions(true);
  // Only the holdings this object selects: its own statement, correlated with the view.
  if (Stmt->HasConditions()) {
    std::unique_ptr<CStmt> holdings = Stmt->Clone(nullptr, true, true);
    holdings->ClearSorts();
    if (CStmtAttribute* notes = holdings->FindAttribute("LuPersWPNotizen")) notes->IsValue = true;
    holdings->AddOuterRelation(&stmt, holdings->Table->Alias, stmt.Table->Alias,
                               Variant("LuPersWPId"), Variant("PersWPId"));
    CStmtAttribute& restriction = stmt.AddAttribute("Stmt_LuPersWP", true);
    restriction.Items.clear();
    restriction.AddItem("", std::move(holdings));
    stmt.AddCondition("", "EXISTS", "Stmt_LuPersWP");
    stmt.GetParams().AssignValues(Stmt->GetParams());
  }
  state.Reopen();
  aktStandStale_ = false;
}

// --- the holdings interface ----------------------------------------------------------------------

int LuPersWertpapier::DepotPersonId() {
  LuPersDepot& depot = GetDepot();
  return LuHasCurrentRow(depot) ? depot.GetPersId() : 0;
}

int LuPersWertpapier::GetPersonId() { return DepotPersonId(); }

void LuPersWertpapier::MarkTaxYear(int year) {
  if (generating_) return;
  MarkTaxYearRange(DepotPersonId(), year, year);
}

void LuPersWertpapier::MarkTaxYears() {
  if (!LuHasCurrentRow(*this)) return;
  LuPersWertpapierUmsatz& rows = GetUmsaetze();
  if (LuIsEditing(rows)) rows.Cancel();
  int firstYear = 0;
  int lastYear = 0;
  if (rows.Active() && !rows.IsEmpty()) {
    const int recNo = rows.RecNo();
    TScopeExit back([&] {
      if (recNo > 0 && recNo <= rows.RecordCount()) rows.SetRecNo(recNo);
    });
    for (rows.First(); !rows.Eof(); rows.Next()) {
      const TDateTime date = rows.GetDatum();
      if (!(date > 0)) continue;
      const int year = YearOf(date);
      if (firstYear == 0 || year < firstYear) firstYear = year;
      lastYear = std::max(lastYear, year);
    }
    back.Run();
  }
  MarkTaxYearRange(DepotPersonId(), firstYear, lastYear);
}

void LuPersWertpapier::GetTaxPositions(LuTaxPositionSet& positions) {
  positions.reset();
  positions.set(tpCapital);
  positions.set(tpFlatTaxCapital);
}

void LuPersWertpapier::RestrictToPerson(int personId, bool /*flag*/) {
  ClearRestrictions();
  LuRestrictToPersonsAccounts(*Stmt, "LuPersWPKtoId", personId, kKtoTypDepot);
  aktStandStale_ = true;
}

double LuPersWertpapier::ToIndex(TDateTime date, double amount) {
  // Losses and outflows are converted like gains: only 0 needs no rate.
  if (amount == 0) return amount;
  LuWertpapier& security = GetWertpapier();
  if (!LuHasCurrentRow(security)) return amount;
  return security.GetWhrg().ToIndexCurrency(date, amount);
}

double LuPersWertpapier::GetTaxValue(int position, int year) {
  double sum = 0;
  if (!((position == tpCapital && year <= 2008) || (position == tpFlatTaxCapital && year > 2008))) {
    return sum;
  }
  if (!Active() || IsEmpty()) return sum;
  TValueRestorer<bool> reading(rowsGenerationOff_, true);
  const int recNo = RecNo();
  TScopeExit back([&] {
    if (recNo > 0 && recNo <= RecordCount()) SetRecNo(recNo);
  });
  for (First(); !Eof(); Next()) {
    LuPersWertpapierUmsatz& rows = GetUmsaetze();
    if (!rows.Active()) continue;
    for (rows.First(); !rows.Eof(); rows.Next()) {
      const TDateTime date = rows.GetDatum();
      if (!(date > 0) || YearOf(date) != year) continue;
      const int kind = rows.GetBez();
      const double tax = rows.GetSteuer().IsNull() ? 0.0 : rows.GetSteuer().ToDouble();
      double amount = 0;
      if (kind == 4 || kind == 7) {
        const Variant betrag = rows.GetBetrag();
        amount = (betrag.IsNull() ? 0.0 : betrag.ToDouble()) + tax;
      } else if (kind == 2 || kind == 6) {
        amount = tax;
      } else {
        continue;
      }
      sum += ToIndex(date, amount);
    }
  }
  back.Run();
  return sum;
}

void LuPersWertpapier::ClearLQ() {
  GetLQTable().Clear();
  lqSum_ = 0;
}

void LuPersWertpapier::AddLQ(TDateTime date, double amount) {
  GetLQTable().AddFlow(date, amount);
  lqSum_ += amount;
}

double LuPersWertpapier::GetLQAmount(int year, int code, bool plan, bool currentRowOnly) {
  ClearLQ();
  // The closed year: the year itself from its 31 December on, else the year before.
  const int closedYear = Date() >= EncodeDate(year, 12, 31) ? year : year - 1;
  int sign = 1;
  if (code == 12 && !plan) {
    FillLQ(year, year, {1, 5}, true, currentRowOnly);
    sign = -1;
  } else if (code == 12 && plan) {
    if (Active() && !IsEmpty()) {
      if (currentRowOnly) {
        FillPlannedLQ(year, year, false, 0);
      } else {
        LuForEachRow(*this, [&] { FillPlannedLQ(year, year, false, 0); });
      }
    }
    sign = -1;
  } else if (code == 8 && !plan) {
    FillLQ(year, year, {2, 6}, false, currentRowOnly);
    sign = -1;
  } else if (code == 5 && plan) {
    FillLQ(closedYear, closedYear, {4, 7}, false, currentRowOnly);
  } else if (code == 14 && plan) {
    FillLQ(closedYear, closedYear, {3}, false, currentRowOnly);
  } else {
    return 0;
  }
  return sign * lqSum_;
}

void LuPersWertpapier::FillLQ(int upperYear, int lowerYear, const std::vector<int>& kinds,
                              bool withPlan, bool currentRowOnly) {
  if (!Active() || IsEmpty()) return;
  auto fillCurrent = [&] {
    LuPersWertpapierUmsatz& rows = GetUmsaetze();
    TDateTime latest = 0;
    if (rows.Active()) {
      for (rows.First(); !rows.Eof(); rows.Next()) {
        const TDateTime date = rows.GetDatum();
        latest = std::max(latest, date);
        if (std::find(kinds.begin(), kinds.end(), rows.GetBez()) == kinds.end()) continue;
        const int year = date > 0 ? YearOf(date) : 0;
        if (year < lowerYear || year > upperYear) continue;
        const Variant betrag = rows.GetBetrag();
        const Variant steuer = rows.GetSteuer();
        const double amount = (betrag.IsNull() ? 0.0 : betrag.ToDouble()) +
                              (steuer.IsNull() ? 0.0 : steuer.ToDouble());
        AddLQ(date, ToIndex(date, amount));
      }
    }
    if (withPlan) FillPlannedLQ(upperYear, lowerYear, true, latest);
  };
  if (currentRowOnly) {
    fillCurrent();
    return;
  }
  const int recNo = RecNo();
  TScopeExit back([&] {
    if (recNo > 0 && recNo <= RecordCount()) SetRecNo(recNo);
  });
  for (First(); !Eof(); Next()) fillCurrent();
  back.Run();
}

void LuPersWertpapier::FillPlannedLQ(int firstYear, int lastYear, bool fromLastDate,
                                     TDateTime lastDate) {
  if (!LuHasCurrentRow(*this)) return;
  const double amount = GetSparbetrag();
  const int day = GetZahlungsTag();
  CDbTable& interval = GetIntervall();
  if (!(amount > 0) || day <= 0 || !LuHasCurrentRow(interval) ||
      FieldByName("LuPersWPSparIntervall").AsInteger() == kIntervalOnce) {
    return;
  }
  const int months = interval.FieldByName("LuIntervallAnzMon").AsInteger();
  if (months < 1) return;
  // The years as a window from the earlier to the later one, whichever order they come in.
  const int fromYear = std::min(firstYear, lastYear);
  const int toYear = std::max(firstYear, lastYear);

  TDateTime s = lastDate;
  if (fromLastDate && GetZahlungsdatum() > s) s = GetZahlungsdatum();
  TDateTime start = 0;
  if (!(s > 0)) {
    start = PaymentDayOfMonth(EncodeDate(fromYear, 1, 1), day);
  } else if (DayOf(s) > day) {
    start = IncMonthKeepDay(s, 1, day);
  } else {
    start = PaymentDayOfMonth(s, day);
  }
  // Flows before the window are not asked for: the first step inside it.
  const TDateTime windowStart = EncodeDate(fromYear, 1, 1);
  while (start < windowStart) start = IncMonthKeepDay(start, months, day);

  TDateTime end = PaymentDayOfMonth(EncodeDate(toYear + 1, 1, 1), day);
  const TDateTime planEnd = GetEnde();
  if (fromLastDate && planEnd > 0 && planEnd < end) end = planEnd;

  const int n = WholeMonthsBetween(start, end) / months;
  const TDateTime begin = GetBeginn();
  for (int k = 0; k < n; ++k) {
    const TDateTime date = IncMonthKeepDay(start, k * months, day);
    if (date < begin || (planEnd > 0 && date > planEnd)) continue;
    // Only the years asked for.
    if (YearOf(date) > toYear) continue;
    AddLQ(date, ToIndex(date, amount));
  }
}

LuPersAssetsLQ& LuPersWertpapier::GetLQList(int yearFrom, int yearTo, bool currentRowOnly) {
  ClearLQ();
  // The window of the transactions and of the planned savings alike: from the earlier to the
  // later year.
  const int lower = std::min(yearFrom, yearTo);
  const int upper = std::max(yearFrom, yearTo);
  FillLQ(upper, lower, {1, 2, 3, 5, 6, 8}, true, currentRowOnly);
  return GetLQTable();
}

LuPersAssetsLQ& LuPersWertpapier::GetLQIncomeExpenseList(int /*yearFrom*/, int /*yearTo*/) {
  ClearLQ();
  return GetLQTable();
}

double LuPersWertpapier::GetCurrentValue() {
  return ToIndex(Now(), AsDouble(FieldByName("LuPersWPAktStand")));
}

int LuPersWertpapier::GetAssetType(bool& capitalAsset) {
  capitalAsset = true;
  return kAssetTypeSecurities;
}

int LuPersWertpapier::GetRiskClass() {
  LuWertpapier& security = GetWertpapier();
  return LuHasCurrentRow(security) ? security.GetRisikoklasseId() : 0;
}

std::string LuPersWertpapier::GetDescription() {
  LuWertpapier& security = GetWertpapier();
  const std::string name = LuHasCurrentRow(security) ? security.GetBez() : std::string();
  LuPersDepot& depot = GetDepot();
  const std::string bank = LuHasCurrentRow(depot) ? depot.GetBankName() : std::string();
  return bank.empty() ? name : bank + " - " + name;
}

std::string LuPersWertpapier::GetNumber() {
  LuPersDepot& depot = GetDepot();
  return LuHasCurrentRow(depot) ? depot.GetNumber() : std::string();
}

std::string LuPersWertpapier::GetFremdText() {
  LuPersDepot& depot = GetDepot();
  return LuHasCurrentRow(depot) ? depot.GetFremdText() : std::string();
}

TDateTime LuPersWertpapier::GetStartDate() { return GetBeginn(); }
TDateTime LuPersWertpapier::GetEndDate() { return GetEnde(); }

double LuPersWertpapier::GetPaidIn() {
  return ToIndex(Now(), AsDouble(FieldByName("LuPersWPSumEinz")));
}

std::string LuPersWertpapier::GetTypeName() {
  LuWertpapier& security = GetWertpapier();
  if (!LuHasCurrentRow(security)) return {};
  CDbTable& art = security.GetWPArt();
  return LuHasCurrentRow(art) ? art.FieldByName("LuWPArtBez").AsString() : std::string();
}

double LuPersWertpapier::GetPeriodicPayment() { return ToIndex(Now(), GetSparbetrag()); }

std::string LuPersWertpapier::GetIntervalName() {
  CDbTable& interval = GetIntervall();
  return LuHasCurrentRow(interval) ? interval.FieldByName("LuIntervallBez").AsString()
                                   : std::string();
}

double LuPersWertpapier::GetInterestRate() {
  LuWertpapier& security = GetWertpapier();
  if (!LuHasCurrentRow(security)) return 0;
  CDbTable& art = security.GetWPArt();
  if (!LuHasCurrentRow(art) || art.FieldByName("LuWPArtFestverz").AsInteger() == 0) return 0;
  const Variant rate = security.GetZinssatz();
  return rate.IsNull() ? 0.0 : rate.ToDouble();
}

// --- the savings plan ----------------------------------------------------------------------------

void LuPersWertpapier::GenerateSavingsRows() {
  if (generating_ || !LuHasCurrentRow(*this)) return;
  TDateTime limit = Date();
  const TDateTime planEnd = GetEnde();
  if (planEnd > 0 && planEnd < limit) limit = planEnd;
  const TDateTime next = GetZahlungsdatum();
  if (!GetGenUmsaetze() || !(next > 0) || next > limit) return;
  CDbTable& interval = GetIntervall();
  if (!LuHasCurrentRow(interval)) return;
  const int months = interval.FieldByName("LuIntervallAnzMon").AsInteger();
  const int holdingId = GetId();
  // The rows that go and come, the holding's next date and the marks of their years are stored
  // together or not at all.
  TSQLTransactionGuard transaction(*GetAppManager()->Connection);

  // The last generated date from the next savings date on, then those rows go.
  TDateTime lastGenerated = 0;
  {
    std::unique_ptr<CDbTable> last = CDbTable::CreateForTable("LuPersWertpapierUmsatz", true, true);
    LuAddAggregate(*last->Stmt, itMax, "LSparDatum", last->TableAlias, "LuPersWPUmsatzDatum");
    RestrictToGeneratedRows(*last, holdingId, next);
    last->Reopen();
    if (!last->IsEmpty()) lastGenerated = AsDate(last->FieldByName("LSparDatum"));
  }
  {
    std::unique_ptr<CDbTable> generated =
        CDbTable::CreateForTable("LuPersWertpapierUmsatz", true, true);
    RestrictToGeneratedRows(*generated, holdingId, next);
    generated->DeleteAll();
  }

  LuPersWertpapierUmsatz& rows = GetUmsaetze();
  rows.Reopen();
  const int firstYear = YearOf(next);
  int lastYear = lastGenerated > 0 ? YearOf(lastGenerated) : 0;
  {
    TValueRestorer<bool> generating(generating_, true);
    const int day = GetZahlungsTag() > 0 ? GetZahlungsTag() : DayOf(next);
    const double amount = GetSparbetrag();
    TDateTime d = next;
    while (d > 0 && d <= limit) {
      // The new row stays a generated one.
      rows.SetUserEditMark(false);
      rows.Append();
      rows.SetPersWPId(holdingId);
      rows.SetDatum(d);
      rows.SetBetrag(Variant(amount));
      rows.SetSparrate(true);
      rows.SetBez(1);
      rows.Post();
      lastYear = std::max(lastYear, YearOf(d));
      // A plan without months between its payments pays once: no next date.
      d = months >= 1 ? IncMonthKeepDay(d, months, day) : 0;
    }
    if (d != next) {
      if (d > 0) lastYear = std::max(lastYear, YearOf(d));
      Edit();
      SetZahlungsdatum(d);
      Post();
    }
  }
  if (firstYear > 0 && lastYear > 0) MarkTaxYearRange(DepotPersonId(), firstYear, lastYear);
  transaction.Commit();
  rows.Reopen();
}

// --- LuPersWertpapierUmsatz ----------------------------------------------------------------------

LuPersWertpapierUmsatz::LuPersWertpapierUmsatz() {
  static_cast<void>(registered);
  SetTableName("LuPersWertpapierUmsatz");
}

LuPersWertpapierUmsatz::~LuPersWertpapierUmsatz() { rowCopy_.reset(); }

int LuPersWertpapierUmsatz::GetId() const { return FieldByName("LuPersWPUmsatzId").AsInteger(); }
void LuPersWertpapierUmsatz::SetId(int id) {
  FieldByName("LuPersWPUmsatzId").SetValue(Variant(id));
}
int LuPersWertpapierUmsatz::GetPersWPId() const {
  return FieldByName("LuPersWPUmsatzPersWPId").AsInteger();
}
void LuPersWertpapierUmsatz::SetPersWPId(int id) {
  FieldByName("LuPersWPUmsatzPersWPId").SetValue(Variant(id));
}
TDateTime LuPersWertpapierUmsatz::GetDatum() const {
  return AsDate(FieldByName("LuPersWPUmsatzDatum"));
}
void LuPersWertpapierUmsatz::SetDatum(TDateTime date) {
  FieldByName("LuPersWPUmsatzDatum").SetValue(DateLiteral(date));
}
int LuPersWertpapierUmsatz::GetBez() const { return FieldByName("LuPersWPUmsatzBez").AsInteger(); }
void LuPersWertpapierUmsatz::SetBez(int kind) {
  FieldByName("LuPersWPUmsatzBez").SetValue(Variant(kind));
}

namespace {
Variant ValueOf(const TField& field) {
  const Variant v = field.Value();
  return v.IsEmpty() ? Variant::Null() : v;
}
}  // namespace

Variant LuPersWertpapierUmsatz::GetAnteile() const {
  return ValueOf(FieldByName("LuPersWPUmsatzAnteile"));
}
void LuPersWertpapierUmsatz::SetAnteile(const Variant& shares) {
  FieldByName("LuPersWPUmsatzAnteile").SetValue(shares);
}
Variant LuPersWertpapierUmsatz::GetBetrag() const {
  return ValueOf(FieldByName("LuPersWPUmsatzBetrag"));
}
void LuPersWertpapierUmsatz::SetBetrag(const Variant& amount) {
  FieldByName("LuPersWPUmsatzBetrag").SetValue(amount);
}
Variant LuPersWertpapierUmsatz::GetAnteileNeu() const {
  return ValueOf(FieldByName("LuPersWPUmsatzAnteileNeu"));
}
void LuPersWertpapierUmsatz::SetAnteileNeu(const Variant& shares) {
  FieldByName("LuPersWPUmsatzAnteileNeu").SetValue(shares);
}
Variant LuPersWertpapierUmsatz::GetBetragNeu() const {
  return ValueOf(FieldByName("LuPersWPUmsatzBetragNeu"));
}
void LuPersWertpapierUmsatz::SetBetragNeu(const Variant& value) {
  FieldByName("LuPersWPUmsatzBetragNeu").SetValue(value);
}
Variant LuPersWertpapierUmsatz::GetSteuer() const {
  return ValueOf(FieldByName("LuPersWPUmsatzSteuer"));
}
bool LuPersWertpapierUmsatz::GetBenutzerDef() const {
  return FieldByName("LuPersWPUmsatzBenutzerDef").AsInteger() != 0;
}
void LuPersWertpapierUmsatz::SetBenutzerDef(bool on) {
  FieldByName("LuPersWPUmsatzBenutzerDef").SetValue(Variant(on ? 1 : 0));
}
bool LuPersWertpapierUmsatz::GetSparrate() const {
  return FieldByName("LuPersWPUmsatzSparrate").AsInteger() != 0;
}
void LuPersWertpapierUmsatz::SetSparrate(bool on) {
  FieldByName("LuPersWPUmsatzSparrate").SetValue(Variant(on ? 1 : 0));
}
bool LuPersWertpapierUmsatz::GetImportiert() const {
  return FieldByName("LuPersWPUmsatzImportiert").AsInteger() != 0;
}
void LuPersWertpapierUmsatz::SetImportiert(bool on) {
  FieldByName("LuPersWPUmsatzImportiert").SetValue(Variant(on ? 1 : 0));
}

LuPersWertpapier& LuPersWertpapierUmsatz::GetHolding() {
  LuMasterOrDetail<LuPersWertpapier>(*this, holding_, "LuPersWertpapier", "LuPersWPId",
                                     "LuPersWPUmsatzPersWPId", "LuPersWertpapier");
  if (holding_->Relation != nullptr && holding_->Relation->Master == this) SyncDetail(*holding_);
  return *holding_;
}

void LuPersWertpapierUmsatz::GetPrices(TDateTime date, double& bid, double& ask) {
  bid = 0;
  ask = 0;
  if (!(date > 0)) return;
  LuPersWertpapier& holding = GetHolding();
  if (!LuHasCurrentRow(holding)) return;
  LuWertpapier& security = holding.GetWertpapier();
  if (!LuHasCurrentRow(security)) return;
  bid = security.GetKurs(ask, date);
}

double LuPersWertpapierUmsatz::Ausgabeaufschlag() {
  LuPersWertpapier& holding = GetHolding();
  return LuHasCurrentRow(holding) ? holding.GetAusgabeaufschlag() : 0.0;
}

// --- predecessor and balances ---

void LuPersWertpapierUmsatz::GetPrevValues(TDateTime date, double& anteileNeu, double& betragNeu) {
  anteileNeu = 0;
  betragNeu = 0;
  const int id = GetId();
  const TDateTime day = DateOf(date);
  // The row before (day, id) in (date, key) order among `rows`; its balances.
  auto pick = [&](CDbTable& rows) {
    bool found = false;
    TDateTime bestDate = 0;
    int bestId = 0;
    TValueRestorer rowBuffer(rows.RowBuffer, rows.RowBuffer);
    for (int recNo = 1; recNo <= rows.RecordCount(); ++recNo) {
      rows.RowBuffer = rows.RecordValues(recNo);
      const TField& dateField = rows.FieldByName("LuPersWPUmsatzDatum");
      if (dateField.IsNull()) continue;
      const TDateTime rowDate = DateOf(dateField.AsDateTime());
      const int rowId = rows.FieldByName("LuPersWPUmsatzId").AsInteger();
      if (rowId == id) continue;
      const bool before = rowDate < day || (rowDate == day && rowId < id);
      if (!before) continue;
      if (!found || rowDate > bestDate || (rowDate == bestDate && rowId > bestId)) {
        found = true;
        bestDate = rowDate;
        bestId = rowId;
        anteileNeu = AsDouble(rows.FieldByName("LuPersWPUmsatzAnteileNeu"));
        betragNeu = AsDouble(rows.FieldByName("LuPersWPUmsatzBetragNeu"));
      }
    }
  };

  if (InTransaction) {
    if (rowCopy_) {
      pick(*rowCopy_);
    } else {
      std::unique_ptr<CDbTable> copy = CreateCopy(true, true);
      pick(*copy);
    }
    return;
  }

  // The rows of the latest date before this row in (date, key) order; the row itself not.
  const int holdingId = GetPersWPId();
  auto latest = std::make_unique<CStmt>(skSelect);
  latest->SetTable("LuPersWertpapierUmsatz", "t1b");
  LuAddAggregate(*latest, itMax, "MaxDate", "t1b", "LuPersWPUmsatzDatum");
  for (const char* column : {"LuPersWPUmsatzDatum", "LuPersWPUmsatzId", "LuPersWPUmsatzPersWPId"}) {
    LuConditionColumn(*latest, "t1b", column);
  }
  latest->SetLiteral("Val_LuPersWPUmsatzDatum", DateLiteral(day));
  latest->SetLiteral("Val_LuPersWPUmsatzId", Variant(id));
  latest->AddCondition("LuPersWPUmsatzId", "<>", "Val_LuPersWPUmsatzId");
  latest->AddCondition("", "", "", ckOpenParen);
  latest->AddCondition("LuPersWPUmsatzDatum", "<", "Val_LuPersWPUmsatzDatum");
  latest->AddCondition("", "", "", ckOr);
  latest->AddCondition("", "", "", ckOpenParen);
  latest->AddCondition("LuPersWPUmsatzDatum", "=", "Val_LuPersWPUmsatzDatum");
  latest->AddCondition("LuPersWPUmsatzId", "<", "Val_LuPersWPUmsatzId");
  latest->AddCondition("", "", "", ckCloseParen);
  latest->AddCondition("", "", "", ckCloseParen);
  if (holdingId > 0) {
    latest->AddLiteralCondition("LuPersWPUmsatzPersWPId", "=", Variant(holdingId));
  }

  LuPersWertpapierUmsatz rows;
  rows.AddAllFieldsToStmt(false);
  rows.Stmt->AddLiteralCondition("LuPersWPUmsatzPersWPId", "=", Variant(holdingId));
  rows.Stmt->AddAttribute("Stmt_LuPersWPUmsatzDatum", true).AddItem("", std::move(latest));
  rows.Stmt->AddCondition("LuPersWPUmsatzDatum", "IN", "Stmt_LuPersWPUmsatzDatum");
  rows.Reopen();
  pick(rows);
}

double LuPersWertpapierUmsatz::GetPrevAnteileNeu(TDateTime date) {
  double anteile = 0;
  double betrag = 0;
  GetPrevValues(date, anteile, betrag);
  return anteile;
}

double LuPersWertpapierUmsatz::GetPrevBetragNeu(TDateTime date) {
  double anteile = 0;
  double betrag = 0;
  GetPrevValues(date, anteile, betrag);
  return betrag;
}

double LuPersWertpapierUmsatz::CalcAnteileNeu(TDateTime date) {
  double anteile = 0;
  double betrag = 0;
  GetPrevValues(date, anteile, betrag);
  double previous = anteile;
  if (previous == 0 && betrag > 0 && date > 0) {
    double bid = 0;
    double ask = 0;
    GetPrices(date, bid, ask);
    if (bid > 0) previous = betrag / bid;
  }
  return previous + AsDouble(FieldByName("LuPersWPUmsatzAnteile"));
}

double LuPersWertpapierUmsatz::CalcBetragNeu(TDateTime date) {
  double bid = 0;
  double ask = 0;
  GetPrices(date, bid, ask);
  const double shares = AsDouble(FieldByName("LuPersWPUmsatzAnteile"));
  const double amount = AsDouble(FieldByName("LuPersWPUmsatzBetrag"));
  double price = bid;
  if (!(price > 0) && shares != 0 && amount != 0) price = amount / shares;
  const TField& balanceField = FieldByName("LuPersWPUmsatzAnteileNeu");
  const double balance = balanceField.IsNull() ? -1.0 : balanceField.AsFloat();
  if (price > 0 && balance >= 0) return price * balance;
  if (ask > 0 && balance > 0) return ask * balance;
  return GetPrevBetragNeu(date) + amount;
}

// --- the amount and balance rules ---

void LuPersWertpapierUmsatz::ApplySharesRule() {
  const TDateTime date = GetDatum();
  double bid = 0;
  double ask = 0;
  GetPrices(date, bid, ask);
  const double shares = AsDouble(FieldByName("LuPersWPUmsatzAnteile"));
  const double amount = AsDouble(FieldByName("LuPersWPUmsatzBetrag"));
  if (ask > 0 && shares > 0 && !(amount > 0)) {
    const double aa = Ausgabeaufschlag();
    SetBetrag(Variant(R2((100 - aa) * (shares * ask) / 100)));
  } else if (bid > 0 && shares < 0 && !(amount > 0)) {
    SetBetrag(Variant(R2(shares * bid)));
  }
  if (date > 0) SetAnteileNeu(Variant(R4(CalcAnteileNeu(date))));
}

void LuPersWertpapierUmsatz::ApplyAmountRule() {
  const TDateTime date = GetDatum();
  double bid = 0;
  double ask = 0;
  GetPrices(date, bid, ask);
  const TField& amountField = FieldByName("LuPersWPUmsatzBetrag");
  double net = 0;
  if (!amountField.IsNull()) {
    const double amount = amountField.AsFloat();
    net = amount > 0 ? amount * 100 / (Ausgabeaufschlag() + 100) : amount;
  }
  const double shares = AsDouble(FieldByName("LuPersWPUmsatzAnteile"));
  if (ask > 0 && net > 0 && !(shares > 0)) {
    SetAnteile(Variant(R4(net / ask)));
  } else if (bid > 0 && net < 0 && !(shares < 0)) {
    SetAnteile(Variant(R4(net / bid)));
  }
  if (date > 0) SetBetragNeu(Variant(R2(CalcBetragNeu(date))));
}

void LuPersWertpapierUmsatz::DoFieldChange(TField& field) {
  CDbTable::DoFieldChange(field);
  if (!LuIsEditing(*this) || SearchMode) return;
  const std::string& name = field.FieldName();
  if (name == "LuPersWPUmsatzAnteile") {
    ApplySharesRule();
  } else if (name == "LuPersWPUmsatzBetrag") {
    ApplyAmountRule();
  } else if (name == "LuPersWPUmsatzDatum") {
    if (field.IsNull() || !(field.AsDateTime() > 0)) return;
    ApplySharesRule();
    ApplyAmountRule();
  } else if (name == "LuPersWPUmsatzAnteileNeu") {
    const TDateTime date = GetDatum();
    double bid = 0;
    double ask = 0;
    GetPrices(date, bid, ask);
    if (bid > 0 || AsDouble(FieldByName("LuPersWPUmsatzBetragNeu")) == 0) {
      SetBetragNeu(Variant(R2(CalcBetragNeu(date))));
    } else if (!field.IsNull() && field.AsFloat() == 0) {
      SetBetragNeu(Variant(0.0));
    }
  } else if (name == "LuPersWPUmsatzBetragNeu") {
    if (field.IsNull()) return;
    const double value = field.AsFloat();
    double bid = 0;
    double ask = 0;
    GetPrices(GetDatum(), bid, ask);
    if (bid > 0 && FieldByName("LuPersWPUmsatzAnteileNeu").IsNull() && value > 0) {
      SetAnteileNeu(Variant(R4(value / bid)));
    }
  }
}

void LuPersWertpapierUmsatz::DoFieldValidate(TField& field) {
  CDbTable::DoFieldValidate(field);
  if (field.FieldName() != "LuPersWPUmsatzSteuer" || field.IsNull()) return;
  if (CarriesTax(GetBez())) return;
  // Only income carries a tax amount.
  field.Clear();
  Abort();
}

// --- hooks ---

void LuPersWertpapierUmsatz::DoBeforeInsert() {
  CDbTable::DoBeforeInsert();
  rowCopy_.reset();
  if (InTransaction) rowCopy_ = CreateCopy(true, true);
}

void LuPersWertpapierUmsatz::DoBeforeEdit() {
  CDbTable::DoBeforeEdit();
  rowCopy_.reset();
  if (InTransaction) rowCopy_ = CreateCopy(true, true);
}

void LuPersWertpapierUmsatz::DoAfterInsert() {
  CDbTable::DoAfterInsert();
  SetId(LuNextKey(TableName));
  SetSparrate(false);
  SetImportiert(false);
  SetBenutzerDef(false);
}

void LuPersWertpapierUmsatz::DoBeforePost() {
  CDbTable::DoBeforePost();
  const bool inserting = State() == TDataSetState::dsInsert;
  const bool modified = IsModified();
  if (!GetBenutzerDef() && userEditMark_ && modified) SetBenutzerDef(true);
  const Variant tax = GetSteuer();
  if (!tax.IsNull() && tax.ToDouble() != 0 && !CarriesTax(GetBez())) {
    FieldByName("LuPersWPUmsatzSteuer").Clear();
  }
  userEditMark_ = true;
  if (inserting || modified) MarkRowYears(!inserting);
}

void LuPersWertpapierUmsatz::MarkRowYears(bool withLeft) {
  LuPersWertpapier& holding = GetHolding();
  if (holding.Generating()) return;
  // A holding outside this object's transaction joins it: its years wait for the commit.
  if (InTransaction && !holding.InTransaction) JoinTransaction(holding);
  const TDateTime date = GetDatum();
  const int year = date > 0 ? YearOf(date) : 0;
  const Variant oldDate = withLeft ? GetOldValue("LuPersWPUmsatzDatum") : Variant::Null();
  const int oldYear = oldDate.IsNull() ? 0 : YearOf(oldDate.ToDateTime());
  const Variant oldHolding = withLeft ? GetOldValue("LuPersWPUmsatzPersWPId") : Variant::Null();
  if (!oldHolding.IsNull() && oldHolding.ToInt() != GetPersWPId()) {
    // Moved to another holding, perhaps another person's: both owners by their depots, since
    // the holding object may stand on either of them.
    auto owner = [](int holdingId) {
      return LuAccountPersonId(
          LuReadIntColumn("LuPersWertpapier", "LuPersWPId", holdingId, "LuPersWPKtoId"));
    };
    if (oldYear > 0) holding.MarkTaxYearRange(owner(oldHolding.ToInt()), oldYear, oldYear);
    if (year > 0) holding.MarkTaxYearRange(owner(GetPersWPId()), year, year);
    return;
  }
  if (!LuHasCurrentRow(holding)) return;
  if (year > 0) holding.MarkTaxYear(year);
  // A date moved to another year takes the row out of the year it leaves as well.
  if (oldYear > 0 && oldYear != year) holding.MarkTaxYear(oldYear);
}

void LuPersWertpapierUmsatz::DoAfterPost() {
  CDbTable::DoAfterPost();
  if (GetBenutzerDef()) RecalcFollowing(GetId(), GetPersWPId(), GetDatum());
}

void LuPersWertpapierUmsatz::DoBeforeDelete() {
  CDbTable::DoBeforeDelete();
  if (userEditMark_) {
    deletedDate_ = GetDatum();
    deletedHolding_ = GetPersWPId();
    deletedId_ = GetId();
  }
  MarkRowYears(false);
}

void LuPersWertpapierUmsatz::DoAfterDelete() {
  CDbTable::DoAfterDelete();
  const TDateTime date = deletedDate_;
  const int holding = deletedHolding_;
  const int id = deletedId_;
  deletedDate_ = 0;
  deletedHolding_ = 0;
  deletedId_ = 0;
  // The rows after the deleted one in (date, key) order lost their predecessor.
  if (date > 0 && holding > 0) RecalcFollowing(id, holding, date);
}

// --- recomputing the rows that follow ---

void LuPersWertpapierUmsatz::RecalcRows(LuPersWertpapierUmsatz& rows, int rowId, TDateTime date) {
  rows.SortLocal(Variant::Array({Variant("LuPersWPUmsatzDatum"), Variant("LuPersWPUmsatzId")}),
                 false);
  const TDateTime day = DateOf(date);
  // The first row after (date, rowId).
  rows.First();
  while (!rows.Eof()) {
    const TDateTime rowDate = DateOf(rows.GetDatum());
    if (rowDate > day || (rowDate == day && rows.GetId() > rowId)) break;
    rows.Next();
  }
  while (!rows.Eof() && !rows.GetBenutzerDef()) {
    rows.SetUserEditMark(false);
    rows.Edit();
    if (AsDouble(rows.FieldByName("LuPersWPUmsatzAnteile")) != 0) rows.ApplySharesRule();
    rows.ApplyAmountRule();
    rows.Post();
    rows.Next();
  }
}

void LuPersWertpapierUmsatz::RecalcFollowing(int rowId, int holdingId, TDateTime date) {
  if (LuIsEditing(*this) || SearchMode || recalculating_) return;
  TValueRestorer<bool> recalculating(recalculating_, true);
  if (InTransaction) {
    if (IsEmpty()) return;
    DisableControls();
    TScopeExit enable([this] { EnableControls(); });
    const Variant key(GetId());
    RecalcRows(*this, rowId, date);
    Locate("LuPersWPUmsatzId", key);
    enable.Run();
    return;
  }
  {
    LuPersWertpapierUmsatz rows;
    rows.AddAllFieldsToStmt(false);
    rows.Stmt->AddLiteralCondition("LuPersWPUmsatzPersWPId", "=", Variant(holdingId));
    rows.Stmt->AddLiteralCondition("LuPersWPUmsatzDatum", ">=", DateLiteral(date));
    rows.Stmt->AddSort("LuPersWPUmsatzDatum");
    rows.Stmt->AddSort("LuPersWPUmsatzId");
    rows.Reopen();
    // The rows' own posts recompute nothing more: they stay generated rows.
    rows.recalculating_ = true;
    if (!rows.IsEmpty()) RecalcRows(rows, rowId, date);
  }
  const Variant key(GetId());
  Reopen();
  if (!IsEmpty()) Locate("LuPersWPUmsatzId", key);
}

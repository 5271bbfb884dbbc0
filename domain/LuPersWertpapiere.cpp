// A person's securities: the depots (LuPersDepot) and the holdings (LuPersWertpapier) with their
// related objects, columns, hooks, tax values, cash flows and savings plan. The transactions are in
// LuPersWertpapiereUmsatz.cpp.
#include "domain/LuPersWertpapiere.h"

#include <algorithm>
#include <memory>

#include "domain/LuGlobalFunctions.h"
#include "domain/LuPersLaufkonten.h"
#include "domain/LuRowHelpers.h"
#include "domain/LuStmtHelpers.h"
#include "domain/LuWaehrungen.h"
#include "domain/LuWertpapiere.h"
#include "framework/CAppManaging.h"
#include "framework/CDbTableColumns.h"
#include "framework/CStatementDefinition.h"
#include "framework/GlobalFunctions.h"
#include "platform/base/Clock.h"
#include "platform/base/Exceptions.h"
#include "platform/base/ScopeGuard.h"
#include "platform/sql/SQLConnection.h"

namespace {

// Runs the class registration while this file's statics are initialized. Both constructors read
// `registered`, so the registration is tied to any use of these classes.
const bool registered = [] {
  LuPersWertpapiereRegisterClasses();
  return true;
}();

// The account type id used in three places: the depot filter in the constructor, the type set on
// insert, and the person restriction of the holdings. A change here changes which accounts count
// as depots in all three.
constexpr int kKtoTypDepot = 2;

// Returned by GetAssetType for every holding, together with capitalAsset set to true.
constexpr int kAssetTypeSecurities = 3;

// Interval id for which FillPlannedLQ plans no flows at all, whatever months the interval row
// holds.
constexpr int kIntervalOnce = 1;

// The payment day `day` of the month of `date`, clamped to the month's length.
TDateTime PaymentDayOfMonth(TDateTime date, int day) {
  // For example, date 2024-02-10 with day 31 gives 2024-02-29, because DaysInAMonth(2024, 2) is
  // 29. The same date with day 15 gives 2024-02-15.
  int y = 0;
  int m = 0;
  int d = 0;
  DecodeDate(date, y, m, d);
  return EncodeDate(y, m, std::min(day, DaysInAMonth(y, m)));
}

// The savings rows of a holding generated from `from` on: the statement conditions shared by the
// lookup of the last such date and the delete.
void RestrictToGeneratedRows(CDbTable& table, int holdingId, TDateTime from) {
  // GenerateSavingsRows calls this on both the MAX lookup and the delete, so both see the same
  // rows. Rows with LuPersWPUmsatzSparrate other than 1, or with LuPersWPUmsatzBenutzerDef other
  // than 0, are left alone.
  CStmt& stmt = *table.Stmt;
  const std::string& alias = table.TableAlias;
  // Each column is made known to the statement by LuConditionColumn before a literal condition
  // below names it.
  for (const char* column : {"LuPersWPUmsatzPersWPId", "LuPersWPUmsatzDatum",
                             "LuPersWPUmsatzSparrate", "LuPersWPUmsatzBenutzerDef"}) {
    LuConditionColumn(stmt, alias, column);
  }
  stmt.AddLiteralCondition("LuPersWPUmsatzPersWPId", "=", Variant(holdingId));
  stmt.AddLiteralCondition("LuPersWPUmsatzDatum", ">=", LuDateLiteral(from));
  stmt.AddLiteralCondition("LuPersWPUmsatzSparrate", "=", Variant(1));
  stmt.AddLiteralCondition("LuPersWPUmsatzBenutzerDef", "=", Variant(0));
}

}  // namespace

// Maps each class name to a factory. GetUmsaetze creates its transaction object by name and throws
// if "LuPersWertpapierUmsatz" has no factory.
void LuPersWertpapiereRegisterClasses() {
  RegisterDbTableClass("LuPersDepot", [] { return std::make_unique<LuPersDepot>(); });
  RegisterDbTableClass("LuPersWertpapier", [] { return std::make_unique<LuPersWertpapier>(); });
  RegisterDbTableClass("LuPersWertpapierUmsatz",
                       [] { return std::make_unique<LuPersWertpapierUmsatz>(); });
}

// --- LuPersDepot ---------------------------------------------------------------------------------

LuPersDepot::LuPersDepot() {
  // Reading the flag ties the registration initializer to the first construction.
  static_cast<void>(registered);
  // These five calculated columns are filled by DoCalcFields on every calculation.
  AddCalcColumn("LuPersDepotAktStand", ftBCD, 18, 2);
  AddCalcColumn("LuPersDepotSumEinz", ftBCD, 18, 2);
  AddCalcColumn("LuPersDepotDiff", ftBCD, 18, 2);
  AddCalcColumn("LuPersDepotWhrg", ftInteger, 0, 0);
  AddCalcColumn("LuPersDepotWhrgBez", ftString, 50, 0);

  // The index currency is looked up once per object. Without an index currency, indexCurrencyId_
  // and indexCurrencyText_ keep their initial values, and DoCalcFields writes those into every
  // row.
  const Variant indexId = LuIndexCurrencyId();
  if (!indexId.IsNull()) {
    indexCurrencyId_ = indexId.ToInt();
    std::unique_ptr<CDbTable> currency = CDbTable::CreateForTable("LuWhrg", true, true);
    currency->AddAllFieldsToStmt(false);
    currency->Stmt->AddLiteralCondition("LuWhrgId", "=", Variant(indexCurrencyId_));
    currency->Reopen();
    // The short name is taken only when the currency row with that id exists.
    if (!currency->IsEmpty()) {
      indexCurrencyText_ = currency->FieldByName("LuWhrgKuerzel").AsString();
    }
  }

  // Only depots, whatever restrictions follow.
  LuConditionColumn(*Stmt, TableAlias, "LuPersKtoTypId");
  Stmt->AddLiteralCondition("LuPersKtoTypId", "=", Variant(kKtoTypDepot), true);
}

LuPersDepot::~LuPersDepot() = default;

// Created on first use as a detail linked by LuPersWPKtoId = LuPersKtoId. It is synced on every
// call, so it always follows the depot's current row.
LuPersWertpapier& LuPersDepot::GetWertpapiere() {
  if (holdings_ == nullptr) {
    holdings_ = &LuTypedDetail<LuPersWertpapier>(*this, "LuPersWertpapier", "LuPersWPKtoId",
                                                 "LuPersKtoId", "LuPersWertpapier");
  }
  SyncDetail(*holdings_);
  return *holdings_;
}

// Setting the type right after insert lets the new row pass the depot-only condition once it is
// reread.
void LuPersDepot::DoAfterInsert() {
  LuPersAssetKto::DoAfterInsert();
  SetTypId(kKtoTypDepot);
}

// Marks the tax years of every holding of the current depot. Each holding's years go to
// personIdOverride while it is set. A pending edit of the holdings is cancelled first, because
// navigating through them below needs a browse state.
void LuPersDepot::MarkTaxYears(int personIdOverride) {
  LuPersWertpapier& holdings = GetWertpapiere();
  if (LuIsEditing(holdings)) holdings.Cancel();
  // Inside the depot's transaction the holdings' years wait for its commit.
  if (InTransaction && !holdings.InTransaction) JoinTransaction(holdings);
  // The position is restored only if it is still in range, because the record count may differ
  // after the walk.
  const int recNo = holdings.RecNo();
  holdings.SetTaxPersonOverride(personIdOverride);
  // The guard also runs on an exception, so the override is reset to 0 even when marking fails.
  TScopeExit restore([&] {
    if (recNo > 0 && recNo <= holdings.RecordCount()) holdings.SetRecNo(recNo);
    holdings.SetTaxPersonOverride(0);
  });
  if (holdings.Active()) {
    for (holdings.First(); !holdings.Eof(); holdings.Next()) holdings.MarkTaxYears();
  }
  restore.Run();
}

// Sums the holdings' current value, paid-in amount and difference, each converted to the index
// currency at the same moment `now`. For example, holdings worth 100 and 200 after conversion give
// 300 for LuPersDepotAktStand.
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
      // A holding whose security has no current row is added unconverted.
      LuWhrg* currency = LuHasCurrentRow(security) ? &security.GetWhrg() : nullptr;
      auto convert = [&](const char* column) {
        const double value = LuFloatOrZero(holdings.FieldByName(column));
        return currency != nullptr ? currency->ToIndexCurrency(now, value) : value;
      };
      aktStand += convert("LuPersWPAktStand");
      sumEinz += convert("LuPersWPSumEinz");
      diff += convert("LuPersWPDiff");
    }
    // Walking the holdings moved their cursor, so the earlier row is made current again if it
    // still exists.
    if (recNo > 0 && recNo <= holdings.RecordCount()) holdings.SetRecNo(recNo);
  }
  FieldByName("LuPersDepotAktStand").SetValue(Variant(aktStand));
  FieldByName("LuPersDepotSumEinz").SetValue(Variant(sumEinz));
  FieldByName("LuPersDepotDiff").SetValue(Variant(diff));
}

// --- LuPersWertpapier: construction and related objects ------------------------------------------

LuPersWertpapier::LuPersWertpapier() {
  static_cast<void>(registered);
  // The calculated columns below are filled by DoCalcFields; LuPersWPAktAnteile keeps 4 decimals
  // for share counts.
  SetTableName("LuPersWertpapier");
  AddCalcColumn("LuPersWPAktStand", ftBCD, 18, 2);
  AddCalcColumn("LuPersWPAktAnteile", ftBCD, 9, 4);
  AddCalcColumn("LuPersWPSumEinz", ftBCD, 18, 2);
  AddCalcColumn("LuPersWPDiff", ftBCD, 18, 2);
  AddCalcColumn("LuPersWPWhrgBez", ftString, 50, 0);
}

// Releases the three objects owned by the unique pointers in this fixed order before the members
// are destroyed.
LuPersWertpapier::~LuPersWertpapier() {
  aktStand_.reset();
  einzahlungen_.reset();
  intervall_.reset();
}

// Created on first use as a lookup linked by LuWPId = LuPersWPWPId, then synced so it shows the
// security of the current holding.
LuWertpapier& LuPersWertpapier::GetWertpapier() {
  if (wertpapier_ == nullptr) {
    wertpapier_ = &LuTypedDetail<LuWertpapier>(*this, "LuWertpapier", "LuWPId", "LuPersWPWPId",
                                               "LuWertpapier");
  }
  SyncDetail(*wertpapier_);
  return *wertpapier_;
}

// Created through the class registry, so the object is the registered LuPersWertpapierUmsatz
// subclass. The (date, id) sort fixes the order in which MarkTaxYears, GetTaxValue and FillLQ walk
// the transactions.
LuPersWertpapierUmsatz& LuPersWertpapier::GetUmsaetze() {
  if (umsaetze_ == nullptr) {
    // Not linked yet: the sort belongs to the statement before the first read.
    std::unique_ptr<CDbTable> created = CreateDbTableByClassName("LuPersWertpapierUmsatz");
    auto* rows = dynamic_cast<LuPersWertpapierUmsatz*>(created.get());
    if (rows == nullptr) throw EPlain("Die Klasse LuPersWertpapierUmsatz ist nicht registriert.");
    rows->AddAllFieldsToStmt(false);
    rows->Stmt->AddSort("LuPersWPUmsatzDatum");
    rows->Stmt->AddSort("LuPersWPUmsatzId");
    // Details now owns the object. Moving the unique_ptr does not move the object, so `rows` and
    // umsaetze_ stay valid.
    Details.push_back(std::move(created));
    FreeNotification(*rows);
    AddRelation(*rows, Variant("LuPersWPUmsatzPersWPId"), Variant("LuPersWPId"),
                "LuPersWertpapierUmsatz");
    umsaetze_ = rows;
  }
  SyncDetail(*umsaetze_);
  return *umsaetze_;
}

// The depot is synced only when this holding is the master of the depot's relation. A depot
// reached the other way is left positioned as it is.
LuPersDepot& LuPersWertpapier::GetDepot() {
  LuMasterOrDetail<LuPersDepot>(*this, depot_, "LuPersDepot", "LuPersKtoId", "LuPersWPKtoId",
                                "LuPersKto");
  if (depot_->Relation != nullptr && depot_->Relation->Master == this) SyncDetail(*depot_);
  return *depot_;
}

// Created on first use as a lookup linked by LuIntervallId = LuPersWPSparIntervall. It is synced
// on each call so it shows the interval of the current holding.
CDbTable& LuPersWertpapier::GetIntervall() {
  if (!intervall_) {
    intervall_ = CDbTable::CreateForTable("LuIntervall", true, true);
    AddRelation(*intervall_, Variant("LuIntervallId"), Variant("LuPersWPSparIntervall"),
                "LuIntervall");
  }
  SyncDetail(*intervall_);
  return *intervall_;
}

// The view holds one row per holding for the whole selection and is not a synced detail. The sort
// by PersWPId is what DoCalcFields' FindSortedPosition needs. A new object starts stale, so the
// first calculation reads it.
CDbTable& LuPersWertpapier::GetAktuellerStand() {
  if (!aktStand_) {
    aktStand_ = CDbTable::CreateForTable("LuVwPersWPAktuellerStand", false, false);
    aktStand_->AddAllFieldsToStmt(false);
    aktStand_->Stmt->AddSort("PersWPId");
    aktStandStale_ = true;
  }
  return *aktStand_;
}

// A grouped detail: one row per holding, with the sum of LuPersWPUmsatzBetrag over the
// transactions whose kind is not in the list. Syncing positions it on the current holding's group.
// A holding without such transactions has no row here, and its sum counts as 0.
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
    // The array becomes the parenthesized value list of the NOT IN condition below.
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
int LuPersWertpapier::GetWPId() const { return FieldByName("LuPersWPWPId").AsInteger(); }
TDateTime LuPersWertpapier::GetBeginn() const {
  return LuDateTimeOrZero(FieldByName("LuPersWPBeginn"));
}
TDateTime LuPersWertpapier::GetEnde() const {
  return LuDateTimeOrZero(FieldByName("LuPersWPEnde"));
}
TDateTime LuPersWertpapier::GetZahlungsdatum() const {
  return LuDateTimeOrZero(FieldByName("LuPersWPZahlungsdatum"));
}
// A date of 0 or less clears the column. Setting it goes through DoFieldChange, which also updates
// LuPersWPZahlungsTag unless rows are being generated.
void LuPersWertpapier::SetZahlungsdatum(TDateTime date) {
  TField& field = FieldByName("LuPersWPZahlungsdatum");
  if (date > 0) {
    field.SetValue(LuDateLiteral(date));
  } else {
    field.Clear();
  }
}
int LuPersWertpapier::GetZahlungsTag() const {
  return FieldByName("LuPersWPZahlungsTag").AsInteger();
}
double LuPersWertpapier::GetSparbetrag() const {
  return LuFloatOrZero(FieldByName("LuPersWPSparbetrag"));
}
double LuPersWertpapier::GetAusgabeaufschlag() const {
  return LuFloatOrZero(FieldByName("LuPersWPAusgabeaufschlag"));
}
// Stored as 0 or 1. Any nonzero value reads as on.
bool LuPersWertpapier::GetGenUmsaetze() const {
  return FieldByName("LuPersWPGenUmsaetze").AsInteger() != 0;
}
void LuPersWertpapier::SetGenUmsaetze(bool on) {
  FieldByName("LuPersWPGenUmsaetze").SetValue(Variant(on ? 1 : 0));
}
void LuPersWertpapier::SetKursgrenzen(bool on) {
  FieldByName("LuPersWPKursgrenzen").SetValue(Variant(on ? 1 : 0));
}

// --- hooks ---

void LuPersWertpapier::DoAfterInsert() {
  // A new holding gets the next key of its table and starts with generation and price limits off.
  // Savings rows are therefore never generated until LuPersWPGenUmsaetze is switched on.
  LuPersAssetBasis::DoAfterInsert();
  SetId(LuNextKey(TableName));
  SetGenUmsaetze(false);
  SetKursgrenzen(false);
}

// Keeps the payment day in step with the payment date: setting 2024-03-15 stores 15, and clearing
// the date clears the day. While generating_ is set the day is not touched. A plan on day 31 whose
// next date was moved to 2024-02-29 therefore keeps 31 for its later months.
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
  // The move is detected before the post, while the old account id can still be compared.
  // DoAfterPost then uses the result.
  depotMove_ = DetectAccountMove("LuPersWPKtoId");
}

void LuPersWertpapier::DoAfterPost() {
  LuPersAssetBasis::DoAfterPost();
  // A posted row may change the values in the view, so the next calculation rereads it.
  if (aktStand_) aktStandStale_ = true;
  // A holding moved to another depot takes its years from the old owner to the new one.
  MarkAccountMove(depotMove_);
}

// Each sync onto a holding may generate its due savings rows. This is skipped while the holdings
// are walked with rowsGenerationOff_ set, or when only tax values are wanted.
void LuPersWertpapier::DoSyncDetails() {
  LuPersAssetBasis::DoSyncDetails();
  if (rowsGenerationOff_ || TaxValuesOnly()) return;
  GenerateSavingsRowsWhenSettled();
}

// Generation starts only from a settled browse state outside a transaction, and never while it is
// already generating.
void LuPersWertpapier::GenerateSavingsRowsWhenSettled() {
  if (State() != TDataSetState::dsBrowse || InTransaction || generating_) return;
  // The holding of a transaction object only answers questions about itself.
  if (Relation != nullptr && dynamic_cast<LuPersWertpapierUmsatz*>(Relation->Master) != nullptr) {
    return;
  }
  GenerateSavingsRows();
}

// The walk sets rowsGenerationOff_ so the sync caused by each navigation step does not generate
// rows. Each row then gets one explicit call, which does not check that flag. The flag returns to
// its old value when the restorer goes out of scope.
void LuPersWertpapier::CatchUp() {
  if (!Active() || IsEmpty()) return;
  TValueRestorer<bool> walking(rowsGenerationOff_, true);
  for (First(); !Eof(); Next()) GenerateSavingsRowsWhenSettled();
}

// A transaction blocks generation in the sync hook. The commit is where that blocked generation
// gets its turn.
void LuPersWertpapier::DoAfterCommit() {
  LuPersAssetBasis::DoAfterCommit();
  if (State() == TDataSetState::dsBrowse && !InTransaction) GenerateSavingsRows();
}

// Fills the currency name, the current value and shares from the view, the paid-in sum, and their
// difference. All of these stay in the security's currency. For example, a current value of 1200
// with 1000 paid in gives a LuPersWPDiff of 200.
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
    // Inside a transaction the old snapshot is kept and the flag stays set, so the reread happens
    // at the first calculation after it.
    if (aktStandStale_ && !InTransaction) RereadAktuellerStand();
    int position = 0;
    // A holding without a row in the view, or a row not saved yet (id 0), shows 0 value and 0
    // shares.
    if (state.Active() && state.FindSortedPosition(Variant("PersWPId"), Variant(id), position)) {
      aktStand = LuFloatOrZero(state.FieldByName("Betrag"));
      aktAnteile = LuFloatOrZero(state.FieldByName("Anteile"));
    }
  }
  const double sumEinz =
      LuHasCurrentRow(paidIn) ? LuFloatOrZero(paidIn.FieldByName("PersWPEinz")) : 0.0;
  FieldByName("LuPersWPAktStand").SetValue(Variant(aktStand));
  FieldByName("LuPersWPAktAnteile").SetValue(Variant(aktAnteile));
  FieldByName("LuPersWPSumEinz").SetValue(Variant(sumEinz));
  FieldByName("LuPersWPDiff").SetValue(Variant(aktStand - sumEinz));
}

// Rereads the current values for exactly the holdings this object selects. With conditions on the
// own statement, a clone of it is correlated to the view by LuPersWPId = PersWPId through EXISTS.
// Without conditions, the whole view is read.
void LuPersWertpapier::RereadAktuellerStand() {
  CDbTable& state = GetAktuellerStand();
  CStmt& stmt = *state.Stmt;
  // Conditions from an earlier reread are removed first, so restrictions do not pile up.
  stmt.ClearConditions(true);
  // Only the holdings this object selects: its own statement, correlated with the view.
  if (Stmt->HasConditions()) {
    std::unique_ptr<CStmt> holdings = Stmt->Clone(nullptr, true, true);
    // Sorts play no part in an EXISTS subquery, so they are dropped from the clone.
    holdings->ClearSorts();
    if (CStmtAttribute* notes = holdings->FindAttribute("LuPersWPNotizen")) notes->IsValue = true;
    holdings->AddOuterRelation(&stmt, holdings->Table->Alias, stmt.Table->Alias,
                               Variant("LuPersWPId"), Variant("PersWPId"));
    CStmtAttribute& restriction = stmt.AddAttribute("Stmt_LuPersWP", true);
    restriction.Items.clear();
    restriction.AddItem("", std::move(holdings));
    stmt.AddCondition("", "EXISTS", "Stmt_LuPersWP");
    // The clone keeps the parameter references of the own statement, so their current values are
    // copied to the view's statement.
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

// Skipped during generation, because GenerateSavingsRows marks the whole generated year range
// itself before it commits.
void LuPersWertpapier::MarkTaxYear(int year) {
  if (generating_) return;
  MarkTaxYearRange(DepotPersonId(), year, year);
}

// Marks the years from the earliest to the latest transaction date of the current holding. For
// example, rows in 2021, 2019 and 2020 mark 2019 to 2021. Without dated rows, 0 and 0 are passed
// on.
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
      // The negated comparison skips both zero and non-comparable dates.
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

// Restricts the holdings to the depot accounts of the person. The flag is not used. The selection
// changes, so the view is marked for a reread.
void LuPersWertpapier::RestrictToPerson(int personId, bool /*flag*/) {
  ClearRestrictions();
  LuRestrictToPersonsAccounts(*Stmt, "LuPersWPKtoId", personId, kKtoTypDepot);
  aktStandStale_ = true;
}

// Converts an amount into the index currency at `date` through the security's currency. Without a
// current security row, the amount is returned unchanged.
double LuPersWertpapier::ToIndex(TDateTime date, double amount) {
  // Losses and outflows are converted like gains: only 0 needs no rate.
  if (amount == 0) return amount;
  LuWertpapier& security = GetWertpapier();
  if (!LuHasCurrentRow(security)) return amount;
  return security.GetWhrg().ToIndexCurrency(date, amount);
}

// Sums, over all holdings, the tax-relevant amounts of `year` in the index currency. Each amount
// is converted at its own date. tpCapital counts only for years up to 2008 and tpFlatTaxCapital
// only after it; every other combination gives 0. Kinds 4 and 7 count amount plus tax, kinds 2 and
// 6 only the tax. For example, kind 4 with 100 and a tax of 25 adds 125.
double LuPersWertpapier::GetTaxValue(int position, int year) {
  double sum = 0;
  if (!((position == tpCapital && year <= 2008) || (position == tpFlatTaxCapital && year > 2008))) {
    return sum;
  }
  if (!Active() || IsEmpty()) return sum;
  // Walking the holdings must not generate savings rows, so the sync hook is switched off until
  // the restorer ends.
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

// lqSum_ is kept in step with the flow table, so GetLQAmount can return the total without reading
// the table.
void LuPersWertpapier::ClearLQ() {
  GetLQTable().Clear();
  lqSum_ = 0;
}

void LuPersWertpapier::AddLQ(TDateTime date, double amount) {
  GetLQTable().AddFlow(date, amount);
  lqSum_ += amount;
}

// Returns one signed yearly total for a supported code and plan pair, and 0 for any other pair.
// For example, for year 2024 asked on 2024-06-30, closedYear is 2023; from 2024-12-31 on it is
// 2024.
double LuPersWertpapier::GetLQAmount(int year, int code, bool plan, bool currentRowOnly) {
  ClearLQ();
  // The closed year: the year itself from its 31 December on, else the year before.
  const int closedYear = Date() >= EncodeDate(year, 12, 31) ? year : year - 1;
  int sign = 1;
  // Code 12 without plan: kinds 1 and 5 of the year, plus the planned savings after each holding's
  // latest transaction, negated.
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

// Adds, for each holding (or only the current one), amount plus tax of every transaction whose
// kind is in `kinds` and whose year lies within [lowerYear, upperYear]. Each amount is converted
// at its date. Undated rows get year 0 and fall outside any window starting above 0.
void LuPersWertpapier::FillLQ(int upperYear, int lowerYear, const std::vector<int>& kinds,
                              bool withPlan, bool currentRowOnly) {
  if (!Active() || IsEmpty()) return;
  auto fillCurrent = [&] {
    LuPersWertpapierUmsatz& rows = GetUmsaetze();
    TDateTime latest = 0;
    if (rows.Active()) {
      for (rows.First(); !rows.Eof(); rows.Next()) {
        const TDateTime date = rows.GetDatum();
        // The latest date is taken over all transactions of the holding, whatever their kind.
        // Planned flows then start after it.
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

// Adds the planned savings of the current holding within the year window. Nothing is added when
// the amount or the day is not positive, when the interval row is missing, for the one-time
// interval, or when the interval has fewer than one month. Dates before LuPersWPBeginn or after
// LuPersWPEnde are skipped.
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
  // When counting from the last date, the later of the latest transaction and the next payment
  // date is the base.
  if (fromLastDate && GetZahlungsdatum() > s) s = GetZahlungsdatum();
  TDateTime start = 0;
  // For example, with day 15: a base of 2024-03-20 starts at 2024-04-15, a base of 2024-03-10
  // starts at 2024-03-15, and no base starts at 15 January of fromYear.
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

  // The window ends at the payment day in January after toYear. Only when counting from the last
  // date is it cut short by an earlier plan end.
  TDateTime end = PaymentDayOfMonth(EncodeDate(toYear + 1, 1, 1), day);
  const TDateTime planEnd = GetEnde();
  if (fromLastDate && planEnd > 0 && planEnd < end) end = planEnd;

  // For example, a start of 2024-04-15, an end of 2025-01-15 and 3 months give n = 3 if
  // WholeMonthsBetween counts 9. The flows are then 15 April, 15 July and 15 October.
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

// Lists transactions of kinds 1, 2, 3, 5, 6 and 8 together with planned savings after the latest
// transaction, for all holdings or only the current one.
LuPersAssetsLQ& LuPersWertpapier::GetLQList(int yearFrom, int yearTo, bool currentRowOnly) {
  ClearLQ();
  // The window of the transactions and of the planned savings alike: from the earlier to the
  // later year.
  const int lower = std::min(yearFrom, yearTo);
  const int upper = std::max(yearFrom, yearTo);
  FillLQ(upper, lower, {1, 2, 3, 5, 6, 8}, true, currentRowOnly);
  return GetLQTable();
}

// Both years are ignored: the table is always returned empty.
LuPersAssetsLQ& LuPersWertpapier::GetLQIncomeExpenseList(int /*yearFrom*/, int /*yearTo*/) {
  ClearLQ();
  return GetLQTable();
}

// Relies on DoCalcFields having filled LuPersWPAktStand for the current row, and converts it at
// the current moment.
double LuPersWertpapier::GetCurrentValue() {
  return ToIndex(Now(), LuFloatOrZero(FieldByName("LuPersWPAktStand")));
}

int LuPersWertpapier::GetAssetType(bool& capitalAsset) {
  capitalAsset = true;
  return kAssetTypeSecurities;
}

int LuPersWertpapier::GetRiskClass() {
  LuWertpapier& security = GetWertpapier();
  return LuHasCurrentRow(security) ? security.GetRisikoklasseId() : 0;
}

// Gives "bank - security", or only the security name when the depot has no bank name. With
// neither, it gives an empty string.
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
  return ToIndex(Now(), LuFloatOrZero(FieldByName("LuPersWPSumEinz")));
}

// Empty when the security or its type row is missing.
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

// The rate is given only when the security's type row has a nonzero LuWPArtFestverz. Otherwise,
// and when the rate is null, it is 0.
double LuPersWertpapier::GetInterestRate() {
  LuWertpapier& security = GetWertpapier();
  if (!LuHasCurrentRow(security)) return 0;
  CDbTable& art = security.GetWPArt();
  if (!LuHasCurrentRow(art) || art.FieldByName("LuWPArtFestverz").AsInteger() == 0) return 0;
  const Variant rate = security.GetZinssatz();
  return rate.IsNull() ? 0.0 : rate.ToDouble();
}

// --- the savings plan ----------------------------------------------------------------------------

std::vector<LuWPSavingsPurchase> LuPersWertpapier::ComputeSavingsPurchases(
    LuPersWertpapierUmsatz& rows, const std::vector<TDateTime>& dates, double amount) {
  using Purchase = LuWPSavingsPurchase;
  // Computes one purchase per date in memory: a key, the shares bought, and the shares and value
  // after the purchase. `dates` must not be empty, because the price query uses dates.back().
  // GenerateSavingsRows calls it only with dates.
  std::vector<Purchase> purchases(dates.size());
  const int count = static_cast<int>(dates.size());
  // The keys are taken as one consecutive block, so purchase k gets first + k. On a shared date
  // this orders the purchases after stored rows with lower keys.
  const int first = LuTakeNewKeys("LuPersWertpapierUmsatz", count);

  // The prices of the security up to the last date, by date and key: a date's price is that of
  // the latest price date not after it, the highest key among that date's. A price quoted in
  // another currency is converted as the security converts it for that date.
  struct Price {
    TDateTime Date;
    int Key;
    double Bid;
    double Ask;
    // Quoted is set when the price row names a currency. Such a price is taken from the security's
    // conversion instead of the stored bid and ask.
    bool Quoted;
  };
  std::vector<Price> prices;
  LuWertpapier& security = GetWertpapier();
  const bool priced = LuHasCurrentRow(security);
  // Without a current security row the list stays empty, and every purchase is priced with bid and
  // ask 0.
  if (priced) {
    LuWertpapierKurs table;
    table.AddAllFieldsToStmt(false);
    table.Stmt->AddLiteralCondition("LuWPKursWPId", "=", Variant(security.GetId()));
    table.Stmt->AddLiteralCondition("LuWPKursDatum",
                                    "<=", Variant::FromDateTime(DateOf(dates.back())));
    table.Reopen();
    for (table.First(); !table.Eof(); table.Next()) {
      const TField& date = table.FieldByName("LuWPKursDatum");
      if (date.IsNull()) continue;
      prices.push_back(Price{DateOf(date.AsDateTime()), table.GetId(),
                             LuFloatOrZero(table.FieldByName("LuWPKursAnkauf")),
                             LuFloatOrZero(table.FieldByName("LuWPKursVerkauf")),
                             !table.FieldByName("LuWPKursWhrgId").Value().IsNullOrEmpty()});
    }
    // The (date, key) order is what upper_bound needs. It also makes the highest key the last
    // price of its day.
    std::sort(prices.begin(), prices.end(), [](const Price& a, const Price& b) {
      return a.Date < b.Date || (a.Date == b.Date && a.Key < b.Key);
    });
  }
  // For example, with prices on 03-01 and 03-10, a purchase on 03-05 takes the 03-01 price. A
  // purchase before the first price gets 0 for bid and ask.
  const auto priceAt = [&](TDateTime date, double& bid, double& ask) {
    bid = 0;
    ask = 0;
    const TDateTime day = DateOf(date);
    const auto after =
        std::upper_bound(prices.begin(), prices.end(), day,
                         [](TDateTime at, const Price& price) { return at < price.Date; });
    if (after == prices.begin()) return;
    const Price& price = *(after - 1);
    if (price.Quoted && (price.Bid > 0 || price.Ask > 0)) {
      // GetKurs returns the bid and writes the ask through its out parameter, both for the
      // purchase's date.
      bid = security.GetKurs(ask, date);
      return;
    }
    bid = price.Bid;
    ask = price.Ask;
  };

  // The transactions before each purchase in (date, key) order: the stored ones, then the
  // purchases as they are made.
  struct Balance {
    TDateTime Date;
    int Key;
    double Shares;
    double Value;
  };
  std::vector<Balance> before;
  {
    // The four columns are read as parallel vectors. A missing or empty entry counts as 0, and
    // rows without a date are left out.
    const std::vector<Variant> keys = LuColumnValues(rows, "LuPersWPUmsatzId");
    const std::vector<Variant> rowDates = LuColumnValues(rows, "LuPersWPUmsatzDatum");
    const std::vector<Variant> shares = LuColumnValues(rows, "LuPersWPUmsatzAnteileNeu");
    const std::vector<Variant> values = LuColumnValues(rows, "LuPersWPUmsatzBetragNeu");
    const auto number = [](const std::vector<Variant>& column, size_t i) {
      return i < column.size() && !column[i].IsNullOrEmpty() ? column[i].ToDouble() : 0.0;
    };
    for (size_t i = 0; i < keys.size() && i < rowDates.size(); ++i) {
      if (rowDates[i].IsNullOrEmpty()) continue;
      before.push_back(Balance{DateOf(rowDates[i].ToDateTime()), static_cast<int>(number(keys, i)),
                               number(shares, i), number(values, i)});
    }
  }
  const double surcharge = GetAusgabeaufschlag();
  for (int k = 0; k < count; ++k) {
    Purchase& purchase = purchases[static_cast<size_t>(k)];
    purchase.Key = first + k;
    purchase.Date = dates[static_cast<size_t>(k)];
    purchase.Amount = amount;
    const TDateTime day = DateOf(purchase.Date);
    double bid = 0;
    double ask = 0;
    priceAt(purchase.Date, bid, ask);
    // The shares and value after the transaction before it.
    const Balance* previous = nullptr;
    for (const Balance& row : before) {
      const bool earlier = row.Date < day || (row.Date == day && row.Key < purchase.Key);
      if (earlier && (previous == nullptr || row.Date > previous->Date ||
                      (row.Date == previous->Date && row.Key > previous->Key))) {
        previous = &row;
      }
    }
    const double previousShares = previous != nullptr ? previous->Shares : 0.0;
    const double previousValue = previous != nullptr ? previous->Value : 0.0;
    // The rules of a posted amount: the net amount after the issue surcharge buys at the ask, a
    // negative one sells at the bid.
    double shares = previousShares;
    // When the previous row has a value but no shares, the shares are derived from it: a value of
    // 500 at a bid of 25 gives 20.
    if (shares == 0 && previousValue > 0 && bid > 0) shares = previousValue / bid;
    double bought = 0;
    // When LuSharesForAmount returns false, purchase.Shares is left as initialized.
    if (LuSharesForAmount(amount, surcharge, bid, ask, bought)) purchase.Shares = Variant(bought);
    purchase.SharesAfter = LuRoundTo(shares + bought, 4);
    // For example, 10 previous shares and 2 bought at a bid of 50 give 12 shares after and a value
    // of 600. With no usable price, the value is the previous value plus the amount.
    double price = bid;
    if (!(price > 0) && bought != 0 && amount != 0) price = amount / bought;
    double value = previousValue + amount;
    if (price > 0 && purchase.SharesAfter >= 0) {
      value = price * purchase.SharesAfter;
    } else if (ask > 0 && purchase.SharesAfter > 0) {
      value = ask * purchase.SharesAfter;
    }
    purchase.ValueAfter = LuRoundTo(value, 2);
    // Appended so the next purchase in this run builds on this one's shares and value.
    before.push_back(Balance{day, purchase.Key, purchase.SharesAfter, purchase.ValueAfter});
  }
  return purchases;
}

// Writes the due savings purchases of the current holding from its next payment date up to today,
// or up to the plan end if that is earlier. It then moves the next date past them. It returns
// early when generation is off, no next date is set, the next date is after the limit, or the
// interval row is missing.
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
    // The latest generated date is read before the delete. Its year keeps the years of the removed
    // rows in the marked range.
    std::unique_ptr<CDbTable> last = CDbTable::CreateForTable("LuPersWertpapierUmsatz", true, true);
    LuAddAggregate(*last->Stmt, itMax, "LSparDatum", last->TableAlias, "LuPersWPUmsatzDatum");
    RestrictToGeneratedRows(*last, holdingId, next);
    last->Reopen();
    if (!last->IsEmpty()) lastGenerated = LuDateTimeOrZero(last->FieldByName("LSparDatum"));
  }
  {
    std::unique_ptr<CDbTable> generated =
        CDbTable::CreateForTable("LuPersWertpapierUmsatz", true, true);
    RestrictToGeneratedRows(*generated, holdingId, next);
    generated->DeleteAll();
  }

  LuPersWertpapierUmsatz& rows = GetUmsaetze();
  // Reread after the delete, so the balances in ComputeSavingsPurchases do not include the removed
  // rows.
  rows.Reopen();
  const int firstYear = YearOf(next);
  int lastYear = lastGenerated > 0 ? YearOf(lastGenerated) : 0;
  {
    TValueRestorer<bool> generating(generating_, true);
    // Without a stored payment day, the day of the next date is used.
    const int day = GetZahlungsTag() > 0 ? GetZahlungsTag() : DayOf(next);
    const double amount = GetSparbetrag();
    std::vector<TDateTime> dates;
    TDateTime d = next;
    // For example, next 2024-01-15, a 1-month interval and a limit of 2024-03-20 give three dates:
    // Jan 15, Feb 15 and Mar 15. d ends at 2024-04-15. With fewer than one month, only one date is
    // generated and d becomes 0, which clears the next date.
    while (d > 0 && d <= limit) {
      dates.push_back(d);
      lastYear = std::max(lastYear, YearOf(d));
      // A plan without months between its payments pays once: no next date.
      d = months >= 1 ? IncMonthKeepDay(d, months, day) : 0;
    }
    // The purchases computed in memory and written together: a failure leaves none of them
    // (the transaction goes back with the exception).
    if (!dates.empty()) {
      rows.WriteGenerated(holdingId, ComputeSavingsPurchases(rows, dates, amount));
    }
    // The holding is edited only when the next date actually moved. generating_ is still set
    // during this post, so DoFieldChange keeps the payment day.
    if (d != next) {
      if (d > 0) lastYear = std::max(lastYear, YearOf(d));
      Edit();
      SetZahlungsdatum(d);
      Post();
    }
  }
  // The marks are written inside the transaction, so they are committed together with the rows and
  // the new next date.
  if (firstYear > 0 && lastYear > 0) MarkTaxYearRange(DepotPersonId(), firstYear, lastYear);
  transaction.Commit();
  // Reread after the commit, so the detail shows the generated rows.
  rows.Reopen();
}

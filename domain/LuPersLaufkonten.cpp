// The running account's holding: its related objects and columns, tax values, cash flows and hooks,
// and the account row (LuPersLaufkontoKto). The postings are in LuPersLaufkontenUmsatz.cpp, the
// catch-up of the generated postings in LuPersLaufkontenCatchUp.cpp.
#include "domain/LuPersLaufkonten.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "domain/LuGlobalFunctions.h"
#include "domain/LuRowHelpers.h"
#include "domain/LuStmtHelpers.h"
#include "domain/LuWaehrungen.h"
#include "framework/CAppManaging.h"
#include "framework/CStatementDefinition.h"
#include "framework/GlobalFunctions.h"
#include "platform/base/Clock.h"
#include "platform/base/ScopeGuard.h"
#include "platform/sql/SQLConnection.h"
#include "platform/sql/SQLQuery.h"

namespace {

// Interval id for which ProjectSavings projects no instalments.
constexpr int kIntervalOnce = 1;

}  // namespace

// --- LuPersLaufkonto -----------------------------------------------------------------------------

// The options wait for their first use: a catch-up that is due reads them with its postings.
LuPersLaufkonto::LuPersLaufkonto(LuLaufkontoSpalten columns)
    : LuPersAssetBasis(true), c_(std::move(columns)) {}

// Only the three lookups created by CreateForTable are released; the currency and postings come
// from AddDetail and are kept as plain pointers.
LuPersLaufkonto::~LuPersLaufkonto() { ReleaseLookups(); }

void LuPersLaufkonto::ReleaseLookups() {
  einzahlungen_.reset();
  aktuellerUmsatz_.reset();
  sparIntervall_.reset();
}

int LuPersLaufkonto::CurrentKey() const {
  // While inserting there is no current row yet, but DoAfterInsert has already set the new key, so
  // it is returned; otherwise a missing row gives 0.
  if (!LuHasCurrentRow(*this) && State() != TDataSetState::dsInsert) return 0;
  return FieldByName(c_.Key).AsInteger();
}

TDateTime LuPersLaufkonto::RecalcFromDate(int id) const {
  auto found = recalcFrom_.find(id);
  // 0 for a holding with no recalculation date recorded.
  return found == recalcFrom_.end() ? 0 : found->second;
}

TDateTime LuPersLaufkonto::RecalcFromDate() const { return RecalcFromDate(CurrentKey()); }

void LuPersLaufkonto::LowerRecalcFromDate(int id, TDateTime date) {
  // Only the date part counts and non-positive dates are ignored. The earliest date wins: with 100
  // stored, 90 replaces it and 120 does not.
  date = DateOf(date);
  if (date <= 0) return;
  TDateTime& current = recalcFrom_[id];
  if (current <= 0 || date < current) current = date;
}

CDbTable& LuPersLaufkonto::GetWhrg() {
  if (whrg_ == nullptr) {
    // Made on the first call; the pointer is kept for later calls.
    whrg_ = &AddDetail("LuWhrg", Variant("LuWhrgId"), Variant(c_.Currency), "LuWhrg");
  }
  return *whrg_;
}

LuPersLaufkontoUmsatz& LuPersLaufkonto::GetUmsaetze() {
  const LuLaufkontoUmsatzSpalten& p = c_.Postings;
  if (umsaetze_ == nullptr) {
    umsaetze_ = &AddDetail(p.Table, Variant(p.Parent), Variant(c_.Key), p.Table);
  }
  auto* postings = dynamic_cast<LuPersLaufkontoUmsatz*>(umsaetze_);
  // The postings table must be a LuPersLaufkontoUmsatz; otherwise LuThrowNotRegistered is raised
  // with the table's name.
  if (postings == nullptr) LuThrowNotRegistered(p.Table);
  return *postings;
}

CDbTable& LuPersLaufkonto::GetSparIntervall() {
  if (!sparIntervall_) {
    // Unlike the interval lookups of the loan conditions, this one is not synced here; each caller
    // calls SyncDetail before reading it.
    sparIntervall_ = CDbTable::CreateForTable("LuIntervall", true, true);
    AddRelation(*sparIntervall_, Variant("LuIntervallId"), Variant(c_.SavingsInterval),
                "LuIntervall");
  }
  return *sparIntervall_;
}

namespace {

// The months of interval `id` (LuIntervall) while a pass cache is open: the intervals are a
// catalogue, read whole once per pass. False without a pass cache; `exists` false for an interval
// not there.
bool PassIntervalMonths(int id, bool& exists, int& months) {
  if (!LuPassCache::IsOpen()) return false;
  const std::string key = "interval months " + std::to_string(id);
  Variant kept;
  // The catalogue is read only when neither this id nor the marker is kept. Afterwards an id
  // missing from the cache is an interval that does not exist, so exists becomes false without a
  // new query.
  if (!LuPassCache::Find(key, kept) && !LuPassCache::Find("intervals", kept)) {
    std::unique_ptr<CDbTable> intervals = CDbTable::CreateForTable("LuIntervall", true, true);
    intervals->AddAllFieldsToStmt(false);
    intervals->Reopen();
    for (intervals->First(); !intervals->Eof(); intervals->Next()) {
      const TField& anzMon = intervals->FieldByName("LuIntervallAnzMon");
      LuPassCache::Keep(
          "interval months " + std::to_string(intervals->FieldByName("LuIntervallId").AsInteger()),
          Variant(anzMon.IsNull() ? 0 : anzMon.AsInteger()));
    }
    LuPassCache::Keep("intervals", Variant(1));
  }
  exists = LuPassCache::Find(key, kept);
  months = exists ? kept.ToInt() : 0;
  return true;
}

}  // namespace

bool LuPersLaufkonto::IntervalMonths(const std::string& column,
                                     const std::function<CDbTable&()>& detailOf, int& months) {
  months = 0;
  const TField& id = FieldByName(column);
  bool exists = false;
  // A Null id or a closed pass cache falls back to the synced detail from detailOf; there a
  // missing interval row returns false with months 0.
  if (!id.IsNull() && PassIntervalMonths(id.AsInteger(), exists, months)) return exists;
  CDbTable& detail = detailOf();
  SyncDetail(detail);
  if (!LuHasCurrentRow(detail)) return false;
  months = detail.FieldByName("LuIntervallAnzMon").AsInteger();
  return true;
}

namespace {

// The literal of a shown detail's holding (see RestrictToHolding).
const char* const kShownHolding = "Val_ShownHolding";

// Restricts a shown detail to the postings of one holding, whose key is set before each read.
// Not a relation of the holding: a relation is read again at every move and post of the holding
// while it has no rows; the holding reads these when the row they show changes
// (LuPersLaufkonto::SyncShown) and after its own writes.
void RestrictToHolding(CDbTable& detail, const std::string& parentColumn) {
  CStmt& stmt = *detail.Stmt;
  LuConditionColumn(stmt, detail.TableAlias, parentColumn);
  // The literal starts at 0, so the detail reads no postings until the holding's key is put into
  // it.
  stmt.SetLiteral(kShownHolding, Variant(0));
  stmt.AddCondition(parentColumn, "=", kShownHolding);
}

}  // namespace

CDbTable& LuPersLaufkonto::GetAktuellerUmsatz() {
  if (!aktuellerUmsatz_) {
    // The view of each holding's current posting, narrowed to the shown holding.
    aktuellerUmsatz_ = CDbTable::CreateForTable(c_.CurrentPostingView, true, true);
    RestrictToHolding(*aktuellerUmsatz_, c_.Postings.Parent);
  }
  return *aktuellerUmsatz_;
}

CDbTable& LuPersLaufkonto::GetEinzahlungen() {
  if (!einzahlungen_) {
    const LuLaufkontoUmsatzSpalten& p = c_.Postings;
    einzahlungen_ = CDbTable::CreateForTable(p.Table, true, true);
    CStmt& stmt = *einzahlungen_->Stmt;
    const std::string alias = einzahlungen_->TableAlias;
    stmt.AddAttribute(p.Parent, false).AddItem(itColumn, alias, Variant(p.Parent));
    // The sum of amounts per holding, grouped by the parent column; kinds 4, 7 and 3 are left out,
    // the same set ReadShown excludes.
    LuAddAggregate(stmt, itSum, c_.PaidInSum, alias, p.Amount);
    stmt.AddAttribute(p.Kind, true).AddItem(itColumn, alias, Variant(p.Kind));
    CStmtAttribute& kinds = stmt.AddAttribute("Val_" + p.Kind, true);
    kinds.AddItem(itOpenParen, "", Variant());
    kinds.AddItem(itValue, "", Variant::Array({Variant(4), Variant(7), Variant(3)}));
    kinds.AddItem(itCloseParen, "", Variant());
    stmt.AddCondition(p.Kind, "NOT IN", "Val_" + p.Kind);
    RestrictToHolding(*einzahlungen_, p.Parent);
    stmt.AddGroupBy(p.Parent);
  }
  return *einzahlungen_;
}

double LuPersLaufkonto::ShownBalance() {
  // Both values are cached per holding key by ReadShown, so repeated calls for the same row issue
  // one query.
  ReadShown(shownBalance_);
  return shownBalance_.Value;
}

double LuPersLaufkonto::ShownPaidIn() {
  ReadShown(shownPaidIn_);
  return shownPaidIn_.Value;
}

void LuPersLaufkonto::ForgetShown() {
  // The next ShownBalance or ShownPaidIn queries the database again.
  shownBalance_.Known = false;
  shownPaidIn_.Known = false;
}

void LuPersLaufkonto::ReadShown(const Shown& wanted) {
  // The key of the row being computed (the current row, or the one whose values are asked for).
  const int key = Active() ? FieldByName(c_.Key).AsInteger() : 0;
  // Both values were read together, so a known entry for this key answers without a query.
  if (wanted.Known && wanted.For == key) return;
  // The open's computation before the catch-up of its row: 0 until the catch-up has run.
  if (shownAfterCatchUp_) {
    // Leaving both unknown means nothing is cached, and ShowAfterCatchUp recalculates once the
    // catch-up has run.
    shownBalance_ = {key, false, 0};
    shownPaidIn_ = {key, false, 0};
    return;
  }
  // Both values in one statement: the balance of the kind's view of the latest posting and the
  // sum of the amounts of every kind but interest (4, 7) and 3; each Null without such postings.
  const auto& p = c_.Postings;
  const std::string holding = std::to_string(key);
  // The key is an integer formatted as text, so the statement carries only digits at that place.
  const std::string sql = "SELECT (SELECT v." + p.Balance + " FROM " + c_.CurrentPostingView +
                          " v WHERE v." + p.Parent + " = " + holding + ") AS " + c_.BalanceCalc +
                          ", (SELECT SUM(u." + p.Amount + ") FROM " + p.Table + " u WHERE u." +
                          p.Parent + " = " + holding + " AND u." + p.Kind +
                          " NOT IN (4, 7, 3)) AS " + c_.PaidInSum;
  int64_t start = 0;
  if (TraceLevel >= 1) {
    WriteTrace(sql);
    start = TraceTick();
  }
  TSQLQuery query(GetAppManager()->Connection.get());
  query.SetSQL(sql);
  query.Open();
  const auto value = [&query](int column) {
    // An empty result or a Null value reads as 0.
    if (query.Eof()) return 0.0;
    const Variant v = query.Value(column);
    return v.IsNullOrEmpty() ? 0.0 : v.ToDouble();
  };
  // Both values are stored as known for this key, whichever one was asked for.
  shownBalance_ = {key, true, value(0)};
  shownPaidIn_ = {key, true, value(1)};
  query.Close();
  if (TraceLevel >= 1) TraceElapsed(start);
}

LuPersAssetKto& LuPersLaufkonto::SyncedAccount() {
  LuPersAssetKto& account = Account();
  // When the account is this table's relation master, the relation already keeps it in step;
  // otherwise it is synced here.
  if (Relation == nullptr || Relation->Master != &account) SyncDetail(account);
  return account;
}

int LuPersLaufkonto::GetAccountPersonId() {
  LuPersAssetKto& account = SyncedAccount();
  if (!LuHasCurrentRow(account)) return 0;
  return account.GetPersonId();
}

int LuPersLaufkonto::GetRiskClass() { return FieldByName(c_.RiskClass).AsInteger(); }

std::string LuPersLaufkonto::GetDescription() { return SyncedAccount().GetBankName(); }

std::string LuPersLaufkonto::GetNumber() {
  LuPersAssetKto& account = SyncedAccount();
  // The qualified call uses the LuPersAssetKto version and skips any override of GetNumber.
  return LuHasCurrentRow(account) ? account.LuPersAssetKto::GetNumber() : std::string();
}

TDateTime LuPersLaufkonto::GetStartDate() {
  LuPersAssetKto& account = SyncedAccount();
  return LuHasCurrentRow(account) ? account.GetOpeningDate() : 0;
}

TDateTime LuPersLaufkonto::GetEndDate() { return DateColumn(c_.EndDate); }

// The calculated paid-in column, converted to the index currency at the current moment.
double LuPersLaufkonto::GetPaidIn() { return ToIndex(Now(), FieldByName(c_.PaidInCalc).AsFloat()); }

std::string LuPersLaufkonto::GetIntervalName() {
  CDbTable& interval = GetSparIntervall();
  SyncDetail(interval);
  // The name of the savings interval, or empty when the interval column matches no row.
  return LuHasCurrentRow(interval) ? interval.FieldByName("LuIntervallBez").AsString()
                                   : std::string();
}

std::string LuPersLaufkonto::GetFremdText() { return SyncedAccount().GetFremdText(); }

int LuPersLaufkonto::GetPersonId() { return GetAccountPersonId(); }

TDateTime LuPersLaufkonto::DateColumn(const std::string& name) const {
  return LuDateOf(FieldByName(name).Value());
}

void LuPersLaufkonto::SetDateColumn(const std::string& name, TDateTime value) {
  // Non-positive values store Null; other values are stored without their time.
  FieldByName(name).SetValue(value > 0 ? Variant::FromDateTime(DateOf(value)) : Variant::Null());
}

TDateTime LuPersLaufkonto::GetLimit() {
  const TDateTime today = Date();
  const TDateTime end = DateColumn(c_.EndDate);
  // The earlier of the end date and today; without an end date it is today, and an end date in the
  // future also gives today.
  return end > 0 && end < today ? end : today;
}

bool LuPersLaufkonto::IsPostingCompanion() const {
  // True when this table is opened as the detail of a postings table.
  return Relation != nullptr && dynamic_cast<LuPersLaufkontoUmsatz*>(Relation->Master) != nullptr;
}

std::unique_ptr<CDbTable> LuPersLaufkonto::PostingsQuery() {
  std::unique_ptr<CDbTable> query = CDbTable::CreateForTable(c_.Postings.Table, true, true);
  // A fresh table narrowed to the current holding's postings; the caller owns it.
  LuAddLiteralCondition(*query->Stmt, query->TableAlias, c_.Postings.Parent, "=",
                        Variant(CurrentKey()));
  return query;
}

TDateTime LuPersLaufkonto::PostingDateAggregate(
    const std::string& name, uint8_t aggregate,
    const std::function<void(CStmt&, const std::string&)>& where) {
  std::unique_ptr<CDbTable> query = PostingsQuery();
  CStmt& stmt = *query->Stmt;
  const std::string& alias = query->TableAlias;
  LuAddAggregate(stmt, aggregate, name, alias, c_.Postings.Date);
  if (where) where(stmt, alias);
  query->Reopen();
  // 0 when the holding has no postings matching the conditions.
  if (query->IsEmpty()) return 0;
  return LuDateOf(query->FieldByName(name).Value());
}

TDateTime LuPersLaufkonto::FirstPostingDate() {
  return PostingDateAggregate("DatumErsterUmsatz", itMin, nullptr);
}

TDateTime LuPersLaufkonto::LastInterestDateBefore(TDateTime date) {
  const auto& p = c_.Postings;
  const TDateTime last =
      PostingDateAggregate("LZinsDatum", itMax, [&](CStmt& stmt, const std::string& alias) {
        LuAddLiteralCondition(stmt, alias, p.Interest, "=", Variant(1));
        LuAddLiteralCondition(stmt, alias, p.Date, "<", Variant::FromDateTime(DateOf(date)));
      });
  // The latest interest posting strictly before the date; without one, the first posting's date,
  // which is 0 when there are no postings.
  return last > 0 ? last : FirstPostingDate();
}

TDateTime LuPersLaufkonto::NextInterestDateAfter(TDateTime date) {
  date = DateOf(date);
  const auto& p = c_.Postings;
  const TDateTime next =
      PostingDateAggregate("NZinsDatum", itMin, [&](CStmt& stmt, const std::string& alias) {
        LuAddLiteralCondition(stmt, alias, p.Interest, "=", Variant(1));
        LuAddLiteralCondition(stmt, alias, p.Date, ">", Variant::FromDateTime(date));
      });
  // The earliest interest posting after the date comes first; failing that, the stored interest
  // date if it is not already past.
  if (next > 0) return next;
  const TDateTime interestDate = DateColumn(c_.InterestDate);
  if (interestDate > 0 && date <= interestDate) return interestDate;
  bool exists = false;
  const int months = InterestMonths(exists);
  // Without a stored date or a positive interval there is no next date, and the positive month
  // count also ends the loop below.
  if (interestDate <= 0 || !exists || months <= 0) return 0;
  TDateTime step = interestDate;
  while (step < date) step = IncMonthKeepDay(step, months, InterestDay());
  return step;
}

TDateTime LuPersLaufkonto::LastGeneratedInterestDateFrom(TDateTime date) {
  const auto& p = c_.Postings;
  return PostingDateAggregate("LZinsDatum", itMax, [&](CStmt& stmt, const std::string& alias) {
    LuAddLiteralCondition(stmt, alias, p.Date, ">=", Variant::FromDateTime(DateOf(date)));
    LuAddLiteralCondition(stmt, alias, p.Interest, "=", Variant(1));
    // UserDef 0 picks the generated postings; the date bound includes the given day.
    LuAddLiteralCondition(stmt, alias, p.UserDef, "=", Variant(0));
  });
}

TDateTime LuPersLaufkonto::LastGeneratedSavingsDateFrom(TDateTime date) {
  const auto& p = c_.Postings;
  return PostingDateAggregate("LSparDatum", itMax, [&](CStmt& stmt, const std::string& alias) {
    LuAddLiteralCondition(stmt, alias, p.Date, ">=", Variant::FromDateTime(DateOf(date)));
    // The same search as for interest, over the savings postings.
    LuAddLiteralCondition(stmt, alias, p.Savings, "=", Variant(1));
    LuAddLiteralCondition(stmt, alias, p.UserDef, "=", Variant(0));
  });
}

TDateTime LuPersLaufkonto::DeleteGeneratedInterestFrom(TDateTime date) {
  const TDateTime last = LastGeneratedInterestDateFrom(date);
  // Nothing to delete: no statement either.
  if (last <= 0) return 0;
  // Deletes the generated interest postings from the date on and returns the latest date that was
  // found before the delete.
  DeleteGenerated(c_.Postings.Interest, date);
  return last;
}

void LuPersLaufkonto::GetPostingYearRange(int& firstYear, int& lastYear) {
  firstYear = 0;
  lastYear = 0;
  LuPersLaufkontoUmsatz& postings = GetUmsaetze();
  // A pending edit of the postings is cancelled before the sync, so the range reflects stored
  // rows.
  if (LuIsEditing(postings)) postings.Cancel();
  SyncDetail(postings);
  for (const Variant& value : LuColumnValues(postings, c_.Postings.Date)) {
    const TDateTime date = LuDateOf(value);
    if (date <= 0) continue;
    const int year = YearOf(date);
    // Undated postings are skipped; without any dated posting both years stay 0 and MarkTaxYears
    // marks nothing.
    if (firstYear == 0 || year < firstYear) firstYear = year;
    if (year > lastYear) lastYear = year;
  }
}

void LuPersLaufkonto::MarkTaxYear(int year) {
  // Posts made while generating mark no years.
  if (Generating) return;
  MarkTaxYearRange(GetAccountPersonId(), year, year);
}

void LuPersLaufkonto::MarkTaxYears() {
  int first = 0;
  int last = 0;
  GetPostingYearRange(first, last);
  if (first > 0) MarkTaxYearRange(GetAccountPersonId(), first, last);
}

void LuPersLaufkonto::GetTaxPositions(LuTaxPositionSet& positions) {
  positions.reset();
  // The position set holds exactly these two positions.
  positions.set(tpCapital);
  positions.set(tpFlatTaxCapital);
}

double LuPersLaufkonto::ToIndex(TDateTime date, double amount) {
  // A zero amount skips the currency sync; a currency table that is not a LuWhrg leaves the amount
  // unchanged.
  if (amount == 0) return 0;
  CDbTable& whrg = GetWhrg();
  SyncDetail(whrg);
  auto* currency = dynamic_cast<LuWhrg*>(&whrg);
  return currency == nullptr ? amount : currency->ToIndexCurrency(date, amount);
}

double LuPersLaufkonto::GetTaxValue(int position, int year) {
  double sum = 0;
  // Only one of the two positions applies to a given year: tpCapital up to 2008, tpFlatTaxCapital
  // after it; any other pair gives 0.
  if (!((year <= 2008 && position == tpCapital) || (year > 2008 && position == tpFlatTaxCapital))) {
    return sum;
  }
  if (!Active() || IsEmpty()) return sum;
  const auto& p = c_.Postings;
  // The walk moves this table's cursor over every row and leaves it at the end; catch-up is off so
  // that each move's sync does not catch up.
  TValueRestorer reading(rowsCatchUpOff_, true);
  for (First(); !Eof(); Next()) {
    LuPersLaufkontoUmsatz& postings = GetUmsaetze();
    SyncDetail(postings);
    for (postings.First(); !postings.Eof(); postings.Next()) {
      const TDateTime date = postings.GetDate();
      const int kind = postings.FieldByName(p.Kind).AsInteger();
      // Only postings of kinds 4 and 7 dated in the year are summed, each converted at its own
      // date.
      if (date <= 0 || YearOf(date) != year || (kind != 4 && kind != 7)) continue;
      sum += ToIndex(date, postings.GetAmount());
    }
  }
  return sum;
}

LuPersAssetsLQ& LuPersLaufkonto::GetLQIncomeExpenseList(int, int) {
  LuPersAssetsLQ& list = GetLQTable();
  // The list is emptied and returned without entries.
  list.Clear();
  lqSum_ = 0;
  return list;
}

void LuPersLaufkonto::RestrictToPerson(int personId, bool /*flag*/) {
  ClearRestrictions();
  // The flag is ignored; any earlier restriction is cleared before narrowing to the person's
  // accounts of this account type.
  LuRestrictToPersonsAccounts(*Stmt, c_.Account, personId, c_.AccountType, true);
}

// --- cash flows ----------------------------------------------------------------------------------

void LuPersLaufkonto::AddLQ(TDateTime date, double amount) {
  GetLQTable().AddFlow(date, amount);
  // lqSum_ collects the amounts added since the last Clear, for GetLQAmount.
  lqSum_ += amount;
}

double LuPersLaufkonto::GetLQAmount(int year, int code, bool plan, bool currentRowOnly) {
  GetLQTable().Clear();
  lqSum_ = 0;
  // Interest and capital yields of a year count once the year is over: on its 31 December and
  // later the year itself, before that the year before.
  const int closedYear = Date() >= EncodeDate(year, 12, 31) ? year : year - 1;
  int sign = 1;
  if (code == 12 && !plan) {
    // Codes 12 and 8 give outflows, so their sum is returned negated; an unlisted code, or a
    // listed one with the other plan flag, returns 0.
    FillLiquidity(year, year, Variant::Array({Variant(1), Variant(5)}), true, currentRowOnly);
    sign = -1;
  } else if (code == 12 && plan) {
    // In plan mode code 12 projects only savings instalments for the year, starting from a zero
    // balance and no last posting.
    LuForRows(*this, currentRowOnly, [&] { ProjectSavings(year, year, 0, false, 0); });
    sign = -1;
  } else if (code == 8 && !plan) {
    FillLiquidity(year, year, Variant::Array({Variant(2), Variant(6)}), false, currentRowOnly);
    sign = -1;
  } else if (code == 5 && plan) {
    FillLiquidity(closedYear, closedYear, Variant::Array({Variant(4), Variant(7)}), false,
                  currentRowOnly);
  } else if (code == 14 && plan) {
    FillLiquidity(closedYear, closedYear, Variant(3), false, currentRowOnly);
  } else {
    return 0;
  }
  return sign * lqSum_;
}

LuPersAssetsLQ& LuPersLaufkonto::GetLQList(int yearFrom, int yearTo, bool currentRowOnly) {
  GetLQTable().Clear();
  lqSum_ = 0;
  Variant kinds;
  // Every kind except 4 and 7, with the savings projection added.
  LuVarArrayExclude(Variant::Array({Variant(4), Variant(7)}), LuAllKindIds(), kinds);
  // The postings and the projection alike cover the years from the earlier to the later one,
  // whichever order they come in.
  FillLiquidity(std::max(yearFrom, yearTo), std::min(yearFrom, yearTo), kinds, true,
                currentRowOnly);
  return GetLQTable();
}

void LuPersLaufkonto::FillLiquidity(int upperYear, int lowerYear, const Variant& kinds,
                                    bool withProjection, bool currentRowOnly) {
  const auto& p = c_.Postings;
  LuForRows(*this, currentRowOnly, [&] {
    LuPersLaufkontoUmsatz& postings = GetUmsaetze();
    SyncDetail(postings);
    TDateTime latest = 0;
    double latestBalance = 0;
    if (postings.Active()) {
      // One pass serves both purposes: it finds the latest posting for the projection's start and
      // adds the listed kinds in the year range.
      for (postings.First(); !postings.Eof(); postings.Next()) {
        const TDateTime date = postings.GetDate();
        // Among the postings of the latest date the first one met counts.
        if (latest == 0 || date > latest) {
          latest = date;
          latestBalance = postings.GetBalance();
        }
        if (!LuVarInList(postings.FieldByName(p.Kind).Value(), kinds)) continue;
        const int year = date > 0 ? YearOf(date) : 0;
        if (year < lowerYear || year > upperYear) continue;
        // Each amount is converted at its own posting date.
        AddLQ(date, ToIndex(date, postings.GetAmount()));
      }
    }
    // The projection continues from the latest posting's date and balance; without postings these
    // stay 0.
    if (withProjection) ProjectSavings(upperYear, lowerYear, latest, true, latestBalance);
  });
}

void LuPersLaufkonto::ProjectSavings(int firstYear, int lastYear, TDateTime lastDate, bool useLast,
                                     double lastBalance) {
  // No instalments without a positive amount, a savings day, an interval row, or when the interval
  // is kIntervalOnce.
  if (!LuHasCurrentRow(*this)) return;
  const double amount = FieldByName(c_.SavingsAmount).AsFloat();
  const int day = FieldByName(c_.SavingsDay).AsInteger();
  CDbTable& interval = GetSparIntervall();
  SyncDetail(interval);
  if (!(amount > 0) || day <= 0 || !LuHasCurrentRow(interval) ||
      FieldByName(c_.SavingsInterval).AsInteger() == kIntervalOnce) {
    return;
  }
  // An interval without months has no second instalment to project.
  const int months = interval.FieldByName("LuIntervallAnzMon").AsInteger();
  if (months < 1) return;
  // The callers pass the years in either order, so they are put in order here.
  const int fromYear = std::min(firstYear, lastYear);
  const int toYear = std::max(firstYear, lastYear);

  TDateTime start = DateOf(lastDate);
  const TDateTime savingsDate = DateColumn(c_.SavingsDate);
  // With useLast the start is the later of the last posting and the savings date.
  if (useLast && savingsDate > start) start = savingsDate;
  TDateTime first = 0;
  // The first instalment: with no start it is January of the first year on the savings day; a
  // start after the day moves to the next month; otherwise this month's day, capped at the month's
  // length. Start on the 20th with day 15 gives next month's 15th.
  if (start <= 0) {
    first = EncodeDate(fromYear, 1, std::min(day, 31));
  } else if (DayOf(start) > day) {
    first = IncMonthKeepDay(start, 1, day);
  } else {
    first = EncodeDate(YearOf(start), MonthOf(start),
                       std::min(day, DaysInAMonth(YearOf(start), MonthOf(start))));
  }
  // Ends in January after the last year, or at an earlier end of saving when useLast is set.
  TDateTime end = EncodeDate(toYear + 1, 1, std::min(day, 31));
  const TDateTime endOfSaving = DateColumn(c_.EndDate);
  if (useLast && endOfSaving > 0 && endOfSaving < end) end = endOfSaving;

  // Example: 10 whole months between first and end at an interval of 3 give 3 instalments, at
  // offsets 0, 3 and 6 months.
  const int count = WholeMonthsBetween(first, end) / months;
  const TField& target = FieldByName(c_.Target);
  double balance = lastBalance;
  for (int g = 0; g < count; ++g) {
    // An instalment that would lift the balance above the target is not made; the balance
    // stays, so no later one is made either.
    if (!target.IsNull() && LuRoundTo(amount + balance, 2) > target.AsFloat()) continue;
    const TDateTime date = IncMonthKeepDay(first, g * months, day);
    // An end of saving stops instalments even when useLast is false.
    if (endOfSaving > 0 && endOfSaving < date) continue;
    balance += amount;
    // Instalments before the years asked for still count towards the target.
    if (YearOf(date) < fromYear || YearOf(date) > toYear) continue;
    AddLQ(date, ToIndex(date, amount));
  }
}

TDateTime LuPersLaufkonto::TakeOldEndDate() {
  // Returns the end date kept by DoBeforePost and forgets it, so each one is handed out once; 0
  // when none is kept.
  auto found = oldEndDate_.find(CurrentKey());
  if (found == oldEndDate_.end()) return 0;
  const TDateTime value = found->second;
  oldEndDate_.erase(found);
  return value;
}

int LuPersLaufkonto::AccountPersonOf(int accountId) {
  // 0 for a non-positive id or an account row that is not found.
  if (accountId <= 0) return 0;
  std::unique_ptr<CDbTable> account = CDbTable::CreateForTable("LuPersKto", true, true);
  account->Stmt->AddLiteralCondition("LuPersKtoId", "=", Variant(accountId));
  account->Reopen();
  return account->IsEmpty() ? 0 : account->FieldByName("LuPersKtoPersId").AsInteger();
}

void LuPersLaufkonto::DoAfterInsert() {
  LuPersAssetBasis::DoAfterInsert();
  FieldByName(c_.Key).SetValue(Variant(LuNextKey(TableName)));
  const Variant indexCurrency = LuIndexCurrencyId();
  // The currency defaults to the index currency when one with a positive id is set.
  if (!indexCurrency.IsNull() && indexCurrency.ToInt() > 0) {
    FieldByName(c_.Currency).SetValue(Variant(indexCurrency.ToInt()));
  }
  FieldByName(c_.GenSavings).SetValue(Variant(0));
}

void LuPersLaufkonto::DoFieldChange(TField& field) {
  LuPersAssetBasis::DoFieldChange(field);
  // Values set while generating derive nothing.
  if (Generating) return;
  const std::string& name = field.FieldName();
  auto dayOf = [&field]() {
    const TDateTime value = LuDateOf(field.Value());
    return value > 0 ? Variant(DayOf(value)) : Variant::Null();
  };
  if (name == c_.SavingsDate) {
    // The day fields follow the dates; clearing a date clears its day.
    FieldByName(c_.SavingsDay).SetValue(dayOf());
  } else if (name == c_.InterestDate) {
    if (!c_.InterestDay.empty()) FieldByName(c_.InterestDay).SetValue(dayOf());
  } else if (name == c_.EndDate) {
    const TDateTime now = LuDateOf(field.Value());
    TDateTime candidate = 0;
    if (State() == TDataSetState::dsEdit) {
      const TDateTime before = LuDateOf(GetOldValue(c_.EndDate));
      // The recalculation starts at the earlier of the two end dates. Example: old end 100 moved
      // to 120 gives 100, moved to 90 gives 90; clearing it gives the old one.
      if (before > 0 && (now > before || now <= 0)) candidate = before;
    }
    if (candidate <= 0 && now > 0) candidate = now;
    // Lowered per holding key, so an earlier start already recorded is kept.
    if (candidate > 0) LowerRecalcFromDate(CurrentKey(), candidate);
  }
}

void LuPersLaufkonto::DoBeforePost() {
  LuPersAssetBasis::DoBeforePost();
  // Reset on every post, so DoAfterPost only acts on an account change made in this edit.
  oldAccountPersonId_ = 0;
  if (State() != TDataSetState::dsEdit) return;
  const int key = CurrentKey();
  // The end date this row had before the edit, for the interest step of its next catch-up.
  const TDateTime before = LuDateOf(GetOldValue(c_.EndDate));
  // emplace leaves an entry already kept for this key in place, so an end date not yet taken by a
  // catch-up stays.
  if (before > 0 && before != DateColumn(c_.EndDate)) oldEndDate_.emplace(key, before);
  const Variant oldAccount = GetOldValue(c_.Account);
  const Variant account = FieldByName(c_.Account).Value();
  // Only a change away from an existing account records the former owner.
  if (!oldAccount.IsNull() && !(oldAccount == account)) {
    oldAccountPersonId_ = AccountPersonOf(oldAccount.ToInt());
  }
}

void LuPersLaufkonto::DoAfterPost() {
  LuPersAssetBasis::DoAfterPost();
  const int oldPerson = oldAccountPersonId_;
  oldAccountPersonId_ = 0;
  if (oldPerson <= 0) return;
  // Moved to another account: the former owner's years and the new owner's.
  {
    // The override is reset even if marking throws.
    TScopeExit reset([this] { taxPersonOverride_ = 0; });
    taxPersonOverride_ = oldPerson;
    MarkTaxYears();
  }
  // The new owner's years are marked only when the owner really differs.
  if (GetAccountPersonId() != oldPerson) MarkTaxYears();
}

void LuPersLaufkonto::DoBeforeOpen() {
  LuPersAssetBasis::DoBeforeOpen();
  // The first row catches up right after the open (DoSyncDetails): what it shows waits for that.
  shownAfterCatchUp_ = !rowsCatchUpOff_ && !TaxValuesOnly() && !catchingUp_;
}

void LuPersLaufkonto::DoSyncDetails() {
  // The catch-up's own posts sync the details too: the running catch-up does all there is to do.
  if (catchingUp_) {
    // The running catch-up already does the work, so only the base sync runs.
    LuPersAssetBasis::DoSyncDetails();
    return;
  }
  try {
    LuPersAssetBasis::DoSyncDetails();
    if (!rowsCatchUpOff_ && !TaxValuesOnly()) CatchUpPostings();
  } catch (...) {
    // The row shows what the database holds; a failure of that read leaves the first to report.
    try {
      // A failure of this read is swallowed, so the catch-up's exception is the one rethrown.
      ShowAfterCatchUp();
    } catch (const std::exception&) {
    }
    throw;
  }
  ShowAfterCatchUp();
}

void LuPersLaufkonto::ShowAfterCatchUp() {
  // One-shot: the flag is cleared before anything else, even when the row cannot be shown.
  if (!shownAfterCatchUp_) return;
  shownAfterCatchUp_ = false;
  if (State() != TDataSetState::dsBrowse || !LuHasCurrentRow(*this)) return;
  const int key = CurrentKey();
  // Values already read for this key make the recalculation unnecessary.
  if (shownBalance_.Known && shownBalance_.For == key && shownPaidIn_.Known &&
      shownPaidIn_.For == key) {
    return;
  }
  RecalcFields();
}

void LuPersLaufkonto::CatchUp() {
  if (!Active() || IsEmpty()) return;
  // Catch-up is off for each move's sync, so each row is caught up once, by the loop's own call.
  TValueRestorer walking(rowsCatchUpOff_, true);
  for (First(); !Eof(); Next()) CatchUpPostings();
}

void LuPersLaufkonto::DoAfterCommit() {
  LuPersAssetBasis::DoAfterCommit();
  // After a commit the current row catches up with what was committed.
  CatchUpPostings();
}

// --- LuPersLaufkontoKto --------------------------------------------------------------------------

LuPersLaufkontoKto::LuPersLaufkontoKto(LuLaufkontoSpalten holding) : c_(std::move(holding)) {
  CStmt& stmt = *Stmt;
  // The type column is added only when the statement lacks it, so the condition below has a column
  // to refer to.
  if (stmt.FindAttribute("LuPersKtoTypId") == nullptr) {
    stmt.AddAttribute("LuPersKtoTypId", true)
        .AddItem(itColumn, stmt.Table->Alias, Variant("LuPersKtoTypId"));
  }
  stmt.AddLiteralCondition("LuPersKtoTypId", "=", Variant(c_.AccountType), true);
  // The balance shown for the account, copied from the holding in DoCalcFields.
  AddCalcColumn(c_.BalanceCalc, ftBCD, 18, 2);
}

LuPersLaufkontoKto::~LuPersLaufkontoKto() = default;

LuPersLaufkonto& LuPersLaufkontoKto::SyncedHolding() {
  LuPersLaufkonto& holding = Holding();
  // When the holding is this table's relation master, the relation keeps it in step; otherwise it
  // is synced here.
  if (Relation == nullptr || Relation->Master != &holding) SyncDetail(holding);
  return holding;
}

void LuPersLaufkontoKto::MarkTaxYears(int personIdOverride) {
  LuPersLaufkonto& holding = SyncedHolding();
  // Inside the account's transaction the deposit's years wait for its commit.
  if (InTransaction && !holding.InTransaction) JoinTransaction(holding);
  // The override is reset even if marking fails.
  TScopeExit reset([&holding] { holding.SetTaxPersonOverride(0); });
  holding.SetTaxPersonOverride(personIdOverride);
  if (LuHasCurrentRow(holding)) holding.MarkTaxYears();
}

void LuPersLaufkontoKto::DoAfterInsert() {
  LuPersAssetKto::DoAfterInsert();
  // New accounts get this account type, so they match the type condition set in the constructor.
  SetTypId(c_.AccountType);
}

void LuPersLaufkontoKto::DoCalcFields() {
  LuPersAssetKto::DoCalcFields();
  LuPersLaufkonto& holding = SyncedHolding();
  // 0 without a holding row.
  FieldByName(c_.BalanceCalc)
      .SetValue(
          Variant(LuHasCurrentRow(holding) ? holding.FieldByName(c_.BalanceCalc).AsFloat() : 0.0));
}

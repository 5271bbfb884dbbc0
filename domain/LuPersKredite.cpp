#include "domain/LuPersKredite.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <utility>

#include "domain/LuEStMarks.h"
#include "domain/LuGlobalFunctions.h"
#include "domain/LuParameter.h"
#include "domain/LuRowHelpers.h"
#include "domain/LuStmtHelpers.h"
#include "domain/LuWaehrungen.h"
#include "framework/BsNumbers.h"
#include "framework/CAppManaging.h"
#include "framework/CDbTableColumns.h"
#include "framework/CStatementDefinition.h"
#include "platform/base/Clock.h"
#include "platform/base/Exceptions.h"
#include "platform/base/ScopeGuard.h"
#include "platform/sql/SQLConnection.h"

const char* const kLuKreditMsgRateFehlt =
    "Wenn die Option \"Tilgung\" gewählt wurde, muß ein Ratenbetrag angegeben werden";
const char* const kLuKreditMsgBisFehlt =
    "Bei tilgungsfreien Zeiträumen muß ein Bis-Datum angegeben werden";
const char* const kLuKreditMsgTilgungsfrei = "Angabe bei tilgungsfreier Berechnung nicht möglich.";
const char* const kLuKreditMsgFesterTilgSatz =
    "Angabe bei Berechnung mit einem festen Tilgungssatz nicht möglich.";
const char* const kLuKreditMsgAnnuitaet = "Angabe bei Berechnung mit einer Annuität nicht möglich.";

namespace {

const bool registered = [] {
  LuPersKrediteRegisterClasses();
  return true;
}();

constexpr int kLoanAccountType = 4;
constexpr int kLoanAssetType = 2;
constexpr int kYearlyInterval = 5;
constexpr int kLqPayments = 11;

// A row at hand: the current row, or the row being inserted.
bool HasRow(const CDbTable& table) {
  return LuHasCurrentRow(table) || table.State() == TDataSetState::dsInsert;
}

double Amount(const CDbTable& table, const char* column) {
  const TField& field = table.FieldByName(column);
  return field.IsNull() ? 0.0 : field.AsFloat();
}

// The last day of the month that is `months` months after January of `baseYear` (1 = January).
TDateTime MonthEnd(int baseYear, int months) {
  const int year = baseYear + (months - 1) / 12;
  const int month = (months - 1) % 12 + 1;
  return EncodeDate(year, month, DaysInAMonth(year, month));
}

// A loan is reported as a debt, never as an asset: an amount entered as a positive debt turns
// negative, one entered negative already is the debt and keeps its sign.
double AsDebt(double amount) { return amount > 0 ? -amount : amount; }

// Payment dates: s, s + d months, s + 2d months, ... (a step of a year when d is 0 or less); the
// sequence starts anew from each date it is moved to.
class PaymentDates {
 public:
  PaymentDates(TDateTime first, int months) : current_(first), step_(months > 0 ? months : 12) {}
  // The first date not before `date`, from the current one on; it becomes the current one.
  TDateTime AdvanceTo(TDateTime date) {
    int k = 0;
    while (IncMonth(current_, k * step_) < date) ++k;
    current_ = IncMonth(current_, k * step_);
    return current_;
  }
  // How many dates from the current one on do not lie after `date`.
  int CountUntil(TDateTime date) const {
    int count = 0;
    while (IncMonth(current_, count * step_) <= date) ++count;
    return count;
  }

 private:
  TDateTime current_;
  int step_;
};

}  // namespace

LuKreditPeriod LuKreditPayoff(const LuKreditTerms& terms, double instalment, TDateTime start,
                              TDateTime firstPayment, const LuKreditPeriod& period) {
  const double b = period.Rest;
  LuKreditPeriod result{period.Datum, period.Zins, b, 0};
  const int d = terms.PaymentMonths;
  if (d <= 0) return result;
  PaymentDates s(firstPayment, d);
  const PaymentDates sinceStart(start, d);
  TDateTime from = start;
  double last = -HUGE_VAL;
  // Each step adds a payment; once a step gains nothing on the debt no later one would.
  for (int step = 0; step < 12 * kLuKreditScheduleYears; ++step) {
    const TDateTime paid = s.AdvanceTo(from);
    const double z = terms.Zins * b / 100 * LuDays360(true, start, paid) / 360;
    const int h = sinceStart.CountUntil(paid);
    const double t = terms.TilgSatz > 0 ? h * instalment : h * instalment - z;
    if (t >= b) {
      result.Datum = paid;
      result.Zins = z;
      return result;
    }
    if (t <= last) break;
    last = t;
    from = paid + 1;
  }
  return result;
}

std::vector<LuKreditPeriod> LuKreditSchedulePeriods(const LuKreditTerms& terms, TDateTime start,
                                                    double& balance) {
  std::vector<LuKreditPeriod> periods;
  const int d = terms.PaymentMonths;
  const int m = terms.InterestMonths > 0 ? terms.InterestMonths : 1;
  const TDateTime limit = IncYear(start, kLuKreditScheduleYears);
  const int baseYear = YearOf(start);
  double& b = balance;
  TDateTime r = start;
  PaymentDates s(terms.Tilgung && terms.ErsteZhlg > 0 ? terms.ErsteZhlg : start, d);
  // With a repayment percentage the instalment is fixed once, from the debt at the start.
  const double instalment = terms.TilgSatz > 0 ? terms.TilgSatz * b / 100 / 12 * d : terms.Rate;

  while (b > 0) {
    if (terms.Bis > 0 && terms.Bis < r) break;
    if (r >= limit) break;
    const int monthIndex = (YearOf(r) - baseYear) * 12 + MonthOf(r);
    TDateTime e = MonthEnd(baseYear, (monthIndex + m - 1) / m * m);
    if (terms.Bis > 0 && terms.Bis < e) e = terms.Bis;
    double z = terms.Zins * b / 100 * LuDays360(true, r, e) / 360;
    const TDateTime firstPayment = s.AdvanceTo(r);
    int h = 1;
    if (terms.Tilgung) h = (d <= 0 || firstPayment > e) ? 0 : s.CountUntil(e);
    double t = 0;
    if (terms.Tilgung) t = terms.TilgSatz > 0 ? h * instalment : h * instalment - z;

    if (terms.Tilgung && t > b) {
      const LuKreditPeriod payoff =
          LuKreditPayoff(terms, instalment, r, firstPayment, {e, z, t, b});
      e = payoff.Datum;
      z = payoff.Zins;
      t = b;
      b = 0;
    } else if (terms.Tilgung) {
      b -= t;
    }
    periods.push_back({e, z, t, b});
    r = e + 1;
  }
  return periods;
}

void LuPersKrediteRegisterClasses() {
  RegisterDbTableClass("LuPersKreditKto", [] { return std::make_unique<LuPersKreditKto>(); });
  RegisterDbTableClass("LuPersKredit", [] { return std::make_unique<LuPersKredit>(); });
  RegisterDbTableClass("LuPersKreditUmsatz", [] { return std::make_unique<LuPersKreditUmsatz>(); });
  RegisterDbTableClass("LuPersKreditZhlgKond",
                       [] { return std::make_unique<LuPersKreditZhlgKond>(); });
  RegisterDbTableClass("LuPersKreditTilgung",
                       [] { return std::make_unique<LuPersKreditTilgung>(); });
  RegisterDbTableClass("LuPersKreditSicherheit",
                       [] { return std::make_unique<LuPersKreditSicherheit>(); });
}

// --- LuPersKreditKto ---------------------------------------------------------------------------

LuPersKreditKto::LuPersKreditKto() {
  static_cast<void>(registered);
  CStmt& stmt = *Stmt;
  if (stmt.FindAttribute("LuPersKtoTypId") == nullptr) {
    std::string alias = stmt.GetAttributeTableAlias("LuPersKtoTypId");
    if (alias.empty()) alias = TableAlias;
    stmt.AddAttribute("LuPersKtoTypId", true).AddItem(itColumn, alias, Variant("LuPersKtoTypId"));
  }
  stmt.AddLiteralCondition("LuPersKtoTypId", "=", Variant(kLoanAccountType), true);
  AddCalcColumn("LuPersKreditAktStand", ftBCD, 18, 2);
  AddCalcColumn("LuPersKreditSumZhlg", ftBCD, 18, 2);
  AddCalcColumn("LuPersKreditSumZins", ftBCD, 18, 2);
}

LuPersKreditKto::~LuPersKreditKto() = default;

LuPersKredit& LuPersKreditKto::GetLoan() {
  return LuMasterOrDetail<LuPersKredit>(*this, loan_, "LuPersKredit", "LuPersKreditKtoId",
                                        "LuPersKtoId", "LuPersKredit");
}

void LuPersKreditKto::MarkTaxYears(int personIdOverride) {
  LuPersKredit& loan = GetLoan();
  if (Relation == nullptr || Relation->Master != &loan) LuSyncNow(*this, loan);
  // Inside the account's transaction the loan's years wait for its commit.
  if (InTransaction && !loan.InTransaction) JoinTransaction(loan);
  loan.SetTaxPersonOverride(personIdOverride);
  TScopeExit reset([&loan] { loan.SetTaxPersonOverride(0); });
  loan.MarkTaxYears();
}

void LuPersKreditKto::DoAfterInsert() {
  LuPersAssetKto::DoAfterInsert();
  SetTypId(kLoanAccountType);
}

void LuPersKreditKto::DoCalcFields() {
  LuPersAssetKto::DoCalcFields();
  LuPersKredit& loan = GetLoan();
  if (Relation == nullptr || Relation->Master != &loan) LuSyncNow(*this, loan);
  const bool found = LuHasCurrentRow(loan);
  for (const char* column :
       {"LuPersKreditAktStand", "LuPersKreditSumZhlg", "LuPersKreditSumZins"}) {
    FieldByName(column).SetValue(found ? loan.FieldByName(column).Value() : Variant::Null());
  }
}

// --- LuPersKredit ------------------------------------------------------------------------------

LuPersKredit::LuPersKredit() {
  static_cast<void>(registered);
  SetTableName("LuPersKredit");
  AddCalcColumn("LuPersKreditAktStand", ftBCD, 18, 2);
  AddCalcColumn("LuPersKreditSumZhlg", ftBCD, 18, 2);
  AddCalcColumn("LuPersKreditSumZins", ftBCD, 18, 2);
}

LuPersKredit::~LuPersKredit() {
  // Related to this object: they go while it is whole.
  kreditTyp_.reset();
  interestSum_.Table.reset();
  paymentSum_.Table.reset();
  currentRow_.Table.reset();
}

LuPersKreditZhlgKond& LuPersKredit::GetConditions() {
  if (conditions_ == nullptr) {
    CDbTable& detail = AddDetail("LuPersKreditZhlgKond", Variant("LuPersKrZhlgKondKrId"),
                                 Variant("LuPersKreditId"), "LuPersKreditZhlgKond");
    conditions_ = dynamic_cast<LuPersKreditZhlgKond*>(&detail);
    if (conditions_ == nullptr) {
      throw EPlain("Die Klasse LuPersKreditZhlgKond ist nicht registriert.");
    }
  }
  return *conditions_;
}

LuPersKreditUmsatz& LuPersKredit::GetRows() {
  if (rows_ == nullptr) {
    rows_ = &LuTypedDetail<LuPersKreditUmsatz>(*this, "LuPersKreditUmsatz", "LuPersKrUmsatzKrId",
                                               "LuPersKreditId", "LuPersKreditUmsatz");
  }
  return *rows_;
}

LuPersKreditKto& LuPersKredit::GetAccount() {
  LuMasterOrDetail<LuPersKreditKto>(*this, account_, "LuPersKreditKto", "LuPersKtoId",
                                    "LuPersKreditKtoId", "LuPersKto");
  if (Relation == nullptr || Relation->Master != account_) LuSyncNow(*this, *account_);
  return *account_;
}

LuWhrg& LuPersKredit::GetCurrency() {
  if (currency_ == nullptr) {
    currency_ = &LuTypedDetail<LuWhrg>(*this, "LuWhrg", "LuWhrgId", "LuPersKreditWhrgId", "LuWhrg");
  }
  LuSyncNow(*this, *currency_);
  return *currency_;
}

CDbTable& LuPersKredit::Reopened(CachedFigures& figures, bool& stale) {
  // Read once per loan row and again only after the schedule changed: an empty result would
  // count as out of step with every row.
  const Variant key = HasRow(*this) ? FieldByName("LuPersKreditId").Value() : Variant::Null();
  const bool sameKey = figures.Key.IsNull() ? key.IsNull() : !key.IsNull() && key == figures.Key;
  const bool reread = stale && !InTransaction;
  if (reread || !sameKey || !figures.Table->Active()) {
    figures.Table->Reopen();
    figures.Key = key;
    if (reread) stale = false;
  }
  return *figures.Table;
}

CDbTable& LuPersKredit::GetCurrentRow() {
  if (!currentRow_.Table) {
    currentRow_.Table = CDbTable::CreateForTable("LuVwAktuellerPersKrUmsatz", true, true);
    AddRelation(*currentRow_.Table, Variant("LuPersKrUmsatzKrId"), Variant("LuPersKreditId"),
                "LuVwAktuellerPersKrUmsatz");
    currentRowStale_ = false;
  }
  return Reopened(currentRow_, currentRowStale_);
}

std::unique_ptr<CDbTable> LuPersKredit::CreateSum(const std::string& name, bool payments) {
  auto sum = CDbTable::CreateForTable("LuPersKreditUmsatz", true, true);
  CStmt& stmt = *sum->Stmt;
  const std::string& alias = sum->TableAlias;
  stmt.AddAttribute("LuPersKrUmsatzKrId", false)
      .AddItem(itColumn, alias, Variant("LuPersKrUmsatzKrId"));
  CStmtAttribute& attr = stmt.AddAttribute(name, false);
  attr.AddItem(itSum, "", Variant());
  attr.AddItem(itOpenParen, "", Variant());
  if (payments) {
    attr.AddItem(itColumn, alias, Variant("LuPersKrUmsatzRate"));
    attr.AddItem(itPlus, "", Variant());
    attr.AddItem(itColumn, alias, Variant("LuPersKrUmsatzSoTi"));
  } else {
    attr.AddItem(itColumn, alias, Variant("LuPersKrUmsatzZins"));
  }
  attr.AddItem(itCloseParen, "", Variant());
  stmt.AddGroupBy("LuPersKrUmsatzKrId");
  AddRelation(*sum, Variant("LuPersKrUmsatzKrId"), Variant("LuPersKreditId"), name);
  return sum;
}

CDbTable& LuPersKredit::GetPaymentSum() {
  if (!paymentSum_.Table) {
    paymentSum_.Table = CreateSum("LuPersKrUmsatzSumZhlg", true);
    paymentSumStale_ = false;
  }
  return Reopened(paymentSum_, paymentSumStale_);
}

CDbTable& LuPersKredit::GetInterestSum() {
  if (!interestSum_.Table) {
    interestSum_.Table = CreateSum("LuPersKrUmsatzSumZins", false);
    interestSumStale_ = false;
  }
  return Reopened(interestSum_, interestSumStale_);
}

CDbTable& LuPersKredit::GetKreditTyp() {
  return LuLookup(*this, kreditTyp_, "LuKreditTyp", "LuKreditTypId", "LuPersKreditTypId");
}

void LuPersKredit::CalcSchedule(TDateTime start, double balance) {
  LuPersKreditUmsatz& rows = GetRows();
  LuSyncNow(*this, rows);
  // The rows that go and come and the marks of their years are stored together (a client-side
  // transaction holds them until its own commit).
  std::optional<TSQLTransactionGuard> transaction;
  if (!rows.InTransaction) transaction.emplace(*GetAppManager()->Connection);
  rows.Generating = true;
  rows.DisableControls();
  TScopeExit done([&rows] {
    rows.Generating = false;
    rows.EnableControls();
  });
  double b = balance >= 0 ? balance : Amount(*this, "LuPersKreditBetrag");

  LuPersKreditZhlgKond& conditions = GetConditions();
  LuSyncNow(*this, conditions);
  conditions.SortBy(
      Variant::Array({Variant("LuPersKrZhlgKondVon"), Variant("LuPersKrZhlgKondBis")}), false);
  struct Condition {
    LuKreditTerms Terms;
    double StErg;
  };
  std::vector<Condition> list;
  for (conditions.First(); !conditions.Eof(); conditions.Next()) {
    list.push_back({conditions.GetTerms(), Amount(conditions, "LuPersKrZhlgKondStErg")});
  }
  const TDateTime lastStart = list.empty() ? 0 : list.back().Terms.Von;
  const Variant loanId = FieldByName("LuPersKreditId").Value();

  for (const Condition& condition : list) {
    LuKreditTerms terms = condition.Terms;
    if (start > 0 && terms.Bis > 0 && terms.Bis < start) continue;
    // An open-ended annuity whose payments of a year do not exceed a year's interest.
    const double yearsPayments =
        terms.PaymentMonths > 0 ? terms.Rate * 12 / terms.PaymentMonths : 0;
    if (terms.Bis <= 0 && terms.TilgSatz <= 0 && yearsPayments <= terms.Zins * b / 100) continue;
    const TDateTime r = start > 0 && terms.Von < start ? start : terms.Von;
    DeleteRowsFrom(r);
    // A repayment-free period without end runs up to the loan's last condition.
    if (!terms.Tilgung && terms.Bis <= 0 && lastStart > terms.Von) terms.Bis = lastStart - 1;

    for (const LuKreditPeriod& period : LuKreditSchedulePeriods(terms, r, b)) {
      rows.Append();
      rows.FieldByName("LuPersKrUmsatzKrId").SetValue(loanId);
      rows.FieldByName("LuPersKrUmsatzDatum").SetValue(Variant::FromDateTime(period.Datum));
      rows.FieldByName("LuPersKrUmsatzZins").SetValue(Variant(LuRoundTo(period.Zins, 2)));
      rows.FieldByName("LuPersKrUmsatzTilgung").SetValue(Variant(LuRoundTo(period.Tilgung, 2)));
      rows.FieldByName("LuPersKrUmsatzSoTi").SetValue(Variant(0.0));
      const double zins = Amount(rows, "LuPersKrUmsatzZins");
      rows.FieldByName("LuPersKrUmsatzRate")
          .SetValue(Variant(Amount(rows, "LuPersKrUmsatzTilgung") + zins));
      rows.FieldByName("LuPersKrUmsatzRest").SetValue(Variant(LuRoundTo(period.Rest, 2)));
      rows.FieldByName("LuPersKrUmsatzStErg")
          .SetValue(Variant(condition.StErg > 0 ? zins / 100 * condition.StErg : 0.0));
      rows.Post();
    }
  }
  if (transaction) transaction->Commit();
}

void LuPersKredit::DeleteRowsFrom(TDateTime date) {
  MarkCurrentRowStale(Date() >= date);
  MarkSumsStale();
  LuPersKreditUmsatz& rows = GetRows();
  LuSyncNow(*this, rows);
  rows.First();
  while (!rows.Eof()) {
    if (LuDateValue(rows, "LuPersKrUmsatzDatum") >= date) {
      rows.Delete();  // the cursor stands on the next row
    } else {
      rows.Next();
    }
  }
}

double LuPersKredit::GetSotiAllowance(int year) {
  double allowance = Amount(*this, "LuPersKreditMaxSotiJahr");
  if (allowance <= 0) return allowance;
  CDbTable& copy = GetRows().GetCopy();
  if (!copy.Active() || copy.IsEmpty()) return allowance;
  copy.SortBy(Variant("LuPersKrUmsatzDatum"), false);
  int position = copy.GetSortedPosition(Variant("LuPersKrUmsatzDatum"),
                                        Variant::FromDateTime(EncodeDate(year - 1, 12, 31)));
  position = std::clamp(position, 1, copy.RecordCount());
  copy.SetRecNo(position);
  while (!copy.Eof()) {
    const int rowYear = YearOf(LuDateValue(copy, "LuPersKrUmsatzDatum"));
    if (rowYear > year) break;
    if (rowYear == year) allowance -= Amount(copy, "LuPersKrUmsatzSoTi");
    copy.Next();
  }
  return allowance;
}

void LuPersKredit::MarkTaxYear(int year) { MarkTaxYearRange(GetAccount().GetPersId(), year, year); }

void LuPersKredit::GetScheduleYears(int& firstYear, int& lastYear) {
  firstYear = 0;
  lastYear = 0;
  if (!LuHasCurrentRow(*this)) return;
  LuPersKreditUmsatz& rows = GetRows();
  if (rows.State() == TDataSetState::dsEdit || rows.State() == TDataSetState::dsInsert) {
    const int recNo = rows.RecNo();
    rows.Cancel();
    if (recNo >= 1 && recNo <= rows.RecordCount()) rows.SetRecNo(recNo);
  }
  LuSyncNow(*this, rows);
  const Variant dates = rows.GetColumnValues("LuPersKrUmsatzDatum", true);
  if (!dates.IsArray()) return;
  for (const Variant& value : dates.Items()) {
    if (value.IsNull()) continue;
    const int year = YearOf(value.ToDateTime());
    if (firstYear == 0 || year < firstYear) firstYear = year;
    if (year > lastYear) lastYear = year;
  }
}

void LuPersKredit::MarkTaxYears() {
  int first = 0;
  int last = 0;
  GetScheduleYears(first, last);
  if (first == 0 && last == 0) return;
  MarkTaxYearRange(GetAccount().GetPersId(), first, last);
}

void LuPersKredit::RestrictToPerson(int personId, bool /*flag*/) {
  ClearRestrictions();
  LuRestrictToPersonsAccounts(*Stmt, "LuPersKreditKtoId", personId, kLoanAccountType);
}

double LuPersKredit::GetTaxValue(int /*position*/, int year) {
  double sum = 0;
  LuForRows(*this, false, [&] {
    LuPersKreditUmsatz& rows = GetRows();
    LuSyncNow(*this, rows);
    LuWhrg& currency = GetCurrency();
    for (rows.First(); !rows.Eof(); rows.Next()) {
      const TDateTime date = LuDateValue(rows, "LuPersKrUmsatzDatum");
      if (YearOf(date) != year) continue;
      sum += currency.ToIndexCurrency(date, Amount(rows, "LuPersKrUmsatzStErg"));
    }
  });
  return sum;
}

double LuPersKredit::FillLQ(int firstYear, int lastYear, bool withInterest, bool withSoti) {
  double sum = 0;
  if (!LuHasCurrentRow(*this)) return sum;
  LuPersKreditUmsatz& rows = GetRows();
  LuSyncNow(*this, rows);
  LuWhrg& currency = GetCurrency();
  LuPersAssetsLQ& list = GetLQTable();
  for (rows.First(); !rows.Eof(); rows.Next()) {
    const TDateTime date = LuDateValue(rows, "LuPersKrUmsatzDatum");
    const int year = YearOf(date);
    if (year < firstYear || year > lastYear) continue;
    double amount = Amount(rows, "LuPersKrUmsatzTilgung");
    if (withSoti) amount += Amount(rows, "LuPersKrUmsatzSoTi");
    if (withInterest) amount += Amount(rows, "LuPersKrUmsatzZins");
    amount = currency.ToIndexCurrency(date, amount);
    list.AddFlow(date, amount);
    sum += amount;
  }
  return sum;
}

double LuPersKredit::GetLQAmount(int year, int code, bool plan, bool currentRowOnly) {
  if (code != kLqPayments) return 0;
  GetLQTable().Clear();
  double sum = 0;
  LuForRows(*this, currentRowOnly, [&] { sum += FillLQ(year, year, true, !plan); });
  return -sum;
}

LuPersAssetsLQ& LuPersKredit::GetLQList(int yearFrom, int yearTo, bool currentRowOnly) {
  LuPersAssetsLQ& list = GetLQTable();
  list.Clear();
  LuForRows(*this, currentRowOnly, [&] { FillLQ(yearFrom, yearTo, true, true); });
  return list;
}

LuPersAssetsLQ& LuPersKredit::GetLQIncomeExpenseList(int /*yearFrom*/, int /*yearTo*/) {
  LuPersAssetsLQ& list = GetLQTable();
  list.Clear();
  return list;
}

double LuPersKredit::GetCurrentValue() {
  CDbTable& current = GetCurrentRow();
  const double value = LuHasCurrentRow(current) ? Amount(current, "LuPersKrUmsatzRest")
                                                : Amount(*this, "LuPersKreditBetrag");
  if (value == 0) return 0;
  return AsDebt(GetCurrency().ToIndexCurrency(Now(), value));
}

int LuPersKredit::GetAssetType(bool& capitalAsset) {
  capitalAsset = true;
  return kLoanAssetType;
}

std::string LuPersKredit::GetDescription() { return GetAccount().GetBankName(); }

std::string LuPersKredit::GetNumber() { return GetAccount().GetNumber(); }

TDateTime LuPersKredit::GetStartDate() { return GetAccount().GetEroeffnung(); }

std::string LuPersKredit::GetFremdText() { return GetAccount().GetFremdText(); }

int LuPersKredit::GetPersonId() { return GetAccount().GetPersonId(); }

TDateTime LuPersKredit::GetEndDate() {
  auto rows = CDbTable::CreateForTable("LuPersKreditUmsatz", true, true);
  CStmt& stmt = *rows->Stmt;
  const std::string& alias = rows->TableAlias;
  stmt.AddAttribute("LuPersKrUmsatzDatum", false)
      .AddItem(itColumn, alias, Variant("LuPersKrUmsatzDatum"));
  LuConditionColumn(stmt, alias, "LuPersKrUmsatzKrId");
  LuConditionColumn(stmt, alias, "LuPersKrUmsatzRest");
  stmt.AddLiteralCondition("LuPersKrUmsatzKrId", "=", FieldByName("LuPersKreditId").Value());
  stmt.AddLiteralCondition("LuPersKrUmsatzRest", "=", Variant(0));
  rows->Open();
  if (rows->IsEmpty()) return 0;
  rows->First();
  return LuDateValue(*rows, "LuPersKrUmsatzDatum");
}

TDateTime LuPersKredit::GetDueDate() {
  auto conditions = CDbTable::CreateForTable("LuPersKreditZhlgKond", true, true);
  CStmt& stmt = *conditions->Stmt;
  const std::string& alias = conditions->TableAlias;
  stmt.AddAttribute("LuPersKrZhlgKondBis", false)
      .AddItem(itColumn, alias, Variant("LuPersKrZhlgKondBis"));
  LuConditionColumn(stmt, alias, "LuPersKrZhlgKondKrId");
  LuConditionColumn(stmt, alias, "LuPersKrZhlgKondVon");
  LuConditionColumn(stmt, alias, "LuPersKrZhlgKondZinsBindg");
  const Variant today = Variant::FromDateTime(Date());
  stmt.AddLiteralCondition("LuPersKrZhlgKondKrId", "=", FieldByName("LuPersKreditId").Value());
  stmt.AddLiteralCondition("LuPersKrZhlgKondVon", "<=", today);
  stmt.AddLiteralCondition("LuPersKrZhlgKondBis", ">=", today);
  stmt.AddLiteralCondition("LuPersKrZhlgKondZinsBindg", "=", Variant(1));
  conditions->Open();
  TDateTime due = 0;
  if (!conditions->IsEmpty()) {
    conditions->First();
    due = LuDateValue(*conditions, "LuPersKrZhlgKondBis");
  }
  return due > 0 ? due : GetEndDate();
}

double LuPersKredit::AmountInIndex() {
  const double amount = Amount(*this, "LuPersKreditBetrag");
  if (amount == 0) return 0;
  return GetCurrency().ToIndexCurrency(GetAccount().GetEroeffnung(), amount);
}

double LuPersKredit::GetPaidIn() { return AsDebt(AmountInIndex()); }

double LuPersKredit::GetContractSum() { return AmountInIndex(); }

std::string LuPersKredit::GetTypeName() {
  CDbTable& typ = GetKreditTyp();
  return LuHasCurrentRow(typ) ? typ.FieldByName("LuKreditTypBez").AsString() : std::string();
}

double LuPersKredit::GetPeriodicPayment() {
  return std::fabs(GetLQAmount(YearOf(Date()), kLqPayments, true, true));
}

std::string LuPersKredit::GetIntervalName() { return LuIntervallBez(kYearlyInterval); }

double LuPersKredit::GetInterestRate() {
  LuPersKreditZhlgKond& conditions = GetConditions();
  LuSyncNow(*this, conditions);
  if (!conditions.Active() || conditions.IsEmpty()) return 0;
  std::unique_ptr<CDbTable> copy = conditions.CreateCopy(true, true);
  copy->SortLocal(Variant::Array({Variant("LuPersKrZhlgKondVon"), Variant("LuPersKrZhlgKondBis")}),
                  true);
  const TDateTime today = Date();
  for (copy->First(); !copy->Eof(); copy->Next()) {
    const TField& bis = copy->FieldByName("LuPersKrZhlgKondBis");
    if (DateOf(LuDateValue(*copy, "LuPersKrZhlgKondVon")) > today) continue;
    if (!bis.IsNull() && !(DateOf(bis.AsDateTime()) > today)) continue;
    return Amount(*copy, "LuPersKrZhlgKondZins");
  }
  return 0;
}

void LuPersKredit::DoAfterInsert() {
  LuPersAssetBasis::DoAfterInsert();
  FieldByName("LuPersKreditId").SetValue(Variant(LuNextKey(TableName)));
  const Variant index = LuIndexCurrencyId();
  if (!index.IsNull() && index.ToInt() > 0) FieldByName("LuPersKreditWhrgId").SetValue(index);
}

void LuPersKredit::DoBeforePost() {
  LuPersAssetBasis::DoBeforePost();
  accountMove_ = DetectAccountMove("LuPersKreditKtoId");
}

void LuPersKredit::DoAfterPost() {
  LuPersAssetBasis::DoAfterPost();
  // A loan moved to another loan account takes its years from the old owner to the new one.
  MarkAccountMove(accountMove_);
}

void LuPersKredit::DoCalcFields() {
  LuPersAssetBasis::DoCalcFields();
  if (!HasRow(*this) || TaxValuesOnly()) return;
  CDbTable& current = GetCurrentRow();
  CDbTable& payments = GetPaymentSum();
  CDbTable& interest = GetInterestSum();
  auto value = [](CDbTable& table, const char* column) {
    return Variant(LuHasCurrentRow(table) ? Amount(table, column) : 0.0);
  };
  FieldByName("LuPersKreditAktStand").SetValue(value(current, "LuPersKrUmsatzRest"));
  FieldByName("LuPersKreditSumZhlg").SetValue(value(payments, "LuPersKrUmsatzSumZhlg"));
  FieldByName("LuPersKreditSumZins").SetValue(value(interest, "LuPersKrUmsatzSumZins"));
}

void LuPersKredit::DoFieldValidate(TField& field) {
  LuPersAssetBasis::DoFieldValidate(field);
  if (field.FieldName() != "LuPersKreditDisagio" || field.IsNull()) return;
  const double v = field.AsFloat();
  if (v > 100) {
    field.SetValue(Variant(100.0));
    Abort();
  }
  if (v < 0) {
    field.SetValue(Variant(0.0));
    Abort();
  }
}

// --- LuPersKreditUmsatz ------------------------------------------------------------------------

LuPersKreditUmsatz::LuPersKreditUmsatz() {
  static_cast<void>(registered);
  SetTableName("LuPersKreditUmsatz");
}

LuPersKreditUmsatz::~LuPersKreditUmsatz() { copy_.reset(); }

LuPersKredit& LuPersKreditUmsatz::GetLoan() {
  LuMasterOrDetail<LuPersKredit>(*this, loan_, "LuPersKredit", "LuPersKreditId",
                                 "LuPersKrUmsatzKrId", "LuPersKredit");
  if (Relation == nullptr || Relation->Master != loan_) LuSyncNow(*this, *loan_);
  return *loan_;
}

CDbTable& LuPersKreditUmsatz::GetCopy() {
  if (!copy_) copy_ = CreateCopy(true, true);
  return *copy_;
}

TDateTime LuPersKreditUmsatz::RowDate() const { return LuDateValue(*this, "LuPersKrUmsatzDatum"); }

void LuPersKreditUmsatz::MarkLoanStale(TDateTime date, bool currentRow) {
  LuPersKredit& loan = GetLoan();
  if (!LuHasCurrentRow(loan)) return;
  if (currentRow) loan.MarkCurrentRowStale(Date() >= date);
  loan.MarkSumsStale();
}

void LuPersKreditUmsatz::DoAfterInsert() {
  CDbTable::DoAfterInsert();
  FieldByName("LuPersKrUmsatzId").SetValue(Variant(LuNextKey(TableName)));
  rememberedRest_ = 0;
  rememberedSoti_ = 0;
}

void LuPersKreditUmsatz::DoBeforeEdit() {
  CDbTable::DoBeforeEdit();
  rememberedRest_ = Amount(*this, "LuPersKrUmsatzRest");
  rememberedSoti_ = Amount(*this, "LuPersKrUmsatzSoTi");
  copy_ = CreateCopy(true, true);
}

void LuPersKreditUmsatz::DoFieldValidate(TField& field) {
  CDbTable::DoFieldValidate(field);
  if (clamping_ || State() != TDataSetState::dsEdit) return;
  if (field.FieldName() != "LuPersKrUmsatzSoTi" || field.IsNull()) return;
  const double allowance = GetLoan().GetSotiAllowance(YearOf(RowDate()));
  const double cap = std::min(allowance + rememberedSoti_, rememberedSoti_ + rememberedRest_);
  if (!(field.AsFloat() > cap)) return;
  {
    // While the bound is stored the field still reads the refused value.
    TValueRestorer clamping(clamping_, true);
    clampedSoti_ = cap;
    field.SetValue(Variant(cap));
  }
  Abort();
}

void LuPersKreditUmsatz::DoFieldChange(TField& field) {
  CDbTable::DoFieldChange(field);
  if (State() != TDataSetState::dsEdit || field.FieldName() != "LuPersKrUmsatzSoTi") return;
  const double soti = clamping_ ? clampedSoti_ : field.IsNull() ? 0.0 : field.AsFloat();
  if (soti == rememberedSoti_) return;
  FieldByName("LuPersKrUmsatzRest").SetValue(Variant(rememberedRest_ + rememberedSoti_ - soti));
}

void LuPersKreditUmsatz::DoBeforePost() {
  CDbTable::DoBeforePost();
  const bool inserting = State() == TDataSetState::dsInsert;
  if (inserting || IsModified()) {
    LuPersKredit& loan = JoinedLoan();
    // A row without a date belongs to no year.
    const int year = RowDate() > 0 ? YearOf(RowDate()) : 0;
    if (year > 0) loan.MarkTaxYear(year);
    // A row moved to another year takes its figures out of the year it leaves as well.
    const Variant oldDate = inserting ? Variant::Null() : GetOldValue("LuPersKrUmsatzDatum");
    const int oldYear = oldDate.IsNull() ? 0 : YearOf(oldDate.ToDateTime());
    if (oldYear > 0 && oldYear != year) loan.MarkTaxYear(oldYear);
  }
  if (Generating) return;
  for (const char* column : {"LuPersKrUmsatzSoTi", "LuPersKrUmsatzRate", "LuPersKrUmsatzZins"}) {
    TField& field = FieldByName(column);
    if (field.IsNull()) field.SetValue(Variant(0.0));
  }
}

void LuPersKreditUmsatz::DoAfterPost() {
  CDbTable::DoAfterPost();
  TScopeExit forget([this] {
    rememberedRest_ = 0;
    rememberedSoti_ = 0;
  });
  const double rest = Amount(*this, "LuPersKrUmsatzRest");
  const TDateTime date = RowDate();
  LuPersKredit& loan = GetLoan();
  if (rememberedRest_ > 0 && rest != rememberedRest_ && LuHasCurrentRow(loan)) {
    // A changed debt: everything after the row follows from the new debt.
    const Variant key = FieldByName("LuPersKrUmsatzId").Value();
    loan.MarkCurrentRowStale(Date() >= date);
    loan.CalcSchedule(date + 1, rest);
    Locate("LuPersKrUmsatzId", key);
  } else if (!Generating) {
    MarkLoanStale(date, rememberedRest_ == 0);
  }
}

void LuPersKreditUmsatz::DoBeforeDelete() {
  CDbTable::DoBeforeDelete();
  const TDateTime date = RowDate();
  if (!Generating) MarkLoanStale(date, true);
  if (date > 0) JoinedLoan().MarkTaxYear(YearOf(date));
}

LuPersKredit& LuPersKreditUmsatz::JoinedLoan() {
  LuPersKredit& loan = GetLoan();
  // A loan outside this object's transaction joins it: its years wait for the commit.
  if (InTransaction && !loan.InTransaction) JoinTransaction(loan);
  return loan;
}

// --- LuPersKreditZhlgKond ----------------------------------------------------------------------

LuPersKreditZhlgKond::LuPersKreditZhlgKond() {
  static_cast<void>(registered);
  SetTableName("LuPersKreditZhlgKond");
}

LuPersKreditZhlgKond::~LuPersKreditZhlgKond() {
  interestInterval_.reset();
  paymentInterval_.reset();
}

CDbTable& LuPersKreditZhlgKond::GetPaymentInterval() {
  if (!paymentInterval_) {
    paymentInterval_ = CDbTable::CreateForTable("LuIntervall", true, true);
    AddRelation(*paymentInterval_, Variant("LuIntervallId"), Variant("LuPersKrZhlgKondZahlweise"),
                "LuIntervallZahlweise");
  }
  LuSyncNow(*this, *paymentInterval_);
  return *paymentInterval_;
}

CDbTable& LuPersKreditZhlgKond::GetInterestInterval() {
  if (!interestInterval_) {
    interestInterval_ = CDbTable::CreateForTable("LuIntervall", true, true);
    AddRelation(*interestInterval_, Variant("LuIntervallId"), Variant("LuPersKrZhlgKondZinsberech"),
                "LuIntervallZinsberech");
  }
  LuSyncNow(*this, *interestInterval_);
  return *interestInterval_;
}

LuKreditTerms LuPersKreditZhlgKond::GetTerms() {
  LuKreditTerms terms;
  terms.Von = LuDateValue(*this, "LuPersKrZhlgKondVon");
  terms.Bis = LuDateValue(*this, "LuPersKrZhlgKondBis");
  terms.Zins = Amount(*this, "LuPersKrZhlgKondZins");
  terms.TilgSatz = Amount(*this, "LuPersKrZhlgKondTilgSatz");
  terms.Rate = Amount(*this, "LuPersKrZhlgKondRate");
  terms.ErsteZhlg = LuDateValue(*this, "LuPersKrZhlgKondErsteZhlg");
  terms.Tilgung = FieldByName("LuPersKrZhlgKondTilgung").AsInteger() != 0;
  CDbTable& payment = GetPaymentInterval();
  terms.PaymentMonths =
      LuHasCurrentRow(payment) ? payment.FieldByName("LuIntervallAnzMon").AsInteger() : 1;
  CDbTable& interest = GetInterestInterval();
  terms.InterestMonths =
      LuHasCurrentRow(interest) ? interest.FieldByName("LuIntervallAnzMon").AsInteger() : 0;
  return terms;
}

void LuPersKreditZhlgKond::DoAfterInsert() {
  CDbTable::DoAfterInsert();
  FieldByName("LuPersKrZhlgKondId").SetValue(Variant(LuNextKey(TableName)));
  FieldByName("LuPersKrZhlgKondTilgung").SetValue(Variant(1));
  FieldByName("LuPersKrZhlgKondZinsBindg").SetValue(Variant(0));
}

void LuPersKreditZhlgKond::DoBeforePost() {
  CDbTable::DoBeforePost();
  const int tilgung = FieldByName("LuPersKrZhlgKondTilgung").AsInteger();
  if (tilgung == 0 && !(LuDateValue(*this, "LuPersKrZhlgKondBis") > 0)) {
    throw EDataRefused(kLuKreditMsgBisFehlt);
  }
  if (tilgung == 1 && !(Amount(*this, "LuPersKrZhlgKondRate") > 0) &&
      !(Amount(*this, "LuPersKrZhlgKondTilgSatz") > 0)) {
    throw EDataRefused(kLuKreditMsgRateFehlt);
  }
}

void LuPersKreditZhlgKond::DoFieldValidate(TField& field) {
  CDbTable::DoFieldValidate(field);
  if (field.IsNull()) return;
  const std::string& name = field.FieldName();
  const double v = field.AsFloat();
  if (name == "LuPersKrZhlgKondZins" || name == "LuPersKrZhlgKondStErg" ||
      name == "LuPersKrZhlgKondTilgSatz") {
    if (v > 100) {
      field.SetValue(Variant(100.0));
      Abort();
    }
    if (v < 0) {
      field.SetValue(Variant(0.0));
      Abort();
    }
  }
  if ((name == "LuPersKrZhlgKondTilgSatz" || name == "LuPersKrZhlgKondRate" ||
       name == "LuPersKrZhlgKondErsteZhlg" || name == "LuPersKrZhlgKondZahlweise") &&
      FieldByName("LuPersKrZhlgKondTilgung").AsInteger() == 0 && v > 0) {
    field.SetValue(Variant::Null());
    throw EDataRefused(kLuKreditMsgTilgungsfrei);
  }
  if (name == "LuPersKrZhlgKondTilgSatz" && Amount(*this, "LuPersKrZhlgKondRate") > 0 && v > 0) {
    field.SetValue(Variant::Null());
    throw EDataRefused(kLuKreditMsgAnnuitaet);
  }
  if (name == "LuPersKrZhlgKondRate") {
    if (Amount(*this, "LuPersKrZhlgKondTilgSatz") > 0 && v > 0) {
      field.SetValue(Variant::Null());
      throw EDataRefused(kLuKreditMsgFesterTilgSatz);
    }
    if (v < 0) {
      field.SetValue(Variant(0.0));
      Abort();
    }
  }
}

void LuPersKreditZhlgKond::DoFieldChange(TField& field) {
  CDbTable::DoFieldChange(field);
  const std::string& name = field.FieldName();
  if (name == "LuPersKrZhlgKondTilgung" && !field.IsNull() && field.AsInteger() == 0) {
    for (const char* column : {"LuPersKrZhlgKondRate", "LuPersKrZhlgKondTilgSatz",
                               "LuPersKrZhlgKondErsteZhlg", "LuPersKrZhlgKondZahlweise"}) {
      FieldByName(column).SetValue(Variant::Null());
    }
  } else if (name == "LuPersKrZhlgKondRate" && Amount(*this, "LuPersKrZhlgKondRate") > 0 &&
             Amount(*this, "LuPersKrZhlgKondTilgSatz") > 0) {
    FieldByName("LuPersKrZhlgKondTilgSatz").SetValue(Variant::Null());
  } else if (name == "LuPersKrZhlgKondTilgSatz" && Amount(*this, "LuPersKrZhlgKondTilgSatz") > 0 &&
             Amount(*this, "LuPersKrZhlgKondRate") > 0) {
    FieldByName("LuPersKrZhlgKondRate").SetValue(Variant::Null());
  }
}

// --- LuPersKreditTilgung -----------------------------------------------------------------------

LuPersKreditTilgung::LuPersKreditTilgung() {
  static_cast<void>(registered);
  SetTableName("LuPersKreditTilgung");
  AddCalcColumn("LuPersKrTilgBetArtBez", ftString, 50, 0);
  AddCalcColumn("LuPersKrTilgAnlageBez", ftString, 170, 0);
  AddCalcColumn("LuPersKrTilgAnlageNr", ftString, 30, 0);
  AddCalcColumn("LuPersKrTilgAnlageStand", ftBCD, 18, 2);
  AddCalcColumn("LuPersKrTilgAnlageEinz", ftBCD, 18, 2);
  AddCalcColumn("LuPersKrTilgAnlageBeginn", ftDate, 0, 0);
  AddCalcColumn("LuPersKrTilgAnlageEnde", ftDate, 0, 0);
}

LuPersKreditTilgung::~LuPersKreditTilgung() { kind_.reset(); }

CDbTable& LuPersKreditTilgung::GetKind() {
  return LuLookup(*this, kind_, "LuBeteiligungsArt", "LuBetTypId", "LuPersKrTilgBetArtId");
}

LuPersKredit& LuPersKreditTilgung::GetLoan() {
  LuMasterOrDetail<LuPersKredit>(*this, loan_, "LuPersKredit", "LuPersKreditId", "LuPersKrTilgKrId",
                                 "LuPersKredit");
  if (Relation == nullptr || Relation->Master != loan_) LuSyncNow(*this, *loan_);
  return *loan_;
}

void LuPersKreditTilgung::DoAfterInsert() {
  CDbTable::DoAfterInsert();
  FieldByName("LuPersKrTilgId").SetValue(Variant(LuNextKey(TableName)));
}

void LuPersKreditTilgung::DoCalcFields() {
  CDbTable::DoCalcFields();
  if (!HasRow(*this)) return;
  CDbTable& kind = GetKind();
  LuPersKredit& loan = GetLoan();
  if (!LuHasCurrentRow(kind)) return;
  FieldByName("LuPersKrTilgBetArtBez").SetValue(kind.FieldByName("LuBetTypBez").Value());
  const std::string className = kind.FieldByName("LuBetTypClsName").AsString();
  const Variant holdingId = FieldByName("LuPersKrTilgAnlageId").Value();
  if (className.empty() || holdingId.IsNull() || !(holdingId.ToInt() > 0)) return;

  std::unique_ptr<CDbTable> object = CreateDbTableByClassName(className);
  auto* holding = dynamic_cast<LuPersAssetBasis*>(object.get());
  if (holding == nullptr) return;
  holding->AddAllFieldsToStmt(false);
  const std::string key = holding->GetKeyFieldName();
  if (key.empty()) return;
  CStmt& stmt = *holding->Stmt;
  LuConditionColumn(stmt, holding->TableAlias, key);
  stmt.AddLiteralCondition(key, "=", holdingId);
  holding->Reopen();
  if (!LuHasCurrentRow(*holding)) return;

  FieldByName("LuPersKrTilgAnlageBez").SetValue(Variant(holding->GetDescription()));
  FieldByName("LuPersKrTilgAnlageNr").SetValue(Variant(holding->GetNumber()));
  auto date = [](TDateTime value) {
    return value == 0 ? Variant::Null() : Variant::FromDateTime(value);
  };
  FieldByName("LuPersKrTilgAnlageBeginn").SetValue(date(holding->GetStartDate()));
  FieldByName("LuPersKrTilgAnlageEnde").SetValue(date(holding->GetEndDate()));
  // The holding's figures in the loan's currency; a value of either sign is shown.
  LuWhrg& currency = loan.GetCurrency();
  auto inLoanCurrency = [&currency](double value) {
    return value == 0 ? Variant::Null() : Variant(currency.FromIndexCurrency(Now(), value));
  };
  FieldByName("LuPersKrTilgAnlageStand").SetValue(inLoanCurrency(holding->GetCurrentValue()));
  FieldByName("LuPersKrTilgAnlageEinz").SetValue(inLoanCurrency(holding->GetPaidIn()));
}

// --- LuPersKreditSicherheit --------------------------------------------------------------------

LuPersKreditSicherheit::LuPersKreditSicherheit() {
  static_cast<void>(registered);
  SetTableName("LuPersKreditSicherheit");
}

void LuPersKreditSicherheit::DoAfterInsert() {
  CDbTable::DoAfterInsert();
  FieldByName("LuPersKrSichId").SetValue(Variant(LuNextKey(TableName)));
}

// --- the links of the holdings to the loans that finance them ------------------------------------

std::vector<int> LuLoanTaxYears(int loanId) {
  std::vector<int> years;
  if (loanId <= 0) return years;
  std::unique_ptr<CDbTable> rows = CDbTable::CreateForTable("LuPersKreditUmsatz", false, false);
  CStmt& stmt = *rows->Stmt;
  stmt.AddAttribute("LuPersKrUmsatzDatum", false)
      .AddItem(itColumn, rows->TableAlias, Variant("LuPersKrUmsatzDatum"));
  LuConditionColumn(stmt, rows->TableAlias, "LuPersKrUmsatzKrId");
  LuConditionColumn(stmt, rows->TableAlias, "LuPersKrUmsatzStErg");
  stmt.AddLiteralCondition("LuPersKrUmsatzKrId", "=", Variant(loanId));
  stmt.AddLiteralCondition("LuPersKrUmsatzStErg", "<>", Variant(0));
  rows->Reopen();
  for (rows->First(); !rows->Eof(); rows->Next()) {
    const TDateTime date = LuDateValue(*rows, "LuPersKrUmsatzDatum");
    if (date > 0) years.push_back(YearOf(date));
  }
  std::sort(years.begin(), years.end());
  years.erase(std::unique(years.begin(), years.end()), years.end());
  return years;
}

LuPersLoanLink::LuPersLoanLink(std::string holdingColumn, std::string loanColumn,
                               std::function<int(int)> taxPersonOf)
    : holdingColumn_(std::move(holdingColumn)),
      loanColumn_(std::move(loanColumn)),
      taxPersonOf_(std::move(taxPersonOf)) {}

LuPersLoanLink::~LuPersLoanLink() = default;

void LuPersLoanLink::MarkLink(const Variant& holding, const Variant& loan) {
  if (holding.IsNullOrEmpty() || loan.IsNullOrEmpty() || !LuGetParamBool("PrmEstAutoGen")) return;
  const int person = taxPersonOf_(holding.ToInt());
  const std::vector<int> years = LuLoanTaxYears(loan.ToInt());
  if (person <= 0 || years.empty()) return;
  if (InTransaction) {
    pending_.emplace_back(person, years);
    return;
  }
  LuEStMarkPersonYears(person, years, LuGetParamBool("PrmEStPartner"));
}

void LuPersLoanLink::DoBeforePost() {
  CDbTable::DoBeforePost();
  const bool inserting = State() == TDataSetState::dsInsert;
  if (!inserting && !IsModified()) return;
  const Variant holding = FieldByName(holdingColumn_).Value();
  const Variant loan = FieldByName(loanColumn_).Value();
  if (!inserting) {
    // The link as it was: the holding it leaves, or the loan that no longer finances it.
    const Variant oldHolding = GetOldValue(holdingColumn_);
    const Variant oldLoan = GetOldValue(loanColumn_);
    const bool same =
        oldHolding.IsNull() == holding.IsNull() && oldLoan.IsNull() == loan.IsNull() &&
        (holding.IsNull() || oldHolding == holding) && (loan.IsNull() || oldLoan == loan);
    if (same) return;
    MarkLink(oldHolding, oldLoan);
  }
  MarkLink(holding, loan);
}

void LuPersLoanLink::DoBeforeDelete() {
  CDbTable::DoBeforeDelete();
  MarkLink(FieldByName(holdingColumn_).Value(), FieldByName(loanColumn_).Value());
}

void LuPersLoanLink::DoStartTransaction() {
  CDbTable::DoStartTransaction();
  pending_.clear();
}

void LuPersLoanLink::DoBeforeCommit() {
  CDbTable::DoBeforeCommit();
  // Inside the commit's server transaction: the marks are stored with the links' rows.
  for (const auto& [person, years] : pending_) {
    LuEStMarkPersonYears(person, years, LuGetParamBool("PrmEStPartner"));
  }
}

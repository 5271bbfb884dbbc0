// Loans: the repayment schedule as plain functions, the account row (LuPersKreditKto) and the loan
// (LuPersKredit) with its schedule, tax values, cash flows and hooks. Its details are in
// LuPersKrediteDetails.cpp.
#include "domain/LuPersKredite.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>

#include "domain/LuEStMarks.h"
#include "domain/LuGlobalFunctions.h"
#include "domain/LuParameter.h"
#include "domain/LuRowHelpers.h"
#include "domain/LuStmtHelpers.h"
#include "domain/LuWaehrungen.h"
#include "framework/CAppManaging.h"
#include "framework/CDbTableColumns.h"
#include "framework/CStatementDefinition.h"
#include "platform/base/Clock.h"
#include "platform/base/Exceptions.h"
#include "platform/base/ScopeGuard.h"
#include "platform/sql/SQLConnection.h"

namespace {

// Runs the class registration once, while the unit's statics are initialised; both constructors
// name this variable without changing it.
const bool registered = [] {
  LuPersKrediteRegisterClasses();
  return true;
}();

// The account type id of loan accounts: the account filter, new accounts and the person
// restriction all use it.
constexpr int kLoanAccountType = 4;

// The asset type that GetAssetType reports for every loan.
constexpr int kLoanAssetType = 2;

// The interval whose name GetIntervalName reports.
constexpr int kYearlyInterval = 5;

// The only cash-flow code GetLQAmount answers; every other code yields 0.
constexpr int kLqPayments = 11;

// The last day of the month that is `months` months after January of `baseYear` (1 = January).
TDateTime MonthEnd(int baseYear, int months) {
  // The month count is 1-based and must be at least 1. For example, baseYear 2020 and months 14
  // give year 2021 and month 2, so 28 February 2021; months 12 stays in December 2020.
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
  // A step of 0 or less becomes 12 months, so the date loops below always move forward.
  PaymentDates(TDateTime first, int months) : current_(first), step_(months > 0 ? months : 12) {}
  // The first date not before `date`, from the current one on; it becomes the current one.
  TDateTime AdvanceTo(TDateTime date) {
    // Each candidate is current_ plus k whole steps. The result is never before the current date:
    // for a date on or before it, k stays 0. For example, with current 15 January, a step of 3 and
    // date 1 March, this yields 15 April.
    int k = 0;
    while (IncMonth(current_, k * step_) < date) ++k;
    current_ = IncMonth(current_, k * step_);
    return current_;
  }
  // How many dates from the current one on do not lie after `date`.
  int CountUntil(TDateTime date) const {
    // Counts current_, current_ + step, and so on, while they are on or before `date`. For
    // example, 15 January with a step of 1 up to 31 March counts 3; a current date after `date`
    // counts 0.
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
  // The debt at the start of the period, which the payments must reach.
  const double b = period.Rest;
  // The fallback result: settled at the period's end with the period's interest, the whole debt
  // repaid and 0 left.
  LuKreditPeriod result{period.Datum, period.Zins, b, 0};
  const int d = terms.PaymentMonths;
  // Without payments no payment date can pay off the debt, so the loan is settled at the period's
  // end.
  if (d <= 0) return result;
  PaymentDates s(firstPayment, d);
  // This sequence is counted from the period's start, so h is the number of payment steps from
  // `start` up to each candidate date.
  const PaymentDates sinceStart(start, d);
  TDateTime from = start;
  // The principal reached by the previous candidate. Minus infinity lets the first candidate pass
  // the gain check.
  double last = -HUGE_VAL;
  // Each step adds a payment; once a step gains nothing on the debt no later one would.
  for (int step = 0; step < 12 * kLuKreditScheduleYears; ++step) {
    const TDateTime paid = s.AdvanceTo(from);
    // Interest on the starting debt from `start` to the payment on a 30/360 count. For example, 6
    // % on 10000 over 90 days gives 150.
    const double z = terms.Zins * b / 100 * LuDays360(true, start, paid) / 360;
    const int h = sinceStart.CountUntil(paid);
    // A percentage instalment is pure principal. An annuity instalment also carries the interest,
    // so the accrued interest is taken off.
    const double t = terms.TilgSatz > 0 ? h * instalment : h * instalment - z;
    // The first candidate whose principal covers the debt becomes the payoff date, with the
    // interest up to that date.
    if (t >= b) {
      result.Datum = paid;
      result.Zins = z;
      return result;
    }
    // No gain on the previous candidate means no later candidate can reach the debt, so the
    // period-end fallback stands.
    if (t <= last) break;
    last = t;
    // The next candidate must lie after this payment.
    from = paid + 1;
  }
  return result;
}

std::vector<LuKreditPeriod> LuKreditSchedulePeriods(const LuKreditTerms& terms, TDateTime start,
                                                    double& balance) {
  std::vector<LuKreditPeriod> periods;
  const int d = terms.PaymentMonths;
  // The interest interval in months; it anchors period ends to a grid that starts in January of
  // the start's year.
  const int m = terms.InterestMonths > 0 ? terms.InterestMonths : 1;
  // The hard stop, 100 years after the start, for conditions that never bring the debt to 0.
  const TDateTime limit = IncYear(start, kLuKreditScheduleYears);
  const int baseYear = YearOf(start);
  // Works on the caller's variable, so the debt left after this condition flows into the next one.
  double& b = balance;
  // The first day of the current period; it moves to the day after each period's end.
  TDateTime r = start;
  // Payment dates start at ErsteZhlg only for a repaying condition that sets one; otherwise they
  // start at the condition's start.
  PaymentDates s(terms.Tilgung && terms.ErsteZhlg > 0 ? terms.ErsteZhlg : start, d);
  // With a repayment percentage the instalment is fixed once, from the debt at the start.
  const double instalment = terms.TilgSatz > 0 ? terms.TilgSatz * b / 100 / 12 * d : terms.Rate;

  // A debt of 0 or less yields no periods. A repayment-free condition never lowers b, so only Bis
  // or the limit ends it.
  while (b > 0) {
    if (terms.Bis > 0 && terms.Bis < r) break;
    if (r >= limit) break;
    // The 1-based month number of r counted from January of the base year. For example, with a
    // 2020 start, March 2021 gives 15.
    const int monthIndex = (YearOf(r) - baseYear) * 12 + MonthOf(r);
    // Rounds the month number up to the next multiple of m. For example, m=3 and month 5 give 6
    // (30 June); m=12 and month 5 give 12 (31 December).
    TDateTime e = MonthEnd(baseYear, (monthIndex + m - 1) / m * m);
    // The last period is cut short at the condition's end date.
    if (terms.Bis > 0 && terms.Bis < e) e = terms.Bis;
    // Interest on the debt at the period's start for the period's 30/360 days.
    double z = terms.Zins * b / 100 * LuDays360(true, r, e) / 360;
    const TDateTime firstPayment = s.AdvanceTo(r);
    int h = 1;
    // No payment date inside the period means h is 0. An annuity then gets t = -z, so its interest
    // is added to the debt.
    if (terms.Tilgung) h = (d <= 0 || firstPayment > e) ? 0 : s.CountUntil(e);
    double t = 0;
    if (terms.Tilgung) t = terms.TilgSatz > 0 ? h * instalment : h * instalment - z;

    // The payments would repay more than is owed, so the payoff date and interest are looked up
    // inside the period.
    if (terms.Tilgung && t > b) {
      const LuKreditPeriod payoff =
          LuKreditPayoff(terms, instalment, r, firstPayment, {e, z, t, b});
      e = payoff.Datum;
      z = payoff.Zins;
      // The whole remaining debt is this period's principal.
      t = b;
      b = 0;
    } else if (terms.Tilgung) {
      b -= t;
    }
    // The Rest stored with each period is the debt after it.
    periods.push_back({e, z, t, b});
    r = e + 1;
  }
  return periods;
}

// Registers the factories under the class names that AddDetail, LuTypedDetail and LuMasterOrDetail
// use to create these objects.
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
  // Adds the type-id column to the statement when it is missing, so the condition below has a
  // column to filter on.
  if (stmt.FindAttribute("LuPersKtoTypId") == nullptr) {
    std::string alias = stmt.GetAttributeTableAlias("LuPersKtoTypId");
    // Falls back to the account table's own alias when the statement names none for the column.
    if (alias.empty()) alias = TableAlias;
    stmt.AddAttribute("LuPersKtoTypId", true).AddItem(itColumn, alias, Variant("LuPersKtoTypId"));
  }
  // Restricts the account rows to loan accounts.
  stmt.AddLiteralCondition("LuPersKtoTypId", "=", Variant(kLoanAccountType), true);
  // These columns are filled from the loan's own calculated columns in DoCalcFields.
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
  // Moves the loan to this account's row, except when the loan is this account's master; in that
  // case the account follows the loan.
  if (Relation == nullptr || Relation->Master != &loan) LuSyncNow(*this, loan);
  // Inside the account's transaction the loan's years wait for its commit.
  if (InTransaction && !loan.InTransaction) JoinTransaction(loan);
  // The override holds only for this call. The scope exit puts it back to 0 even when marking
  // throws.
  loan.SetTaxPersonOverride(personIdOverride);
  TScopeExit reset([&loan] { loan.SetTaxPersonOverride(0); });
  loan.MarkTaxYears();
}

void LuPersKreditKto::DoAfterInsert() {
  LuPersAssetKto::DoAfterInsert();
  // A new account gets the loan type, so it stays inside this object's type filter.
  SetTypId(kLoanAccountType);
}

void LuPersKreditKto::DoCalcFields() {
  LuPersAssetKto::DoCalcFields();
  LuPersKredit& loan = GetLoan();
  if (Relation == nullptr || Relation->Master != &loan) LuSyncNow(*this, loan);
  const bool found = LuHasCurrentRow(loan);
  for (const char* column :
       {"LuPersKreditAktStand", "LuPersKreditSumZhlg", "LuPersKreditSumZins"}) {
    // Without a loan row the figures are null rather than 0.
    FieldByName(column).SetValue(found ? loan.FieldByName(column).Value() : Variant::Null());
  }
}

// --- LuPersKredit ------------------------------------------------------------------------------

LuPersKredit::LuPersKredit() {
  static_cast<void>(registered);
  SetTableName("LuPersKredit");
  // Filled by DoCalcFields from the cached current-row and sum tables.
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
    // The detail is linked by the row's LuPersKrZhlgKondKrId to the loan's LuPersKreditId.
    CDbTable& detail = AddDetail("LuPersKreditZhlgKond", Variant("LuPersKrZhlgKondKrId"),
                                 Variant("LuPersKreditId"), "LuPersKreditZhlgKond");
    conditions_ = dynamic_cast<LuPersKreditZhlgKond*>(&detail);
    // The registered factory made an object of another class, so the terms could not be read from
    // it.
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
  // Fills account_ with either the master or an own detail; it is then synchronised unless it is
  // this loan's master.
  LuMasterOrDetail<LuPersKreditKto>(*this, account_, "LuPersKreditKto", "LuPersKtoId",
                                    "LuPersKreditKtoId", "LuPersKto");
  if (Relation == nullptr || Relation->Master != account_) LuSyncNow(*this, *account_);
  return *account_;
}

LuWhrg& LuPersKredit::GetCurrency() {
  if (currency_ == nullptr) {
    currency_ = &LuTypedDetail<LuWhrg>(*this, "LuWhrg", "LuWhrgId", "LuPersKreditWhrgId", "LuWhrg");
  }
  // Synchronised on every call, so the currency always matches the loan's current
  // LuPersKreditWhrgId.
  LuSyncNow(*this, *currency_);
  return *currency_;
}

CDbTable& LuPersKredit::Reopened(CachedFigures& figures, bool& stale) {
  // Read once per loan row and again only after the schedule changed: an empty result would
  // count as out of step with every row.
  const Variant key =
      LuHasRowAtHand(*this) ? FieldByName("LuPersKreditId").Value() : Variant::Null();
  // Two null keys count as the same; otherwise the keys must both be present and equal.
  const bool sameKey = figures.Key.IsNull() ? key.IsNull() : !key.IsNull() && key == figures.Key;
  // A stale flag is only acted on outside a transaction, so figures are not reread while changes
  // are still pending.
  const bool reread = stale && !InTransaction;
  // Reopens when the figures are stale, when the loan row changed (for example from loan 7 to loan
  // 8), or when the table is closed.
  if (reread || !sameKey || !figures.Table->Active()) {
    figures.Table->Reopen();
    figures.Key = key;
    // Only a stale reread clears the flag. A reopen for another key inside a transaction leaves it
    // set for the next use outside one.
    if (reread) stale = false;
  }
  return *figures.Table;
}

CDbTable& LuPersKredit::GetCurrentRow() {
  if (!currentRow_.Table) {
    // A view of the loan's current schedule row, related to the loan by LuPersKrUmsatzKrId.
    currentRow_.Table = CDbTable::CreateForTable("LuVwAktuellerPersKrUmsatz", true, true);
    AddRelation(*currentRow_.Table, Variant("LuPersKrUmsatzKrId"), Variant("LuPersKreditId"),
                "LuVwAktuellerPersKrUmsatz");
    // A fresh table is inactive, so Reopened opens it anyway; there is nothing stale to remember.
    currentRowStale_ = false;
  }
  return Reopened(currentRow_, currentRowStale_);
}

std::unique_ptr<CDbTable> LuPersKredit::CreateSum(const std::string& name, bool payments) {
  // Builds a per-loan total: LuPersKrUmsatzKrId plus SUM(Rate + SoTi) for payments or SUM(Zins)
  // for interest, grouped by loan. `name` is both the total's column and the relation name.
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
  // The loan type row found by LuPersKreditTypId.
  return LuLookup(*this, kreditTyp_, "LuKreditTyp", "LuKreditTypId", "LuPersKreditTypId");
}

void LuPersKredit::CalcSchedule(TDateTime start, double balance) {
  LuPersKreditUmsatz& rows = GetRows();
  // The rows must stand on this loan before the old rows are deleted and the new ones appended.
  LuSyncNow(*this, rows);
  // The rows that go and come and the marks of their years are stored together (a client-side
  // transaction holds them until its own commit).
  std::optional<TSQLTransactionGuard> transaction;
  // A transaction is opened here only when the rows do not already run one.
  if (!rows.InTransaction) transaction.emplace(*GetAppManager()->Connection);
  // Generating tells the rows' hooks that this loan is writing them. The scope exit below resets
  // it and re-enables controls even on an exception.
  rows.Generating = true;
  rows.DisableControls();
  TScopeExit done([&rows] {
    rows.Generating = false;
    rows.EnableControls();
  });
  // A negative balance means starting from the full loan amount.
  double b = balance >= 0 ? balance : LuFloatOrZero(*this, "LuPersKreditBetrag");

  LuPersKreditZhlgKond& conditions = GetConditions();
  LuSyncNow(*this, conditions);
  // Conditions are processed in order of Von and then Bis, so each one continues from the debt the
  // previous one left.
  conditions.SortBy(
      Variant::Array({Variant("LuPersKrZhlgKondVon"), Variant("LuPersKrZhlgKondBis")}), false);
  struct Condition {
    LuKreditTerms Terms;
    double StErg;
  };
  std::vector<Condition> list;
  // The terms are read into a list first; the generation loop never moves the conditions' cursor.
  for (conditions.First(); !conditions.Eof(); conditions.Next()) {
    list.push_back({conditions.GetTerms(), LuFloatOrZero(conditions, "LuPersKrZhlgKondStErg")});
  }
  // The latest condition's start (the list is sorted by Von), or 0 without conditions.
  const TDateTime lastStart = list.empty() ? 0 : list.back().Terms.Von;
  const Variant loanId = FieldByName("LuPersKreditId").Value();

  for (const Condition& condition : list) {
    LuKreditTerms terms = condition.Terms;
    // Conditions that ended before the regeneration start are left as they are.
    if (start > 0 && terms.Bis > 0 && terms.Bis < start) continue;
    // An open-ended annuity whose payments of a year do not exceed a year's interest.
    const double yearsPayments =
        terms.PaymentMonths > 0 ? terms.Rate * 12 / terms.PaymentMonths : 0;
    if (terms.Bis <= 0 && terms.TilgSatz <= 0 && yearsPayments <= terms.Zins * b / 100) continue;
    // Each condition starts at its own Von, or at `start` when Von is earlier.
    const TDateTime r = start > 0 && terms.Von < start ? start : terms.Von;
    // Rows from this date on are replaced by the regenerated ones.
    DeleteRowsFrom(r);
    // A repayment-free period without end runs up to the loan's last condition.
    if (!terms.Tilgung && terms.Bis <= 0 && lastStart > terms.Von) terms.Bis = lastStart - 1;

    // `b` carries the remaining debt from one condition into the next.
    for (const LuKreditPeriod& period : LuKreditSchedulePeriods(terms, r, b)) {
      rows.Append();
      rows.FieldByName("LuPersKrUmsatzKrId").SetValue(loanId);
      rows.FieldByName("LuPersKrUmsatzDatum").SetValue(Variant::FromDateTime(period.Datum));
      rows.FieldByName("LuPersKrUmsatzZins").SetValue(Variant(LuRoundTo(period.Zins, 2)));
      rows.FieldByName("LuPersKrUmsatzTilgung").SetValue(Variant(LuRoundTo(period.Tilgung, 2)));
      rows.FieldByName("LuPersKrUmsatzSoTi").SetValue(Variant(0.0));
      // Reads back the rounded interest, so Rate is the sum of the two stored rounded amounts.
      const double zins = LuFloatOrZero(rows, "LuPersKrUmsatzZins");
      rows.FieldByName("LuPersKrUmsatzRate")
          .SetValue(Variant(LuFloatOrZero(rows, "LuPersKrUmsatzTilgung") + zins));
      rows.FieldByName("LuPersKrUmsatzRest").SetValue(Variant(LuRoundTo(period.Rest, 2)));
      rows.FieldByName("LuPersKrUmsatzStErg")
          .SetValue(Variant(condition.StErg > 0 ? zins / 100 * condition.StErg : 0.0));
      rows.Post();
    }
  }
  // Commits only a transaction opened here; an outer client-side transaction commits on its own.
  if (transaction) transaction->Commit();
}

void LuPersKredit::DeleteRowsFrom(TDateTime date) {
  // The current-row view can only change when the deleted range starts on or before today.
  MarkCurrentRowStale(Date() >= date);
  // Any deletion changes the totals.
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
  double allowance = LuFloatOrZero(*this, "LuPersKreditMaxSotiJahr");
  // No yearly maximum (0 or less) is returned unchanged, without looking at the rows.
  if (allowance <= 0) return allowance;
  CDbTable& copy = GetRows().GetCopy();
  if (!copy.Active() || copy.IsEmpty()) return allowance;
  copy.SortBy(Variant("LuPersKrUmsatzDatum"), false);
  // Starts near the last day of the previous year. The clamp keeps the record number inside
  // 1..RecordCount; earlier rows are passed over by the year test below.
  int position = copy.GetSortedPosition(Variant("LuPersKrUmsatzDatum"),
                                        Variant::FromDateTime(EncodeDate(year - 1, 12, 31)));
  position = std::clamp(position, 1, copy.RecordCount());
  copy.SetRecNo(position);
  while (!copy.Eof()) {
    const int rowYear = YearOf(LuDateValue(copy, "LuPersKrUmsatzDatum"));
    // The copy is sorted by date, so the first row after `year` ends the walk.
    if (rowYear > year) break;
    if (rowYear == year) allowance -= LuFloatOrZero(copy, "LuPersKrUmsatzSoTi");
    copy.Next();
  }
  return allowance;
}

// The year is marked for the person of the loan's account.
void LuPersKredit::MarkTaxYear(int year) { MarkTaxYearRange(GetAccount().GetPersId(), year, year); }

void LuPersKredit::GetScheduleYears(int& firstYear, int& lastYear) {
  firstYear = 0;
  lastYear = 0;
  if (!LuHasCurrentRow(*this)) return;
  LuPersKreditUmsatz& rows = GetRows();
  // A pending edit or insert is cancelled, so only stored rows count. The cursor returns to its
  // record number when that number still exists.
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
    // 0 means no year found yet; null dates are skipped above.
    if (firstYear == 0 || year < firstYear) firstYear = year;
    if (year > lastYear) lastYear = year;
  }
}

void LuPersKredit::MarkTaxYears() {
  int first = 0;
  int last = 0;
  GetScheduleYears(first, last);
  // A loan without dated rows has no years to mark.
  if (first == 0 && last == 0) return;
  MarkTaxYearRange(GetAccount().GetPersId(), first, last);
}

void LuPersKredit::RestrictToPerson(int personId, bool /*flag*/) {
  ClearRestrictions();
  // The existing restrictions are cleared first, so restrictions do not pile up; `flag` is not
  // used.
  LuRestrictToPersonsAccounts(*Stmt, "LuPersKreditKtoId", personId, kLoanAccountType);
}

double LuPersKredit::GetTaxValue(int /*position*/, int year) {
  double sum = 0;
  // Sums over the loan rows that LuForEachRowInPlace visits, syncing the schedule and the currency
  // to each in turn.
  LuForEachRowInPlace(*this, [&] {
    LuPersKreditUmsatz& rows = GetRows();
    LuSyncNow(*this, rows);
    LuWhrg& currency = GetCurrency();
    for (rows.First(); !rows.Eof(); rows.Next()) {
      const TDateTime date = LuDateValue(rows, "LuPersKrUmsatzDatum");
      if (YearOf(date) != year) continue;
      // Each row's tax-relevant interest is converted at its own date.
      sum += currency.ToIndexCurrency(date, LuFloatOrZero(rows, "LuPersKrUmsatzStErg"));
    }
  });
  return sum;
}

double LuPersKredit::FillLQ(int firstYear, int lastYear, bool withInterest, bool withSoti) {
  double sum = 0;
  // Returns 0 and adds no flows when no loan row is current.
  if (!LuHasCurrentRow(*this)) return sum;
  LuPersKreditUmsatz& rows = GetRows();
  LuSyncNow(*this, rows);
  LuWhrg& currency = GetCurrency();
  LuPersAssetsLQ& list = GetLQTable();
  for (rows.First(); !rows.Eof(); rows.Next()) {
    const TDateTime date = LuDateValue(rows, "LuPersKrUmsatzDatum");
    const int year = YearOf(date);
    if (year < firstYear || year > lastYear) continue;
    // Principal is always included; special repayments and interest only when requested.
    double amount = LuFloatOrZero(rows, "LuPersKrUmsatzTilgung");
    if (withSoti) amount += LuFloatOrZero(rows, "LuPersKrUmsatzSoTi");
    if (withInterest) amount += LuFloatOrZero(rows, "LuPersKrUmsatzZins");
    amount = currency.ToIndexCurrency(date, amount);
    list.AddFlow(date, amount);
    sum += amount;
  }
  return sum;
}

double LuPersKredit::GetLQAmount(int year, int code, bool plan, bool currentRowOnly) {
  // Other flow codes have no loan amounts.
  if (code != kLqPayments) return 0;
  GetLQTable().Clear();
  double sum = 0;
  // Planned figures leave out special repayments.
  LuForRows(*this, currentRowOnly, [&] { sum += FillLQ(year, year, true, !plan); });
  // Payments leave the person's cash, so the sum is negative. For example, principal of 1000 plus
  // interest of 200 gives -1200.
  return -sum;
}

LuPersAssetsLQ& LuPersKredit::GetLQList(int yearFrom, int yearTo, bool currentRowOnly) {
  LuPersAssetsLQ& list = GetLQTable();
  list.Clear();
  // The list gets every flow of the years, with interest and special repayments.
  LuForRows(*this, currentRowOnly, [&] { FillLQ(yearFrom, yearTo, true, true); });
  return list;
}

// A loan has no income or expense flows; the list is only emptied.
LuPersAssetsLQ& LuPersKredit::GetLQIncomeExpenseList(int /*yearFrom*/, int /*yearTo*/) {
  LuPersAssetsLQ& list = GetLQTable();
  list.Clear();
  return list;
}

double LuPersKredit::GetCurrentValue() {
  CDbTable& current = GetCurrentRow();
  // The current row's remaining debt; without a current row, the full loan amount.
  const double value = LuHasCurrentRow(current) ? LuFloatOrZero(current, "LuPersKrUmsatzRest")
                                                : LuFloatOrZero(*this, "LuPersKreditBetrag");
  // A fully repaid loan reports 0 without a currency conversion.
  if (value == 0) return 0;
  // Converted at the current time and returned with a negative sign.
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
  // Reads the date of the first returned row whose remaining debt is 0; 0 when there is none.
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

// The Bis of a condition in force today with LuPersKrZhlgKondZinsBindg = 1. When none is found, or
// its Bis is not after 0, the end date is used.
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
  const double amount = LuFloatOrZero(*this, "LuPersKreditBetrag");
  if (amount == 0) return 0;
  return GetCurrency().ToIndexCurrency(GetAccount().GetEroeffnung(), amount);
}

double LuPersKredit::GetPaidIn() { return AsDebt(AmountInIndex()); }

double LuPersKredit::GetContractSum() { return AmountInIndex(); }

std::string LuPersKredit::GetTypeName() {
  CDbTable& typ = GetKreditTyp();
  // Empty when the loan has no type row.
  return LuHasCurrentRow(typ) ? typ.FieldByName("LuKreditTypBez").AsString() : std::string();
}

double LuPersKredit::GetPeriodicPayment() {
  // This year's planned payments for the current row only, made positive.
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
  // Returns the rate of the first condition in the sorted copy that started by today and ends
  // after today or has no end; a condition ending today does not count.
  for (copy->First(); !copy->Eof(); copy->Next()) {
    const TField& bis = copy->FieldByName("LuPersKrZhlgKondBis");
    if (DateOf(LuDateValue(*copy, "LuPersKrZhlgKondVon")) > today) continue;
    if (!bis.IsNull() && !(DateOf(bis.AsDateTime()) > today)) continue;
    return LuFloatOrZero(*copy, "LuPersKrZhlgKondZins");
  }
  return 0;
}

void LuPersKredit::DoAfterInsert() {
  LuPersAssetBasis::DoAfterInsert();
  // A new loan gets the next key for its table.
  FieldByName("LuPersKreditId").SetValue(Variant(LuNextKey(TableName)));
  const Variant index = LuIndexCurrencyId();
  // New loans default to the index currency when that id is positive.
  if (!index.IsNull() && index.ToInt() > 0) FieldByName("LuPersKreditWhrgId").SetValue(index);
}

void LuPersKredit::DoBeforePost() {
  LuPersAssetBasis::DoBeforePost();
  // The account change is detected before the post and applied by DoAfterPost once the row is
  // stored.
  accountMove_ = DetectAccountMove("LuPersKreditKtoId");
}

void LuPersKredit::DoAfterPost() {
  LuPersAssetBasis::DoAfterPost();
  // A loan moved to another loan account takes its years from the old owner to the new one.
  MarkAccountMove(accountMove_);
}

void LuPersKredit::DoCalcFields() {
  LuPersAssetBasis::DoCalcFields();
  // Skips the three queries when no row is at hand or only tax values are wanted.
  if (!LuHasRowAtHand(*this) || TaxValuesOnly()) return;
  CDbTable& current = GetCurrentRow();
  CDbTable& payments = GetPaymentSum();
  CDbTable& interest = GetInterestSum();
  auto value = [](CDbTable& table, const char* column) {
    return Variant(LuHasCurrentRow(table) ? LuFloatOrZero(table, column) : 0.0);
  };
  FieldByName("LuPersKreditAktStand").SetValue(value(current, "LuPersKrUmsatzRest"));
  FieldByName("LuPersKreditSumZhlg").SetValue(value(payments, "LuPersKrUmsatzSumZhlg"));
  FieldByName("LuPersKreditSumZins").SetValue(value(interest, "LuPersKrUmsatzSumZins"));
}

void LuPersKredit::DoFieldValidate(TField& field) {
  LuPersAssetBasis::DoFieldValidate(field);
  if (field.FieldName() != "LuPersKreditDisagio" || field.IsNull()) return;
  const double v = field.AsFloat();
  // A disagio above 100 is set to 100 and a negative one to 0; in both cases the change is then
  // aborted.
  if (v > 100) {
    field.SetValue(Variant(100.0));
    Abort();
  }
  if (v < 0) {
    field.SetValue(Variant(0.0));
    Abort();
  }
}

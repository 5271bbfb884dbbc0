// Personal loans: the loan (LuPersKredit) on a person's loan account (LuPersKreditKto), its
// payment conditions (LuPersKreditZhlgKond), the repayment schedule generated from them
// (LuPersKreditUmsatz), the holdings meant to repay it (LuPersKreditTilgung) and its collateral
// (LuPersKreditSicherheit).
//
// The schedule has one row per interest period with the period's interest, the principal repaid
// by the scheduled payments, special repayments, the remaining debt and the tax-relevant part of
// the interest. A loan reports its debt as a negative value, its payments as cash flows and its
// tax-relevant interest, which the fund, property and insurance holdings it finances subtract
// from their own tax amounts; it supplies no tax position itself.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "domain/LuPersAssets.h"
#include "platform/base/DateTime.h"
#include "platform/base/Variant.h"

class LuPersKredit;
class LuPersKreditUmsatz;
class LuPersKreditZhlgKond;
class LuWhrg;

// --- the schedule computation -------------------------------------------------------------------

// The terms of one payment condition as the schedule generation reads them (amounts in the
// loan's currency, rates in percent a year, dates 0 when empty).
struct LuKreditTerms {
  TDateTime Von = 0;
  TDateTime Bis = 0;  // 0: open-ended
  double Zins = 0;
  double TilgSatz = 0;
  double Rate = 0;
  TDateTime ErsteZhlg = 0;
  bool Tilgung = true;
  int PaymentMonths = 1;   // months between payments; 0 or less makes no payments
  int InterestMonths = 0;  // months of an interest period; 0 or less counts as 1
};

// One generated interest period, unrounded: its end (or the payoff date), the interest of the
// period, the principal repaid and the debt after it.
struct LuKreditPeriod {
  TDateTime Datum = 0;
  double Zins = 0;
  double Tilgung = 0;
  double Rest = 0;
};

// No schedule runs longer than this many years after the first period of a condition: a
// repayment-free period without end or an annuity that never repays ends there.
constexpr int kLuKreditScheduleYears = 100;

// The periods of one condition from `start` (the first period's first day) on, with `balance`
// the debt at that start; `balance` is left at the debt after the last period. Interest periods
// end on the month ends that are multiples of the interest interval counted from January of the
// start's year (an interval that does not divide the year runs on into the following years);
// the last period ends at `Bis`, at the payoff, or at the schedule's limit.
std::vector<LuKreditPeriod> LuKreditSchedulePeriods(const LuKreditTerms& terms, TDateTime start,
                                                    double& balance);

// The payoff within an interest period that starts on `start` and whose payments `period.Tilgung`
// exceed the debt `period.Rest` at its start: from `firstPayment` on, the first payment date on
// which the payments since the start, less the interest since the start, reach the debt. The
// result is dated on that payment with that interest, repays the whole debt and leaves 0. When
// the payments stop gaining on the debt (an instalment that does not exceed the interest accruing
// between two payments) or there are no payments, the debt is settled at the period's end with
// the period's interest (`period.Datum`, `period.Zins`).
LuKreditPeriod LuKreditPayoff(const LuKreditTerms& terms, double instalment, TDateTime start,
                              TDateTime firstPayment, const LuKreditPeriod& period);

// --- the classes
// ----------------------------------------------------------------------------------

// A person's account of type 4 (loan), with the figures of its loan.
class LuPersKreditKto : public LuPersAssetKto {
 public:
  LuPersKreditKto();
  ~LuPersKreditKto() override;

  // The master when this account is a loan's detail, else an own detail by LuPersKreditKtoId.
  LuPersKredit& GetLoan();
  // Runs the loan's MarkTaxYears for `personIdOverride` (0: the account's own person).
  void MarkTaxYears(int personIdOverride) override;

 protected:
  void DoAfterInsert() override;
  void DoCalcFields() override;

 private:
  LuPersKredit* loan_ = nullptr;  // owned through Details (or the master)
};

class LuPersKredit : public LuPersAssetBasis {
 public:
  LuPersKredit();
  ~LuPersKredit() override;

  // The details and lookups, created on first use.
  LuPersKreditZhlgKond& GetConditions();
  LuPersKreditUmsatz& GetRows();
  LuPersKreditKto& GetAccount();
  LuWhrg& GetCurrency();
  // The cached read-only objects behind the calculated columns, reopened when stale.
  CDbTable& GetCurrentRow();
  CDbTable& GetPaymentSum();
  CDbTable& GetInterestSum();
  CDbTable& GetKreditTyp();

  // Regenerates the schedule rows from `start` (0 or less: from each condition's own start) with
  // the debt `balance` at that start (below 0: the loan amount).
  void CalcSchedule(TDateTime start, double balance);
  // Deletes the current loan's schedule rows dated on or after `date`.
  void DeleteRowsFrom(TDateTime date);
  // The special repayment still allowed in `year`: the yearly maximum less what is booked in that
  // year, as the rows stood when the current edit of a row began; the maximum itself when it is 0
  // or less.
  double GetSotiAllowance(int year);
  // Marks the owner's assessment of `year`.
  void MarkTaxYear(int year);
  // Appends the current loan's flows of the years to the cash-flow list; returns their sum.
  double FillLQ(int firstYear, int lastYear, bool withInterest, bool withSoti);
  // The smallest and the largest year of the current loan's schedule rows; both 0 without rows.
  void GetScheduleYears(int& firstYear, int& lastYear);

  // Marks stale: the cached objects are reopened at their next use outside a transaction.
  void MarkCurrentRowStale(bool stale) { currentRowStale_ = currentRowStale_ || stale; }
  void MarkSumsStale() { paymentSumStale_ = interestSumStale_ = true; }

  // The holdings operations.
  void MarkTaxYears() override;
  void GetTaxPositions(LuTaxPositionSet& positions) override { positions.reset(); }
  void RestrictToPerson(int personId, bool flag) override;
  double GetTaxValue(int position, int year) override;
  double GetLQAmount(int year, int code, bool plan, bool currentRowOnly) override;
  double GetCurrentValue() override;
  int GetAssetType(bool& capitalAsset) override;
  int GetRiskClass() override { return 0; }
  std::string GetKeyFieldName() override { return "LuPersKreditId"; }
  std::string GetDescription() override;
  std::string GetNumber() override;
  TDateTime GetStartDate() override;
  TDateTime GetEndDate() override;
  TDateTime GetDueDate() override;
  TDateTime GetReminderDate() override { return GetDueDate(); }
  double GetPaidIn() override;
  double GetContractSum() override;
  std::string GetTypeName() override;
  double GetPeriodicPayment() override;
  std::string GetIntervalName() override;
  LuPersAssetsLQ& GetLQList(int yearFrom, int yearTo, bool currentRowOnly) override;
  LuPersAssetsLQ& GetLQIncomeExpenseList(int yearFrom, int yearTo) override;
  std::string GetFremdText() override;
  double GetInterestRate() override;
  int GetPersonId() override;

 protected:
  void DoAfterInsert() override;
  void DoCalcFields() override;
  void DoFieldValidate(TField& field) override;
  void DoBeforePost() override;
  void DoAfterPost() override;

 private:
  // The loan amount converted into the index currency at the account's opening date; the amount
  // itself when it is 0.
  double AmountInIndex();
  // A cached object behind a calculated column and the loan it was last read for.
  struct CachedFigures {
    std::unique_ptr<CDbTable> Table;
    Variant Key = Variant::Null();
  };
  CDbTable& Reopened(CachedFigures& figures, bool& stale);
  std::unique_ptr<CDbTable> CreateSum(const std::string& name, bool payments);

  LuPersKreditZhlgKond* conditions_ = nullptr;  // owned through Details
  LuPersKreditUmsatz* rows_ = nullptr;          // owned through Details
  LuPersKreditKto* account_ = nullptr;          // owned through Details (or the master)
  LuWhrg* currency_ = nullptr;                  // owned through Details
  CachedFigures currentRow_;
  CachedFigures paymentSum_;
  CachedFigures interestSum_;
  std::unique_ptr<CDbTable> kreditTyp_;
  bool currentRowStale_ = true;
  bool paymentSumStale_ = true;
  bool interestSumStale_ = true;
  AccountMove accountMove_;
};

// The repayment schedule rows of a loan. A changed remaining debt regenerates the rows after the
// row; a special repayment is capped by what the year still allows and by the debt.
class LuPersKreditUmsatz : public CDbTable {
 public:
  LuPersKreditUmsatz();
  ~LuPersKreditUmsatz() override;

  // The master when this object is a loan's detail, else an own detail by LuPersKrUmsatzKrId.
  LuPersKredit& GetLoan();
  // The rows as they stood when the last edit began (made on first use and at every edit).
  CDbTable& GetCopy();

  // Set by the loan while it generates the schedule.
  bool Generating = false;

 protected:
  void DoAfterInsert() override;
  void DoBeforeEdit() override;
  void DoFieldValidate(TField& field) override;
  void DoFieldChange(TField& field) override;
  void DoBeforePost() override;
  void DoAfterPost() override;
  void DoBeforeDelete() override;

 private:
  // Marks the loan's cached figures stale for a row dated `date` that changes.
  void MarkLoanStale(TDateTime date, bool currentRow);
  TDateTime RowDate() const;

  // The loan, joined to this object's client-side transaction when it runs one.
  LuPersKredit& JoinedLoan();

  LuPersKredit* loan_ = nullptr;  // owned through Details (or the master)
  std::unique_ptr<CDbTable> copy_;
  double rememberedRest_ = 0;
  double rememberedSoti_ = 0;
  bool clamping_ = false;
  double clampedSoti_ = 0;
};

// The payment conditions of a loan.
class LuPersKreditZhlgKond : public CDbTable {
 public:
  LuPersKreditZhlgKond();
  ~LuPersKreditZhlgKond() override;

  // The interval lookups (LuIntervall), created on first use and synchronised with the row.
  CDbTable& GetPaymentInterval();
  CDbTable& GetInterestInterval();
  // The current row's terms, the interval months read from the lookups.
  LuKreditTerms GetTerms();

 protected:
  void DoAfterInsert() override;
  void DoBeforePost() override;
  void DoFieldValidate(TField& field) override;
  void DoFieldChange(TField& field) override;

 private:
  std::unique_ptr<CDbTable> paymentInterval_;
  std::unique_ptr<CDbTable> interestInterval_;
};

// The holdings that are to repay a loan, with key figures of the linked holding.
class LuPersKreditTilgung : public CDbTable {
 public:
  LuPersKreditTilgung();
  ~LuPersKreditTilgung() override;

  // The holding kind (LuBeteiligungsArt), created on first use.
  CDbTable& GetKind();
  // The master when this object is a loan's detail, else an own detail by LuPersKrTilgKrId.
  LuPersKredit& GetLoan();

 protected:
  void DoAfterInsert() override;
  void DoCalcFields() override;

 private:
  std::unique_ptr<CDbTable> kind_;
  LuPersKredit* loan_ = nullptr;  // owned through Details (or the master)
};

// The collateral of a loan.
class LuPersKreditSicherheit : public CDbTable {
 public:
  LuPersKreditSicherheit();

 protected:
  void DoAfterInsert() override;
};

// The years of the loan's schedule rows with tax-relevant interest (LuPersKrUmsatzStErg not 0),
// ascending, each once; none for a loan <= 0.
std::vector<int> LuLoanTaxYears(int loanId);

// A link between a holding and a loan that finances it (a fund share, a property share, a
// policy): the loan's tax-relevant interest lowers the holding's tax amount. Storing a link,
// changing its holding or loan, or deleting it marks the assessments of the holding's tax person
// for the years in which the loan's interest falls (of the link as it was and as it is), with the
// link's row: in the post's or delete's server transaction, or inside a client-side transaction
// at its commit. Marking follows the options of the holdings (PrmEstAutoGen, PrmEStPartner).
class LuPersLoanLink : public CDbTable {
 public:
  // The link's columns naming the holding and the loan, and the tax person of a holding by its
  // key (0: none).
  LuPersLoanLink(std::string holdingColumn, std::string loanColumn,
                 std::function<int(int)> taxPersonOf);
  ~LuPersLoanLink() override;

 protected:
  void DoBeforePost() override;
  void DoBeforeDelete() override;
  void DoStartTransaction() override;
  void DoBeforeCommit() override;

 private:
  // Marks (or queues) the years of the loan for the tax person of the holding.
  void MarkLink(const Variant& holding, const Variant& loan);

  std::string holdingColumn_;
  std::string loanColumn_;
  std::function<int(int)> taxPersonOf_;
  // The marks the running client-side transaction writes at its commit: person and years.
  std::vector<std::pair<int, std::vector<int>>> pending_;
};

// The texts of the condition checks.
extern const char* const kLuKreditMsgRateFehlt;       // repayment without instalment
extern const char* const kLuKreditMsgBisFehlt;        // repayment-free without end date
extern const char* const kLuKreditMsgTilgungsfrei;    // entry on a repayment-free condition
extern const char* const kLuKreditMsgFesterTilgSatz;  // instalment beside a percentage
extern const char* const kLuKreditMsgAnnuitaet;       // percentage beside an instalment

// Registers LuPersKreditKto, LuPersKredit, LuPersKreditUmsatz, LuPersKreditZhlgKond,
// LuPersKreditTilgung and LuPersKreditSicherheit by class name, in this order (also done when the
// unit is loaded).
void LuPersKrediteRegisterClasses();

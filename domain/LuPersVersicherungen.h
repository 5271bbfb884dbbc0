// Insurance policies (LuPersVersicherung), the holding that reports a person's policies to the
// tax engine and the cash-flow callers, with their detail tables: payouts
// (LuPersVersicherungAusz), links to the loans that finance them (LuPersVersZuPersKredit), the
// insured risks of the policy's kind (LuPersVersicherungRisiko) and surrender values by date
// (LuPersVersicherungRKW).
//
// A policy names a holder and, optionally, a different entitled person. The holder of a policy
// with another entitled person pays the premiums (and, on one-off premiums, the flat-rate tax);
// the entitled person deducts the premiums' tax-relevant share and receives the payouts and the
// current value. A policy without another entitled person is all the holder's.
//
// Premiums recur on the day of month of the start (clamped to shorter months) every
// LuIntervallAnzMon months of the premium interval, grow by LuPersVersBeitragDyn percent per
// contract year and stop after LuPersVersBeitragBis (else LuPersVersEnde). Interval 1 is a one-off
// premium on the start date; any other interval of 0 months or less, or a missing interval row,
// gives no due dates and no premiums.
//
// The kind's extra fields are offered as an in-memory table of name and value pairs and stored as
// XML (DATA/FIELDS/FIELD with attribute ID) in LuPersVersZusatz; in query-by-example mode the
// same table lists the names of all kinds, and the values entered there search the XML.
#pragma once

#include <memory>
#include <string>

#include "domain/LuPersAssets.h"
#include "domain/LuPersKredite.h"
#include "framework/CDbObjects.h"
#include "platform/base/DateTime.h"

class LuVersArt;
class LuVersArtZuVersRisiko;
class LuVersGesellschaft;
class LuWhrg;
class LuPersVersicherungAusz;
class LuPersVersZuPersKredit;
class LuPersVersicherungRisiko;

// Premium parts: the savings part, the risk part, the flat-rate tax; 3 is the whole premium.
enum LuVersPremiumPart : int {
  vpSavings = 1,
  vpRisk = 2,
  vpFlatTax = 4,
  vpWhole = 3,
};

class LuPersVersicherung : public LuPersAssetBasis {
 public:
  LuPersVersicherung();
  ~LuPersVersicherung() override;

  // --- the premium arithmetic of the current row (amounts in the policy's currency) ---
  // The premium per interval in the contract year `year` (the calendar year of the start plus
  // the completed contract years); 0 before the start year or without start.
  double GetYearPremium(int year, int parts);
  // The premium of the due date `date`: the increase applies from the anniversary on.
  double GetPremiumAt(int parts, TDateTime date);
  // The last due date on or before `date`; 0 when there is none.
  TDateTime DueDateOnOrBefore(TDateTime date);
  // The due date after the one on or before `date`; 0 when there is none.
  TDateTime NextDueDateAfter(TDateTime date);
  // The premiums apportioned by days to the period `from`..`to` (both days included).
  double GetPremiumsInPeriod(int parts, TDateTime from, TDateTime to);
  // The effective end of premium payment: LuPersVersBeitragBis when set, else LuPersVersEnde.
  TDateTime GetPremiumEnd();

  // --- cash flows (positive premiums, negative payouts, in the index currency) ---
  // Appends the premiums of the years (and with `withPayouts` the payouts) of the current row, or
  // of every row, to the cash-flow list.
  void FillPremiumLiquidity(int yearFrom, int yearTo, bool withPayouts, bool currentRowOnly,
                            int parts);
  // Appends the current policy's payouts of the years, negative.
  void FillPayoutLiquidity(int yearFrom, int yearTo);
  // The first and last year of the payouts, widened to the start and end years.
  void GetPayoutYearRange(int& firstYear, int& lastYear);

  // --- row predicates: false without a current row ---
  // The policy's holder is the person the object was opened for.
  bool IsHolder();
  // The policy names an entitled person (1 or more) other than the holder.
  bool HasOtherBeneficiary();

  // --- details ---
  LuPersVersicherungAusz& GetAuszahlungen();
  LuPersVersZuPersKredit& GetKredite();
  LuPersVersicherungRisiko& GetRisiken();
  LuVersArt& GetArt();
  LuWhrg& GetWhrg();
  LuVersGesellschaft& GetGesellschaft();
  CDbTable& GetIntervall();
  // The current surrender value (view LuVwAktuellerPersVersRKWIstStand).
  CDbTable& GetRueckkaufswert();
  // The extra-field table: LuPersVersZusatzBez and LuPersVersZusatzWert. An object that serves
  // only the tax values fills it from the current row when it is asked for (or saved), not at
  // every row it passes: the tax values never read it.
  CDbTable& GetExtraFields();

  // Makes the risk rows match the kind's risk list; with `deleteAll` every row is recreated.
  void SyncRisks(bool deleteAll);
  // Rebuilds the extra-field table from the kind's names and the stored XML.
  void LoadExtraFields();
  // The XML of the extra-field table; empty when it has no rows or no current row.
  void SaveExtraFields(std::string& xml);

  // Asks the next calculation of the fields to re-read the surrender-value view.
  void SetSurrenderRefresh() { surrenderRefresh_ = true; }
  bool SurrenderRefreshPending() const { return surrenderRefresh_; }
  bool SearchPending() const { return searchPending_; }

  // --- the holding's answers ---
  void MarkTaxYears() override;
  void GetTaxPositions(LuTaxPositionSet& positions) override;
  std::string GetTaxPersonFieldName() override { return "LuPersVersEStPersId"; }
  void RestrictToPerson(int personId, bool holderOnly) override;
  // Premium shares at their position; payouts at tpOtherIncome (annuities), else at tpCapital
  // (flagged tax-free) or tpFlatTaxCapital. The linked loans' interest of the year is deducted
  // once, spread over those two by the year's taxable payouts there; without payouts at tpCapital
  // up to 2008 and at tpFlatTaxCapital after.
  double GetTaxValue(int position, int year) override;
  // Every position from one walk over the policies, their payouts and loans.
  void GetTaxValues(const LuTaxPositionSet& positions, int year, LuTaxValues& values) override;
  double GetLQAmount(int year, int code, bool plan, bool currentRowOnly) override;
  double GetCurrentValue() override;
  int GetAssetType(bool& capitalAsset) override;
  using LuPersAssetBasis::GetAssetType;
  int GetRiskClass() override;
  std::string GetKeyFieldName() override { return "LuPersVersId"; }
  std::string GetPersonFieldName() override { return "LuPersVersPersId"; }
  std::string GetDescription() override;
  std::string GetNumber() override;
  TDateTime GetStartDate() override;
  TDateTime GetEndDate() override;
  double GetPaidIn() override { return 0; }
  double GetContractSum() override;
  std::string GetTypeName() override;
  double GetPeriodicPayment() override;
  std::string GetIntervalName() override;
  LuPersAssetsLQ& GetLQList(int yearFrom, int yearTo, bool currentRowOnly) override;
  LuPersAssetsLQ& GetLQIncomeExpenseList(int yearFrom, int yearTo) override;
  std::string GetFremdText() override;
  int GetOwnerPersonId() override;

 protected:
  void DoAfterInsert() override;
  void DoBeforeOpen() override;
  void DoBeforePost() override;
  void DoCalcFields() override;
  void DoFieldValidate(TField& field) override;
  void DoFieldChange(TField& field) override;
  void DoSyncDetails() override;
  void DoBeginSearch() override;
  void DoExecuteSearch() override;
  void DoAfterRollback() override;

 private:
  // Whether the kind row exists and is capital-funded (LuVersArtKapitalgedeckt = 1).
  bool KindIsCapitalFunded();
  // Whether the kind row exists (after synchronising it).
  bool KindExists();
  // LuIntervallAnzMon of the premium interval; 0 without an interval row.
  int IntervalMonths();
  bool HasInterval();
  // The first-year amount of the parts (no compounding).
  double FirstYearPremium(int parts);
  // The premium of the parts for `completedYears` completed contract years: FirstYearPremium for
  // none, else GetYearPremium of that contract year (`whole` and `savings` the first-year
  // amounts, `startYear` the start's year).
  double PremiumAfterYears(int parts, int startYear, int completedYears, double whole,
                           double savings, double wholeRate, double savingsRate);
  // The amount converted from the policy's currency into the index currency at `date`.
  double ToIndex(TDateTime date, double amount);
  // The extra-field table as it is, filled or not.
  CDbTable& ExtraFieldsTable();

  LuPersVersicherungAusz* auszahlungen_ = nullptr;  // details, owned through Details
  LuPersVersZuPersKredit* kredite_ = nullptr;
  LuPersVersicherungRisiko* risiken_ = nullptr;
  LuVersArt* art_ = nullptr;
  LuWhrg* whrg_ = nullptr;
  CDbTable* rueckkaufswert_ = nullptr;
  std::unique_ptr<LuVersGesellschaft> gesellschaft_;
  std::unique_ptr<CDbTable> intervall_;
  std::unique_ptr<CDbTable> extraFields_;
  // The extra fields were left unfilled for the current row (see GetExtraFields).
  bool extraFieldsOwed_ = false;
  double flatRateLimit_ = 0;
  bool searchPending_ = false;
  bool surrenderRefresh_ = true;
};

// The tax person of the policy `policyId` as its row is stored: the entitled person when there
// is one, else the holder; 0 without the row.
int LuPersVersTaxPersonOf(int policyId);

// Recomputes the policy row's calculated fields and marks its tax person's assessment of the
// year; for the payouts.
void MarkPersVersTaxYear(LuPersVersicherung& policy, int year);

class LuPersVersicherungAusz : public CDbTable {
 public:
  LuPersVersicherungAusz();
  ~LuPersVersicherungAusz() override;
  // The policy: the master when it is one, else an own detail holding the payout's policy.
  LuPersVersicherung& GetVersicherung();

 protected:
  void DoAfterInsert() override;
  void DoBeforePost() override;
  void DoBeforeDelete() override;

 private:
  // The policy, joined to this object's client-side transaction when it runs one.
  LuPersVersicherung& JoinedPolicy();

  LuPersVersicherung* versicherung_ = nullptr;  // owned through Details
};

// A loan that finances the policy; a change of the link marks the tax person's years of the
// loan's interest (LuPersLoanLink).
class LuPersVersZuPersKredit : public LuPersLoanLink {
 public:
  LuPersVersZuPersKredit();
  // The linked loan (a LuPersKredit detail by LuPersKreditId), created on first use.
  CDbTable& GetKredit();
  // The loan serves only the tax values (LuPersAssetBasis::SetTaxValuesOnly) from its first
  // reading on.
  void SetLoanTaxValuesOnly(bool on);

 protected:
  void DoAfterInsert() override;

 private:
  CDbTable* kredit_ = nullptr;  // owned through Details
  bool loanTaxValuesOnly_ = false;
};

class LuPersVersicherungRisiko : public CDbTable {
 public:
  LuPersVersicherungRisiko();
  // The kind's risk of the current row (by LuVersArtZuVersRisikoId), created on first use.
  LuVersArtZuVersRisiko& GetArtZuRisiko();

 protected:
  void DoAfterInsert() override;
  void DoCalcFields() override;
  void DoFieldChange(TField& field) override;
  void DoFieldValidate(TField& field) override;

 private:
  // LuVersRisikoEinheitStd of the row's risk; Null without link, risk or unit.
  Variant DefaultUnit();
  // Whether the link row exists (after synchronising it).
  bool LinkExists();

  LuVersArtZuVersRisiko* artZuRisiko_ = nullptr;  // owned through Details
};

class LuPersVersicherungRKW : public CDbTable {
 public:
  LuPersVersicherungRKW();
  // The policy: the master when it is one, else an own detail holding the value's policy.
  LuPersVersicherung& GetVersicherung();

 protected:
  void DoAfterInsert() override;
  void DoAfterPost() override;
  void DoBeforeDelete() override;

 private:
  void MarkPolicyForRefresh();

  LuPersVersicherung* versicherung_ = nullptr;  // owned through Details
};

// Registers the insurers and kinds (LuVersicherungenRegisterClasses), then LuPersVersicherung,
// LuPersVersicherungAusz, LuPersVersZuPersKredit, LuPersVersicherungRisiko and
// LuPersVersicherungRKW by class name, in this order (also done when the unit is loaded).
void LuPersVersicherungenRegisterClasses();

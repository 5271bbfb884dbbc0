// A person's shares in closed-end funds (LuPersGFonds): one row per person and fund, with the
// share's yearly tax results (LuPersGFondsStErg), cash flows (LuPersGFondsLQ), payments into the
// fund (LuPersGFondsEinzahlung), residual values (LuPersGFondsRestwert) and the loans that
// finance it (LuPersGFondsZuPersKredit).
//
// Tax results and cash flows carry a planned and an actual value. A row counts with its planned
// value while the fund has reported no actual value for that date: when the fund has a row of the
// same date, its empty actual value decides; without one, an actual value of 0 on the share's own
// row. Every amount is in the fund's currency and reported in the index currency.
//
// Towards the tax engine a share supplies the income positions: the year's tax results of each
// position, less the part of the financing loans' tax-relevant interest that falls to the
// position by its share of the year's total. A tax-result row that is saved or deleted marks its
// holder's assessment of its year.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "domain/LuPersAssets.h"
#include "domain/LuPersKredite.h"
#include "framework/CDbObjects.h"
#include "platform/base/DateTime.h"
#include "platform/base/Variant.h"

class LuGFonds;
class LuPersKredit;
class LuPersGFondsLQ;
class LuPersGFondsStErg;
class LuPersGFondsEinzahlung;
class LuPersGFondsRestwert;
class LuPersGFondsZuPersKredit;

class LuPersGFonds : public LuPersAssetBasis {
 public:
  LuPersGFonds();
  ~LuPersGFonds() override;

  // --- the holdings interface ---
  void MarkTaxYears() override;
  void GetTaxPositions(LuTaxPositionSet& positions) override;
  void RestrictToPerson(int personId, bool flag) override;
  double GetTaxValue(int position, int year) override;
  // Every position from one walk over the shares, their tax results and loans.
  void GetTaxValues(const LuTaxPositionSet& positions, int year, LuTaxValues& values) override;
  double GetLQAmount(int year, int code, bool plan, bool currentRowOnly) override;
  double GetCurrentValue() override;
  int GetAssetType(bool& capitalAsset) override;
  using LuPersAssetBasis::GetAssetType;
  int GetRiskClass() override;
  std::string GetKeyFieldName() override { return "LuPersGFondsId"; }
  std::string GetPersonFieldName() override { return "LuPersGFondsPersId"; }
  std::string GetDescription() override;
  TDateTime GetStartDate() override;
  TDateTime GetEndDate() override;
  double GetPaidIn() override;
  std::string GetTypeName() override;
  double GetPeriodicPayment() override { return 0; }
  std::string GetIntervalName() override { return {}; }
  LuPersAssetsLQ& GetLQList(int yearFrom, int yearTo, bool currentRowOnly) override;
  LuPersAssetsLQ& GetLQIncomeExpenseList(int yearFrom, int yearTo) override;
  std::string GetFremdText() override;

  // --- own operations ---
  // Marks the holder's assessment of `year` (used by the tax-result rows).
  void MarkTaxYear(int year);
  // Whether the current share has a tax result dated in `year`.
  bool HasTaxResultIn(int year);
  // The smallest and largest year of the current share's tax results; both 0 without any. A
  // pending edit of the tax results is cancelled; their position is kept.
  void GetTaxResultYearRange(int& firstYear, int& lastYear);
  // Append to the cash-flow list, for the current share or every share, the flows whose year
  // lies in fromYear..toYear, in the index currency; each returns the sum it appended.
  // The share's cash flows that `selection` admits (bit 1: not from the sale, bit 2: from the
  // sale), planned or actual, with their stored signs.
  double FillCashFlowLiquidity(int fromYear, int toYear, int selection, bool currentRowOnly);
  // The payments into the fund.
  double FillPaymentLiquidity(int fromYear, int toYear, bool currentRowOnly);
  // The subscribed amount on the joining date.
  double FillPurchaseLiquidity(int fromYear, int toYear, bool currentRowOnly);

  // --- related objects, created on first use and kept in step with the current share ---
  LuPersGFondsLQ& GetLQ();
  LuPersGFondsStErg& GetStErg();
  LuPersGFondsEinzahlung& GetEinzahlungen();
  LuPersGFondsRestwert& GetRestwerte();
  LuPersGFondsZuPersKredit& GetKredite();
  LuGFonds& GetGFonds();

 protected:
  void DoAfterInsert() override;

 private:
  // Appends a flow to the cash-flow list.
  void AddLQ(TDateTime date, double amount);
  // `amount` of the fund's currency in the index currency at `date`; 0 needs no rate.
  double ToIndex(TDateTime date, double amount);
  // Empties the cash-flow list.
  void ClearLQ();
  // The current share's figures for the fill operations and the tax value.
  double FillCashFlows(int fromYear, int toYear, int selection);
  double FillPayments(int fromYear, int toYear);
  double FillPurchase(int fromYear, int toYear);
  // Adds the current share's amounts of the positions to `values`.
  void TaxValuesOfShare(const LuTaxPositionSet& positions, int year, LuTaxValues& values);

  LuPersGFondsLQ* lq_ = nullptr;                    // owned through Details
  LuPersGFondsStErg* stErg_ = nullptr;              // owned through Details
  LuPersGFondsEinzahlung* einzahlungen_ = nullptr;  // owned through Details
  LuPersGFondsRestwert* restwerte_ = nullptr;       // owned through Details
  LuPersGFondsZuPersKredit* kredite_ = nullptr;     // owned through Details
  LuGFonds* fonds_ = nullptr;                       // owned through Details
};

// The common ground of the share's four value tables: a new row's key and user-defined flags 0,
// the values remembered when an edit starts, and the flags that a post sets for values a user
// entered or changed. A flag never returns to 0 through these objects.
class LuPersGFondsValues : public CDbTable {
 protected:
  // `pairs`: each value column with its user-defined flag column.
  LuPersGFondsValues(const std::string& tableName, const std::string& keyColumn,
                     std::vector<std::pair<std::string, std::string>> pairs);

  void DoAfterInsert() override;
  void DoAfterEdit() override;
  void DoBeforePost() override;

 private:
  std::string keyColumn_;
  std::vector<std::pair<std::string, std::string>> pairs_;
  std::vector<Variant> remembered_;
};

class LuPersGFondsLQ : public LuPersGFondsValues {
 public:
  LuPersGFondsLQ();
};

// The share's tax results: saving or deleting one marks the holder's assessment of its year (and,
// when its date moves, of the year it leaves).
class LuPersGFondsStErg : public LuPersGFondsValues {
 public:
  LuPersGFondsStErg();
  ~LuPersGFondsStErg() override;

  // The master when this object is a share's detail, else an own detail by the share column,
  // which joins this object's client-side transaction while one is open.
  LuPersGFonds& GetPersGFonds();

 protected:
  void DoBeforePost() override;
  void DoBeforeDelete() override;

 private:
  LuPersGFonds* share_ = nullptr;  // owned through Details (or the master)
};

class LuPersGFondsEinzahlung : public LuPersGFondsValues {
 public:
  LuPersGFondsEinzahlung();
};

class LuPersGFondsRestwert : public LuPersGFondsValues {
 public:
  LuPersGFondsRestwert();
};

// A loan that finances the share; a change of the link marks the holder's years of the loan's
// interest (LuPersLoanLink).
class LuPersGFondsZuPersKredit : public LuPersLoanLink {
 public:
  LuPersGFondsZuPersKredit();
  ~LuPersGFondsZuPersKredit() override;

  // The linked loan (a detail of class LuPersKredit), created on first use.
  LuPersKredit& GetKredit();
  // The loan serves only the tax values (LuPersAssetBasis::SetTaxValuesOnly) from its first
  // reading on.
  void SetLoanTaxValuesOnly(bool on);

 protected:
  void DoAfterInsert() override;

 private:
  LuPersKredit* kredit_ = nullptr;  // owned through Details
  bool loanTaxValuesOnly_ = false;
};

// Runs the share's MarkTaxYears: the holder's assessments of all years of its tax results.
void MarkPersGFondsTaxYears(LuPersGFonds& share);

// Registers LuPersGFonds, LuPersGFondsLQ, LuPersGFondsStErg, LuPersGFondsEinzahlung,
// LuPersGFondsRestwert and LuPersGFondsZuPersKredit by class name, in this order (also done when
// the unit is loaded).
void LuPersGFondsRegisterClasses();

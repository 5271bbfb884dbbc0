// Property shares: a person's percentage share in a property (LuPersImmobilie) and the loans that
// finance it (LuPersImmoZuPersKredit).
//
// The share reports its part of the property's value and purchase price, its rental result for
// income tax (tpRental: rent less costs less depreciation of the year, less the tax amounts of
// the financing loans) and its part of the rent and costs as cash flows (code 6 the rents, code 14
// the costs). Every amount is in the index currency, converted from the property's currency.
#pragma once

#include <string>

#include "domain/LuPersAssets.h"
#include "domain/LuPersKredite.h"
#include "platform/base/DateTime.h"

class LuImmobilie;
class LuPersImmoZuPersKredit;

class LuPersImmobilie : public LuPersAssetBasis {
 public:
  LuPersImmobilie();
  ~LuPersImmobilie() override;

  // The master when this object is a property's detail, else an own detail by LuPersImmoImmoId.
  LuImmobilie& GetImmobilie();
  // The loan links of the current share, created on first use.
  LuPersImmoZuPersKredit& GetKredite();

  using LuPersAssetBasis::MarkTaxYearRange;
  // Marks the years for the share's owner.
  void MarkTaxYearRange(int firstYear, int lastYear);
  // The first and last year of the current share's property rows and of the financing loans'
  // tax-relevant interest (0 and 0 without any); with `propertyOnly` the property rows' alone.
  void GetShareYearRange(int& firstYear, int& lastYear, bool propertyOnly);
  // The rental result of the year for the position: of every share, or of the current one only.
  double RentalResult(int position, int year, bool currentRowOnly);
  // Appends the cash flows of the years of every share (whose property exists and that was
  // acquired by the last year), respectively of the current share; the rents with `withRent`,
  // the costs (negative) with `withCosts`.
  void FillLQ(int firstYear, int lastYear, bool withRent, bool withCosts);
  void FillShareLQ(int firstYear, int lastYear, bool withRent, bool withCosts);

  // --- columns ---
  int GetId() const;
  int GetPersId() const;
  double GetAnteil() const;
  TDateTime GetDatum() const;

  // --- the holdings operations ---
  void MarkTaxYears() override;
  void GetTaxPositions(LuTaxPositionSet& positions) override;
  bool UsesEndReminder() override { return false; }
  void RestrictToPerson(int personId, bool flag) override;
  double GetTaxValue(int position, int year) override;
  double GetLQAmount(int year, int code, bool plan, bool currentRowOnly) override;
  double GetCurrentValue() override;
  int GetAssetType(bool& capitalAsset) override;
  int GetRiskClass() override;
  std::string GetKeyFieldName() override { return "LuPersImmoId"; }
  std::string GetPersonFieldName() override { return "LuPersImmoPersId"; }
  std::string GetDescription() override;
  TDateTime GetStartDate() override { return GetDatum(); }
  TDateTime GetEndDate() override { return 0; }
  double GetPaidIn() override;
  std::string GetTypeName() override;
  double GetPeriodicPayment() override { return 0; }
  std::string GetIntervalName() override { return {}; }
  LuPersAssetsLQ& GetLQList(int yearFrom, int yearTo, bool currentRowOnly) override;
  LuPersAssetsLQ& GetLQIncomeExpenseList(int yearFrom, int yearTo) override;

 protected:
  void DoAfterInsert() override;
  // A new share, a new percentage or a moved acquisition date changes the owner's rental result:
  // its years are marked (an owner change is the base's).
  void DoBeforePost() override;

 private:
  // Marks the owner's years of the share's range from `fromYear` (0: all) to `toYear` (0: all).
  void MarkShareRange(bool propertyOnly, int fromYear, int toYear);
  // Empties the cash-flow list.
  void ClearLQ();
  // Appends a flow to the cash-flow list and adds it to the list's sum.
  void AddLQ(TDateTime date, double amount);
  // `amount` of the property's currency in the index currency at `date`; 0 needs no rate.
  double ToIndex(TDateTime date, double amount);
  // Whether the current share's property row exists.
  bool HasImmobilie();

  LuImmobilie* immobilie_ = nullptr;           // owned through Details (or the master)
  LuPersImmoZuPersKredit* kredite_ = nullptr;  // owned through Details
  // The sum of the flows appended since the list was last emptied.
  double lqSum_ = 0;
};

// A loan that finances a property share; a change of the link marks the owner's years of the
// loan's interest (LuPersLoanLink).
class LuPersImmoZuPersKredit : public LuPersLoanLink {
 public:
  LuPersImmoZuPersKredit();
  ~LuPersImmoZuPersKredit() override;

  // The linked loan, created on first use and kept in step with the current link.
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

// Registers LuPersImmobilie and LuPersImmoZuPersKredit by class name (also done when the unit is
// loaded).
void LuPersImmobilienRegisterClasses();

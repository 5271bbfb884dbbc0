// A person's other regular income and expenses (LuPersEASonst), classified by the groups of
// LuEASonstGruppe (group kind 2 is an expense, anything else income): an amount per payment, a
// number of payments a year, a yearly change in percent, a period, a tax position and the share
// of the amount that takes effect for tax.
//
// The item reports its tax value per position and year, its yearly cash flows per group, and
// marks its owner's assessments for the years of its period when it is saved.
#pragma once

#include <memory>
#include <string>

#include "domain/LuPersAssets.h"
#include "platform/base/DateTime.h"
#include "platform/base/Variant.h"

class LuWhrg;

class LuPersEASonst : public LuPersAssetBasis {
 public:
  LuPersEASonst();
  ~LuPersEASonst() override;

  // The related objects, created on first use and kept in step with the current row.
  CDbTable& GetGruppe();
  LuWhrg& GetWhrg();

  // The yearly amount of `year` grown by the yearly change since the first year; 0 for a zero
  // amount and for a year outside the period. `start` and `end` receive the period within the
  // year's reach: the first day, and the last day or 31 December of `year`.
  double GetGrownAmount(int year, TDateTime& start, TDateTime& end);
  // The grown amount of `year` pro rata for the days of the year within the period; 0 unless
  // the grown amount is above 0.
  double GetYearAmount(int year);
  // Appends the yearly flows of the items (every item, or the current one only) whose group is
  // among `groups`, one per year from `firstYear` to `lastYear`: income positive, expenses
  // negative with `withExpenses`, else an empty amount.
  void FillLQ(int firstYear, int lastYear, const Variant& groups, bool currentRowOnly,
              bool withExpenses);

  // --- columns ---
  int GetId() const;
  void SetId(int id);
  int GetPersId() const;
  int GetEStPosId() const;
  std::string GetBez() const;
  TDateTime GetVon() const;
  TDateTime GetBis() const;
  double GetBetrag() const;
  int GetBetragAnz() const;
  void SetBetragAnz(int count);
  double GetVeraenderung() const;
  Variant GetVeraenderungNetto() const;
  void SetVeraenderungNetto(const Variant& rate);
  double GetSteuerwirkung() const;
  int GetWhrgId() const;
  void SetWhrgId(int id);
  double GetBetragJahr() const;
  void SetBetragJahr(const Variant& amount);
  double GetBetragNettoJahr() const;
  void SetBetragNettoJahr(const Variant& amount);

  // Whether group 7 is left out of the cash flows (option key "1").
  bool LeavesOutGroup7() const { return withoutGroup7_; }

  // --- the holdings operations ---
  void MarkTaxYears() override;
  void GetTaxPositions(LuTaxPositionSet& positions) override;
  bool UsesEndReminder() override { return false; }
  void RestrictToPerson(int personId, bool flag) override;
  double GetTaxValue(int position, int year) override;
  // Every position from one walk over the items.
  void GetTaxValues(const LuTaxPositionSet& positions, int year, LuTaxValues& values) override;
  double GetLQAmount(int year, int code, bool plan, bool currentRowOnly) override;
  double GetCurrentValue() override { return 0; }
  int GetAssetType(bool& capitalAsset) override;
  int GetRiskClass() override { return 0; }
  std::string GetKeyFieldName() override { return "LuPersEASonstId"; }
  std::string GetPersonFieldName() override { return "LuPersEASonstPersId"; }
  std::string GetDescription() override { return GetBez(); }
  TDateTime GetStartDate() override { return GetVon(); }
  TDateTime GetEndDate() override { return 0; }
  double GetPaidIn() override { return 0; }
  std::string GetTypeName() override;
  double GetPeriodicPayment() override;
  std::string GetIntervalName() override;
  LuPersAssetsLQ& GetLQList(int yearFrom, int yearTo, bool currentRowOnly) override;
  LuPersAssetsLQ& GetLQIncomeExpenseList(int yearFrom, int yearTo) override;
  void SetOption(const std::string& key, const Variant& value) override;

 protected:
  void DoAfterInsert() override;
  void DoBeforePost() override;
  void DoCalcFields() override;
  void DoFieldValidate(TField& field) override;
  void DoFieldChange(TField& field) override;

 private:
  // Appends a flow to the cash-flow list and adds it to the list's sum; Null is an empty amount.
  void AddLQ(TDateTime date, const Variant& amount);
  // Whether the current item's group exists and is an expense group.
  bool IsExpense();
  void ClearLQ();

  std::unique_ptr<CDbTable> gruppe_;
  LuWhrg* whrg_ = nullptr;  // owned through Details
  bool withoutGroup7_ = false;
  // The sum of the flows appended since the list was last emptied.
  double lqSum_ = 0;
};

// Registers LuPersEASonst by class name (also done when the unit is loaded).
void LuPersEASonstigeRegisterClasses();

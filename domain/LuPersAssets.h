// The base of the holdings (bank deposits, securities, building-savings contracts, insurance
// policies, shares in funds and in real estate, other income and expenses, loans): the operations
// through which the tax engine, the cash-flow callers and the follow-ups see every kind of
// holding alike, the marking of the income-tax assessments a changed holding affects (that is
// how the holdings tell Levyguard what to recalculate), and the contract-end follow-up.
#pragma once

#include <array>
#include <bit>
#include <bitset>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "domain/LuPersonen.h"
#include "framework/CDbObjects.h"
#include "platform/base/DateTime.h"

// The tax positions the engine and the holdings give a role, by their numbers (LuEStPosId of the
// catalogue LuEStPosition, which only names them). Unscoped, so that a name stands wherever a
// position number is taken: a position read from a row is a number like these.
enum LuTaxPosition : int {
  tpAgriculture = 1,                  // income from agriculture and forestry (business)
  tpTrade = 2,                        // income from trade or business (business)
  tpSelfEmployment = 3,               // income from self-employment (business)
  tpWages = 4,                        // receipts from employment
  tpCapital = 5,                      // capital income (up to 2008 it bounds the allowance)
  tpRental = 6,                       // income from letting and leasing
  tpOtherIncome = 7,                  // other receipts
  tpProgression = 8,                  // income subject to the progression clause
  tpSpecialExpenses = 9,              // special-expense lump sum
  tpExtraordinaryBurden = 10,         // extraordinary burdens
  tpAgeRelief = 11,                   // age relief: off the incomes and the lump sum's wages
  tpDeductFromTotal = 12,             // off the total of incomes
  tpLossDeduction = 13,               // loss deduction, off a positive income only
  tpDeductFromIncome = 14,            // off the income
  tpDeductFromPositiveIncome = 15,    // off a positive income only
  tpFurtherDeductions = 16,           // further deductions (household: the persons' sum)
  tpFurtherAdditions = 17,            // further additions (household: the persons' sum)
  tpChildAllowance = 18,              // child allowance
  tpHouseholdAllowance = 19,          // household allowance, off the income after deductions
  tpDeductAfterDeductions = 20,       // off the income after deductions
  tpAddToIncomes = 21,                // added to the person's incomes
  tpSubtractFromIncomes = 22,         // subtracted from the person's incomes
  tpEmployeeExpenses = 23,            // employee's expenses, at least their lump sum
  tpPensionContributions = 24,        // pension insurance contributions
  tpBasicProvision = 25,              // further pension-type contributions
  tpOtherProvident = 26,              // other provident contributions
  tpPensionAllowance = 27,            // pension allowance, off the wages
  tpReasonableBurden = 28,            // reasonable part of the extraordinary burdens
  tpTotalOfIncomes = 31,              // total of incomes
  tpIncomeAfterDeductions = 32,       // income after deductions
  tpTaxableIncome = 33,               // taxable income, the tariff's input
  tpProvidentExpenses = 34,           // provident expenses or their lump sum
  tpAdditionalProvident = 35,         // additional provident sum of persons born after 1957
  tpSaversAllowance = 36,             // saver's allowance (up to 2008)
  tpOtherIncomeExpenses = 37,         // expenses for other receipts, at least their lump sum
  tpChildBenefit = 38,                // child benefit
  tpFlatTaxCapital = 39,              // capital income under the flat tax (from 2009)
  tpSaversLumpSum = 40,               // saver's lump sum (from 2009)
  tpSaversAllowancePersonal = 41,     // saver's allowance at the personal rate (from 2009)
  tpFlatTaxCapitalAfterLumpSum = 42,  // flat-tax capital income after the saver's lump sum
  tpHealthContributions = 43,         // health and care insurance contributions
};

// Tax position numbers 0 to 255; a number above 255 is never in a set.
using LuTaxPositionSet = std::bitset<256>;
// One amount per tax position number.
using LuTaxValues = std::array<double, 256>;

// Runs `work(n)` for each position number n in `positions`, in ascending order: a word of the set
// at a time, so that a set of a few positions costs no test of each of the 256 numbers.
template <class F>
void LuForEachPosition(const LuTaxPositionSet& positions, F&& work) {
  const LuTaxPositionSet lowWord(~0ULL);
  for (size_t base = 0; base < positions.size(); base += 64) {
    uint64_t word = ((positions >> base) & lowWord).to_ullong();
    while (word != 0) {
      work(base + static_cast<size_t>(std::countr_zero(word)));
      word &= word - 1;
    }
  }
}

// The shared position sets of the holdings that supply income and deductions: the incomes
// tpAgriculture to tpProgression with the additions, child benefit and flat-tax capital income;
// the deductions that a holding's expenses and contributions can make.
LuTaxPositionSet LuTaxIncomePositions();
LuTaxPositionSet LuTaxDeductionPositions();

// The integer `column` of the row of `table` whose `keyColumn` is `key`; 0 when there is no such
// row or the value is Null.
int LuReadIntColumn(const std::string& table, const char* keyColumn, int key, const char* column);
// The owner person of the account (LuPersKto) `accountId`; 0 when there is none.
int LuAccountPersonId(int accountId);

// A holding's cash flows in memory: date and signed amount in the index currency (inflow
// positive, outflow negative). No database table.
class LuPersAssetsLQ : public CDbTable {
 public:
  LuPersAssetsLQ();
  ~LuPersAssetsLQ() override;

  // Appends one flow (the list is open after construction).
  void AddFlow(TDateTime date, double amount);
  // Removes every flow.
  void Clear();
};

// While one lives, the holdings constructed on this thread serve only the tax values
// (LuPersAssetBasis::SetTaxValuesOnly) from the start: a detail is read the moment it is added,
// before it could be told.
class LuTaxValuesOnlyScope {
 public:
  explicit LuTaxValuesOnlyScope(bool on);
  ~LuTaxValuesOnlyScope();
  LuTaxValuesOnlyScope(const LuTaxValuesOnlyScope&) = delete;
  LuTaxValuesOnlyScope& operator=(const LuTaxValuesOnlyScope&) = delete;

 private:
  bool saved_;
};

class LuPersAssetBasis : public CDbTable {
 public:
  // The options are read at once, or (`optionsAtFirstUse`) when first asked for: a running
  // account's catch-up reads them with what it reads anyway.
  explicit LuPersAssetBasis(bool optionsAtFirstUse = false);
  ~LuPersAssetBasis() override;

  // Marks the owner's assessments for the years of the holding's dated rows (through
  // MarkTaxYearRange). Nothing in the base.
  virtual void MarkTaxYears() {}
  // The tax positions this kind of holding supplies.
  virtual void GetTaxPositions(LuTaxPositionSet& positions) = 0;
  // Whether the holding keeps a contract-end follow-up: the option's value in the base.
  virtual bool UsesEndReminder();
  // The column naming the person whose assessments a change marks.
  virtual std::string GetTaxPersonFieldName() { return GetPersonFieldName(); }
  // Opens the holdings of `personId`: restricts the statement to the person's rows
  // (RestrictToPerson), reopens and remembers the person. The asset manager passes `flag` false.
  void OpenForPerson(int personId, bool flag);
  // OpenForPerson for a caller that restricted the statement to the person itself (the asset
  // manager, which builds the restriction once and then changes only the person's value in it):
  // reopens and remembers the person, without building the restriction again.
  void OpenRestrictedTo(int personId);
  // Restricts the statement to the rows of `personId` without opening: what OpenForPerson opens,
  // for a caller that reads the rows of several holdings ahead (CDbReadAhead) first.
  virtual void RestrictToPerson(int /*personId*/, bool /*flag*/) {}
  // The catch-up step: brings what the holding generates itself up to today (a running account's
  // savings instalments and interest, a securities holding's savings purchases) for each of its
  // rows, writing those rows and marking the years they touch. It comes before the tax values are
  // read: reading them (GetTaxValue, GetTaxValues) writes and marks nothing. Nothing in the base.
  virtual void CatchUp() {}
  // The amount of the person's holdings for the position in the year, in the index currency,
  // signed (a loss is negative).
  virtual double GetTaxValue(int position, int year) = 0;
  // The amounts of every position in `positions` for the year (values[n] for position n, each
  // exactly what GetTaxValue(n, year) answers; the others are left alone). A kind that supplies
  // many positions walks its rows, and so reads their details, once for all of them; the base
  // asks GetTaxValue position by position.
  virtual void GetTaxValues(const LuTaxPositionSet& positions, int year, LuTaxValues& values);
  // For a kind whose GetTaxValues walks its rows for all positions: one position through it.
  double TaxValueThroughTaxValues(int position, int year);
  // Sets values[n] of every position n in `positions` to 0, before a walk adds to them.
  static void ClearTaxValues(const LuTaxPositionSet& positions, LuTaxValues& values);
  // The signed sum of the flows of the year with the cash-flow code (fills the LQ list); `plan`
  // includes planned flows, `currentRowOnly` limits it to the current holding row.
  virtual double GetLQAmount(int year, int code, bool plan, bool currentRowOnly) = 0;
  // The value at the current date and time.
  virtual double GetCurrentValue() = 0;
  // The holding's kind (LuBetTypId: loan 2, securities 3, deposit 4, building savings 7,
  // insurance 8, real estate 9, other income 10, fund share 11); `capitalAsset` says whether it
  // counts as a capital asset.
  virtual int GetAssetType(bool& capitalAsset) = 0;
  int GetAssetType() {
    bool capital = false;
    return GetAssetType(capital);
  }
  virtual int GetRiskClass() = 0;
  virtual std::string GetKeyFieldName() = 0;
  // The column holding the owner person; empty for holdings reached through an account (they
  // answer GetPersonId instead).
  virtual std::string GetPersonFieldName() { return {}; }
  virtual std::string GetDescription() = 0;
  virtual std::string GetNumber() { return {}; }
  virtual TDateTime GetStartDate() = 0;
  // Maturity.
  virtual TDateTime GetEndDate() = 0;
  virtual TDateTime GetDueDate() { return GetEndDate(); }
  // The date the contract-end follow-up counts back from.
  virtual TDateTime GetReminderDate() { return GetEndDate(); }
  virtual double GetPaidIn() = 0;
  virtual double GetContractSum() { return GetPaidIn(); }
  virtual std::string GetTypeName() = 0;
  virtual double GetPeriodicPayment() = 0;
  virtual std::string GetIntervalName() = 0;
  // The capital-side flows of the years (the current row's only when asked).
  virtual LuPersAssetsLQ& GetLQList(int yearFrom, int yearTo, bool currentRowOnly) = 0;
  // The income and expense flows of the years.
  virtual LuPersAssetsLQ& GetLQIncomeExpenseList(int yearFrom, int yearTo) = 0;
  // The yes/no text of the held-elsewhere flag.
  virtual std::string GetFremdText() { return {}; }
  // The current rate in percent.
  virtual double GetInterestRate() { return 0; }
  virtual void SetOption(const std::string& /*key*/, const Variant& /*value*/) {}
  // The owner person: the person column's value when the table has it, else 0.
  virtual int GetPersonId();
  virtual int GetOwnerPersonId() { return GetPersonId(); }

  // Whether a change marks the assessments it touches (the option PrmEstAutoGen).
  bool MarksAssessments() const {
    ReadOptions();
    return markingOn_;
  }
  // Marks the person's assessments of the years first..last (last <= 0: up to the latest
  // assessment of the person, at least first + 10); inside a client-side transaction the years
  // wait in the queue until its commit.
  void MarkTaxYearRange(int personId, int firstYear, int lastYear);
  // Marks, or creates, the person's assessments of the years (LuEStMarkPersonYears): inside an
  // open server transaction (a post's or a commit's own) just before its COMMIT, else at once.
  void FlagAssessments(int personId, const std::vector<int>& years);
  // Adds the years to the person's queue (each year once).
  void QueueTaxYears(int personId, int firstYear, int lastYear);
  // The latest assessment year linked to the person; 0 when none.
  int GetMaxAssessmentYear(int personId);

  // The owned cash-flow list, created on first use.
  LuPersAssetsLQ& GetLQTable();
  // The contract-end follow-up of the current holding row (a detail of this object), created on
  // first use; nullptr when the holding has no key column or no asset type.
  CDbTable* GetReminderTable();
  // Writes, moves or deletes the contract-end follow-up of the current row.
  void UpdateEndReminder();

  // The person the object was last opened for; 0 before the first opening.
  int OpenedPersonId() const { return openedPersonId_; }
  // An object that serves only the tax values (the asset manager's, and the loans it reaches)
  // leaves out the calculated columns that show figures read from further details (balances,
  // sums paid in, surrender values, loans' current state): the tax values never use them, and
  // each would be a statement per row.
  void SetTaxValuesOnly(bool on) { taxValuesOnly_ = on; }
  bool TaxValuesOnly() const { return taxValuesOnly_; }
  // Makes the marking use this person instead of the row's own (0: the row's own again); the
  // account classes set it while they mark for an account's former owner.
  void SetTaxPersonOverride(int personId) { taxPersonOverride_ = personId; }

 protected:
  void DoBeforePost() override;
  void DoAfterPost() override;
  void DoBeforeDelete() override;
  void DoBeforeArchive() override;
  void DoStartTransaction() override;
  void DoBeforeCommit() override;

  // While greater than 0, the marking uses this person instead of the row's own.
  int taxPersonOverride_ = 0;

  // A row moved to another account (a holding reached through its account): the owners before
  // and after, found at the post's start (the account objects may still stand on the old one).
  struct AccountMove {
    bool Moved = false;
    int OldPerson = 0;
    int NewPerson = 0;
  };
  // For a post that edits `accountColumn` (call from DoBeforePost); nothing moved otherwise.
  AccountMove DetectAccountMove(const std::string& accountColumn);
  // MarkTaxYears for the old and for the new owner of a moved row, so that the assessments the
  // row leaves lose it and those it reaches get it; `move` is used up.
  void MarkAccountMove(AccountMove& move);

 private:
  // Years to mark per person when the running client-side transaction commits, in queue order.
  // They are marked inside the commit's server transaction, so that the marks and the rows that
  // caused them are stored together.
  std::vector<std::pair<int, std::vector<int>>> yearQueue_;
  std::unique_ptr<LuPersAssetsLQ> lq_;
  std::unique_ptr<CDbTable> reminder_;
  int openedPersonId_ = 0;
  bool taxValuesOnly_ = false;
  TDataSetState stateBeforePost_ = TDataSetState::dsInactive;
  // The options, unless read already: the three in one statement.
  void ReadOptions() const;
  mutable bool optionsRead_ = false;
  mutable bool endReminderOn_ = false;  // PrmWVLVertragEnde
  mutable int endReminderDays_ = 0;     // PrmWVLVertragDays
  mutable bool markingOn_ = false;      // PrmEstAutoGen
};

// The parent of the holdings' account classes (securities accounts, deposit accounts,
// building-savings accounts, loan accounts).
class LuPersAssetKto : public LuPersKto {
 public:
  LuPersAssetKto();
  ~LuPersAssetKto() override;

  // Runs the holding's MarkTaxYears for `personIdOverride` (0: the account's own person).
  virtual void MarkTaxYears(int /*personIdOverride*/) {}
  virtual std::string GetKeyFieldName() { return "LuPersKtoId"; }
  virtual std::string GetPersonFieldName() { return "LuPersKtoPersId"; }
  virtual std::string GetNumber();
  // The account's bank name; empty without one.
  virtual std::string GetBankName();
  virtual TDateTime GetOpeningDate();
  // The yes/no text of the held-elsewhere flag (its low seven bits); empty on an empty table.
  virtual std::string GetFremdText();
  virtual int GetPersonId();

 protected:
  void DoBeforePost() override;
  void DoAfterPost() override;
  void DoBeforeDelete() override;
  void DoBeforeArchive() override;

 private:
  TDataSetState stateBeforePost_ = TDataSetState::dsInactive;
};

// Building-savings contracts: saved up to a share of the contract sum, earning a fixed credit rate
// in the savings phase and, once allocated, followed by a loan.
//
// A contract (LuPersBSV) lies on an account of type 5 (LuPersBSVKto) and keeps its postings
// (LuPersBSVUmsatz) up to date on the running-account machinery of the bank deposits: savings
// instalments up to the limit (today, or the allocation date when that is earlier), interest over
// the running balance on the 30/360 day count. What differs: interest is credited once a year,
// the first time on the interest date and from then on at the end of that date's month; one rate
// holds from the account's opening to the allocation; interest generation has its own switch; the
// savings target is a share of the contract sum; every generated instalment re-posts the postings
// after it at once. From the allocation on the contract's balance is the value of its loan.
#pragma once

#include <memory>
#include <string>

#include "domain/LuPersAssets.h"
#include "domain/LuPersLaufkonten.h"

class LuPersBSVKto;
class LuPersBSVUmsatz;

class LuPersBSV : public LuPersLaufkonto {
 public:
  LuPersBSV();
  ~LuPersBSV() override;

  // Companions, created on first use (the postings, the savings interval, the latest posting in
  // the view LuVwAktuellerPersBSVUmsatz and the sum paid in come with the running account).
  // The loan that follows the allocation (a detail of the class LuPersKredit).
  CDbTable& GetKredit();
  // The account: the master when this contract is a detail of its account, else a detail.
  LuPersBSVKto& GetKto();

  // Interest is credited on the day and month of the next interest date.
  bool IsInterestDate(TDateTime date) override;

  // The holdings interface.
  bool UsesEndReminder() override { return false; }
  double GetCurrentValue() override;
  int GetAssetType(bool& capitalAsset) override;
  using LuPersAssetBasis::GetAssetType;
  std::string GetKeyFieldName() override { return "LuPersBSVId"; }
  double GetContractSum() override;
  std::string GetTypeName() override { return {}; }
  double GetPeriodicPayment() override;
  double GetInterestRate() override;

 protected:
  bool InterestEnabled() override;
  bool InstalmentsRepostFollowing() override { return true; }
  // Yearly, on the last day of the month.
  int InterestMonths(bool& exists) override;
  int InterestDay() override { return 31; }
  bool PrepareRates() override;
  double SegmentInterest(TDateTime von, TDateTime bis, double balance) override;
  LuPersAssetKto& Account() override;

  void DoAfterInsert() override;
  void DoBeforePost() override;
  void DoFieldChange(TField& field) override;
  void DoCalcFields() override;

 private:
  CDbTable* kredit_ = nullptr;  // owned through Details
  // What the interest calculation reads of the current row: the account's opening (0: none),
  // the allocation (0: none) and the rate.
  bool hasAccount_ = false;
  TDateTime opening_ = 0;
  TDateTime allocation_ = 0;
  double rate_ = 0;
};

// The accounts of type 5.
class LuPersBSVKto : public LuPersLaufkontoKto {
 public:
  LuPersBSVKto();

  // The contract: the master when the account is a detail of a contract, else an own detail.
  LuPersBSV& GetBSV();

 protected:
  LuPersLaufkonto& Holding() override { return GetBSV(); }
};

// The postings of a contract: a running account (see LuPersLaufkontoUmsatz).
class LuPersBSVUmsatz : public LuPersLaufkontoUmsatz {
 public:
  LuPersBSVUmsatz();

  LuPersBSV& GetBSV();
  // Re-posts the generated postings of contract `bsvId` that follow (date, key) up to the first
  // user row (key -1: from the first posting of the date on).
  void RecalcFrom(int key, int bsvId, TDateTime date) {
    LuPersLaufkontoUmsatz::RecalcFollowing(key, bsvId, date);
  }
  // The re-post loop over `rows`, from the posting after (date, key) on.
  void RecalcFollowing(CDbTable& rows, int key, TDateTime date) {
    RepostFollowing(rows, key, date);
  }

  // The contract of a row being deleted, from BeforeDelete to AfterDelete.
  int& DeletedBSVId = DeletedParentId;

 protected:
  std::unique_ptr<LuPersLaufkontoUmsatz> CreateFresh() override;
  LuPersLaufkonto& CreateHoldingCompanion() override;
};

// The column names of the contracts and their postings.
const LuLaufkontoSpalten& LuBSVSpalten();

// Registers LuPersBSV, LuPersBSVKto and LuPersBSVUmsatz by class name, in this order (also done
// when the unit is loaded).
void LuPersBausparenRegisterClasses();

// Bank deposits: a person's money on an account at a bank (a time or savings deposit), optionally
// fed by a savings plan, earning interest at rates that change over time.
//
// A deposit (LuPersBankanlage) lies on an account of type 3 (LuPersBankanlageKto), has its
// postings (LuPersBankanlageUmsatz), a running account, and its interest-rate periods
// (LuPersBankanlageKond). Whenever a deposit row becomes current (open, scroll, post) and after a
// commit, the deposit catches up (an object that serves only the tax values does so in its
// catch-up step, before they are read): it generates the savings instalments due up to the limit
// (today, or the maturity when that is earlier) and posts the interest of every period that has
// ended, over the running balance at the rates in force on the 30/360 day count. Overlapping rate
// periods all apply to their shared days.
//
// Interest postings (kinds 4 and 7) are the deposit's tax value: tpCapital up to 2008, then
// tpFlatTaxCapital, each one converted into the index currency at its date. Its cash flows are the
// postings of the kinds asked for plus the instalments its savings plan will still bring.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "domain/LuPersAssets.h"
#include "domain/LuPersLaufkonten.h"

class LuPersBankanlageKto;
class LuPersBankanlageUmsatz;

class LuPersBankanlage : public LuPersLaufkonto {
 public:
  LuPersBankanlage();
  ~LuPersBankanlage() override;

  // Companions, created on first use (the postings, the savings interval, the latest posting and
  // the sum paid in come with the running account).
  CDbTable& GetKond();
  CDbTable& GetZinszhlg();
  // The account: the master when this deposit is a detail of its account, else a detail.
  LuPersBankanlageKto& GetKto();
  CDbTable& GetArt();

  bool IsInterestDate(TDateTime date) override;

  // The holdings interface.
  double GetCurrentValue() override;
  int GetAssetType(bool& capitalAsset) override;
  using LuPersAssetBasis::GetAssetType;
  std::string GetKeyFieldName() override { return "LuPersBankAnlId"; }
  double GetContractSum() override;
  std::string GetTypeName() override;
  double GetPeriodicPayment() override;
  double GetInterestRate() override;

 protected:
  int InterestMonths(bool& exists) override;
  int InterestDay() override;
  bool PrepareRates() override;
  bool RatesToRead(RatesTable& table) override;
  void TakeRates(int holding, std::vector<RateRow> rows) override;
  double SegmentInterest(TDateTime von, TDateTime bis, double balance) override;
  LuPersAssetKto& Account() override;

  void DoCalcFields() override;

 private:
  struct RatePeriod {
    TDateTime Von;
    TDateTime Bis;  // 0: open end
    double Satz;
  };

  CDbTable* kond_ = nullptr;  // owned through Details
  std::unique_ptr<CDbTable> zinszhlg_;
  std::unique_ptr<CDbTable> art_;
  std::vector<RatePeriod> rates_;
  // The rate periods the catch-up read with the postings (TakeRates), of holding ratesFor_ (0:
  // none): PrepareRates takes them instead of reading the periods' detail.
  int ratesFor_ = 0;
  std::vector<RateRow> ratesRead_;
};

// The accounts of type 3.
class LuPersBankanlageKto : public LuPersLaufkontoKto {
 public:
  LuPersBankanlageKto();

  // The deposit: the master when the account is a detail of a deposit, else an own detail.
  LuPersBankanlage& GetBankanlage();

 protected:
  LuPersLaufkonto& Holding() override { return GetBankanlage(); }
};

// The postings of a deposit: a running account (see LuPersLaufkontoUmsatz).
class LuPersBankanlageUmsatz : public LuPersLaufkontoUmsatz {
 public:
  LuPersBankanlageUmsatz();

  LuPersBankanlage& GetBankanlage();

 protected:
  std::unique_ptr<LuPersLaufkontoUmsatz> CreateFresh() override;
  LuPersLaufkonto& CreateHoldingCompanion() override;
};

// Interest-rate periods of a deposit; the rate is kept between 0 and 100.
//
// A period stored, changed or deleted changes the interest from its start on (the earlier start
// of an edit): the deposit's interest is recomputed from there, as after a changed posting, and
// the years whose interest changes are marked. It happens in the row's own server transaction,
// or inside a client-side transaction at its commit; the deposit that does it is the master when
// this object is a deposit's detail (one in a transaction of its own catches up after its
// commit), else a deposit object of its own.
class LuPersBankanlageKond : public CDbTable {
 public:
  LuPersBankanlageKond();
  ~LuPersBankanlageKond() override;

  TDateTime GetVon() const;
  TDateTime GetBis() const;  // 0: open end
  void SetKey(int key);

 protected:
  void DoAfterInsert() override;
  void DoFieldValidate(TField& field) override;
  void DoBeforePost() override;
  void DoAfterPost() override;
  void DoBeforeDelete() override;
  void DoAfterDelete() override;
  void DoStartTransaction() override;
  void DoBeforeCommit() override;

 private:
  // Asks for the interest of the deposit from `from` on: at once, or at the commit.
  void Request(const Variant& deposit, const Variant& from);
  // Recomputes the interest of the requested deposits.
  void RecomputeRequested();

  // Deposit and earliest date whose interest is to be recomputed.
  std::map<int, TDateTime> requested_;
};

// The column names of the deposits and their postings.
const LuLaufkontoSpalten& LuBankanlageSpalten();

// Registers LuPersBankanlage, LuPersBankanlageKto, LuPersBankanlageUmsatz and
// LuPersBankanlageKond by class name, in this order (also done when the unit is loaded).
void LuPersBankanlagenRegisterClasses();

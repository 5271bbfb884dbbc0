// A person's securities: depots (LuPersDepot, the person's accounts of type 2), the holding of one
// security in one depot (LuPersWertpapier) and the holding's transactions (LuPersWertpapierUmsatz).
//
// A holding may carry a savings plan, which it turns into dated purchase transactions up to today
// whenever it settles in browse state outside a client-side transaction; the generated rows carry
// the savings mark and the user-defined flag 0, are deleted and regenerated from the first date
// affected, and become user rows for good once a user changes them. Transactions fill the missing
// one of shares and amount from the security's price of their date and keep the holding's share
// balance and value after each row; the predecessor of a row is the row before it in (date, key)
// order. A posted user row recomputes the generated rows after it up to the next user row. An
// object that serves only the tax values generates in its catch-up step (CatchUp) alone, and
// reading the tax values never generates.
//
// Towards the tax engine and the cash-flow callers a holding answers the holdings interface of
// LuPersAssetBasis: the capital income of tpCapital (up to 2008) and tpFlatTaxCapital (from
// 2009), its cash flows, its current value and display texts, every amount converted from the
// security's currency into the index currency.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "domain/LuPersAssets.h"
#include "framework/CDbObjects.h"
#include "platform/base/DateTime.h"
#include "platform/base/Variant.h"

class LuWertpapier;
class LuPersWertpapier;
class LuPersWertpapierUmsatz;

// The shares `amount` buys or sells at these prices, to four places: a positive amount, less the
// issue surcharge (percent), buys at the ask; a negative one sells at the bid. False (nothing) when
// the amount is 0 or the price it needs is none.
bool LuSharesForAmount(double amount, double surcharge, double bid, double ask, double& shares);

// A purchase of a holding's savings plan with the values its own post would give it: its key
// (drawn already), date and amount, the shares the price bought (Null without a price) and the
// holding's shares and value after it.
struct LuWPSavingsPurchase {
  int Key = 0;
  TDateTime Date = 0;
  double Amount = 0;
  Variant Shares;
  double SharesAfter = 0;
  double ValueAfter = 0;
};

class LuPersDepot : public LuPersAssetKto {
 public:
  LuPersDepot();
  ~LuPersDepot() override;

  // Marks the assessments of every holding of the depot for `personIdOverride` (0: the depot's
  // own person).
  void MarkTaxYears(int personIdOverride) override;

  // The depot's holdings (a detail of class LuPersWertpapier), created on first use.
  LuPersWertpapier& GetWertpapiere();

  int IndexCurrencyId() const { return indexCurrencyId_; }

 protected:
  void DoAfterInsert() override;
  void DoCalcFields() override;

 private:
  int indexCurrencyId_ = 0;
  std::string indexCurrencyText_;
  LuPersWertpapier* holdings_ = nullptr;  // owned through Details
};

class LuPersWertpapier : public LuPersAssetBasis {
 public:
  LuPersWertpapier();
  ~LuPersWertpapier() override;

  // --- the holdings interface ---
  void MarkTaxYears() override;
  void GetTaxPositions(LuTaxPositionSet& positions) override;
  void RestrictToPerson(int personId, bool flag) override;
  // Generates the due savings transactions of each row in turn, leaving the object on its last.
  void CatchUp() override;
  double GetTaxValue(int position, int year) override;
  double GetLQAmount(int year, int code, bool plan, bool currentRowOnly) override;
  double GetCurrentValue() override;
  int GetAssetType(bool& capitalAsset) override;
  using LuPersAssetBasis::GetAssetType;
  int GetRiskClass() override;
  std::string GetKeyFieldName() override { return "LuPersWPId"; }
  std::string GetDescription() override;
  std::string GetNumber() override;
  TDateTime GetStartDate() override;
  TDateTime GetEndDate() override;
  double GetPaidIn() override;
  std::string GetTypeName() override;
  double GetPeriodicPayment() override;
  std::string GetIntervalName() override;
  LuPersAssetsLQ& GetLQList(int yearFrom, int yearTo, bool currentRowOnly) override;
  LuPersAssetsLQ& GetLQIncomeExpenseList(int yearFrom, int yearTo) override;
  std::string GetFremdText() override;
  double GetInterestRate() override;
  int GetPersonId() override;

  // --- own operations ---
  // Creates the due savings transactions of the current holding row.
  void GenerateSavingsRows();
  // Marks the depot person's assessment of `year`; nothing while savings rows are generated.
  void MarkTaxYear(int year);
  // Appends the flows of the transactions of the kinds whose year lies in lowerYear..upperYear,
  // for every holding row (or the current one); with `withPlan` the planned savings follow.
  void FillLQ(int upperYear, int lowerYear, const std::vector<int>& kinds, bool withPlan,
              bool currentRowOnly);
  // Appends the planned savings of the current holding row from January of firstYear to January
  // after lastYear; `fromLastDate` starts after `lastDate` (or the next savings date) and stops
  // at the end of the plan.
  void FillPlannedLQ(int firstYear, int lastYear, bool fromLastDate, TDateTime lastDate);

  bool Generating() const { return generating_; }

  // --- related objects, created on first use and kept in step with the current row ---
  LuWertpapier& GetWertpapier();
  LuPersWertpapierUmsatz& GetUmsaetze();
  LuPersDepot& GetDepot();
  CDbTable& GetIntervall();
  CDbTable& GetAktuellerStand();
  CDbTable& GetEinzahlungen();

  // --- columns ---
  int GetId() const;
  void SetId(int id);
  int GetWPId() const;
  TDateTime GetBeginn() const;
  TDateTime GetEnde() const;
  TDateTime GetZahlungsdatum() const;
  void SetZahlungsdatum(TDateTime date);
  int GetZahlungsTag() const;
  double GetSparbetrag() const;
  double GetAusgabeaufschlag() const;
  bool GetGenUmsaetze() const;
  void SetGenUmsaetze(bool on);
  void SetKursgrenzen(bool on);

 protected:
  void DoAfterInsert() override;
  void DoCalcFields() override;
  void DoFieldChange(TField& field) override;
  void DoBeforePost() override;
  void DoAfterPost() override;
  void DoSyncDetails() override;
  void DoAfterCommit() override;

 private:
  // Appends a flow to the cash-flow list and adds it to the list's sum.
  void AddLQ(TDateTime date, double amount);
  // The index-currency value of `amount` in the security's currency at `date`.
  double ToIndex(TDateTime date, double amount);
  // Empties the cash-flow list.
  void ClearLQ();
  void RereadAktuellerStand();
  // GenerateSavingsRows when the row has settled: in browse state, outside a client-side
  // transaction and not the holding of a transaction object.
  void GenerateSavingsRowsWhenSettled();
  // The purchases of `amount` on `dates` (in their order) with keys from one block, computed as
  // each one's post computes its shares and balances, after the transactions `rows` holds and
  // the purchases before it; the security's prices are read once.
  std::vector<LuWPSavingsPurchase> ComputeSavingsPurchases(LuPersWertpapierUmsatz& rows,
                                                           const std::vector<TDateTime>& dates,
                                                           double amount);
  // The depot's person, or 0 without a depot row.
  int DepotPersonId();

  LuWertpapier* wertpapier_ = nullptr;          // owned through Details
  LuPersWertpapierUmsatz* umsaetze_ = nullptr;  // owned through Details
  LuPersDepot* depot_ = nullptr;                // owned through Details (or the master)
  std::unique_ptr<CDbTable> intervall_;
  std::unique_ptr<CDbTable> aktStand_;
  std::unique_ptr<CDbTable> einzahlungen_;
  bool generating_ = false;
  // Set while the catch-up step walks the rows, generating for each itself, and while the tax
  // values are read: a row that becomes current does not generate then.
  bool rowsGenerationOff_ = false;
  bool aktStandStale_ = true;
  AccountMove depotMove_;
  // The sum of the flows appended since the list was last emptied.
  double lqSum_ = 0;
};

class LuPersWertpapierUmsatz : public CDbTable {
 public:
  LuPersWertpapierUmsatz();
  ~LuPersWertpapierUmsatz() override;

  // The holding's share balance and value after the current row, for `date`.
  double CalcAnteileNeu(TDateTime date);
  double CalcBetragNeu(TDateTime date);
  // The share balance and value after the row before the current one in (date, key) order, the
  // current row taken at `date`; 0 when there is none.
  double GetPrevAnteileNeu(TDateTime date);
  double GetPrevBetragNeu(TDateTime date);
  // Recomputes the generated rows of the holding after (date, rowId) up to the next user row.
  void RecalcFollowing(int rowId, int holdingId, TDateTime date);

  // While set, a modified row becomes a user row when posted; every post sets it again.
  void SetUserEditMark(bool on) { userEditMark_ = on; }

  using GeneratedPurchase = LuWPSavingsPurchase;
  static constexpr size_t kGeneratedRowsPerStatement = 500;
  // Writes the purchases of holding `holdingId` in multi-row INSERTs of up to
  // kGeneratedRowsPerStatement rows each, in the order of their keys (cached inside a client-side
  // transaction, as a post's statement is); the change log hears of each row as of its own post.
  // The rows are read again when the holding's writes are done (the caller's Reopen).
  void WriteGenerated(int holdingId, const std::vector<GeneratedPurchase>& purchases);
  // The INSERT texts of WriteGenerated.
  std::vector<std::string> GeneratedStatements(
      int holdingId, const std::vector<GeneratedPurchase>& purchases) const;

  // The holding (the master when this object is a holding's detail, else an own detail).
  LuPersWertpapier& GetHolding();

  // --- columns ---
  int GetId() const;
  void SetId(int id);
  int GetPersWPId() const;
  void SetPersWPId(int id);
  TDateTime GetDatum() const;
  void SetDatum(TDateTime date);
  int GetBez() const;
  void SetBez(int kind);
  Variant GetAnteile() const;
  void SetAnteile(const Variant& shares);
  Variant GetBetrag() const;
  void SetBetrag(const Variant& amount);
  Variant GetAnteileNeu() const;
  void SetAnteileNeu(const Variant& shares);
  void SetBetragNeu(const Variant& value);
  Variant GetSteuer() const;
  bool GetBenutzerDef() const;
  void SetBenutzerDef(bool on);
  void SetSparrate(bool on);
  void SetImportiert(bool on);

 protected:
  void DoBeforeInsert() override;
  void DoBeforeEdit() override;
  void DoAfterInsert() override;
  void DoFieldValidate(TField& field) override;
  void DoFieldChange(TField& field) override;
  void DoBeforePost() override;
  void DoAfterPost() override;
  void DoBeforeDelete() override;
  void DoAfterDelete() override;

 private:
  // Bid and ask of the security at `date`; both 0 without a price or date.
  void GetPrices(TDateTime date, double& bid, double& ask);
  double Ausgabeaufschlag();
  // The amount rules for changed shares (1) and a changed amount (2).
  void ApplySharesRule();
  void ApplyAmountRule();
  // The balances after the predecessor of the current row (taken at `date`).
  void GetPrevValues(TDateTime date, double& anteileNeu, double& betragNeu);
  // Recomputes `rows` (sorted here) after (date, rowId) up to the first user row.
  static void RecalcRows(LuPersWertpapierUmsatz& rows, int rowId, TDateTime date);

  // Marks the owner's assessment of the row's year through the holding; with `withLeft` also
  // the year and owner a post moved the row away from.
  void MarkRowYears(bool withLeft);

  bool userEditMark_ = true;
  bool recalculating_ = false;
  TDateTime deletedDate_ = 0;
  int deletedHolding_ = 0;
  int deletedId_ = 0;
  std::unique_ptr<CDbTable> rowCopy_;
  LuPersWertpapier* holding_ = nullptr;  // owned through Details (or the master)
};

// Registers LuPersDepot, LuPersWertpapier and LuPersWertpapierUmsatz by class name (also done
// when the unit is loaded).
void LuPersWertpapiereRegisterClasses();

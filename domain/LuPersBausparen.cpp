/*
 * Runs building-savings contracts on the running-account base through their own column map, and
 * registers three classes when the unit loads. LuPersBSV replaces the base's interest hooks: a
 * 12-month step, a single credit rate from the account's opening to the allocation, and a
 * generation switch that starts off for new rows. PrepareRates copies the current row's opening,
 * allocation and rate into members, and SegmentInterest then reads those members. Edit hooks keep
 * the interest date, the recalc date and the savings target in step. Once the allocation is
 * reached, the shown balance comes from the linked loan.
 */
#include "domain/LuPersBausparen.h"

#include <algorithm>

#include "domain/LuGlobalFunctions.h"
#include "domain/LuRowHelpers.h"
#include "domain/LuWaehrungen.h"
#include "framework/CDbTableColumns.h"
#include "framework/CStatementDefinition.h"
#include "framework/GlobalFunctions.h"
#include "platform/base/Clock.h"
#include "platform/base/Exceptions.h"
#include "platform/base/ScopeGuard.h"

namespace {

// Runs the registration during static initialization; every constructor reads this flag so that it
// is referenced.
const bool registered = [] {
  LuPersBausparenRegisterClasses();
  return true;
}();

// A null field gives 0, meaning "no date"; any other value loses its time part.
TDateTime DateField(const TField& field) { return field.IsNull() ? 0 : DateOf(field.AsDateTime()); }

// Written into the column map as the account type; kAssetType is what GetAssetType reports.
constexpr int kAccountType = 5;
constexpr int kAssetType = 7;

}  // namespace

const LuLaufkontoSpalten& LuBSVSpalten() {
  // No InterestDay column is set here; LuPersBSV returns day 31 itself.
  static const LuLaufkontoSpalten columns = [] {
    LuLaufkontoSpalten c;
    c.Table = "LuPersBSV";
    c.Key = "LuPersBSVId";
    c.Account = "LuPersBSVKtoId";
    c.Currency = "LuPersBSVWhrg";
    c.GenSavings = "LuPersBSVGenSparumsaetze";
    c.SavingsAmount = "LuPersBSVSparbetrag";
    c.SavingsInterval = "LuPersBSVSparIntervall";
    c.SavingsDate = "LuPersBSVSpardatum";
    c.SavingsDay = "LuPersBSVSparTag";
    c.Target = "LuPersBSVAnsparsumme";
    c.InterestDate = "LuPersBSVZinsdatum";
    c.EndDate = "LuPersBSVZugeteiltAm";
    c.RiskClass = "LuPersBSVRisikoklasse";
    c.AccountType = kAccountType;
    c.CurrentPostingView = "LuVwAktuellerPersBSVUmsatz";
    c.BalanceCalc = "LuPersBSVAktStand";
    c.PaidInCalc = "LuPersBSVSumEinz";
    c.PaidInSum = "PersBSVEinz";
    LuLaufkontoUmsatzSpalten& p = c.Postings;
    p.Table = "LuPersBSVUmsatz";
    p.Key = "LuPersBSVUmsatzId";
    p.Parent = "LuPersBSVUmsatzBSVId";
    p.Date = "LuPersBSVUmsatzDatum";
    p.Amount = "LuPersBSVUmsatzBetrag";
    p.Balance = "LuPersBSVUmsatzStand";
    p.Kind = "LuPersBSVUmsatzBez";
    p.Savings = "LuPersBSVUmsatzIstSpar";
    p.Interest = "LuPersBSVUmsatzIstZins";
    p.UserDef = "LuPersBSVUmsatzBenutzerDef";
    return c;
  }();
  return columns;
}

void LuPersBausparenRegisterClasses() {
  RegisterDbTableClass("LuPersBSV", [] { return std::make_unique<LuPersBSV>(); });
  RegisterDbTableClass("LuPersBSVKto", [] { return std::make_unique<LuPersBSVKto>(); });
  RegisterDbTableClass("LuPersBSVUmsatz", [] { return std::make_unique<LuPersBSVUmsatz>(); });
}

// --- LuPersBSV -----------------------------------------------------------------------------------

LuPersBSV::LuPersBSV() : LuPersLaufkonto(LuBSVSpalten()) {
  static_cast<void>(registered);
  SetTableName("LuPersBSV");
  AddCalcColumn(Spalten().BalanceCalc, ftBCD, 18, 2);
  AddCalcColumn(Spalten().PaidInCalc, ftBCD, 18, 2);
}

LuPersBSV::~LuPersBSV() {
  // The related lookups go while this object is whole.
  ReleaseLookups();
}

CDbTable& LuPersBSV::GetKredit() {
  if (kredit_ == nullptr) {
    // The loan is found by its key LuPersKreditId, taken from this contract's LuPersBSVKreditId
    // column.
    kredit_ = &AddDetail("LuPersKredit", Variant("LuPersKreditId"), Variant("LuPersBSVKreditId"),
                         "LuPersKredit");
  }
  return *kredit_;
}

LuPersBSVKto& LuPersBSV::GetKto() { return AccountDetail<LuPersBSVKto>("LuPersBSVKto"); }

LuPersAssetKto& LuPersBSV::Account() { return GetKto(); }

// Compares only day and month, so the interest date matches in any year. Example: interest date 31
// Dec 2020 matches 31 Dec 2023. Either date being 0 gives false.
bool LuPersBSV::IsInterestDate(TDateTime date) {
  const TDateTime interestDate = DateField(FieldByName("LuPersBSVZinsdatum"));
  if (interestDate <= 0 || date <= 0) return false;
  return DayOf(date) == DayOf(interestDate) && MonthOf(date) == MonthOf(interestDate);
}

// DoAfterInsert sets this switch to 0, so new contracts start without generated interest.
bool LuPersBSV::InterestEnabled() { return FieldByName("LuPersBSVGenZins").AsInteger() != 0; }

int LuPersBSV::InterestMonths(bool& exists) {
  exists = true;
  return 12;
}

// Copies the current row's values for SegmentInterest; without an account row it returns false,
// and SegmentInterest then yields 0.
bool LuPersBSV::PrepareRates() {
  LuPersAssetKto& account = SyncedAccount();
  hasAccount_ = LuHasCurrentRow(account);
  opening_ = hasAccount_ ? DateOf(account.GetOpeningDate()) : 0;
  allocation_ = DateField(FieldByName("LuPersBSVZugeteiltAm"));
  rate_ = FieldByName("LuPersBSVHabensatz").AsFloat();
  return hasAccount_;
}

// One rate from the account's opening up to the allocation (open while not allocated).
double LuPersBSV::SegmentInterest(TDateTime von, TDateTime bis, double balance) {
  if (!hasAccount_) return 0;
  // Nothing is due once the allocation (if set) lies before von, or when the account opens after
  // bis.
  if (!(allocation_ >= von || allocation_ <= 0) || opening_ > bis) return 0;
  const TDateTime s = std::max(von, opening_);
  const TDateTime e = allocation_ > 0 && allocation_ < bis ? allocation_ : bis;
  const int days = LuDays360(false, s, e);
  // Example: rate 2, balance 5000, 180 days of 30/360: 2 * 5000 / 100 * 180 / 360 = 50.
  return days > 0 ? rate_ * balance / 100 * days / 360 : 0;
}

void LuPersBSV::DoAfterInsert() {
  LuPersLaufkonto::DoAfterInsert();
  FieldByName("LuPersBSVGenZins").SetValue(Variant(0));
}

void LuPersBSV::DoBeforePost() {
  LuPersLaufkonto::DoBeforePost();
  // Without an interest date the interest is credited at the end of the account's first year.
  if (DateField(FieldByName("LuPersBSVZinsdatum")) > 0) return;
  LuPersAssetKto& account = SyncedAccount();
  // If the account has no row or no opening date, the interest date stays empty and IsInterestDate
  // returns false.
  if (!LuHasCurrentRow(account)) return;
  const TDateTime opening = account.GetOpeningDate();
  if (opening > 0) {
    FieldByName("LuPersBSVZinsdatum")
        .SetValue(Variant::FromDateTime(EncodeDate(YearOf(opening), 12, 31)));
  }
}

void LuPersBSV::DoFieldChange(TField& field) {
  LuPersLaufkonto::DoFieldChange(field);
  // Reacts only to user edits of an existing row; during generation and on insert, a rate change
  // triggers no recompute.
  if (field.FieldName() == "LuPersBSVHabensatz" && !Generating &&
      State() == TDataSetState::dsEdit) {
    // The credit rate holds from the account's opening on: the interest is recomputed from there
    // (from the first posting when the opening is not known), as after a changed posting.
    LuPersAssetKto& account = SyncedAccount();
    const TDateTime opening = LuHasCurrentRow(account) ? DateOf(account.GetOpeningDate()) : 0;
    LowerRecalcFromDate(CurrentKey(), opening > 0 ? opening : 1);
    return;
  }
  if (field.FieldName() != "LuPersBSVBesparungPrz" || field.IsNull()) return;
  // The target follows the percentage; a changed contract sum alone leaves it as it is.
  const double sum = FieldByName("LuPersBSVSumme").AsFloat();
  // Example: sum 50000 at 40 % sets the target to 20000; with no positive sum the target is left
  // unchanged.
  if (sum > 0) {
    FieldByName("LuPersBSVAnsparsumme")
        .SetValue(Variant(LuRoundTo(sum * field.AsFloat() / 100, 2)));
  }
}

void LuPersBSV::DoCalcFields() {
  LuPersLaufkonto::DoCalcFields();
  if (TaxValuesOnly()) return;
  const double paidIn = ShownPaidIn();
  double balance = 0;
  const TDateTime allocation = DateField(FieldByName("LuPersBSVZugeteiltAm"));
  // From the allocation day on, the balance is the loan's; before it, or without an allocation
  // date, it is the running balance.
  if (allocation > 0 && Date() >= allocation) {
    // Allocated: the balance is the loan's value (in the index currency, negative for a debt).
    CDbTable& loan = GetKredit();
    SyncDetail(loan);
    auto* holding = dynamic_cast<LuPersAssetBasis*>(&loan);
    if (holding != nullptr && LuHasCurrentRow(loan)) {
      const double value = holding->GetCurrentValue();
      if (value != 0) {
        CDbTable& whrg = GetWhrg();
        SyncDetail(whrg);
        auto* currency = dynamic_cast<LuWhrg*>(&whrg);
        // The loan's index-currency value is converted into this contract's currency today;
        // without a currency row the value is used as is. No loan row, or a zero value, leaves 0.
        balance = currency == nullptr ? value : currency->FromIndexCurrency(Now(), value);
      }
    }
  } else {
    balance = ShownBalance();
  }
  FieldByName("LuPersBSVAktStand").SetValue(Variant(balance));
  FieldByName("LuPersBSVSumEinz").SetValue(Variant(paidIn));
}

// The savings balance counts only once the allocation lies behind today (always without one);
// after it the balance is the loan's, and a debt counts 0.
double LuPersBSV::GetCurrentValue() {
  const TDateTime allocation = DateField(FieldByName("LuPersBSVZugeteiltAm"));
  // Strictly after the allocation: on the allocation day itself this returns 0, even though
  // DoCalcFields already shows the loan there.
  if (allocation > 0 && !(Date() > allocation)) return 0;
  const double balance = std::max(FieldByName("LuPersBSVAktStand").AsFloat(), 0.0);
  return ToIndex(Now(), balance);
}

int LuPersBSV::GetAssetType(bool& capitalAsset) {
  capitalAsset = true;
  return kAssetType;
}

double LuPersBSV::GetContractSum() {
  // Converted at the start date, unlike the current value, which is converted today.
  return ToIndex(GetStartDate(), FieldByName("LuPersBSVSumme").AsFloat());
}

double LuPersBSV::GetPeriodicPayment() {
  return ToIndex(GetStartDate(), FieldByName("LuPersBSVSparbetrag").AsFloat());
}

double LuPersBSV::GetInterestRate() { return FieldByName("LuPersBSVHabensatz").AsFloat(); }

// --- LuPersBSVKto --------------------------------------------------------------------------------

LuPersBSVKto::LuPersBSVKto() : LuPersLaufkontoKto(LuBSVSpalten()) { static_cast<void>(registered); }

LuPersBSV& LuPersBSVKto::GetBSV() { return HoldingDetail<LuPersBSV>(); }

// --- LuPersBSVUmsatz -----------------------------------------------------------------------------

LuPersBSVUmsatz::LuPersBSVUmsatz() : LuPersLaufkontoUmsatz(LuBSVSpalten().Postings) {
  static_cast<void>(registered);
  SetTableName("LuPersBSVUmsatz");
}

LuPersBSV& LuPersBSVUmsatz::GetBSV() {
  auto* contract = dynamic_cast<LuPersBSV*>(&GetHolding());
  // Throws when the holding is not a LuPersBSV.
  if (contract == nullptr) throw EPlain("Die Klasse LuPersBSV ist nicht registriert.");
  return *contract;
}

std::unique_ptr<LuPersLaufkontoUmsatz> LuPersBSVUmsatz::CreateFresh() {
  return std::make_unique<LuPersBSVUmsatz>();
}

LuPersLaufkonto& LuPersBSVUmsatz::CreateHoldingCompanion() {
  return AddHoldingDetail(LuBSVSpalten());
}

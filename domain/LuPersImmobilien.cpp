/*
 * Implements a person's percentage share in a property: its part of the property's value and
 * purchase price, its rental result for income tax, and its part of rents and costs as cash flows,
 * each converted to the index currency. GetImmobilie and GetKredite create their detail tables on
 * first use and re-sync them on each call, so every figure reads the property and loan rows of the
 * current share. RentalResult walks every share row, or only the current one, and subtracts the
 * financing loans' tax values. Cash flows go through AddLQ into the LQ table and lqSum_, which
 * ClearLQ resets before each fill. DoBeforePost marks the owner's assessment years whose result
 * changes.
 */
#include "domain/LuPersImmobilien.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "domain/LuImmobilien.h"
#include "domain/LuPersKredite.h"
#include "domain/LuRowHelpers.h"
#include "domain/LuStmtHelpers.h"
#include "domain/LuWaehrungen.h"
#include "framework/BsNumbers.h"
#include "framework/CDbTableColumns.h"
#include "framework/CStatementDefinition.h"
#include "platform/base/Clock.h"
#include "platform/base/Exceptions.h"
#include "platform/base/ScopeGuard.h"

namespace {

// Registers both classes when the unit is loaded; the constructors read this flag.
const bool registered = [] {
  LuPersImmobilienRegisterClasses();
  return true;
}();

constexpr int kAssetTypeRealEstate = 9;
// The cash-flow codes that GetLQAmount answers. Any other code selects neither rents nor costs, so
// its sum is 0.
constexpr int kLqRent = 6;
constexpr int kLqCosts = 14;

// Null columns read as 0. A share without a percentage therefore adds nothing, and a share without
// a date counts in every year.
double AsDouble(const TField& field) { return field.IsNull() ? 0.0 : field.AsFloat(); }

int AsInt(const TField& field) { return field.IsNull() ? 0 : field.AsInteger(); }

}  // namespace

void LuPersImmobilienRegisterClasses() {
  RegisterDbTableClass("LuPersImmobilie", [] { return std::make_unique<LuPersImmobilie>(); });
  RegisterDbTableClass("LuPersImmoZuPersKredit",
                       [] { return std::make_unique<LuPersImmoZuPersKredit>(); });
}

// --- LuPersImmobilie -----------------------------------------------------------------------------

LuPersImmobilie::LuPersImmobilie() {
  static_cast<void>(registered);
  SetTableName("LuPersImmobilie");
}

LuPersImmobilie::~LuPersImmobilie() = default;

LuImmobilie& LuPersImmobilie::GetImmobilie() {
  LuMasterOrDetail<LuImmobilie>(*this, immobilie_, "LuImmobilie", "LuImmoId", "LuPersImmoImmoId",
                                "LuImmobilie");
  // A property that is this object's own detail is re-synced to the current share's
  // LuPersImmoImmoId. When this object is the property's master, no sync is done.
  if (immobilie_->Relation != nullptr && immobilie_->Relation->Master == this) {
    LuSyncNow(*this, *immobilie_);
  }
  return *immobilie_;
}

LuPersImmoZuPersKredit& LuPersImmobilie::GetKredite() {
  if (kredite_ == nullptr) {
    CDbTable& detail = AddDetail("LuPersImmoZuPersKredit", Variant("LuPersImmoZuKrPersImmoId"),
                                 Variant("LuPersImmoId"), "LuPersImmoZuPersKredit");
    // The cast fails when the class registered under this name is not LuPersImmoZuPersKredit, and
    // that case raises an exception.
    kredite_ = dynamic_cast<LuPersImmoZuPersKredit*>(&detail);
    if (kredite_ == nullptr) {
      throw EPlain("Die Klasse LuPersImmoZuPersKredit ist nicht registriert.");
    }
  }
  // Synced on every call, so the links follow the current share after each move to another row.
  LuSyncNow(*this, *kredite_);
  return *kredite_;
}

int LuPersImmobilie::GetId() const { return AsInt(FieldByName("LuPersImmoId")); }
int LuPersImmobilie::GetPersId() const { return AsInt(FieldByName("LuPersImmoPersId")); }
double LuPersImmobilie::GetAnteil() const { return AsDouble(FieldByName("LuPersImmoAnteil")); }
TDateTime LuPersImmobilie::GetDatum() const {
  const TField& field = FieldByName("LuPersImmoDatum");
  return field.IsNull() ? 0 : field.AsDateTime();
}

void LuPersImmobilie::DoAfterInsert() {
  LuPersAssetBasis::DoAfterInsert();
  FieldByName("LuPersImmoId").SetValue(Variant(LuNextKey(TableName)));
  FieldByName("LuPersImmoEigen").SetValue(Variant(0));
}

bool LuPersImmobilie::HasImmobilie() { return LuHasCurrentRow(GetImmobilie()); }

double LuPersImmobilie::ToIndex(TDateTime date, double amount) {
  // Losses and outflows are converted like gains: only 0 needs no rate.
  if (amount == 0 || !HasImmobilie()) return amount;
  return GetImmobilie().GetWhrg().ToIndexCurrency(date, amount);
}

// --- marking ---

void LuPersImmobilie::MarkTaxYearRange(int firstYear, int lastYear) {
  LuPersAssetBasis::MarkTaxYearRange(GetPersId(), firstYear, lastYear);
}

void LuPersImmobilie::MarkTaxYears() {
  if (!HasImmobilie()) return;
  int firstYear = 0;
  int lastYear = 0;
  GetImmobilie().GetJahrBereich(firstYear, lastYear);
  MarkTaxYearRange(firstYear, lastYear);
}

void LuPersImmobilie::GetShareYearRange(int& firstYear, int& lastYear, bool propertyOnly) {
  firstYear = 0;
  lastYear = 0;
  // Ranges whose first year is 0 or less are ignored. Example: property 2015..2020 and loan years
  // {2018, 2023} give 2015..2023.
  auto take = [&](int first, int last) {
    if (first <= 0) return;
    if (firstYear == 0 || first < firstYear) firstYear = first;
    lastYear = std::max(lastYear, last);
  };
  if (HasImmobilie()) {
    int first = 0;
    int last = 0;
    GetImmobilie().GetJahrBereich(first, last);
    take(first, last);
  }
  // With propertyOnly, or while the share is being inserted, only the property rows' range is used
  // and the loan links are not read.
  if (propertyOnly || State() == TDataSetState::dsInsert) return;
  LuPersImmoZuPersKredit& links = GetKredite();
  if (!links.Active()) return;
  for (links.First(); !links.Eof(); links.Next()) {
    const std::vector<int> years =
        LuLoanTaxYears(links.FieldByName("LuPersImmoZuKrPersKrId").AsInteger());
    // The vector's front and back are taken as the loan's first and last year.
    if (!years.empty()) take(years.front(), years.back());
  }
}

void LuPersImmobilie::MarkShareRange(bool propertyOnly, int fromYear, int toYear) {
  int first = 0;
  int last = 0;
  GetShareYearRange(first, last, propertyOnly);
  if (first <= 0) return;
  // Clamps the range. Example: range 2010..2025 with fromYear 2018 and toYear 0 gives 2018..2025.
  // With toYear 2016 the last year becomes 2016, which is below 2018, so nothing is marked.
  first = std::max(first, fromYear);
  if (toYear > 0) last = std::min(last, toYear);
  if (last < first) return;
  MarkTaxYearRange(first, last);
}

void LuPersImmobilie::DoBeforePost() {
  LuPersAssetBasis::DoBeforePost();
  const bool inserting = State() == TDataSetState::dsInsert;
  if (!inserting && State() != TDataSetState::dsEdit) return;
  const TDateTime acquired = GetDatum();
  const int acquiredYear = acquired > 0 ? YearOf(acquired) : 0;
  if (inserting) {
    // The share counts from the year it was acquired.
    MarkShareRange(false, acquiredYear, 0);
    return;
  }
  const Variant oldShare = GetOldValue("LuPersImmoAnteil");
  const Variant share = FieldByName("LuPersImmoAnteil").Value();
  // A change between null and a value counts as a change, just as a change between two different
  // values does.
  if (oldShare.IsNull() != share.IsNull() || (!share.IsNull() && !(oldShare == share))) {
    // The percentage scales the property's figures of the years the share counts in.
    MarkShareRange(true, acquiredYear, 0);
  }
  const Variant oldDate = GetOldValue("LuPersImmoDatum");
  const int oldYear = oldDate.IsNull() ? 0 : YearOf(oldDate.ToDateTime());
  if (oldYear != acquiredYear) {
    // The years the share counts in before one date and not before the other; a share without
    // date counts in every year.
    const int from = oldYear == 0 || acquiredYear == 0 ? 0 : std::min(oldYear, acquiredYear);
    // Example: a date moved from 2019 to 2016 marks 2016..2018. An old empty date (year 0) with a
    // new date in 2016 gives from = 0, so every year of the range up to 2015 is marked.
    MarkShareRange(false, from, std::max(oldYear, acquiredYear) - 1);
  }
}

// --- tax value and cash flows ---

double LuPersImmobilie::RentalResult(int position, int year, bool currentRowOnly) {
  double result = 0;
  const auto share = [&] {
    if (!HasImmobilie()) return;
    const TDateTime acquired = GetDatum();
    // A share acquired after the year contributes nothing for that year, including its loans'
    // deductions.
    if (acquired > 0 && YearOf(acquired) > year) return;
    const double share = GetAnteil();
    double total = 0;
    LuImmoEinnahmeAusgabe& rows = GetImmobilie().GetEinnahmeAusgabe();
    if (rows.Active()) {
      for (rows.First(); !rows.Eof(); rows.Next()) {
        if (rows.GetJahr() != year) continue;
        // Example: rent 12000, costs 3000, depreciation 2000 at a share of 50 give 3500.
        total += (rows.GetMiete() - rows.GetKosten() - rows.GetAfa()) * share / 100;
      }
    }
    // Converted at the year's last day, and only when non-zero.
    if (total != 0) result += ToIndex(EncodeDate(year, 12, 31), total);
    // The financing loans' tax amounts lower the result even in a year without one.
    LuPersImmoZuPersKredit& links = GetKredite();
    // The links pass the share's tax-only setting on to each loan, so loans read for this result
    // serve tax values only when the share does.
    links.SetLoanTaxValuesOnly(TaxValuesOnly());
    if (links.Active()) {
      for (links.First(); !links.Eof(); links.Next()) {
        LuPersKredit& loan = links.GetKredit();
        result -= loan.GetTaxValue(position, year);
      }
    }
  };
  if (currentRowOnly) {
    LuForRows(*this, true, share);
  } else {
    LuForEachRowInPlace(*this, share);
  }
  return result;
}

void LuPersImmobilie::FillShareLQ(int firstYear, int lastYear, bool withRent, bool withCosts) {
  if (!LuHasCurrentRow(*this) || !HasImmobilie()) return;
  const double share = GetAnteil();
  LuImmoEinnahmeAusgabe& rows = GetImmobilie().GetEinnahmeAusgabe();
  if (!rows.Active()) return;
  for (rows.First(); !rows.Eof(); rows.Next()) {
    const int year = rows.GetJahr();
    if (year < firstYear || year > lastYear) continue;
    // Costs enter with a negative sign. Example: a share of 25 with rent 8000 and costs 2000 gives
    // 2000 - 500 = 1500 with both flags set, 2000 with rents only, and -500 with costs only.
    const double rent = withRent ? share * rows.GetMiete() / 100 : 0.0;
    const double costs = withCosts ? share * rows.GetKosten() / 100 : 0.0;
    const double amount = rent - costs;
    // Years whose amount comes to 0 append no flow.
    if (amount == 0) continue;
    const TDateTime date = EncodeDate(year, 12, 31);
    AddLQ(date, ToIndex(date, amount));
  }
}

void LuPersImmobilie::FillLQ(int firstYear, int lastYear, bool withRent, bool withCosts) {
  LuForRows(*this, false, [&] {
    if (!HasImmobilie()) return;
    const TDateTime acquired = GetDatum();
    // A share acquired after lastYear is skipped whole; earlier years of a share acquired within
    // the range are still appended.
    if (acquired > 0 && YearOf(acquired) > lastYear) return;
    FillShareLQ(firstYear, lastYear, withRent, withCosts);
  });
}

void LuPersImmobilie::ClearLQ() {
  GetLQTable().Clear();
  lqSum_ = 0;
}

void LuPersImmobilie::AddLQ(TDateTime date, double amount) {
  GetLQTable().AddFlow(date, amount);
  lqSum_ += amount;
}

// --- the holdings operations ---

void LuPersImmobilie::GetTaxPositions(LuTaxPositionSet& positions) {
  positions.reset();
  positions.set(tpRental);
}

void LuPersImmobilie::RestrictToPerson(int personId, bool /*flag*/) {
  ClearRestrictions();
  LuConditionColumn(*Stmt, TableAlias, "LuPersImmoPersId");
  Stmt->AddLiteralCondition("LuPersImmoPersId", "=", Variant(personId));
}

double LuPersImmobilie::GetTaxValue(int position, int year) {
  if (position != tpRental) return 0;
  return RentalResult(position, year, false);
}

double LuPersImmobilie::GetLQAmount(int year, int code, bool /*plan*/, bool currentRowOnly) {
  // The list is emptied first, so the result is this call's sum alone. `plan` is not used.
  ClearLQ();
  const bool withRent = code == kLqRent;
  const bool withCosts = code == kLqCosts;
  if (currentRowOnly) {
    FillShareLQ(year, year, withRent, withCosts);
  } else {
    FillLQ(year, year, withRent, withCosts);
  }
  return lqSum_;
}

double LuPersImmobilie::GetCurrentValue() {
  if (!LuHasCurrentRow(*this) || !HasImmobilie()) return 0;
  // Valued at today's rate, as the percentage of the property's current value.
  return ToIndex(Now(), GetAnteil() * GetImmobilie().GetWert() / 100);
}

int LuPersImmobilie::GetAssetType(bool& capitalAsset) {
  capitalAsset = true;
  return kAssetTypeRealEstate;
}

int LuPersImmobilie::GetRiskClass() {
  return LuHasCurrentRow(*this) && HasImmobilie() ? GetImmobilie().GetRisikoklasse() : 0;
}

std::string LuPersImmobilie::GetDescription() {
  return LuHasCurrentRow(*this) && HasImmobilie() ? GetImmobilie().GetBez() : std::string();
}

double LuPersImmobilie::GetPaidIn() {
  if (!LuHasCurrentRow(*this) || !HasImmobilie()) return 0;
  // The purchase price is converted at the acquisition date.
  return ToIndex(GetDatum(), GetAnteil() * GetImmobilie().GetKaufpreis() / 100);
}

std::string LuPersImmobilie::GetTypeName() {
  if (!LuHasCurrentRow(*this) || !HasImmobilie()) return {};
  CDbTable& art = GetImmobilie().GetArt();
  // The type name comes from the property's LuImmoArt row; without one the result is empty.
  return LuHasCurrentRow(art) ? art.FieldByName("LuImmoArtBez").AsString() : std::string();
}

LuPersAssetsLQ& LuPersImmobilie::GetLQList(int /*yearFrom*/, int /*yearTo*/,
                                           bool /*currentRowOnly*/) {
  // Returns an emptied list: this asset lists no flows here, whatever the years.
  ClearLQ();
  return GetLQTable();
}

LuPersAssetsLQ& LuPersImmobilie::GetLQIncomeExpenseList(int yearFrom, int yearTo) {
  ClearLQ();
  // Rents and costs together, so each year's flow is the net amount.
  FillLQ(yearFrom, yearTo, true, true);
  return GetLQTable();
}

// --- LuPersImmoZuPersKredit ----------------------------------------------------------------------

LuPersImmoZuPersKredit::LuPersImmoZuPersKredit()
    : LuPersLoanLink("LuPersImmoZuKrPersImmoId", "LuPersImmoZuKrPersKrId", [](int share) {
        // Resolves the owner of a share id, so a change of the link can mark that person's years.
        return LuReadIntColumn("LuPersImmobilie", "LuPersImmoId", share, "LuPersImmoPersId");
      }) {
  static_cast<void>(registered);
  SetTableName("LuPersImmoZuPersKredit");
}

LuPersImmoZuPersKredit::~LuPersImmoZuPersKredit() = default;

void LuPersImmoZuPersKredit::SetLoanTaxValuesOnly(bool on) {
  loanTaxValuesOnly_ = on;
  // Applies to an already created loan at once; otherwise GetKredit applies it on creation.
  if (kredit_ != nullptr) kredit_->SetTaxValuesOnly(on);
}

LuPersKredit& LuPersImmoZuPersKredit::GetKredit() {
  if (kredit_ == nullptr) {
    // The scope holds the tax-only setting while the loan detail is created, so its first reading
    // already serves tax values only. The setting is then also set on the object for later
    // readings.
    const LuTaxValuesOnlyScope forTax(loanTaxValuesOnly_);
    kredit_ = &LuTypedDetail<LuPersKredit>(*this, "LuPersKredit", "LuPersKreditId",
                                           "LuPersImmoZuKrPersKrId", "LuPersKredit");
    kredit_->SetTaxValuesOnly(loanTaxValuesOnly_);
  }
  LuSyncNow(*this, *kredit_);
  return *kredit_;
}

void LuPersImmoZuPersKredit::DoAfterInsert() {
  LuPersLoanLink::DoAfterInsert();
  // Gives each new link a fresh key for this table.
  FieldByName("LuPersImmoZuKrId").SetValue(Variant(LuNextKey(TableName)));
}

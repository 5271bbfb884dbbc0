/*
 * Binds the deposit tables to the running-account base through one shared column map, registers
 * the four classes when the unit loads, and supplies the deposit's interest rules. Interest runs
 * in two steps: PrepareRates fills rates_, and SegmentInterest then sums interest over them for
 * each date range. PrepareRates reads rates_ from the rows handed over by TakeRates when they
 * belong to the current row and no periods detail exists yet; otherwise it reads them from that
 * detail. LuPersBankanlageKond gathers a deposit key and earliest date in requested_ whenever a
 * period is posted or deleted. It recomputes them right after the change, or at the commit when a
 * transaction is open.
 */
#include "domain/LuPersBankanlagen.h"

#include <algorithm>
#include <map>
#include <utility>

#include "domain/LuGlobalFunctions.h"
#include "domain/LuRowHelpers.h"
#include "domain/LuWaehrungen.h"
#include "framework/BsNumbers.h"
#include "framework/CDbTableColumns.h"
#include "framework/CStatementDefinition.h"
#include "framework/GlobalFunctions.h"
#include "platform/base/Clock.h"
#include "platform/base/Exceptions.h"
#include "platform/base/ScopeGuard.h"

namespace {

// Runs the registration during static initialization; every constructor below reads this flag so
// that it is referenced.
const bool registered = [] {
  LuPersBankanlagenRegisterClasses();
  return true;
}();

// A null field yields 0, and any other value loses its time part; 0 stands for "no date"
// throughout this file.
TDateTime DateField(const TField& field) { return field.IsNull() ? 0 : DateOf(field.AsDateTime()); }

// Written into the column map as the account type; kAssetType is what GetAssetType reports.
constexpr int kAccountType = 3;
constexpr int kAssetType = 4;

}  // namespace

const LuLaufkontoSpalten& LuBankanlageSpalten() {
  // Built once on first call and shared by the deposit, account and postings classes.
  static const LuLaufkontoSpalten columns = [] {
    LuLaufkontoSpalten c;
    c.Table = "LuPersBankanlage";
    c.Key = "LuPersBankAnlId";
    c.Account = "LuPersBankAnlKtoId";
    c.Currency = "LuPersBankAnlWhrg";
    c.GenSavings = "LuPersBankAnlGenUmsaetze";
    c.SavingsAmount = "LuPersBankAnlSparbetrag";
    c.SavingsInterval = "LuPersBankAnlSparIntervall";
    c.SavingsDate = "LuPersBankAnlSpardatum";
    c.SavingsDay = "LuPersBankAnlSparTag";
    c.Target = "LuPersBankAnlZielsumme";
    c.InterestDate = "LuPersBankAnlZinsdatum";
    c.InterestDay = "LuPersBankAnlZinsTag";
    c.EndDate = "LuPersBankAnlFaellig";
    c.RiskClass = "LuPersBankAnlRisikoklasse";
    c.AccountType = kAccountType;
    c.CurrentPostingView = "LuVwAktuellerPersBaUmsatz";
    c.BalanceCalc = "LuPersBaAktStand";
    c.PaidInCalc = "LuPersBaSumEinz";
    c.PaidInSum = "PersBAEinz";
    LuLaufkontoUmsatzSpalten& p = c.Postings;
    p.Table = "LuPersBankanlageUmsatz";
    p.Key = "LuPersBankAnlUmsatzId";
    p.Parent = "LuPersBankAnlUmsatzAnlId";
    p.Date = "LuPersBankAnlUmsatzDatum";
    p.Amount = "LuPersBankAnlUmsatzBetrag";
    p.Balance = "LuPersBankAnlUmsatzStand";
    p.Kind = "LuPersBankAnlUmsatzBez";
    p.Savings = "LuPersBankAnlUmsatzSpar";
    p.Interest = "LuPersBankAnlUmsatzZins";
    p.UserDef = "LuPersBankAnlUmsatzBenutzerDef";
    return c;
  }();
  return columns;
}

void LuPersBankanlagenRegisterClasses() {
  RegisterDbTableClass("LuPersBankanlage", [] { return std::make_unique<LuPersBankanlage>(); });
  RegisterDbTableClass("LuPersBankanlageKto",
                       [] { return std::make_unique<LuPersBankanlageKto>(); });
  RegisterDbTableClass("LuPersBankanlageUmsatz",
                       [] { return std::make_unique<LuPersBankanlageUmsatz>(); });
  RegisterDbTableClass("LuPersBankanlageKond",
                       [] { return std::make_unique<LuPersBankanlageKond>(); });
}

// --- LuPersBankanlage ----------------------------------------------------------------------------

LuPersBankanlage::LuPersBankanlage() : LuPersLaufkonto(LuBankanlageSpalten()) {
  static_cast<void>(registered);
  SetTableName("LuPersBankanlage");
  AddCalcColumn(Spalten().BalanceCalc, ftBCD, 18, 2);
  AddCalcColumn(Spalten().PaidInCalc, ftBCD, 18, 2);
}

LuPersBankanlage::~LuPersBankanlage() {
  // The related lookups go while this object is whole.
  art_.reset();
  zinszhlg_.reset();
  ReleaseLookups();
}

// Created once; after that RatesToRead stops offering rates and PrepareRates reads the periods
// from this detail.
CDbTable& LuPersBankanlage::GetKond() {
  if (kond_ == nullptr) {
    kond_ = &AddDetail("LuPersBankanlageKond", Variant("LuPersBankAnlKondAnlId"),
                       Variant("LuPersBankAnlId"), "LuPersBankanlageKond");
  }
  return *kond_;
}

CDbTable& LuPersBankanlage::GetZinszhlg() {
  if (!zinszhlg_) {
    // Owned by zinszhlg_, unlike kond_; the interval row is found through the deposit's
    // LuPersBankAnlZinszhlg column.
    zinszhlg_ = CDbTable::CreateForTable("LuIntervall", true, true);
    AddRelation(*zinszhlg_, Variant("LuIntervallId"), Variant("LuPersBankAnlZinszhlg"),
                "LuIntervall");
  }
  return *zinszhlg_;
}

LuPersBankanlageKto& LuPersBankanlage::GetKto() {
  return AccountDetail<LuPersBankanlageKto>("LuPersBankanlageKto");
}

LuPersAssetKto& LuPersBankanlage::Account() { return GetKto(); }

CDbTable& LuPersBankanlage::GetArt() {
  if (!art_) {
    art_ = CDbTable::CreateForTable("LuPersBankanlageArt", true, true);
    AddRelation(*art_, Variant("LuPersBankAnlArtId"), Variant("LuPersBankAnlArt"),
                "LuPersBankanlageArt");
  }
  return *art_;
}

int LuPersBankanlage::InterestMonths(bool& exists) {
  int months = 0;
  // The lookup is passed as a callback, so GetZinszhlg only creates it if IntervalMonths calls it;
  // exists receives IntervalMonths' result.
  exists = IntervalMonths(
      "LuPersBankAnlZinszhlg", [this]() -> CDbTable& { return GetZinszhlg(); }, months);
  return months;
}

int LuPersBankanlage::InterestDay() { return FieldByName("LuPersBankAnlZinsTag").AsInteger(); }

// Walks from the interest date in steps of `months` months: backwards while after date, then
// forwards while before it. The walk stops on the first step on or after date, and only an exact
// hit counts. Example: interest date 15 Jan with 6 months: 15 Jul is hit, while 16 Jul ends the
// walk on the step after it and fails.
bool LuPersBankanlage::IsInterestDate(TDateTime date) {
  date = DateOf(date);
  const TDateTime interestDate = DateField(FieldByName("LuPersBankAnlZinsdatum"));
  if (date == interestDate) return true;
  bool exists = false;
  const int months = InterestMonths(exists);
  // Without an interval, a positive month count and an interest date, only the exact match above
  // counts; with months <= 0 the loops below could not move.
  if (!exists || months <= 0 || interestDate <= 0) return false;
  const int day = InterestDay();
  TDateTime step = interestDate;
  while (step > date) step = IncMonthKeepDay(step, -months, day);
  while (step < date) step = IncMonthKeepDay(step, months, day);
  return step == date;
}

// Lets a caller read the periods together with the postings and pass them to TakeRates, but only
// while no periods detail exists.
bool LuPersBankanlage::RatesToRead(RatesTable& table) {
  // A periods' detail made already reads (or holds) them itself.
  if (kond_ != nullptr) return false;
  table = {"LuPersBankanlageKond", "LuPersBankAnlKondId",  "LuPersBankAnlKondAnlId",
           "LuPersBankAnlKondVon", "LuPersBankAnlKondBis", "LuPersBankAnlKondSatz"};
  return true;
}

void LuPersBankanlage::TakeRates(int holding, std::vector<RateRow> rows) {
  // Tags the rows with the holding they were read for, so PrepareRates can tell whether they fit
  // the current row.
  ratesFor_ = holding;
  ratesRead_ = std::move(rows);
}

bool LuPersBankanlage::PrepareRates() {
  rates_.clear();
  // A null start or end becomes 0 (an open end for Bis), and a null rate becomes 0.
  auto date = [](const Variant& v) { return v.IsNullOrEmpty() ? 0 : DateOf(v.ToDateTime()); };
  auto rate = [](const Variant& v) { return v.IsNullOrEmpty() ? 0 : v.ToDouble(); };
  // Handed-over rows are used only when no detail was made and they were read for the current
  // row's key; any other case reads the detail synced to the current row.
  if (ratesFor_ != 0 && kond_ == nullptr &&
      ratesFor_ == FieldByName("LuPersBankAnlId").AsInteger()) {
    for (const RateRow& row : ratesRead_) {
      rates_.push_back(RatePeriod{date(row.From), date(row.To), rate(row.Rate)});
    }
  } else {
    CDbTable& kond = GetKond();
    SyncDetail(kond);
    if (!kond.Active()) return false;
    const Variant von = kond.GetColumnValues("LuPersBankAnlKondVon", true);
    const Variant bis = kond.GetColumnValues("LuPersBankAnlKondBis", true);
    const Variant satz = kond.GetColumnValues("LuPersBankAnlKondSatz", true);
    // If any column is not an array, the method returns false with rates_ left empty.
    if (!von.IsArray() || !bis.IsArray() || !satz.IsArray()) return false;
    for (size_t i = 0; i < von.Items().size(); ++i) {
      rates_.push_back(
          RatePeriod{date(von.Items()[i]), date(bis.Items()[i]), rate(satz.Items()[i])});
    }
  }
  // Orders by start, then by end; stable_sort keeps equal periods in the order they were read.
  std::stable_sort(rates_.begin(), rates_.end(), [](const RatePeriod& a, const RatePeriod& b) {
    return a.Von < b.Von || (a.Von == b.Von && a.Bis < b.Bis);
  });
  return !rates_.empty();
}

// Sums over every period that overlaps [von, bis], so overlapping periods each add their share.
// Each period is clipped to the segment; an open end runs to bis. Example: balance 10000 at 3 %
// over 90 days of 30/360 gives 3 * 10000 / 100 * 90 / 360 = 75.
double LuPersBankanlage::SegmentInterest(TDateTime von, TDateTime bis, double balance) {
  double interest = 0;
  for (const RatePeriod& rate : rates_) {
    // Skips a period that ended before von (Bis > 0 and Bis < von) or that starts after bis.
    if (!(rate.Bis >= von || rate.Bis <= 0) || rate.Von > bis) continue;
    const TDateTime s = std::max(von, rate.Von);
    const TDateTime e = rate.Bis > 0 && rate.Bis < bis ? rate.Bis : bis;
    const int days = LuDays360(false, s, e);
    if (days > 0) interest += rate.Satz * balance / 100 * days / 360;
  }
  return interest;
}

void LuPersBankanlage::DoCalcFields() {
  LuPersLaufkonto::DoCalcFields();
  // Objects serving only tax values keep the base's fields and skip the shown balance and paid-in.
  if (TaxValuesOnly()) return;
  const double balance = ShownBalance();
  const double paidIn = ShownPaidIn();
  FieldByName(Spalten().BalanceCalc).SetValue(Variant(balance));
  // The literal name is the same as Spalten().PaidInCalc.
  FieldByName("LuPersBaSumEinz").SetValue(Variant(paidIn));
}

double LuPersBankanlage::GetCurrentValue() {
  return ToIndex(Now(), FieldByName("LuPersBaAktStand").AsFloat());
}

int LuPersBankanlage::GetAssetType(bool& capitalAsset) {
  capitalAsset = true;
  return kAssetType;
}

double LuPersBankanlage::GetContractSum() {
  const TField& target = FieldByName("LuPersBankAnlZielsumme");
  // A null target gives 0 rather than a converted 0.
  if (target.IsNull()) return 0;
  return ToIndex(GetStartDate(), target.AsFloat());
}

std::string LuPersBankanlage::GetTypeName() {
  CDbTable& art = GetArt();
  SyncDetail(art);
  // Returns an empty name when the lookup has no current row.
  return LuHasCurrentRow(art) ? art.FieldByName("LuPersBankAnlArtBez").AsString() : std::string();
}

double LuPersBankanlage::GetPeriodicPayment() {
  return ToIndex(Now(), FieldByName("LuPersBankAnlSparbetrag").AsFloat());
}

double LuPersBankanlage::GetInterestRate() {
  CDbTable& kond = GetKond();
  SyncDetail(kond);
  // Falls back to the base rate when the detail is inactive or empty.
  if (!kond.Active() || kond.IsEmpty()) return LuPersLaufkonto::GetInterestRate();
  // Sorts and scrolls a copy rather than the detail itself. Sorted by start and end, the first
  // period in force today wins.
  std::unique_ptr<CDbTable> copy = kond.CreateCopy(true, true);
  copy->SortLocal(
      Variant::Array({Variant("LuPersBankAnlKondVon"), Variant("LuPersBankAnlKondBis")}), true);
  const TDateTime today = Date();
  for (copy->First(); !copy->Eof(); copy->Next()) {
    const TDateTime von = DateField(copy->FieldByName("LuPersBankAnlKondVon"));
    const TField& bis = copy->FieldByName("LuPersBankAnlKondBis");
    // In force means started on or before today and either open-ended or ending after today; here
    // the end day itself no longer counts.
    if (von <= today && (bis.IsNull() || DateOf(bis.AsDateTime()) > today)) {
      return copy->FieldByName("LuPersBankAnlKondSatz").AsFloat();
    }
  }
  return LuPersLaufkonto::GetInterestRate();
}

// --- LuPersBankanlageKto -------------------------------------------------------------------------

LuPersBankanlageKto::LuPersBankanlageKto() : LuPersLaufkontoKto(LuBankanlageSpalten()) {
  static_cast<void>(registered);
}

LuPersBankanlage& LuPersBankanlageKto::GetBankanlage() { return HoldingDetail<LuPersBankanlage>(); }

// --- LuPersBankanlageUmsatz ----------------------------------------------------------------------

LuPersBankanlageUmsatz::LuPersBankanlageUmsatz()
    : LuPersLaufkontoUmsatz(LuBankanlageSpalten().Postings) {
  static_cast<void>(registered);
  SetTableName("LuPersBankanlageUmsatz");
}

LuPersBankanlage& LuPersBankanlageUmsatz::GetBankanlage() {
  auto* deposit = dynamic_cast<LuPersBankanlage*>(&GetHolding());
  // Throws when the holding is not a LuPersBankanlage.
  if (deposit == nullptr) throw EPlain("Die Klasse LuPersBankanlage ist nicht registriert.");
  return *deposit;
}

std::unique_ptr<LuPersLaufkontoUmsatz> LuPersBankanlageUmsatz::CreateFresh() {
  // Returns the same concrete posting class, so any copy it makes keeps the deposit's columns.
  return std::make_unique<LuPersBankanlageUmsatz>();
}

LuPersLaufkonto& LuPersBankanlageUmsatz::CreateHoldingCompanion() {
  return AddHoldingDetail(LuBankanlageSpalten());
}

// --- LuPersBankanlageKond ------------------------------------------------------------------------

LuPersBankanlageKond::LuPersBankanlageKond() {
  static_cast<void>(registered);
  SetTableName("LuPersBankanlageKond");
}

TDateTime LuPersBankanlageKond::GetVon() const {
  return DateField(FieldByName("LuPersBankAnlKondVon"));
}

TDateTime LuPersBankanlageKond::GetBis() const {
  return DateField(FieldByName("LuPersBankAnlKondBis"));
}

void LuPersBankanlageKond::SetKey(int key) {
  FieldByName("LuPersBankAnlKondId").SetValue(Variant(key));
}

LuPersBankanlageKond::~LuPersBankanlageKond() = default;

void LuPersBankanlageKond::Request(const Variant& deposit, const Variant& from) {
  // Ignores a missing or non-positive deposit key.
  if (deposit.IsNullOrEmpty() || deposit.ToInt() <= 0) return;
  // A period without start applies from the first posting on: the earliest date there is.
  const TDateTime date =
      from.IsNullOrEmpty() ? 1 : std::max<TDateTime>(DateOf(from.ToDateTime()), 1);
  // Keeps only the earliest date per deposit. Example: requests (7, 10 Mar) and then (7, 1 Feb)
  // leave 1 Feb; a later (7, 1 Apr) changes nothing.
  auto [entry, added] = requested_.emplace(deposit.ToInt(), date);
  if (!added && date < entry->second) entry->second = date;
}

void LuPersBankanlageKond::RecomputeRequested() {
  // Takes the requests out first and leaves requested_ defined and empty, so requests raised
  // during the recompute start a fresh map.
  const std::map<int, TDateTime> requested = std::move(requested_);
  requested_.clear();
  auto* master = Relation != nullptr ? dynamic_cast<LuPersBankanlage*>(Relation->Master) : nullptr;
  for (const auto& [deposit, from] : requested) {
    // Uses the master directly only when this table is a deposit's detail and the master's current
    // row is the requested deposit.
    if (master != nullptr && LuHasCurrentRow(*master) &&
        master->FieldByName("LuPersBankAnlId").AsInteger() == deposit) {
      // The deposit this object belongs to recomputes (a deposit in a transaction of its own
      // after its commit).
      master->LowerRecalcFromDate(deposit, from);
      master->CatchUpPostings();
      continue;
    }
    // A deposit of its own: its opening catches up from the date on.
    LuPersBankanlage holding;
    // A deposit object is opened on just that key; its recalc date is lowered before Reopen so
    // that the opening catches up from it.
    holding.AddAllFieldsToStmt(false);
    holding.Stmt->AddLiteralCondition("LuPersBankAnlId", "=", Variant(deposit));
    holding.LowerRecalcFromDate(deposit, from);
    holding.Reopen();
  }
}

void LuPersBankanlageKond::DoBeforePost() {
  CDbTable::DoBeforePost();
  const bool inserting = State() == TDataSetState::dsInsert;
  // An edit that left the row unmodified requests nothing; an insert always does.
  if (!inserting && !IsModified()) return;
  const Variant deposit = FieldByName("LuPersBankAnlKondAnlId").Value();
  const Variant from = FieldByName("LuPersBankAnlKondVon").Value();
  Request(deposit, from);
  if (inserting) return;
  // The period as it was: from its old start on, on the deposit it had.
  Request(GetOldValue("LuPersBankAnlKondAnlId"), GetOldValue("LuPersBankAnlKondVon"));
}

void LuPersBankanlageKond::DoAfterPost() {
  CDbTable::DoAfterPost();
  // Inside a transaction the requests wait for DoBeforeCommit.
  if (!InTransaction) RecomputeRequested();
}

void LuPersBankanlageKond::DoBeforeDelete() {
  CDbTable::DoBeforeDelete();
  // Requested before the delete, while the row's deposit and start can still be read.
  Request(FieldByName("LuPersBankAnlKondAnlId").Value(),
          FieldByName("LuPersBankAnlKondVon").Value());
}

void LuPersBankanlageKond::DoAfterDelete() {
  CDbTable::DoAfterDelete();
  if (!InTransaction) RecomputeRequested();
}

void LuPersBankanlageKond::DoStartTransaction() {
  CDbTable::DoStartTransaction();
  // Drops any requests left over from outside the new transaction.
  requested_.clear();
}

void LuPersBankanlageKond::DoBeforeCommit() {
  CDbTable::DoBeforeCommit();
  // Inside the commit's server transaction, after this object's statements: the recomputed
  // interest and its marks are stored with the periods.
  RecomputeRequested();
}

void LuPersBankanlageKond::DoAfterInsert() {
  CDbTable::DoAfterInsert();
  BsNumberInc numbers;
  // The key comes from the number generator for this table's name.
  SetKey(numbers.NextNumber(TableName, false));
}

void LuPersBankanlageKond::DoFieldValidate(TField& field) {
  CDbTable::DoFieldValidate(field);
  if (field.FieldName() != "LuPersBankAnlKondSatz") return;
  const Variant proposed = field.Value();
  if (proposed.IsNull()) return;
  const double rate = proposed.ToDouble();
  // An out-of-range rate writes the nearest bound into the field and then calls Abort; for example
  // 120 becomes 100 and -2 becomes 0.
  if (rate > 100) {
    field.SetValue(Variant(100.0));
    Abort();
  }
  if (rate < 0) {
    field.SetValue(Variant(0.0));
    Abort();
  }
}

/*
 * Supplies a person's other regular income and expense items as a table. It has column accessors,
 * edit hooks that set defaults, clear net amounts and mark tax years, and the holdings operations
 * that report tax values and yearly cash flows. GetYearAmount builds on GetGrownAmount and feeds
 * GetTaxValues, FillLQ and GetPeriodicPayment. Each of these converts the amount with the item's
 * currency and signs it by IsExpense, which reads the group's kind from a per-pass catalogue or
 * from the group lookup. The cash-flow list and lqSum_ are shared state, so ClearLQ must run
 * before FillLQ for lqSum_ to hold the sum of one request.
 */
#include "domain/LuPersEASonstige.h"

#include <algorithm>
#include <memory>

#include "domain/LuGlobalFunctions.h"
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

// Runs the class registration once when the unit is loaded; the constructor reads this value so it
// stays referenced.
const bool registered = [] {
  LuPersEASonstigeRegisterClasses();
  return true;
}();

// Returned by GetAssetType for every item of this table.
constexpr int kAssetTypeOther = 10;
// Value of LuEASonstGrpArt that marks an expense group; every other kind counts as income.
constexpr int kGroupExpense = 2;
// Group id that FillLQ leaves out while withoutGroup7_ is set.
constexpr int kGroupLeftOut = 7;
// Interval passed to LuIntervallBez for GetIntervalName; GetYearAmount yields yearly amounts.
constexpr int kIntervalYearly = 5;

// These readers treat an empty column as 0, so a missing amount, count or date counts as none
// instead of failing.
double AsDouble(const TField& field) { return field.IsNull() ? 0.0 : field.AsFloat(); }

int AsInt(const TField& field) { return field.IsNull() ? 0 : field.AsInteger(); }

TDateTime AsDate(const TField& field) { return field.IsNull() ? 0 : field.AsDateTime(); }

// The day of the year of `date`, 1 for 1 January.
int DayOfYear(TDateTime date) {
  // Example: 1 February is 31 days after 1 January, plus 1, giving 32.
  return static_cast<int>(DateOf(date) - EncodeDate(YearOf(date), 1, 1)) + 1;
}

// The day and month of `date` in `year`; a 29 February falls on the 28th in other years.
TDateTime SameDayIn(TDateTime date, int year) {
  const int month = MonthOf(date);
  // Example: 29 February 2024 moved into 2023 meets a February of 28 days, so it becomes 28
  // February 2023.
  return EncodeDate(year, month, std::min(DayOf(date), DaysInAMonth(year, month)));
}

// The year of a date column's value; 0 for an empty date.
int YearOfDate(TDateTime date) { return date > 0 ? YearOf(date) : 0; }

}  // namespace

void LuPersEASonstigeRegisterClasses() {
  // The factory lets the framework create the table from its class name.
  RegisterDbTableClass("LuPersEASonst", [] { return std::make_unique<LuPersEASonst>(); });
}

LuPersEASonst::LuPersEASonst() {
  static_cast<void>(registered);
  SetTableName("LuPersEASonst");
  // Yearly totals filled in DoCalcFields from the number of payments.
  AddCalcColumn("LuPersEASonstBetragJahr", ftBCD, 16, 2);
  AddCalcColumn("LuPersEASonstBetragNettoJahr", ftBCD, 16, 2);
}

LuPersEASonst::~LuPersEASonst() { gruppe_.reset(); }

CDbTable& LuPersEASonst::GetGruppe() {
  // Looks up the group row whose LuEASonstGrpId matches this item's LuPersEASonstGrpId and keeps
  // it in gruppe_.
  return LuLookup(*this, gruppe_, "LuEASonstGruppe", "LuEASonstGrpId", "LuPersEASonstGrpId");
}

LuWhrg& LuPersEASonst::GetWhrg() {
  // The currency is created once; each later call only re-syncs it to the current item's currency
  // id.
  if (whrg_ == nullptr) {
    whrg_ = &LuTypedDetail<LuWhrg>(*this, "LuWhrg", "LuWhrgId", "LuPersEASonstWhrgId", "LuWhrg");
  }
  LuSyncNow(*this, *whrg_);
  return *whrg_;
}

// --- columns ---

int LuPersEASonst::GetId() const { return AsInt(FieldByName("LuPersEASonstId")); }
void LuPersEASonst::SetId(int id) { FieldByName("LuPersEASonstId").SetValue(Variant(id)); }
int LuPersEASonst::GetPersId() const { return AsInt(FieldByName("LuPersEASonstPersId")); }
int LuPersEASonst::GetEStPosId() const { return AsInt(FieldByName("LuPersEASonstEStPosId")); }
std::string LuPersEASonst::GetBez() const { return FieldByName("LuPersEASonstBez").AsString(); }
TDateTime LuPersEASonst::GetVon() const { return AsDate(FieldByName("LuPersEASonstVon")); }
TDateTime LuPersEASonst::GetBis() const { return AsDate(FieldByName("LuPersEASonstBis")); }
double LuPersEASonst::GetBetrag() const { return AsDouble(FieldByName("LuPersEASonstBetrag")); }
int LuPersEASonst::GetBetragAnz() const { return AsInt(FieldByName("LuPersEASonstBetragAnz")); }
void LuPersEASonst::SetBetragAnz(int count) {
  FieldByName("LuPersEASonstBetragAnz").SetValue(Variant(count));
}
double LuPersEASonst::GetVeraenderung() const {
  return AsDouble(FieldByName("LuPersEASonstVeraenderung"));
}
Variant LuPersEASonst::GetVeraenderungNetto() const {
  return FieldByName("LuPersEASonstVeraenderungNetto").Value();
}
void LuPersEASonst::SetVeraenderungNetto(const Variant& rate) {
  FieldByName("LuPersEASonstVeraenderungNetto").SetValue(rate);
}
double LuPersEASonst::GetSteuerwirkung() const {
  return AsDouble(FieldByName("LuPersEASonstSteuerwirkung"));
}
int LuPersEASonst::GetWhrgId() const { return AsInt(FieldByName("LuPersEASonstWhrgId")); }
void LuPersEASonst::SetWhrgId(int id) { FieldByName("LuPersEASonstWhrgId").SetValue(Variant(id)); }
double LuPersEASonst::GetBetragJahr() const {
  return AsDouble(FieldByName("LuPersEASonstBetragJahr"));
}
void LuPersEASonst::SetBetragJahr(const Variant& amount) {
  FieldByName("LuPersEASonstBetragJahr").SetValue(amount);
}
double LuPersEASonst::GetBetragNettoJahr() const {
  return AsDouble(FieldByName("LuPersEASonstBetragNettoJahr"));
}
void LuPersEASonst::SetBetragNettoJahr(const Variant& amount) {
  FieldByName("LuPersEASonstBetragNettoJahr").SetValue(amount);
}

// --- hooks ---

void LuPersEASonst::DoAfterInsert() {
  LuPersAssetBasis::DoAfterInsert();
  // A new item gets the next key and one payment a year. Its currency is the index currency when
  // that has a positive id.
  SetId(LuNextKey(TableName));
  const Variant indexId = LuIndexCurrencyId();
  if (!indexId.IsNull() && indexId.ToInt() > 0) SetWhrgId(indexId.ToInt());
  SetBetragAnz(1);
}

void LuPersEASonst::DoBeforePost() {
  LuPersAssetBasis::DoBeforePost();
  CDbTable& gruppe = GetGruppe();
  // Net amounts exist only for groups that allow them.
  const bool netAllowed =
      LuHasCurrentRow(gruppe) && AsInt(gruppe.FieldByName("LuEASonstGrpEingNetto")) != 0;
  // Only non-zero values are cleared, so a null or zero net column is left as it is.
  if (!netAllowed) {
    for (const char* column : {"LuPersEASonstBetragNetto", "LuPersEASonstVeraenderungNetto"}) {
      TField& field = FieldByName(column);
      if (!field.IsNull() && field.AsFloat() != 0) field.Clear();
    }
  }
  const bool inserting = State() == TDataSetState::dsInsert;
  // Posting an unchanged existing row marks no years.
  if (!inserting && !IsModified()) return;
  // Marks the years of the new period first; for an edit, the old period follows below.
  MarkTaxYears();
  // A moved or shortened period takes the item out of the years it leaves as well.
  if (!inserting) {
    const Variant oldVon = GetOldValue("LuPersEASonstVon");
    const Variant oldBis = GetOldValue("LuPersEASonstBis");
    // The dates are compared by day only, so a change in the time of day alone does not mark the
    // old years.
    const TDateTime von = oldVon.IsNull() ? 0 : DateOf(oldVon.ToDateTime());
    const TDateTime bis = oldBis.IsNull() ? 0 : DateOf(oldBis.ToDateTime());
    if (von != DateOf(GetVon()) || bis != DateOf(GetBis())) {
      // Example: a period moved from 2019 to 2021 onto 2022 to 2023 marks 2022 to 2023 above and
      // 2019 to 2021 here.
      MarkTaxYearRange(GetPersId(), YearOfDate(von), YearOfDate(bis));
    }
  }
}

void LuPersEASonst::DoCalcFields() {
  LuPersAssetBasis::DoCalcFields();
  // Skips rows with no record number and tables that do not load the count column.
  if (!(RecNo() > 0) || FindField("LuPersEASonstBetragAnz") == nullptr) return;
  const int count = GetBetragAnz();
  if (FindField("LuPersEASonstBetrag") != nullptr) {
    // Example: 12 payments of 250 give a yearly amount of 3000; a missing amount counts as 0.
    SetBetragJahr(Variant(count * GetBetrag()));
  }
  if (FindField("LuPersEASonstBetragNetto") != nullptr) {
    SetBetragNettoJahr(Variant(count * AsDouble(FieldByName("LuPersEASonstBetragNetto"))));
  }
}

void LuPersEASonst::DoFieldValidate(TField& field) {
  LuPersAssetBasis::DoFieldValidate(field);
  if (field.FieldName() != "LuPersEASonstSteuerwirkung" || field.IsNull()) return;
  const double v = field.AsFloat();
  // The tax effect is a percentage. A value above 100 or below 0 is set to that bound, and the
  // edit is then aborted through Abort.
  if (v > 100) {
    field.SetValue(Variant(100.0));
    Abort();
  }
  if (v < 0) {
    field.SetValue(Variant(0.0));
    Abort();
  }
}

void LuPersEASonst::DoFieldChange(TField& field) {
  LuPersAssetBasis::DoFieldChange(field);
  if (field.FieldName() != "LuPersEASonstBetragNetto") return;
  // Entering a net amount copies the gross yearly change as the net change. This happens only when
  // a gross change exists and no net change has been set.
  if (GetVeraenderung() != 0 && GetVeraenderungNetto().IsNull()) {
    SetVeraenderungNetto(FieldByName("LuPersEASonstVeraenderung").Value());
  }
}

// --- amounts ---

double LuPersEASonst::GetGrownAmount(int year, TDateTime& start, TDateTime& end) {
  // Reads the calculated yearly total that DoCalcFields fills for the current row.
  const double base = GetBetragJahr();
  const double rate = GetVeraenderung();
  start = GetVon();
  end = EncodeDate(year, 12, 31);
  // An item without a first day has no period.
  if (base == 0 || !(start > 0) || year < YearOf(start)) return 0;
  const TDateTime bis = GetBis();
  // The end becomes the item's last day only once that day's year is reached; before that it is 31
  // December of `year`.
  if (bis > 0 && YearOf(bis) <= year) end = bis;
  // Reached when the last day lies in an earlier year, that is, when the item has ended.
  if (year > YearOf(end)) return 0;
  // Growth runs from the first year to the end's year, which at this point always equals `year`.
  return LuCompoundValue(YearOf(start), YearOf(end), base, rate);
}

double LuPersEASonst::GetYearAmount(int year) {
  TDateTime start = 0;
  TDateTime end = 0;
  const double a = GetGrownAmount(year, start, end);
  // A zero or negative grown amount gives 0, so no negative year amount reaches a flow or a tax
  // value.
  if (!(a > 0)) return 0;
  // Example: a first day of 1 July 2023 and no end gives 365 days and a day of year of 182, so the
  // result is a times 184 over 365.
  const double days = IsLeapYear(year) ? 366 : 365;
  const bool startIn = YearOf(start) == year;
  const bool endIn = YearOf(end) == year;
  // When both ends fall in the year, the days count inclusively: 1 March to 31 March is 31 days.
  if (startIn && endIn) return a * (DateOf(end) - DateOf(start) + 1) / days;
  if (startIn) return a * (days - DayOfYear(start) + 1) / days;
  if (endIn) return a * DayOfYear(end) / days;
  // A year wholly inside the period counts in full.
  return a;
}

namespace {

// The kind (LuEASonstGrpArt) of group `groupId` while a pass cache is open: the groups are a
// catalogue, read whole once per pass. False without a pass cache; Null for a group not there.
bool PassGroupKind(int groupId, Variant& kind) {
  if (!LuPassCache::IsOpen()) return false;
  // Keeps one cache entry per group kind, plus a marker entry saying the whole catalogue was read.
  const std::string key = "other income group kind " + std::to_string(groupId);
  if (LuPassCache::Find(key, kind)) return true;
  Variant read;
  // The catalogue is read only while the marker is absent. After that, a group missing from it
  // gives Null without another read.
  if (!LuPassCache::Find("other income group kinds", read)) {
    std::unique_ptr<CDbTable> groups = CDbTable::CreateForTable("LuEASonstGruppe", false, false);
    groups->AddAllFieldsToStmt(false);
    groups->Reopen();
    for (groups->First(); !groups->Eof(); groups->Next()) {
      LuPassCache::Keep(
          "other income group kind " + std::to_string(AsInt(groups->FieldByName("LuEASonstGrpId"))),
          groups->FieldByName("LuEASonstGrpArt").Value());
    }
    LuPassCache::Keep("other income group kinds", Variant(1));
    if (LuPassCache::Find(key, kind)) return true;
  }
  kind = Variant::Null();
  return true;
}

}  // namespace

bool LuPersEASonst::IsExpense() {
  // Reading for tax values the group's kind comes from the pass's catalogue, not from a lookup
  // read again for every item.
  TField* groupId = FindField("LuPersEASonstGrpId");
  Variant kind;
  if (TaxValuesOnly() && groupId != nullptr && !groupId->IsNull() &&
      PassGroupKind(groupId->AsInteger(), kind)) {
    // A Null or empty kind counts as income.
    return !kind.IsNullOrEmpty() && kind.ToInt() == kGroupExpense;
  }
  // Outside a tax pass, or without a group id, the group lookup decides; an item with no group row
  // counts as income.
  CDbTable& gruppe = GetGruppe();
  return LuHasCurrentRow(gruppe) && AsInt(gruppe.FieldByName("LuEASonstGrpArt")) == kGroupExpense;
}

// --- marking ---

void LuPersEASonst::MarkTaxYears() {
  // No end date: open-ended, which the marking takes up to the latest assessment.
  MarkTaxYearRange(GetPersId(), YearOfDate(GetVon()), YearOfDate(GetBis()));
}

// --- the holdings operations ---

void LuPersEASonst::GetTaxPositions(LuTaxPositionSet& positions) {
  // Items post to both income and deduction positions.
  positions = LuTaxIncomePositions() | LuTaxDeductionPositions();
}

void LuPersEASonst::RestrictToPerson(int personId, bool /*flag*/) {
  // Drops earlier restrictions so that only the owner condition applies.
  ClearRestrictions();
  LuConditionColumn(*Stmt, TableAlias, "LuPersEASonstPersId");
  Stmt->AddLiteralCondition("LuPersEASonstPersId", "=", Variant(personId));
}

double LuPersEASonst::GetTaxValue(int position, int year) {
  return TaxValueThroughTaxValues(position, year);
}

void LuPersEASonst::GetTaxValues(const LuTaxPositionSet& positions, int year, LuTaxValues& values) {
  ClearTaxValues(positions, values);
  // An inactive or empty table leaves every position at its cleared value.
  if (!Active() || IsEmpty()) return;
  const TDateTime yearEnd = EncodeDate(year, 12, 31);
  // Each item counts at its own position only.
  LuForEachRowInPlace(*this, [&] {
    const double effect = GetSteuerwirkung();
    const int position = GetEStPosId();
    // Skips an item whose position lies outside the set or is not in it, and an item whose tax
    // effect is 0, negative or unset.
    if (position < 0 || position >= static_cast<int>(positions.size()) ||
        !positions.test(static_cast<size_t>(position)) || !(effect > 0)) {
      return;
    }
    const TDateTime von = GetVon();
    const TDateTime bis = GetBis();
    // An item whose period starts after the year or ends before it adds nothing.
    if (YearOfDate(von) > year || (bis > 0 && YearOf(bis) < year)) return;
    double x = GetYearAmount(year);
    // Converted to the index currency at 31 December of the year.
    if (x != 0) x = GetWhrg().ToIndexCurrency(yearEnd, x);
    // Example: an effect of 40 on 1000 adds 400, and an expense item subtracts the same 400.
    const double amount = effect * x / 100;
    values[static_cast<size_t>(position)] += IsExpense() ? -amount : amount;
  });
}

void LuPersEASonst::ClearLQ() {
  GetLQTable().Clear();
  // Resets the running sum that GetLQAmount returns.
  lqSum_ = 0;
}

void LuPersEASonst::AddLQ(TDateTime date, const Variant& amount) {
  LuPersAssetsLQ& list = GetLQTable();
  if (!amount.IsNull()) {
    list.AddFlow(date, amount.ToDouble());
    // Only flows with an amount enter lqSum_.
    lqSum_ += amount.ToDouble();
    return;
  }
  // A flow whose amount is left empty: only its date is written.
  if (list.FindField("LuPersAssetsLQDatum") == nullptr) return;
  list.Append();
  list.FieldByName("LuPersAssetsLQDatum").SetValue(Variant::FromDateTime(DateOf(date)));
  list.Post();
}

void LuPersEASonst::FillLQ(int firstYear, int lastYear, const Variant& groups, bool currentRowOnly,
                           bool withExpenses) {
  auto fillCurrent = [&] {
    const TDateTime von = GetVon();
    // No flows come from an item with no first day or one starting after the range, without a
    // group row, or with a group not in `groups`. The same holds for an item ending before the
    // range and for group 7 while the option is set.
    if (!(von > 0) || YearOf(von) > lastYear) return;
    CDbTable& gruppe = GetGruppe();
    if (!LuHasCurrentRow(gruppe)) return;
    const Variant groupId = gruppe.FieldByName("LuEASonstGrpId").Value();
    if (groupId.IsNull() || !LuVarInList(groupId, groups)) return;
    const TDateTime bis = GetBis();
    if (bis > 0 && YearOf(bis) < firstYear) return;
    if (withoutGroup7_ && groupId.ToInt() == kGroupLeftOut) return;
    const bool expense = IsExpense();
    // One flow per year of the range, even when the year amount is 0.
    for (int y = firstYear; y <= lastYear; ++y) {
      double x = GetYearAmount(y);
      if (x != 0) x = GetWhrg().ToIndexCurrency(EncodeDate(y, 12, 31), x);
      const TDateTime date = SameDayIn(von, y);
      if (!expense) {
        AddLQ(date, Variant(x));
      } else if (withExpenses) {
        // A zero amount gives plain 0 instead of -0.
        AddLQ(date, Variant(x == 0 ? 0.0 : -x));
      } else {
        AddLQ(date, Variant::Null());
      }
    }
  };
  // Runs the filler for every row or only for the current one.
  LuForRows(*this, currentRowOnly, fillCurrent);
}

double LuPersEASonst::GetLQAmount(int year, int code, bool /*plan*/, bool currentRowOnly) {
  ClearLQ();
  // `code` serves as the single group id, and expenses count negative in the sum.
  FillLQ(year, year, Variant(code), currentRowOnly, true);
  return lqSum_;
}

int LuPersEASonst::GetAssetType(bool& capitalAsset) {
  capitalAsset = false;
  // Items are never capital assets.
  return kAssetTypeOther;
}

std::string LuPersEASonst::GetTypeName() {
  CDbTable& gruppe = GetGruppe();
  return LuHasCurrentRow(gruppe) ? gruppe.FieldByName("LuEASonstGrpBez").AsString() : std::string();
}

double LuPersEASonst::GetPeriodicPayment() {
  const TDateTime now = Now();
  double amount = GetYearAmount(YearOf(now));
  if (amount != 0) amount = GetWhrg().ToIndexCurrency(now, amount);
  // Income turns negative here and expenses stay positive; an item without a group row keeps its
  // sign.
  if (LuHasCurrentRow(GetGruppe()) && !IsExpense()) amount = -amount;
  return amount;
}

std::string LuPersEASonst::GetIntervalName() { return LuIntervallBez(kIntervalYearly); }

LuPersAssetsLQ& LuPersEASonst::GetLQList(int /*yearFrom*/, int /*yearTo*/,
                                         bool /*currentRowOnly*/) {
  ClearLQ();
  return GetLQTable();
}

LuPersAssetsLQ& LuPersEASonst::GetLQIncomeExpenseList(int yearFrom, int yearTo) {
  ClearLQ();
  // Takes all groups and every row, with expenses as empty amounts.
  FillLQ(yearFrom, yearTo, LuEASonstGruppeIds(), false, false);
  return GetLQTable();
}

void LuPersEASonst::SetOption(const std::string& key, const Variant& value) {
  LuPersAssetBasis::SetOption(key, value);
  // Any option key other than "1" reaches only the base class.
  if (key == "1") withoutGroup7_ = !value.IsNull() && value.ToBool();
}

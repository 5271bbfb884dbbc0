/*
 * Models a person's share in a fund (LuPersGFonds) together with its detail tables: cash flows,
 * tax results, payments, residual values and links to financing loans. Tax values come from the
 * share's tax-result rows of the year, each converted with the fund's currency. The loans' tax
 * values are then spread over the positions by each position's part of the year's total. Cash-flow
 * and tax-result amounts choose between planned and actual values by looking at the fund's row of
 * the same date. The value tables raise a user-defined flag per value column once a value is
 * entered or changed, and the tax-result rows mark the share's tax years whenever they are posted
 * or deleted.
 */
#include "domain/LuPersGFonds.h"

#include <algorithm>
#include <map>
#include <memory>
#include <utility>

#include "domain/LuGFonds.h"
#include "domain/LuPersKredite.h"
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

// Registers every class of this unit once at load time; each constructor reads the value so it
// stays referenced.
const bool registered = [] {
  LuPersGFondsRegisterClasses();
  return true;
}();

// Returned by GetAssetType, which also always reports the share as a capital asset.
constexpr int kAssetTypeFundShare = 11;
// The only liquidity code for which GetLQAmount yields a value.
constexpr int kLqOther = 14;
// Selection bits of the share's cash flows.
constexpr int kFlowsNotFromSale = 1;
// FillCashFlows admits a row when its bit is set: sale rows need this bit and all other rows need
// kFlowsNotFromSale, so 3 takes both.
constexpr int kFlowsFromSale = 2;

// An empty column reads as 0.
double Amount(const CDbTable& table, const char* column) {
  const TField& field = table.FieldByName(column);
  return field.IsNull() ? 0.0 : field.AsFloat();
}

int YearOfColumn(const CDbTable& table, const char* column) {
  const TDateTime date = LuDateValue(table, column);
  // An empty date gives year 0.
  return date > 0 ? YearOf(date) : 0;
}

// The value of a tax-result or cash-flow row of the share dated `date`: the planned one while the
// fund has reported no actual value for that date. The fund's row of that date decides by its
// empty actual value; without one, an actual value of 0 on the share's row means nothing real
// has come in.
double PlannedOrActual(CDbTable& fundRows, const char* fundDateColumn, const char* fundIstColumn,
                       TDateTime date, const CDbTable& shareRow, const char* sollColumn,
                       const char* istColumn) {
  // The Locate below moves the cursor of the fund rows to the matching date.
  const double soll = Amount(shareRow, sollColumn);
  const double ist = Amount(shareRow, istColumn);
  if (fundRows.Active() && !fundRows.IsEmpty() &&
      fundRows.Locate(fundDateColumn, Variant::FromDateTime(DateOf(date)))) {
    // Example: if the fund row of that date has an empty actual value, the planned 500 counts even
    // when the share's actual is 450. Once the fund reports an actual value, the share's actual
    // counts, even if it is 0.
    return fundRows.FieldByName(fundIstColumn).IsNull() ? soll : ist;
  }
  // With no fund row, an actual of 0 and a planned 500 give 500, and an actual of 450 gives 450.
  return ist == 0 ? soll : ist;
}

bool SameValue(const Variant& a, const Variant& b) {
  // Two Nulls count as equal; a Null and a value count as different.
  if (a.IsNull() || b.IsNull()) return a.IsNull() && b.IsNull();
  return a == b;
}

}  // namespace

void LuPersGFondsRegisterClasses() {
  RegisterDbTableClass("LuPersGFonds", [] { return std::make_unique<LuPersGFonds>(); });
  RegisterDbTableClass("LuPersGFondsLQ", [] { return std::make_unique<LuPersGFondsLQ>(); });
  RegisterDbTableClass("LuPersGFondsStErg", [] { return std::make_unique<LuPersGFondsStErg>(); });
  RegisterDbTableClass("LuPersGFondsEinzahlung",
                       [] { return std::make_unique<LuPersGFondsEinzahlung>(); });
  RegisterDbTableClass("LuPersGFondsRestwert",
                       [] { return std::make_unique<LuPersGFondsRestwert>(); });
  RegisterDbTableClass("LuPersGFondsZuPersKredit",
                       [] { return std::make_unique<LuPersGFondsZuPersKredit>(); });
}

void MarkPersGFondsTaxYears(LuPersGFonds& share) { share.MarkTaxYears(); }

// --- LuPersGFonds: construction and related objects ----------------------------------------------

LuPersGFonds::LuPersGFonds() {
  static_cast<void>(registered);
  SetTableName("LuPersGFonds");
}

LuPersGFonds::~LuPersGFonds() = default;

LuPersGFondsLQ& LuPersGFonds::GetLQ() {
  if (lq_ == nullptr) {
    // Created once from the share's id; each later call only re-syncs it to the current share,
    // like the other detail getters.
    lq_ = &LuTypedDetail<LuPersGFondsLQ>(*this, "LuPersGFondsLQ", "LuPersGFLQPersGFId",
                                         "LuPersGFondsId", "LuPersGFondsLQ");
  }
  LuSyncNow(*this, *lq_);
  return *lq_;
}

LuPersGFondsStErg& LuPersGFonds::GetStErg() {
  if (stErg_ == nullptr) {
    stErg_ = &LuTypedDetail<LuPersGFondsStErg>(*this, "LuPersGFondsStErg", "LuPersGFStErgPersGFId",
                                               "LuPersGFondsId", "LuPersGFondsStErg");
  }
  LuSyncNow(*this, *stErg_);
  return *stErg_;
}

LuPersGFondsEinzahlung& LuPersGFonds::GetEinzahlungen() {
  if (einzahlungen_ == nullptr) {
    einzahlungen_ = &LuTypedDetail<LuPersGFondsEinzahlung>(*this, "LuPersGFondsEinzahlung",
                                                           "LuPersGFEinzPersGFId", "LuPersGFondsId",
                                                           "LuPersGFondsEinzahlung");
  }
  LuSyncNow(*this, *einzahlungen_);
  return *einzahlungen_;
}

LuPersGFondsRestwert& LuPersGFonds::GetRestwerte() {
  if (restwerte_ == nullptr) {
    restwerte_ =
        &LuTypedDetail<LuPersGFondsRestwert>(*this, "LuPersGFondsRestwert", "LuPersGFRWPersGFId",
                                             "LuPersGFondsId", "LuPersGFondsRestwert");
  }
  LuSyncNow(*this, *restwerte_);
  return *restwerte_;
}

LuPersGFondsZuPersKredit& LuPersGFonds::GetKredite() {
  if (kredite_ == nullptr) {
    kredite_ = &LuTypedDetail<LuPersGFondsZuPersKredit>(
        *this, "LuPersGFondsZuPersKredit", "LuPersGFondsZuKrPersGFId", "LuPersGFondsId",
        "LuPersGFondsZuPersKredit");
  }
  LuSyncNow(*this, *kredite_);
  return *kredite_;
}

LuGFonds& LuPersGFonds::GetGFonds() {
  if (fonds_ == nullptr) {
    fonds_ =
        &LuTypedDetail<LuGFonds>(*this, "LuGFonds", "LuGFondsId", "LuPersGFondsGFId", "LuGFonds");
  }
  LuSyncNow(*this, *fonds_);
  return *fonds_;
}

void LuPersGFonds::DoAfterInsert() {
  LuPersAssetBasis::DoAfterInsert();
  // A new share gets the next key and LuPersGFondsFremd set to 0.
  FieldByName("LuPersGFondsId").SetValue(Variant(LuNextKey(TableName)));
  FieldByName("LuPersGFondsFremd").SetValue(Variant(0));
}

// --- marking -------------------------------------------------------------------------------------

void LuPersGFonds::MarkTaxYear(int year) {
  // Marks one year of the owner; the tax-result rows call it when they are posted or deleted.
  MarkTaxYearRange(FieldByName("LuPersGFondsPersId").AsInteger(), year, year);
}

bool LuPersGFonds::HasTaxResultIn(int year) {
  // False without a current share or active tax results; rows with an empty date never match.
  if (!LuHasCurrentRow(*this)) return false;
  LuPersGFondsStErg& rows = GetStErg();
  if (!rows.Active()) return false;
  for (rows.First(); !rows.Eof(); rows.Next()) {
    if (YearOfColumn(rows, "LuPersGFStErgDatum") == year) return true;
  }
  return false;
}

void LuPersGFonds::GetTaxResultYearRange(int& firstYear, int& lastYear) {
  firstYear = 0;
  lastYear = 0;
  if (!LuHasCurrentRow(*this)) return;
  LuPersGFondsStErg& rows = GetStErg();
  // A pending edit of a result row is cancelled before the walk, which discards its unposted
  // changes.
  if (LuIsEditing(rows)) rows.Cancel();
  if (!rows.Active()) return;
  const int recNo = rows.RecNo();
  // Controls stay disabled while the cursor walks. The guard puts the cursor back on its earlier
  // row, if that row number still exists, and then enables the controls again.
  rows.DisableControls();
  TScopeExit restore([&] {
    if (recNo >= 1 && recNo <= rows.RecordCount()) rows.SetRecNo(recNo);
    rows.EnableControls();
  });
  for (rows.First(); !rows.Eof(); rows.Next()) {
    const int year = YearOfColumn(rows, "LuPersGFStErgDatum");
    // Rows without a date are ignored; a firstYear of 0 means no year has been found yet.
    if (year == 0) continue;
    if (firstYear == 0 || year < firstYear) firstYear = year;
    lastYear = std::max(lastYear, year);
  }
  restore.Run();
}

void LuPersGFonds::MarkTaxYears() {
  int first = 0;
  int last = 0;
  GetTaxResultYearRange(first, last);
  // A share without dated tax results marks no year.
  if (first == 0) return;
  MarkTaxYearRange(FieldByName("LuPersGFondsPersId").AsInteger(), first, last);
}

// --- the holdings interface ----------------------------------------------------------------------

void LuPersGFonds::GetTaxPositions(LuTaxPositionSet& positions) {
  positions = LuTaxIncomePositions();
}

void LuPersGFonds::RestrictToPerson(int personId, bool /*flag*/) {
  ClearRestrictions();
  CStmt& stmt = *Stmt;
  // The owner column is added to the statement only when it is absent, so repeated calls do not
  // add it twice.
  if (stmt.FindAttribute("LuPersGFondsPersId") == nullptr) {
    stmt.AddAttribute("LuPersGFondsPersId", true)
        .AddItem(itColumn, TableAlias, Variant("LuPersGFondsPersId"));
  }
  stmt.AddLiteralCondition("LuPersGFondsPersId", "=", Variant(personId));
}

double LuPersGFonds::ToIndex(TDateTime date, double amount) {
  // Losses and outflows are converted like gains: only 0 needs no rate.
  if (amount == 0) return amount;
  LuGFonds& fund = GetGFonds();
  // Without a fund row the amount stays unconverted.
  if (!LuHasCurrentRow(fund)) return amount;
  return fund.GetWhrg().ToIndexCurrency(date, amount);
}

void LuPersGFonds::TaxValuesOfShare(const LuTaxPositionSet& positions, int year,
                                    LuTaxValues& values) {
  // Per position, the result and its part of the year's tax results, as if asked alone.
  std::map<int, std::pair<double, double>> own;  // position: result, part
  double total = 0;                              // the year's tax results of every position
  LuPersGFondsStErg& rows = GetStErg();
  if (rows.Active()) {
    // The fund's own results are read for a share with results in the year only.
    LuGFondsStErg* fundRows = nullptr;
    for (rows.First(); !rows.Eof(); rows.Next()) {
      const TDateTime date = LuDateValue(rows, "LuPersGFStErgDatum");
      // Only rows dated in `year` count; empty dates are skipped.
      if (!(date > 0) || YearOf(date) != year) continue;
      // Serving the tax values, the fund's tax results are a catalogue read once per unit of
      // work (the fund's own rows a pass never sees change).
      if (fundRows == nullptr) {
        // A tax pass uses the kept copy of the fund's results; otherwise the live detail is used.
        fundRows = TaxValuesOnly() ? &GetGFonds().GetStErgKept() : &GetGFonds().GetStErg();
      }
      const double v =
          ToIndex(date, PlannedOrActual(*fundRows, "LuGFondsStErgDatum", "LuGFondsStErgIst", date,
                                        rows, "LuPersGFStErgSoll", "LuPersGFStErgIst"));
      // total takes every row of the year, including rows whose position was not asked for, so
      // each part is measured against the share's whole year.
      total += v;
      const int position = rows.FieldByName("LuPersGFStErgEstPos").AsInteger();
      if (position < 0 || position >= static_cast<int>(positions.size()) ||
          !positions.test(static_cast<size_t>(position))) {
        continue;
      }
      // result receives the loan deduction below, while part keeps the undeducted amount for the
      // ratio.
      auto& [result, part] = own[position];
      result += v;
      part += v;
    }
  }
  // The financing loans' interest falls to each position by its part of the year's total; a
  // loan sum of 0 or below is not deducted. A loan's tax amount is that of its year, whichever
  // position asks, so the loans are read once.
  bool loansRead = false;
  double loans = 0;
  // The map yields the positions in ascending order.
  for (auto& [position, figures] : own) {
    auto& [result, part] = figures;
    if (part != 0 && total != 0) {
      // The loans' tax values are asked for with the first position that needs a deduction.
      if (!loansRead) {
        LuPersGFondsZuPersKredit& links = GetKredite();
        // The links pass the tax-pass mode on to the loans they open.
        links.SetLoanTaxValuesOnly(TaxValuesOnly());
        if (links.Active()) {
          for (links.First(); !links.Eof(); links.Next()) {
            loans += links.GetKredit().GetTaxValue(position, year);
          }
        }
        loansRead = true;
      }
      // Example: a total of 1000, a part of 400 and loans of 100 deduct 100 * 400 / 1000 = 40 from
      // the position.
      if (loans > 0) result -= loans * part / total;
    }
    // A position whose part or total is 0 is added without any deduction.
    values[static_cast<size_t>(position)] += result;
  }
}

double LuPersGFonds::GetTaxValue(int position, int year) {
  return TaxValueThroughTaxValues(position, year);
}

void LuPersGFonds::GetTaxValues(const LuTaxPositionSet& positions, int year, LuTaxValues& values) {
  // The values of every share are summed into the cleared positions, with one TaxValuesOfShare
  // call per row.
  ClearTaxValues(positions, values);
  LuForEachRowInPlace(*this, [&] { TaxValuesOfShare(positions, year, values); });
}

void LuPersGFonds::ClearLQ() { GetLQTable().Clear(); }

void LuPersGFonds::AddLQ(TDateTime date, double amount) { GetLQTable().AddFlow(date, amount); }

// Appends the current share's cash-flow rows that are dated within the years and picked by
// `selection`, each converted at its own date, and returns their sum.
double LuPersGFonds::FillCashFlows(int fromYear, int toYear, int selection) {
  double sum = 0;
  LuPersGFondsLQ& rows = GetLQ();
  if (!rows.Active()) return sum;
  LuGFondsLQ& fundRows = GetGFonds().GetLQ();
  for (rows.First(); !rows.Eof(); rows.Next()) {
    const TDateTime date = LuDateValue(rows, "LuPersGFLQDatum");
    const int year = date > 0 ? YearOf(date) : 0;
    if (year < fromYear || year > toYear) continue;
    const bool fromSale = rows.FieldByName("LuPersGFLQVerkauf").AsInteger() != 0;
    // Example: selection 1 skips sale rows, and selection 2 takes only sale rows.
    if (!(selection & (fromSale ? kFlowsFromSale : kFlowsNotFromSale))) continue;
    const double amount =
        ToIndex(date, PlannedOrActual(fundRows, "LuGFondsLQDatum", "LuGFondsLQIst", date, rows,
                                      "LuPersGFLQSoll", "LuPersGFLQIst"));
    AddLQ(date, amount);
    sum += amount;
  }
  return sum;
}

// Payments count as entered, with no planned value, and are converted at their own dates.
double LuPersGFonds::FillPayments(int fromYear, int toYear) {
  double sum = 0;
  LuPersGFondsEinzahlung& rows = GetEinzahlungen();
  if (!rows.Active()) return sum;
  for (rows.First(); !rows.Eof(); rows.Next()) {
    const TDateTime date = LuDateValue(rows, "LuPersGFEinzDatum");
    const int year = date > 0 ? YearOf(date) : 0;
    if (year < fromYear || year > toYear) continue;
    const double amount = ToIndex(date, Amount(rows, "LuPersGFEinzWert"));
    AddLQ(date, amount);
    sum += amount;
  }
  return sum;
}

double LuPersGFonds::FillPurchase(int fromYear, int toYear) {
  const double subscribed = Amount(*this, "LuPersGFondsBetSumme");
  const TDateTime joined = LuDateValue(*this, "LuPersGFondsBeitritt");
  const int year = joined > 0 ? YearOf(joined) : 0;
  // Only a positive subscribed amount whose join year lies in the range is added, dated on the
  // join day.
  if (!(subscribed > 0) || year < fromYear || year > toYear) return 0;
  const double amount = ToIndex(joined, subscribed);
  AddLQ(joined, amount);
  return amount;
}

double LuPersGFonds::FillCashFlowLiquidity(int fromYear, int toYear, int selection,
                                           bool currentRowOnly) {
  double sum = 0;
  // Each of the three Fill...Liquidity helpers repeats its single-share fill for every row or for
  // the current one and sums the results.
  LuForRows(*this, currentRowOnly, [&] { sum += FillCashFlows(fromYear, toYear, selection); });
  return sum;
}

double LuPersGFonds::FillPaymentLiquidity(int fromYear, int toYear, bool currentRowOnly) {
  double sum = 0;
  LuForRows(*this, currentRowOnly, [&] { sum += FillPayments(fromYear, toYear); });
  return sum;
}

double LuPersGFonds::FillPurchaseLiquidity(int fromYear, int toYear, bool currentRowOnly) {
  double sum = 0;
  LuForRows(*this, currentRowOnly, [&] { sum += FillPurchase(fromYear, toYear); });
  return sum;
}

double LuPersGFonds::GetLQAmount(int year, int code, bool plan, bool currentRowOnly) {
  ClearLQ();
  // The list is emptied even for another code, which returns 0.
  if (code != kLqOther) return 0;
  double s = 0;
  if (!plan) {
    // Actual figures count payments as outflows. The list is emptied again so that it holds only
    // the cash flows that follow.
    s = -FillPaymentLiquidity(year, year, currentRowOnly);
    ClearLQ();
  }
  // A plan leaves the sale out.
  const int selection = plan ? kFlowsNotFromSale : kFlowsNotFromSale | kFlowsFromSale;
  // Example: payments of 5000 and cash flows of 300 in the year give -4700.
  s += FillCashFlowLiquidity(year, year, selection, currentRowOnly);
  return s;
}

LuPersAssetsLQ& LuPersGFonds::GetLQList(int yearFrom, int yearTo, bool currentRowOnly) {
  ClearLQ();
  // The capital side: the sale proceeds negative, the subscribed amount positive. The sale flows
  // go into the emptied list with their signs turned.
  LuForRows(*this, currentRowOnly, [&] {
    LuPersGFondsLQ& rows = GetLQ();
    if (!rows.Active()) return;
    LuGFondsLQ& fundRows = GetGFonds().GetLQ();
    for (rows.First(); !rows.Eof(); rows.Next()) {
      const TDateTime date = LuDateValue(rows, "LuPersGFLQDatum");
      const int year = date > 0 ? YearOf(date) : 0;
      if (year < yearFrom || year > yearTo) continue;
      if (rows.FieldByName("LuPersGFLQVerkauf").AsInteger() == 0) continue;
      AddLQ(date, -ToIndex(date, PlannedOrActual(fundRows, "LuGFondsLQDatum", "LuGFondsLQIst", date,
                                                 rows, "LuPersGFLQSoll", "LuPersGFLQIst")));
    }
  });
  FillPurchaseLiquidity(yearFrom, yearTo, currentRowOnly);
  return GetLQTable();
}

LuPersAssetsLQ& LuPersGFonds::GetLQIncomeExpenseList(int yearFrom, int yearTo) {
  ClearLQ();
  // Gives the income and expense view: the non-sale cash flows of every share.
  FillCashFlowLiquidity(yearFrom, yearTo, kFlowsNotFromSale, false);
  return GetLQTable();
}

double LuPersGFonds::GetCurrentValue() {
  const int thisYear = YearOf(Now());
  bool found = false;
  double v = 0;
  LuPersGFondsRestwert& rows = GetRestwerte();
  if (rows.Active()) {
    for (rows.First(); !rows.Eof(); rows.Next()) {
      const int year = rows.FieldByName("LuPersGFRWJahr").AsInteger();
      // Rows with no year or a future year are skipped, and v keeps the value of the last row
      // walked, in the table's row order.
      if (year <= 0 || year > thisYear) continue;
      found = true;
      v = Amount(rows, "LuPersGFRWWert");
    }
  }
  const double subscribed = Amount(*this, "LuPersGFondsBetSumme");
  // When no residual value exists up to this year, a positive subscribed amount counts instead.
  if (!found && subscribed > 0) return ToIndex(Now(), subscribed);
  // A negative residual value is converted like a positive one.
  return ToIndex(Now(), v);
}

int LuPersGFonds::GetAssetType(bool& capitalAsset) {
  capitalAsset = true;
  return kAssetTypeFundShare;
}

int LuPersGFonds::GetRiskClass() {
  LuGFonds& fund = GetGFonds();
  // Returns 0 without a fund row; the description and the type name fall back to empty text the
  // same way.
  return LuHasCurrentRow(fund) ? fund.GetRisikoklasseId() : 0;
}

std::string LuPersGFonds::GetDescription() {
  LuGFonds& fund = GetGFonds();
  return LuHasCurrentRow(fund) ? fund.GetBez() : std::string();
}

TDateTime LuPersGFonds::GetStartDate() { return LuDateValue(*this, "LuPersGFondsBeitritt"); }

TDateTime LuPersGFonds::GetEndDate() {
  LuGFonds& fund = GetGFonds();
  const int end = LuHasCurrentRow(fund) ? fund.GetEnde() : 0;
  // The fund's end year gives 31 December of that year; no end year gives 0.
  return end > 0 ? EncodeDate(end, 12, 31) : 0;
}

double LuPersGFonds::GetPaidIn() {
  // A negative amount is converted like a positive one.
  return ToIndex(LuDateValue(*this, "LuPersGFondsBeitritt"), Amount(*this, "LuPersGFondsBetSumme"));
}

std::string LuPersGFonds::GetTypeName() {
  LuGFonds& fund = GetGFonds();
  if (!LuHasCurrentRow(fund)) return {};
  CDbTable& art = fund.GetArt();
  // The type name comes from the fund's kind row and is empty when the fund or the kind is
  // missing.
  return LuHasCurrentRow(art) ? art.FieldByName("LuGFArtBez").AsString() : std::string();
}

std::string LuPersGFonds::GetFremdText() {
  if (!Active() || IsEmpty()) return {};
  // GetTrueFalseDesc turns the integer column into its text.
  return GetTrueFalseDesc(FieldByName("LuPersGFondsFremd").AsInteger());
}

// --- the value tables ----------------------------------------------------------------------------

LuPersGFondsValues::LuPersGFondsValues(const std::string& tableName, const std::string& keyColumn,
                                       std::vector<std::pair<std::string, std::string>> pairs)
    : keyColumn_(keyColumn), pairs_(std::move(pairs)) {
  // Each value table takes its key column and its pairs of value and flag columns.
  static_cast<void>(registered);
  SetTableName(tableName);
}

void LuPersGFondsValues::DoAfterInsert() {
  CDbTable::DoAfterInsert();
  FieldByName(keyColumn_).SetValue(Variant(LuNextKey(TableName)));
  // A new row starts with every flag at 0.
  for (const auto& [value, flag] : pairs_) FieldByName(flag).SetValue(Variant(0));
}

void LuPersGFondsValues::DoAfterEdit() {
  CDbTable::DoAfterEdit();
  remembered_.clear();
  // Keeps the values as they were when editing began, in pair order, for DoBeforePost.
  for (const auto& [value, flag] : pairs_) remembered_.push_back(FieldByName(value).Value());
}

void LuPersGFondsValues::DoBeforePost() {
  CDbTable::DoBeforePost();
  if (!IsModified()) return;
  const bool inserting = State() == TDataSetState::dsInsert;
  for (size_t i = 0; i < pairs_.size(); ++i) {
    TField& flag = FieldByName(pairs_[i].second);
    // A pair with no remembered value, as when no edit began, counts as changed.
    const bool changed =
        i >= remembered_.size() || !SameValue(FieldByName(pairs_[i].first).Value(), remembered_[i]);
    // The flag becomes 1 on insert or on a change, and once it is 1 it stays 1. As a result, an
    // inserted row posts with every flag at 1.
    if (inserting || flag.AsInteger() == 1 || changed) flag.SetValue(Variant(1));
  }
}

LuPersGFondsLQ::LuPersGFondsLQ()
    : LuPersGFondsValues("LuPersGFondsLQ", "LuPersGFLQId",
                         {{"LuPersGFLQSoll", "LuPersGFLQSollBenutzerdef"},
                          {"LuPersGFLQIst", "LuPersGFLQIstBenutzerdef"}}) {}

LuPersGFondsStErg::LuPersGFondsStErg()
    : LuPersGFondsValues("LuPersGFondsStErg", "LuPersGFStErgId",
                         {{"LuPersGFStErgSoll", "LuPersGFStErgSollBenutzerdef"},
                          {"LuPersGFStErgIst", "LuPersGFStErgIstBenutzerdef"}}) {}

LuPersGFondsStErg::~LuPersGFondsStErg() = default;

LuPersGFonds& LuPersGFondsStErg::GetPersGFonds() {
  LuMasterOrDetail<LuPersGFonds>(*this, share_, "LuPersGFonds", "LuPersGFondsId",
                                 "LuPersGFStErgPersGFId", "LuPersGFonds");
  // Only a share opened as this row's own detail is synced and joined; a share that is this row's
  // master is left as it is.
  if (share_->Relation != nullptr && share_->Relation->Master == this) {
    LuSyncNow(*this, *share_);
    // A share of the object's own joins its transaction: the years it marks wait for the commit.
    if (InTransaction) JoinTransaction(*share_);
  }
  return *share_;
}

void LuPersGFondsStErg::DoBeforePost() {
  LuPersGFondsValues::DoBeforePost();
  const bool inserting = State() == TDataSetState::dsInsert;
  // An unchanged existing row marks no years.
  if (!inserting && !IsModified()) return;
  const int year = YearOfColumn(*this, "LuPersGFStErgDatum");
  LuPersGFonds& share = GetPersGFonds();
  // A row moved to another year leaves its old year changed as well.
  if (!inserting) {
    const Variant old = GetOldValue("LuPersGFStErgDatum");
    const int oldYear = old.IsNull() ? 0 : YearOf(old.ToDateTime());
    // Example: a row moved from 2021 to 2022 marks both 2021 and 2022.
    if (oldYear > 0 && oldYear != year) share.MarkTaxYear(oldYear);
  }
  share.MarkTaxYear(year);
}

void LuPersGFondsStErg::DoBeforeDelete() {
  LuPersGFondsValues::DoBeforeDelete();
  // The deleted row's year is marked, because the share's results for that year change.
  GetPersGFonds().MarkTaxYear(YearOfColumn(*this, "LuPersGFStErgDatum"));
}

LuPersGFondsEinzahlung::LuPersGFondsEinzahlung()
    : LuPersGFondsValues("LuPersGFondsEinzahlung", "LuPersGFEinzId",
                         {{"LuPersGFEinzWert", "LuPersGFEinzBenutzerdef"}}) {}

LuPersGFondsRestwert::LuPersGFondsRestwert()
    : LuPersGFondsValues("LuPersGFondsRestwert", "LuPersGFRWId",
                         {{"LuPersGFRWWert", "LuPersGFRWWertBenutzerdef"},
                          {"LuPersGFRWErbschaft", "LuPersGFRWErbBenutzerdef"},
                          {"LuPersGFRWSchenkung", "LuPersGFRWSchenkBenutzerdef"}}) {}

// --- LuPersGFondsZuPersKredit --------------------------------------------------------------------

LuPersGFondsZuPersKredit::LuPersGFondsZuPersKredit()
    : LuPersLoanLink("LuPersGFondsZuKrPersGFId", "LuPersGFondsZuKrPersKrId", [](int share) {
        // Gives the link the owner of a share by reading LuPersGFondsPersId for the share's id.
        return LuReadIntColumn("LuPersGFonds", "LuPersGFondsId", share, "LuPersGFondsPersId");
      }) {
  static_cast<void>(registered);
  SetTableName("LuPersGFondsZuPersKredit");
}

LuPersGFondsZuPersKredit::~LuPersGFondsZuPersKredit() = default;

void LuPersGFondsZuPersKredit::SetLoanTaxValuesOnly(bool on) {
  loanTaxValuesOnly_ = on;
  // A loan that is already open gets the mode at once; a loan opened later takes it in GetKredit.
  if (kredit_ != nullptr) kredit_->SetTaxValuesOnly(on);
}

LuPersKredit& LuPersGFondsZuPersKredit::GetKredit() {
  if (kredit_ == nullptr) {
    // The scope holds the mode while the loan is created, and the loan keeps it afterwards.
    const LuTaxValuesOnlyScope forTax(loanTaxValuesOnly_);
    kredit_ = &LuTypedDetail<LuPersKredit>(*this, "LuPersKredit", "LuPersKreditId",
                                           "LuPersGFondsZuKrPersKrId", "LuPersKredit");
    kredit_->SetTaxValuesOnly(loanTaxValuesOnly_);
  }
  LuSyncNow(*this, *kredit_);
  return *kredit_;
}

void LuPersGFondsZuPersKredit::DoAfterInsert() {
  LuPersLoanLink::DoAfterInsert();
  // A new link gets the next key of its table.
  FieldByName("LuPersGFondsZuKrId").SetValue(Variant(LuNextKey(TableName)));
}

// A policy's figures: its premiums and due dates, its cash flows and its tax values.
#include <algorithm>
#include <cmath>

#include "domain/LuGlobalFunctions.h"
#include "domain/LuPersVersicherungen.h"
#include "domain/LuRowHelpers.h"
#include "domain/LuVersicherungen.h"
#include "domain/LuWaehrungen.h"
#include "framework/CDbTableColumns.h"
#include "framework/CStatementDefinition.h"
#include "framework/GlobalFunctions.h"
#include "platform/base/ScopeGuard.h"

namespace {

// Whole days between two dates: the difference truncated. A period that ends before it begins
// has no days.
int DaysBetween(TDateTime from, TDateTime to) {
  // Example: 30.7 days between the values gives 30; a negative difference gives 0. 1 Jan to 1 Apr
  // 2021 gives 90.
  const double days = std::trunc(to - from);
  return days > 0 ? static_cast<int>(days) : 0;
}

// The part of a policy's financing interest that tpCapital or tpFlatTaxCapital bears in a year:
// their parts of the year's taxable payouts, taken by size so that a payout whose taxable part is
// a loss still carries its part and neither position bears more than the whole or gives any back.
// Without payouts the interest falls where capital income of the year belongs: tpCapital up to
// 2008, tpFlatTaxCapital after.
double LoanShare(int position, int year, double atCapital, double atFlatTax) {
  // Example: atCapital 300 and atFlatTax -100 give a total of 400, so tpCapital bears 0.75 and
  // tpFlatTaxCapital 0.25.
  const double total = std::fabs(atCapital) + std::fabs(atFlatTax);
  // Without payouts one position bears the whole interest: in 2008 tpCapital, in 2009
  // tpFlatTaxCapital.
  if (total == 0) return position == (year <= 2008 ? tpCapital : tpFlatTaxCapital) ? 1 : 0;
  return std::fabs(position == tpCapital ? atCapital : atFlatTax) / total;
}

// The LuPersVersBeitragIntervall value of a one-off premium.
constexpr int kIntervalOnce = 1;

}  // namespace

// --- premiums

double LuPersVersicherung::FirstYearPremium(int parts) {
  const double whole = LuFloatValue(*this, "LuPersVersBeitrag");
  const double savings = LuFloatValue(*this, "LuPersVersBeitragSpar");
  // Both savings and risk bits give the whole premium, also with vpFlatTax added; vpFlatTax alone
  // gives 0.
  if ((parts & vpWhole) == vpWhole) return whole;
  if ((parts & vpSavings) != 0) return savings;
  if ((parts & vpRisk) != 0) {
    // Without a kind row the risk part is whole minus savings. Example: whole 1000, savings 700 on
    // a capital-funded kind gives 300; on another kind 1000.
    const bool riskIsWhole = KindExists() && LuIntValue(GetArt(), "LuVersArtKapitalgedeckt") != 1;
    return riskIsWhole ? whole : whole - savings;
  }
  return 0;
}

double LuPersVersicherung::PremiumAfterYears(int parts, int startYear, int completedYears,
                                             double whole, double savings, double wholeRate,
                                             double savingsRate) {
  // As FirstYearPremium for no completed year, as GetYearPremium of the contract year else.
  const int year = startYear + completedYears;
  // Takes the already read amounts and rates, so each due date of GetPremiumsInPeriod reads no
  // fields; no completed year uses the amounts uncompounded.
  const double w = completedYears > 0 ? LuCompoundValue(startYear, year, whole, wholeRate) : whole;
  if ((parts & vpWhole) == vpWhole) return w;
  const double s =
      completedYears > 0 ? LuCompoundValue(startYear, year, savings, savingsRate) : savings;
  if ((parts & vpSavings) != 0) return s;
  if ((parts & vpRisk) != 0) {
    const bool riskIsWhole = KindExists() && LuIntValue(GetArt(), "LuVersArtKapitalgedeckt") != 1;
    return riskIsWhole ? w : w - s;
  }
  return 0;
}

double LuPersVersicherung::GetYearPremium(int year, int parts) {
  const TDateTime start = LuDateValue(*this, "LuPersVersBeginn");
  // Without a start date there is no contract year, so no premium.
  if (start <= 0) return 0;
  const int y0 = YearOf(start);
  if (year < y0) return 0;
  // Whole and savings parts grow by their own rates, LuPersVersBeitragDyn and
  // LuPersVersBeitragSparDyn, from the start year to `year`.
  const double whole = LuCompoundValue(y0, year, LuFloatValue(*this, "LuPersVersBeitrag"),
                                       LuFloatValue(*this, "LuPersVersBeitragDyn"));
  if ((parts & vpWhole) == vpWhole) return whole;
  const double savings = LuCompoundValue(y0, year, LuFloatValue(*this, "LuPersVersBeitragSpar"),
                                         LuFloatValue(*this, "LuPersVersBeitragSparDyn"));
  if ((parts & vpSavings) != 0) return savings;
  if ((parts & vpRisk) != 0) {
    const bool riskIsWhole = KindExists() && LuIntValue(GetArt(), "LuVersArtKapitalgedeckt") != 1;
    return riskIsWhole ? whole : whole - savings;
  }
  return 0;
}

double LuPersVersicherung::GetPremiumAt(int parts, TDateTime date) {
  const TDateTime start = LuDateValue(*this, "LuPersVersBeginn");
  // No premium is due before the start.
  if (start <= 0 || start > date) return 0;
  // Completed years counted from the day before the start: the increase applies from the due
  // date on the anniversary on.
  const int n = WholeYearsBetween(start - 1, date);
  // The contract year is the start's calendar year plus the completed years; none completed gives
  // the uncompounded first-year amounts.
  if (n > 0) return GetYearPremium(YearOf(start) + n, parts);
  return FirstYearPremium(parts);
}

TDateTime LuPersVersicherung::GetPremiumEnd() {
  const TDateTime until = LuDateValue(*this, "LuPersVersBeitragBis");
  // With neither date set the result is 0 and premiums have no end.
  return until > 0 ? until : LuDateValue(*this, "LuPersVersEnde");
}

TDateTime LuPersVersicherung::DueDateOnOrBefore(TDateTime date) {
  const TDateTime start = LuDateValue(*this, "LuPersVersBeginn");
  if (start <= 0 || start > date) return 0;
  const TDateTime end = GetPremiumEnd();
  TDateTime result = 0;
  // A one-off premium's only due date is the start.
  if (LuIntValue(*this, "LuPersVersBeitragIntervall") == kIntervalOnce) {
    result = start;
  } else {
    // An interval of no months has no due dates.
    const int months = IntervalMonths();
    if (months <= 0) return 0;
    // k counts whole intervals from the start to `date`; the due date keeps the start's day.
    // Example: start 31 Jan 2021, interval 3 months, k = 1 gives 30 Apr 2021.
    const int k = WholeMonthsBetween(start, date) / months;
    result = IncMonthKeepDay(start, k * months, DayOf(start));
  }
  // A due date after the premium end is none; one on the end still counts.
  if (end > 0 && result > end) return 0;
  return result;
}

TDateTime LuPersVersicherung::NextDueDateAfter(TDateTime date) {
  const TDateTime start = LuDateValue(*this, "LuPersVersBeginn");
  if (LuIntValue(*this, "LuPersVersBeitragIntervall") == kIntervalOnce) {
    // A one-off premium is next only while `date` is on or before the start; the premium end is
    // not checked.
    return start > 0 && start >= date ? start : 0;
  }
  const TDateTime end = GetPremiumEnd();
  // Payment ended on or before `date`: no later due date.
  if (end > 0 && end <= date) return 0;
  const TDateTime d = DueDateOnOrBefore(date);
  const int months = IntervalMonths();
  if (d <= 0 || months <= 0) return 0;
  // Passing the start's day brings a clamped date back: 30 Apr 2021 plus 3 months on day 31 gives
  // 31 Jul 2021, not 30 Jul.
  const TDateTime next = IncMonthKeepDay(d, months, DayOf(start));
  // The next due date must fall strictly before the premium end.
  return end <= 0 || end > next ? next : 0;
}

double LuPersVersicherung::GetPremiumsInPeriod(int parts, TDateTime from, TDateTime to) {
  const TDateTime start = LuDateValue(*this, "LuPersVersBeginn");
  // Without an interval row no premium is apportioned, also for one-off premiums.
  if (start <= 0 || !HasInterval()) return 0;
  const TDateTime end = GetPremiumEnd();
  if (LuIntValue(*this, "LuPersVersBeitragIntervall") == kIntervalOnce) {
    // A one-off premium falls into the one period that contains the start.
    if (start >= from && start <= to && (end <= 0 || end >= start)) {
      return GetPremiumAt(parts, start);
    }
    return 0;
  }
  const int months = IntervalMonths();
  if (months <= 0) return 0;
  // The walk starts at the due date whose interval contains the period's first day, so a partly
  // covered first interval is apportioned too.
  TDateTime d = DueDateOnOrBefore(std::max(from, start));
  if (d <= 0) return 0;
  // GetPremiumAt of each due date, from the row's terms read once: the premium changes only with
  // the number of completed contract years.
  const int startYear = YearOf(start);
  const int startDay = DayOf(start);
  const double whole = LuFloatValue(*this, "LuPersVersBeitrag");
  const double savings = LuFloatValue(*this, "LuPersVersBeitragSpar");
  const double wholeRate = LuFloatValue(*this, "LuPersVersBeitragDyn");
  const double savingsRate = LuFloatValue(*this, "LuPersVersBeitragSparDyn");
  // -1 forces the first computation; the premium is recomputed only when the completed contract
  // years change.
  int keptYears = -1;
  double keptPremium = 0;
  double sum = 0;
  while (d <= to) {
    double premium = 0;
    if (start <= d) {
      // Held at 0 so that the first interval uses the first-year amounts.
      const int completed = std::max(WholeYearsBetween(start - 1, d), 0);
      if (completed != keptYears) {
        keptPremium =
            PremiumAfterYears(parts, startYear, completed, whole, savings, wholeRate, savingsRate);
        keptYears = completed;
      }
      premium = keptPremium;
    }
    // Each interval's premium is spread over its days. Example: 300 per quarter due 1 Jan 2021,
    // next 1 Apr (90 days); for a period from 1 Feb, days 1 Feb to 1 Apr are 59, giving 300 * 59 /
    // 90 = 196.67.
    const TDateTime next = IncMonthKeepDay(d, months, startDay);
    const int intervalDays = DaysBetween(d, next);
    const TDateTime a = std::max(from, d);
    TDateTime b = next;
    // end + 1 and to + 1 make the bounds exclusive, so the end day and the period's last day are
    // counted.
    if (end > 0 && end < next) b = end + 1;
    if (to < b) b = to + 1;
    // A zero-length interval adds nothing rather than dividing by zero.
    if (intervalDays > 0) sum += premium * DaysBetween(a, b) / intervalDays;
    d = next;
  }
  return sum;
}

// --- cash flows

double LuPersVersicherung::ToIndex(TDateTime date, double amount) {
  LuWhrg& whrg = GetWhrg();
  // Synchronised per call so the conversion uses the current row's currency.
  SyncDetail(whrg);
  return whrg.ToIndexCurrency(date, amount);
}

void LuPersVersicherung::FillPremiumLiquidity(int yearFrom, int yearTo, bool withPayouts,
                                              bool currentRowOnly, int parts) {
  LuForRows(*this, currentRowOnly, [&] {
    // The savings part alone is asked of capital-funded policies only.
    if ((parts & vpRisk) == 0 && !KindIsCapitalFunded()) return;
    const TDateTime start = LuDateValue(*this, "LuPersVersBeginn");
    // c only decides whether any flow is written; periodic amounts come from GetPremiumsInPeriod
    // of the parts, and only the one-off flow books c itself.
    double c = FirstYearPremium(parts);
    const double whole = LuFloatValue(*this, "LuPersVersBeitrag");
    const double flatRate = LuFloatValue(*this, "LuPersVersSteuerPauschSatz");
    if ((parts & vpFlatTax) != 0 && whole > 0 && LuIntValue(*this, "LuPersVersSteuerPausch") != 0 &&
        flatRate > 0) {
      // The flat-rate tax is that percent of the whole premium: 4 percent of 1000 adds 40.
      c += flatRate * whole / 100;
    }
    if (c > 0 && HasInterval() && start > 0) {
      if (LuIntValue(*this, "LuPersVersBeitragIntervall") == kIntervalOnce) {
        const int year = YearOf(start);
        // A one-off premium is one flow on the start date when its year lies in the range.
        if (year >= yearFrom && year <= yearTo) GetLQTable().AddFlow(start, ToIndex(start, c));
      } else if (const int months = IntervalMonths(); months > 0) {
        const TDateTime end = GetPremiumEnd();
        // The window runs from 1 Jan of yearFrom, or the later start, to 31 Dec of yearTo, or the
        // earlier premium end.
        const TDateTime s = std::max(EncodeDate(yearFrom, 1, 1), start);
        TDateTime x = EncodeDate(yearTo, 12, 31);
        if (end > 0 && end < x) x = end;
        const TDateTime first = DueDateOnOrBefore(s);
        if (first > 0) {
          TDateTime last = NextDueDateAfter(x);
          if (last <= 0) last = DueDateOnOrBefore(x);
          // Counts the due dates from first to last. Example: quarterly from 1 Jan 2021 with last
          // 1 Jan 2022 and WholeMonthsBetween 12 gives n = 5; the fifth segment starts after x and
          // yields no flow.
          const int n = first <= last ? WholeMonthsBetween(first, last) / months + 1 : 0;
          TDateTime r = s;
          for (int k = 1; k <= n; ++k) {
            TDateTime next = IncMonthKeepDay(first, k * months, DayOf(start));
            // The last segment is cut at the window's end.
            if (next >= x) next = x + 1;
            const double amount = GetPremiumsInPeriod(parts, r, next - 1);
            // Each segment's apportioned premiums are booked on its first day, converted at that
            // day.
            if (amount != 0) GetLQTable().AddFlow(r, ToIndex(r, amount));
            r = next;
          }
        }
      }
    }
    // Runs per row inside the walk, so each row's payouts follow its premiums.
    if (withPayouts) FillPayoutLiquidity(yearFrom, yearTo);
  });
}

void LuPersVersicherung::FillPayoutLiquidity(int yearFrom, int yearTo) {
  if (!LuHasCurrentRow(*this)) return;
  LuPersVersicherungAusz& payouts = GetAuszahlungen();
  SyncDetail(payouts);
  LuForEachRow(payouts, [&] {
    const TDateTime date = LuDateValue(payouts, "LuPersVersAuszDatum");
    const int year = LuYearOrZero(date);
    // Undated payouts and those outside the years are left out.
    if (date <= 0 || year < yearFrom || year > yearTo) return;
    GetLQTable().AddFlow(date, -ToIndex(date, LuFloatValue(payouts, "LuPersVersAuszBetrag")));
  });
}

double LuPersVersicherung::GetLQAmount(int year, int code, bool plan, bool currentRowOnly) {
  // The list is emptied first: the sum below covers only this call's flows.
  GetLQTable().Clear();
  // Holder and entitled person are told apart for every policy row on its own.
  LuForRows(*this, currentRowOnly, [&] {
    const bool holder = IsHolder();
    const bool other = HasOtherBeneficiary();
    // Code 13 takes the holder's whole premium, code 14 the flat-rate tax of a holder with another
    // entitled person, code 5 outside planning the payouts of anyone but such a holder.
    if (code == 13 && holder) {
      FillPremiumLiquidity(year, year, false, true, vpWhole);
    } else if (code == 14 && holder && other) {
      FillPremiumLiquidity(year, year, false, true, vpFlatTax);
    } else if (code == 5 && !plan && !(holder && other)) {
      FillPayoutLiquidity(year, year);
    }
  });
  LuPersAssetsLQ& flows = GetLQTable();
  double sum = 0;
  LuForEachRow(flows, [&] { sum += flows.FieldByName("LuPersAssetsLQBetrag").AsFloat(); });
  // The sign is flipped: premiums, booked positive, return negative, and payouts, booked negative,
  // return positive.
  return -sum;
}

LuPersAssetsLQ& LuPersVersicherung::GetLQList(int yearFrom, int yearTo, bool currentRowOnly) {
  GetLQTable().Clear();
  LuForRows(*this, currentRowOnly, [&] {
    // Such a holder neither holds the savings nor receives the payouts, so the row adds nothing.
    if (IsHolder() && HasOtherBeneficiary()) return;
    FillPremiumLiquidity(yearFrom, yearTo, true, true, vpSavings);
  });
  return GetLQTable();
}

LuPersAssetsLQ& LuPersVersicherung::GetLQIncomeExpenseList(int yearFrom, int yearTo) {
  GetLQTable().Clear();
  // Walks every row whatever the current-row setting; only the holder pays premiums.
  LuForRows(*this, false, [&] {
    if (!IsHolder()) return;
    // A holder with another entitled person pays the whole premium and the flat-rate tax;
    // otherwise only the risk part counts as expense.
    const int parts = HasOtherBeneficiary() ? (vpWhole | vpFlatTax) : vpRisk;
    FillPremiumLiquidity(yearFrom, yearTo, false, true, parts);
  });
  return GetLQTable();
}

void LuPersVersicherung::GetPayoutYearRange(int& firstYear, int& lastYear) {
  firstYear = 0;
  lastYear = 0;
  if (LuHasCurrentRow(*this)) {
    LuPersVersicherungAusz& payouts = GetAuszahlungen();
    SyncDetail(payouts);
    // A pending edit is cancelled so the walk can move over the payout rows.
    if (LuIsEditing(payouts)) payouts.Cancel();
    payouts.DisableControls();
    // The guard re-enables the controls also when the walk throws; Run does it at once on the
    // normal path.
    TScopeExit enable([&] { payouts.EnableControls(); });
    LuForEachRow(payouts, [&] {
      const int year = LuYearOrZero(LuDateValue(payouts, "LuPersVersAuszDatum"));
      if (year <= 0) return;
      if (firstYear == 0 || year < firstYear) firstYear = year;
      if (year > lastYear) lastYear = year;
    });
    enable.Run();
  }
  // Empty dates add no year (rather than the year of day 0).
  const int startYear = LuYearOrZero(LuDateValue(*this, "LuPersVersBeginn"));
  const int endYear = LuYearOrZero(LuDateValue(*this, "LuPersVersEnde"));
  // The start can only lower the first year and the end only raise the last.
  if (startYear > 0 && (firstYear == 0 || startYear < firstYear)) firstYear = startYear;
  if (endYear > lastYear) lastYear = endYear;
}

// --- tax values

double LuPersVersicherung::GetTaxValue(int position, int year) {
  return TaxValueThroughTaxValues(position, year);
}

void LuPersVersicherung::GetTaxValues(const LuTaxPositionSet& positions, int year,
                                      LuTaxValues& values) {
  // Every asked position starts at 0 whether or not a row adds to it; with none asked nothing is
  // read.
  std::vector<int> wanted;
  LuForEachPosition(positions, [&](size_t n) {
    wanted.push_back(static_cast<int>(n));
    values[n] = 0;
  });
  if (wanted.empty()) return;
  const TDateTime yearStart = EncodeDate(year, 1, 1);
  // Each position adds the same terms in the same order as if it were asked alone.
  LuForEachRowInPlace(*this, [&] {
    const TDateTime start = LuDateValue(*this, "LuPersVersBeginn");
    const TDateTime end = LuDateValue(*this, "LuPersVersEnde");
    // Rows whose start or end year excludes `year` add nothing; an empty date does not limit.
    if ((start > 0 && year < YearOf(start)) || (end > 0 && year > YearOf(end))) return;
    const bool holder = IsHolder();
    const bool other = HasOtherBeneficiary();
    LuWhrg& whrg = GetWhrg();
    SyncDetail(whrg);

    const int premiumPosition = LuIntValue(*this, "LuPersVersEstPosBeitrag");
    const double share = LuFloatValue(*this, "LuPersVersBeitragStl");
    bool premiumsRead = false;
    double premiums = 0;
    for (int position : wanted) {
      // A sole holder takes the share at the premium position; an entitled person who is not the
      // holder also at tpWages. A holder with another entitled person takes none.
      const bool premiumShare = (holder && !other && position == premiumPosition) ||
                                (!holder && (position == premiumPosition || position == tpWages));
      if (!premiumShare || !(share > 0)) continue;
      if (!premiumsRead) {
        // Read lazily once per row, only when some position takes a share.
        premiums = GetPremiumsInPeriod(vpWhole, yearStart, EncodeDate(year, 12, 31));
        premiumsRead = true;
      }
      // Example: premiums 1200 with share 40 add 480, converted at 1 Jan of the year.
      if (premiums != 0)
        values[position] += whrg.ToIndexCurrency(yearStart, premiums * share / 100);
    }
    // The holder of a policy with another entitled person gets no payouts.
    if (holder && other) return;
    const bool annuity = LuIntValue(*this, "LuPersVersRentenvertrag") != 0;
    const bool capitalWanted = positions.test(tpCapital);
    const bool flatTaxWanted = positions.test(tpFlatTaxCapital);
    // Annuities feed only tpOtherIncome; other policies need tpCapital or tpFlatTaxCapital, else
    // their payouts are not read.
    if (annuity ? !positions.test(tpOtherIncome) : !capitalWanted && !flatTaxWanted) return;

    LuPersVersicherungAusz& payouts = GetAuszahlungen();
    SyncDetail(payouts);
    double atCapital = 0;  // the year's taxable payouts flagged tax-free
    double atFlatTax = 0;  // and the others
    LuForEachRowInPlace(payouts, [&] {
      const TDateTime date = LuDateValue(payouts, "LuPersVersAuszDatum");
      if (date <= 0 || YearOf(date) != year) return;
      // The taxable part LuPersVersAuszStl, converted at the payout's date.
      const double taxable = whrg.ToIndexCurrency(date, LuFloatValue(payouts, "LuPersVersAuszStl"));
      if (annuity) {
        values[tpOtherIncome] += taxable;
      } else if (LuIntValue(payouts, "LuPersVersAuszSteuerfrei") != 0) {
        atCapital += taxable;
      } else {
        atFlatTax += taxable;
      }
    });
    if (annuity) return;
    if (capitalWanted) values[tpCapital] += atCapital;
    if (flatTaxWanted) values[tpFlatTaxCapital] += atFlatTax;
    // The linked loans' interest is deducted once in the year, spread over both positions.
    const double shareCapital =
        capitalWanted ? LoanShare(tpCapital, year, atCapital, atFlatTax) : 0;
    const double shareFlatTax =
        flatTaxWanted ? LoanShare(tpFlatTaxCapital, year, atCapital, atFlatTax) : 0;
    if (shareCapital == 0 && shareFlatTax == 0) return;
    LuPersVersZuPersKredit& links = GetKredite();
    // The loans answer in this object's tax-only mode.
    links.SetLoanTaxValuesOnly(TaxValuesOnly());
    SyncDetail(links);
    // A loan's tax amount is that of its year, whichever position asks.
    const int asking = shareCapital != 0 ? tpCapital : tpFlatTaxCapital;
    double interest = 0;
    LuForEachRowInPlace(links, [&] {
      CDbTable& loan = links.GetKredit();
      links.SyncDetail(loan);
      auto* asset = dynamic_cast<LuPersAssetBasis*>(&loan);
      // Loans without a row, or that are not assets, add no interest.
      if (asset != nullptr && LuHasCurrentRow(loan)) interest += asset->GetTaxValue(asking, year);
    });
    // Example: interest 200 with shares 0.75 and 0.25 takes 150 from tpCapital and 50 from
    // tpFlatTaxCapital.
    if (shareCapital != 0) values[tpCapital] -= interest * shareCapital;
    if (shareFlatTax != 0) values[tpFlatTaxCapital] -= interest * shareFlatTax;
  });
}

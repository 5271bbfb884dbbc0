// The repayment schedule computation of loans, without a database: interest periods aligned to
// the calendar, instalments by percentage or annuity, the payoff row, and the bounds that keep
// every schedule finite.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "domain/LuGlobalFunctions.h"
#include "domain/LuPersKredite.h"
#include "platform/base/FormatSettings.h"

namespace {

constexpr int kMonthly = 1;
constexpr int kQuarterly = 3;
constexpr int kYearly = 12;

LuKreditTerms Terms(TDateTime von, double zins, double tilgSatz, double rate, int payMonths,
                    int interestMonths) {
  LuKreditTerms terms;
  terms.Von = von;
  terms.Zins = zins;
  terms.TilgSatz = tilgSatz;
  terms.Rate = rate;
  terms.PaymentMonths = payMonths;
  terms.InterestMonths = interestMonths;
  return terms;
}

std::string Text(TDateTime date) { return DateToStr(date); }

struct Row {
  TDateTime Datum;
  double Zins;
  double Tilgung;
  double Rest;
};

void ExpectRow(const LuKreditPeriod& got, const Row& want) {
  EXPECT_EQ(Text(got.Datum), Text(want.Datum));
  EXPECT_DOUBLE_EQ(LuRoundTo(got.Zins, 2), want.Zins);
  EXPECT_DOUBLE_EQ(LuRoundTo(got.Tilgung, 2), want.Tilgung);
  EXPECT_DOUBLE_EQ(LuRoundTo(got.Rest, 2), want.Rest);
}

TEST(LuKreditSchedule, PeriodsFollowTheConditionsTerms) {
  struct Case {
    const char* Name;
    LuKreditTerms Terms;
    double Balance;
    std::vector<Row> First;  // the leading periods
  };
  const TDateTime jan1 = EncodeDate(2024, 1, 1);
  LuKreditTerms endsMay15 = Terms(jan1, 6, 2, 0, kMonthly, kQuarterly);
  endsMay15.Bis = EncodeDate(2024, 5, 15);
  LuKreditTerms laterFirstPayment = Terms(jan1, 6, 0, 700, kMonthly, kQuarterly);
  laterFirstPayment.ErsteZhlg = EncodeDate(2024, 5, 1);
  LuKreditTerms repaymentFree = Terms(jan1, 6, 0, 0, kMonthly, kQuarterly);
  repaymentFree.Tilgung = false;
  repaymentFree.Bis = EncodeDate(2024, 12, 31);

  const std::vector<Case> cases = {
      // 2 % a year of 120000 monthly: 200 per payment; 90 interest days per quarter.
      {"percentage",
       Terms(jan1, 6, 2, 0, kMonthly, kQuarterly),
       120000,
       {{EncodeDate(2024, 3, 31), 1800, 600, 119400},
        {EncodeDate(2024, 6, 30), 1791, 600, 118800}}},
      // An annuity's payments cover the interest first: 3 x 700 - 1800.
      {"annuity",
       Terms(jan1, 6, 0, 700, kMonthly, kQuarterly),
       120000,
       {{EncodeDate(2024, 3, 31), 1800, 300, 119700}}},
      // The last period ends with the condition.
      {"ends 15 May",
       endsMay15,
       120000,
       {{EncodeDate(2024, 3, 31), 1800, 600, 119400},
        {EncodeDate(2024, 5, 15), 895.5, 400, 119000}}},
      // Yearly interest from 1 March: one period up to the year's end, 300 interest days.
      {"yearly from March",
       Terms(EncodeDate(2024, 3, 1), 6, 0, 700, kMonthly, kYearly),
       120000,
       {{EncodeDate(2024, 12, 31), 6000, 10 * 700 - 6000, 119000}}},
      // A period without payment date adds its interest to the debt.
      {"first payment later",
       laterFirstPayment,
       120000,
       {{EncodeDate(2024, 3, 31), 1800, -1800, 121800},
        {EncodeDate(2024, 6, 30), 1827, 2 * 700 - 1827, 122227}}},
      // Without repayment the interest is paid and the debt stays.
      {"repayment-free",
       repaymentFree,
       50000,
       {{EncodeDate(2024, 3, 31), 750, 0, 50000}, {EncodeDate(2024, 6, 30), 750, 0, 50000}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    double balance = c.Balance;
    const std::vector<LuKreditPeriod> periods =
        LuKreditSchedulePeriods(c.Terms, c.Terms.Von, balance);
    ASSERT_GE(periods.size(), c.First.size());
    for (size_t i = 0; i < c.First.size(); ++i) ExpectRow(periods[i], c.First[i]);
  }
}

TEST(LuKreditSchedule, TheLastRowPaysOffOnThePaymentThatReachesTheDebt) {
  // 1000 at 6 %, 300 a month: after the first quarter 115 remain, which the payment of 1 April
  // pays off, with one day's interest.
  double balance = 1000;
  const std::vector<LuKreditPeriod> periods =
      LuKreditSchedulePeriods(Terms(EncodeDate(2024, 1, 1), 6, 0, 300, kMonthly, kQuarterly),
                              EncodeDate(2024, 1, 1), balance);
  ASSERT_EQ(periods.size(), 2u);
  ExpectRow(periods[0], {EncodeDate(2024, 3, 31), 15, 885, 115});
  ExpectRow(periods[1], {EncodeDate(2024, 4, 1), 0.02, 115, 0});
  EXPECT_EQ(balance, 0);

  // With a repayment percentage the instalments alone count: 3 % of 30000 is 75 a month, 225 a
  // quarter; the 75 left after 133 quarters go with the first payment of the next one.
  LuKreditTerms terms = Terms(EncodeDate(2024, 1, 1), 5, 3, 0, kMonthly, kQuarterly);
  balance = 30000;
  std::vector<LuKreditPeriod> rows = LuKreditSchedulePeriods(terms, terms.Von, balance);
  ASSERT_FALSE(rows.empty());
  const LuKreditPeriod& last = rows.back();
  const LuKreditPeriod& before = rows[rows.size() - 2];
  EXPECT_EQ(last.Rest, 0);
  EXPECT_DOUBLE_EQ(LuRoundTo(last.Tilgung, 2), LuRoundTo(before.Rest, 2));
  EXPECT_EQ(Text(last.Datum), "01.04.2057");
}

TEST(LuKreditSchedule, AnIntervalThatDoesNotDivideTheYearRunsOnIntoTheFollowingYears) {
  LuKreditTerms terms = Terms(EncodeDate(2024, 11, 1), 6, 0, 0, kMonthly, 5);
  terms.Tilgung = false;
  terms.Bis = EncodeDate(2026, 6, 30);
  double balance = 10000;
  std::vector<std::string> ends;
  for (const LuKreditPeriod& p : LuKreditSchedulePeriods(terms, terms.Von, balance)) {
    ends.push_back(Text(p.Datum));
  }
  // Months 5, 10, 15, 20, 25, 30 counted from January 2024.
  EXPECT_EQ(ends,
            (std::vector<std::string>{"31.03.2025", "31.08.2025", "31.01.2026", "30.06.2026"}));
}

TEST(LuKreditSchedule, OpenEndedSchedulesStopAtTheLimit) {
  const TDateTime start = EncodeDate(2024, 1, 1);
  const TDateTime limit = IncYear(start, kLuKreditScheduleYears);
  struct Case {
    const char* Name;
    LuKreditTerms Terms;
    double FirstTilgung;
  };
  LuKreditTerms repaymentFree = Terms(start, 6, 0, 0, kMonthly, kQuarterly);
  repaymentFree.Tilgung = false;
  const std::vector<Case> cases = {
      {"repayment-free without end", repaymentFree, 0},
      // A payment interval of no months makes no payments: the percentage repays nothing, the
      // annuity only adds interest.
      {"percentage, interval 0", Terms(start, 6, 2, 0, 0, kQuarterly), 0},
      {"annuity, interval -1", Terms(start, 6, 0, 700, -1, kQuarterly), -1800},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    double balance = 120000;
    const std::vector<LuKreditPeriod> periods = LuKreditSchedulePeriods(c.Terms, start, balance);
    ASSERT_EQ(periods.size(), 4u * kLuKreditScheduleYears);
    EXPECT_DOUBLE_EQ(periods.front().Tilgung, c.FirstTilgung);
    EXPECT_LT(periods.back().Datum, limit);
    EXPECT_GT(balance, 0);
  }
}

TEST(LuKreditSchedule, APayoffThatGainsNothingOnTheDebtSettlesAtThePeriodsEnd) {
  const TDateTime start = EncodeDate(2024, 1, 1);
  const LuKreditPeriod period{EncodeDate(2024, 3, 31), 1800, 5000, 4000};
  struct Case {
    const char* Name;
    LuKreditTerms Terms;
    double Instalment;
  };
  const std::vector<Case> cases = {
      // 12 % of 4000 accrue 40 a month, more than the instalment.
      {"instalment below interest", Terms(start, 12, 0, 30, kMonthly, kQuarterly), 30},
      {"no payments", Terms(start, 6, 0, 700, 0, kQuarterly), 700},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const LuKreditPeriod payoff = LuKreditPayoff(c.Terms, c.Instalment, start, start, period);
    EXPECT_EQ(Text(payoff.Datum), "31.03.2024");
    EXPECT_EQ(payoff.Zins, 1800);
    EXPECT_EQ(payoff.Tilgung, 4000);
    EXPECT_EQ(payoff.Rest, 0);
  }
  // A payment that reaches the debt: dated on it, with the interest up to it.
  // A payment that reaches the debt: dated on it, with the interest up to it (the third payment,
  // 3 x 1400 less 4000 * 6 % * 61 / 360).
  const LuKreditPeriod paid =
      LuKreditPayoff(Terms(start, 6, 0, 1400, kMonthly, kQuarterly), 1400, start, start, period);
  EXPECT_EQ(Text(paid.Datum), "01.03.2024");
  EXPECT_DOUBLE_EQ(LuRoundTo(paid.Zins, 2), 40.67);
}

}  // namespace

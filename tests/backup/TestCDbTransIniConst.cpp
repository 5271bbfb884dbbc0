/*
 * Checks the backup plan's weekday masks. PlanWeekday numbers Monday 1 through Sunday 7, and bit d
 * of a mask plans day d. NextPlanDate gives the next planned date whose time is still strictly
 * ahead of now, or 0 when nothing is planned.
 */
#include <gtest/gtest.h>

#include "backup/CDbTransIniConst.h"
#include "platform/base/FormatSettings.h"

namespace {

// 4 March 2024 is a Monday.
TDateTime Day(int day, int hour = 0, int minute = 0) {
  return EncodeDateTime(2024, 3, day, hour, minute, 0, 0);
}

TEST(PlanDays, IsPlanDayAndNextPlanDay) {
  EXPECT_EQ(PlanWeekday(Day(4)), 1);
  EXPECT_EQ(PlanWeekday(Day(10)), 7);
  EXPECT_TRUE(IsPlanDay(PLAN_DAY_MONDAY, 1));
  EXPECT_TRUE(IsPlanDay(PLAN_DAY_SUNDAY, 7));
  EXPECT_FALSE(IsPlanDay(PLAN_DAY_MONDAY, 2));
  // Bit 0 and days outside 1..7 are never planned.
  EXPECT_FALSE(IsPlanDay(0xFFFF, 0));
  EXPECT_FALSE(IsPlanDay(0xFFFF, 8));
  EXPECT_FALSE(IsPlanDay(0xFFFF, -1));

  EXPECT_EQ(NextPlanDay(PLAN_DAY_MONDAY, 1), 1);  // the same day a week later
  // From Saturday (6), Monday|Sunday next plans Sunday; from Sunday (7) it wraps round to Monday.
  EXPECT_EQ(NextPlanDay(PLAN_DAY_MONDAY | PLAN_DAY_SUNDAY, 6), 7);
  EXPECT_EQ(NextPlanDay(PLAN_DAY_MONDAY | PLAN_DAY_SUNDAY, 7), 1);
  EXPECT_EQ(NextPlanDay(PLAN_DAY_WEDNESDAY | PLAN_DAY_FRIDAY, 3), 5);
  EXPECT_EQ(NextPlanDay(0, 3), 0);
  EXPECT_EQ(NextPlanDay(1, 3), 0);  // bit 0 alone plans nothing
}

TEST(PlanDays, NextPlanDate) {
  struct Case {
    const char* What;
    int Mask;
    TDateTime Now;
    TDateTime Time;
    TDateTime Expected;
  };
  const TDateTime ten = EncodeTime(10, 0, 0, 0);
  // Masks are bit sums: 130 = 2 + 128 plans Monday and Sunday, and 254 plans bits 1 to 7. Monday
  // 09:00 with time 10:00 gives that same Monday, since 10:00 is still ahead.
  const Case cases[] = {
      {"Monday only, saved Monday 09:00", 2, Day(4, 9), ten, Day(4)},
      {"Monday only, saved Monday 10:00 (not strictly earlier)", 2, Day(4, 10), ten, Day(11)},
      {"Monday only, saved Monday 10:01", 2, Day(4, 10, 1), ten, Day(11)},
      {"Sunday only, saved Wednesday", 128, Day(6, 12), ten, Day(10)},
      {"Sunday only, saved Sunday after the time", 128, Day(10, 11), ten, Day(17)},
      {"Sunday only, saved Sunday before the time", 128, Day(10, 9), ten, Day(10)},
      {"Monday and Sunday, Saturday", 130, Day(9, 9), ten, Day(10)},
      {"Monday and Sunday, Sunday after the time", 130, Day(10, 11), ten, Day(11)},
      {"Tuesday only, Friday (over the week end)", 4, Day(8, 9), ten, Day(12)},
      {"every day, after the time", 254, Day(5, 23), ten, Day(6)},
      {"no day", 0, Day(4, 9), ten, 0},
      {"bit 0 only", 1, Day(4, 9), ten, 0},
      {"time 00:00 is never later than now", 2, Day(4, 0), 0, Day(11)},
  };
  for (const Case& c : cases) {
    // The expected value is the bare date at midnight; the planned time is not added to it.
    EXPECT_EQ(NextPlanDate(c.Mask, c.Now, c.Time), c.Expected) << c.What;
  }
  // The date part of the time value does not count.
  EXPECT_EQ(NextPlanDate(2, Day(4, 9), Day(1, 10)), Day(4));
}

}  // namespace

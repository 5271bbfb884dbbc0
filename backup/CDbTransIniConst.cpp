/*
 * Gives the backup plan's weekday rules over a day mask (bit n for weekday n, Monday 1 to Sunday
 * 7) and resolves paths from qmDBTrans.ini. NextPlanDate uses PlanWeekday, IsPlanDay and
 * NextPlanDay to find the next backup date.
 */
#include "backup/CDbTransIniConst.h"

#include <cmath>

namespace {

// Milliseconds since midnight, so that equal times of day compare equal despite rounding.
long long MillisecondsOfDay(TDateTime value) { return std::llround(TimeOf(value) * 86400000.0); }

}  // namespace

// Shifts Sunday 1 to 7 and Monday 2 to 1, e.g. (1 + 5) % 7 + 1 = 7.
int PlanWeekday(TDateTime value) {
  // DayOfWeek counts 1 Sunday .. 7 Saturday.
  return (DayOfWeek(value) + 5) % 7 + 1;
}

bool IsPlanDay(int dayMask, int day) {
  if (day < 1 || day > 7) return false;
  return (dayMask & (1 << day)) != 0;
}

int NextPlanDay(int dayMask, int day) {
  for (int step = 1; step <= 7; ++step) {
    // Wraps cyclically, e.g. day 7, step 1 gives 1; the extra + 7 keeps the result positive for a
    // day below 1.
    const int candidate = ((day - 1 + step) % 7 + 7) % 7 + 1;
    if (IsPlanDay(dayMask, candidate)) return candidate;
  }
  return 0;
}

TDateTime NextPlanDate(int dayMask, TDateTime now, TDateTime timeOfDay) {
  const int today = PlanWeekday(now);
  const TDateTime date = DateOf(now);
  if (IsPlanDay(dayMask, today) && MillisecondsOfDay(now) < MillisecondsOfDay(timeOfDay)) {
    return date;
  }
  const int next = NextPlanDay(dayMask, today);
  if (next == 0) return 0;
  // Example: today Friday (5), next Monday (1) gives date + 3; next equal to today gives date + 7.
  return next > today ? date + (next - today) : date + (next + 7 - today);
}

std::string ResolveTransPath(const std::string& rootDir, const std::string& path) {
  if (path.empty() || path.front() == '/') return path;
  return rootDir + "bin/" + path;
}

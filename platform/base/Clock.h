// The process-wide clock. Nothing in the system reads the system time directly: everything asks
// this clock, and tests set it to a fixed moment.
#pragma once

#include <functional>

#include "platform/base/DateTime.h"

TDateTime Now();
TDateTime Date();  // today, time of day 0
TDateTime Time();  // the time of day alone

// Replaces the clock's source; an empty function returns to the system time.
void SetClockSource(std::function<TDateTime()> source);
// Shorthand for tests: the clock stands still at the given moment.
void SetFixedNow(TDateTime value);
void ResetClock();

/*
 * Serves the current date-time to the whole process from a replaceable source held behind a mutex,
 * and reads the local system clock when no source is set. Now copies the source under the lock and
 * calls the copy outside it, so a source may take its time or replace the clock itself.
 */
#include "platform/base/Clock.h"

#include <chrono>
#include <ctime>
#include <mutex>

namespace {

std::mutex& ClockMutex() {
  static std::mutex mutex;
  return mutex;
}

std::function<TDateTime()>& ClockSource() {
  static std::function<TDateTime()> source;
  return source;
}

// The local wall-clock time as a date-time value, to the millisecond.
TDateTime SystemNow() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()) % 1000;
  std::tm local{};
  localtime_r(&seconds, &local);
  // A leap second (tm_sec 60) is given as 59 because EncodeTime refuses 60; a negative millisecond
  // remainder before the epoch becomes 0.
  return EncodeDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                        local.tm_min, local.tm_sec < 60 ? local.tm_sec : 59,
                        static_cast<int>(ms.count() < 0 ? 0 : ms.count()));
}

}  // namespace

TDateTime Now() {
  std::function<TDateTime()> source;
  {
    std::lock_guard<std::mutex> lock(ClockMutex());
    source = ClockSource();
  }
  return source ? source() : SystemNow();
}

TDateTime Date() { return DateOf(Now()); }

TDateTime Time() { return TimeOf(Now()); }

void SetClockSource(std::function<TDateTime()> source) {
  std::lock_guard<std::mutex> lock(ClockMutex());
  ClockSource() = std::move(source);
}

void SetFixedNow(TDateTime value) {
  SetClockSource([value] { return value; });
}

void ResetClock() { SetClockSource({}); }

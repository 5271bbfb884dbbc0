// Names in the transfer configuration qmDBTrans.ini and in the backup plan INI, and the weekday
// rule of the weekly backup plan.
#pragma once

#include <string>

#include "platform/base/DateTime.h"

// qmDBTrans.ini, below the installation root.
inline constexpr const char* DBTRANS_INI_FILE = "bin/config/qmDBTrans.ini";
inline constexpr const char* DBTRANS_SEC_SERVICES = "SERVICES";
inline constexpr const char* DBTRANS_KEY_COUNT = "COUNT";
inline constexpr const char* DBTRANS_SEC_SERVICE = "SERVICE";  // + number from 1
inline constexpr const char* DBTRANS_KEY_NAME = "NAME";
inline constexpr const char* DBTRANS_KEY_RESTARTFORPLAN = "RESTARTFORPLAN";
inline constexpr const char* DBTRANS_KEY_STOPFORRESTORE = "STOPFORRESTORE";
inline constexpr const char* DBTRANS_SEC_BACKUP = "BACKUP";
inline constexpr const char* DBTRANS_SEC_RESTORE = "RESTORE";
inline constexpr const char* DBTRANS_KEY_DEFAULTFILE = "DEFAULTFILE";
inline constexpr const char* DBTRANS_SEC_PLAN = "PLAN";
inline constexpr const char* DBTRANS_KEY_INIPATH = "INIPATH";
inline constexpr const char* DBTRANS_SEC_DBTRANS = "DBTRANS";
inline constexpr const char* DBTRANS_KEY_TRANSAPP = "TRANSAPP";
// The value that switches a service flag on; any other text is off.
inline constexpr const char* DBTRANS_FLAG_ON = "1";

// A path of qmDBTrans.ini as the programs use it: an absolute path as written, a relative one
// below the programs' folder (`rootDir` + "bin/"), so that an installation can be moved; empty
// stays empty.
std::string ResolveTransPath(const std::string& rootDir, const std::string& path);

// The plan INI named by [PLAN] INIPATH.
inline constexpr const char* PLAN_SEC_PLAN = "PLAN";
inline constexpr const char* PLAN_KEY_ACTIVE = "ACTIVE";
inline constexpr const char* PLAN_KEY_FILENAME = "FILENAME";
inline constexpr const char* PLAN_KEY_TIME = "TIME";
inline constexpr const char* PLAN_KEY_DAYS = "DAYS";
inline constexpr const char* PLAN_KEY_NEXT = "NEXT";
inline constexpr const char* PLAN_ACTIVE_ON = "1";
inline constexpr const char* PLAN_ACTIVE_OFF = "0";

// Day mask bits: Monday 2, Tuesday 4, ... Sunday 128 (bit n for weekday n, Monday = 1).
inline constexpr int PLAN_DAY_MONDAY = 2;
inline constexpr int PLAN_DAY_TUESDAY = 4;
inline constexpr int PLAN_DAY_WEDNESDAY = 8;
inline constexpr int PLAN_DAY_THURSDAY = 16;
inline constexpr int PLAN_DAY_FRIDAY = 32;
inline constexpr int PLAN_DAY_SATURDAY = 64;
inline constexpr int PLAN_DAY_SUNDAY = 128;

// Weekday of a date, Monday 1 to Sunday 7.
int PlanWeekday(TDateTime value);
// Bit `day` of the mask for day 1 to 7; false for any other day.
bool IsPlanDay(int dayMask, int day);
// The first planned weekday among day + 1 ... day + 7 (counted cyclically through 1 to 7; the
// last candidate is `day` itself a week later); 0 when none.
int NextPlanDay(int dayMask, int day);
// The date of the next planned backup: today when today is planned and the time of day of `now`
// is strictly earlier than `timeOfDay`; else the next planned weekday; 0 when none is planned.
TDateTime NextPlanDate(int dayMask, TDateTime now, TDateTime timeOfDay);

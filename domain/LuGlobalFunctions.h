// The domain routines every holding leans on: conversions between the index currency and EUR,
// the fixed DEM/EUR factor, the 30/360 day count, compound growth over years, rounding of money,
// id-to-label lookups in the small catalogues, helpers on variant arrays, and the check of an
// option value against its type.
//
// Nothing is cached outside a pass (LuPassCache below): every conversion and every lookup reads
// the database anew.
#pragma once

#include <string>

#include "platform/base/DateTime.h"
#include "platform/base/Variant.h"

// Values that stay the same while one pass of work runs, such as the recalculation service's pass
// over the marked assessments: the options, the index currency, the euro's rates, the template of
// a year. While a LuPassCache is open in the process, each such value is read once and kept; all
// of it is forgotten when a pass cache opens or the last one closes, and whenever this process
// writes an option, a currency or a rate. Without an open pass cache nothing is kept, and every
// read runs its own SELECT. The cache may be opened on one thread and used on another.
class LuPassCache {
 public:
  LuPassCache();
  ~LuPassCache();
  LuPassCache(const LuPassCache&) = delete;
  LuPassCache& operator=(const LuPassCache&) = delete;

  static bool IsOpen();
  // The value kept under `key`; false when there is none or no pass cache is open.
  static bool Find(const std::string& key, Variant& value);
  // Keeps `value` under `key` while a pass cache is open; without one it does nothing.
  static void Keep(const std::string& key, const Variant& value);
  // Forgets everything kept (a change of what was read).
  static void Forget();
};

// The fixed factor of the Deutsche Mark to the euro.
constexpr long double kLuDemPerEur = 1.95583L;

// `amount` (in the index currency) in EUR at `date`, and back; the amount unchanged when there
// is no currency "EUR". A conversion that needs a rate and finds none raises the message of
// LuWhrg::ToIndexCurrency.
double LuIndexToEur(TDateTime date, double amount);
double LuEurToIndex(TDateTime date, double amount);
// x / 1.95583 and x * 1.95583, computed in extended precision.
double LuDemToEur(double x);
double LuEurToDem(double x);

// The interest days from `from` to `to`, both counted, months of 30 days; days after the 30th
// count as the 30th, and with `monthEndAs30` every month's last day as well (so the end of
// February counts as the 30th). 0 when `to` lies before `from`.
int LuDays360(bool monthEndAs30, TDateTime from, TDateTime to);
// `value` grown by `ratePercent` per year from `yearFrom` to `yearTo`; the value itself for a
// zero rate or a span that is not positive.
double LuCompoundValue(int yearFrom, int yearTo, double value, double ratePercent);
// `value` rounded to `places` decimal places: value / 10^-places to the nearest whole number, an
// exact half to the even neighbour, times 10^-places (money 2 places, shares 4). The result is
// the double nearest to that decimal, as a DECIMAL column of that scale reads it back.
double LuRoundTo(double value, int places);

// LuIntervallBez of interval `id`; empty when there is none.
std::string LuIntervallBez(int id);
// LuBetTypBez of holding kind `id` (LuBeteiligungsArt); empty when there is none.
std::string LuBeteiligungsArtBez(int id);
// Every LuEASonstGrpId in the order the table is read; an empty array for an empty table.
Variant LuEASonstGruppeIds();
// The holding-kind codes of the cash-flow queries, 1 to 8.
Variant LuAllKindIds();

// Whether `value` equals `list` (not an array) or one of its elements (variant comparison).
bool LuVarInList(const Variant& value, const Variant& list);
// result := the elements of `source` that are not among `excluded`, in their order; `source`
// itself when it is no array.
void LuVarArrayExclude(const Variant& excluded, const Variant& source, Variant& result);

// Converts `value` to the variant type of option type `type` (0 integer, 1 boolean, 3 date,
// 6 float, 2, 4 and 5 text; other types are not checked); EPlain "Der eingegebene Wert ist
// ungültig!" when it does not convert.
void LuCheckValueType(const Variant& value, int type);

// True for a name that may be written into SQL as a table or column name: a letter or "_"
// first, then letters, digits and "_", at most 64 characters.
bool LuIsPlainIdentifier(const std::string& name);

// The income-tax tariffs of the years, the solidarity surcharge and the flat tax on capital
// income.
#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include "domain/LuGlobalFunctions.h"
#include "domain/LuPersonen.h"
#include "domain/LuRowHelpers.h"
#include "framework/BsNumbers.h"
#include "framework/CDbTableColumns.h"
#include "framework/CStatementDefinition.h"
#include "platform/Exceptions.h"
#include "platform/FormatSettings.h"
#include "taxengine/LuEStHelpers.h"
#include "taxengine/LuPersEstAssetManager.h"
#include "taxengine/LuPersEstVeranlagungen.h"

using namespace luest;

// --- tariffs -------------------------------------------------------------------------------------

double LuEStVeranlagung::BusinessIncomeShare() {
  LuPersEStVeranlagung& persons = GetPersons();
  SyncDetail(persons);
  if (!persons.Active()) return 0;
  double business = 0;
  double incomes = 0;
  for (persons.First(); !persons.Eof(); persons.Next()) {
    double own = 0;
    for (int n : {1, 2, 3}) own += persons.GetPosValue(n, false);
    business += own;
    // The incomes as the total of incomes adds them up (wages less expenses and deductions,
    // other income less its expenses), read as stored.
    const double wages = persons.GetPosValue(4, false) - persons.GetPosValue(23, false) -
                         persons.GetPosValue(27, false);
    const double other = persons.GetPosValue(7, false) - persons.GetPosValue(37, false);
    incomes += own + wages + persons.GetPosValue(5, false) + persons.GetPosValue(6, false) + other +
               persons.GetPosValue(21, false) - persons.GetPosValue(22, false);
  }
  if (incomes <= 0) return 0;
  return std::clamp(business / incomes, 0.0, 1.0);
}

namespace {

// One zone of a year's tariff: the tax is 0 (free), a polynomial of the auxiliary value
// t = (z - Shift) * 0.0001 - Offset, (A t + B) t + C (progressive), or A z - C (linear).
enum class ZoneKind { kFree, kProgressive, kLinear };

struct TariffZone {
  ZoneKind Kind;
  double Upper;  // the zone's bound; the last zone of a year has none
  double Shift;
  double Offset;
  double A;
  double B;
  double C;
};

struct YearTariff {
  int First;
  int Last;
  bool UpperIncluded;  // up to 2000 a zone runs up to and including its bound, later excluding it
  std::vector<TariffZone> Zones;
};

constexpr double kNoBound = 0;

TariffZone Free(double upper) { return {ZoneKind::kFree, upper, 0, 0, 0, 0, 0}; }
TariffZone Progressive(double upper, double shift, double offset, double a, double b, double c) {
  return {ZoneKind::kProgressive, upper, shift, offset, a, b, c};
}
TariffZone Linear(double upper, double rate, double less) {
  return {ZoneKind::kLinear, upper, 0, 0, rate, 0, less};
}

// The tariffs of the years in DM up to 2001 and in euro from 2002; 2010's holds for every later
// year.
const std::vector<YearTariff>& Tariffs() {
  static const std::vector<YearTariff> tariffs = {
      {1997,
       1997,
       true,
       {Free(12095), Progressive(55727, 0, 1.2042, 86.63, 2590, 0),
        Progressive(120041, 0, 5.5674, 151.91, 3346, 12949), Linear(kNoBound, 0.53, 22842)}},
      {1998,
       1998,
       true,
       {Free(12365), Progressive(58643, 0, 1.2312, 91.19, 2590, 0),
        Progressive(120041, 0, 5.859, 151.96, 3434, 13938), Linear(kNoBound, 0.53, 22843)}},
      {1999,
       1999,
       true,
       {Free(13067), Progressive(17063, 13014, 0, 350.35, 2390, 0),
        Progressive(66365, 17010, 0, 101.31, 2670, 1011),
        Progressive(120041, 66312, 0, 151.93, 3669, 16637), Linear(kNoBound, 0.53, 22886)}},
      {2000,
       2000,
       true,
       {Free(13499), Progressive(17459, 13446, 0, 262.76, 2290, 0),
        Progressive(114695, 17442, 0, 133.74, 2500, 957), Linear(kNoBound, 0.51, 20575)}},
      {2001,
       2001,
       false,
       {Free(14094), Progressive(18090, 14040, 0, 387.89, 1990, 0),
        Progressive(107569, 18036, 0, 142.49, 2300, 857), Linear(kNoBound, 0.485, 19299)}},
      {2002,
       2003,
       false,
       {Free(7236), Progressive(9252, 7200, 0, 768.85, 1990, 0),
        Progressive(55008, 9216, 0, 278.65, 2300, 432), Linear(kNoBound, 0.485, 9872)}},
      {2004,
       2004,
       false,
       {Free(7665), Progressive(12740, 7664, 0, 793.1, 1600, 0),
        Progressive(52152, 12739, 0, 265.78, 2405, 1016), Linear(kNoBound, 0.45, 8845)}},
      // The top rate of 2007 and 2008 above 250,000 euros: ZoneTax.
      {2005,
       2008,
       false,
       {Free(7665), Progressive(12740, 7664, 0, 883.74, 1500, 0),
        Progressive(52152, 12739, 0, 228.74, 2397, 989), Linear(kNoBound, 0.42, 7914)}},
      {2009,
       2009,
       false,
       {Free(7835), Progressive(13140, 7834, 0, 939.68, 1400, 0),
        Progressive(52552, 13139, 0, 228.74, 2397, 1007), Linear(250401, 0.42, 8064),
        Linear(kNoBound, 0.45, 15576)}},
      {2010,
       std::numeric_limits<int>::max(),
       false,
       {Free(8005), Progressive(13470, 8004, 0, 912.17, 1400, 0),
        Progressive(52882, 13469, 0, 228.74, 2397, 1038), Linear(250731, 0.42, 8172),
        Linear(kNoBound, 0.45, 15694)}},
  };
  return tariffs;
}

// The tax of z by the zones of one year's tariff.
double TariffTax(const YearTariff& tariff, double z) {
  for (size_t i = 0; i < tariff.Zones.size(); ++i) {
    const TariffZone& zone = tariff.Zones[i];
    const bool last = i + 1 == tariff.Zones.size();
    if (!last && !(tariff.UpperIncluded ? z <= zone.Upper : z < zone.Upper)) continue;
    switch (zone.Kind) {
      case ZoneKind::kFree:
        return 0;
      case ZoneKind::kProgressive: {
        const double t = (z - zone.Shift) * 0.0001 - zone.Offset;
        return (zone.A * t + zone.B) * t + zone.C;
      }
      case ZoneKind::kLinear:
        return zone.A * z - zone.C;
    }
  }
  return 0;
}

}  // namespace

double LuEStVeranlagung::ZoneTax(int y, double z, bool rounding) {
  if ((y == 2007 || y == 2008) && z > 250000) {
    const double tax = 0.45 * z - 15414;
    if (y == 2008) return tax;
    // 2007: the top rate applies to business income only in part; the relief is 3 % of the
    // excess over 250,000 euros in the share of business income.
    double relief = 0.03 * (z - 250000) * BusinessIncomeShare();
    if (rounding) relief = std::ceil(relief);
    return tax - relief;
  }
  for (const YearTariff& tariff : Tariffs()) {
    if (y >= tariff.First && y <= tariff.Last) return TariffTax(tariff, z);
  }
  return 0;
}

double LuEStVeranlagung::GetSurcharge(double tax) {
  const int y = std::max(GetJahr(), 1997);
  const bool joint = IsJoint();
  double rate = 0.055;
  double limit = 0;
  if (y <= 1997) {
    rate = 0.075;
    limit = Conv(LuDemToEur(joint ? 2664 : 1332));
  } else if (y <= 2001) {
    limit = Conv(LuDemToEur(joint ? 3672 : 1836));
  } else {
    limit = Conv(joint ? 1944 : 972);
  }
  if (tax <= limit) return 0;
  return DropFractionsOfCent(std::min(tax * rate, 0.2 * (tax - limit)));
}

double LuEStVeranlagung::GetTariffTax(bool rounding, double x, double& soli, double& averageRate) {
  soli = 0;
  averageRate = 0;
  if (x <= 0) return 0;
  const int y = std::max(GetJahr(), 1997);
  const bool joint = IsJoint();
  double h = ToEur(x);
  if (joint) h = h / 2;
  double z = 0;
  if (y <= 2001) {
    z = LuEurToDem(h);
    if (rounding) z = std::trunc(z / 54) * 54;
    if (y == 2001) z = z + 27;
  } else if (y <= 2003) {
    if (rounding) h = std::trunc(h / 36) * 36;
    z = h + 18;
  } else {
    z = rounding ? std::trunc(h) : h;
  }
  double tax = ZoneTax(y, z, rounding);
  if (tax <= 0) return 0;
  if (y <= 2001) tax = LuDemToEur(tax);
  tax = Conv(tax);
  if (rounding) tax = std::trunc(tax);
  if (joint) tax = tax * 2;
  soli = GetSurcharge(tax);
  averageRate = tax / x * 100;
  return tax;
}

double LuEStVeranlagung::GetFlatCapitalTax(double capitalIncome, double& soli) {
  soli = 0;
  if (capitalIncome <= 0 || GetJahr() < 2009) return 0;
  const double tax = capitalIncome * 0.25;
  if (tax > 0) soli = tax * 5.5 * 0.01;
  return tax;
}

double LuEStVeranlagung::GetMarginalRate(double x) {
  double soli = 0;
  double rate = 0;
  const double upper = GetTariffTax(false, x + 1, soli, rate);
  const double lower = GetTariffTax(false, x, soli, rate);
  return (upper - lower) * 100;
}

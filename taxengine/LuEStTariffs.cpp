// The income-tax tariffs of the years, the solidarity surcharge and the flat tax on capital
// income.
#include "taxengine/LuEStTariffs.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "domain/LuGlobalFunctions.h"

using luest::DropFractionsOfCent;

namespace {

// One zone of a year's tariff: the tax is 0 (free), a polynomial of the auxiliary value
// t = (z - Shift) / 10000, (A t + B) t + C (progressive), or A z - C (linear).
enum class ZoneKind { kFree, kProgressive, kLinear };

struct TariffZone {
  ZoneKind Kind;
  double Upper;  // the zone's bound; the last zone of a year has none
  double Shift;
  double A;
  double B;
  double C;
};

struct YearTariff {
  int First;
  int Last;
  bool UpperIncluded;  // up to 2000 a zone runs up to and including its bound, later excluding it
  // Up to 2003 the law cuts every product of the polynomial to three decimals.
  bool CutsToThousandths;
  std::vector<TariffZone> Zones;
};

constexpr double kNoBound = 0;

TariffZone Free(double upper) { return {ZoneKind::kFree, upper, 0, 0, 0, 0}; }
TariffZone Progressive(double upper, double shift, double a, double b, double c) {
  return {ZoneKind::kProgressive, upper, shift, a, b, c};
}
TariffZone Linear(double upper, double rate, double less) {
  return {ZoneKind::kLinear, upper, 0, rate, 0, less};
}

// The tariffs of the years in DM up to 2001 and in euro from 2002; 2010's holds for every later
// year.
const std::vector<YearTariff>& Tariffs() {
  static const std::vector<YearTariff> tariffs = {
      {1997,
       1997,
       true,
       true,
       {Free(12095), Progressive(55727, 12042, 86.63, 2590, 0),
        Progressive(120041, 55674, 151.91, 3346, 12949), Linear(kNoBound, 0.53, 22842)}},
      {1998,
       1998,
       true,
       true,
       {Free(12365), Progressive(58643, 12312, 91.19, 2590, 0),
        Progressive(120041, 58590, 151.96, 3434, 13938), Linear(kNoBound, 0.53, 22843)}},
      {1999,
       1999,
       true,
       true,
       {Free(13067), Progressive(17063, 13014, 350.35, 2390, 0),
        Progressive(66365, 17010, 101.31, 2670, 1011),
        Progressive(120041, 66312, 151.93, 3669, 16637), Linear(kNoBound, 0.53, 22886)}},
      {2000,
       2000,
       true,
       true,
       {Free(13499), Progressive(17495, 13446, 262.76, 2290, 0),
        Progressive(114695, 17442, 133.74, 2500, 957), Linear(kNoBound, 0.51, 20575)}},
      {2001,
       2001,
       false,
       true,
       {Free(14094), Progressive(18090, 14040, 387.89, 1990, 0),
        Progressive(107569, 18036, 142.49, 2300, 857), Linear(kNoBound, 0.485, 19299)}},
      {2002,
       2003,
       false,
       true,
       {Free(7236), Progressive(9252, 7200, 768.85, 1990, 0),
        Progressive(55008, 9216, 278.65, 2300, 432), Linear(kNoBound, 0.485, 9872)}},
      {2004,
       2004,
       false,
       false,
       {Free(7665), Progressive(12740, 7664, 793.1, 1600, 0),
        Progressive(52152, 12739, 265.78, 2405, 1016), Linear(kNoBound, 0.45, 8845)}},
      // The top rate of 2007 and 2008 above 250,000 euros: LuEStZoneTax.
      {2005,
       2008,
       false,
       false,
       {Free(7665), Progressive(12740, 7664, 883.74, 1500, 0),
        Progressive(52152, 12739, 228.74, 2397, 989), Linear(kNoBound, 0.42, 7914)}},
      {2009,
       2009,
       false,
       false,
       {Free(7835), Progressive(13140, 7834, 939.68, 1400, 0),
        Progressive(52552, 13139, 228.74, 2397, 1007), Linear(250401, 0.42, 8064),
        Linear(kNoBound, 0.45, 15576)}},
      {2010,
       std::numeric_limits<int>::max(),
       false,
       false,
       {Free(8005), Progressive(13470, 8004, 912.17, 1400, 0),
        Progressive(52882, 13469, 228.74, 2397, 1038), Linear(250731, 0.42, 8172),
        Linear(kNoBound, 0.45, 15694)}},
  };
  return tariffs;
}

// The zone of the year's tariff that z falls in.
const TariffZone& ZoneOf(const YearTariff& tariff, double z) {
  for (size_t i = 0; i + 1 < tariff.Zones.size(); ++i) {
    const TariffZone& zone = tariff.Zones[i];
    if (tariff.UpperIncluded ? z <= zone.Upper : z < zone.Upper) return zone;
  }
  return tariff.Zones.back();
}

// The tax of a zone in full double precision.
double ZoneTaxInDoubles(const TariffZone& zone, double z) {
  switch (zone.Kind) {
    case ZoneKind::kFree:
      return 0;
    case ZoneKind::kProgressive: {
      const double t = (z - zone.Shift) * 0.0001;
      return (zone.A * t + zone.B) * t + zone.C;
    }
    case ZoneKind::kLinear:
      return zone.A * z - zone.C;
  }
  return 0;
}

// The tax of a zone for a whole z in whole thousandths, each product cut to three decimals (the
// cut drops digits). Cutting doubles would go wrong wherever a product ends exactly on a
// thousandth: its double may lie just below and lose the thousandth. The coefficients have at
// most two decimals (rates three) and t = (z - Shift) / 10000 at most four, so every product is a
// whole number of millionths or ten-millionths.
double ZoneTaxInThousandths(const TariffZone& zone, int64_t z) {
  switch (zone.Kind) {
    case ZoneKind::kFree:
      return 0;
    case ZoneKind::kProgressive: {
      const int64_t t = z - std::llround(zone.Shift);        // ten-thousandths of t
      const int64_t a = std::llround(zone.A * 100);          // hundredths
      const int64_t at = a * t / 1000;                       // millionths cut to thousandths
      const int64_t sum = at + std::llround(zone.B) * 1000;  // thousandths
      const int64_t product = sum * t / 10000;               // ten-millionths cut to thousandths
      return static_cast<double>(product + std::llround(zone.C) * 1000) / 1000.0;
    }
    case ZoneKind::kLinear: {
      const int64_t rate = std::llround(zone.A * 1000);  // thousandths: the product needs no cut
      return static_cast<double>(rate * z - std::llround(zone.C) * 1000) / 1000.0;
    }
  }
  return 0;
}

// The largest base evaluated in thousandths: 0.53 z in thousandths stays far inside 64 bits.
constexpr double kLargestExactBase = 1e12;

}  // namespace

double LuEStZoneTax(int year, double z, bool rounding, double businessShare) {
  const int y = std::max(year, 1997);
  if ((y == 2007 || y == 2008) && z > 250000) {
    const double tax = 0.45 * z - 15414;
    if (y == 2008) return tax;
    // 2007: the top rate applies to business income only in part; the relief is 3 % of the
    // excess over 250,000 euros in the share of business income.
    double relief = 0.03 * (z - 250000) * std::clamp(businessShare, 0.0, 1.0);
    if (rounding) relief = std::ceil(relief);
    return tax - relief;
  }
  for (const YearTariff& tariff : Tariffs()) {
    if (y < tariff.First || y > tariff.Last) continue;
    const TariffZone& zone = ZoneOf(tariff, z);
    if (rounding && tariff.CutsToThousandths && std::trunc(z) == z &&
        std::fabs(z) <= kLargestExactBase) {
      return ZoneTaxInThousandths(zone, static_cast<int64_t>(z));
    }
    return ZoneTaxInDoubles(zone, z);
  }
  return 0;
}

bool LuEStNeedsBusinessShare(int year, bool joint, double income) {
  return year == 2007 && (joint ? income / 2 : income) > 250000;
}

double LuEStTariffTax(int year, bool joint, bool rounding, double income, double businessShare) {
  if (!(income > 0)) return 0;
  const int y = std::max(year, 1997);
  double h = joint ? income / 2 : income;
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
  double tax = LuEStZoneTax(y, z, rounding, businessShare);
  if (tax <= 0) return 0;
  if (y <= 2001) {
    // The law's tax of these years is whole DM; its euro value is cut to a whole euro below.
    if (rounding) tax = std::floor(tax);
    tax = LuDemToEur(tax);
  }
  if (rounding) tax = std::trunc(tax);
  if (joint) tax = tax * 2;
  return tax;
}

double LuEStWholeTax(int year, double tax) {
  if (!(tax > 0)) return 0;
  if (std::max(year, 1997) <= 2001) {
    // Taken to whole DM pfennigs first: a whole DM amount in euros does not come back exactly.
    const double dem = std::nearbyint(LuEurToDem(tax) * 100) / 100;
    tax = LuDemToEur(std::floor(dem));
  }
  return std::trunc(tax);
}

double LuEStSurcharge(int year, bool joint, double tax) {
  const int y = std::max(year, 1997);
  double rate = 0.055;
  double limit = 0;
  if (y <= 1997) {
    rate = 0.075;
    limit = LuDemToEur(joint ? 2664 : 1332);
  } else if (y <= 2001) {
    limit = LuDemToEur(joint ? 3672 : 1836);
  } else {
    limit = joint ? 1944 : 972;
  }
  if (!(tax > limit)) return 0;
  return DropFractionsOfCent(std::min(tax * rate, 0.2 * (tax - limit)));
}

double LuEStFlatCapitalTax(int year, double capitalIncome, double& soli) {
  soli = 0;
  if (!(capitalIncome > 0) || year < 2009) return 0;
  const double tax = capitalIncome * 0.25;
  // The surcharge, like every amount of tax, has no fractions of a cent.
  soli = DropFractionsOfCent(tax * 0.055);
  return tax;
}

double LuEStMarginalRate(int year, bool joint, double income, double businessShare, double step) {
  if (!(step > 0)) return 0;
  const double upper = LuEStTariffTax(year, joint, false, income + step, businessShare);
  const double lower = LuEStTariffTax(year, joint, false, income, businessShare);
  return (upper - lower) / step * 100;
}

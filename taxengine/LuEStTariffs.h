// The German income-tax tariff of every assessment year from 1997 on, the solidarity surcharge,
// the flat tax on capital income and the marginal rate, as plain functions of the year and the
// amounts: no table object, no database. Amounts are euros; the tariffs of the years up to 2001
// are evaluated in Deutsche Mark (1.95583 to the euro) and their results given back in euros. A
// year before 1997 is taxed as 1997, and every year after 2010 as 2010.
//
// LuEStVeranlagung's tariff methods convert the index currency and look up the year, the joint
// assessment and the business income share, and leave the rest to these functions.
#pragma once

#include <cmath>

namespace luest {

// Fractions of a cent are dropped; the small allowance keeps a product such as 5625 * 0.055
// (309.375, held as 309.37499...) from losing a cent it owes.
inline double DropFractionsOfCent(double amount) {
  return std::floor(amount * 100.0 + 1e-6) / 100.0;
}

}  // namespace luest

// The tax of the tariff base z (DM up to 2001, euro from 2002) by the zones of `year`, not yet
// rounded to a whole unit. With `rounding`, the years up to 2003 cut each product of the
// polynomial to three decimals, as their law says, computed exactly in whole thousandths; z is
// then a whole number, as the law's rounding of the income leaves it (a base with a fraction is
// evaluated without the cut). Without rounding nothing is cut. `businessShare` (0 to 1), the share
// of business income in the incomes, matters only for the top zone of 2007, whose relief it
// scales.
double LuEStZoneTax(int year, double z, bool rounding, double businessShare = 0);

// Whether the tax of `income` (euro, the whole income of a joint assessment) depends on the
// business income share: 2007 above 250,000 euros of (for a joint assessment, half the) income.
bool LuEStNeedsBusinessShare(int year, bool joint, double income);

// The income tax of the taxable income `income` (euro); joint by splitting (twice the tax of half
// the income). With `rounding` the income and the tax are rounded as the law of the year says: the
// base down to a multiple of 54 DM (plus 27 in 2001), of 36 euros (plus 18, 2002 and 2003) or to
// a whole euro, the tax down to a whole DM or euro; the euro value of a DM tax is cut to a whole
// euro as well. 0 for an income of 0 or less.
double LuEStTariffTax(int year, bool joint, bool rounding, double income, double businessShare = 0);

// An income tax (euro) assessed other than by the tariff itself (at the rate of a larger base,
// under the progression clause) cut to whole units as the law of the year cuts the tariff's tax:
// down to a whole DM up to 2001 and its euro value, like every year's, down to a whole euro.
// 0 for a tax of 0 or less.
double LuEStWholeTax(int year, double tax);

// The solidarity surcharge on the income tax `tax` (euro, the whole tax of a joint assessment):
// nothing up to the exemption limit of the year (1,332 DM, joint 2,664 DM, up to 1997; 1,836 and
// 3,672 DM up to 2001; 972 and 1,944 euros from 2002), above it 7.5 % (up to 1997) or 5.5 % of
// the tax but at most 20 % of the excess over the limit; fractions of a cent are dropped.
double LuEStSurcharge(int year, bool joint, double tax);

// The flat tax on the capital income `capitalIncome` (from 2009; 0 before and for no income),
// 25 %, with its surcharge of 5.5 % in `soli`, fractions of a cent dropped. Both in the currency
// of the income.
double LuEStFlatCapitalTax(int year, double capitalIncome, double& soli);

// The marginal rate in percent at `income` (euro): the step of the tariff without rounding from
// `income` to `income` + `step`, per euro of the step.
double LuEStMarginalRate(int year, bool joint, double income, double businessShare = 0,
                         double step = 1);

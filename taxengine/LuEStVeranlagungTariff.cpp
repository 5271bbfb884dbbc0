// The assessment's tariff methods: the index currency and the assessment's facts (year, joint
// assessment, business income share) around the tariffs of LuEStTariffs.h.
#include <algorithm>

#include "domain/LuPersAssets.h"
#include "domain/LuRowHelpers.h"
#include "taxengine/LuEStTariffs.h"
#include "taxengine/LuEStVeranlagung.h"
#include "taxengine/LuPersEStVeranlagung.h"

using namespace luest;

double LuEStVeranlagung::BusinessIncomeShare() {
  // The business incomes (tpAgriculture to tpSelfEmployment) as the persons' sum of them gives
  // them, read as stored.
  const double business = SumPersonValues(false);
  LuPersEStVeranlagung& persons = GetPersons();
  if (!persons.Active()) return 0;
  double incomes = business;
  for (persons.First(); !persons.Eof(); persons.Next()) {
    // The other incomes as the total of incomes adds them up (wages less expenses and
    // deductions, other income less its expenses), read as stored.
    const double wages = persons.GetPosValue(tpWages, false) -
                         persons.GetPosValue(tpEmployeeExpenses, false) -
                         persons.GetPosValue(tpPensionAllowance, false);
    const double other = persons.GetPosValue(tpOtherIncome, false) -
                         persons.GetPosValue(tpOtherIncomeExpenses, false);
    incomes += wages + persons.GetPosValue(tpCapital, false) +
               persons.GetPosValue(tpRental, false) + other +
               persons.GetPosValue(tpAddToIncomes, false) -
               persons.GetPosValue(tpSubtractFromIncomes, false);
  }
  if (incomes <= 0) return 0;
  return std::clamp(business / incomes, 0.0, 1.0);
}

// --- the assessment's tariff methods: the index currency and the assessment's facts --------------

double LuEStVeranlagung::GetSurcharge(double tax) {
  // Converted back, the euro surcharge keeps whole cents in the index currency as well.
  return DropFractionsOfCent(Conv(LuEStSurcharge(GetJahr(), IsJoint(), ToEur(tax))));
}

double LuEStVeranlagung::GetTariffTax(bool rounding, double x, double& soli, double& averageRate) {
  soli = 0;
  averageRate = 0;
  if (x <= 0) return 0;
  const int year = GetJahr();
  const bool joint = IsJoint();
  const double income = ToEur(x);
  const double share = LuEStNeedsBusinessShare(year, joint, income) ? BusinessIncomeShare() : 0;
  const double taxEur = LuEStTariffTax(year, joint, rounding, income, share);
  if (taxEur <= 0) return 0;
  const double tax = Conv(taxEur);
  soli = DropFractionsOfCent(Conv(LuEStSurcharge(year, joint, taxEur)));
  averageRate = tax / x * 100;
  return tax;
}

double LuEStVeranlagung::GetFlatCapitalTax(double capitalIncome, double& soli) {
  return LuEStFlatCapitalTax(GetJahr(), capitalIncome, soli);
}

double LuEStVeranlagung::GetMarginalRate(double x) {
  const int year = GetJahr();
  const bool joint = IsJoint();
  const double income = ToEur(x);
  // One unit of the index currency in euros: the step of the rate.
  const double step = ToEur(1);
  const double share =
      LuEStNeedsBusinessShare(year, joint, income + step) ? BusinessIncomeShare() : 0;
  return LuEStMarginalRate(year, joint, income, share, step);
}

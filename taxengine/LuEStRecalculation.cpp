// The recalculation of an assessment: incomes, deductions, allowances, taxable income and tax.
#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include "domain/LuEStMarks.h"
#include "domain/LuGlobalFunctions.h"
#include "domain/LuPersAssets.h"
#include "domain/LuPersonen.h"
#include "domain/LuRowHelpers.h"
#include "framework/BsNumbers.h"
#include "framework/CAppManaging.h"
#include "framework/CDbTableColumns.h"
#include "framework/CStatementDefinition.h"
#include "platform/base/Exceptions.h"
#include "platform/base/FormatSettings.h"
#include "platform/base/ScopeGuard.h"
#include "platform/sql/SQLConnection.h"
#include "taxengine/LuEStHelpers.h"
#include "taxengine/LuEStTariffs.h"
#include "taxengine/LuGroupWrites.h"
#include "taxengine/LuPersEstAssetManager.h"
#include "taxengine/LuPersEstVeranlagungen.h"

using namespace luest;

// --- recalculation -------------------------------------------------------------------------------

namespace {

// Restores the persons' AutoRecalc flag and the recalculation mark on every way out; defers the
// writes of the positions' values meanwhile, and forgets those not flushed when a step fails.
class RecalcGuard {
 public:
  RecalcGuard(LuEStVeranlagungPos& positions, LuPersEStVeranlagung& persons, bool& recalculating,
              double& eurToIndex, double& indexToEur)
      : positions_(positions),
        persons_(persons),
        saved_(persons.AutoRecalc),
        recalculating_(recalculating),
        eurToIndex_(eurToIndex),
        indexToEur_(indexToEur) {
    recalculating_ = true;
    eurToIndex_ = 0;
    indexToEur_ = 0;
    positions_.Writes.Defer();
    persons_.GetPositions().Writes.Defer();
  }
  ~RecalcGuard() {
    positions_.Writes.Discard();
    persons_.GetPositions().Writes.Discard();
    positions_.ForgetKeptRows();
    persons_.GetPositions().ForgetKeptRows();
    persons_.AutoRecalc = saved_;
    recalculating_ = false;
    eurToIndex_ = 0;
    indexToEur_ = 0;
  }
  RecalcGuard(const RecalcGuard&) = delete;
  RecalcGuard& operator=(const RecalcGuard&) = delete;

 private:
  LuEStVeranlagungPos& positions_;
  LuPersEStVeranlagung& persons_;
  bool saved_;
  bool& recalculating_;
  double& eurToIndex_;
  double& indexToEur_;
};

// While a joint assessment is recalculated, the person positions hold the rows of every person
// and scrolling the persons re-reads nothing: the positions are found by (link row, number)
// anyway, and otherwise each step over the persons would read a person's rows anew.
class AllPersonsPositions {
 public:
  explicit AllPersonsPositions(LuPersEStVeranlagung& persons)
      : persons_(persons), positions_(persons.GetPositions()) {
    if (!persons.Active() || persons.RecordCount() < 2 || positions_.InTransaction) return;
    std::vector<Variant> ids;
    const Variant values = persons.GetColumnValues("LuPersEStVeranlId", true);
    if (values.IsArray()) {
      for (const Variant& v : values.Items()) {
        if (!v.IsNull()) ids.push_back(v);
      }
    }
    if (ids.empty()) return;
    saved_ = positions_.Stmt->Clone(nullptr, true, true);
    syncDetails_ = persons.SyncDetailsOn;
    active_ = true;
    try {
      RestrictToLinkRows(*positions_.Stmt, ids);
      persons.SyncDetailsOn = false;
      TValueRestorer skip(positions_.SkipRelationRestriction, true);
      positions_.Reopen();
    } catch (...) {
      Restore();
      throw;
    }
  }
  ~AllPersonsPositions() {
    if (!active_) return;
    try {
      Restore();
    } catch (...) {
      // Closing a data set does not fail in practice; an error here must not replace the one
      // that may be unwinding.
    }
  }
  AllPersonsPositions(const AllPersonsPositions&) = delete;
  AllPersonsPositions& operator=(const AllPersonsPositions&) = delete;

 private:
  void Restore() {
    active_ = false;
    positions_.Stmt = std::move(saved_);
    persons_.SyncDetailsOn = syncDetails_;
    // Closed, the positions are read for the current person at the next synchronisation.
    positions_.Close();
  }

  LuPersEStVeranlagung& persons_;
  LuPersEStVeranlagungPos& positions_;
  std::unique_ptr<CStmt> saved_;
  bool syncDetails_ = true;
  bool active_ = false;
};

}  // namespace

TDateTime LuEStVeranlagung::YearEnd() { return EncodeDate(std::max(GetJahr(), 1), 12, 31); }

double LuEStVeranlagung::Conv(double euro) {
  if (!recalculating_) return LuEurToIndex(YearEnd(), euro);
  if (eurToIndex_ == 0) eurToIndex_ = LuEurToIndex(YearEnd(), 1.0);
  return euro * eurToIndex_;
}

double LuEStVeranlagung::ToEur(double amount) {
  if (!recalculating_) return LuIndexToEur(YearEnd(), amount);
  if (indexToEur_ == 0) indexToEur_ = LuIndexToEur(YearEnd(), 1.0);
  return amount * indexToEur_;
}

std::vector<CDbTable*> LuEStVeranlagung::ControlledTables() {
  LuPersEStVeranlagung& persons = GetPersons();
  return {this,     &GetPositions(),         &GetStructure(),
          &persons, &persons.GetPositions(), &persons.GetStructure()};
}

void LuEStVeranlagung::Recalculate() {
  ControlsGuard controls(ControlledTables());
  if (OnBeforeCalc) OnBeforeCalc(*this);
  LuPersEStVeranlagung& persons = GetPersons();
  GetPositions().ForgetKeptRows();
  persons.GetPositions().ForgetKeptRows();
  SyncDetail(persons);
  SyncPositions(*this, GetPositions());

  // 2. A row that is not marked but whose template no longer fits its year gets the year's
  // template as a change of the year would give it. Inside a server transaction, which keeps all
  // of the recalculation or nothing, the row is written once, with its results (step 10).
  bool postWithResults = false;
  if (GetJahr() > 0 && IntOf(*this, kLuEStMarkColumn) == 0 && !IsTemplateCurrent()) {
    const bool started = !LuIsEditing(*this);
    if (started) Edit();
    AssignTemplateForYear();
    BuildStructure();
    if (started && GetAppManager()->Connection->InTransaction()) {
      postWithResults = true;
    } else if (started) {
      Post();
    }
  }
  ApplyStructureEdits();

  recalcJoint_ = IsJoint();
  recalcYear_ = GetJahr();
  recalcLinks_.clear();
  if (persons.Active()) {
    const Variant links = persons.GetColumnValues("LuPersEStVeranlId", true);
    if (links.IsArray()) {
      for (const Variant& link : links.Items())
        recalcLinks_.push_back(link.IsNull() ? 0 : link.ToInt());
    }
  }
  RecalcGuard guard(GetPositions(), persons, recalculating_, eurToIndex_, indexToEur_);
  persons.AutoRecalc = false;
  AllPersonsPositions allPositions(persons);
  const bool calc = IntOf(*this, "LuEStVeranlagungAutoBerech") == 1;
  if (calc && persons.Active()) {
    ForEachPerson(persons, [&] { persons.RecalcPositions(); });
  }

  double p = CalcTaxableIncome(calc);
  const double prog = SumPersons(tpProgression);
  const double cap = CalcCapitalIncome(calc);
  double capSoli = 0;
  const double capTax = GetFlatCapitalTax(cap, capSoli);

  double soli = 0;
  double rate = 0;
  bool childAllowance = false;
  double pa = p;
  const double ta = GetTaxWithChildCheck(pa, prog, soli, rate, childAllowance);
  double pb = p + cap;
  const double tb = GetTaxWithChildCheck(pb, prog, soli, rate, childAllowance);
  double tax = 0;
  int kapPersSatz = 0;
  if (ta + capTax > tb) {
    kapPersSatz = 1;
    p = p + cap;
    tax = GetTaxWithChildCheck(p, prog, soli, rate, childAllowance);
  } else {
    tax = GetTaxWithChildCheck(p, prog, soli, rate, childAllowance) + capTax;
    soli += capSoli;
  }

  if (!childAllowance) {
    // The taxable income raised by the allowance not granted: the value the user added stays
    // part of it, so that the position shows p and a second run does not add it twice.
    LuEStVeranlagungPos& pos = GetPositions();
    bool known = false;
    if (const auto* row = pos.Writes.Find(pos, 0, tpTaxableIncome, known)) {
      // The row as indexed for the recalculation: no search of the table object.
      pos.Writes.Keep(*row, p - row->Benutzer);
    } else if (int place = 0; !known && pos.FindSortedPosition(Variant("LuEStVeranlPosPosId"),
                                                               Variant(tpTaxableIncome), place)) {
      pos.Writes.Set(pos, p - Num(pos, "LuEStVeranlPosWertBenutzer"));
    }
    SetPosValue(tpChildAllowance, false, 0);
  }
  const double gs = GetMarginalRate(p);

  // Each position that ends with a new value is written once, before the results.
  LuEStVeranlagungPos& positions = GetPositions();
  positions.Writes.Flush(positions);
  LuPersEStVeranlagungPos& personPositions = persons.GetPositions();
  personPositions.Writes.Flush(personPositions);

  const bool started = !LuIsEditing(*this) || postWithResults;
  if (!LuIsEditing(*this)) Edit();
  FieldByName("LuEStVeranlagungSteuer").SetValue(Variant(tax));
  FieldByName("LuEStVeranlagungSoli").SetValue(Variant(soli));
  FieldByName("LuEStVeranlagungDS").SetValue(Variant(rate));
  FieldByName("LuEStVeranlagungGS").SetValue(Variant(gs));
  FieldByName(kLuEStMarkColumn).SetValue(Variant(0));
  FieldByName("LuEStVeranlagungKinderFB").SetValue(Variant(childAllowance ? 1 : 0));
  FieldByName("LuEStVeranlagungKapPersSatz").SetValue(Variant(kapPersSatz));
  BuildStructure();
  if (started) PostResults();
  if (OnAfterCalc) OnAfterCalc(*this);
}

void LuEStVeranlagung::PostResults() {
  if (groupWrites_ == nullptr || StructureView || InTransaction || !TableBound ||
      State() != TDataSetState::dsEdit) {
    Post();
    return;
  }
  // The columns the edit changed, as the row's own UPDATE would write them.
  const int key = IntOf(*this, "LuEStVeranlagungId");
  bool changed = false;
  for (int i = 0; i < FieldCount(); ++i) {
    const TField& field = Field(i);
    if (field.ReadOnly() || field.FieldKind() != TFieldKind::fkData) continue;
    const Variant value = field.Value();
    const Variant old = GetOldValue(field.FieldName());
    if (value.IsNull() == old.IsNull() && (value.IsNull() || value == old)) continue;
    // Asked of the changed columns only: most keep their value.
    if (IsExtraColumn(field.FieldName())) continue;
    groupWrites_->KeepValue(TableName, "LuEStVeranlagungId", key, field.FieldName(), value);
    changed = true;
  }
  // Stored in memory as written; the change log hears of it as of the row's own post.
  AsInternal([&] {
    Post();
    if (changed) NotifyChange(ckUpdateRow, false);
  });
}

double LuEStVeranlagung::GetTaxWithChildCheck(double& p, double prog, double& soli,
                                              double& averageRate, bool& childAllowance) {
  const double a = GetPosValue(tpChildAllowance);
  const double b = SumPersonPos(tpChildBenefit, IntOf(*this, "LuEStVeranlagungAutoBerech") == 1);
  // The tax of the income at the rate of the larger base, in whole euros as the tariff's own tax
  // is assessed (in the index currency).
  auto ProgressionTax = [this](double income, double rate) {
    return Conv(LuEStWholeTax(GetJahr(), ToEur(income * rate / 100)));
  };
  double s1 = 0;
  double r1 = 0;
  double t1 = GetTariffTax(true, p + prog + a, s1, r1);
  // A negative progression income lowers the rate as a positive one raises it. The rate applies
  // to the taxable income only: without one there is no tax, whatever the progression income.
  if (prog != 0) t1 = ProgressionTax(std::max(p + a, 0.0), r1);
  double s2 = 0;
  double r2 = 0;
  double t2 = GetTariffTax(true, p + prog, s2, r2);
  if (prog != 0) {
    t2 = ProgressionTax(std::max(p, 0.0), r2);
    // The surcharge is levied on the income tax that results at that rate, not on the tariff tax
    // of the base that only sets the rate.
    s2 = GetSurcharge(t2);
  }
  // The surcharge is that of the tax with the child allowance, whichever way the comparison goes.
  soli = s2;
  if (t1 - t2 > b) {
    averageRate = r2;
    childAllowance = true;
    return t2 + b;
  }
  p = p + a;
  averageRate = r1;
  childAllowance = false;
  return t1;
}

double LuEStVeranlagung::CalcTaxableIncome(bool calc) {
  if (!calc) return GetPosValue(tpTaxableIncome);
  const double v = CalcIncomeAfterDeductions(calc) - CalcChildAllowance(calc) -
                   GetPosValue(tpHouseholdAllowance) - GetPosValue(tpDeductAfterDeductions);
  SetPosValue(tpTaxableIncome, false, v);
  return GetPosValue(tpTaxableIncome);
}

double LuEStVeranlagung::CalcIncomeAfterDeductions(bool calc) {
  if (!calc) return GetPosValue(tpIncomeAfterDeductions);
  double v = CalcTotalOfIncomes(calc) - CalcSpecialExpenses(calc) - CalcExtraordinaryBurden(calc) -
             GetPosValue(tpDeductFromIncome) - SumPersonPos(tpFurtherDeductions, calc) +
             SumPersonPos(tpFurtherAdditions, calc);
  for (LuTaxPosition n : {tpLossDeduction, tpDeductFromPositiveIncome}) {
    const double d = GetPosValue(n);
    v = v > d ? v - d : std::min(v, 0.0);
  }
  SetPosValue(tpIncomeAfterDeductions, false, v);
  return GetPosValue(tpIncomeAfterDeductions);
}

double LuEStVeranlagung::CalcTotalOfIncomes(bool calc) {
  if (!calc) return GetPosValue(tpTotalOfIncomes);
  LuPersEStVeranlagung& persons = GetPersons();
  SyncDetail(persons);
  double s1 = 0;
  ForEachPerson(persons, [&] {
    s1 += persons.GetIncomeSum({tpAgriculture, tpTrade, tpSelfEmployment, tpWages, tpCapital,
                                tpRental, tpOtherIncome},
                               calc) +
          persons.GetPosValue(tpAddToIncomes, calc) -
          persons.GetPosValue(tpSubtractFromIncomes, calc);
  });
  const double s3 = SumPersons(tpAgeRelief);
  const double s5 = SumPersons(tpCapital);
  const bool joint = IsJoint();
  const int y = GetJahr();
  double sp = 0;
  if (y >= 2009) {
    sp = std::max(std::min(SumPersonPos(tpSaversAllowancePersonal, calc), s5), 0.0);
    SetPosValue(tpSaversAllowancePersonal, true, sp);
  } else {
    sp = SumPersonPos(tpSaversAllowance, calc);
    const double lim = y < 2007 ? Conv(joint ? 2842 : 1421) : Conv(joint ? 1602 : 801);
    if (sp < lim || sp > s5) {
      // Never below 0: a capital loss is not an allowance and must not come back as income.
      sp = std::max(std::min(lim, s5), 0.0);
      SetPosValue(tpSaversAllowance, true, sp);
    }
  }
  const double e = s1 >= s3 ? s1 - s3 : std::min(s1, 0.0);
  SetPosValue(tpTotalOfIncomes, false, e - GetPosValue(tpDeductFromTotal) - sp);
  return GetPosValue(tpTotalOfIncomes);
}

double LuEStVeranlagung::CalcSpecialExpenses(bool calc) {
  if (calc) {
    const double v = GetJahr() <= 2009 ? std::max(CalcProvidentExpenses(), CalcProvidentLumpSum())
                                       : CalcProvidentExpenses();
    const double s = SumPersonPos(tpSpecialExpenses, calc);
    const double lump = Conv(IsJoint() ? 72 : 36);
    if (s < lump) SetPosValue(tpSpecialExpenses, false, lump);
    SetPosValue(tpProvidentExpenses, false, v);
  }
  return GetPosValue(tpSpecialExpenses) + GetPosValue(tpProvidentExpenses);
}

double LuEStVeranlagung::CalcProvidentExpenses() {
  const double old = CalcProvidentOldLaw();
  const int y = GetJahr();
  double fresh = 0;
  if (y >= 2010) {
    fresh = std::max(CalcProvident2005(), CalcProvident2010());
  } else if (y >= 2005) {
    fresh = CalcProvident2005();
  }
  return std::max(old, fresh);
}

double LuEStVeranlagung::CalcProvidentOldLaw() {
  const bool joint = IsJoint();
  const double w = SumPersons(tpWages);
  const double v = SumPersons(tpPensionContributions) + SumPersons(tpOtherProvident);
  double pf = 0;
  LuPersEStVeranlagung& persons = GetPersons();
  SyncDetail(persons);
  if (persons.Active()) {
    const TDateTime cutoff = EncodeDate(1957, 12, 31);
    ForEachPerson(persons, [&] {
      const double extra = persons.GetPosValue(tpAdditionalProvident, false);
      if (extra <= 0) return;
      LuPerson& person = persons.GetPerson();
      // While all persons' positions are held the persons do not synchronise their details;
      // the person row is needed here, though.
      {
        TValueRestorer syncDetails(persons.SyncDetailsOn, 1);
        persons.SyncDetail(person);
      }
      if (person.GetGebTag() > cutoff) pf += std::min(extra, Conv(184));
    });
  }
  const double vw = std::max(Conv(joint ? 6136 : 3068) - 0.16 * w, 0.0);
  const double g = Conv(joint ? 2668 : 1334);
  const double h = vw + g < v ? (v - vw - g) / 2 : 0;
  return pf + std::min(v, vw + g) + std::min(h, g / 2);
}

double LuEStVeranlagung::PersonsProvidentCap(double selfEmployed, double others) {
  // Each person's cap of the other provident expenses: the higher one for a person with business
  // income and no wages, who pays for health insurance alone.
  double cap = 0;
  LuPersEStVeranlagung& persons = GetPersons();
  SyncDetail(persons);
  ForEachPerson(persons, [&] {
    const bool wages = persons.GetPosValue(tpWages, false) > 0;
    const bool business = persons.GetPosValue(tpAgriculture, false) +
                              persons.GetPosValue(tpTrade, false) +
                              persons.GetPosValue(tpSelfEmployment, false) >
                          0;
    cap += Conv(!wages && business ? selfEmployed : others);
  });
  return cap;
}

double LuEStVeranlagung::CalcProvident2005() {
  const bool joint = IsJoint();
  const double a = SumPersons(tpPensionContributions);
  const double b = SumPersons(tpBasicProvision);
  const double c = SumPersons(tpOtherProvident) + SumPersons(tpHealthContributions);
  const double l = PersonsProvidentCap(2400, 1500);
  const double x = std::min(2 * a + b, Conv(joint ? 24000 : 12000)) * 0.6 - a;
  return x + std::min(c, l);
}

double LuEStVeranlagung::CalcProvident2010() {
  const bool joint = IsJoint();
  const double a = SumPersons(tpPensionContributions);
  const double b = SumPersons(tpBasicProvision);
  const double c = SumPersons(tpOtherProvident);
  const double d = SumPersons(tpHealthContributions);
  const double l = PersonsProvidentCap(2800, 1900);
  const double x = std::min(2 * a + b, Conv(joint ? 24000 : 12000)) * 0.6 - a;
  return x + std::min(d + c, std::max(l, d));
}

double LuEStVeranlagung::CalcProvidentLumpSum() {
  const double old = CalcProvidentLumpSumOld();
  return std::max(old, GetJahr() >= 2005 ? CalcProvidentLumpSum2005() : 0.0);
}

double LuEStVeranlagung::CalcProvidentLumpSumOld() {
  const bool joint = IsJoint();
  const double w = SumPersons(tpWages) - SumPersons(tpAgeRelief) - SumPersons(tpPensionAllowance);
  if (w <= 0) return 0;
  if (IntOf(*this, "LuEStVeranlagungVPGekuerzt") == 1) {
    return w < Conv(joint ? 11340 : 5670) ? 0.2 * w : Conv(joint ? 2268 : 1134);
  }
  const double vw = std::max(Conv(joint ? 6136 : 3068) - 0.16 * w, 0.0);
  const double g = Conv(joint ? 2668 : 1334);
  const double h = 0.2 * w > vw + g ? (0.2 * w - vw - g) / 2 : 0;
  return std::min(0.2 * w, vw + g) + std::min(h, g / 2);
}

double LuEStVeranlagung::CalcProvidentLumpSum2005() {
  const bool joint = IsJoint();
  const double w = SumPersons(tpWages) - SumPersons(tpAgeRelief) - SumPersons(tpPensionAllowance);
  const double r = SumPersons(tpPensionContributions);
  const bool reduced = IntOf(*this, "LuEStVeranlagungVPGekuerzt") == 1;
  const double limit = Conv(joint ? 3000 : 1500);
  if (reduced && r <= 0) return std::min(0.11 * w, limit);
  const double f = r / 2 * 0.5;
  if (reduced) return f + Conv(3000);
  // Without the reduction: 11 % of the wages on top, capped at 1,500 euros (3,000 jointly).
  return f + std::min(std::max(0.11 * w, 0.0), limit);
}

double LuEStVeranlagung::CalcExtraordinaryBurden(bool calc) {
  if (calc) {
    const double kids = Num(*this, "LuEStVeranlagungAnzKinder");
    SetPosValue(tpReasonableBurden, false,
                std::min(CalcReasonableBurden(kids), SumPersonPos(tpExtraordinaryBurden, calc)));
  }
  return std::max(GetPosValue(tpExtraordinaryBurden) - GetPosValue(tpReasonableBurden), 0.0);
}

double LuEStVeranlagung::CalcReasonableBurden(double kids) {
  const double t = GetPosValue(tpTotalOfIncomes);
  const int band = t < Conv(15340) ? 0 : (t < Conv(51130) ? 1 : 2);
  static const int kJoint[] = {4, 5, 6};
  static const int kSingle[] = {5, 6, 7};
  static const int kOneToThree[] = {2, 3, 4};
  static const int kThreeOrMore[] = {1, 1, 2};
  int percent = 0;
  if (kids < 1) {
    percent = IsJoint() ? kJoint[band] : kSingle[band];
  } else if (kids < 3) {
    percent = kOneToThree[band];
  } else {
    percent = kThreeOrMore[band];
  }
  // A loss year has no reasonable burden: a negative one would deduct more than was spent.
  return std::max(t, 0.0) * percent / 100;
}

double LuEStVeranlagung::CalcChildAllowance(bool calc) {
  if (calc) {
    const int y = GetJahr();
    double amount = 0;
    if (y >= 2010) {
      amount = 7008;
    } else if (y == 2009) {
      amount = 6024;
    } else if (y >= 2002) {
      amount = 5808;
    } else if (y >= 2000) {
      amount = 5080;
    } else if (y >= 1997) {
      amount = 3534;
    }
    SetPosValue(tpChildAllowance, false, Num(*this, "LuEStVeranlagungAnzKinder") * Conv(amount));
  }
  return GetPosValue(tpChildAllowance);
}

double LuEStVeranlagung::CalcCapitalIncome(bool calc) {
  if (GetJahr() < 2009) return 0;
  if (calc) {
    const double c = SumPersonPos(tpFlatTaxCapital, calc);
    const double s = std::max(std::min(c, Conv(IsJoint() ? 1602 : 801)), 0.0);
    SetPosValue(tpSaversLumpSum, true, s);
    SetPosValue(tpFlatTaxCapitalAfterLumpSum, false, std::max(c - s, 0.0));
  }
  return GetPosValue(tpFlatTaxCapitalAfterLumpSum);
}

double LuEStVeranlagung::SumPersonValues(bool calc) {
  LuPersEStVeranlagung& persons = GetPersons();
  SyncDetail(persons);
  double sum = 0;
  if (!persons.Active()) return 0;
  for (persons.First(); !persons.Eof(); persons.Next())
    sum += persons.GetIncomeSum({tpAgriculture, tpTrade, tpSelfEmployment}, calc);
  return sum;
}

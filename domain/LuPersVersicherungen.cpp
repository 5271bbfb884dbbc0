#include "domain/LuPersVersicherungen.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "domain/LuGlobalFunctions.h"
#include "domain/LuParameter.h"
#include "domain/LuRowHelpers.h"
#include "domain/LuStmtHelpers.h"
#include "domain/LuVersicherungen.h"
#include "domain/LuWaehrungen.h"
#include "framework/BsNumbers.h"
#include "framework/CAppManaging.h"
#include "framework/CDbTableColumns.h"
#include "framework/CStatementDefinition.h"
#include "framework/CXmlManager.h"
#include "framework/GlobalFunctions.h"
#include "platform/base/AsciiText.h"
#include "platform/base/Clock.h"
#include "platform/base/Exceptions.h"
#include "platform/base/ScopeGuard.h"

namespace {

const bool registered = [] {
  LuPersVersicherungenRegisterClasses();
  return true;
}();

// The date of a column; 0 when it is empty.
double FloatValue(const CDbTable& table, const char* column) {
  return table.FieldByName(column).AsFloat();
}

int IntValue(const CDbTable& table, const char* column) {
  return table.FieldByName(column).AsInteger();
}

// The year of a date; 0 for an empty date (no year rather than the year of day 0).
int YearOrZero(TDateTime date) { return date > 0 ? YearOf(date) : 0; }

// Whole days between two dates: the difference truncated. A period that ends before it begins
// has no days.
int DaysBetween(TDateTime from, TDateTime to) {
  const double days = std::trunc(to - from);
  return days > 0 ? static_cast<int>(days) : 0;
}

// The part of a policy's financing interest that tpCapital or tpFlatTaxCapital bears in a year:
// their parts of the year's taxable payouts, taken by size so that a payout whose taxable part is
// a loss still carries its part and neither position bears more than the whole or gives any back.
// Without payouts the interest falls where capital income of the year belongs: tpCapital up to
// 2008, tpFlatTaxCapital after.
double LoanShare(int position, int year, double atCapital, double atFlatTax) {
  const double total = std::fabs(atCapital) + std::fabs(atFlatTax);
  if (total == 0) return position == (year <= 2008 ? tpCapital : tpFlatTaxCapital) ? 1 : 0;
  return std::fabs(position == tpCapital ? atCapital : atFlatTax) / total;
}

// Sets a column to a value or, for Null, empties it.
void SetField(CDbTable& table, const char* column, const Variant& value) {
  table.FieldByName(column).SetValue(value);
}

// How the XML writer writes `name` as the value of an attribute and `value` as the text of an
// element: the extra-field search looks for exactly these forms in the stored XML.
std::string XmlAttributeForm(const std::string& name) {
  CXmlMgr xml;
  xml.Open("<E/>");
  xml.SetAutoIndent(false);
  xml.Document()->child("E").append_attribute("A").set_value(name.c_str());
  const std::string text = xml.GetXml();
  const size_t begin = text.find("A=\"") + 3;
  const size_t end = text.rfind('"');
  return text.substr(begin, end - begin);
}

std::string XmlTextForm(const std::string& value) {
  if (value.empty()) return std::string();
  CXmlMgr xml;
  xml.Open("<E/>");
  xml.SetAutoIndent(false);
  xml.Document()->child("E").text().set(value.c_str());
  const std::string text = xml.GetXml();
  const size_t begin = text.find("<E>") + 3;
  const size_t end = text.rfind("</E>");
  return text.substr(begin, end - begin);
}

// `text` for a LIKE pattern in which every character stands for itself: the wildcards and the
// server's escape character (the backslash) are escaped.
std::string LikeLiteral(const std::string& text) {
  std::string result;
  result.reserve(text.size());
  for (char c : text) {
    if (c == '%' || c == '_' || c == '\\') result += '\\';
    result += c;
  }
  return result;
}

constexpr int kIntervalOnce = 1;
constexpr int kAssetTypeInsurance = 8;
constexpr uint8_t kExtraFieldRights = drEdit | drNavigate;
constexpr uint8_t kExtraFieldFillRights = drInsert | drEdit | drDelete | drSearch | drNavigate;

}  // namespace

void LuPersVersicherungenRegisterClasses() {
  LuVersicherungenRegisterClasses();
  RegisterDbTableClass("LuPersVersicherung", [] { return std::make_unique<LuPersVersicherung>(); });
  RegisterDbTableClass("LuPersVersicherungAusz",
                       [] { return std::make_unique<LuPersVersicherungAusz>(); });
  RegisterDbTableClass("LuPersVersZuPersKredit",
                       [] { return std::make_unique<LuPersVersZuPersKredit>(); });
  RegisterDbTableClass("LuPersVersicherungRisiko",
                       [] { return std::make_unique<LuPersVersicherungRisiko>(); });
  RegisterDbTableClass("LuPersVersicherungRKW",
                       [] { return std::make_unique<LuPersVersicherungRKW>(); });
}

int LuPersVersTaxPersonOf(int policyId) {
  const int entitled =
      LuReadIntColumn("LuPersVersicherung", "LuPersVersId", policyId, "LuPersVersPersIdBerechtigt");
  if (entitled >= 1) return entitled;
  return LuReadIntColumn("LuPersVersicherung", "LuPersVersId", policyId, "LuPersVersPersId");
}

void MarkPersVersTaxYear(LuPersVersicherung& policy, int year) {
  policy.RecalcFields();
  policy.MarkTaxYearRange(policy.FieldByName("LuPersVersEStPersId").AsInteger(), year, year);
}

// --- LuPersVersicherung --------------------------------------------------------------------------

LuPersVersicherung::LuPersVersicherung() {
  static_cast<void>(registered);
  SetTableName("LuPersVersicherung");
  AddCalcColumn("LuPersVersKrediteAktStand", ftBCD, 16, 2);
  AddCalcColumn("LuPersVersWert", ftBCD, 16, 2);
  AddCalcColumn("LuPersVersWertVom", ftDate, 0, 0);
  AddCalcColumn("LuPersVersBeitragEnde", ftDate, 0, 0);
  AddCalcColumn("LuPersVersPauschGrenze", ftBCD, 16, 2);
  AddCalcColumn("LuPersVersEStPersId", ftInteger, 0, 0);
  AddCalcColumn("LuPersVersBeitragAkt", ftBCD, 16, 2);
  const Variant limit = LuGetParam("PrmVersPauschGrenze", GetAppManager()->GetCurrentUserId());
  flatRateLimit_ = LuParamIsSet(limit) ? limit.ToDouble() : 0.0;
  searchPending_ = false;
  surrenderRefresh_ = true;
}

LuPersVersicherung::~LuPersVersicherung() {
  extraFields_.reset();
  intervall_.reset();
  gesellschaft_.reset();
}

// --- details

LuPersVersicherungAusz& LuPersVersicherung::GetAuszahlungen() {
  if (auszahlungen_ == nullptr) {
    auszahlungen_ = dynamic_cast<LuPersVersicherungAusz*>(
        &AddDetail("LuPersVersicherungAusz", Variant("LuPersVersAuszVersId"),
                   Variant("LuPersVersId"), "LuPersVersicherungAusz"));
  }
  return *auszahlungen_;
}

LuPersVersZuPersKredit& LuPersVersicherung::GetKredite() {
  if (kredite_ == nullptr) {
    kredite_ = dynamic_cast<LuPersVersZuPersKredit*>(
        &AddDetail("LuPersVersZuPersKredit", Variant("LuPersVersZuPersKrVersId"),
                   Variant("LuPersVersId"), "LuPersVersZuPersKredit"));
  }
  return *kredite_;
}

LuPersVersicherungRisiko& LuPersVersicherung::GetRisiken() {
  if (risiken_ == nullptr) {
    risiken_ = dynamic_cast<LuPersVersicherungRisiko*>(
        &AddDetail("LuPersVersicherungRisiko", Variant("LuPersVersRisikoPersVersId"),
                   Variant("LuPersVersId"), "LuPersVersicherungRisiko"));
  }
  return *risiken_;
}

LuVersArt& LuPersVersicherung::GetArt() {
  if (art_ == nullptr) {
    art_ = dynamic_cast<LuVersArt*>(
        &AddDetail("LuVersArt", Variant("LuVersArtId"), Variant("LuPersVersArtId"), "LuVersArt"));
  }
  return *art_;
}

LuWhrg& LuPersVersicherung::GetWhrg() {
  if (whrg_ == nullptr) {
    whrg_ = dynamic_cast<LuWhrg*>(
        &AddDetail("LuWhrg", Variant("LuWhrgId"), Variant("LuPersVersWhrgId"), "LuWhrg"));
  }
  return *whrg_;
}

LuVersGesellschaft& LuPersVersicherung::GetGesellschaft() {
  if (!gesellschaft_) {
    gesellschaft_ = std::make_unique<LuVersGesellschaft>();
    AddRelation(*gesellschaft_, Variant("LuVersGesId"), Variant("LuPersVersGesId"),
                "LuVersGesellschaft");
  }
  return *gesellschaft_;
}

CDbTable& LuPersVersicherung::GetIntervall() {
  if (!intervall_) {
    intervall_ = CDbTable::CreateForTable("LuIntervall", true, true);
    AddRelation(*intervall_, Variant("LuIntervallId"), Variant("LuPersVersBeitragIntervall"),
                "LuIntervall");
  }
  return *intervall_;
}

CDbTable& LuPersVersicherung::GetRueckkaufswert() {
  if (rueckkaufswert_ == nullptr) {
    rueckkaufswert_ = &AddDetail("", Variant("LuPersVersRKWVersId"), Variant("LuPersVersId"),
                                 "LuVwAktuellerPersVersRKWIstStand");
    surrenderRefresh_ = false;
  }
  return *rueckkaufswert_;
}

CDbTable& LuPersVersicherung::GetExtraFields() {
  if (!extraFields_) {
    extraFields_ = std::make_unique<CDbTable>();
    extraFields_->AddColumn("LuPersVersZusatzBez", ftString, 256, 0);
    extraFields_->AddColumn("LuPersVersZusatzWert", ftString, 256, 0);
    extraFields_->CreateDataSetFromColumns();
    extraFields_->Rights = kExtraFieldRights;
  }
  return *extraFields_;
}

// --- lookups of the current row

bool LuPersVersicherung::KindExists() {
  LuVersArt& art = GetArt();
  SyncDetail(art);
  return LuHasCurrentRow(art);
}

bool LuPersVersicherung::KindIsCapitalFunded() {
  return KindExists() && IntValue(GetArt(), "LuVersArtKapitalgedeckt") == 1;
}

bool LuPersVersicherung::HasInterval() {
  CDbTable& intervall = GetIntervall();
  SyncDetail(intervall);
  return LuHasCurrentRow(intervall);
}

int LuPersVersicherung::IntervalMonths() {
  if (!HasInterval()) return 0;
  return IntValue(GetIntervall(), "LuIntervallAnzMon");
}

bool LuPersVersicherung::IsHolder() {
  if (!LuHasCurrentRow(*this)) return false;
  return IntValue(*this, "LuPersVersPersId") == OpenedPersonId();
}

bool LuPersVersicherung::HasOtherBeneficiary() {
  if (!LuHasCurrentRow(*this)) return false;
  const int entitled = IntValue(*this, "LuPersVersPersIdBerechtigt");
  return entitled >= 1 && entitled != IntValue(*this, "LuPersVersPersId");
}

// --- premiums

double LuPersVersicherung::FirstYearPremium(int parts) {
  const double whole = FloatValue(*this, "LuPersVersBeitrag");
  const double savings = FloatValue(*this, "LuPersVersBeitragSpar");
  if ((parts & vpWhole) == vpWhole) return whole;
  if ((parts & vpSavings) != 0) return savings;
  if ((parts & vpRisk) != 0) {
    const bool riskIsWhole = KindExists() && IntValue(GetArt(), "LuVersArtKapitalgedeckt") != 1;
    return riskIsWhole ? whole : whole - savings;
  }
  return 0;
}

double LuPersVersicherung::GetYearPremium(int year, int parts) {
  const TDateTime start = LuDateValue(*this, "LuPersVersBeginn");
  if (start <= 0) return 0;
  const int y0 = YearOf(start);
  if (year < y0) return 0;
  const double whole = LuCompoundValue(y0, year, FloatValue(*this, "LuPersVersBeitrag"),
                                       FloatValue(*this, "LuPersVersBeitragDyn"));
  if ((parts & vpWhole) == vpWhole) return whole;
  const double savings = LuCompoundValue(y0, year, FloatValue(*this, "LuPersVersBeitragSpar"),
                                         FloatValue(*this, "LuPersVersBeitragSparDyn"));
  if ((parts & vpSavings) != 0) return savings;
  if ((parts & vpRisk) != 0) {
    const bool riskIsWhole = KindExists() && IntValue(GetArt(), "LuVersArtKapitalgedeckt") != 1;
    return riskIsWhole ? whole : whole - savings;
  }
  return 0;
}

double LuPersVersicherung::GetPremiumAt(int parts, TDateTime date) {
  const TDateTime start = LuDateValue(*this, "LuPersVersBeginn");
  if (start <= 0 || start > date) return 0;
  // Completed years counted from the day before the start: the increase applies from the due
  // date on the anniversary on.
  const int n = WholeYearsBetween(start - 1, date);
  if (n > 0) return GetYearPremium(YearOf(start) + n, parts);
  return FirstYearPremium(parts);
}

TDateTime LuPersVersicherung::GetPremiumEnd() {
  const TDateTime until = LuDateValue(*this, "LuPersVersBeitragBis");
  return until > 0 ? until : LuDateValue(*this, "LuPersVersEnde");
}

TDateTime LuPersVersicherung::DueDateOnOrBefore(TDateTime date) {
  const TDateTime start = LuDateValue(*this, "LuPersVersBeginn");
  if (start <= 0 || start > date) return 0;
  const TDateTime end = GetPremiumEnd();
  TDateTime result = 0;
  if (IntValue(*this, "LuPersVersBeitragIntervall") == kIntervalOnce) {
    result = start;
  } else {
    // An interval of no months has no due dates.
    const int months = IntervalMonths();
    if (months <= 0) return 0;
    const int k = WholeMonthsBetween(start, date) / months;
    result = IncMonthKeepDay(start, k * months, DayOf(start));
  }
  if (end > 0 && result > end) return 0;
  return result;
}

TDateTime LuPersVersicherung::NextDueDateAfter(TDateTime date) {
  const TDateTime start = LuDateValue(*this, "LuPersVersBeginn");
  if (IntValue(*this, "LuPersVersBeitragIntervall") == kIntervalOnce) {
    return start > 0 && start >= date ? start : 0;
  }
  const TDateTime end = GetPremiumEnd();
  if (end > 0 && end <= date) return 0;
  const TDateTime d = DueDateOnOrBefore(date);
  const int months = IntervalMonths();
  if (d <= 0 || months <= 0) return 0;
  const TDateTime next = IncMonthKeepDay(d, months, DayOf(start));
  return end <= 0 || end > next ? next : 0;
}

double LuPersVersicherung::GetPremiumsInPeriod(int parts, TDateTime from, TDateTime to) {
  const TDateTime start = LuDateValue(*this, "LuPersVersBeginn");
  if (start <= 0 || !HasInterval()) return 0;
  const TDateTime end = GetPremiumEnd();
  if (IntValue(*this, "LuPersVersBeitragIntervall") == kIntervalOnce) {
    // A one-off premium falls into the one period that contains the start.
    if (start >= from && start <= to && (end <= 0 || end >= start)) {
      return GetPremiumAt(parts, start);
    }
    return 0;
  }
  const int months = IntervalMonths();
  if (months <= 0) return 0;
  TDateTime d = DueDateOnOrBefore(std::max(from, start));
  if (d <= 0) return 0;
  double sum = 0;
  while (d <= to) {
    const double premium = GetPremiumAt(parts, d);
    const TDateTime next = IncMonthKeepDay(d, months, DayOf(start));
    const int intervalDays = DaysBetween(d, next);
    const TDateTime a = std::max(from, d);
    TDateTime b = next;
    if (end > 0 && end < next) b = end + 1;
    if (to < b) b = to + 1;
    if (intervalDays > 0) sum += premium * DaysBetween(a, b) / intervalDays;
    d = next;
  }
  return sum;
}

// --- cash flows

double LuPersVersicherung::ToIndex(TDateTime date, double amount) {
  LuWhrg& whrg = GetWhrg();
  SyncDetail(whrg);
  return whrg.ToIndexCurrency(date, amount);
}

void LuPersVersicherung::FillPremiumLiquidity(int yearFrom, int yearTo, bool withPayouts,
                                              bool currentRowOnly, int parts) {
  LuForRows(*this, currentRowOnly, [&] {
    // The savings part alone is asked of capital-funded policies only.
    if ((parts & vpRisk) == 0 && !KindIsCapitalFunded()) return;
    const TDateTime start = LuDateValue(*this, "LuPersVersBeginn");
    double c = FirstYearPremium(parts);
    const double whole = FloatValue(*this, "LuPersVersBeitrag");
    const double flatRate = FloatValue(*this, "LuPersVersSteuerPauschSatz");
    if ((parts & vpFlatTax) != 0 && whole > 0 && IntValue(*this, "LuPersVersSteuerPausch") != 0 &&
        flatRate > 0) {
      c += flatRate * whole / 100;
    }
    if (c > 0 && HasInterval() && start > 0) {
      if (IntValue(*this, "LuPersVersBeitragIntervall") == kIntervalOnce) {
        const int year = YearOf(start);
        if (year >= yearFrom && year <= yearTo) GetLQTable().AddFlow(start, ToIndex(start, c));
      } else if (const int months = IntervalMonths(); months > 0) {
        const TDateTime end = GetPremiumEnd();
        const TDateTime s = std::max(EncodeDate(yearFrom, 1, 1), start);
        TDateTime x = EncodeDate(yearTo, 12, 31);
        if (end > 0 && end < x) x = end;
        const TDateTime first = DueDateOnOrBefore(s);
        if (first > 0) {
          TDateTime last = NextDueDateAfter(x);
          if (last <= 0) last = DueDateOnOrBefore(x);
          const int n = first <= last ? WholeMonthsBetween(first, last) / months + 1 : 0;
          TDateTime r = s;
          for (int k = 1; k <= n; ++k) {
            TDateTime next = IncMonthKeepDay(first, k * months, DayOf(start));
            if (next >= x) next = x + 1;
            const double amount = GetPremiumsInPeriod(parts, r, next - 1);
            if (amount != 0) GetLQTable().AddFlow(r, ToIndex(r, amount));
            r = next;
          }
        }
      }
    }
    if (withPayouts) FillPayoutLiquidity(yearFrom, yearTo);
  });
}

void LuPersVersicherung::FillPayoutLiquidity(int yearFrom, int yearTo) {
  if (!LuHasCurrentRow(*this)) return;
  LuPersVersicherungAusz& payouts = GetAuszahlungen();
  SyncDetail(payouts);
  LuForEachRow(payouts, [&] {
    const TDateTime date = LuDateValue(payouts, "LuPersVersAuszDatum");
    const int year = YearOrZero(date);
    if (date <= 0 || year < yearFrom || year > yearTo) return;
    GetLQTable().AddFlow(date, -ToIndex(date, FloatValue(payouts, "LuPersVersAuszBetrag")));
  });
}

double LuPersVersicherung::GetLQAmount(int year, int code, bool plan, bool currentRowOnly) {
  GetLQTable().Clear();
  // Holder and entitled person are told apart for every policy row on its own.
  LuForRows(*this, currentRowOnly, [&] {
    const bool holder = IsHolder();
    const bool other = HasOtherBeneficiary();
    if (code == 13 && holder) {
      FillPremiumLiquidity(year, year, false, true, vpWhole);
    } else if (code == 14 && holder && other) {
      FillPremiumLiquidity(year, year, false, true, vpFlatTax);
    } else if (code == 5 && !plan && !(holder && other)) {
      FillPayoutLiquidity(year, year);
    }
  });
  LuPersAssetsLQ& flows = GetLQTable();
  double sum = 0;
  LuForEachRow(flows, [&] { sum += flows.FieldByName("LuPersAssetsLQBetrag").AsFloat(); });
  return -sum;
}

LuPersAssetsLQ& LuPersVersicherung::GetLQList(int yearFrom, int yearTo, bool currentRowOnly) {
  GetLQTable().Clear();
  LuForRows(*this, currentRowOnly, [&] {
    if (IsHolder() && HasOtherBeneficiary()) return;
    FillPremiumLiquidity(yearFrom, yearTo, true, true, vpSavings);
  });
  return GetLQTable();
}

LuPersAssetsLQ& LuPersVersicherung::GetLQIncomeExpenseList(int yearFrom, int yearTo) {
  GetLQTable().Clear();
  LuForRows(*this, false, [&] {
    if (!IsHolder()) return;
    const int parts = HasOtherBeneficiary() ? (vpWhole | vpFlatTax) : vpRisk;
    FillPremiumLiquidity(yearFrom, yearTo, false, true, parts);
  });
  return GetLQTable();
}

void LuPersVersicherung::GetPayoutYearRange(int& firstYear, int& lastYear) {
  firstYear = 0;
  lastYear = 0;
  if (LuHasCurrentRow(*this)) {
    LuPersVersicherungAusz& payouts = GetAuszahlungen();
    SyncDetail(payouts);
    if (LuIsEditing(payouts)) payouts.Cancel();
    payouts.DisableControls();
    TScopeExit enable([&] { payouts.EnableControls(); });
    LuForEachRow(payouts, [&] {
      const int year = YearOrZero(LuDateValue(payouts, "LuPersVersAuszDatum"));
      if (year <= 0) return;
      if (firstYear == 0 || year < firstYear) firstYear = year;
      if (year > lastYear) lastYear = year;
    });
    enable.Run();
  }
  // Empty dates add no year (rather than the year of day 0).
  const int startYear = YearOrZero(LuDateValue(*this, "LuPersVersBeginn"));
  const int endYear = YearOrZero(LuDateValue(*this, "LuPersVersEnde"));
  if (startYear > 0 && (firstYear == 0 || startYear < firstYear)) firstYear = startYear;
  if (endYear > lastYear) lastYear = endYear;
}

// --- tax values

double LuPersVersicherung::GetTaxValue(int position, int year) {
  return TaxValueThroughTaxValues(position, year);
}

void LuPersVersicherung::GetTaxValues(const LuTaxPositionSet& positions, int year,
                                      LuTaxValues& values) {
  std::vector<int> wanted;
  for (size_t n = 0; n < positions.size(); ++n) {
    if (!positions.test(n)) continue;
    wanted.push_back(static_cast<int>(n));
    values[n] = 0;
  }
  if (wanted.empty()) return;
  const TDateTime yearStart = EncodeDate(year, 1, 1);
  // Each position adds the same terms in the same order as if it were asked alone.
  LuForEachRow(*this, [&] {
    const TDateTime start = LuDateValue(*this, "LuPersVersBeginn");
    const TDateTime end = LuDateValue(*this, "LuPersVersEnde");
    if ((start > 0 && year < YearOf(start)) || (end > 0 && year > YearOf(end))) return;
    const bool holder = IsHolder();
    const bool other = HasOtherBeneficiary();
    LuWhrg& whrg = GetWhrg();
    SyncDetail(whrg);

    const int premiumPosition = IntValue(*this, "LuPersVersEstPosBeitrag");
    const double share = FloatValue(*this, "LuPersVersBeitragStl");
    bool premiumsRead = false;
    double premiums = 0;
    for (int position : wanted) {
      const bool premiumShare = (holder && !other && position == premiumPosition) ||
                                (!holder && (position == premiumPosition || position == tpWages));
      if (!premiumShare || !(share > 0)) continue;
      if (!premiumsRead) {
        premiums = GetPremiumsInPeriod(vpWhole, yearStart, EncodeDate(year, 12, 31));
        premiumsRead = true;
      }
      if (premiums != 0)
        values[position] += whrg.ToIndexCurrency(yearStart, premiums * share / 100);
    }
    // The holder of a policy with another entitled person gets no payouts.
    if (holder && other) return;
    const bool annuity = IntValue(*this, "LuPersVersRentenvertrag") != 0;
    const bool capitalWanted = positions.test(tpCapital);
    const bool flatTaxWanted = positions.test(tpFlatTaxCapital);
    if (annuity ? !positions.test(tpOtherIncome) : !capitalWanted && !flatTaxWanted) return;

    LuPersVersicherungAusz& payouts = GetAuszahlungen();
    SyncDetail(payouts);
    double atCapital = 0;  // the year's taxable payouts flagged tax-free
    double atFlatTax = 0;  // and the others
    LuForEachRow(payouts, [&] {
      const TDateTime date = LuDateValue(payouts, "LuPersVersAuszDatum");
      if (date <= 0 || YearOf(date) != year) return;
      const double taxable = whrg.ToIndexCurrency(date, FloatValue(payouts, "LuPersVersAuszStl"));
      if (annuity) {
        values[tpOtherIncome] += taxable;
      } else if (IntValue(payouts, "LuPersVersAuszSteuerfrei") != 0) {
        atCapital += taxable;
      } else {
        atFlatTax += taxable;
      }
    });
    if (annuity) return;
    if (capitalWanted) values[tpCapital] += atCapital;
    if (flatTaxWanted) values[tpFlatTaxCapital] += atFlatTax;
    // The linked loans' interest is deducted once in the year, spread over both positions.
    const double shareCapital =
        capitalWanted ? LoanShare(tpCapital, year, atCapital, atFlatTax) : 0;
    const double shareFlatTax =
        flatTaxWanted ? LoanShare(tpFlatTaxCapital, year, atCapital, atFlatTax) : 0;
    if (shareCapital == 0 && shareFlatTax == 0) return;
    LuPersVersZuPersKredit& links = GetKredite();
    links.SetLoanTaxValuesOnly(TaxValuesOnly());
    SyncDetail(links);
    // A loan's tax amount is that of its year, whichever position asks.
    const int asking = shareCapital != 0 ? tpCapital : tpFlatTaxCapital;
    double interest = 0;
    LuForEachRow(links, [&] {
      CDbTable& loan = links.GetKredit();
      links.SyncDetail(loan);
      auto* asset = dynamic_cast<LuPersAssetBasis*>(&loan);
      if (asset != nullptr && LuHasCurrentRow(loan)) interest += asset->GetTaxValue(asking, year);
    });
    if (shareCapital != 0) values[tpCapital] -= interest * shareCapital;
    if (shareFlatTax != 0) values[tpFlatTaxCapital] -= interest * shareFlatTax;
  });
}

// --- the holding's answers

void LuPersVersicherung::MarkTaxYears() {
  int first = 0;
  int last = 0;
  GetPayoutYearRange(first, last);
  RecalcFields();
  MarkTaxYearRange(IntValue(*this, "LuPersVersEStPersId"), first, last);
}

void LuPersVersicherung::GetTaxPositions(LuTaxPositionSet& positions) {
  positions = LuTaxDeductionPositions();
  positions.set(tpCapital);
  positions.set(tpOtherIncome);
  positions.set(tpFlatTaxCapital);
}

void LuPersVersicherung::RestrictToPerson(int personId, bool holderOnly) {
  ClearRestrictions();
  CStmt& stmt = *Stmt;
  LuConditionColumn(stmt, "LuPersVersPersId");
  LuConditionColumn(stmt, "LuPersVersPersIdBerechtigt");
  stmt.SetLiteral("Val_LuPersVersPersId", Variant(personId));
  stmt.AddCondition("LuPersVersPersId", "=", "Val_LuPersVersPersId");
  if (holderOnly) stmt.AddCondition("LuPersVersPersIdBerechtigt", "", "", ckIsNull);
  // No parentheses: nothing adds a condition after these.
  stmt.AddCondition("", "", "", ckOr);
  stmt.AddCondition("LuPersVersPersIdBerechtigt", "=", "Val_LuPersVersPersId");
}

double LuPersVersicherung::GetCurrentValue() {
  if (IsHolder() && HasOtherBeneficiary()) return 0;
  if (!LuHasCurrentRow(*this)) return 0;
  const double value = FloatValue(*this, "LuPersVersWert");
  const TDateTime since = LuDateValue(*this, "LuPersVersWertVom");
  if (Date() < DateOf(since)) return 0;
  if (value <= 0) return value;
  LuWhrg& whrg = GetWhrg();
  SyncDetail(whrg);
  return whrg.ToIndexCurrency(Now(), value);
}

int LuPersVersicherung::GetAssetType(bool& capitalAsset) {
  capitalAsset = false;
  if (KindExists()) {
    const TField& flag = GetArt().FieldByName("LuVersArtKapitalgedeckt");
    capitalAsset = !flag.IsNull() && flag.AsInteger() != 0;
  }
  return kAssetTypeInsurance;
}

int LuPersVersicherung::GetRiskClass() { return IntValue(*this, "LuPersVersRisikoklasse"); }

std::string LuPersVersicherung::GetDescription() {
  LuVersGesellschaft& insurer = GetGesellschaft();
  SyncDetail(insurer);
  return LuHasCurrentRow(insurer) ? insurer.FieldByName("LuVersGesBez").AsString() : std::string();
}

std::string LuPersVersicherung::GetNumber() { return FieldByName("LuPersVersNr").AsString(); }
TDateTime LuPersVersicherung::GetStartDate() { return LuDateValue(*this, "LuPersVersBeginn"); }
TDateTime LuPersVersicherung::GetEndDate() { return LuDateValue(*this, "LuPersVersEnde"); }

double LuPersVersicherung::GetContractSum() {
  const double sum = FloatValue(*this, "LuPersVersSumme");
  if (sum <= 0) return sum;
  LuWhrg& whrg = GetWhrg();
  SyncDetail(whrg);
  return whrg.ToIndexCurrency(LuDateValue(*this, "LuPersVersBeginn"), sum);
}

std::string LuPersVersicherung::GetTypeName() {
  return KindExists() ? GetArt().FieldByName("LuVersArtBez").AsString() : std::string();
}

double LuPersVersicherung::GetPeriodicPayment() {
  const double premium = GetPremiumAt(vpWhole, Date());
  if (premium <= 0) return premium;
  LuWhrg& whrg = GetWhrg();
  SyncDetail(whrg);
  return whrg.ToIndexCurrency(LuDateValue(*this, "LuPersVersBeginn"), premium);
}

std::string LuPersVersicherung::GetIntervalName() {
  return HasInterval() ? GetIntervall().FieldByName("LuIntervallBez").AsString() : std::string();
}

std::string LuPersVersicherung::GetFremdText() {
  if (!Active() || IsEmpty()) return std::string();
  return GetTrueFalseDesc(IntValue(*this, "LuPersVersFremdvertrag"));
}

int LuPersVersicherung::GetOwnerPersonId() {
  if (HasOtherBeneficiary()) return IntValue(*this, "LuPersVersPersIdBerechtigt");
  return LuPersAssetBasis::GetOwnerPersonId();
}

// --- hooks

void LuPersVersicherung::DoAfterInsert() {
  LuPersAssetBasis::DoAfterInsert();
  SetField(*this, "LuPersVersId", Variant(LuNextKey(TableName)));
  SetField(*this, "LuPersVersFremdvertrag", Variant(0));
  SetField(*this, "LuPersVersRentenvertrag", Variant(0));
  SetField(*this, "LuPersVersSteuerPausch", Variant(0));
  const Variant indexCurrency = LuIndexCurrencyId();
  if (!indexCurrency.IsNull() && indexCurrency.ToInt() > 0) {
    SetField(*this, "LuPersVersWhrgId", indexCurrency);
  }
}

void LuPersVersicherung::DoBeforeOpen() {
  LuPersAssetBasis::DoBeforeOpen();
  TScopeExit clearMark([this] { searchPending_ = false; });
  if (!searchPending_) return;
  CDbTable& fields = GetExtraFields();
  if (LuIsEditing(fields)) fields.Post();
  CStmt& stmt = *Stmt;
  LuForEachRow(fields, [&] {
    const std::string name = fields.FieldByName("LuPersVersZusatzBez").AsString();
    std::string value = fields.FieldByName("LuPersVersZusatzWert").AsString();
    if (value.empty()) return;
    LuConditionColumn(stmt, "LuPersVersZusatz");
    // The user's leading and trailing asterisks are wildcards; everything else stands for
    // itself, in the form the XML writer gives it.
    const bool leading = value.front() == '*';
    if (leading) value.erase(0, 1);
    const bool trailing = !value.empty() && value.back() == '*';
    if (trailing) value.pop_back();
    const std::string pattern = "%<FIELD ID=\"" + LikeLiteral(XmlAttributeForm(name)) + "\">" +
                                (leading ? "%" : "") + LikeLiteral(XmlTextForm(value)) +
                                (trailing ? "%" : "") + "</FIELD>%";
    const std::string attribute = "LuPersVersZusatz_" + name;
    stmt.SetLiteral(attribute, Variant(pattern));
    stmt.AddCondition("LuPersVersZusatz", "~", attribute);
  });
}

void LuPersVersicherung::DoBeforePost() {
  LuPersAssetBasis::DoBeforePost();
  if (IntValue(*this, "LuPersVersSteuerPausch") == 0 &&
      !FieldByName("LuPersVersSteuerPauschSatz").IsNull()) {
    SetField(*this, "LuPersVersSteuerPauschSatz", Variant::Null());
  }
  SyncDetail(GetArt());
  std::string xml;
  SaveExtraFields(xml);
  SetField(*this, "LuPersVersZusatz", Variant(Trimmed(xml)));
  const bool inserting = State() == TDataSetState::dsInsert;
  if (inserting || IsModified()) {
    RecalcFields();
    // A policy without end date runs on: its years reach to the person's latest assessment.
    const int person = IntValue(*this, "LuPersVersEStPersId");
    const TDateTime begin = LuDateValue(*this, "LuPersVersBeginn");
    const TDateTime end = LuDateValue(*this, "LuPersVersEnde");
    MarkTaxYearRange(person, YearOrZero(begin), YearOrZero(end));
    // A moved or shortened term takes the premiums out of the years it leaves as well.
    if (!inserting) {
      const Variant oldBegin = GetOldValue("LuPersVersBeginn");
      const Variant oldEnd = GetOldValue("LuPersVersEnde");
      const TDateTime wasBegin = oldBegin.IsNull() ? 0 : oldBegin.ToDateTime();
      const TDateTime wasEnd = oldEnd.IsNull() ? 0 : oldEnd.ToDateTime();
      if (DateOf(wasBegin) != DateOf(begin) || DateOf(wasEnd) != DateOf(end)) {
        MarkTaxYearRange(person, YearOrZero(wasBegin), YearOrZero(wasEnd));
      }
    }
  }
}

void LuPersVersicherung::DoCalcFields() {
  LuPersAssetBasis::DoCalcFields();
  LuWhrg& whrg = GetWhrg();
  SyncDetail(whrg);
  if (TaxValuesOnly()) {
    const int entitled = IntValue(*this, "LuPersVersPersIdBerechtigt");
    SetField(*this, "LuPersVersEStPersId",
             Variant(entitled >= 1 ? entitled : IntValue(*this, "LuPersVersPersId")));
    return;
  }

  LuPersVersZuPersKredit& links = GetKredite();
  SyncDetail(links);
  double loans = 0;
  LuForEachRow(links, [&] {
    CDbTable& loan = links.GetKredit();
    links.SyncDetail(loan);
    auto* asset = dynamic_cast<LuPersAssetBasis*>(&loan);
    if (asset != nullptr && LuHasCurrentRow(loan)) {
      loans += whrg.FromIndexCurrency(Now(), asset->GetCurrentValue());
    }
  });
  SetField(*this, "LuPersVersKrediteAktStand", Variant(loans));

  const TDateTime premiumEnd = GetPremiumEnd();
  SetField(*this, "LuPersVersBeitragEnde",
           premiumEnd > 0 ? Variant::FromDateTime(premiumEnd) : Variant::Null());

  SetField(*this, "LuPersVersWert", Variant::Null());
  SetField(*this, "LuPersVersWertVom", Variant::Null());
  CDbTable& surrender = GetRueckkaufswert();
  if (surrenderRefresh_ && !InTransaction) {
    surrender.Reopen();
    surrenderRefresh_ = false;
  }
  SyncDetail(surrender);
  if (LuHasCurrentRow(surrender)) {
    SetField(*this, "LuPersVersWert", surrender.FieldByName("LuPersVersRKWWertIst").Value());
    const TField& date = surrender.FieldByName("LuPersVersRKWDatum");
    if (!date.IsNull()) SetField(*this, "LuPersVersWertVom", date.Value());
  }

  SetField(*this, "LuPersVersPauschGrenze", Variant(whrg.FromIndexCurrency(Now(), flatRateLimit_)));
  const int entitled = IntValue(*this, "LuPersVersPersIdBerechtigt");
  SetField(*this, "LuPersVersEStPersId",
           Variant(entitled >= 1 ? entitled : IntValue(*this, "LuPersVersPersId")));
  SetField(*this, "LuPersVersBeitragAkt", Variant(GetPeriodicPayment()));
}

void LuPersVersicherung::DoFieldValidate(TField& field) {
  LuPersAssetBasis::DoFieldValidate(field);
  if (!LuIsEditing(*this) || SearchMode) return;
  const std::string& name = field.FieldName();
  if (name != "LuPersVersBeitragDyn" && name != "LuPersVersBeitragStl" &&
      name != "LuPersVersSteuerPauschSatz") {
    return;
  }
  const Variant proposed = field.Value();
  if (proposed.IsNullOrEmpty()) return;
  const double value = proposed.ToDouble();
  if (value > 100) {
    field.SetValue(Variant(100.0));
    Abort();
  }
  if (value < 0) {
    field.SetValue(Variant(0.0));
    Abort();
  }
}

void LuPersVersicherung::DoFieldChange(TField& field) {
  LuPersAssetBasis::DoFieldChange(field);
  if (field.FieldName() != "LuPersVersArtId") return;
  LoadExtraFields();
  SyncRisks(true);
}

void LuPersVersicherung::DoSyncDetails() {
  LuPersAssetBasis::DoSyncDetails();
  // In search mode the extra-field table holds the search values.
  if (!SearchMode) LoadExtraFields();
}

void LuPersVersicherung::DoBeginSearch() {
  LuPersAssetBasis::DoBeginSearch();
  CDbTable& fields = GetExtraFields();
  fields.Rights = kExtraFieldFillRights;
  TScopeExit rights([&] { fields.Rights = kExtraFieldRights; });
  auto kinds = std::make_unique<LuVersArt>();
  kinds->Open();
  fields.ClearData();
  LuForEachRow(*kinds, [&] {
    for (const std::string& name :
         LuVersArtZusatzNames(kinds->FieldByName("LuVersArtZusatz").AsString())) {
      fields.Append();
      fields.FieldByName("LuPersVersZusatzBez").SetValue(Variant(name));
      fields.Post();
    }
  });
  if (!fields.IsEmpty()) {
    fields.SortBy(Variant("LuPersVersZusatzBez"), false);
    fields.First();
  }
}

void LuPersVersicherung::DoExecuteSearch() {
  LuPersAssetBasis::DoExecuteSearch();
  searchPending_ = true;
}

void LuPersVersicherung::DoAfterRollback() {
  LuPersAssetBasis::DoAfterRollback();
  // The rows are back as they were: the details, the extra fields and the values that the change
  // hooks compare with follow the restored row.
  if (Active()) DoSyncDetails();
}

// --- extra fields

void LuPersVersicherung::LoadExtraFields() {
  CDbTable& fields = GetExtraFields();
  fields.Rights = kExtraFieldFillRights;
  TScopeExit rights([&] { fields.Rights = kExtraFieldRights; });
  fields.ClearData();
  if (!KindExists()) return;
  const std::vector<std::string> names =
      LuVersArtZusatzNames(GetArt().FieldByName("LuVersArtZusatz").AsString());
  if (names.empty()) return;
  for (const std::string& name : names) {
    fields.Append();
    fields.FieldByName("LuPersVersZusatzBez").SetValue(Variant(name));
    fields.Post();
  }
  const std::string text = Trimmed(FieldByName("LuPersVersZusatz").AsString());
  if (!text.empty()) {
    CXmlMgr xml;
    xml.Open(text);
    LuForEachRow(fields, [&] {
      const CXmlNodeConditions conditions{
          {"ID", fields.FieldByName("LuPersVersZusatzBez").AsString()}};
      const pugi::xml_node node = xml.FindNode(pugi::xml_node(), "FIELD", conditions);
      if (!node) return;
      const pugi::xml_node child = node.first_child();
      std::string value;
      if (child && !child.next_sibling() && child.type() == pugi::node_cdata) {
        value = child.value();
      } else {
        value = xml.GetNodeText(node, "FIELD", conditions);
      }
      fields.Edit();
      fields.FieldByName("LuPersVersZusatzWert").SetValue(Variant(value));
      fields.Post();
    });
  }
  fields.First();
}

void LuPersVersicherung::SaveExtraFields(std::string& xmlText) {
  xmlText.clear();
  if (!extraFields_ || extraFields_->IsEmpty() || !LuHasCurrentRow(*extraFields_)) return;
  CDbTable& fields = *extraFields_;
  if (LuIsEditing(fields)) fields.Post();
  CXmlMgr xml;
  xml.NewDocument();
  xml.SetEncoding("UTF-8");
  const Variant path = Variant::Array({Variant("DATA"), Variant("FIELDS")});
  LuForEachRow(fields, [&] {
    pugi::xml_node node =
        xml.AddNode(pugi::xml_node(), path, "FIELD",
                    {{"ID", fields.FieldByName("LuPersVersZusatzBez").AsString()}});
    node.text().set(fields.FieldByName("LuPersVersZusatzWert").AsString().c_str());
  });
  xmlText = xml.GetXml();
}

// --- risks

void LuPersVersicherung::SyncRisks(bool deleteAll) {
  LuPersVersicherungRisiko& risks = GetRisiken();
  SyncDetail(risks);
  // Inside the policy's transaction the risks wait for its commit, and a rollback brings the
  // old ones back.
  if (InTransaction) JoinTransaction(risks);
  const uint8_t rights = risks.Rights;
  TScopeExit restoreRights([&] { risks.Rights = rights; });

  LuVersArt& art = GetArt();
  SyncDetail(art);
  LuVersArtZuVersRisiko& kindRisks = art.GetRisiken();
  art.SyncDetail(kindRisks);
  const bool kindHasRisks = LuHasCurrentRow(art) && kindRisks.Active() && !kindRisks.IsEmpty();

  risks.Rights = rights | drDelete;
  if (risks.Active() && !risks.IsEmpty()) {
    risks.First();
    while (!risks.Eof()) {
      const Variant linkId = risks.FieldByName("LuPersVersRisikoArtZuRisikoId").Value();
      const bool keep = !deleteAll && kindHasRisks && !linkId.IsNull() &&
                        kindRisks.Locate("LuVersArtZuVersRisikoId", linkId);
      if (keep) {
        risks.Next();
      } else {
        risks.Delete();
      }
    }
  }
  risks.Rights = rights | drInsert;
  if (kindHasRisks) {
    const Variant policyId = FieldByName("LuPersVersId").Value();
    LuForEachRow(kindRisks, [&] {
      const Variant linkId = Variant(kindRisks.GetId());
      if (!risks.IsEmpty() && risks.Locate("LuPersVersRisikoArtZuRisikoId", linkId)) return;
      risks.Append();
      risks.FieldByName("LuPersVersRisikoPersVersId").SetValue(policyId);
      risks.FieldByName("LuPersVersRisikoArtZuRisikoId").SetValue(linkId);
      risks.Post();
    });
  }
}

// --- LuPersVersicherungAusz ----------------------------------------------------------------------

LuPersVersicherungAusz::LuPersVersicherungAusz() {
  static_cast<void>(registered);
  SetTableName("LuPersVersicherungAusz");
}

LuPersVersicherungAusz::~LuPersVersicherungAusz() = default;

LuPersVersicherung& LuPersVersicherungAusz::GetVersicherung() {
  if (Relation != nullptr) {
    if (auto* master = dynamic_cast<LuPersVersicherung*>(Relation->Master)) return *master;
  }
  if (versicherung_ == nullptr) {
    versicherung_ = dynamic_cast<LuPersVersicherung*>(
        &AddDetail("LuPersVersicherung", Variant("LuPersVersId"), Variant("LuPersVersAuszVersId"),
                   "LuPersVersicherung"));
  }
  SyncDetail(*versicherung_);
  return *versicherung_;
}

void LuPersVersicherungAusz::DoAfterInsert() {
  CDbTable::DoAfterInsert();
  SetField(*this, "LuPersVersAuszId", Variant(LuNextKey(TableName)));
  SetField(*this, "LuPersVersAuszSteuerfrei", Variant(0));
}

void LuPersVersicherungAusz::DoBeforePost() {
  CDbTable::DoBeforePost();
  const bool inserting = State() == TDataSetState::dsInsert;
  if (!inserting && !IsModified()) return;
  LuPersVersicherung& policy = JoinedPolicy();
  const int year = YearOrZero(LuDateValue(*this, "LuPersVersAuszDatum"));
  if (inserting) {
    MarkPersVersTaxYear(policy, year);
    return;
  }
  // A payout moved to another year, or to another policy, leaves the tax person's assessment of
  // the year it had as well: its payout is gone from there.
  const Variant oldDate = GetOldValue("LuPersVersAuszDatum");
  const int oldYear = oldDate.IsNull() ? 0 : YearOrZero(oldDate.ToDateTime());
  const Variant oldPolicy = GetOldValue("LuPersVersAuszVersId");
  const int policyId = IntValue(*this, "LuPersVersAuszVersId");
  if (!oldPolicy.IsNull() && oldPolicy.ToInt() != policyId) {
    // The policy object may stand on either policy: both tax persons by their rows.
    policy.MarkTaxYearRange(LuPersVersTaxPersonOf(oldPolicy.ToInt()), oldYear, oldYear);
    policy.MarkTaxYearRange(LuPersVersTaxPersonOf(policyId), year, year);
    return;
  }
  MarkPersVersTaxYear(policy, year);
  if (oldYear > 0 && oldYear != year) MarkPersVersTaxYear(policy, oldYear);
}

void LuPersVersicherungAusz::DoBeforeDelete() {
  CDbTable::DoBeforeDelete();
  MarkPersVersTaxYear(JoinedPolicy(), YearOrZero(LuDateValue(*this, "LuPersVersAuszDatum")));
}

LuPersVersicherung& LuPersVersicherungAusz::JoinedPolicy() {
  LuPersVersicherung& policy = GetVersicherung();
  // A policy outside this object's transaction joins it: its years wait for the commit.
  if (InTransaction && !policy.InTransaction) JoinTransaction(policy);
  return policy;
}

// --- LuPersVersZuPersKredit ----------------------------------------------------------------------

LuPersVersZuPersKredit::LuPersVersZuPersKredit()
    : LuPersLoanLink("LuPersVersZuPersKrVersId", "LuPersVersZuPersKrKrId", LuPersVersTaxPersonOf) {
  static_cast<void>(registered);
  SetTableName("LuPersVersZuPersKredit");
}

void LuPersVersZuPersKredit::SetLoanTaxValuesOnly(bool on) {
  loanTaxValuesOnly_ = on;
  if (auto* loan = dynamic_cast<LuPersAssetBasis*>(kredit_)) loan->SetTaxValuesOnly(on);
}

CDbTable& LuPersVersZuPersKredit::GetKredit() {
  if (kredit_ == nullptr) {
    const LuTaxValuesOnlyScope forTax(loanTaxValuesOnly_);
    kredit_ = &AddDetail("LuPersKredit", Variant("LuPersKreditId"),
                         Variant("LuPersVersZuPersKrKrId"), "LuPersKredit");
    if (auto* loan = dynamic_cast<LuPersAssetBasis*>(kredit_)) {
      loan->SetTaxValuesOnly(loanTaxValuesOnly_);
    }
  }
  return *kredit_;
}

void LuPersVersZuPersKredit::DoAfterInsert() {
  LuPersLoanLink::DoAfterInsert();
  SetField(*this, "LuPersVersZuPersKrId", Variant(LuNextKey(TableName)));
}

// --- LuPersVersicherungRisiko --------------------------------------------------------------------

LuPersVersicherungRisiko::LuPersVersicherungRisiko() {
  static_cast<void>(registered);
  SetTableName("LuPersVersicherungRisiko");
  AddCalcColumn("LuPersVersRisikoBez", ftString, 50, 0);
}

LuVersArtZuVersRisiko& LuPersVersicherungRisiko::GetArtZuRisiko() {
  if (artZuRisiko_ == nullptr) {
    artZuRisiko_ = dynamic_cast<LuVersArtZuVersRisiko*>(
        &AddDetail("LuVersArtZuVersRisiko", Variant("LuVersArtZuVersRisikoId"),
                   Variant("LuPersVersRisikoArtZuRisikoId"), "LuVersArtZuVersRisiko"));
  }
  return *artZuRisiko_;
}

bool LuPersVersicherungRisiko::LinkExists() {
  LuVersArtZuVersRisiko& link = GetArtZuRisiko();
  SyncDetail(link);
  return LuHasCurrentRow(link);
}

Variant LuPersVersicherungRisiko::DefaultUnit() {
  if (!LinkExists()) return Variant::Null();
  LuVersArtZuVersRisiko& link = GetArtZuRisiko();
  CDbTable& risk = link.GetRisiko();
  link.SyncDetail(risk);
  if (!LuHasCurrentRow(risk)) return Variant::Null();
  const TField& unit = risk.FieldByName("LuVersRisikoEinheitStd");
  return unit.IsNull() ? Variant::Null() : Variant(unit.AsInteger());
}

void LuPersVersicherungRisiko::DoAfterInsert() {
  CDbTable::DoAfterInsert();
  SetField(*this, "LuPersVersRisikoId", Variant(LuNextKey(TableName)));
  SetField(*this, "LuPersVersRisikoAbgesichert", Variant(0));
  SetField(*this, "LuPersVersRisikoGesamt", Variant(0));
}

void LuPersVersicherungRisiko::DoCalcFields() {
  CDbTable::DoCalcFields();
  SetField(*this, "LuPersVersRisikoBez", Variant(std::string()));
  if (!LinkExists()) return;
  LuVersArtZuVersRisiko& link = GetArtZuRisiko();
  CDbTable& risk = link.GetRisiko();
  link.SyncDetail(risk);
  if (LuHasCurrentRow(risk)) {
    SetField(*this, "LuPersVersRisikoBez", Variant(risk.FieldByName("LuVersRisikoBez").AsString()));
  }
}

void LuPersVersicherungRisiko::DoFieldChange(TField& field) {
  CDbTable::DoFieldChange(field);
  const std::string& name = field.FieldName();
  const auto isNull = [this](const char* column) { return FieldByName(column).IsNull(); };
  const auto intOf = [this](const char* column) { return FieldByName(column).AsInteger(); };
  if (name == "LuPersVersRisikoArtZuRisikoId") {
    // Mandatory risks start insured.
    if (LinkExists()) {
      SetField(*this, "LuPersVersRisikoAbgesichert", Variant(GetArtZuRisiko().GetPflicht()));
    }
  } else if (name == "LuPersVersRisikoAbgesichert") {
    if (intOf("LuPersVersRisikoAbgesichert") != 0) {
      SetField(*this, "LuPersVersRisikoEinheit", DefaultUnit());
      SetField(*this, "LuPersVersRisikoGesamt", Variant(0));
    } else {
      SetField(*this, "LuPersVersRisikoGesamt", Variant(0));
      SetField(*this, "LuPersVersRisikoEinheit", Variant::Null());
    }
    SetField(*this, "LuPersVersRisikoEinheitVeraend", Variant::Null());
  } else if (name == "LuPersVersRisikoGesamt") {
    if (intOf("LuPersVersRisikoGesamt") != 0) {
      SetField(*this, "LuPersVersRisikoEinheit", Variant::Null());
      SetField(*this, "LuPersVersRisikoEinheitVeraend", Variant::Null());
    } else if (intOf("LuPersVersRisikoAbgesichert") != 0) {
      SetField(*this, "LuPersVersRisikoEinheit", DefaultUnit());
      SetField(*this, "LuPersVersRisikoEinheitVeraend", Variant::Null());
    }
  } else if (name == "LuPersVersRisikoEinheit") {
    SetField(*this, "LuPersVersRisikoBetrag", Variant::Null());
    if (intOf("LuPersVersRisikoEinheit") == 2 && !isNull("LuPersVersRisikoEinheitVeraend") &&
        intOf("LuPersVersRisikoEinheitVeraend") == 1) {
      SetField(*this, "LuPersVersRisikoEinheitVeraend", Variant(2));
    }
  } else if (name == "LuPersVersRisikoBetrag") {
    if (isNull("LuPersVersRisikoBetrag")) return;
    const double value = field.AsFloat();
    if (!isNull("LuPersVersRisikoEinheit") && intOf("LuPersVersRisikoEinheit") == 2) {
      if (value > 100) SetField(*this, "LuPersVersRisikoBetrag", Variant(100.0));
      if (value < 0) SetField(*this, "LuPersVersRisikoBetrag", Variant(0.0));
    } else if (value != 0 && isNull("LuPersVersRisikoEinheit")) {
      // The unit's own rule empties the sum: the entered value is written back after it.
      SetField(*this, "LuPersVersRisikoEinheit", Variant(1));
      SetField(*this, "LuPersVersRisikoBetrag", Variant(value));
    }
  } else if (name == "LuPersVersRisikoVeraenderung") {
    if (isNull("LuPersVersRisikoVeraenderung")) return;
    const double value = field.AsFloat();
    if (value != 0 && isNull("LuPersVersRisikoEinheitVeraend")) {
      SetField(*this, "LuPersVersRisikoEinheitVeraend", Variant(2));
      SetField(*this, "LuPersVersRisikoVeraenderung", Variant(value));
    } else if (!isNull("LuPersVersRisikoEinheitVeraend") &&
               intOf("LuPersVersRisikoEinheitVeraend") == 2 && value < -100) {
      SetField(*this, "LuPersVersRisikoVeraenderung", Variant(-100.0));
    }
  } else if (name == "LuPersVersRisikoEinheitVeraend") {
    SetField(*this, "LuPersVersRisikoVeraenderung", Variant::Null());
  }
}

void LuPersVersicherungRisiko::DoFieldValidate(TField& field) {
  CDbTable::DoFieldValidate(field);
  if (SearchMode) return;
  const std::string& name = field.FieldName();
  const Variant proposed = field.Value();
  if (name == "LuPersVersRisikoAbgesichert") {
    if (!proposed.IsNullOrEmpty() && proposed.ToInt() == 0 && LinkExists() &&
        GetArtZuRisiko().GetPflicht() != 0) {
      field.SetValue(Variant(GetArtZuRisiko().GetPflicht()));
      throw EDataRefused("Dieses Risiko muss abgesichert sein!");
    }
  } else if (name == "LuPersVersRisikoEinheitVeraend") {
    const TField& unit = FieldByName("LuPersVersRisikoEinheit");
    if (!proposed.IsNullOrEmpty() && proposed.ToInt() == 1 && !unit.IsNull() &&
        unit.AsInteger() == 2) {
      field.SetValue(Variant(2));
      throw EDataRefused(
          "Die Einheit der jährl. Veränderung ist nicht mit der Einheit der Absicherungssumme "
          "vereinbar!");
    }
  }
}

// --- LuPersVersicherungRKW -----------------------------------------------------------------------

LuPersVersicherungRKW::LuPersVersicherungRKW() {
  static_cast<void>(registered);
  SetTableName("LuPersVersicherungRKW");
}

LuPersVersicherung& LuPersVersicherungRKW::GetVersicherung() {
  if (Relation != nullptr) {
    if (auto* master = dynamic_cast<LuPersVersicherung*>(Relation->Master)) return *master;
  }
  if (versicherung_ == nullptr) {
    versicherung_ = dynamic_cast<LuPersVersicherung*>(
        &AddDetail("LuPersVersicherung", Variant("LuPersVersId"), Variant("LuPersVersRKWVersId"),
                   "LuPersVersicherung"));
  }
  SyncDetail(*versicherung_);
  return *versicherung_;
}

void LuPersVersicherungRKW::DoAfterInsert() {
  CDbTable::DoAfterInsert();
  SetField(*this, "LuPersVersRKWId", Variant(LuNextKey(TableName)));
}

void LuPersVersicherungRKW::MarkPolicyForRefresh() {
  LuPersVersicherung& policy = GetVersicherung();
  if (!LuHasCurrentRow(policy)) return;
  const TDateTime date = LuDateValue(*this, "LuPersVersRKWDatum");
  // A value dated in the future does not change the current value yet.
  if (date <= 0 || DateOf(date) <= Date()) policy.SetSurrenderRefresh();
}

void LuPersVersicherungRKW::DoAfterPost() {
  CDbTable::DoAfterPost();
  MarkPolicyForRefresh();
}

void LuPersVersicherungRKW::DoBeforeDelete() {
  CDbTable::DoBeforeDelete();
  MarkPolicyForRefresh();
}

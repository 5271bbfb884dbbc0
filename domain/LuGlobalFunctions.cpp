#include "domain/LuGlobalFunctions.h"

#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "domain/LuStmtHelpers.h"
#include "domain/LuWaehrungen.h"
#include "framework/CDbObjects.h"
#include "framework/CStatementDefinition.h"
#include "platform/base/Exceptions.h"

namespace {

struct PassCacheState {
  std::mutex Lock;
  int Depth = 0;
  std::map<std::string, Variant> Values;
};

PassCacheState& PassCacheData() {
  static PassCacheState state;
  return state;
}

// The currency EUR, opened; empty when there is none.
std::unique_ptr<LuWhrg> OpenEur() {
  auto eur = std::make_unique<LuWhrg>();
  LuConditionColumn(*eur->Stmt, eur->TableAlias, "LuWhrgKuerzel");
  eur->Stmt->AddLiteralCondition("LuWhrgKuerzel", "=", Variant("EUR"));
  eur->Open();
  return eur;
}

// The text of column `result` of the row of `table` whose `keyColumn` is `id`; empty when none.
std::string CatalogueText(const std::string& table, const std::string& keyColumn, int id,
                          const std::string& result) {
  auto catalogue = CDbTable::CreateForTable(table, true, true);
  LuConditionColumn(*catalogue->Stmt, catalogue->TableAlias, keyColumn);
  catalogue->Stmt->AddLiteralCondition(keyColumn, "=", Variant(id));
  catalogue->Open();
  return catalogue->IsEmpty() ? std::string() : catalogue->FieldByName(result).AsString();
}

// base^exponent by repeated squaring, as the platform's integer power computes it.
double IntPower(double base, int exponent) {
  if (exponent < 0) return 1.0 / IntPower(base, -exponent);
  double result = 1.0;
  while (exponent > 0) {
    if ((exponent & 1) != 0) result *= base;
    base *= base;
    exponent >>= 1;
  }
  return result;
}

// A day of month for the 30/360 count.
int Day360(TDateTime date, bool monthEndAs30, int& year, int& month) {
  int day = 0;
  DecodeDate(date, year, month, day);
  const bool monthEnd = day == DaysInAMonth(year, month);
  if (day > 30 || (monthEndAs30 && monthEnd)) day = 30;
  return day;
}

// The euro's rate at `date` and the units it refers to, kept for the pass; false when amounts
// stay as they are (no currency EUR, or EUR is the index currency). A missing rate raises the
// message of LuWhrg::ToIndexCurrency and is not kept.
bool PassEurRate(TDateTime date, double& rate, double& units) {
  char key[64];
  std::snprintf(key, sizeof key, "EUR rate %.17g", date);
  Variant kept;
  // Without a euro row apart from the index currency no date needs a rate: asked once per pass.
  if (LuPassCache::Find("EUR needs no rate", kept)) return false;
  if (!LuPassCache::Find(key, kept)) {
    std::unique_ptr<LuWhrg> eur = OpenEur();
    if (eur->IsEmpty() || eur->IsIndexCurrencyRow()) {
      kept = Variant::Null();
      LuPassCache::Keep("EUR needs no rate", Variant(1));
    } else {
      double found = 1;
      const double value = eur->RequireRate(date, found);
      kept = Variant::Array({Variant(value), Variant(found)});
    }
    LuPassCache::Keep(key, kept);
  }
  if (kept.IsNull()) return false;
  rate = kept.Items()[0].ToDouble();
  units = kept.Items()[1].ToDouble();
  return true;
}

}  // namespace

LuPassCache::LuPassCache() {
  PassCacheState& state = PassCacheData();
  std::lock_guard<std::mutex> lock(state.Lock);
  if (state.Depth++ == 0) state.Values.clear();
}

LuPassCache::~LuPassCache() {
  PassCacheState& state = PassCacheData();
  std::lock_guard<std::mutex> lock(state.Lock);
  if (--state.Depth == 0) state.Values.clear();
}

bool LuPassCache::IsOpen() {
  PassCacheState& state = PassCacheData();
  std::lock_guard<std::mutex> lock(state.Lock);
  return state.Depth > 0;
}

bool LuPassCache::Find(const std::string& key, Variant& value) {
  PassCacheState& state = PassCacheData();
  std::lock_guard<std::mutex> lock(state.Lock);
  if (state.Depth == 0) return false;
  const auto found = state.Values.find(key);
  if (found == state.Values.end()) return false;
  value = found->second;
  return true;
}

void LuPassCache::Keep(const std::string& key, const Variant& value) {
  PassCacheState& state = PassCacheData();
  std::lock_guard<std::mutex> lock(state.Lock);
  if (state.Depth > 0) state.Values[key] = value;
}

void LuPassCache::Forget() {
  PassCacheState& state = PassCacheData();
  std::lock_guard<std::mutex> lock(state.Lock);
  state.Values.clear();
}

double LuIndexToEur(TDateTime date, double amount) {
  if (LuPassCache::IsOpen()) {
    double rate = 1;
    double units = 1;
    // The same arithmetic as LuWhrg::FromIndexCurrency.
    return PassEurRate(date, rate, units) ? amount / rate * units : amount;
  }
  std::unique_ptr<LuWhrg> eur = OpenEur();
  return eur->IsEmpty() ? amount : eur->FromIndexCurrency(date, amount);
}

double LuEurToIndex(TDateTime date, double amount) {
  if (LuPassCache::IsOpen()) {
    double rate = 1;
    double units = 1;
    // The same arithmetic as LuWhrg::ToIndexCurrency.
    return PassEurRate(date, rate, units) ? amount * rate / units : amount;
  }
  std::unique_ptr<LuWhrg> eur = OpenEur();
  return eur->IsEmpty() ? amount : eur->ToIndexCurrency(date, amount);
}

double LuDemToEur(double x) { return static_cast<double>(x / kLuDemPerEur); }

double LuEurToDem(double x) { return static_cast<double>(x * kLuDemPerEur); }

int LuDays360(bool monthEndAs30, TDateTime from, TDateTime to) {
  if (to < from) return 0;
  int y1 = 0, m1 = 0, y2 = 0, m2 = 0;
  const int d1 = Day360(from, monthEndAs30, y1, m1);
  const int d2 = Day360(to, monthEndAs30, y2, m2);
  return (y2 * 360 + m2 * 30 + d2) - (y1 * 360 + m1 * 30 + d1) + 1;
}

double LuCompoundValue(int yearFrom, int yearTo, double value, double ratePercent) {
  const int years = yearTo - yearFrom;
  if (ratePercent == 0 || years <= 0) return value;
  return value + value * (IntPower(1 + ratePercent / 100, years) - 1);
}

double LuRoundTo(double value, int places) {
  // nearbyint rounds in the current mode, the processor's default: halves to the even neighbour.
  const double step = std::pow(10.0, -places);
  const double units = std::nearbyint(value / step);
  // The whole number of steps divided by the exact power of ten is the double nearest to the
  // decimal, the value a DECIMAL column gives back: a carried amount (a running balance) is then
  // the same whether it was just computed or read back. Times the step (0.01 is no exact double)
  // it could lie a unit of the last place beside it (21911.600000000002), and an interest of
  // exactly half a cent computed on it would round the other way.
  return places >= 0 ? units / std::pow(10.0, places) : units * step;
}

std::string LuIntervallBez(int id) {
  return CatalogueText("LuIntervall", "LuIntervallId", id, "LuIntervallBez");
}

std::string LuBeteiligungsArtBez(int id) {
  return CatalogueText("LuBeteiligungsArt", "LuBetTypId", id, "LuBetTypBez");
}

Variant LuEASonstGruppeIds() {
  auto groups = CDbTable::CreateForTable("LuEASonstGruppe", true, true);
  groups->Open();
  std::vector<Variant> ids;
  for (groups->First(); !groups->Eof(); groups->Next()) {
    ids.push_back(groups->FieldByName("LuEASonstGrpId").Value());
  }
  return Variant::Array(std::move(ids));
}

Variant LuAllKindIds() {
  std::vector<Variant> ids;
  for (int kind = 1; kind <= 8; ++kind) ids.emplace_back(kind);
  return Variant::Array(std::move(ids));
}

bool LuVarInList(const Variant& value, const Variant& list) {
  if (!list.IsArray()) return value == list;
  for (const Variant& item : list.Items()) {
    if (item == value) return true;
  }
  return false;
}

void LuVarArrayExclude(const Variant& excluded, const Variant& source, Variant& result) {
  if (!source.IsArray()) {
    result = source;
    return;
  }
  std::vector<Variant> kept;
  for (const Variant& item : source.Items()) {
    if (!LuVarInList(item, excluded)) kept.push_back(item);
  }
  result = Variant::Array(std::move(kept));
}

void LuCheckValueType(const Variant& value, int type) {
  try {
    switch (type) {
      case 0:
        static_cast<void>(value.ToInt());
        break;
      case 1:
        static_cast<void>(value.ToBool());
        break;
      case 3:
        static_cast<void>(value.ToDateTime());
        break;
      case 6:
        static_cast<void>(value.ToDouble());
        break;
      case 2:
      case 4:
      case 5:
        static_cast<void>(value.ToString());
        break;
      default:
        return;
    }
  } catch (const Exception&) {
    throw EDataRefused("Der eingegebene Wert ist ungültig!");
  }
}

bool LuIsPlainIdentifier(const std::string& name) {
  if (name.empty() || name.size() > 64) return false;
  const auto letter = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
  };
  if (!letter(name.front())) return false;
  for (char c : name) {
    if (!letter(c) && !(c >= '0' && c <= '9')) return false;
  }
  return true;
}

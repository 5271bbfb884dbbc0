/*
 * Binds the currency and exchange-rate tables and converts amounts through the index currency.
 * LuIndexCurrencyId resolves option PrmIdxWhrg to a currency key through the pass cache, and each
 * LuWhrg constructor stores that key once. GetRate selects the latest rate row not after a date
 * through a nested sub-select. RequireRate adds the unit count and refuses a missing rate, and the
 * two conversions multiply or divide with both. Every write to a currency or a rate clears the
 * pass cache.
 */
#include "domain/LuWaehrungen.h"

#include <memory>

#include "domain/LuGlobalFunctions.h"
#include "domain/LuParameter.h"
#include "domain/LuRowHelpers.h"
#include "domain/LuStmtHelpers.h"
#include "framework/BsNumbers.h"
#include "framework/CAppManaging.h"
#include "framework/CDbTableColumns.h"
#include "framework/CStatementDefinition.h"
#include "platform/base/Exceptions.h"
#include "platform/base/FormatSettings.h"

namespace {

const bool registered = [] {
  LuWaehrungenRegisterClasses();
  return true;
}();

// LuWhrgId of the currency with this short name; Null when there is none.
Variant ReadCurrencyId(const std::string& kuerzel) {
  // A fresh table object serves each lookup. With several currencies of that short name, the first
  // row the query returns supplies the id.
  auto currencies = CDbTable::CreateForTable("LuWhrg", true, true);
  CStmt& stmt = *currencies->Stmt;
  // The short-name column is added only as a condition attribute, so the literal condition below
  // has a column to compare.
  LuConditionColumn(stmt, currencies->TableAlias, "LuWhrgKuerzel");
  stmt.AddLiteralCondition("LuWhrgKuerzel", "=", Variant(kuerzel));
  currencies->Open();
  if (currencies->IsEmpty()) return Variant::Null();
  return Variant(currencies->FieldByName("LuWhrgId").AsInteger());
}

}  // namespace

void LuWaehrungenRegisterClasses() {
  RegisterDbTableClass("LuWhrg", [] { return std::make_unique<LuWhrg>(); });
  RegisterDbTableClass("LuWhrgKurs", [] { return std::make_unique<LuWhrgKurs>(); });
}

Variant LuIndexCurrencyId() {
  // The option is read for the current user, so users may name different index currencies.
  const Variant option = LuGetParam("PrmIdxWhrg", GetAppManager()->GetCurrentUserId());
  if (!LuParamIsSet(option)) return Variant::Null();
  // The option's value is part of the cache key, so different index currencies get separate
  // entries.
  const std::string key = "index currency " + option.ToString();
  Variant kept;
  if (LuPassCache::Find(key, kept)) return kept;
  // A Null result is cached as well, so a missing currency is not queried again until the cache is
  // forgotten.
  kept = ReadCurrencyId(option.ToString());
  LuPassCache::Keep(key, kept);
  return kept;
}

// --- LuWhrg
// -----------------------------------------------------------------------------------------

LuWhrg::LuWhrg() {
  static_cast<void>(registered);
  SetTableName("LuWhrg");
  // Read only here: a LuWhrg object created before the option or the currency rows change keeps
  // the old id.
  const Variant indexId = LuIndexCurrencyId();
  // With no index currency the id is 0, so IsIndexCurrencyRow matches only a row whose LuWhrgId is
  // 0.
  indexCurrencyId_ = indexId.IsNull() ? 0 : indexId.ToInt();
}

void LuWhrg::DoAfterInsert() {
  CDbTable::DoAfterInsert();
  FieldByName("LuWhrgId").SetValue(Variant(LuNextKey(TableName)));
}

void LuWhrg::DoAfterPost() {
  CDbTable::DoAfterPost();
  // Forgetting the cache after post, delete and commit makes the next LuIndexCurrencyId call read
  // the currency table again.
  LuPassCache::Forget();
}

void LuWhrg::DoAfterDelete() {
  CDbTable::DoAfterDelete();
  LuPassCache::Forget();
}

void LuWhrg::DoAfterCommit() {
  CDbTable::DoAfterCommit();
  LuPassCache::Forget();
}

bool LuWhrg::IsIndexCurrencyRow() const {
  return FieldByName("LuWhrgId").AsInteger() == indexCurrencyId_;
}

double LuWhrg::GetRate(TDateTime date) {
  if (!Active() || IsEmpty()) return 0.0;
  const Variant currencyId = FieldByName("LuWhrgId").Value();

  // The sub-select yields the LuWhrgKursId of the latest rate row on or before date's day for this
  // currency. It is embedded below as the value compared with LuWhrgKursId, so at most one row is
  // read.
  std::unique_ptr<CStmt> maxId = LuLatestRowKey("LuWhrgKurs", "LuWhrgKursId", "LuWhrgKursWhrgId",
                                                "LuWhrgKursDatum", currencyId, date);

  // The rate row of the latest date with a rate, not after the date asked for.
  auto rates = CDbTable::CreateForTable("LuWhrgKurs", true, true);
  CStmt& stmt = *rates->Stmt;
  LuConditionColumn(stmt, rates->TableAlias, "LuWhrgKursId");
  stmt.AddAttribute("Val_LuWhrgKursId", true).AddItem("", std::move(maxId));
  stmt.AddCondition("LuWhrgKursId", "=", "Val_LuWhrgKursId");
  rates->Open();
  // An empty result means no rate up to that date. The 0 returned then lets RequireRate raise its
  // message.
  if (rates->IsEmpty()) return 0.0;
  return rates->FieldByName("LuWhrgKursInIndex").AsFloat();
}

double LuWhrg::RequireRate(TDateTime date, double& units) {
  const double rate = GetRate(date);
  const int anzEinheiten = FieldByName("LuWhrgAnzEinheiten").AsInteger();
  // A unit count of 0 or less counts as 1. Example: rate 60 for 100 units gives 0.6 index units
  // per unit.
  units = anzEinheiten > 0 ? anzEinheiten : 1;
  // Rates of 0 or below, including the 0 returned for a missing rate, raise the message.
  if (rate > 0) return rate;
  throw EDataRefused("Es wurde kein Kurs für " + FieldByName("LuWhrgKuerzel").AsString() +
                     " am bwz. vor dem " + DateToStr(date) + " gefunden!");
}

double LuWhrg::ToIndexCurrency(TDateTime date, double amount) {
  if (!Active() || IsEmpty() || IsIndexCurrencyRow()) return amount;
  double units = 1;
  const double rate = RequireRate(date, units);
  // Example: rate 60 for 100 units turns 250 into 250 * 60 / 100 = 150 in the index currency.
  return amount * rate / units;
}

double LuWhrg::FromIndexCurrency(TDateTime date, double amount) {
  if (!Active() || IsEmpty() || IsIndexCurrencyRow()) return amount;
  double units = 1;
  const double rate = RequireRate(date, units);
  // The inverse of ToIndexCurrency: with the same rate and units, 150 / 60 * 100 = 250.
  return amount / rate * units;
}

// --- LuWhrgKurs
// ---------------------------------------------------------------------------------------

LuWhrgKurs::LuWhrgKurs() {
  static_cast<void>(registered);
  SetTableName("LuWhrgKurs");
}

void LuWhrgKurs::DoAfterInsert() {
  CDbTable::DoAfterInsert();
  FieldByName("LuWhrgKursId").SetValue(Variant(LuNextKey(TableName)));
}

void LuWhrgKurs::DoAfterPost() {
  CDbTable::DoAfterPost();
  // A changed rate can change any converted amount, so the pass cache is dropped here as well.
  LuPassCache::Forget();
}

void LuWhrgKurs::DoAfterDelete() {
  CDbTable::DoAfterDelete();
  LuPassCache::Forget();
}

void LuWhrgKurs::DoAfterCommit() {
  CDbTable::DoAfterCommit();
  LuPassCache::Forget();
}

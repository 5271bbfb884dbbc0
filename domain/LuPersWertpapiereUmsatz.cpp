// The transactions of a security holding (LuPersWertpapierUmsatz): the shares and amounts after
// each one, the rules between amount and shares, and the rows that follow a change.
#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "domain/LuGlobalFunctions.h"
#include "domain/LuPersWertpapiere.h"
#include "domain/LuRowHelpers.h"
#include "domain/LuStmtHelpers.h"
#include "domain/LuWaehrungen.h"
#include "domain/LuWertpapiere.h"
#include "framework/CDbTableColumns.h"
#include "framework/CStatementDefinition.h"
#include "platform/base/Exceptions.h"
#include "platform/base/ScopeGuard.h"
#include "platform/sql/SQLConnection.h"

namespace {

// Every unit whose table objects the registry creates registers them when it is linked.
const bool registered = [] {
  LuPersWertpapiereRegisterClasses();
  return true;
}();

// Amounts and values are rounded to two places here, shares to four places in R4.
double R2(double x) { return LuRoundTo(x, 2); }

double R4(double x) { return LuRoundTo(x, 4); }

// Kinds whose tax amount is capital income; only they carry one.
bool CarriesTax(int kind) { return kind == 2 || kind == 4 || kind == 6 || kind == 7; }

}  // namespace

// --- LuPersWertpapierUmsatz ----------------------------------------------------------------------

LuPersWertpapierUmsatz::LuPersWertpapierUmsatz() {
  static_cast<void>(registered);
  SetTableName("LuPersWertpapierUmsatz");
}

LuPersWertpapierUmsatz::~LuPersWertpapierUmsatz() { rowCopy_.reset(); }

int LuPersWertpapierUmsatz::GetId() const { return FieldByName("LuPersWPUmsatzId").AsInteger(); }
void LuPersWertpapierUmsatz::SetId(int id) {
  FieldByName("LuPersWPUmsatzId").SetValue(Variant(id));
}
int LuPersWertpapierUmsatz::GetPersWPId() const {
  return FieldByName("LuPersWPUmsatzPersWPId").AsInteger();
}
void LuPersWertpapierUmsatz::SetPersWPId(int id) {
  FieldByName("LuPersWPUmsatzPersWPId").SetValue(Variant(id));
}
TDateTime LuPersWertpapierUmsatz::GetDatum() const {
  // A missing date reads as 0, and the rules below treat any date not above 0 as no date.
  return LuDateTimeOrZero(FieldByName("LuPersWPUmsatzDatum"));
}
void LuPersWertpapierUmsatz::SetDatum(TDateTime date) {
  FieldByName("LuPersWPUmsatzDatum").SetValue(LuDateLiteral(date));
}
int LuPersWertpapierUmsatz::GetBez() const { return FieldByName("LuPersWPUmsatzBez").AsInteger(); }
void LuPersWertpapierUmsatz::SetBez(int kind) {
  FieldByName("LuPersWPUmsatzBez").SetValue(Variant(kind));
}

namespace {
// An empty value is reported as Null, so callers of the Variant getters need to test only IsNull.
Variant ValueOf(const TField& field) {
  const Variant v = field.Value();
  return v.IsEmpty() ? Variant::Null() : v;
}
}  // namespace

Variant LuPersWertpapierUmsatz::GetAnteile() const {
  return ValueOf(FieldByName("LuPersWPUmsatzAnteile"));
}
void LuPersWertpapierUmsatz::SetAnteile(const Variant& shares) {
  FieldByName("LuPersWPUmsatzAnteile").SetValue(shares);
}
Variant LuPersWertpapierUmsatz::GetBetrag() const {
  return ValueOf(FieldByName("LuPersWPUmsatzBetrag"));
}
void LuPersWertpapierUmsatz::SetBetrag(const Variant& amount) {
  FieldByName("LuPersWPUmsatzBetrag").SetValue(amount);
}
Variant LuPersWertpapierUmsatz::GetAnteileNeu() const {
  return ValueOf(FieldByName("LuPersWPUmsatzAnteileNeu"));
}
void LuPersWertpapierUmsatz::SetAnteileNeu(const Variant& shares) {
  FieldByName("LuPersWPUmsatzAnteileNeu").SetValue(shares);
}
void LuPersWertpapierUmsatz::SetBetragNeu(const Variant& value) {
  FieldByName("LuPersWPUmsatzBetragNeu").SetValue(value);
}
Variant LuPersWertpapierUmsatz::GetSteuer() const {
  return ValueOf(FieldByName("LuPersWPUmsatzSteuer"));
}
bool LuPersWertpapierUmsatz::GetBenutzerDef() const {
  return FieldByName("LuPersWPUmsatzBenutzerDef").AsInteger() != 0;
}
void LuPersWertpapierUmsatz::SetBenutzerDef(bool on) {
  FieldByName("LuPersWPUmsatzBenutzerDef").SetValue(Variant(on ? 1 : 0));
}
void LuPersWertpapierUmsatz::SetSparrate(bool on) {
  FieldByName("LuPersWPUmsatzSparrate").SetValue(Variant(on ? 1 : 0));
}
void LuPersWertpapierUmsatz::SetImportiert(bool on) {
  FieldByName("LuPersWPUmsatzImportiert").SetValue(Variant(on ? 1 : 0));
}

LuPersWertpapier& LuPersWertpapierUmsatz::GetHolding() {
  // LuMasterOrDetail fills holding_ on first use. When the holding is this object's detail, it is
  // synchronised on every call so it stands on the holding of the current transaction. A holding
  // that is this object's master is left where it is.
  LuMasterOrDetail<LuPersWertpapier>(*this, holding_, "LuPersWertpapier", "LuPersWPId",
                                     "LuPersWPUmsatzPersWPId", "LuPersWertpapier");
  if (holding_->Relation != nullptr && holding_->Relation->Master == this) SyncDetail(*holding_);
  return *holding_;
}

// A price needs a date above 0, a current holding row and a current security row. GetKurs returns
// the bid and writes the ask; any missing step leaves both at 0, which every caller reads as no
// price.
void LuPersWertpapierUmsatz::GetPrices(TDateTime date, double& bid, double& ask) {
  bid = 0;
  ask = 0;
  if (!(date > 0)) return;
  LuPersWertpapier& holding = GetHolding();
  if (!LuHasCurrentRow(holding)) return;
  LuWertpapier& security = holding.GetWertpapier();
  if (!LuHasCurrentRow(security)) return;
  bid = security.GetKurs(ask, date);
}

// Without a current holding row no surcharge applies, so a buy is valued at the full ask.
double LuPersWertpapierUmsatz::Ausgabeaufschlag() {
  LuPersWertpapier& holding = GetHolding();
  return LuHasCurrentRow(holding) ? holding.GetAusgabeaufschlag() : 0.0;
}

// --- predecessor and balances ---

void LuPersWertpapierUmsatz::GetPrevValues(TDateTime date, double& anteileNeu, double& betragNeu) {
  // Both balances start at 0, which is what the first transaction of a holding gets.
  anteileNeu = 0;
  betragNeu = 0;
  const int id = GetId();
  const TDateTime day = DateOf(date);
  // The row before (day, id) in (date, key) order among `rows`; its balances.
  auto pick = [&](CDbTable& rows) {
    bool found = false;
    TDateTime bestDate = 0;
    int bestId = 0;
    // The buffer is put back after the scan, so the caller's current row of `rows` is unchanged.
    // Rows without a date and the row itself never count; among the rest, the greatest (date, key)
    // below (day, id) wins. For example, for (10 Mar, 7) the rows (10 Mar, 5), (10 Mar, 9) and (1
    // Mar, 12) give (10 Mar, 5).
    TValueRestorer rowBuffer(rows.RowBuffer, rows.RowBuffer);
    for (int recNo = 1; recNo <= rows.RecordCount(); ++recNo) {
      rows.RowBuffer = rows.RecordValues(recNo);
      const TField& dateField = rows.FieldByName("LuPersWPUmsatzDatum");
      if (dateField.IsNull()) continue;
      const TDateTime rowDate = DateOf(dateField.AsDateTime());
      const int rowId = rows.FieldByName("LuPersWPUmsatzId").AsInteger();
      if (rowId == id) continue;
      const bool before = rowDate < day || (rowDate == day && rowId < id);
      if (!before) continue;
      if (!found || rowDate > bestDate || (rowDate == bestDate && rowId > bestId)) {
        found = true;
        bestDate = rowDate;
        bestId = rowId;
        anteileNeu = LuFloatOrZero(rows.FieldByName("LuPersWPUmsatzAnteileNeu"));
        betragNeu = LuFloatOrZero(rows.FieldByName("LuPersWPUmsatzBetragNeu"));
      }
    }
  };

  // Inside a client-side transaction the rows held in memory are searched instead of the database.
  // That is the snapshot taken when the insert or edit began, or a fresh copy when there is none.
  if (InTransaction) {
    if (rowCopy_) {
      pick(*rowCopy_);
    } else {
      std::unique_ptr<CDbTable> copy = CreateCopy(true, true);
      pick(*copy);
    }
    return;
  }

  // The rows of the latest date before this row in (date, key) order; the row itself not.
  const int holdingId = GetPersWPId();
  // The subquery yields the greatest date that has a row strictly before (day, id); the outer
  // query reads every row of the holding on that date, and pick chooses among them. With rows (10
  // Mar, 5) and (10 Mar, 9) and this row at (10 Mar, 7), the date is 10 Mar, both rows come back,
  // and pick takes 5.
  auto latest = std::make_unique<CStmt>(skSelect);
  latest->SetTable("LuPersWertpapierUmsatz", "t1b");
  LuAddAggregate(*latest, itMax, "MaxDate", "t1b", "LuPersWPUmsatzDatum");
  for (const char* column : {"LuPersWPUmsatzDatum", "LuPersWPUmsatzId", "LuPersWPUmsatzPersWPId"}) {
    LuConditionColumn(*latest, "t1b", column);
  }
  latest->SetLiteral("Val_LuPersWPUmsatzDatum", LuDateLiteral(day));
  latest->SetLiteral("Val_LuPersWPUmsatzId", Variant(id));
  latest->AddCondition("LuPersWPUmsatzId", "<>", "Val_LuPersWPUmsatzId");
  // The parentheses group the test as a date before the day, or the same day with a smaller key,
  // alongside the key inequality.
  latest->AddCondition("", "", "", ckOpenParen);
  latest->AddCondition("LuPersWPUmsatzDatum", "<", "Val_LuPersWPUmsatzDatum");
  latest->AddCondition("", "", "", ckOr);
  latest->AddCondition("", "", "", ckOpenParen);
  latest->AddCondition("LuPersWPUmsatzDatum", "=", "Val_LuPersWPUmsatzDatum");
  latest->AddCondition("LuPersWPUmsatzId", "<", "Val_LuPersWPUmsatzId");
  latest->AddCondition("", "", "", ckCloseParen);
  latest->AddCondition("", "", "", ckCloseParen);
  // Without a holding key the subquery spans every holding, but the outer query still keeps only
  // holdingId's rows.
  if (holdingId > 0) {
    latest->AddLiteralCondition("LuPersWPUmsatzPersWPId", "=", Variant(holdingId));
  }

  LuPersWertpapierUmsatz rows;
  rows.AddAllFieldsToStmt(false);
  rows.Stmt->AddLiteralCondition("LuPersWPUmsatzPersWPId", "=", Variant(holdingId));
  rows.Stmt->AddAttribute("Stmt_LuPersWPUmsatzDatum", true).AddItem("", std::move(latest));
  rows.Stmt->AddCondition("LuPersWPUmsatzDatum", "IN", "Stmt_LuPersWPUmsatzDatum");
  rows.Reopen();
  pick(rows);
}

// Each call runs a full predecessor lookup, which is a database query outside a client-side
// transaction.
double LuPersWertpapierUmsatz::GetPrevAnteileNeu(TDateTime date) {
  double anteile = 0;
  double betrag = 0;
  GetPrevValues(date, anteile, betrag);
  return anteile;
}

double LuPersWertpapierUmsatz::GetPrevBetragNeu(TDateTime date) {
  double anteile = 0;
  double betrag = 0;
  GetPrevValues(date, anteile, betrag);
  return betrag;
}

// The result is the predecessor's share balance plus this row's shares. A predecessor with a value
// but no shares is converted at this row's bid: value 1000 at bid 50 gives 20 shares, so with 5
// shares bought the result is 25. Without a bid the 0 balance stays.
double LuPersWertpapierUmsatz::CalcAnteileNeu(TDateTime date) {
  double anteile = 0;
  double betrag = 0;
  GetPrevValues(date, anteile, betrag);
  double previous = anteile;
  if (previous == 0 && betrag > 0 && date > 0) {
    double bid = 0;
    double ask = 0;
    GetPrices(date, bid, ask);
    if (bid > 0) previous = betrag / bid;
  }
  return previous + LuFloatOrZero(FieldByName("LuPersWPUmsatzAnteile"));
}

// The balance is valued at the day's bid, or, without one, at the price the row implies (250 for
// 10 shares gives 25, so a balance of 30 is worth 750). Failing that, a positive balance is valued
// at the ask. A Null balance counts as -1 and skips these valuations, leaving the predecessor's
// value plus this row's amount.
double LuPersWertpapierUmsatz::CalcBetragNeu(TDateTime date) {
  double bid = 0;
  double ask = 0;
  GetPrices(date, bid, ask);
  const double shares = LuFloatOrZero(FieldByName("LuPersWPUmsatzAnteile"));
  const double amount = LuFloatOrZero(FieldByName("LuPersWPUmsatzBetrag"));
  double price = bid;
  if (!(price > 0) && shares != 0 && amount != 0) price = amount / shares;
  const TField& balanceField = FieldByName("LuPersWPUmsatzAnteileNeu");
  const double balance = balanceField.IsNull() ? -1.0 : balanceField.AsFloat();
  if (price > 0 && balance >= 0) return price * balance;
  if (ask > 0 && balance > 0) return ask * balance;
  return GetPrevBetragNeu(date) + amount;
}

// --- the amount and balance rules ---

void LuPersWertpapierUmsatz::ApplySharesRule() {
  const TDateTime date = GetDatum();
  double bid = 0;
  double ask = 0;
  GetPrices(date, bid, ask);
  const double shares = LuFloatOrZero(FieldByName("LuPersWPUmsatzAnteile"));
  const double amount = LuFloatOrZero(FieldByName("LuPersWPUmsatzBetrag"));
  if (ask > 0 && shares > 0 && !(amount > 0)) {
    const double aa = Ausgabeaufschlag();
    SetBetrag(Variant(R2((100 - aa) * (shares * ask) / 100)));
  } else if (bid > 0 && shares < 0 && !(amount > 0)) {
    SetBetrag(Variant(R2(shares * bid)));
  }
  if (date > 0) SetAnteileNeu(Variant(R4(CalcAnteileNeu(date))));
}

// A buy of 1050 with a 5 percent surcharge nets 1000, which at ask 20 buys 50 shares; a sale of
// -500 at bid 25 gives -20 shares.
bool LuSharesForAmount(double amount, double surcharge, double bid, double ask, double& shares) {
  const double net = amount > 0 ? amount * 100 / (surcharge + 100) : amount;
  if (ask > 0 && net > 0) {
    shares = R4(net / ask);
    return true;
  }
  if (bid > 0 && net < 0) {
    shares = R4(net / bid);
    return true;
  }
  return false;
}

void LuPersWertpapierUmsatz::ApplyAmountRule() {
  const TDateTime date = GetDatum();
  double bid = 0;
  double ask = 0;
  GetPrices(date, bid, ask);
  const TField& amountField = FieldByName("LuPersWPUmsatzBetrag");
  // A Null amount counts as 0 and so derives no shares.
  const double amount = amountField.IsNull() ? 0.0 : amountField.AsFloat();
  const double shares = LuFloatOrZero(FieldByName("LuPersWPUmsatzAnteile"));
  double bought = 0;
  // Shares the user entered for the same direction stay.
  if (LuSharesForAmount(amount, amount > 0 ? Ausgabeaufschlag() : 0.0, bid, ask, bought) &&
      (amount > 0 ? !(shares > 0) : !(shares < 0))) {
    SetAnteile(Variant(bought));
  }
  // The value after the row is computed from the balance as it stands in its field; nothing is
  // written while the row has no date.
  if (date > 0) SetBetragNeu(Variant(R2(CalcBetragNeu(date))));
}

void LuPersWertpapierUmsatz::DoFieldChange(TField& field) {
  CDbTable::DoFieldChange(field);
  // The rules run only in edit or insert state, never in search mode. A new date reapplies both
  // rules, shares first, so an amount derived from shares is in place before the amount rule looks
  // at it.
  if (!LuIsEditing(*this) || SearchMode) return;
  const std::string& name = field.FieldName();
  if (name == "LuPersWPUmsatzAnteile") {
    ApplySharesRule();
  } else if (name == "LuPersWPUmsatzBetrag") {
    ApplyAmountRule();
  } else if (name == "LuPersWPUmsatzDatum") {
    if (field.IsNull() || !(field.AsDateTime() > 0)) return;
    ApplySharesRule();
    ApplyAmountRule();
  } else if (name == "LuPersWPUmsatzAnteileNeu") {
    // A changed balance is revalued when a bid exists or no value is set yet. Without a bid an
    // existing value stays, unless the balance is set to exactly 0, which zeroes it.
    const TDateTime date = GetDatum();
    double bid = 0;
    double ask = 0;
    GetPrices(date, bid, ask);
    if (bid > 0 || LuFloatOrZero(FieldByName("LuPersWPUmsatzBetragNeu")) == 0) {
      SetBetragNeu(Variant(R2(CalcBetragNeu(date))));
    } else if (!field.IsNull() && field.AsFloat() == 0) {
      SetBetragNeu(Variant(0.0));
    }
  } else if (name == "LuPersWPUmsatzBetragNeu") {
    // A value entered while the balance is still Null gives the balance at the bid, e.g. 1000 at
    // bid 50 gives 20 shares; an existing balance is not touched.
    if (field.IsNull()) return;
    const double value = field.AsFloat();
    double bid = 0;
    double ask = 0;
    GetPrices(GetDatum(), bid, ask);
    if (bid > 0 && FieldByName("LuPersWPUmsatzAnteileNeu").IsNull() && value > 0) {
      SetAnteileNeu(Variant(R4(value / bid)));
    }
  }
}

void LuPersWertpapierUmsatz::DoFieldValidate(TField& field) {
  CDbTable::DoFieldValidate(field);
  if (field.FieldName() != "LuPersWPUmsatzSteuer" || field.IsNull()) return;
  if (CarriesTax(GetBez())) return;
  // Only income carries a tax amount.
  field.Clear();
  // The field is emptied and Abort ends the change, so a non-income row never keeps a tax amount.
  Abort();
}

// --- hooks ---

void LuPersWertpapierUmsatz::DoBeforeInsert() {
  CDbTable::DoBeforeInsert();
  // A snapshot from an earlier insert or edit is dropped. Inside a client-side transaction a fresh
  // one is taken, which GetPrevValues searches for the predecessor while this row changes.
  rowCopy_.reset();
  if (InTransaction) rowCopy_ = CreateCopy(true, true);
}

void LuPersWertpapierUmsatz::DoBeforeEdit() {
  CDbTable::DoBeforeEdit();
  rowCopy_.reset();
  if (InTransaction) rowCopy_ = CreateCopy(true, true);
}

void LuPersWertpapierUmsatz::DoAfterInsert() {
  CDbTable::DoAfterInsert();
  // Every new row starts with a fresh key and with the savings, imported and user-defined flags
  // off; its post then decides whether it becomes a user row.
  SetId(LuNextKey(TableName));
  SetSparrate(false);
  SetImportiert(false);
  SetBenutzerDef(false);
}

void LuPersWertpapierUmsatz::DoBeforePost() {
  CDbTable::DoBeforePost();
  const bool inserting = State() == TDataSetState::dsInsert;
  const bool modified = IsModified();
  // A changed row becomes a user row unless the mark was cleared before this post, as RecalcRows
  // does for each generated row it recomputes. An unmodified post leaves the flag as it is.
  if (!GetBenutzerDef() && userEditMark_ && modified) SetBenutzerDef(true);
  const Variant tax = GetSteuer();
  if (!tax.IsNull() && tax.ToDouble() != 0 && !CarriesTax(GetBez())) {
    FieldByName("LuPersWPUmsatzSteuer").Clear();
  }
  // The mark is set again after each post, so clearing it covers exactly one post.
  userEditMark_ = true;
  // Only an edit has old values, so only an edit checks for the year and holding the row leaves.
  if (inserting || modified) MarkRowYears(!inserting);
}

void LuPersWertpapierUmsatz::MarkRowYears(bool withLeft) {
  LuPersWertpapier& holding = GetHolding();
  // Rows posted while the holding generates savings rows mark no years.
  if (holding.Generating()) return;
  // A holding outside this object's transaction joins it: its years wait for the commit.
  if (InTransaction && !holding.InTransaction) JoinTransaction(holding);
  const TDateTime date = GetDatum();
  const int year = date > 0 ? YearOf(date) : 0;
  // Old values are read only for an edit. For an insert or a delete they are Null, which leaves
  // oldYear at 0 and skips the move checks.
  const Variant oldDate = withLeft ? GetOldValue("LuPersWPUmsatzDatum") : Variant::Null();
  const int oldYear = oldDate.IsNull() ? 0 : YearOf(oldDate.ToDateTime());
  const Variant oldHolding = withLeft ? GetOldValue("LuPersWPUmsatzPersWPId") : Variant::Null();
  if (!oldHolding.IsNull() && oldHolding.ToInt() != GetPersWPId()) {
    // Moved to another holding, perhaps another person's: both owners by their depots, since
    // the holding object may stand on either of them.
    auto owner = [](int holdingId) {
      return LuAccountPersonId(
          LuReadIntColumn("LuPersWertpapier", "LuPersWPId", holdingId, "LuPersWPKtoId"));
    };
    if (oldYear > 0) holding.MarkTaxYearRange(owner(oldHolding.ToInt()), oldYear, oldYear);
    if (year > 0) holding.MarkTaxYearRange(owner(GetPersWPId()), year, year);
    return;
  }
  if (!LuHasCurrentRow(holding)) return;
  // For example, a date moved from 2008 to 2009 marks 2009 here and 2008 on the next step.
  if (year > 0) holding.MarkTaxYear(year);
  // A date moved to another year takes the row out of the year it leaves as well.
  if (oldYear > 0 && oldYear != year) holding.MarkTaxYear(oldYear);
}

void LuPersWertpapierUmsatz::DoAfterPost() {
  CDbTable::DoAfterPost();
  // Only a user row triggers the recomputation; generated rows posted by RecalcRows keep the flag
  // off and so never cascade.
  if (GetBenutzerDef()) RecalcFollowing(GetId(), GetPersWPId(), GetDatum());
}

void LuPersWertpapierUmsatz::DoBeforeDelete() {
  CDbTable::DoBeforeDelete();
  // The position is remembered only while the user mark is set, so a delete made with the mark
  // cleared recomputes no following rows.
  if (userEditMark_) {
    deletedDate_ = GetDatum();
    deletedHolding_ = GetPersWPId();
    deletedId_ = GetId();
  }
  MarkRowYears(false);
}

void LuPersWertpapierUmsatz::DoAfterDelete() {
  CDbTable::DoAfterDelete();
  const TDateTime date = deletedDate_;
  const int holding = deletedHolding_;
  const int id = deletedId_;
  // The remembered values are cleared before the recomputation, so they serve this one delete
  // only. Deleting (1 Feb, 4) recomputes the generated rows after (1 Feb, 4) up to the next user
  // row.
  deletedDate_ = 0;
  deletedHolding_ = 0;
  deletedId_ = 0;
  // The rows after the deleted one in (date, key) order lost their predecessor.
  if (date > 0 && holding > 0) RecalcFollowing(id, holding, date);
}

// --- the savings plan's purchases ---

namespace {

// `value` with `places` decimals, as a post writes a decimal column's value.
std::string Decimal(double value, int places) {
  // The value is written in fixed-point form with exactly `places` decimals, e.g. 12.5 with 4
  // places gives 12.5000.
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", places, value);
  return text;
}

}  // namespace

std::vector<std::string> LuPersWertpapierUmsatz::GeneratedStatements(
    int holdingId, const std::vector<GeneratedPurchase>& purchases) const {
  // The rows are written in key order whatever the order of `purchases`; pointers are sorted, so
  // the purchases themselves stay in place.
  std::vector<const GeneratedPurchase*> ordered;
  ordered.reserve(purchases.size());
  for (const GeneratedPurchase& purchase : purchases) ordered.push_back(&purchase);
  std::sort(ordered.begin(), ordered.end(),
            [](const GeneratedPurchase* a, const GeneratedPurchase* b) { return a->Key < b->Key; });
  // Every row is written as kind 1, user-defined 0, savings 1 and imported 0. A purchase without
  // shares writes NULL, and each date is cut to its day.
  const std::string head =
      "INSERT INTO LuPersWertpapierUmsatz (LuPersWPUmsatzId, LuPersWPUmsatzPersWPId,"
      " LuPersWPUmsatzDatum, LuPersWPUmsatzBez, LuPersWPUmsatzAnteile, LuPersWPUmsatzBetrag,"
      " LuPersWPUmsatzAnteileNeu, LuPersWPUmsatzBetragNeu, LuPersWPUmsatzBenutzerDef,"
      " LuPersWPUmsatzSparrate, LuPersWPUmsatzImportiert) VALUES ";
  const std::string holding = std::to_string(holdingId);
  std::vector<std::string> statements;
  // Rows are cut into blocks of kGeneratedRowsPerStatement: 1200 purchases give three statements
  // of 500, 500 and 200 rows, and no purchases give no statement.
  for (size_t from = 0; from < ordered.size(); from += kGeneratedRowsPerStatement) {
    const size_t to = std::min(ordered.size(), from + kGeneratedRowsPerStatement);
    std::string sql = head;
    for (size_t i = from; i < to; ++i) {
      const GeneratedPurchase& p = *ordered[i];
      sql += i > from ? ", (" : "(";
      sql += std::to_string(p.Key) + ", " + holding + ", " +
             CStmt::FormatValue(Variant::FromDateTime(DateOf(p.Date))) + ", 1, " +
             (p.Shares.IsNullOrEmpty() ? std::string("NULL") : Decimal(p.Shares.ToDouble(), 4)) +
             ", " + Decimal(p.Amount, 2) + ", " + Decimal(p.SharesAfter, 4) + ", " +
             Decimal(p.ValueAfter, 2) + ", 0, 1, 0)";
    }
    statements.push_back(std::move(sql));
  }
  return statements;
}

void LuPersWertpapierUmsatz::WriteGenerated(int holdingId,
                                            const std::vector<GeneratedPurchase>& purchases) {
  for (const std::string& sql : GeneratedStatements(holdingId, purchases)) {
    // Inside a client-side transaction the statement is cached as a post's would be; outside one
    // it runs at once.
    if (InTransaction) {
      CacheStatement(sql, TSqlReach::Table(TableName));
    } else {
      ExecSQL(sql, true, TSqlReach::Table(TableName));
    }
  }
  // The change log hears of each purchase as of its own post: the rows read with them, each
  // current in the order of the keys.
  Reopen();
  // Keys are mapped to record numbers once, so each notification positions directly; a key the
  // reread rows do not hold is skipped.
  std::map<int, int> recNos;
  for (First(); !Eof(); Next()) recNos.emplace(GetId(), RecNo());
  std::vector<int> keys;
  for (const GeneratedPurchase& purchase : purchases) keys.push_back(purchase.Key);
  std::sort(keys.begin(), keys.end());
  for (int key : keys) {
    const auto found = recNos.find(key);
    if (found == recNos.end()) continue;
    SetRecNo(found->second);
    NotifyChange(ckInsertRow, InTransaction);
  }
  // The object is left on its first row.
  First();
}

// --- recomputing the rows that follow ---

void LuPersWertpapierUmsatz::RecalcRows(LuPersWertpapierUmsatz& rows, int rowId, TDateTime date) {
  // The local sort makes the walk follow (date, key) order, whatever order the rows were read in.
  rows.SortLocal(Variant::Array({Variant("LuPersWPUmsatzDatum"), Variant("LuPersWPUmsatzId")}),
                 false);
  const TDateTime day = DateOf(date);
  // The first row after (date, rowId).
  rows.First();
  // Rows up to and including (date, rowId) are passed over, and the recompute loop stops at the
  // first user row. With (1 Jan, 3, user), (1 Feb, 4), (1 Mar, 5) and (1 Apr, 6, user), starting
  // at (1 Jan, 3) recomputes rows 4 and 5 only.
  while (!rows.Eof()) {
    const TDateTime rowDate = DateOf(rows.GetDatum());
    if (rowDate > day || (rowDate == day && rows.GetId() > rowId)) break;
    rows.Next();
  }
  while (!rows.Eof() && !rows.GetBenutzerDef()) {
    // Clearing the mark keeps each recomputed row a generated row through its post, so its
    // DoAfterPost starts no further recomputation.
    rows.SetUserEditMark(false);
    rows.Edit();
    // The shares rule runs only for rows that have shares; rows without shares go straight to the
    // amount rule, which may derive them from the amount at the day's price.
    if (LuFloatOrZero(rows.FieldByName("LuPersWPUmsatzAnteile")) != 0) rows.ApplySharesRule();
    rows.ApplyAmountRule();
    rows.Post();
    rows.Next();
  }
}

void LuPersWertpapierUmsatz::RecalcFollowing(int rowId, int holdingId, TDateTime date) {
  // Nothing is recomputed while this object is in edit or insert state, in search mode or already
  // recomputing. The restorer sets the guard for the call and puts it back on any exit.
  if (LuIsEditing(*this) || SearchMode || recalculating_) return;
  TValueRestorer<bool> recalculating(recalculating_, true);
  // Inside a client-side transaction this object's own rows are recomputed in place with the
  // controls disabled, and the object returns to the key it stood on.
  if (InTransaction) {
    if (IsEmpty()) return;
    DisableControls();
    TScopeExit enable([this] { EnableControls(); });
    const Variant key(GetId());
    RecalcRows(*this, rowId, date);
    Locate("LuPersWPUmsatzId", key);
    enable.Run();
    return;
  }
  {
    // Outside one, a separate object reads the holding's rows from the date on. Rows of the same
    // date with a smaller or equal key come back too, and RecalcRows passes over them.
    LuPersWertpapierUmsatz rows;
    rows.AddAllFieldsToStmt(false);
    rows.Stmt->AddLiteralCondition("LuPersWPUmsatzPersWPId", "=", Variant(holdingId));
    rows.Stmt->AddLiteralCondition("LuPersWPUmsatzDatum", ">=", LuDateLiteral(date));
    rows.Stmt->AddSort("LuPersWPUmsatzDatum");
    rows.Stmt->AddSort("LuPersWPUmsatzId");
    rows.Reopen();
    // The rows' own posts recompute nothing more: they stay generated rows.
    rows.recalculating_ = true;
    if (!rows.IsEmpty()) RecalcRows(rows, rowId, date);
  }
  // This object is read again so that it shows the recomputed rows, and it returns to the key it
  // stood on if it still has rows.
  const Variant key(GetId());
  Reopen();
  if (!IsEmpty()) Locate("LuPersWPUmsatzId", key);
}

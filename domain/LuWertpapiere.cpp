/*
 * Binds securities and their dated prices. A security reaches its kind and its currency through
 * lazily added details. GetKurs picks the latest price row not after a date and converts bid and
 * ask from the price's quote currency into the security's currency through the index currency.
 * Each modified price row that is posted is checked against the price limits of the holdings of
 * that security: at once outside a transaction, or after Commit through a list of pending price
 * keys. A crossing creates or updates one follow-up per holding and price day for the person's
 * user, with the price and both limits as text.
 */
#include "domain/LuWertpapiere.h"

#include <algorithm>
#include <memory>

#include "domain/LuBenutzerWiedervorlagen.h"
#include "domain/LuRowHelpers.h"
#include "domain/LuStmtHelpers.h"
#include "domain/LuWaehrungen.h"
#include "framework/BsNumbers.h"
#include "framework/CDbTableColumns.h"
#include "framework/CStatementDefinition.h"
#include "platform/base/Exceptions.h"
#include "platform/base/FormatSettings.h"
#include "platform/base/ScopeGuard.h"

namespace {

const bool registered = [] {
  LuWertpapiereRegisterClasses();
  return true;
}();

// Fixed codes written into each limit follow-up row: its kind, its interval and the holding type.
constexpr int kFollowUpPriceLimits = 7;
constexpr int kIntervalOnce = 1;
constexpr int kAssetTypeSecurities = 3;

// A Null price counts as 0, which the callers treat as no price.
double AsDouble(const TField& field) { return field.IsNull() ? 0.0 : field.AsFloat(); }

// `value` quoted in currency `quoteId` (Null: no quote currency) in the security's currency:
// through the index currency, unless the security is quoted in its own currency. Only values
// above 0 are converted.
double QuoteToSecurity(const Variant& quoteId, LuWhrg& quote, LuWhrg& security, TDateTime date,
                       double value) {
  // Prices of 0 or less and prices without a quote currency pass through unchanged.
  if (quoteId.IsNullOrEmpty() || value <= 0) return value;
  const bool securityHasCurrency = LuHasCurrentRow(security);
  // When the quote currency is the security's own currency, nothing is converted and no rate is
  // needed.
  if (securityHasCurrency && security.FieldByName("LuWhrgId").AsInteger() == quoteId.ToInt()) {
    return value;
  }
  // Example: 10 quoted at rate 2 per unit becomes 20 index units, then 20 / 4 = 5 at a security
  // currency rate of 4 per unit. Without a security currency the value stays in index units.
  value = quote.ToIndexCurrency(date, value);
  if (securityHasCurrency) value = security.FromIndexCurrency(date, value);
  return value;
}

std::string NumberText(const Variant& value) {
  // Null or empty values give an empty text rather than "0".
  return value.IsNullOrEmpty() ? std::string() : FloatToStr(value.ToDouble());
}

}  // namespace

void LuWertpapiereRegisterClasses() {
  RegisterDbTableClass("LuWertpapier", [] { return std::make_unique<LuWertpapier>(); });
  RegisterDbTableClass("LuWertpapierKurs", [] { return std::make_unique<LuWertpapierKurs>(); });
}

// --- LuWertpapier --------------------------------------------------------------------------------

LuWertpapier::LuWertpapier() {
  static_cast<void>(registered);
  SetTableName("LuWertpapier");
}

CDbTable& LuWertpapier::GetWPArt() {
  if (art_ == nullptr) {
    // The kind detail is untyped and relates LuWPArtId on both sides. It is added once and synced
    // on every call, so it shows the current security's kind.
    art_ = &AddDetail("", Variant("LuWPArtId"), Variant("LuWPArtId"), "LuWPArt");
  }
  SyncDetail(*art_);
  return *art_;
}

LuWhrg& LuWertpapier::GetWhrg() {
  if (whrg_ == nullptr) {
    // The currency detail is added once as a LuWhrg and synced on every call, so conversions use
    // the current security's currency.
    whrg_ = &LuTypedDetail<LuWhrg>(*this, "LuWhrg", "LuWhrgId", "LuWPWhrgId", "LuWhrg");
  }
  SyncDetail(*whrg_);
  return *whrg_;
}

int LuWertpapier::GetId() const { return FieldByName("LuWPId").AsInteger(); }
std::string LuWertpapier::GetBez() const { return FieldByName("LuWPBez").AsString(); }
int LuWertpapier::GetRisikoklasseId() const {
  return FieldByName("LuWPRisikoklasseId").AsInteger();
}
Variant LuWertpapier::GetZinssatz() const {
  const Variant v = FieldByName("LuWPZinssatz").Value();
  // An empty field value is returned as Null, so callers need only test IsNull.
  return v.IsEmpty() ? Variant::Null() : v;
}

double LuWertpapier::GetKurs(double& ask, TDateTime date) {
  // ask is reset first, so it is 0 on every early return.
  ask = 0;
  if (!LuHasCurrentRow(*this)) return 0;
  const Variant securityId(GetId());

  std::unique_ptr<CStmt> maxId = LuLatestRowKey("LuWertpapierKurs", "LuWPKursId", "LuWPKursWPId",
                                                "LuWPKursDatum", securityId, date);

  // The price of the latest price date not after the date asked for.
  LuWertpapierKurs prices;
  // All fields are selected and the key must equal the sub-select's value, so at most the one
  // latest price row is read.
  prices.AddAllFieldsToStmt(false);
  prices.Stmt->AddAttribute("Val_LuWPKursId", true).AddItem("", std::move(maxId));
  prices.Stmt->AddCondition("LuWPKursId", "=", "Val_LuWPKursId");
  prices.Reopen();
  if (prices.IsEmpty()) return 0;

  double bid = AsDouble(prices.FieldByName("LuWPKursAnkauf"));
  ask = AsDouble(prices.FieldByName("LuWPKursVerkauf"));
  const Variant quoteId = prices.FieldByName("LuWPKursWhrgId").Value();
  // Conversion runs only with a quote currency and at least one positive price. QuoteToSecurity
  // then leaves a price of 0 or less untouched.
  if (!quoteId.IsNullOrEmpty() && (bid > 0 || ask > 0)) {
    LuWhrg& quote = prices.GetKursWhrg();
    LuWhrg& own = GetWhrg();
    bid = QuoteToSecurity(quoteId, quote, own, date, bid);
    ask = QuoteToSecurity(quoteId, quote, own, date, ask);
  }
  // The bid is the result; the converted ask reaches the caller through the reference.
  return bid;
}

void LuWertpapier::DoAfterInsert() {
  CDbTable::DoAfterInsert();
  FieldByName("LuWPId").SetValue(Variant(LuNextKey(TableName)));
  // A new security starts with LuWPKursupdate 0.
  FieldByName("LuWPKursupdate").SetValue(Variant(0));
}

void LuWertpapier::DoBeforePost() {
  CDbTable::DoBeforePost();
  CDbTable& art = GetWPArt();
  // Without a kind row, nothing is cleared.
  if (!LuHasCurrentRow(art)) return;
  // Kinds with LuWPArtFestverz 0 keep no interest rate, and kinds with LuWPArtRegion 0 keep no
  // region. Values left over from a former kind are therefore dropped on post.
  if (art.FieldByName("LuWPArtFestverz").AsInteger() == 0) {
    FieldByName("LuWPZinssatz").Clear();
  }
  if (art.FieldByName("LuWPArtRegion").AsInteger() == 0) {
    FieldByName("LuWPRegionId").Clear();
  }
}

void LuWertpapier::DoFieldChange(TField& field) {
  CDbTable::DoFieldChange(field);
  const std::string& name = field.FieldName();
  // Only these two percentage fields are held within 0 to 100. For example, 120 becomes 100 and -5
  // becomes 0.
  if (name != "LuWPZinssatz" && name != "LuWPAusgabeaufschlag") return;
  if (field.IsNull()) return;
  const double value = field.AsFloat();
  // Out of range: the nearer bound, without a message.
  if (value > 100) {
    field.SetValue(Variant(100.0));
  } else if (value < 0) {
    field.SetValue(Variant(0.0));
  }
}

// --- LuWertpapierKurs ----------------------------------------------------------------------------

LuWertpapierKurs::LuWertpapierKurs() {
  static_cast<void>(registered);
  SetTableName("LuWertpapierKurs");
}

LuWertpapierKurs::~LuWertpapierKurs() { pending_.clear(); }

int LuWertpapierKurs::GetId() const { return FieldByName("LuWPKursId").AsInteger(); }
void LuWertpapierKurs::SetId(int id) { FieldByName("LuWPKursId").SetValue(Variant(id)); }
int LuWertpapierKurs::GetWPId() const { return FieldByName("LuWPKursWPId").AsInteger(); }
TDateTime LuWertpapierKurs::GetDatum() const {
  const TField& field = FieldByName("LuWPKursDatum");
  // A Null date is returned as 0, which the limit checks treat as no date.
  return field.IsNull() ? 0 : field.AsDateTime();
}
Variant LuWertpapierKurs::GetAnkauf() const {
  const Variant v = FieldByName("LuWPKursAnkauf").Value();
  return v.IsEmpty() ? Variant::Null() : v;
}

LuWertpapier& LuWertpapierKurs::GetWertpapier() {
  LuMasterOrDetail<LuWertpapier>(*this, wertpapier_, "LuWertpapier", "LuWPId", "LuWPKursWPId",
                                 "LuWertpapier");
  // Only when the security object is a detail of this price table is it moved to the current row's
  // security. A master is left on its own row.
  if (wertpapier_->Relation != nullptr && wertpapier_->Relation->Master == this) {
    SyncDetail(*wertpapier_);
  }
  return *wertpapier_;
}

LuWhrg& LuWertpapierKurs::GetKursWhrg() {
  if (whrg_ == nullptr) {
    whrg_ = &LuTypedDetail<LuWhrg>(*this, "LuWhrg", "LuWhrgId", "LuWPKursWhrgId", "LuWhrg");
  }
  SyncDetail(*whrg_);
  return *whrg_;
}

double LuWertpapierKurs::ToSecurityCurrency(TDateTime date, double value) {
  const Variant quoteId = FieldByName("LuWPKursWhrgId").Value();
  // The same guard as in QuoteToSecurity, checked first so that no currency objects are created
  // for a value that is not converted.
  if (quoteId.IsNullOrEmpty() || value <= 0) return value;
  LuWhrg& quote = GetKursWhrg();
  LuWhrg& own = GetWertpapier().GetWhrg();
  return QuoteToSecurity(quoteId, quote, own, date, value);
}

void LuWertpapierKurs::StartTransaction() {
  CDbTable::StartTransaction();
  // Each transaction starts with no pending keys. Rollback drops them too, so prices of a
  // rolled-back transaction trigger no check.
  pending_.clear();
}

void LuWertpapierKurs::Rollback() {
  CDbTable::Rollback();
  pending_.clear();
}

void LuWertpapierKurs::Commit() {
  CDbTable::Commit();
  // The list goes in any case: a check that failed is not retried with the next transaction.
  TScopeExit forget([this] { pending_.clear(); });
  // Nothing is checked when the table is empty or no modified price was posted during the
  // transaction.
  if (IsEmpty() || pending_.empty()) return;
  // The current row is remembered because Locate moves the cursor to each pending price.
  const TBookmark bookmark = GetBookmark();
  // Going back scrolls: on the normal path its failure reaches the caller.
  TScopeExit back([&] {
    if (BookmarkValid(bookmark)) GotoBookmark(bookmark);
  });
  // The loop runs over a copy, so changes to pending_ during the checks cannot disturb it.
  const std::vector<std::string> keys = pending_;
  for (const std::string& key : keys) {
    // Keys are the text of LuWPKursId. A price that can no longer be located is skipped.
    if (Locate("LuWPKursId", Variant(std::stoi(key)))) CheckPriceLimits();
  }
  back.Run();
}

void LuWertpapierKurs::CheckPriceLimits() {
  if (!LuHasCurrentRow(*this)) return;
  const Variant bid = GetAnkauf();
  const TDateTime date = GetDatum();
  // Without a bid or a positive date, there is nothing to compare.
  if (bid.IsNull() || !(date > 0)) return;
  // The bid is brought into the security's currency, in which the holdings' limits are compared.
  const double rate = ToSecurityCurrency(date, bid.ToDouble());

  // The holdings of the security that watch their limits and whose limits the price crosses,
  // with their person and the person's adviser.
  std::unique_ptr<CDbTable> holdings = CDbTable::CreateForTable("LuPersWertpapier", true, true);
  holdings->AddAllFieldsToStmt(false);
  CStmt& stmt = *holdings->Stmt;
  const std::string alias = holdings->TableAlias;
  // The joins go from holding to account to person, so the person's id and LuPersonMitarbId (the
  // user the follow-up is filed for) can be selected.
  stmt.AddJoin("LuPersKto", jkInner, alias, "LuPersKto", Variant("LuPersWPKtoId"),
               Variant("LuPersKtoId"));
  stmt.AddJoin("LuPerson", jkInner, "LuPersKto", "LuPerson", Variant("LuPersKtoPersId"),
               Variant("LuPersonId"));
  stmt.AddAttribute("PersId", false).AddItem(itColumn, "LuPerson", Variant("LuPersonId"));
  stmt.AddAttribute("UserId", false).AddItem(itColumn, "LuPerson", Variant("LuPersonMitarbId"));
  stmt.AddLiteralCondition("LuPersWPWPId", "=", Variant(GetWPId()));
  // Only holdings with LuPersWPKursgrenzen = 1 take part.
  stmt.AddLiteralCondition("LuPersWPKursgrenzen", "=", Variant(1));
  stmt.SetLiteral("Val_Rate", Variant(rate));
  // The parenthesised OR matches a rate below the lower limit or above the upper limit: limits 50
  // and 80 match 45 or 90 but not 60. A Null limit compares as unknown in SQL, so only a set limit
  // can match.
  stmt.AddCondition("", "", "", ckOpenParen);
  stmt.AddCondition("LuPersWPKursuntergrenze", ">", "Val_Rate");
  stmt.AddCondition("", "", "", ckOr);
  stmt.AddCondition("LuPersWPKursobergrenze", "<", "Val_Rate");
  stmt.AddCondition("", "", "", ckCloseParen);
  holdings->Reopen();

  for (holdings->First(); !holdings->Eof(); holdings->Next()) {
    CreateLimitFollowUp(holdings->FieldByName("LuPersWPId").AsInteger(),
                        holdings->FieldByName("PersId").AsInteger(),
                        holdings->FieldByName("UserId").AsInteger(),
                        holdings->FieldByName("LuPersWPKursobergrenze").Value(),
                        holdings->FieldByName("LuPersWPKursuntergrenze").Value());
  }
}

void LuWertpapierKurs::CreateLimitFollowUp(int holdingId, int personId, int userId,
                                           const Variant& upperLimit, const Variant& lowerLimit) {
  const TDateTime date = GetDatum();
  // A price without a date creates no follow-up.
  if (!(date > 0)) return;
  // The time of day is dropped, so all prices of one day share one follow-up.
  const Variant day = Variant::FromDateTime(DateOf(date));

  // One follow-up per holding, person, adviser and price date: a further crossing price of the
  // same date updates its text.
  LuUpsertFollowUp(userId,
                   {{"LuBenutzerWVLBetId", Variant(holdingId)},
                    {"LuBenutzerWVLPersId", Variant(personId)},
                    {"LuBenutzerWVLDatumVon", day},
                    {"LuBenutzerWVLBetTyp", Variant(kAssetTypeSecurities)},
                    {"LuBenutzerWVLIntervallId", Variant(kIntervalOnce)},
                    {"LuBenutzerWVLArtId", Variant(kFollowUpPriceLimits)}},
                   "Über-/Unterschreitung Kursgrenzen", [&] {
                     std::string text;
                     BuildLimitText(lowerLimit, upperLimit, text);
                     return text;
                   });
}

void LuWertpapierKurs::BuildLimitText(const Variant& lowerLimit, const Variant& upperLimit,
                                      std::string& text) {
  LuWertpapier& security = GetWertpapier();
  std::string securitySuffix;
  if (LuHasCurrentRow(security)) {
    // The limit lines carry the short name of the security's currency, or no suffix when the
    // security or its currency row is missing.
    LuWhrg& own = security.GetWhrg();
    if (LuHasCurrentRow(own)) securitySuffix = " " + own.FieldByName("LuWhrgKuerzel").AsString();
  }
  std::string priceSuffix = securitySuffix;
  // The price line uses the quote currency when the price has one, leaving only a space when that
  // currency row is missing.
  if (!FieldByName("LuWPKursWhrgId").IsNull()) {
    LuWhrg& quote = GetKursWhrg();
    priceSuffix = " " + (LuHasCurrentRow(quote) ? quote.FieldByName("LuWhrgKuerzel").AsString()
                                                : std::string());
  }
  // The lines are separated by CR LF.
  const std::string crlf = "\r\n";
  // The price shown is the unconverted bid in its quote currency, while the limits are in the
  // security's currency.
  text = "aktueller Kurs: " + NumberText(GetAnkauf()) + priceSuffix;
  text += crlf + "Minimalkurs: " + NumberText(lowerLimit) + securitySuffix;
  text += crlf + "Maximalkurs: " + NumberText(upperLimit) + securitySuffix;
}

void LuWertpapierKurs::DoAfterInsert() {
  CDbTable::DoAfterInsert();
  FieldByName("LuWPKursId").SetValue(Variant(LuNextKey(TableName)));
}

void LuWertpapierKurs::DoBeforePost() {
  CDbTable::DoBeforePost();
  // The modified state is captured before the post, because DoAfterPost must know whether this
  // post changed anything.
  modified_ = IsModified();
}

void LuWertpapierKurs::DoAfterPost() {
  CDbTable::DoAfterPost();
  // A post without changes triggers no check.
  if (!modified_) return;
  if (!InTransaction) {
    // Outside a transaction the row is already written, so the limits are checked at once.
    CheckPriceLimits();
    return;
  }
  // Inside a transaction each key is queued only once, and Commit checks each queued price after
  // the commit.
  const std::string key = FieldByName("LuWPKursId").AsString();
  if (std::find(pending_.begin(), pending_.end(), key) == pending_.end()) pending_.push_back(key);
}

/*
 * Defines the table objects of a fund (LuGFonds) and of its initiator, LQ, StErg, Einzahlung,
 * Restwert and Dok tables, and registers their classes under their table names. Each new row gets
 * its key from its table's counter in DoAfterInsert. The fund creates its detail, currency, shares
 * and Art objects on first request and keeps them, and every getter except GetArt and GetStErgKept
 * synchronises the object with the fund's current row. Storing or deleting an StErg row marks, for
 * the year of its date, the tax years of the fund's shares that have a tax result in that year.
 * Percent columns of the Einzahlung and Restwert rows are kept within 0..100.
 */
#include "domain/LuGFonds.h"

#include <memory>

#include "domain/LuPersGFonds.h"
#include "domain/LuRowHelpers.h"
#include "domain/LuWaehrungen.h"
#include "framework/BsNumbers.h"
#include "framework/CDbTableColumns.h"
#include "platform/base/Exceptions.h"
#include "platform/base/ScopeGuard.h"

namespace {

// Runs during the static initialisation of this unit, so the classes are registered before any is
// created by name; each constructor names it.
const bool registered = [] {
  LuGFondsRegisterClasses();
  return true;
}();

// The key comes from the counter named after the object's table; a LuGFonds row, for instance,
// takes LuNextKey("LuGFonds").
void SetKey(CDbTable& table, const char* keyColumn) {
  table.FieldByName(keyColumn).SetValue(Variant(LuNextKey(table.TableName)));
}

// Synchronises a detail with the master's current row, also while the master has its detail
// synchronisation switched off.
// A percentage outside 0..100 is set to the nearer bound and the assignment refused silently;
// an empty value is accepted.
void ClampPercent(TField& field) {
  // An empty value passes unchanged.
  if (field.IsNull()) return;
  const double v = field.AsFloat();
  // 120 becomes 100 and -5 becomes 0, and Abort then cancels the assignment without a message.
  if (v > 100) {
    field.SetValue(Variant(100.0));
    Abort();
  }
  if (v < 0) {
    field.SetValue(Variant(0.0));
    Abort();
  }
}

}  // namespace

// Maps each table name to a factory for its class, one per class defined here.
void LuGFondsRegisterClasses() {
  RegisterDbTableClass("LuGFondsInitiator", [] { return std::make_unique<LuGFondsInitiator>(); });
  RegisterDbTableClass("LuGFonds", [] { return std::make_unique<LuGFonds>(); });
  RegisterDbTableClass("LuGFondsLQ", [] { return std::make_unique<LuGFondsLQ>(); });
  RegisterDbTableClass("LuGFondsStErg", [] { return std::make_unique<LuGFondsStErg>(); });
  RegisterDbTableClass("LuGFondsEinzahlung", [] { return std::make_unique<LuGFondsEinzahlung>(); });
  RegisterDbTableClass("LuGFondsRestwert", [] { return std::make_unique<LuGFondsRestwert>(); });
  RegisterDbTableClass("LuGFondsDok", [] { return std::make_unique<LuGFondsDok>(); });
}

// --- LuGFondsInitiator ---------------------------------------------------------------------------

LuGFondsInitiator::LuGFondsInitiator() {
  static_cast<void>(registered);
  SetTableName("LuGFondsInitiator");
}

void LuGFondsInitiator::DoAfterInsert() {
  CDbTable::DoAfterInsert();
  // Set after the base handler, so the new row has its key before the caller fills it.
  SetKey(*this, "LuGFondsInitiatorId");
}

// --- LuGFonds ------------------------------------------------------------------------------------

LuGFonds::LuGFonds() {
  static_cast<void>(registered);
  SetTableName("LuGFonds");
}

// Releases the Art lookup object that GetArt created.
LuGFonds::~LuGFonds() { art_.reset(); }

// Created once and kept; the synchronisation on every call makes the detail show the fund's
// current row, even when the fund's own detail synchronisation is switched off.
LuGFondsLQ& LuGFonds::GetLQ() {
  if (lq_ == nullptr) {
    lq_ = &LuTypedDetail<LuGFondsLQ>(*this, "LuGFondsLQ", "LuGFondsLQGFId", "LuGFondsId",
                                     "LuGFondsLQ");
  }
  LuSyncNow(*this, *lq_);
  return *lq_;
}

LuGFondsStErg& LuGFonds::GetStErg() {
  if (stErg_ == nullptr) {
    stErg_ = &LuTypedDetail<LuGFondsStErg>(*this, "LuGFondsStErg", "LuGFondsStErgGFId",
                                           "LuGFondsId", "LuGFondsStErg");
  }
  LuSyncNow(*this, *stErg_);
  return *stErg_;
}

// Returns the StErg object unsynchronised when it was read empty for the fund's present key, which
// saves a read; otherwise this is GetStErg.
LuGFondsStErg& LuGFonds::GetStErgKept() {
  if (stErg_ != nullptr && stErg_->ReadEmptyFor(*this)) return *stErg_;
  return GetStErg();
}

LuWhrg& LuGFonds::GetWhrg() {
  if (whrg_ == nullptr) {
    // Here the relation runs the other way: the currency's key LuWhrgId is matched by the fund's
    // LuGFondsWhrgId.
    whrg_ = &LuTypedDetail<LuWhrg>(*this, "LuWhrg", "LuWhrgId", "LuGFondsWhrgId", "LuWhrg");
  }
  LuSyncNow(*this, *whrg_);
  return *whrg_;
}

LuPersGFonds& LuGFonds::GetPersGFonds() {
  if (shares_ == nullptr) {
    shares_ = &LuTypedDetail<LuPersGFonds>(*this, "LuPersGFonds", "LuPersGFondsGFId", "LuGFondsId",
                                           "LuPersGFonds");
  }
  LuSyncNow(*this, *shares_);
  return *shares_;
}

CDbTable& LuGFonds::GetArt() {
  return LuLookup(*this, art_, "LuGFondsArt", "LuGFArtId", "LuGFondsArtId");
}

std::string LuGFonds::GetBez() const { return FieldByName("LuGFondsBez").AsString(); }
int LuGFonds::GetEnde() const { return FieldByName("LuGFondsEnde").AsInteger(); }
int LuGFonds::GetRisikoklasseId() const {
  return FieldByName("LuGFondsRisikoklasseId").AsInteger();
}

void LuGFonds::DoAfterInsert() {
  CDbTable::DoAfterInsert();
  SetKey(*this, "LuGFondsId");
  // The index currency is taken only when it is a key above 0; empty or 0 leaves the fund's
  // currency as it was.
  const Variant index = LuIndexCurrencyId();
  if (!index.IsNullOrEmpty() && index.ToInt() > 0) {
    FieldByName("LuGFondsWhrgId").SetValue(index);
  }
  // A new fund starts as not partly sold.
  FieldByName("LuGFondsTeilverkauf").SetValue(Variant(0));
}

void LuGFonds::DoBeforeDelete() {
  CDbTable::DoBeforeDelete();
  // The shares stay; their holders' assessments of the years of their tax results are marked.
  // Inside the fund's transaction the shares join it, so that the marking waits for the commit
  // and a rollback marks nothing.
  LuPersGFonds& shares = GetPersGFonds();
  if (InTransaction) JoinTransaction(shares);
  // With no open shares nothing is marked.
  if (!shares.Active()) return;
  for (shares.First(); !shares.Eof(); shares.Next()) MarkPersGFondsTaxYears(shares);
}

// --- the fund's detail tables --------------------------------------------------------------------

LuGFondsLQ::LuGFondsLQ() {
  static_cast<void>(registered);
  SetTableName("LuGFondsLQ");
}

void LuGFondsLQ::DoAfterInsert() {
  CDbTable::DoAfterInsert();
  SetKey(*this, "LuGFondsLQId");
  FieldByName("LuGFondsLQVerkauf").SetValue(Variant(0));
}

LuGFondsStErg::LuGFondsStErg() {
  static_cast<void>(registered);
  SetTableName("LuGFondsStErg");
}

LuGFondsStErg::~LuGFondsStErg() = default;

LuGFonds& LuGFondsStErg::GetGFonds() {
  LuMasterOrDetail<LuGFonds>(*this, fund_, "LuGFonds", "LuGFondsId", "LuGFondsStErgGFId",
                             "LuGFonds");
  // Synchronised only when this row is the fund's master; otherwise the fund is this object's
  // master and already holds its row.
  if (fund_->Relation != nullptr && fund_->Relation->Master == this) LuSyncNow(*this, *fund_);
  return *fund_;
}

void LuGFondsStErg::DoAfterOpen() {
  CDbTable::DoAfterOpen();
  // The master's key the relation restricted the rows to; without a master or with the
  // restriction skipped the rows stand for no fund.
  readFor_ = Variant::Null();
  if (Relation == nullptr || Relation->Master == nullptr || SkipRelationRestriction != 0 ||
      Relation->Conditions.size() != 1) {
    return;
  }
  const CDbTable& master = *Relation->Master;
  const TField* key = master.FindField(Relation->Conditions.front()->MasterField);
  if (key == nullptr || !master.Active() || master.IsEmpty()) return;
  readFor_ = key->Value();
}

// True only when the rows were read empty for the fund's present key: read for fund 7 with the
// fund still on 7 gives true, after it moves to 8 false. The types must match too, so an integer 7
// and a float 7 differ.
bool LuGFondsStErg::ReadEmptyFor(const CDbTable& fund) const {
  if (readFor_.IsNullOrEmpty() || !Active() || State() != TDataSetState::dsBrowse || !IsEmpty() ||
      Relation == nullptr || Relation->Master != &fund || Relation->Conditions.size() != 1 ||
      !fund.Active() || fund.IsEmpty()) {
    return false;
  }
  const TField* key = fund.FindField(Relation->Conditions.front()->MasterField);
  if (key == nullptr) return false;
  const Variant now = key->Value();
  return now.Type() == readFor_.Type() && now == readFor_;
}

void LuGFondsStErg::DoAfterInsert() {
  CDbTable::DoAfterInsert();
  SetKey(*this, "LuGFondsStErgId");
}

void LuGFondsStErg::MarkHolders(int year) {
  // A row without a date gives year 0, which marks nothing.
  if (year <= 0) return;
  LuGFonds& fund = GetGFonds();
  if (!LuHasCurrentRow(fund)) return;
  LuPersGFonds& shares = fund.GetPersGFonds();
  // Inside a client-side transaction the shares join it (or the fund's, which this object is a
  // member of), so that their years wait for its commit.
  if (InTransaction && !shares.InTransaction) {
    // A member of the fund's transaction is no owner, so the shares join through the fund instead.
    if (TransactionOwner) {
      JoinTransaction(shares);
    } else if (fund.InTransaction) {
      fund.JoinTransaction(shares);
    }
  }
  if (!shares.Active()) return;
  for (shares.First(); !shares.Eof(); shares.Next()) {
    if (shares.HasTaxResultIn(year)) shares.MarkTaxYear(year);
  }
}

void LuGFondsStErg::DoBeforePost() {
  CDbTable::DoBeforePost();
  const bool inserting = State() == TDataSetState::dsInsert;
  // An edited row with no change marks nothing.
  if (!inserting && !IsModified()) return;
  const TDateTime date = LuDateValue(*this, "LuGFondsStErgDatum");
  // An empty date gives year 0, so MarkHolders does nothing.
  const int year = date > 0 ? YearOf(date) : 0;
  MarkHolders(year);
  if (inserting) return;
  // A row moved to another date no longer decides for the shares' results of the old one.
  const Variant old = GetOldValue("LuGFondsStErgDatum");
  const int oldYear = old.IsNull() ? 0 : YearOf(old.ToDateTime());
  // A date moved from 2021 to 2023 marks 2023 above and 2021 here; a move within one year marks
  // that year once.
  if (oldYear != year) MarkHolders(oldYear);
}

void LuGFondsStErg::DoBeforeDelete() {
  CDbTable::DoBeforeDelete();
  const TDateTime date = LuDateValue(*this, "LuGFondsStErgDatum");
  // The year of the deleted row's date loses this row as its result, so its holders are marked
  // before the row goes.
  MarkHolders(date > 0 ? YearOf(date) : 0);
}

LuGFondsEinzahlung::LuGFondsEinzahlung() {
  static_cast<void>(registered);
  SetTableName("LuGFondsEinzahlung");
}

void LuGFondsEinzahlung::DoAfterInsert() {
  CDbTable::DoAfterInsert();
  SetKey(*this, "LuGFondsEinzId");
}

void LuGFondsEinzahlung::DoFieldValidate(TField& field) {
  CDbTable::DoFieldValidate(field);
  // Only the value column is a percentage here.
  if (field.FieldName() == "LuGFondsEinzWert") ClampPercent(field);
}

LuGFondsRestwert::LuGFondsRestwert() {
  static_cast<void>(registered);
  SetTableName("LuGFondsRestwert");
}

void LuGFondsRestwert::DoAfterInsert() {
  CDbTable::DoAfterInsert();
  SetKey(*this, "LuGFondsRWId");
}

void LuGFondsRestwert::DoFieldValidate(TField& field) {
  CDbTable::DoFieldValidate(field);
  const std::string& name = field.FieldName();
  // These three are the percentages of the residual value row; each is clamped alone.
  if (name == "LuGFondsRWWert" || name == "LuGFondsRWErbschaft" || name == "LuGFondsRWSchenkung") {
    ClampPercent(field);
  }
}

LuGFondsDok::LuGFondsDok() {
  static_cast<void>(registered);
  SetTableName("LuGFondsDok");
}

void LuGFondsDok::DoAfterInsert() {
  CDbTable::DoAfterInsert();
  SetKey(*this, "LuGFondsDokId");
  // A new document row starts as not held in the database.
  FieldByName("LuGFondsDokInDB").SetValue(Variant(0));
}

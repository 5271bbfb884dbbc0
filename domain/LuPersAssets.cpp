/*
 * Helpers read one integer column by key and build the shared income and deduction position sets.
 * LuPersAssetsLQ is an in-memory list of dated cash flows. LuPersAssetBasis is the base of the
 * holdings. It reads its three options lazily, once per object. After a relevant change it marks
 * the owner's assessment years: at once, or queued during a client-side transaction and flagged in
 * DoBeforeCommit. After every post it rewrites the contract-end follow-up detail. LuPersAssetKto
 * does the same marking for accounts when the owner column of an edited row changes.
 */
#include "domain/LuPersAssets.h"

#include <algorithm>

#include "domain/LuBenutzerWiedervorlagen.h"
#include "domain/LuEStMarks.h"
#include "domain/LuGlobalFunctions.h"
#include "domain/LuParameter.h"
#include "domain/LuRowHelpers.h"
#include "domain/LuStmtHelpers.h"
#include "framework/BsNumbers.h"
#include "framework/CDbTableColumns.h"
#include "framework/CStatementDefinition.h"
#include "framework/GlobalFunctions.h"
#include "platform/base/FormatSettings.h"
#include "platform/base/ScopeGuard.h"

namespace {

// The same value filters the follow-up table and is written into new follow-ups, so the rows read
// and the rows written stay the same kind.
constexpr int kFollowUpContractEnd = 5;
constexpr int kIntervalOnce = 1;

}  // namespace

// A key of 0 or below answers 0 without querying; otherwise a one-column statement is built and
// reopened for the single keyed row.
int LuReadIntColumn(const std::string& table, const char* keyColumn, int key, const char* column) {
  if (key <= 0) return 0;
  std::unique_ptr<CDbTable> row = CDbTable::CreateForTable(table, false, false);
  row->Stmt->AddAttribute(column, false).AddItem(itColumn, row->TableAlias, Variant(column));
  LuConditionColumn(*row->Stmt, row->TableAlias, keyColumn);
  row->Stmt->AddLiteralCondition(keyColumn, "=", Variant(key));
  row->Reopen();
  if (!LuHasCurrentRow(*row)) return 0;
  const TField& value = row->FieldByName(column);
  return value.IsNull() ? 0 : value.AsInteger();
}

int LuAccountPersonId(int accountId) {
  return LuReadIntColumn("LuPersKto", "LuPersKtoId", accountId, "LuPersKtoPersId");
}

LuTaxPositionSet LuTaxIncomePositions() {
  LuTaxPositionSet set;
  for (LuTaxPosition p :
       {tpAgriculture, tpTrade, tpSelfEmployment, tpWages, tpCapital, tpRental, tpOtherIncome,
        tpProgression, tpFurtherAdditions, tpAddToIncomes, tpChildBenefit, tpFlatTaxCapital}) {
    set.set(p);
  }
  return set;
}

LuTaxPositionSet LuTaxDeductionPositions() {
  LuTaxPositionSet set;
  for (LuTaxPosition p :
       {tpSpecialExpenses, tpExtraordinaryBurden, tpFurtherDeductions, tpEmployeeExpenses,
        tpPensionContributions, tpBasicProvision, tpOtherProvident, tpAdditionalProvident,
        tpSaversAllowance, tpOtherIncomeExpenses, tpSaversAllowancePersonal,
        tpHealthContributions}) {
    set.set(p);
  }
  return set;
}

// --- LuPersAssetsLQ ------------------------------------------------------------------------------

LuPersAssetsLQ::LuPersAssetsLQ() {
  AddColumn("LuPersAssetsLQDatum", ftDate, 0, 0);
  AddColumn("LuPersAssetsLQBetrag", ftBCD, 18, 2);
  CreateDataSetFromColumns();
}

LuPersAssetsLQ::~LuPersAssetsLQ() = default;

// Opens the list on demand, so the first flow works whether or not the dataset was activated; each
// call appends and posts one row.
void LuPersAssetsLQ::AddFlow(TDateTime date, double amount) {
  if (!Active()) Open();
  Append();
  FieldByName("LuPersAssetsLQDatum").SetValue(Variant::FromDateTime(date));
  FieldByName("LuPersAssetsLQBetrag").SetValue(Variant(amount));
  Post();
}

// An inactive list holds no rows, so only an active one is emptied.
void LuPersAssetsLQ::Clear() {
  if (Active()) EmptyDataSet();
}

// --- LuPersAssetBasis ----------------------------------------------------------------------------

namespace {
// Set while an LuTaxValuesOnlyScope lives on this thread.
thread_local bool t_createTaxValuesOnly = false;
}  // namespace

// Saves the outer value and restores it in the destructor, so nested scopes unwind in order: outer
// on, inner off, and after the inner one dies the flag is on again.
LuTaxValuesOnlyScope::LuTaxValuesOnlyScope(bool on) : saved_(t_createTaxValuesOnly) {
  t_createTaxValuesOnly = on;
}

LuTaxValuesOnlyScope::~LuTaxValuesOnlyScope() { t_createTaxValuesOnly = saved_; }

// The flag is copied at construction, so a scope must already live when the holding is built;
// later scope changes do not reach this object.
LuPersAssetBasis::LuPersAssetBasis(bool optionsAtFirstUse) : taxValuesOnly_(t_createTaxValuesOnly) {
  if (!optionsAtFirstUse) ReadOptions();
}

// Const with mutable members so that the const MarksAssessments can call it; optionsRead_ limits
// the read to once per object.
void LuPersAssetBasis::ReadOptions() const {
  if (optionsRead_) return;
  // The three in one statement: while a pass cache is open, a user's options are read together.
  LuPassCache options;
  endReminderOn_ = LuGetParamBool("PrmWVLVertragEnde");
  endReminderDays_ = LuGetParamInt("PrmWVLVertragDays");
  markingOn_ = LuGetParamBool("PrmEstAutoGen");
  optionsRead_ = true;
}

LuPersAssetBasis::~LuPersAssetBasis() {
  // The follow-up is related to this object: it goes while the object is whole.
  reminder_.reset();
  lq_.reset();
}

bool LuPersAssetBasis::UsesEndReminder() {
  ReadOptions();
  return endReminderOn_;
}

void LuPersAssetBasis::OpenForPerson(int personId, bool flag) {
  RestrictToPerson(personId, flag);
  OpenRestrictedTo(personId);
}

void LuPersAssetBasis::OpenRestrictedTo(int personId) {
  Reopen();
  openedPersonId_ = personId;
}

void LuPersAssetBasis::GetTaxValues(const LuTaxPositionSet& positions, int year,
                                    LuTaxValues& values) {
  // Each position in the set costs one GetTaxValue call; entries outside the set keep their
  // values.
  LuForEachPosition(positions,
                    [&](size_t n) { values[n] = GetTaxValue(static_cast<int>(n), year); });
}

double LuPersAssetBasis::TaxValueThroughTaxValues(int position, int year) {
  // std::bitset::set throws out_of_range for a number outside 0..255, so such a position answers 0
  // before a set is built.
  if (position < 0 || position >= static_cast<int>(LuTaxPositionSet().size())) return 0;
  LuTaxPositionSet one;
  one.set(static_cast<size_t>(position));
  // Zero-initialised, so only the requested slot can hold a value.
  LuTaxValues values{};
  GetTaxValues(one, year, values);
  return values[static_cast<size_t>(position)];
}

void LuPersAssetBasis::ClearTaxValues(const LuTaxPositionSet& positions, LuTaxValues& values) {
  LuForEachPosition(positions, [&](size_t n) { values[n] = 0; });
}

// 0 when the holding names no person column or the dataset lacks that field.
int LuPersAssetBasis::GetPersonId() {
  std::string name = GetPersonFieldName();
  if (name.empty() || !FindField(name)) return 0;
  return FieldByName(name).AsInteger();
}

void LuPersAssetBasis::MarkTaxYearRange(int personId, int firstYear, int lastYear) {
  if (!MarksAssessments()) return;
  // A positive override wins over the passed person.
  const int person = taxPersonOverride_ > 0 ? taxPersonOverride_ : personId;
  if (person <= 0 || firstYear <= 0) return;
  // Example: first 2015, latest assessment 2020 gives max(2020, 2025) = 2025, so years 2015 to
  // 2025; with no assessments it is also 2025.
  if (lastYear <= 0) lastYear = std::max(GetMaxAssessmentYear(person), firstYear + 10);
  // Queued years are flagged in DoBeforeCommit, inside the commit's server transaction.
  if (InTransaction) {
    QueueTaxYears(person, firstYear, lastYear);
    return;
  }
  std::vector<int> years;
  for (int year = firstYear; year <= lastYear; ++year) years.push_back(year);
  FlagAssessments(person, years);
}

void LuPersAssetBasis::FlagAssessments(int personId, const std::vector<int>& years) {
  if (!MarksAssessments() || personId <= 0 || years.empty()) return;
  LuEStMarkPersonYears(personId, years);
}

void LuPersAssetBasis::QueueTaxYears(int personId, int firstYear, int lastYear) {
  // Linear search per person keeps entries in first-queued order. A range with first above last
  // still creates an empty entry, which FlagAssessments then skips.
  auto entry = std::find_if(yearQueue_.begin(), yearQueue_.end(),
                            [personId](const auto& e) { return e.first == personId; });
  if (entry == yearQueue_.end()) {
    yearQueue_.emplace_back(personId, std::vector<int>{});
    // Taken after emplace_back, which may reallocate the vector and invalidate any earlier
    // iterator.
    entry = yearQueue_.end() - 1;
  }
  std::vector<int>& years = entry->second;
  for (int year = firstYear; year <= lastYear; ++year) {
    // Years are deduplicated: 2015..2017 and then 2016..2018 leave [2015, 2016, 2017, 2018].
    if (std::find(years.begin(), years.end(), year) == years.end()) years.push_back(year);
  }
}

int LuPersAssetBasis::GetMaxAssessmentYear(int personId) {
  std::unique_ptr<CDbTable> query =
      CDbTable::CreateForTableAlias("LuEStVeranlagung", "t1", true, true);
  CStmt& stmt = *query->Stmt;
  LuAddAggregate(stmt, itMax, "MaxYear", "t1", "LuEStVeranlagungJahr");
  LuRestrictToPersonsAssessments(stmt, personId);
  query->Reopen();
  // No result row, or a non-positive maximum, answers 0.
  if (query->IsEmpty()) return 0;
  const int year = query->FieldByName("MaxYear").AsInteger();
  return year > 0 ? year : 0;
}

LuPersAssetsLQ& LuPersAssetBasis::GetLQTable() {
  if (!lq_) lq_ = std::make_unique<LuPersAssetsLQ>();
  return *lq_;
}

// The follow-up is cached once built. When the key or asset type is missing, nullptr is returned
// without caching, so later calls try again.
CDbTable* LuPersAssetBasis::GetReminderTable() {
  if (reminder_) return reminder_.get();
  const std::string key = GetKeyFieldName();
  const int assetType = GetAssetType();
  if (key.empty() || assetType <= 0) return nullptr;
  reminder_ = CreateDbTableByClassName("LuBenutzerWVL");
  // A class registered under the table name is preferred; the generic table is the fallback.
  if (!reminder_) reminder_ = CDbTable::CreateForTable("LuBenutzerWVL", true, true);
  reminder_->AddAllFieldsToStmt(false);
  CStmt& stmt = *reminder_->Stmt;
  stmt.AddLiteralCondition("LuBenutzerWVLArtId", "=", Variant(kFollowUpContractEnd), true);
  stmt.AddLiteralCondition("LuBenutzerWVLBetTyp", "=", Variant(assetType), true);
  // Links the follow-up's BetId to this holding's key column, making it a detail that follows the
  // current holding row.
  AddRelation(*reminder_, Variant("LuBenutzerWVLBetId"), Variant(key), "LuBenutzerWVL");
  if (!reminder_->Active()) reminder_->Reopen();
  return reminder_.get();
}

void LuPersAssetBasis::UpdateEndReminder() {
  ReadOptions();
  // UsesEndReminder is virtual, so a kind can switch the follow-up off regardless of the option.
  if (!UsesEndReminder()) return;
  CDbTable* followUp = GetReminderTable();
  // Deletes only when the follow-up currently stands on a row; an absent follow-up is left alone.
  auto dropExisting = [followUp] {
    if (followUp != nullptr && LuHasCurrentRow(*followUp)) followUp->Delete();
  };
  if (followUp != nullptr) {
    // SyncDetail moves the detail to the current holding row. Inside a transaction the detail
    // joins it, so the follow-up is committed with the holding.
    SyncDetail(*followUp);
    if (InTransaction) {
      JoinTransaction(*followUp);
    } else if (!followUp->Active()) {
      followUp->Reopen();
    }
  }
  const TDateTime due = GetReminderDate();
  // A holding without a due date (0 or below) loses any existing follow-up instead of keeping a
  // stale one.
  if (due <= 0 || followUp == nullptr) {
    dropExisting();
    return;
  }
  const int person = GetPersonId();
  if (person < 1) {
    dropExisting();
    return;
  }
  std::unique_ptr<CDbTable> personRow = CDbTable::CreateForTable("LuPerson", true, true);
  personRow->AddAllFieldsToStmt(false);
  personRow->Stmt->AddLiteralCondition("LuPersonId", "=", Variant(person));
  personRow->Reopen();
  // The person's LuPersonMitarbId becomes the follow-up's user; 0 or a missing person row writes
  // Null.
  const int adviser =
      LuHasCurrentRow(*personRow) ? personRow->FieldByName("LuPersonMitarbId").AsInteger() : 0;

  const int assetType = GetAssetType();
  // The follow-up starts endReminderDays_ before the due day: due 30 June with 30 days gives 31
  // May. The text lists date, kind, number and description on CRLF-separated lines.
  LuPostFollowUp(*followUp,
                 {{"LuBenutzerWVLDatumVon", Variant::FromDateTime(DateOf(due) - endReminderDays_)},
                  {"LuBenutzerWVLPersId", Variant(person)},
                  {"LuBenutzerWVLBetId", FieldByName(GetKeyFieldName()).Value()},
                  {"LuBenutzerWVLBetTyp", Variant(assetType)},
                  {"LuBenutzerWVLArtId", Variant(kFollowUpContractEnd)},
                  {"LuBenutzerWVLIntervallId", Variant(kIntervalOnce)},
                  {"LuBenutzerWVLUserId", adviser >= 1 ? Variant(adviser) : Variant::Null()}},
                 "Fälligkeit / Ablauf Zinsbindung", [this, due, assetType] {
                   const std::string crlf = "\r\n";
                   return "Ablaufdatum: " + DateToStr(due) + crlf +
                          "Anlageform: " + LuBeteiligungsArtBez(assetType) + crlf +
                          "Nr.: " + GetNumber() + crlf + "Bezeichnung: " + GetDescription();
                 });
}

void LuPersAssetBasis::DoBeforePost() {
  CDbTable::DoBeforePost();
  // Kept because the dataset state is no longer dsEdit once the post has finished.
  stateBeforePost_ = State();
}

void LuPersAssetBasis::DoAfterPost() {
  CDbTable::DoAfterPost();
  if (stateBeforePost_ == TDataSetState::dsEdit) {
    const std::string name = GetTaxPersonFieldName();
    if (TField* field = name.empty() ? nullptr : FindField(name)) {
      const Variant before = GetOldValue(name);
      const Variant now = field->Value();
      // Changed when nullness differs or both values are set and unequal: 12 to 17 is changed,
      // Null to Null is not.
      const bool changed = before.IsNull() != now.IsNull() || (!now.IsNull() && !(before == now));
      if (changed) {
        {
          // The inner block marks the former tax person through the override. The guard then
          // clears it, so the call after the block marks the row's new person. A Null former value
          // skips the first marking.
          TScopeExit reset([this] { taxPersonOverride_ = 0; });
          taxPersonOverride_ = before.IsNull() ? 0 : before.ToInt();
          if (taxPersonOverride_ > 0) MarkTaxYears();
        }
        MarkTaxYears();
      }
    }
  }
  // Resetting here keeps a stale dsEdit from steering a later post.
  stateBeforePost_ = State();
  // Runs after every post, insert or edit, so the follow-up tracks due-date changes.
  if (UsesEndReminder()) UpdateEndReminder();
}

LuPersAssetBasis::AccountMove LuPersAssetBasis::DetectAccountMove(
    const std::string& accountColumn) {
  AccountMove move;
  // Only an edited row can move; inserts report nothing moved.
  if (State() != TDataSetState::dsEdit) return move;
  const Variant before = GetOldValue(accountColumn);
  const Variant now = FieldByName(accountColumn).Value();
  if (before.IsNull() == now.IsNull() && (now.IsNull() || before == now)) return move;
  move.Moved = true;
  // Owners are resolved through the accounts; a Null account gives 0, which MarkAccountMove skips.
  move.OldPerson = before.IsNull() ? 0 : LuAccountPersonId(before.ToInt());
  move.NewPerson = now.IsNull() ? 0 : LuAccountPersonId(now.ToInt());
  return move;
}

void LuPersAssetBasis::MarkAccountMove(AccountMove& move) {
  if (!move.Moved) return;
  // The move is copied and cleared first, so a repeat call does nothing. The guard clears the
  // override after the loop, even on an exception.
  const AccountMove done = move;
  move = AccountMove{};
  TScopeExit reset([this] { taxPersonOverride_ = 0; });
  for (int person : {done.OldPerson, done.NewPerson}) {
    if (person <= 0) continue;
    taxPersonOverride_ = person;
    MarkTaxYears();
  }
}

// Marks before the delete, while the row's dates and person are still readable.
void LuPersAssetBasis::DoBeforeDelete() {
  CDbTable::DoBeforeDelete();
  MarkTaxYears();
}

void LuPersAssetBasis::DoBeforeArchive() {
  CDbTable::DoBeforeArchive();
  MarkTaxYears();
}

void LuPersAssetBasis::DoStartTransaction() {
  CDbTable::DoStartTransaction();
  // Years left from an earlier, unfinished transaction do not carry into the new one.
  yearQueue_.clear();
}

void LuPersAssetBasis::DoBeforeCommit() {
  CDbTable::DoBeforeCommit();
  // Inside the transaction's server transaction: the marks are stored with its rows.
  for (const auto& [person, years] : yearQueue_) FlagAssessments(person, years);
}

// --- LuPersAssetKto ------------------------------------------------------------------------------

LuPersAssetKto::LuPersAssetKto() = default;
LuPersAssetKto::~LuPersAssetKto() = default;

std::string LuPersAssetKto::GetNumber() { return GetNr(); }

std::string LuPersAssetKto::GetBankName() {
  // Without a current row the name is empty, except while inserting, when the bank detail can
  // still be synced.
  if (!LuHasCurrentRow(*this) && State() != TDataSetState::dsInsert) return {};
  CDbTable& bank = GetBank();
  SyncDetail(bank);
  if (!LuHasCurrentRow(bank)) return {};
  return bank.FieldByName("LuBankBez").AsString();
}

TDateTime LuPersAssetKto::GetOpeningDate() { return GetEroeffnung(); }

std::string LuPersAssetKto::GetFremdText() {
  if (!Active() || IsEmpty()) return {};
  return GetTrueFalseDesc(GetFremd() & 0x7F);
}

int LuPersAssetKto::GetPersonId() {
  const std::string name = GetPersonFieldName();
  // Unlike the base, an empty name is not tested first; a missing field gives 0.
  TField* field = FindField(name);
  return field == nullptr ? 0 : field->AsInteger();
}

void LuPersAssetKto::DoBeforePost() {
  LuPersKto::DoBeforePost();
  stateBeforePost_ = State();
}

void LuPersAssetKto::DoAfterPost() {
  LuPersKto::DoAfterPost();
  if (stateBeforePost_ != TDataSetState::dsEdit) return;
  const Variant before = GetOldValue("LuPersKtoPersId");
  const Variant now = FieldByName("LuPersKtoPersId").Value();
  // Same change rule as LuPersAssetBasis::DoAfterPost, applied to the owner column.
  if (before.IsNull() == now.IsNull() && (now.IsNull() || before == now)) return;
  // The former owner is marked through the override argument, then the current owner with 0.
  if (!before.IsNull()) MarkTaxYears(before.ToInt());
  MarkTaxYears(0);
}

void LuPersAssetKto::DoBeforeDelete() {
  LuPersKto::DoBeforeDelete();
  // 0 marks for the account's own person, read while the row still exists.
  MarkTaxYears(0);
}

void LuPersAssetKto::DoBeforeArchive() {
  LuPersKto::DoBeforeArchive();
  MarkTaxYears(0);
}

#include "domain/LuPersLaufkonten.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <optional>
#include <utility>

#include "domain/LuGlobalFunctions.h"
#include "domain/LuRowHelpers.h"
#include "domain/LuStmtHelpers.h"
#include "domain/LuWaehrungen.h"
#include "framework/BsNumbers.h"
#include "framework/CAppManaging.h"
#include "framework/CStatementDefinition.h"
#include "framework/GlobalFunctions.h"
#include "platform/base/Clock.h"
#include "platform/base/Exceptions.h"
#include "platform/base/ScopeGuard.h"
#include "platform/sql/SQLConnection.h"

namespace {

constexpr int kIntervalOnce = 1;

TDateTime DateValue(const Variant& value) {
  if (value.IsNullOrEmpty()) return 0;
  return DateOf(value.ToDateTime());
}

// The values of a column over all rows of `table` (hidden ones included), Null read as 0.
std::vector<Variant> ColumnValues(CDbTable& table, const std::string& name) {
  const Variant values = table.GetColumnValues(name, true);
  if (values.IsArray()) return values.Items();
  if (values.IsNullOrEmpty()) return {};
  return {values};
}

// A condition `column op value` on a value attribute named after the column, with its literal.
void AddLiteralCondition(CStmt& stmt, const std::string& alias, const std::string& column,
                         const std::string& op, const Variant& value) {
  if (stmt.FindAttribute(column) == nullptr) {
    stmt.AddAttribute(column, true).AddItem(itColumn, alias, Variant(column));
  }
  stmt.AddLiteralCondition(column, op, value);
}

}  // namespace

// --- LuPersLaufkontoUmsatz -----------------------------------------------------------------------

LuPersLaufkontoUmsatz::LuPersLaufkontoUmsatz(LuLaufkontoUmsatzSpalten columns)
    : c_(std::move(columns)) {}

LuPersLaufkontoUmsatz::~LuPersLaufkontoUmsatz() = default;

int LuPersLaufkontoUmsatz::GetKey() const { return FieldByName(c_.Key).AsInteger(); }
int LuPersLaufkontoUmsatz::GetParentId() const { return FieldByName(c_.Parent).AsInteger(); }
TDateTime LuPersLaufkontoUmsatz::GetDate() const { return DateValue(FieldByName(c_.Date).Value()); }
double LuPersLaufkontoUmsatz::GetAmount() const { return FieldByName(c_.Amount).AsFloat(); }
double LuPersLaufkontoUmsatz::GetBalance() const { return FieldByName(c_.Balance).AsFloat(); }
int LuPersLaufkontoUmsatz::GetKind() const { return FieldByName(c_.Kind).AsInteger(); }
int LuPersLaufkontoUmsatz::GetSavingsFlag() const { return FieldByName(c_.Savings).AsInteger(); }
int LuPersLaufkontoUmsatz::GetInterestFlag() const { return FieldByName(c_.Interest).AsInteger(); }
int LuPersLaufkontoUmsatz::GetUserDefFlag() const { return FieldByName(c_.UserDef).AsInteger(); }

void LuPersLaufkontoUmsatz::SetSavingsFlag(bool value) {
  FieldByName(c_.Savings).SetValue(Variant(value ? 1 : 0));
}
void LuPersLaufkontoUmsatz::SetInterestFlag(bool value) {
  FieldByName(c_.Interest).SetValue(Variant(value ? 1 : 0));
}
void LuPersLaufkontoUmsatz::SetUserDefFlag(bool value) {
  FieldByName(c_.UserDef).SetValue(Variant(value ? 1 : 0));
}

bool LuPersLaufkontoUmsatz::Before(const RowKey& a, TDateTime date, int key) {
  return a.Date < date || (a.Date == date && a.Key < key);
}

void LuPersLaufkontoUmsatz::RenewPredecessorCopy() {
  predecessorCopy_.clear();
  predecessorCopyValid_ = true;
  if (!Active()) return;
  const std::vector<Variant> dates = ColumnValues(*this, c_.Date);
  const std::vector<Variant> keys = ColumnValues(*this, c_.Key);
  const std::vector<Variant> balances = ColumnValues(*this, c_.Balance);
  const size_t n = std::min({dates.size(), keys.size(), balances.size()});
  predecessorCopy_.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    predecessorCopy_.push_back(RowKey{DateValue(dates[i]),
                                      keys[i].IsNullOrEmpty() ? 0 : keys[i].ToInt(),
                                      balances[i].IsNullOrEmpty() ? 0 : balances[i].ToDouble()});
  }
}

double LuPersLaufkontoUmsatz::BalanceBefore(TDateTime date) {
  if (!predecessorCopyValid_) RenewPredecessorCopy();
  const int key = GetKey();
  date = DateOf(date);
  const RowKey* best = nullptr;
  for (const RowKey& row : predecessorCopy_) {
    if (row.Key == key || !Before(row, date, key)) continue;
    if (best == nullptr || Before(*best, row.Date, row.Key)) best = &row;
  }
  return best == nullptr ? 0 : best->Balance;
}

double LuPersLaufkontoUmsatz::BalanceAfter(TDateTime date) {
  return BalanceBefore(date) + GetAmount();
}

bool LuPersLaufkontoUmsatz::LocatePrevious(CDbTable& rows, int key, TDateTime date) {
  date = DateOf(date);
  const std::vector<Variant> dates = ColumnValues(rows, c_.Date);
  const std::vector<Variant> keys = ColumnValues(rows, c_.Key);
  int bestIndex = -1;
  RowKey best{};
  for (size_t i = 0; i < std::min(dates.size(), keys.size()); ++i) {
    const RowKey row{DateValue(dates[i]), keys[i].IsNullOrEmpty() ? 0 : keys[i].ToInt(), 0};
    if (row.Key == key || !Before(row, date, key)) continue;
    if (bestIndex < 0 || Before(best, row.Date, row.Key)) {
      best = row;
      bestIndex = static_cast<int>(i);
    }
  }
  if (bestIndex < 0) return false;
  rows.SetRecNo(bestIndex + 1);
  return true;
}

bool LuPersLaufkontoUmsatz::LocateNext(CDbTable& rows, int key, TDateTime date) {
  date = DateOf(date);
  const std::vector<Variant> dates = ColumnValues(rows, c_.Date);
  const std::vector<Variant> keys = ColumnValues(rows, c_.Key);
  int bestIndex = -1;
  RowKey best{};
  for (size_t i = 0; i < std::min(dates.size(), keys.size()); ++i) {
    const RowKey row{DateValue(dates[i]), keys[i].IsNullOrEmpty() ? 0 : keys[i].ToInt(), 0};
    if (row.Key == key || Before(row, date, key)) continue;
    if (bestIndex < 0 || Before(row, best.Date, best.Key)) {
      best = row;
      bestIndex = static_cast<int>(i);
    }
  }
  if (bestIndex < 0) return false;
  rows.SetRecNo(bestIndex + 1);
  return true;
}

void LuPersLaufkontoUmsatz::RecalcFollowing(int key, int parentId, TDateTime date) {
  if (LuIsEditing(*this) || SearchMode || Recalculating) return;
  date = DateOf(date);
  if (InTransaction) {
    if (IsEmpty()) return;
    DisableControls();
    TScopeExit enable([this] { EnableControls(); });
    const Variant current = FieldByName(c_.Key).Value();
    RepostFollowing(*this, key, date);
    Locate(c_.Key, current);
    enable.Run();
    return;
  }

  // A posting that went: its successors start from the balance before its date, so the
  // posting before that date is read as well.
  TDateTime lower = date;
  if (key < 0) {
    std::unique_ptr<CDbTable> query = CDbTable::CreateForTable(c_.Table, true, true);
    CStmt& stmt = *query->Stmt;
    const std::string& alias = query->TableAlias;
    LuAddAggregate(stmt, itMax, "VDatum", alias, c_.Date);
    AddLiteralCondition(stmt, alias, c_.Parent, "=", Variant(parentId));
    AddLiteralCondition(stmt, alias, c_.Date, "<", Variant::FromDateTime(date));
    query->Reopen();
    if (!query->IsEmpty()) {
      const TDateTime before = DateValue(query->FieldByName("VDatum").Value());
      if (before > 0) lower = before;
    }
  }

  std::unique_ptr<LuPersLaufkontoUmsatz> fresh = CreateFresh();
  fresh->AddAllFieldsToStmt(false);
  CStmt& stmt = *fresh->Stmt;
  stmt.AddLiteralCondition(c_.Parent, "=", Variant(parentId));
  stmt.AddLiteralCondition(c_.Date, ">=", Variant::FromDateTime(lower));
  stmt.AddSort(c_.Date);
  stmt.AddSort(c_.Key);
  fresh->InheritedGenerating = InheritedGenerating || (holding_ != nullptr && holding_->Generating);
  if (LuPersLaufkonto* master = MasterHolding()) {
    fresh->InheritedGenerating = fresh->InheritedGenerating || master->Generating;
  }
  fresh->Reopen();
  if (!fresh->IsEmpty()) RepostFollowing(*fresh, key, date);
  fresh.reset();
  if (!GenerationMode) Reopen();
}

void LuPersLaufkontoUmsatz::RepostFollowing(CDbTable& rows, int key, TDateTime date) {
  auto* postings = dynamic_cast<LuPersLaufkontoUmsatz*>(&rows);
  if (postings == nullptr) return;
  rows.SortLocal(Variant::Array({Variant(c_.Date), Variant(c_.Key)}), false);
  if (!LocateNext(rows, key, date)) return;
  const int parentId = postings->GetParentId();
  {
    TValueRestorer generation(GenerationMode, true);
    TValueRestorer recalculating(Recalculating, true);
    // The rows' own object must not start a recalculation of its own either.
    TValueRestorer rowsRecalculating(postings->Recalculating, true);
    // The rows are walked in (date, key) order: after the first one, the predecessor of each
    // row is the row re-posted just before it.
    bool first = true;
    double previous = 0;
    while (!rows.Eof()) {
      if (postings->GetUserDefFlag() != 0 &&
          (repostOwnKey_ == 0 || postings->GetKey() != repostOwnKey_)) {
        break;
      }
      rows.Edit();
      postings->UserEdit = false;
      const double balance =
          first ? postings->BalanceAfter(postings->GetDate()) : previous + postings->GetAmount();
      postings->FieldByName(c_.Balance).SetValue(Variant(LuRoundTo(balance, 2)));
      rows.Post();
      previous = postings->GetBalance();
      first = false;
      rows.Next();
    }
  }
  GetHolding().LowerRecalcFromDate(parentId, date);
}

void LuThrowNotRegistered(const std::string& className) {
  throw EPlain("Die Klasse " + className + " ist nicht registriert.");
}

LuPersLaufkonto& LuPersLaufkontoUmsatz::AddHoldingDetail(const LuLaufkontoSpalten& holding) {
  CDbTable& detail =
      AddDetail(holding.Table, Variant(holding.Key), Variant(c_.Parent), holding.Table);
  auto* typed = dynamic_cast<LuPersLaufkonto*>(&detail);
  if (typed == nullptr) LuThrowNotRegistered(holding.Table);
  return *typed;
}

LuPersLaufkonto* LuPersLaufkontoUmsatz::MasterHolding() const {
  return Relation == nullptr ? nullptr : dynamic_cast<LuPersLaufkonto*>(Relation->Master);
}

LuPersLaufkonto& LuPersLaufkontoUmsatz::GetHolding() {
  if (LuPersLaufkonto* master = MasterHolding()) return *master;
  if (holding_ == nullptr) holding_ = &CreateHoldingCompanion();
  return *holding_;
}

void LuPersLaufkontoUmsatz::InsertComputed(int parentId, const LuLaufkontoPosting& posting) {
  TValueRestorer computed(writingComputed_, true);
  TValueRestorer key(computedKey_, posting.Key);
  Append();
  try {
    FieldByName(c_.Parent).SetValue(Variant(parentId));
    FieldByName(c_.Date).SetValue(Variant::FromDateTime(posting.Date));
    FieldByName(c_.Amount).SetValue(Variant(posting.Amount));
    FieldByName(c_.Balance).SetValue(Variant(posting.Balance));
    FieldByName(c_.Kind).SetValue(Variant(posting.Kind));
    SetSavingsFlag(posting.Savings);
    SetInterestFlag(posting.Interest);
    SetUserDefFlag(posting.UserDef);
    Post();
  } catch (...) {
    Cancel();
    throw;
  }
}

void LuPersLaufkontoUmsatz::UpdateComputed(const LuLaufkontoPosting& posting) {
  if (!Locate(c_.Key, Variant(posting.Key))) {
    throw EPlain("Die Buchung " + std::to_string(posting.Key) + " ist nicht mehr vorhanden.");
  }
  TValueRestorer computed(writingComputed_, true);
  Edit();
  try {
    FieldByName(c_.Amount).SetValue(Variant(posting.Amount));
    FieldByName(c_.Balance).SetValue(Variant(posting.Balance));
    FieldByName(c_.Kind).SetValue(Variant(posting.Kind));
    SetInterestFlag(posting.Interest);
    Post();
  } catch (...) {
    Cancel();
    throw;
  }
}

void LuPersLaufkontoUmsatz::DeleteComputed(int key) {
  if (!Locate(c_.Key, Variant(key))) return;
  TValueRestorer computed(writingComputed_, true);
  Delete();
}

void LuPersLaufkontoUmsatz::MarkYear(int year) {
  if (InheritedGenerating || year <= 0) return;
  LuPersLaufkonto& holding = GetHolding();
  if (holding.Generating) return;
  if (&holding != MasterHolding()) SyncDetail(holding);
  // Inside the postings' transaction the deposit's years wait for its commit, so that they are
  // written with the postings' rows, just before the COMMIT, or dropped with its rollback.
  if (InTransaction && !holding.InTransaction) JoinTransaction(holding);
  holding.MarkTaxYear(year);
}

// The copy is renewed for each insert and edit; it is taken when a balance is first asked for,
// which sees the other rows as they were when the insert or edit began.
void LuPersLaufkontoUmsatz::DoBeforeInsert() {
  CDbTable::DoBeforeInsert();
  predecessorCopyValid_ = false;
}

void LuPersLaufkontoUmsatz::DoBeforeEdit() {
  CDbTable::DoBeforeEdit();
  predecessorCopyValid_ = false;
}

void LuPersLaufkontoUmsatz::DoAfterInsert() {
  CDbTable::DoAfterInsert();
  FieldByName(c_.Key).SetValue(Variant(writingComputed_ ? computedKey_ : LuNextKey(TableName)));
  SetInterestFlag(false);
  SetSavingsFlag(false);
  SetUserDefFlag(false);
}

void LuPersLaufkontoUmsatz::DoFieldChange(TField& field) {
  CDbTable::DoFieldChange(field);
  if (writingComputed_ || !LuIsEditing(*this) || SearchMode || field.FieldName() != c_.Amount) {
    return;
  }
  const TDateTime date = GetDate();
  if (date > 0) FieldByName(c_.Balance).SetValue(Variant(LuRoundTo(BalanceAfter(date), 2)));
}

void LuPersLaufkontoUmsatz::DoBeforePost() {
  CDbTable::DoBeforePost();
  movedFrom_ = 0;
  if (writingComputed_) return;
  const bool inserting = State() == TDataSetState::dsInsert;
  const bool modified = IsModified();
  if (GetUserDefFlag() == 0 && UserEdit && modified) SetUserDefFlag(true);
  UserEdit = true;
  const TDateTime date = GetDate();
  if (State() == TDataSetState::dsEdit) {
    const TDateTime before = DateValue(GetOldValue(c_.Date));
    if (before > 0 && before != date) movedFrom_ = before;
  }
  // A new row whose amount came before its date, and a row moved to another date, take their
  // balance from the predecessor at the date they now have.
  if ((inserting || movedFrom_ > 0) && date > 0) {
    FieldByName(c_.Balance).SetValue(Variant(LuRoundTo(BalanceAfter(date), 2)));
  }
  if (inserting || modified) {
    MarkYear(YearOf(date));
    if (movedFrom_ > 0 && YearOf(movedFrom_) != YearOf(date)) MarkYear(YearOf(movedFrom_));
  }
}

void LuPersLaufkontoUmsatz::DoAfterPost() {
  CDbTable::DoAfterPost();
  predecessorCopyValid_ = false;
  if (writingComputed_) return;
  if (movedFrom_ > 0) {
    // Everything from the earlier of the two dates on, the moved row included.
    const TDateTime from = std::min(movedFrom_, GetDate() > 0 ? GetDate() : movedFrom_);
    movedFrom_ = 0;
    TValueRestorer own(repostOwnKey_, GetKey());
    RecalcFollowing(-1, GetParentId(), from);
    return;
  }
  if (GetUserDefFlag() != 0 || RecalcAfterPost) RecalcFollowing(GetKey(), GetParentId(), GetDate());
}

void LuPersLaufkontoUmsatz::DoBeforeDelete() {
  CDbTable::DoBeforeDelete();
  if (writingComputed_) return;
  if (UserEdit || RecalcAfterPost) {
    DeletedDate = GetDate();
    DeletedParentId = GetParentId();
  }
  MarkYear(YearOf(GetDate()));
}

void LuPersLaufkontoUmsatz::DoAfterDelete() {
  CDbTable::DoAfterDelete();
  predecessorCopyValid_ = false;
  if (writingComputed_) return;
  if (DeletedDate > 0 && DeletedParentId > 0) {
    const TDateTime date = DeletedDate;
    const int parent = DeletedParentId;
    DeletedDate = 0;
    DeletedParentId = 0;
    RecalcFollowing(-1, parent, date);
  }
  DeletedDate = 0;
  DeletedParentId = 0;
}

// --- LuPersLaufkonto -----------------------------------------------------------------------------

LuPersLaufkonto::LuPersLaufkonto(LuLaufkontoSpalten columns) : c_(std::move(columns)) {}

LuPersLaufkonto::~LuPersLaufkonto() { ReleaseLookups(); }

void LuPersLaufkonto::ReleaseLookups() {
  einzahlungen_.reset();
  aktuellerUmsatz_.reset();
  sparIntervall_.reset();
}

int LuPersLaufkonto::CurrentKey() const {
  if (!LuHasCurrentRow(*this) && State() != TDataSetState::dsInsert) return 0;
  return FieldByName(c_.Key).AsInteger();
}

TDateTime LuPersLaufkonto::RecalcFromDate(int id) const {
  auto found = recalcFrom_.find(id);
  return found == recalcFrom_.end() ? 0 : found->second;
}

TDateTime LuPersLaufkonto::RecalcFromDate() const { return RecalcFromDate(CurrentKey()); }

void LuPersLaufkonto::LowerRecalcFromDate(int id, TDateTime date) {
  date = DateOf(date);
  if (date <= 0) return;
  TDateTime& current = recalcFrom_[id];
  if (current <= 0 || date < current) current = date;
}

CDbTable& LuPersLaufkonto::GetWhrg() {
  if (whrg_ == nullptr) {
    whrg_ = &AddDetail("LuWhrg", Variant("LuWhrgId"), Variant(c_.Currency), "LuWhrg");
  }
  return *whrg_;
}

LuPersLaufkontoUmsatz& LuPersLaufkonto::GetUmsaetze() {
  const LuLaufkontoUmsatzSpalten& p = c_.Postings;
  if (umsaetze_ == nullptr) {
    umsaetze_ = &AddDetail(p.Table, Variant(p.Parent), Variant(c_.Key), p.Table);
  }
  auto* postings = dynamic_cast<LuPersLaufkontoUmsatz*>(umsaetze_);
  if (postings == nullptr) LuThrowNotRegistered(p.Table);
  return *postings;
}

CDbTable& LuPersLaufkonto::GetSparIntervall() {
  if (!sparIntervall_) {
    sparIntervall_ = CDbTable::CreateForTable("LuIntervall", true, true);
    AddRelation(*sparIntervall_, Variant("LuIntervallId"), Variant(c_.SavingsInterval),
                "LuIntervall");
  }
  return *sparIntervall_;
}

CDbTable& LuPersLaufkonto::GetAktuellerUmsatz() {
  if (!aktuellerUmsatz_) {
    aktuellerUmsatz_ = CDbTable::CreateForTable(c_.CurrentPostingView, true, true);
    AddRelation(*aktuellerUmsatz_, Variant(c_.Postings.Parent), Variant(c_.Key),
                c_.CurrentPostingView);
  }
  return *aktuellerUmsatz_;
}

CDbTable& LuPersLaufkonto::GetEinzahlungen() {
  if (!einzahlungen_) {
    const LuLaufkontoUmsatzSpalten& p = c_.Postings;
    einzahlungen_ = CDbTable::CreateForTable(p.Table, true, true);
    CStmt& stmt = *einzahlungen_->Stmt;
    const std::string alias = einzahlungen_->TableAlias;
    stmt.AddAttribute(p.Parent, false).AddItem(itColumn, alias, Variant(p.Parent));
    LuAddAggregate(stmt, itSum, c_.PaidInSum, alias, p.Amount);
    stmt.AddAttribute(p.Kind, true).AddItem(itColumn, alias, Variant(p.Kind));
    CStmtAttribute& kinds = stmt.AddAttribute("Val_" + p.Kind, true);
    kinds.AddItem(itOpenParen, "", Variant());
    kinds.AddItem(itValue, "", Variant::Array({Variant(4), Variant(7), Variant(3)}));
    kinds.AddItem(itCloseParen, "", Variant());
    stmt.AddCondition(p.Kind, "NOT IN", "Val_" + p.Kind);
    stmt.AddGroupBy(p.Parent);
    AddRelation(*einzahlungen_, Variant(p.Parent), Variant(c_.Key), p.Table);
  }
  return *einzahlungen_;
}

void LuPersLaufkonto::PostingsChanged() {
  if (aktuellerUmsatz_ && aktuellerUmsatz_->Active()) aktuellerUmsatz_->Reopen();
  if (einzahlungen_ && einzahlungen_->Active()) einzahlungen_->Reopen();
  RecalcFields();
}

LuPersAssetKto& LuPersLaufkonto::SyncedAccount() {
  LuPersAssetKto& account = Account();
  if (Relation == nullptr || Relation->Master != &account) SyncDetail(account);
  return account;
}

int LuPersLaufkonto::GetAccountPersonId() {
  LuPersAssetKto& account = SyncedAccount();
  if (!LuHasCurrentRow(account)) return 0;
  return account.GetPersonId();
}

int LuPersLaufkonto::GetRiskClass() { return FieldByName(c_.RiskClass).AsInteger(); }

std::string LuPersLaufkonto::GetDescription() { return SyncedAccount().GetBankName(); }

std::string LuPersLaufkonto::GetNumber() {
  LuPersAssetKto& account = SyncedAccount();
  return LuHasCurrentRow(account) ? account.LuPersAssetKto::GetNumber() : std::string();
}

TDateTime LuPersLaufkonto::GetStartDate() {
  LuPersAssetKto& account = SyncedAccount();
  return LuHasCurrentRow(account) ? account.GetOpeningDate() : 0;
}

TDateTime LuPersLaufkonto::GetEndDate() { return DateColumn(c_.EndDate); }

double LuPersLaufkonto::GetPaidIn() { return ToIndex(Now(), FieldByName(c_.PaidInCalc).AsFloat()); }

std::string LuPersLaufkonto::GetIntervalName() {
  CDbTable& interval = GetSparIntervall();
  SyncDetail(interval);
  return LuHasCurrentRow(interval) ? interval.FieldByName("LuIntervallBez").AsString()
                                   : std::string();
}

std::string LuPersLaufkonto::GetFremdText() { return SyncedAccount().GetFremdText(); }

int LuPersLaufkonto::GetPersonId() { return GetAccountPersonId(); }

TDateTime LuPersLaufkonto::DateColumn(const std::string& name) const {
  return DateValue(FieldByName(name).Value());
}

void LuPersLaufkonto::SetDateColumn(const std::string& name, TDateTime value) {
  FieldByName(name).SetValue(value > 0 ? Variant::FromDateTime(DateOf(value)) : Variant::Null());
}

TDateTime LuPersLaufkonto::GetLimit() {
  const TDateTime today = Date();
  const TDateTime end = DateColumn(c_.EndDate);
  return end > 0 && end < today ? end : today;
}

bool LuPersLaufkonto::IsPostingCompanion() const {
  return Relation != nullptr && dynamic_cast<LuPersLaufkontoUmsatz*>(Relation->Master) != nullptr;
}

std::unique_ptr<CDbTable> LuPersLaufkonto::PostingsQuery() {
  std::unique_ptr<CDbTable> query = CDbTable::CreateForTable(c_.Postings.Table, true, true);
  AddLiteralCondition(*query->Stmt, query->TableAlias, c_.Postings.Parent, "=",
                      Variant(CurrentKey()));
  return query;
}

TDateTime LuPersLaufkonto::PostingDateAggregate(
    const std::string& name, uint8_t aggregate,
    const std::function<void(CStmt&, const std::string&)>& where) {
  std::unique_ptr<CDbTable> query = PostingsQuery();
  CStmt& stmt = *query->Stmt;
  const std::string& alias = query->TableAlias;
  LuAddAggregate(stmt, aggregate, name, alias, c_.Postings.Date);
  if (where) where(stmt, alias);
  query->Reopen();
  if (query->IsEmpty()) return 0;
  return DateValue(query->FieldByName(name).Value());
}

TDateTime LuPersLaufkonto::FirstPostingDate() {
  return PostingDateAggregate("DatumErsterUmsatz", itMin, nullptr);
}

TDateTime LuPersLaufkonto::LastInterestDateBefore(TDateTime date) {
  const auto& p = c_.Postings;
  const TDateTime last =
      PostingDateAggregate("LZinsDatum", itMax, [&](CStmt& stmt, const std::string& alias) {
        AddLiteralCondition(stmt, alias, p.Interest, "=", Variant(1));
        AddLiteralCondition(stmt, alias, p.Date, "<", Variant::FromDateTime(DateOf(date)));
      });
  return last > 0 ? last : FirstPostingDate();
}

TDateTime LuPersLaufkonto::NextInterestDateAfter(TDateTime date) {
  date = DateOf(date);
  const auto& p = c_.Postings;
  const TDateTime next =
      PostingDateAggregate("NZinsDatum", itMin, [&](CStmt& stmt, const std::string& alias) {
        AddLiteralCondition(stmt, alias, p.Interest, "=", Variant(1));
        AddLiteralCondition(stmt, alias, p.Date, ">", Variant::FromDateTime(date));
      });
  if (next > 0) return next;
  const TDateTime interestDate = DateColumn(c_.InterestDate);
  if (interestDate > 0 && date <= interestDate) return interestDate;
  bool exists = false;
  const int months = InterestMonths(exists);
  if (interestDate <= 0 || !exists || months <= 0) return 0;
  TDateTime step = interestDate;
  while (step < date) step = IncMonthKeepDay(step, months, InterestDay());
  return step;
}

TDateTime LuPersLaufkonto::LastGeneratedInterestDateFrom(TDateTime date) {
  const auto& p = c_.Postings;
  return PostingDateAggregate("LZinsDatum", itMax, [&](CStmt& stmt, const std::string& alias) {
    AddLiteralCondition(stmt, alias, p.Date, ">=", Variant::FromDateTime(DateOf(date)));
    AddLiteralCondition(stmt, alias, p.Interest, "=", Variant(1));
    AddLiteralCondition(stmt, alias, p.UserDef, "=", Variant(0));
  });
}

TDateTime LuPersLaufkonto::LastGeneratedSavingsDateFrom(TDateTime date) {
  const auto& p = c_.Postings;
  return PostingDateAggregate("LSparDatum", itMax, [&](CStmt& stmt, const std::string& alias) {
    AddLiteralCondition(stmt, alias, p.Date, ">=", Variant::FromDateTime(DateOf(date)));
    AddLiteralCondition(stmt, alias, p.Savings, "=", Variant(1));
    AddLiteralCondition(stmt, alias, p.UserDef, "=", Variant(0));
  });
}

TDateTime LuPersLaufkonto::DeleteGeneratedInterestFrom(TDateTime date) {
  const TDateTime last = LastGeneratedInterestDateFrom(date);
  // Nothing to delete: no statement either.
  if (last <= 0) return 0;
  DeleteGenerated(c_.Postings.Interest, date);
  return last;
}

void LuPersLaufkonto::GetPostingYearRange(int& firstYear, int& lastYear) {
  firstYear = 0;
  lastYear = 0;
  LuPersLaufkontoUmsatz& postings = GetUmsaetze();
  if (LuIsEditing(postings)) postings.Cancel();
  SyncDetail(postings);
  for (const Variant& value : ColumnValues(postings, c_.Postings.Date)) {
    const TDateTime date = DateValue(value);
    if (date <= 0) continue;
    const int year = YearOf(date);
    if (firstYear == 0 || year < firstYear) firstYear = year;
    if (year > lastYear) lastYear = year;
  }
}

void LuPersLaufkonto::MarkTaxYear(int year) {
  if (Generating) return;
  MarkTaxYearRange(GetAccountPersonId(), year, year);
}

void LuPersLaufkonto::MarkTaxYears() {
  int first = 0;
  int last = 0;
  GetPostingYearRange(first, last);
  if (first > 0) MarkTaxYearRange(GetAccountPersonId(), first, last);
}

void LuPersLaufkonto::GetTaxPositions(LuTaxPositionSet& positions) {
  positions.reset();
  positions.set(tpCapital);
  positions.set(tpFlatTaxCapital);
}

double LuPersLaufkonto::ToIndex(TDateTime date, double amount) {
  if (amount == 0) return 0;
  CDbTable& whrg = GetWhrg();
  SyncDetail(whrg);
  auto* currency = dynamic_cast<LuWhrg*>(&whrg);
  return currency == nullptr ? amount : currency->ToIndexCurrency(date, amount);
}

double LuPersLaufkonto::GetTaxValue(int position, int year) {
  double sum = 0;
  if (!((year <= 2008 && position == tpCapital) || (year > 2008 && position == tpFlatTaxCapital))) {
    return sum;
  }
  if (!Active() || IsEmpty()) return sum;
  const auto& p = c_.Postings;
  TValueRestorer reading(rowsCatchUpOff_, true);
  for (First(); !Eof(); Next()) {
    LuPersLaufkontoUmsatz& postings = GetUmsaetze();
    SyncDetail(postings);
    for (postings.First(); !postings.Eof(); postings.Next()) {
      const TDateTime date = postings.GetDate();
      const int kind = postings.FieldByName(p.Kind).AsInteger();
      if (date <= 0 || YearOf(date) != year || (kind != 4 && kind != 7)) continue;
      sum += ToIndex(date, postings.GetAmount());
    }
  }
  return sum;
}

LuPersAssetsLQ& LuPersLaufkonto::GetLQIncomeExpenseList(int, int) {
  LuPersAssetsLQ& list = GetLQTable();
  list.Clear();
  lqSum_ = 0;
  return list;
}

void LuPersLaufkonto::RestrictToPerson(int personId, bool /*flag*/) {
  ClearRestrictions();
  LuRestrictToPersonsAccounts(*Stmt, c_.Account, personId, c_.AccountType, true);
}

// --- cash flows ----------------------------------------------------------------------------------

void LuPersLaufkonto::AddLQ(TDateTime date, double amount) {
  GetLQTable().AddFlow(date, amount);
  lqSum_ += amount;
}

double LuPersLaufkonto::GetLQAmount(int year, int code, bool plan, bool currentRowOnly) {
  GetLQTable().Clear();
  lqSum_ = 0;
  // Interest and capital yields of a year count once the year is over: on its 31 December and
  // later the year itself, before that the year before.
  const int closedYear = Date() >= EncodeDate(year, 12, 31) ? year : year - 1;
  int sign = 1;
  if (code == 12 && !plan) {
    FillLiquidity(year, year, Variant::Array({Variant(1), Variant(5)}), true, currentRowOnly);
    sign = -1;
  } else if (code == 12 && plan) {
    LuForRows(*this, currentRowOnly, [&] { ProjectSavings(year, year, 0, false, 0); });
    sign = -1;
  } else if (code == 8 && !plan) {
    FillLiquidity(year, year, Variant::Array({Variant(2), Variant(6)}), false, currentRowOnly);
    sign = -1;
  } else if (code == 5 && plan) {
    FillLiquidity(closedYear, closedYear, Variant::Array({Variant(4), Variant(7)}), false,
                  currentRowOnly);
  } else if (code == 14 && plan) {
    FillLiquidity(closedYear, closedYear, Variant(3), false, currentRowOnly);
  } else {
    return 0;
  }
  return sign * lqSum_;
}

LuPersAssetsLQ& LuPersLaufkonto::GetLQList(int yearFrom, int yearTo, bool currentRowOnly) {
  GetLQTable().Clear();
  lqSum_ = 0;
  Variant kinds;
  LuVarArrayExclude(Variant::Array({Variant(4), Variant(7)}), LuAllKindIds(), kinds);
  // The postings and the projection alike cover the years from the earlier to the later one,
  // whichever order they come in.
  FillLiquidity(std::max(yearFrom, yearTo), std::min(yearFrom, yearTo), kinds, true,
                currentRowOnly);
  return GetLQTable();
}

void LuPersLaufkonto::FillLiquidity(int upperYear, int lowerYear, const Variant& kinds,
                                    bool withProjection, bool currentRowOnly) {
  const auto& p = c_.Postings;
  LuForRows(*this, currentRowOnly, [&] {
    LuPersLaufkontoUmsatz& postings = GetUmsaetze();
    SyncDetail(postings);
    TDateTime latest = 0;
    double latestBalance = 0;
    if (postings.Active()) {
      for (postings.First(); !postings.Eof(); postings.Next()) {
        const TDateTime date = postings.GetDate();
        // Among the postings of the latest date the first one met counts.
        if (latest == 0 || date > latest) {
          latest = date;
          latestBalance = postings.GetBalance();
        }
        if (!LuVarInList(postings.FieldByName(p.Kind).Value(), kinds)) continue;
        const int year = date > 0 ? YearOf(date) : 0;
        if (year < lowerYear || year > upperYear) continue;
        AddLQ(date, ToIndex(date, postings.GetAmount()));
      }
    }
    if (withProjection) ProjectSavings(upperYear, lowerYear, latest, true, latestBalance);
  });
}

void LuPersLaufkonto::ProjectSavings(int firstYear, int lastYear, TDateTime lastDate, bool useLast,
                                     double lastBalance) {
  if (!LuHasCurrentRow(*this)) return;
  const double amount = FieldByName(c_.SavingsAmount).AsFloat();
  const int day = FieldByName(c_.SavingsDay).AsInteger();
  CDbTable& interval = GetSparIntervall();
  SyncDetail(interval);
  if (!(amount > 0) || day <= 0 || !LuHasCurrentRow(interval) ||
      FieldByName(c_.SavingsInterval).AsInteger() == kIntervalOnce) {
    return;
  }
  // An interval without months has no second instalment to project.
  const int months = interval.FieldByName("LuIntervallAnzMon").AsInteger();
  if (months < 1) return;
  const int fromYear = std::min(firstYear, lastYear);
  const int toYear = std::max(firstYear, lastYear);

  TDateTime start = DateOf(lastDate);
  const TDateTime savingsDate = DateColumn(c_.SavingsDate);
  if (useLast && savingsDate > start) start = savingsDate;
  TDateTime first = 0;
  if (start <= 0) {
    first = EncodeDate(fromYear, 1, std::min(day, 31));
  } else if (DayOf(start) > day) {
    first = IncMonthKeepDay(start, 1, day);
  } else {
    first = EncodeDate(YearOf(start), MonthOf(start),
                       std::min(day, DaysInAMonth(YearOf(start), MonthOf(start))));
  }
  TDateTime end = EncodeDate(toYear + 1, 1, std::min(day, 31));
  const TDateTime endOfSaving = DateColumn(c_.EndDate);
  if (useLast && endOfSaving > 0 && endOfSaving < end) end = endOfSaving;

  const int count = WholeMonthsBetween(first, end) / months;
  const TField& target = FieldByName(c_.Target);
  double balance = lastBalance;
  for (int g = 0; g < count; ++g) {
    // An instalment that would lift the balance above the target is not made; the balance
    // stays, so no later one is made either.
    if (!target.IsNull() && LuRoundTo(amount + balance, 2) > target.AsFloat()) continue;
    const TDateTime date = IncMonthKeepDay(first, g * months, day);
    if (endOfSaving > 0 && endOfSaving < date) continue;
    balance += amount;
    // Instalments before the years asked for still count towards the target.
    if (YearOf(date) < fromYear || YearOf(date) > toYear) continue;
    AddLQ(date, ToIndex(date, amount));
  }
}

// --- the catch-up --------------------------------------------------------------------------------

// The postings of the current holding in memory, in the order of the account: by date, then by
// key. The rows a catch-up makes follow every stored row of their date, in the order they were
// made, which is the order of the keys they are given when they are written (instalments before
// interest postings, as when each took its key on its post). Besides the rows: what the steps
// deleted, the holding's interest date as the interest step moves it, the marks and the server
// transaction the writes run in.
struct LuPersLaufkonto::Ledger {
  struct Row : LuLaufkontoPosting {
    int64_t Order = 0;  // the key of a stored row; a made row's comes after every key
    bool Stored = false;
    LuLaufkontoPosting Before;  // the stored values
  };
  static constexpr int64_t kMadeRows = int64_t{1} << 40;
  static constexpr size_t kNone = static_cast<size_t>(-1);

  bool Loaded = false;
  std::vector<Row> Rows;
  int64_t Made = 0;
  // The generated instalments and interest postings deleted from these dates on (0: none), each
  // with one DELETE; stored rows deleted one by one.
  TDateTime SavingsDeletedFrom = 0;
  TDateTime InterestDeletedFrom = 0;
  std::vector<int> DeletedKeys;
  // The holding's next interest date as the interest step reads it; the next dates the steps
  // leave, written at the end.
  TDateTime InterestDate = 0;
  std::optional<TDateTime> NewSavingsDate;
  std::optional<TDateTime> NewInterestDate;
  // The interest series from the interest date: its start and the date it was stepped to last.
  TDateTime SeriesStart = 0;
  TDateTime SeriesReached = 0;
  // The end date before the last edit that the interest step took (0: none); a failed catch-up
  // puts it back for the next one.
  TDateTime OldEndDate = 0;
  // The year ranges to mark, in the order the steps found them.
  std::vector<std::pair<int, int>> Marks;
  std::optional<TSQLTransactionGuard> Transaction;

  // The server transaction of the catch-up's writes, opened before the first one.
  void Begin() {
    if (!Transaction) Transaction.emplace(*GetAppManager()->Connection);
  }

  // The first row at or after (date, order).
  size_t LowerBound(TDateTime date, int64_t order = INT64_MIN) const {
    return static_cast<size_t>(
        std::lower_bound(Rows.begin(), Rows.end(), std::make_pair(date, order),
                         [](const Row& row, const std::pair<TDateTime, int64_t>& at) {
                           return row.Date < at.first ||
                                  (row.Date == at.first && row.Order < at.second);
                         }) -
        Rows.begin());
  }
  double BalanceBefore(size_t i) const { return i == 0 ? 0 : Rows[i - 1].Balance; }
  // The balance after the last posting on or before the date; 0 without one.
  double BalanceAt(TDateTime date) const { return BalanceBefore(LowerBound(date + 1)); }

  // A made row, placed after every row of its date; its index.
  size_t Insert(Row row) {
    row.Order = kMadeRows + ++Made;
    const size_t at = LowerBound(row.Date, row.Order);
    Rows.insert(Rows.begin() + static_cast<std::ptrdiff_t>(at), row);
    return at;
  }
  void Remove(size_t i) {
    if (Rows[i].Stored) DeletedKeys.push_back(Rows[i].Key);
    Rows.erase(Rows.begin() + static_cast<std::ptrdiff_t>(i));
  }
  // Re-posts the rows from row i on up to the first user row, which keeps its balance as all
  // after it do: each balance is its predecessor's plus its own amount, rounded to cents.
  void Repost(size_t i) {
    for (; i < Rows.size() && !Rows[i].UserDef; ++i) {
      Rows[i].Balance = LuRoundTo(BalanceBefore(i) + Rows[i].Amount, 2);
    }
  }

  // The earliest and the latest date on or after `date` of the rows that `match` (0: none), and
  // their removal (their DELETE is the caller's).
  template <class Match>
  TDateTime FirstDateFrom(TDateTime date, Match match) const {
    for (size_t i = LowerBound(date); i < Rows.size(); ++i) {
      if (match(Rows[i])) return Rows[i].Date;
    }
    return 0;
  }
  template <class Match>
  TDateTime LastDateFrom(TDateTime date, Match match) const {
    const size_t from = LowerBound(date);
    for (size_t i = Rows.size(); i > from; --i) {
      if (match(Rows[i - 1])) return Rows[i - 1].Date;
    }
    return 0;
  }
  template <class Match>
  void RemoveFrom(TDateTime date, Match match) {
    const auto from = Rows.begin() + static_cast<std::ptrdiff_t>(LowerBound(date));
    Rows.erase(std::remove_if(from, Rows.end(), match), Rows.end());
  }

  // The latest interest posting before the date, else the first posting's date; 0 without
  // postings.
  TDateTime LastInterestDateBefore(TDateTime date) const {
    for (size_t i = LowerBound(date); i > 0; --i) {
      const Row& row = Rows[i - 1];
      if (row.Interest && row.Date > 0) return row.Date;
    }
    for (const Row& row : Rows) {
      if (row.Date > 0) return row.Date;
    }
    return 0;
  }
  // The first interest posting after the date; 0 without one.
  TDateTime InterestPostingAfter(TDateTime date) const {
    for (size_t i = LowerBound(date + 1); i < Rows.size(); ++i) {
      if (Rows[i].Interest) return Rows[i].Date;
    }
    return 0;
  }
  // The interest posting of the date that comes first; kNone without one.
  size_t FindInterest(TDateTime date) const {
    for (size_t i = LowerBound(date); i < Rows.size() && Rows[i].Date == date; ++i) {
      if (Rows[i].Interest) return i;
    }
    return kNone;
  }
};

void LuPersLaufkonto::ReadLedger(Ledger& ledger) {
  LuPersLaufkontoUmsatz& postings = GetUmsaetze();
  const auto& p = c_.Postings;
  ledger.Rows.clear();
  if (!postings.Active()) return;
  const std::vector<Variant> keys = ColumnValues(postings, p.Key);
  const std::vector<Variant> dates = ColumnValues(postings, p.Date);
  const std::vector<Variant> amounts = ColumnValues(postings, p.Amount);
  const std::vector<Variant> balances = ColumnValues(postings, p.Balance);
  const std::vector<Variant> kinds = ColumnValues(postings, p.Kind);
  const std::vector<Variant> savings = ColumnValues(postings, p.Savings);
  const std::vector<Variant> interest = ColumnValues(postings, p.Interest);
  const std::vector<Variant> userDef = ColumnValues(postings, p.UserDef);
  auto number = [](const std::vector<Variant>& values, size_t i) {
    return i < values.size() && !values[i].IsNullOrEmpty() ? values[i].ToDouble() : 0.0;
  };
  ledger.Rows.reserve(keys.size());
  for (size_t i = 0; i < keys.size(); ++i) {
    Ledger::Row row;
    row.Key = static_cast<int>(number(keys, i));
    row.Date = i < dates.size() ? DateValue(dates[i]) : 0;
    row.Amount = number(amounts, i);
    row.Balance = number(balances, i);
    row.Kind = static_cast<int>(number(kinds, i));
    row.Savings = number(savings, i) != 0;
    row.Interest = number(interest, i) != 0;
    row.UserDef = number(userDef, i) != 0;
    row.Order = row.Key;
    row.Stored = true;
    row.Before = row;
    ledger.Rows.push_back(row);
  }
  std::sort(ledger.Rows.begin(), ledger.Rows.end(), [](const Ledger::Row& a, const Ledger::Row& b) {
    return a.Date < b.Date || (a.Date == b.Date && a.Order < b.Order);
  });
}

void LuPersLaufkonto::LoadLedger(Ledger& ledger) {
  if (ledger.Loaded) return;
  ledger.Loaded = true;
  GetUmsaetze().Reopen();
  ReadLedger(ledger);
}

TDateTime LuPersLaufkonto::LedgerNextInterestDateAfter(Ledger& ledger, TDateTime date) {
  date = DateOf(date);
  const TDateTime next = ledger.InterestPostingAfter(date);
  if (next > 0) return next;
  const TDateTime interestDate = ledger.InterestDate;
  if (interestDate > 0 && date <= interestDate) return interestDate;
  bool exists = false;
  const int months = InterestMonths(exists);
  if (interestDate <= 0 || !exists || months <= 0) return 0;
  // The periods are asked for in the order of their dates: the series goes on from where the
  // last question left it, instead of from its start each time.
  TDateTime step = interestDate;
  if (ledger.SeriesStart == interestDate && ledger.SeriesReached <= date) {
    step = ledger.SeriesReached;
  }
  const int day = InterestDay();
  while (step < date) step = IncMonthKeepDay(step, months, day);
  ledger.SeriesStart = interestDate;
  ledger.SeriesReached = step;
  return step;
}

double LuPersLaufkonto::LedgerInterest(const Ledger& ledger, TDateTime from, TDateTime to) {
  // Balance segments: the balance of the last posting of a date holds from the next day up to
  // and including the date of the next later posting, the latest one up to today. The segments
  // that can touch from..to start with the last posting before `from`; they are summed in the
  // order of their start.
  const std::vector<Ledger::Row>& rows = ledger.Rows;
  size_t i = ledger.LowerBound(from);
  if (i > 0) --i;
  double interest = 0;
  for (; i < rows.size(); ++i) {
    const bool lastOfDate = i + 1 == rows.size() || rows[i + 1].Date != rows[i].Date;
    if (!lastOfDate) continue;
    const TDateTime von = rows[i].Date + 1;
    if (von > to) break;
    const TDateTime bis = i + 1 == rows.size() ? Date() : rows[i + 1].Date;
    if (bis < from) continue;
    interest += SegmentInterest(std::max(von, from), std::min(bis, to), rows[i].Balance);
  }
  return interest;
}

void LuPersLaufkonto::RunLedger(const std::function<void(Ledger&)>& steps) {
  Ledger ledger;
  try {
    steps(ledger);
    WriteLedger(ledger);
  } catch (...) {
    // The server undoes the catch-up's writes; the holding row and its postings show again
    // what the database holds. Inside a transaction someone else opened, the writes are still
    // there until its owner undoes them, and the rows are not read again. A failure while
    // re-reading them leaves the first failure to report.
    const bool wrote = ledger.Transaction && ledger.Transaction->Owns();
    ledger.Transaction.reset();
    if (ledger.OldEndDate > 0) oldEndDate_.emplace(CurrentKey(), ledger.OldEndDate);
    try {
      if (LuIsEditing(*this)) Cancel();
      if (wrote) {
        RefreshRecord(c_.Key, false);
        LuPersLaufkontoUmsatz& postings = GetUmsaetze();
        if (LuIsEditing(postings)) postings.Cancel();
        postings.Reopen();
      }
    } catch (const std::exception&) {
    }
    throw;
  }
}

void LuPersLaufkonto::CatchUpPostings() {
  // The generators post this object's row, which runs the catch-up again: the running one does
  // all there is to do.
  if (catchingUp_) return;
  if (State() != TDataSetState::dsBrowse || InTransaction || IsPostingCompanion() ||
      !LuHasCurrentRow(*this)) {
    return;
  }
  // Postings being edited or held in a transaction of their own are left to their owner.
  if (umsaetze_ != nullptr && (LuIsEditing(*umsaetze_) || umsaetze_->InTransaction)) return;
  TValueRestorer running(catchingUp_, true);
  wrotePostings_ = false;
  if (OnBeforeCatchUp) OnBeforeCatchUp(*this);
  const int key = CurrentKey();
  RunLedger([&](Ledger& ledger) {
    const TDateTime savedFrom = SavingsStep(ledger);
    TDateTime from = savedFrom;
    const TDateTime requested = RecalcFromDate(key);
    if (requested > 0 && (requested < savedFrom || savedFrom <= 0)) from = requested;
    InterestStep(ledger, from);
  });
  recalcFrom_.erase(key);
  if (wrotePostings_) PostingsChanged();
  if (OnAfterCatchUp) OnAfterCatchUp(*this);
}

TDateTime LuPersLaufkonto::GenerateSavingsPostings() {
  TDateTime savedFrom = 0;
  RunLedger([&](Ledger& ledger) { savedFrom = SavingsStep(ledger); });
  return savedFrom;
}

void LuPersLaufkonto::GenerateInterestPostings(TDateTime recalcFrom) {
  RunLedger([&](Ledger& ledger) { InterestStep(ledger, recalcFrom); });
}

void LuPersLaufkonto::StoreDate(const std::string& column, TDateTime value) {
  Edit();
  SetDateColumn(column, value);
  Post();
}

TDateTime LuPersLaufkonto::SavingsStep(Ledger& ledger) {
  const bool repostFollowing = InstalmentsRepostFollowing();
  if (repostFollowing && Generating) return 0;
  if (FieldByName(c_.GenSavings).AsInteger() == 0) return 0;
  CDbTable& interval = GetSparIntervall();
  SyncDetail(interval);
  if (!LuHasCurrentRow(interval)) return 0;
  const TDateTime savingsDate = DateColumn(c_.SavingsDate);
  const TDateTime limit = GetLimit();
  if (savingsDate <= 0 || savingsDate > limit) return 0;
  const int months = interval.FieldByName("LuIntervallAnzMon").AsInteger();
  LoadLedger(ledger);

  // The generated instalments from the next savings date on are made again.
  auto generated = [](const Ledger::Row& row) { return row.Savings && !row.UserDef; };
  const TDateTime lastGenerated = ledger.LastDateFrom(savingsDate, generated);
  if (lastGenerated > 0) {
    ledger.RemoveFrom(savingsDate, generated);
    ledger.SavingsDeletedFrom = savingsDate;
  }

  int posted = 0;
  int lastYear = lastGenerated > 0 ? YearOf(lastGenerated) : 0;
  {
    TValueRestorer generating(Generating, true);
    const int key = CurrentKey();
    const double amount = FieldByName(c_.SavingsAmount).AsFloat();
    const TField& target = FieldByName(c_.Target);
    const int day = FieldByName(c_.SavingsDay).AsInteger();
    TDateTime next = savingsDate;
    while (next > 0 && next <= limit) {
      // The balance is the one the account has before this step's interest: an instalment that
      // would lift it above the target is not made (not even a key is taken for it); a balance
      // equal to the target is.
      const double balance = LuRoundTo(ledger.BalanceAt(next) + amount, 2);
      if (!target.IsNull() && target.AsFloat() < balance) break;
      Ledger::Row row;
      row.Date = next;
      row.Amount = amount;
      row.Balance = balance;
      row.Kind = 1;
      row.Savings = true;
      const size_t at = ledger.Insert(row);
      // Instalments that re-post their successors carry the new balance on at once, and ask
      // for the interest to be recomputed from their date.
      if (repostFollowing && at + 1 < ledger.Rows.size()) {
        ledger.Repost(at + 1);
        LowerRecalcFromDate(key, next);
      }
      ++posted;
      lastYear = std::max(lastYear, YearOf(next));
      // A one-off plan makes one instalment and has no next date.
      next = months >= 1 ? IncMonthKeepDay(next, months, day) : 0;
    }
    if (next != savingsDate) {
      // Written with the interest date in one post; without an interest date the post comes
      // first, since a holding may take its default interest date when its row is posted and the
      // interest step reads it.
      if (DateColumn(c_.InterestDate) > 0) {
        ledger.NewSavingsDate = next;
      } else {
        ledger.Begin();
        StoreDate(c_.SavingsDate, next);
      }
    }
  }
  if (posted == 0 && lastGenerated <= 0) return 0;
  wrotePostings_ = true;
  ledger.Marks.emplace_back(YearOf(savingsDate), lastYear);
  return savingsDate;
}

void LuPersLaufkonto::InterestStep(Ledger& ledger, TDateTime recalcFrom) {
  if (Generating || !InterestEnabled()) return;
  const TDateTime interestDate = DateColumn(c_.InterestDate);
  if (interestDate <= 0) return;
  if (LuIsEditing(GetUmsaetze())) return;

  int firstYear = 0;
  int lastYear = 0;
  auto touched = [&](TDateTime date) {
    const int year = YearOf(date);
    if (firstYear == 0 || year < firstYear) firstYear = year;
    lastYear = std::max(lastYear, year);
  };
  auto generatedInterest = [](const Ledger::Row& row) { return row.Interest && !row.UserDef; };
  {
    TValueRestorer generating(Generating, true);
    const TDateTime limit = GetLimit();
    if (interestDate > limit && recalcFrom <= 0) return;
    const TDateTime oldEnd = TakeOldEndDate();
    ledger.OldEndDate = oldEnd;
    LoadLedger(ledger);
    ledger.InterestDate = interestDate;

    TDateTime start = ledger.LastInterestDateBefore(interestDate);
    if (recalcFrom > 0) {
      const TDateTime earlier = ledger.LastInterestDateBefore(DateOf(recalcFrom));
      if (earlier > 0 && earlier < start) start = earlier;
    }
    TDateTime next = interestDate;
    if (start > 0) {
      const TDateTime end = DateColumn(c_.EndDate);
      TDateTime deleteFrom = 0;
      if (oldEnd > 0 && (end > oldEnd || end <= 0)) {
        next = LedgerNextInterestDateAfter(ledger, oldEnd);
        deleteFrom = IsInterestDate(oldEnd) ? oldEnd + 1 : oldEnd;
      } else if (interestDate > limit) {
        next = IsInterestDate(limit) ? limit : LedgerNextInterestDateAfter(ledger, limit);
        if (oldEnd > 0 && !IsInterestDate(oldEnd) && oldEnd == next) next = interestDate;
        // Only what lies beyond the limit goes: the period that ends on the limit (at the
        // maturity, or today) is recomputed in place when anything before it changed, and kept
        // as it is otherwise.
        deleteFrom = limit + 1;
      } else {
        deleteFrom = interestDate;
      }
      const TDateTime firstDeleted = ledger.FirstDateFrom(deleteFrom, generatedInterest);
      if (firstDeleted > 0) {
        // The interest of a deleted period is posted again: the recomputation starts before the
        // first deleted posting.
        if (start >= firstDeleted) start = ledger.LastInterestDateBefore(firstDeleted);
        touched(firstDeleted);
        touched(ledger.LastDateFrom(deleteFrom, generatedInterest));
        ledger.RemoveFrom(deleteFrom, generatedInterest);
        ledger.InterestDeletedFrom = deleteFrom;
        // The balances after the deleted rows held their interest.
        ledger.Repost(ledger.LowerBound(firstDeleted));
      }
      ledger.InterestDate = next;
    }

    bool exists = false;
    const int months = InterestMonths(exists);
    const int day = InterestDay();
    std::optional<bool> ratesReady;
    TDateTime from = start;
    while (from > 0 && from <= limit) {
      next = LedgerNextInterestDateAfter(ledger, from);
      if (next <= 0 || next == from) {
        next = exists && months >= 1 ? IncMonthKeepDay(from, months, day) : limit + 1;
      }
      TDateTime periodEnd = next;
      if (next > limit && DateColumn(c_.EndDate) == limit) periodEnd = limit;
      // A period beyond the limit is not due; one that starts on the limit (the last period
      // ended there already) has no days.
      if (periodEnd > limit || periodEnd <= from) break;
      // Without postings or rates nothing earns interest.
      if (!ratesReady) ratesReady = !ledger.Rows.empty() && PrepareRates();
      const double interest = *ratesReady ? LedgerInterest(ledger, from + 1, periodEnd) : 0;
      // The interest row of the period end, when there is one.
      const size_t found = ledger.FindInterest(periodEnd);
      if (interest > 0) {
        const double amount = LuRoundTo(interest, 2);
        size_t at = Ledger::kNone;
        if (found == Ledger::kNone) {
          Ledger::Row row;
          row.Date = periodEnd;
          row.Interest = true;
          at = ledger.Insert(row);
        } else if (!ledger.Rows[found].UserDef &&
                   LuRoundTo(ledger.Rows[found].Amount, 2) != amount) {
          at = found;
        }
        if (at != Ledger::kNone) {
          Ledger::Row& row = ledger.Rows[at];
          row.Kind = 4;
          row.Amount = amount;
          row.Balance = LuRoundTo(ledger.BalanceBefore(at) + amount, 2);
          ledger.Repost(at + 1);
          touched(periodEnd);
        }
      } else if (found != Ledger::kNone && !ledger.Rows[found].UserDef) {
        // No interest any more: the generated row goes, the rows after it follow.
        ledger.Remove(found);
        ledger.Repost(ledger.LowerBound(periodEnd));
        touched(periodEnd);
      }
      from = next;
    }
    if (next != interestDate) ledger.NewInterestDate = next;
  }
  if (firstYear > 0 && lastYear > 0) {
    wrotePostings_ = true;
    ledger.Marks.emplace_back(firstYear, lastYear);
  }
}

void LuPersLaufkonto::WriteLedger(Ledger& ledger) {
  LuPersLaufkontoUmsatz& postings = GetUmsaetze();
  std::vector<size_t> made;
  std::vector<size_t> changed;
  for (size_t i = 0; i < ledger.Rows.size(); ++i) {
    const Ledger::Row& row = ledger.Rows[i];
    if (!row.Stored) {
      made.push_back(i);
    } else if (row.Amount != row.Before.Amount || row.Balance != row.Before.Balance ||
               row.Kind != row.Before.Kind) {
      changed.push_back(i);
    }
  }
  const bool rowsWritten = ledger.SavingsDeletedFrom > 0 || ledger.InterestDeletedFrom > 0 ||
                           !ledger.DeletedKeys.empty() || !made.empty() || !changed.empty();
  const bool interestDateMoved =
      ledger.NewInterestDate && *ledger.NewInterestDate != DateColumn(c_.InterestDate);
  const bool datesMoved = ledger.NewSavingsDate || interestDateMoved;
  if (!rowsWritten && !datesMoved && ledger.Marks.empty()) {
    if (ledger.Transaction) ledger.Transaction->Commit();
    return;
  }
  ledger.Begin();
  const auto& p = c_.Postings;
  if (ledger.SavingsDeletedFrom > 0) DeleteGenerated(p.Savings, ledger.SavingsDeletedFrom);
  if (ledger.InterestDeletedFrom > 0) DeleteGenerated(p.Interest, ledger.InterestDeletedFrom);
  for (int key : ledger.DeletedKeys) postings.DeleteComputed(key);
  if (!made.empty()) {
    // One block of keys, handed out in the order the rows were made.
    std::sort(made.begin(), made.end(),
              [&](size_t a, size_t b) { return ledger.Rows[a].Order < ledger.Rows[b].Order; });
    const int count = static_cast<int>(made.size());
    BsNumberInc numbers;
    const int last = numbers.NextNumbers(p.Table, false, count);
    const int first = last > 0 ? last - count + 1 : 0;
    const int parent = CurrentKey();
    for (int k = 0; k < count; ++k) {
      Ledger::Row& row = ledger.Rows[made[static_cast<size_t>(k)]];
      row.Key = first > 0 ? first + k : 0;
      postings.InsertComputed(parent, row);
    }
  }
  for (size_t i : changed) postings.UpdateComputed(ledger.Rows[i]);
  if (datesMoved) {
    TValueRestorer generating(Generating, true);
    Edit();
    if (ledger.NewSavingsDate) SetDateColumn(c_.SavingsDate, *ledger.NewSavingsDate);
    if (interestDateMoved) SetDateColumn(c_.InterestDate, *ledger.NewInterestDate);
    Post();
  }
  for (const auto& [firstYear, lastYear] : ledger.Marks) {
    MarkTaxYearRange(GetAccountPersonId(), firstYear, lastYear);
  }
  ledger.Transaction->Commit();
  if (rowsWritten) postings.Reopen();
}

void LuPersLaufkonto::DeleteGenerated(const std::string& flagColumn, TDateTime from) {
  const auto& p = c_.Postings;
  std::unique_ptr<CDbTable> rows = PostingsQuery();
  CStmt& stmt = *rows->Stmt;
  AddLiteralCondition(stmt, rows->TableAlias, p.Date, ">=", Variant::FromDateTime(DateOf(from)));
  AddLiteralCondition(stmt, rows->TableAlias, flagColumn, "=", Variant(1));
  AddLiteralCondition(stmt, rows->TableAlias, p.UserDef, "=", Variant(0));
  rows->DeleteAll();
}

double LuPersLaufkonto::CalcInterest(TDateTime from, TDateTime to) {
  LuPersLaufkontoUmsatz& postings = GetUmsaetze();
  if (!postings.Active() || postings.IsEmpty()) return 0;
  if (!PrepareRates()) return 0;
  Ledger ledger;
  ReadLedger(ledger);
  return LedgerInterest(ledger, DateOf(from), DateOf(to));
}

TDateTime LuPersLaufkonto::TakeOldEndDate() {
  auto found = oldEndDate_.find(CurrentKey());
  if (found == oldEndDate_.end()) return 0;
  const TDateTime value = found->second;
  oldEndDate_.erase(found);
  return value;
}

int LuPersLaufkonto::AccountPersonOf(int accountId) {
  if (accountId <= 0) return 0;
  std::unique_ptr<CDbTable> account = CDbTable::CreateForTable("LuPersKto", true, true);
  account->Stmt->AddLiteralCondition("LuPersKtoId", "=", Variant(accountId));
  account->Reopen();
  return account->IsEmpty() ? 0 : account->FieldByName("LuPersKtoPersId").AsInteger();
}

void LuPersLaufkonto::DoAfterInsert() {
  LuPersAssetBasis::DoAfterInsert();
  FieldByName(c_.Key).SetValue(Variant(LuNextKey(TableName)));
  const Variant indexCurrency = LuIndexCurrencyId();
  if (!indexCurrency.IsNull() && indexCurrency.ToInt() > 0) {
    FieldByName(c_.Currency).SetValue(Variant(indexCurrency.ToInt()));
  }
  FieldByName(c_.GenSavings).SetValue(Variant(0));
}

void LuPersLaufkonto::DoFieldChange(TField& field) {
  LuPersAssetBasis::DoFieldChange(field);
  if (Generating) return;
  const std::string& name = field.FieldName();
  auto dayOf = [&field]() {
    const TDateTime value = DateValue(field.Value());
    return value > 0 ? Variant(DayOf(value)) : Variant::Null();
  };
  if (name == c_.SavingsDate) {
    FieldByName(c_.SavingsDay).SetValue(dayOf());
  } else if (name == c_.InterestDate) {
    if (!c_.InterestDay.empty()) FieldByName(c_.InterestDay).SetValue(dayOf());
  } else if (name == c_.EndDate) {
    const TDateTime now = DateValue(field.Value());
    TDateTime candidate = 0;
    if (State() == TDataSetState::dsEdit) {
      const TDateTime before = DateValue(GetOldValue(c_.EndDate));
      if (before > 0 && (now > before || now <= 0)) candidate = before;
    }
    if (candidate <= 0 && now > 0) candidate = now;
    if (candidate > 0) LowerRecalcFromDate(CurrentKey(), candidate);
  }
}

void LuPersLaufkonto::DoBeforePost() {
  LuPersAssetBasis::DoBeforePost();
  oldAccountPersonId_ = 0;
  if (State() != TDataSetState::dsEdit) return;
  const int key = CurrentKey();
  // The end date this row had before the edit, for the interest step of its next catch-up.
  const TDateTime before = DateValue(GetOldValue(c_.EndDate));
  if (before > 0 && before != DateColumn(c_.EndDate)) oldEndDate_.emplace(key, before);
  const Variant oldAccount = GetOldValue(c_.Account);
  const Variant account = FieldByName(c_.Account).Value();
  if (!oldAccount.IsNull() && !(oldAccount == account)) {
    oldAccountPersonId_ = AccountPersonOf(oldAccount.ToInt());
  }
}

void LuPersLaufkonto::DoAfterPost() {
  LuPersAssetBasis::DoAfterPost();
  const int oldPerson = oldAccountPersonId_;
  oldAccountPersonId_ = 0;
  if (oldPerson <= 0) return;
  // Moved to another account: the former owner's years and the new owner's.
  {
    TScopeExit reset([this] { taxPersonOverride_ = 0; });
    taxPersonOverride_ = oldPerson;
    MarkTaxYears();
  }
  if (GetAccountPersonId() != oldPerson) MarkTaxYears();
}

void LuPersLaufkonto::DoSyncDetails() {
  LuPersAssetBasis::DoSyncDetails();
  if (!rowsCatchUpOff_ && !TaxValuesOnly()) CatchUpPostings();
}

void LuPersLaufkonto::CatchUp() {
  if (!Active() || IsEmpty()) return;
  TValueRestorer walking(rowsCatchUpOff_, true);
  for (First(); !Eof(); Next()) CatchUpPostings();
}

void LuPersLaufkonto::DoAfterCommit() {
  LuPersAssetBasis::DoAfterCommit();
  CatchUpPostings();
}

// --- LuPersLaufkontoKto --------------------------------------------------------------------------

LuPersLaufkontoKto::LuPersLaufkontoKto(LuLaufkontoSpalten holding) : c_(std::move(holding)) {
  CStmt& stmt = *Stmt;
  if (stmt.FindAttribute("LuPersKtoTypId") == nullptr) {
    stmt.AddAttribute("LuPersKtoTypId", true)
        .AddItem(itColumn, stmt.Table->Alias, Variant("LuPersKtoTypId"));
  }
  stmt.AddLiteralCondition("LuPersKtoTypId", "=", Variant(c_.AccountType), true);
  AddCalcColumn(c_.BalanceCalc, ftBCD, 18, 2);
}

LuPersLaufkontoKto::~LuPersLaufkontoKto() = default;

LuPersLaufkonto& LuPersLaufkontoKto::SyncedHolding() {
  LuPersLaufkonto& holding = Holding();
  if (Relation == nullptr || Relation->Master != &holding) SyncDetail(holding);
  return holding;
}

void LuPersLaufkontoKto::MarkTaxYears(int personIdOverride) {
  LuPersLaufkonto& holding = SyncedHolding();
  // Inside the account's transaction the deposit's years wait for its commit.
  if (InTransaction && !holding.InTransaction) JoinTransaction(holding);
  TScopeExit reset([&holding] { holding.SetTaxPersonOverride(0); });
  holding.SetTaxPersonOverride(personIdOverride);
  if (LuHasCurrentRow(holding)) holding.MarkTaxYears();
}

void LuPersLaufkontoKto::DoAfterInsert() {
  LuPersAssetKto::DoAfterInsert();
  SetTypId(c_.AccountType);
}

void LuPersLaufkontoKto::DoCalcFields() {
  LuPersAssetKto::DoCalcFields();
  LuPersLaufkonto& holding = SyncedHolding();
  FieldByName(c_.BalanceCalc)
      .SetValue(
          Variant(LuHasCurrentRow(holding) ? holding.FieldByName(c_.BalanceCalc).AsFloat() : 0.0));
}

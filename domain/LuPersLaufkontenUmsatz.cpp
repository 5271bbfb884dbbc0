// The running account's postings (LuPersLaufkontoUmsatz): the running balance, the rows that
// follow a change, and the computed rows the catch-up writes.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "domain/LuGlobalFunctions.h"
#include "domain/LuPersLaufkonten.h"
#include "domain/LuRowHelpers.h"
#include "domain/LuStmtHelpers.h"
#include "domain/LuWaehrungen.h"
#include "framework/CAppManaging.h"
#include "framework/CStatementDefinition.h"
#include "framework/GlobalFunctions.h"
#include "platform/base/Clock.h"
#include "platform/base/Exceptions.h"
#include "platform/base/ScopeGuard.h"
#include "platform/sql/SQLConnection.h"

// --- LuPersLaufkontoUmsatz -----------------------------------------------------------------------

LuPersLaufkontoUmsatz::LuPersLaufkontoUmsatz(LuLaufkontoUmsatzSpalten columns)
    : c_(std::move(columns)) {}

LuPersLaufkontoUmsatz::~LuPersLaufkontoUmsatz() = default;

int LuPersLaufkontoUmsatz::GetKey() const { return FieldByName(c_.Key).AsInteger(); }
int LuPersLaufkontoUmsatz::GetParentId() const { return FieldByName(c_.Parent).AsInteger(); }
TDateTime LuPersLaufkontoUmsatz::GetDate() const { return LuDateOf(FieldByName(c_.Date).Value()); }
double LuPersLaufkontoUmsatz::GetAmount() const { return FieldByName(c_.Amount).AsFloat(); }
double LuPersLaufkontoUmsatz::GetBalance() const { return FieldByName(c_.Balance).AsFloat(); }
int LuPersLaufkontoUmsatz::GetKind() const { return FieldByName(c_.Kind).AsInteger(); }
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
  const std::vector<Variant> dates = LuColumnValues(*this, c_.Date);
  const std::vector<Variant> keys = LuColumnValues(*this, c_.Key);
  const std::vector<Variant> balances = LuColumnValues(*this, c_.Balance);
  const size_t n = std::min({dates.size(), keys.size(), balances.size()});
  predecessorCopy_.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    predecessorCopy_.push_back(RowKey{LuDateOf(dates[i]),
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

bool LuPersLaufkontoUmsatz::LocateBeside(CDbTable& rows, int key, TDateTime date, bool after) {
  date = DateOf(date);
  const std::vector<Variant> dates = LuColumnValues(rows, c_.Date);
  const std::vector<Variant> keys = LuColumnValues(rows, c_.Key);
  int bestIndex = -1;
  RowKey best{};
  for (size_t i = 0; i < std::min(dates.size(), keys.size()); ++i) {
    const RowKey row{LuDateOf(dates[i]), keys[i].IsNullOrEmpty() ? 0 : keys[i].ToInt(), 0};
    if (row.Key == key || Before(row, date, key) == after) continue;
    // The nearest: the latest of those before, the earliest of those after.
    const bool nearer = after ? Before(row, best.Date, best.Key) : Before(best, row.Date, row.Key);
    if (bestIndex < 0 || nearer) {
      best = row;
      bestIndex = static_cast<int>(i);
    }
  }
  if (bestIndex < 0) return false;
  rows.SetRecNo(bestIndex + 1);
  return true;
}

bool LuPersLaufkontoUmsatz::LocatePrevious(CDbTable& rows, int key, TDateTime date) {
  return LocateBeside(rows, key, date, false);
}

bool LuPersLaufkontoUmsatz::LocateNext(CDbTable& rows, int key, TDateTime date) {
  return LocateBeside(rows, key, date, true);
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
    LuAddLiteralCondition(stmt, alias, c_.Parent, "=", Variant(parentId));
    LuAddLiteralCondition(stmt, alias, c_.Date, "<", Variant::FromDateTime(date));
    query->Reopen();
    if (!query->IsEmpty()) {
      const TDateTime before = LuDateOf(query->FieldByName("VDatum").Value());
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

uint64_t LuPersLaufkontoUmsatz::RunComputedStatement(const std::string& sql) {
  if (InTransaction) {
    CacheStatement(sql, TSqlReach::Table(c_.Table));
    return 0;
  }
  TSQLConnection& connection = *GetAppManager()->Connection;
  if (!connection.InTransaction()) {
    ExecSQL(sql, true, TSqlReach::Table(c_.Table));
    return 0;
  }
  // Nothing waits for its answer: it travels with the transaction's next statement (the
  // holding's next dates, the COMMIT).
  return ExecLater(sql, TSqlReach::Table(c_.Table));
}

namespace {

// `value` with two decimals as "%.2f" writes it. A value off a half cent by far (every amount
// and balance the catch-up computes is whole cents) is written from its whole cents, without the
// formatting of the C library, which a statement of hundreds of rows would pay per value.
void AppendMoney(std::string& text, double value) {
  const double scaled = value * 100;
  const double cents = std::nearbyint(scaled);
  if (std::isfinite(scaled) && std::fabs(scaled) < 1e15 && std::fabs(scaled - cents) < 0.25 &&
      !(cents == 0 && std::signbit(value))) {
    const auto whole = static_cast<long long>(cents);
    const unsigned long long magnitude =
        whole < 0 ? 0ULL - static_cast<unsigned long long>(whole) : whole;
    if (whole < 0) text += '-';
    text += std::to_string(magnitude / 100);
    text += '.';
    text += static_cast<char>('0' + magnitude % 100 / 10);
    text += static_cast<char>('0' + magnitude % 10);
    return;
  }
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.2f", value);
  text += buffer;
}

}  // namespace

void LuPersLaufkontoUmsatz::SplitComputed(int parentId, const std::vector<ComputedPosting>& account,
                                          std::vector<HeldPosting>& inserts,
                                          std::vector<HeldPosting>& updates) {
  for (const ComputedPosting& row : account) {
    if (row.Write == ComputedWrite::kInsert) inserts.push_back({parentId, row.Posting});
    if (row.Write == ComputedWrite::kUpdate) updates.push_back({parentId, row.Posting});
  }
}

std::vector<std::string> LuPersLaufkontoUmsatz::ComputedStatements(
    int parentId, const std::vector<ComputedPosting>& account) const {
  std::vector<HeldPosting> inserts;
  std::vector<HeldPosting> updates;
  SplitComputed(parentId, account, inserts, updates);
  return ComputedStatements(c_, std::move(inserts), std::move(updates));
}

std::vector<std::string> LuPersLaufkontoUmsatz::ComputedStatements(
    const LuLaufkontoUmsatzSpalten& c, std::vector<HeldPosting> inserts,
    std::vector<HeldPosting> updates) {
  // The values as a post writes them from its fields: the date in the driver's form, amounts
  // with their two decimals, the flags as 0 or 1.
  const auto money = [](double value) {
    std::string text;
    AppendMoney(text, value);
    return text;
  };
  // New rows in the order of their keys, which is the order they were made in.
  std::sort(inserts.begin(), inserts.end(), [](const HeldPosting& a, const HeldPosting& b) {
    return a.Posting.Key < b.Posting.Key;
  });
  std::vector<std::string> statements;
  const std::string insertHead = "INSERT INTO " + c.Table + " (" + c.Key + ", " + c.Parent + ", " +
                                 c.Date + ", " + c.Amount + ", " + c.Balance + ", " + c.Kind +
                                 ", " + c.Savings + ", " + c.Interest + ", " + c.UserDef +
                                 ") VALUES ";
  for (size_t from = 0; from < inserts.size(); from += kComputedRowsPerStatement) {
    const size_t to = std::min(inserts.size(), from + kComputedRowsPerStatement);
    std::string sql = insertHead;
    sql.reserve(insertHead.size() + (to - from) * 72);
    // Appended in place: a statement holds hundreds of rows.
    const auto integer = [&sql](int value) {
      char buffer[16];
      sql.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, value).ptr);
    };
    for (size_t i = from; i < to; ++i) {
      const LuLaufkontoPosting& p = inserts[i].Posting;
      sql += i > from ? ", (" : "(";
      integer(p.Key);
      sql += ", ";
      integer(inserts[i].Parent);
      sql += ", ";
      CStmt::AppendValue(Variant::FromDateTime(DateOf(p.Date)), sql);
      sql += ", ";
      AppendMoney(sql, p.Amount);
      sql += ", ";
      AppendMoney(sql, p.Balance);
      sql += ", ";
      integer(p.Kind);
      sql += p.Savings ? ", 1" : ", 0";
      sql += p.Interest ? ", 1" : ", 0";
      sql += p.UserDef ? ", 1)" : ", 0)";
    }
    statements.push_back(std::move(sql));
  }
  // Changed rows: each column by the row's key, the rows named by their keys (and their
  // holding, when they are all of one).
  for (size_t from = 0; from < updates.size(); from += kComputedRowsPerStatement) {
    const size_t to = std::min(updates.size(), from + kComputedRowsPerStatement);
    const auto column = [&](const std::string& name, auto value) {
      std::string text = name + " = CASE " + c.Key;
      for (size_t i = from; i < to; ++i) {
        text += " WHEN " + std::to_string(updates[i].Posting.Key) + " THEN " +
                value(updates[i].Posting);
      }
      return text + " END";
    };
    std::string keys;
    bool oneParent = true;
    for (size_t i = from; i < to; ++i) {
      keys += (i > from ? ", " : "") + std::to_string(updates[i].Posting.Key);
      oneParent = oneParent && updates[i].Parent == updates[from].Parent;
    }
    const std::string parent =
        oneParent ? c.Parent + " = " + std::to_string(updates[from].Parent) + " AND " : "";
    statements.push_back(
        "UPDATE " + c.Table + " SET " +
        column(c.Amount, [&](const LuLaufkontoPosting& p) { return money(p.Amount); }) + ", " +
        column(c.Balance, [&](const LuLaufkontoPosting& p) { return money(p.Balance); }) + ", " +
        column(c.Kind, [](const LuLaufkontoPosting& p) { return std::to_string(p.Kind); }) + ", " +
        column(c.Interest,
               [](const LuLaufkontoPosting& p) { return std::string(p.Interest ? "1" : "0"); }) +
        " WHERE " + parent + c.Key + " IN (" + keys + ")");
  }
  return statements;
}

std::vector<int> LuPersLaufkontoUmsatz::SetComputedRows(
    int parentId, const std::vector<ComputedPosting>& account) {
  // The stored rows' values by key: a kept row goes back as it was, a changed one keeps the
  // columns the catch-up does not compute.
  const int keyIndex = FieldByName(c_.Key).Index();
  std::map<int, std::vector<Variant>> stored;
  for (int i = 0; i < StoredRecordCount(); ++i) {
    const std::vector<Variant>* values = StoredRecordValues(i);
    if (values == nullptr) continue;
    const Variant& key = (*values)[static_cast<size_t>(keyIndex)];
    if (!key.IsNullOrEmpty()) stored.emplace(key.ToInt(), *values);
  }
  std::vector<int> written;
  // The computed columns, looked up once for all rows.
  TField* const columns[] = {
      &FieldByName(c_.Key),     &FieldByName(c_.Parent),   &FieldByName(c_.Date),
      &FieldByName(c_.Amount),  &FieldByName(c_.Balance),  &FieldByName(c_.Kind),
      &FieldByName(c_.Savings), &FieldByName(c_.Interest), &FieldByName(c_.UserDef)};
  // Without a filter every row appended is a row of the view: a written row is built as its post
  // would store it (each value converted to its field's kind) and appended whole, its number the
  // view's last.
  const bool direct = !Filtered();
  AsInternal([&] {
    DisableControls();
    TScopeExit enable([this] { EnableControls(); });
    EmptyDataSet();
    for (const ComputedPosting& row : account) {
      const LuLaufkontoPosting& p = row.Posting;
      // A new row takes nothing of a stored one: its key may even be a stored row's, when its
      // INSERT is still held and will fail.
      const auto found = row.Write == ComputedWrite::kInsert ? stored.end() : stored.find(p.Key);
      if (row.Write == ComputedWrite::kKeep && found != stored.end()) {
        AppendRecordDirect(std::move(found->second));
        continue;
      }
      if (direct) {
        std::vector<Variant> values = found != stored.end()
                                          ? std::move(found->second)
                                          : std::vector<Variant>(static_cast<size_t>(FieldCount()));
        values.resize(static_cast<size_t>(FieldCount()));
        const auto set = [&values](const TField* field, const Variant& value) {
          values[static_cast<size_t>(field->Index())] = field->Convert(value);
        };
        set(columns[0], Variant(p.Key));
        set(columns[1], Variant(parentId));
        set(columns[2], Variant::FromDateTime(DateOf(p.Date)));
        set(columns[3], Variant(p.Amount));
        set(columns[4], Variant(p.Balance));
        set(columns[5], Variant(p.Kind));
        set(columns[6], Variant(p.Savings ? 1 : 0));
        set(columns[7], Variant(p.Interest ? 1 : 0));
        set(columns[8], Variant(p.UserDef ? 1 : 0));
        AppendRecordDirect(std::move(values));
        if (row.Write != ComputedWrite::kKeep) written.push_back(RecordCount());
        continue;
      }
      Append();
      if (found != stored.end()) {
        for (int i = 0; i < FieldCount(); ++i) {
          TField& f = Field(i);
          if (f.FieldKind() == TFieldKind::fkData) {
            SetFieldDirect(f, found->second[static_cast<size_t>(i)]);
          }
        }
      }
      SetFieldDirect(*columns[0], Variant(p.Key));
      SetFieldDirect(*columns[1], Variant(parentId));
      SetFieldDirect(*columns[2], Variant::FromDateTime(DateOf(p.Date)));
      SetFieldDirect(*columns[3], Variant(p.Amount));
      SetFieldDirect(*columns[4], Variant(p.Balance));
      SetFieldDirect(*columns[5], Variant(p.Kind));
      SetFieldDirect(*columns[6], Variant(p.Savings ? 1 : 0));
      SetFieldDirect(*columns[7], Variant(p.Interest ? 1 : 0));
      SetFieldDirect(*columns[8], Variant(p.UserDef ? 1 : 0));
      Post();
      if (row.Write != ComputedWrite::kKeep) written.push_back(RecNo());
    }
    First();
  });
  return written;
}

uint64_t LuPersLaufkontoUmsatz::WriteComputed(int parentId,
                                              const std::vector<ComputedPosting>& account,
                                              LuLaufkontoGroupWrites* keep) {
  uint64_t held = 0;
  if (keep != nullptr && Active() && !InTransaction) {
    keep->KeepPostings(*this, parentId, account);
  } else {
    for (const std::string& sql : ComputedStatements(parentId, account)) {
      const uint64_t ticket = RunComputedStatement(sql);
      if (ticket != 0) held = ticket;
    }
  }
  if (!Active()) {
    // The rows are read as the server holds them after the writes.
    if (held != 0) {
      SendComputed(held);
      held = 0;
    }
    Reopen();
    return 0;
  }
  const std::vector<int> written = SetComputedRows(parentId, account);
  // The change log hears of each row as of its own post: the row current, its kind of change.
  size_t at = 0;
  for (const ComputedPosting& row : account) {
    if (row.Write == ComputedWrite::kKeep) continue;
    const int recNo = at < written.size() ? written[at] : 0;
    ++at;
    if (recNo < 1) continue;
    SetRecNo(recNo);
    NotifyChange(row.Write == ComputedWrite::kInsert ? ckInsertRow : ckUpdateRow, InTransaction);
  }
  First();
  return held;
}

void LuPersLaufkontoUmsatz::SendComputed(uint64_t ticket) {
  TSQLConnection& connection = *GetAppManager()->Connection;
  try {
    connection.SendHeld(ticket);
  } catch (const Exception& e) {
    if (TraceLevel >= 1 && connection.HeldFailed(ticket)) WriteTrace(e.Message());
    PassOn(e);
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
  FieldByName(c_.Key).SetValue(Variant(LuNextKey(TableName)));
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
    const TDateTime before = LuDateOf(GetOldValue(c_.Date));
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

void LuPersLaufkontoUmsatz::DoAfterOpen() {
  CDbTable::DoAfterOpen();
  readFor_ = 0;
  const LuPersLaufkonto* master = MasterHolding();
  TSQLConnection* connection = GetAppManager()->Connection.get();
  if (master == nullptr || connection == nullptr || SkipRelationRestriction ||
      !LuHasCurrentRow(*master)) {
    return;
  }
  readFor_ = master->FieldByName(master->Spalten().Key).AsInteger();
  readStamp_ = connection->DataStamp();
}

bool LuPersLaufkontoUmsatz::HoldsReadRowsOf(int parentId) const {
  const TSQLConnection* connection = GetAppManager()->Connection.get();
  return parentId != 0 && readFor_ == parentId && Active() && !LuIsEditing(*this) &&
         !InTransaction && connection != nullptr && readStamp_ == connection->DataStamp();
}

void LuPersLaufkontoUmsatz::NoteRowsReadFor(int parentId) {
  const TSQLConnection* connection = GetAppManager()->Connection.get();
  readFor_ = connection != nullptr ? parentId : 0;
  if (connection != nullptr) readStamp_ = connection->DataStamp();
}

void LuPersLaufkontoUmsatz::ForgetHoldingsShown() {
  if (LuPersLaufkonto* master = MasterHolding()) master->ForgetShown();
  if (holding_ != nullptr) holding_->ForgetShown();
}

void LuPersLaufkontoUmsatz::DoAfterPost() {
  CDbTable::DoAfterPost();
  predecessorCopyValid_ = false;
  if (writingComputed_) return;
  ForgetHoldingsShown();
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
  ForgetHoldingsShown();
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

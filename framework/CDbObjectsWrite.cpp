// The table object: the edit, insert, post, delete and cancel paths, the statements they write,
// the statement executor and the blob writes.
#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>

#include "framework/CAppManaging.h"
#include "framework/CDbObjects.h"
#include "framework/CDbTableColumns.h"
#include "framework/CDbTableInstances.h"
#include "framework/CDbTableLogManaging.h"
#include "framework/CStatementDefinition.h"
#include "framework/GlobalFunctions.h"
#include "platform/base/ScopeGuard.h"
#include "platform/sql/Provider.h"
#include "platform/sql/SQLConnection.h"

namespace {

int64_t WriteTickCount() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count() + 1;
}

bool IsBlobType(const TField& f) { return f.DataType() == ftBlob || f.DataType() == ftMemo; }

// The archive-state column of the current row says it is archived (a null is not archived).
bool RowArchived(const CDbTable& table) {
  TField* f = table.FindField("DbTableRowArchived");
  if (f == nullptr) return false;
  Variant v = f->Value();
  return !v.IsNull() && v.ToInt() != 0;
}

const char* kDeleteRefused =
    "Der Datensatz kann nicht gelöscht werden. Bitte prüfen Sie, ob noch Abhängigkeiten bestehen";

}  // namespace

// --- changes of a field against a snapshot -----------------------------------------------------

bool CDbTable::FieldChanged(const TField& field, const CDbTableFieldValues& values) const {
  const CDbTableFieldValue* entry = values.FindAt(field.Index(), field.FieldName());
  Variant value = field.Value();
  if (entry == nullptr) return !value.IsNull();
  bool isNull = value.IsNull();
  if (isNull != (entry->IsNull() != 0)) return true;
  if (isNull) return false;
  return !(value == entry->Value());
}

// --- the data-set operations ---------------------------------------------------------------------

bool CDbTable::WritesInOwnServerTransaction() const {
  return TableBound && !InTransaction && !Internal && !SearchMode && !InApply &&
         GetAppManager()->Connection != nullptr;
}

template <class F>
void CDbTable::InOwnServerTransaction(bool writes, F&& operation) {
  std::optional<TSQLTransactionGuard> transaction;
  if (writes && WritesInOwnServerTransaction()) transaction.emplace(*GetAppManager()->Connection);
  const bool owns = transaction.has_value() && transaction->Owns();
  TValueRestorer owner(ownsRowTransaction_, owns);
  // When the row's transaction is not stored after all (a hook after the post failed, or the
  // COMMIT did: a held marks UPDATE, a lost connection), the database keeps the row as it was;
  // so must the data set, with the edit pending again, or it would show a change nobody stored.
  const TRowChangeMemo memo = owns ? MemoBeforeChange() : TRowChangeMemo();
  try {
    try {
      operation();
    } catch (const EAbort&) {
      // A refusal is no failure: what the hooks wrote before it (a row redirected elsewhere) is
      // kept, as it is when the statements run one by one.
      if (transaction) transaction->Commit();
      throw;
    }
    if (transaction) transaction->Commit();
  } catch (const EAbort&) {
    throw;
  } catch (...) {
    if (owns) TakeBackChange(memo);
    throw;
  }
}

void CDbTable::WriteInOwnServerTransaction(const std::function<void()>& operation) {
  InOwnServerTransaction(true, operation);
}

void CDbTable::WriteRowTransactionWork() {
  if (!ownsRowTransaction_) return;
  TSQLConnection& connection = *GetAppManager()->Connection;
  const uint64_t row = heldRowTicket_;
  heldRowTicket_ = 0;
  try {
    connection.RunBeforeCommit();
    // The row's statement travels with the first statement of that work (a read of the marks);
    // when it is still held, it goes now, so that its failure is known before the row is
    // stored. What the work held after it (the marks' UPDATE) goes with the COMMIT.
    connection.SendHeld(row);
  } catch (const Exception& e) {
    // Whichever statement carried it: the row's own failure is the row's, as when it runs alone.
    if (!connection.HeldFailed(row)) throw;
    WriteTrace(e.Message() + "\r\n" + heldRowSql_);
    PassOn(e);
  }
}

void CDbTable::Post() {
  Sorted = 0;
  SortFields = Variant::Null();
  InOwnServerTransaction(IsEditing(State()), [this] { TClientDataSet::Post(); });
}

void CDbTable::Delete() {
  InOwnServerTransaction(State() != TDataSetState::dsInsert, [this] { TClientDataSet::Delete(); });
}

void CDbTable::Cancel() {
  TClientDataSet::Cancel();
  OldValues->Clear();
}

void CDbTable::InternalPost() { TClientDataSet::InternalPost(); }

void CDbTable::HandleBeforeEdit() {
  if (Internal) return;
  if ((Rights & drEdit) == 0) Abort();
  if (ArchiveActive && RowArchived(*this)) Abort();
  SnapshotValues(*OldValues);
  DoBeforeEdit();
  FireSubscriptions("BeforeEdit");
}

void CDbTable::HandleAfterEdit() {
  if (Internal) return;
  DoAfterEdit();
  FireSubscriptions("AfterEdit");
}

void CDbTable::HandleBeforeInsert() {
  if ((Rights & drInsert) == 0 && !Internal) Abort();
  if (SearchMode || Internal) return;
  if (!IsEmpty() && RememberBookmark) InsertBookmark = GetBookmark();
  DoBeforeInsert();
  FireSubscriptions("BeforeInsert");
  OperationPending = 1;
}

void CDbTable::HandleAfterInsert() {
  if (SearchMode || Internal) return;
  DoSyncDetails();
  DoAfterInsert();
  FireSubscriptions("AfterInsert");
  OperationPending = 0;
}

void CDbTable::HandleBeforePost() {
  if (Internal) return;
  InsertBookmark = 0;
  DoBeforePost();
  FireSubscriptions("BeforePost");
  if (InApply) return;
  StmtCached = 0;
  transCacheMark_ = TransCache.size();
  CDbTableLog* log = InTransaction ? OwnChangeLog() : nullptr;
  logCacheMark_ = log != nullptr ? log->Cache().size() : 0;
  // The post's statement runs before the row is stored: when it fails the row keeps its state
  // and values, and the caller sees a plain exception with the database's message.
  try {
    ApplyRecord();
    WriteRowTransactionWork();
  } catch (const std::exception& e) {
    DropCachedPost();
    PassOn(e);
  }
}

void CDbTable::HandleAfterPost() {
  // The post is stored: its cache entries stay, whatever a later refused post drops.
  StmtCached = 0;
  if (Internal) return;
  if (RecNo() > 0) DoSyncDetails();
  DoAfterPost();
  FireSubscriptions("AfterPost");
}

void CDbTable::HandleBeforeCancel() {
  if (SearchMode || Internal) return;
  DoBeforeCancel();
  FireSubscriptions("BeforeCancel");
  OperationPending = 1;
  if (InsertBookmark != 0) ReturnPending = 1;
}

void CDbTable::HandleAfterCancel() {
  if (SearchMode || Internal) return;
  if (InsertBookmark != 0 && !IsEditing(State())) {
    TBookmark bookmark = InsertBookmark;
    InsertBookmark = 0;
    ReturnPending = 0;
    if (BookmarkValid(bookmark)) GotoBookmark(bookmark);
  }
  DoSyncDetails();
  DoAfterCancel();
  FireSubscriptions("AfterCancel");
  OperationPending = 0;
}

void CDbTable::HandleBeforeDelete() {
  if (!Internal) {
    if ((Rights & drDelete) == 0) Abort();
    if (ArchiveActive && RowArchived(*this)) Abort();
    DoBeforeDelete();
    FireSubscriptions("BeforeDelete");
  }
  OperationPending = 1;
  try {
    ExecuteDelete();
    WriteRowTransactionWork();
  } catch (const EDatabaseError& e) {
    OperationPending = 0;
    throw EPlain(kDeleteRefused, e.Code());
  } catch (const std::exception& e) {
    OperationPending = 0;
    PassOn(e);
  }
}

void CDbTable::HandleAfterDelete() {
  if (Internal) return;
  DoSyncDetails();
  DoAfterDelete();
  FireSubscriptions("AfterDelete");
  OperationPending = 0;
}

void CDbTable::HandlePostError(const std::exception& e, TDataAction& action) {
  DropCachedPost();
  DoPostError(e, action);
  FireSubscriptions("OnPostError", e, action);
}

void CDbTable::DropCachedPost() {
  // Everything the refused post put into the caches goes again: its statement with the blob
  // writes attached to it (or a blob-only entry of its own) and its change-log entry, which
  // would otherwise log at the commit a change that never happened.
  if (!InTransaction || !StmtCached) return;
  if (TransCache.size() > transCacheMark_) TransCache.resize(transCacheMark_);
  if (CDbTableLog* log = OwnChangeLog()) log->TrimCache(logCacheMark_);
  StmtCached = 0;
}

CDbTableLog* CDbTable::OwnChangeLog() const {
  CAppManager* app = GetAppManager();
  CDbTableInstanceItem* item = app->GetTableInstanceMgr()->FindItem(this);
  return item != nullptr ? item->Log.get() : nullptr;
}

// --- statements of a row -----------------------------------------------------------------------

void CDbTable::ApplyRecord() {
  // An object kept from writing (TableBound 0, e.g. one reading a derived table) still reads
  // its rows through its SELECT when it names a table; the write paths check the binding
  // themselves.
  const bool writing = IsEditing(State());
  if (!TableBound && (writing || TableName.empty())) return;
  TValueRestorer inApply(InApply, 1);
  if (State() == TDataSetState::dsEdit) {
    ExecuteUpdate();
  } else if (State() == TDataSetState::dsInsert) {
    ExecuteInsert();
  } else {
    BuildSelect();
  }
}

void CDbTable::AddWhereForRow(CStmt& stmt, bool forDelete) {
  for (int i = 0; i < FieldCount(); ++i) {
    TField& f = Field(i);
    if (f.ReadOnly() || f.FieldKind() != TFieldKind::fkData || IsBlobType(f) ||
        IsLookupColumn(f.FieldName()) || !f.Required()) {
      continue;
    }
    if (forDelete && IsExtraColumn(f.FieldName())) continue;
    const std::string& name = f.FieldName();
    if (forDelete) stmt.AddAttribute(name, false).AddItem(itColumn, "", Variant(name));
    if (f.IsNull()) {
      stmt.AddCondition(name, "", "", ckIsNull);
    } else {
      stmt.AddAttribute("PrmOld_" + name, true).AddItem(itParam, "", Variant("PrmOld_" + name));
      stmt.AddCondition(name, "=", "PrmOld_" + name);
    }
  }
}

void CDbTable::ExecuteUpdate() {
  if (!TableBound) return;
  CStmt update(skUpdate);
  update.SetTable(TableName, "");
  bool changed = false;
  bool anyBlob = false;
  for (int i = 0; i < FieldCount(); ++i) {
    TField& f = Field(i);
    if (IsBlobType(f)) anyBlob = true;
    const std::string& name = f.FieldName();
    if (f.ReadOnly() || f.FieldKind() != TFieldKind::fkData || IsExtraColumn(name) ||
        IsLookupColumn(name)) {
      continue;
    }
    const bool blob = IsBlobType(f);
    const bool fieldChanged = FieldChanged(f, *OldValues);
    if (fieldChanged && !blob) {
      update.AddAttribute(name, false).AddItem(itColumn, "", Variant(name));
      Variant value = f.Value();
      update.AddAttribute("Val_" + name, true)
          .AddItem(itValue, "", value.IsNull() ? Variant::Null() : value);
      update.AddSetPair(name, "Val_" + name);
      changed = true;
    } else if (!fieldChanged && f.Required() && !blob) {
      update.AddAttribute(name, false).AddItem(itColumn, "", Variant(name));
    }
    if (f.Required() && !blob) {
      if (f.IsNull()) {
        update.AddCondition(name, "", "", ckIsNull);
      } else {
        update.AddAttribute("PrmOld_" + name, true).AddItem(itParam, "", Variant("PrmOld_" + name));
        update.AddCondition(name, "=", "PrmOld_" + name);
      }
    }
  }
  bool cachedNow = false;
  if (changed) {
    for (TParam& p : update.GetParams()) {
      if (p.Name.rfind("PrmOld_", 0) == 0) p.Value = GetOldValue(p.Name.substr(7));
    }
    std::string sql = update.GetSQL();
    CStmt::InlineParams(update.GetParams(), sql);
    RunRowStatement(sql, ckUpdateRow);
    cachedNow = InTransaction;
  }
  if (anyBlob) WriteOrCacheRowBlobs(cachedNow);
}

void CDbTable::ExecuteInsert() {
  if (!TableBound) return;
  bool anyBlob = false;
  std::vector<TField*> fields;
  fields.reserve(static_cast<size_t>(FieldCount()));
  for (int i = 0; i < FieldCount(); ++i) {
    TField& f = Field(i);
    if (IsBlobType(f)) anyBlob = true;
    const std::string& name = f.FieldName();
    if (f.ReadOnly() || f.FieldKind() != TFieldKind::fkData || IsExtraColumn(name) ||
        IsLookupColumn(name) || IsBlobType(f) || f.IsNull()) {
      continue;
    }
    fields.push_back(&f);
  }
  // The values as the statement builder writes them: literals, separated by commas.
  std::string values;
  for (const TField* f : fields) {
    if (!values.empty()) values += ',';
    values += CStmt::FormatValue(f->Value());
  }
  const auto sameColumns = [&] {
    if (insertHead_.empty() || insertTable_ != TableName ||
        insertColumns_.size() != fields.size()) {
      return false;
    }
    for (size_t i = 0; i < fields.size(); ++i) {
      if (insertColumns_[i] != fields[i]->FieldName()) return false;
    }
    return true;
  };
  std::string sql;
  if (sameColumns()) {
    // A generated series of rows (a catch-up) inserts row after row with the same columns.
    sql.reserve(insertHead_.size() + values.size() + 1);
    sql += insertHead_;
    sql += values;
    sql += ')';
  } else {
    CStmt insert(skInsert);
    insert.SetTable(TableName, "");
    for (const TField* f : fields) {
      const std::string& name = f->FieldName();
      insert.AddAttribute(name, false).AddItem(itColumn, "", Variant(name));
      insert.AddInsertValue("Val_" + name).AddItem(itValue, "", f->Value());
    }
    sql = insert.GetSQL();
    CStmt::InlineParams(insert.GetParams(), sql);
    // The head is kept only when the builder's text is that head followed by exactly these
    // values, so that the rows after it read as the builder would have written them.
    insertHead_.clear();
    const std::string tail = values + ")";
    if (insert.GetParams().Count() == 0 && sql.size() > tail.size() &&
        sql.compare(sql.size() - tail.size(), tail.size(), tail) == 0) {
      insertHead_ = sql.substr(0, sql.size() - tail.size());
      insertTable_ = TableName;
      insertColumns_.clear();
      for (const TField* f : fields) insertColumns_.push_back(f->FieldName());
    }
  }
  RunRowStatement(sql, ckInsertRow);
  if (anyBlob) WriteOrCacheRowBlobs(true);
}

void CDbTable::ExecuteDelete() {
  if (!TableBound) return;
  CStmt del(skDelete);
  del.SetTable(TableName, "");
  AddWhereForRow(del, true);
  for (TParam& p : del.GetParams()) {
    if (p.Name.rfind("PrmOld_", 0) == 0) p.Value = FieldByName(p.Name.substr(7)).Value();
  }
  std::string sql = del.GetSQL();
  CStmt::InlineParams(del.GetParams(), sql);
  RunRowStatement(sql, ckDeleteRow);
}

TSqlReach CDbTable::RowStatementReach(TDbTableChangeKind kind) const {
  return kind == ckDeleteRow ? TSqlReach::Rows() : TSqlReach::Table(TableName);
}

void CDbTable::RunRowStatement(const std::string& sql, TDbTableChangeKind kind) {
  const TSqlReach reach = RowStatementReach(kind);
  if (InTransaction) {
    CacheStatement(sql, reach);
  } else if (ownsRowTransaction_ && Query) {
    // In the operation's own server transaction the statement waits for the next one (its START
    // travels with it); WriteRowTransactionWork sends it at the latest.
    heldRowTicket_ = ExecLater(sql, reach);
    heldRowSql_ = sql;
  } else if (RowStatementMayWait && Query && GetAppManager()->Connection->InTransaction()) {
    ExecLater(sql, reach);
  } else {
    ExecSQL(sql, true, reach);
  }
  NotifyChange(kind, InTransaction);
}

void CDbTable::WriteOrCacheRowBlobs(bool statementCached) {
  if (InTransaction) {
    CacheBlobs(statementCached);
  } else {
    WriteRowBlobs();
  }
}

void CDbTable::ExecSQL(const std::string& sql, bool /*direct*/, const TSqlReach& reach) {
  if (!Query || sql.empty()) return;
  int64_t start = 0;
  if (TraceLevel >= 1) {
    WriteTrace(sql);
    start = WriteTickCount();
  }
  TSQLConnection* connection = GetAppManager()->Connection.get();
  if (Query->SQLConnection() != connection) Query->SetSQLConnection(connection);
  Query->SetSQL(sql);
  Query->SetReach(reach);
  try {
    Query->ExecSQL();
  } catch (const Exception& e) {
    WriteTrace(e.Message() + "\r\n" + sql);
    PassOn(e);
  }
  if (TraceLevel >= 1) TraceElapsed(start);
  Query->Unprepare();
}

uint64_t CDbTable::ExecLater(const std::string& sql, const TSqlReach& reach) {
  // Its time is that of the hand-over; the statement that carries it takes the server's.
  int64_t start = 0;
  if (TraceLevel >= 1) {
    WriteTrace(sql);
    start = WriteTickCount();
  }
  uint64_t ticket = 0;
  try {
    TSQLConnection& connection = *GetAppManager()->Connection;
    ticket = connection.ExecuteLater(sql, reach);
  } catch (const Exception& e) {
    WriteTrace(e.Message() + "\r\n" + sql);
    PassOn(e);
  }
  if (TraceLevel >= 1) TraceElapsed(start);
  return ticket;
}

// --- blobs ---------------------------------------------------------------------------------------

void CDbTable::GetRowKey(std::string& names, Variant& values) {
  names.clear();
  std::vector<Variant> list;
  for (int i = 0; i < FieldCount(); ++i) {
    TField& f = Field(i);
    if (f.ReadOnly() || f.FieldKind() != TFieldKind::fkData || IsBlobType(f) ||
        IsLookupColumn(f.FieldName()) || !f.Required()) {
      continue;
    }
    if (!names.empty()) names += ";";
    names += f.FieldName();
    list.push_back(f.Value());
  }
  values = Variant::Array(std::move(list));
}

void CDbTable::WriteBlobs(const std::string& keyNames, const std::string& column,
                          const Variant& value, const Variant& keyValues) {
  if (keyNames.empty() || !keyValues.IsArray()) return;
  CStmt select(skSelect);
  select.SetTable(TableName, TableName);
  TRowUpdate update;
  update.TableName = TableName;
  std::vector<std::string> names = SplitFieldNames(keyNames);
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string& name = names[i];
    select.AddAttribute(name, true).AddItem(itColumn, TableName, Variant(name));
    if (static_cast<int>(i) > keyValues.HighBound()) {
      throw EPlain("CDbTable.writeBlobs - Anzahl der Argumente stimmt nicht überein");
    }
    const Variant& key = keyValues.Items()[i];
    select.AddAttribute("Val_" + name, true).AddItem(itValue, "", key);
    select.AddCondition(name, "=", "Val_" + name);
    update.Keys.emplace_back(name, key);
  }
  std::string sql = select.GetSQL();
  CStmt::InlineParams(select.GetParams(), sql);
  TSQLConnection* connection = GetAppManager()->Connection.get();
  TSQLQuery query(connection);
  query.SetSQL(sql);
  query.Open();
  const bool found = !query.IsEmpty();
  query.Close();
  query.Unprepare();
  if (!found) return;
  auto modifiableBlob = [this](const TField& f) {
    return !f.ReadOnly() && IsBlobType(f) && f.FieldKind() == TFieldKind::fkData &&
           !IsExtraColumn(f.FieldName());
  };
  if (!column.empty()) {
    TField* f = FindField(column);
    if (f == nullptr || !modifiableBlob(*f)) return;
    update.Values.push_back(
        TRowValue{f->FieldName(), Variant(value.ToString()), f->DataType() == ftBlob});
  } else {
    for (int i = 0; i < FieldCount(); ++i) {
      TField& f = Field(i);
      if (!modifiableBlob(f)) continue;
      update.Values.push_back(TRowValue{f.FieldName(), f.Value(), f.DataType() == ftBlob});
    }
  }
  if (update.Values.empty()) return;
  update.Apply(*connection);
}

void CDbTable::WriteRowBlobs() {
  if (TableName.empty()) return;
  std::string names;
  Variant values;
  GetRowKey(names, values);
  WriteBlobs(names, "", Variant(), values);
}

// --- further writes ------------------------------------------------------------------------------

void CDbTable::DeleteAll() {
  if (!TableBound || InTransaction || !Stmt) return;
  // A restriction that could not be added would widen the DELETE to rows nobody meant.
  if (Stmt->DroppedConditions > 0)
    throw EPlain(
        "Die Datensätze wurden nicht gelöscht: eine Bedingung verweist auf eine "
        "unbekannte Spalte von " +
        TableName + ".");
  CStmt del(skDelete);
  CStmt::CopyFrom(nullptr, *Stmt, true, del);
  del.GetParams().AssignValues(Stmt->GetParams());
  std::string sql = del.GetSQL();
  CStmt::InlineParams(del.GetParams(), sql);
  NotifyDeleteAll(sql);
  ExecSQL(sql, true, TSqlReach::Rows());
}

bool CDbTable::IsModified() {
  if (!IsEditing(State()) || SearchMode) return false;
  for (int i = 0; i < FieldCount(); ++i) {
    TField& f = Field(i);
    if (f.ReadOnly() || f.FieldKind() != TFieldKind::fkData || IsExtraColumn(f.FieldName())) {
      continue;
    }
    if (State() == TDataSetState::dsInsert) {
      if (!f.IsNull()) return true;
    } else if (FieldChanged(f, *OldValues)) {
      return true;
    }
  }
  return false;
}

Variant CDbTable::GetOldValue(const std::string& fieldName) const {
  const CDbTableFieldValue* entry = OldValues->FindByName(fieldName);
  if (entry == nullptr || entry->IsNull()) return Variant::Null();
  return entry->Value();
}

void CDbTable::AssignFields(const TDataSet& source) {
  if (!IsEditing(State())) return;
  AsInternal([&] {
    for (int i = 0; i < source.FieldCount(); ++i) {
      TField& from = source.Field(i);
      if (TField* to = FindField(from.FieldName())) SetFieldDirect(*to, from.Value());
    }
  });
}

void CDbTable::SetFieldDirect(TField& field, const Variant& value) {
  TValueRestorer directSet(DirectSet, 1);
  field.SetValue(value);
}

void CDbTable::SetFieldData(TField& field, const Variant& value) {
  if (DirectSet && Internal && !IsEmpty()) {
    StoreFieldData(field, value, true);
    return;
  }
  TClientDataSet::SetFieldData(field, value);
}

// --- the cache of a client-side transaction -----------------------------------------------------

void CDbTable::CacheStatement(const std::string& sql, const TSqlReach& reach) {
  auto entry = std::make_unique<CDbTableTransactionCache>();
  entry->Sql = sql;
  entry->Reach = reach;
  TransCache.push_back(std::move(entry));
  StmtCached = 1;
}

void CDbTable::CacheBlobs(bool useLastEntry) {
  if (!useLastEntry || TransCache.empty()) {
    TransCache.push_back(std::make_unique<CDbTableTransactionCache>());
    StmtCached = 1;
  }
  CDbTableTransactionCache& entry = *TransCache.back();
  std::string names;
  Variant values;
  GetRowKey(names, values);
  for (int i = 0; i < FieldCount(); ++i) {
    TField& f = Field(i);
    if (f.ReadOnly() || !IsBlobType(f) || f.FieldKind() != TFieldKind::fkData ||
        IsExtraColumn(f.FieldName())) {
      continue;
    }
    auto blob = std::make_unique<CDbTableTransactionCacheBlob>();
    blob->Column = f.FieldName();
    blob->Value = f.AsString();
    blob->KeyNames = names;
    blob->KeyValues = values;
    entry.Blobs.push_back(std::move(blob));
  }
}

void CDbTable::StartTransaction() {
  if (InTransaction) return;
  TransMembers.clear();
  TransCache.clear();
  InTransaction = 1;
  TransactionOwner = 1;
  DoStartTransaction();
  DataSafe->Save(*this);
}

void CDbTable::JoinTransaction(CDbTable& member) {
  if (!InTransaction || &member == this) return;
  // A member joined twice would commit and run its hooks twice.
  for (CDbTable* m : TransMembers) {
    if (m == &member) return;
  }
  member.StartTransaction();
  member.TransactionOwner = 0;
  TransMembers.push_back(&member);
  FreeNotification(member);
}

void CDbTable::Commit() {
  if (!InTransaction) return;
  if (commitByOwner_) {
    // Inside the owner's Commit: the writes join the owner's server transaction, and the owner
    // finishes this object once the server has committed.
    WriteTransaction();
    return;
  }
  {
    // One server transaction covers the statements of this object and its members and the
    // change-log and archive writes; on any failure the guard rolls it back (after a deadlock
    // the server has done so already, and the first error ends the writing). Nested in a server
    // transaction someone else opened, the guard opens none and leaves the end to its owner.
    std::optional<TSQLTransactionGuard> transaction;
    if (CommitWritesToDatabase()) transaction.emplace(*GetAppManager()->Connection);
    WriteTransaction();
    if (transaction) transaction->Commit();
  }
  FinishCommit();
}

void CDbTable::WriteTransaction() {
  if (writingCommit_) return;
  TValueRestorer writing(writingCommit_, true);
  // The entries stay in the cache until the commit is finished: a failed commit runs them all
  // again, since the server rolled back the ones that ran.
  for (const auto& entry : TransCache) {
    if (!entry->Sql.empty()) ExecSQL(entry->Sql, true, entry->Reach);
    for (const auto& blob : entry->Blobs) {
      WriteBlobs(blob->KeyNames, blob->Column, Variant(blob->Value), blob->KeyValues);
    }
  }
  NotifyCommit();
  const std::vector<CDbTable*> members = TransMembers;
  for (CDbTable* member : members) {
    TValueRestorer byOwner(member->commitByOwner_, true);
    member->Commit();
  }
  DoBeforeCommit();
}

void CDbTable::FinishCommit() {
  if (!InTransaction) return;
  InTransaction = 0;
  const std::vector<CDbTable*> members = std::move(TransMembers);
  TransMembers.clear();
  for (CDbTable* member : members) member->FinishCommit();
  DataSafe->Clear();
  TransCache.clear();
  // What the change log and the archive held for the transaction is written now; dropped as at
  // a rollback, it is not written again by a later transaction.
  NotifyRollback();
  if (TransactionOwner) {
    for (CDbTable* member : members) member->DoAfterCommit();
    DoAfterCommit();
  }
  TransactionOwner = 0;
  RecalcFields();
}

bool CDbTable::CommitWritesToDatabase() const {
  std::vector<const CDbTable*> seen{this};
  for (size_t i = 0; i < seen.size(); ++i) {
    if (seen[i]->TableBound) return true;
    for (const CDbTable* member : seen[i]->TransMembers) {
      if (std::find(seen.begin(), seen.end(), member) == seen.end()) seen.push_back(member);
    }
  }
  return false;
}

void CDbTable::Rollback() {
  if (!InTransaction) return;
  DataSafe->Restore(*this);
  NotifyRollback();
  for (CDbTable* member : TransMembers) member->Rollback();
  InTransaction = 0;
  if (TransactionOwner) {
    for (CDbTable* member : TransMembers) member->DoAfterRollback();
    DoAfterRollback();
  }
  TransactionOwner = 0;
  TransCache.clear();
  TransMembers.clear();
}

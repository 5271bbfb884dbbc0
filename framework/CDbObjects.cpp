// The table object: construction, binding, the SELECT, opening, tracing and re-reading a row.
#include "framework/CDbObjects.h"

#include <bit>
#include <cctype>
#include <chrono>
#include <cstdio>

#include "framework/CAppManaging.h"
#include "framework/CDbReadAhead.h"
#include "framework/CDbTableArchiveManaging.h"
#include "framework/CDbTableColumns.h"
#include "framework/CDbTableInstances.h"
#include "framework/CDbTableLogManaging.h"
#include "framework/CDriverInfos.h"
#include "framework/CObjectInfos.h"
#include "framework/CStatementDefinition.h"
#include "framework/GlobalFunctions.h"
#include "platform/base/FoldedNameHash.h"
#include "platform/base/SameName.h"
#include "platform/base/ScopeGuard.h"
#include "platform/sql/Provider.h"
#include "platform/sql/SQLConnection.h"

namespace {

// Milliseconds of a monotonic clock; never 0, so that 0 can mean "not started".
int64_t TickCount() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count() + 1;
}

TSQLConnection* AppConnection() { return GetAppManager()->Connection.get(); }

}  // namespace

// --- subscription groups ---------------------------------------------------------------------

CDbTableLstEvtMaps::CDbTableLstEvtMaps() = default;
CDbTableLstEvtMaps::~CDbTableLstEvtMaps() = default;

CDataSetEventMaps* CDbTableLstEvtMaps::Find(intptr_t subscriberKey, bool create) {
  for (auto& g : groups_) {
    if (g->SubscriberKey() == subscriberKey) return g.get();
  }
  if (!create) return nullptr;
  groups_.push_back(std::make_unique<CDataSetEventMaps>(subscriberKey));
  return groups_.back().get();
}

void CDbTableLstEvtMaps::RemoveOwner(intptr_t subscriberKey) {
  for (auto it = groups_.begin(); it != groups_.end(); ++it) {
    if ((*it)->SubscriberKey() == subscriberKey) {
      groups_.erase(it);
      return;
    }
  }
}

void CDbTableLstEvtMaps::Clear() { groups_.clear(); }

// --- construction ------------------------------------------------------------------------------

CDbTable::CDbTable() {
  OldValues = std::make_unique<CDbTableFieldValues>();
  CurValues = std::make_unique<CDbTableFieldValues>();
  Columns = std::make_unique<CDbTableColumns>();
  CalcColumns = std::make_unique<CDbTableColumns>();
  LookupColumns = std::make_unique<CDbTableColumns>();
  EvtMaps = std::make_unique<CDbTableLstEvtMaps>();
  HookEvents();
  Query = std::make_unique<TSQLQuery>(AppConnection());
  Query->SetBeforeOpen([this](TSQLQuery& q) {
    TraceStart = 0;
    // The text is rendered from the template and its values only for the trace.
    if (TraceLevel > 0 && !q.SQL().empty()) {
      WriteTrace(q.SQL());
      // Rows read ahead reach the object without a statement: the trace says so instead of a
      // time, and the statement the server ran is traced where the read-ahead sent it.
      if (q.WillBeServed()) {
        WriteTrace(CDbReadAhead::kServedTraceLine);
      } else {
        TraceStart = TickCount();
      }
    }
  });
  Query->SetAfterOpen([this](TSQLQuery& q) {
    if (TraceStart > 0 && TraceLevel > 0) TraceElapsed(TraceStart);
    TraceStart = 0;
    // Joined and computed columns are never written, so the server's NOT NULL does not bind them.
    if (Stmt && Stmt->Table) ReleaseForeignColumns(q);
  });
  DataSafe = std::make_unique<CDbTableDataSafe>();
  AllowArchive = GetAppManager()->HasOption(CAppManager::kOptArchive) ? 1 : 0;
  TraceLevel = GetTraceLevel();
}

CDbTable::~CDbTable() {
  destroying_ = true;
  // The read-ahead that serves this object forgets it (and the rows it read for it).
  if (CDbReadAhead* ahead = ReadAhead.Get()) ahead->Detach(*this);
  // Freeing drops a pending edit or insert as Close does: nothing is posted and no handler runs,
  // so freeing neither writes a row the user never confirmed nor raises. Closed first, the data
  // set also gives the engine's browse-mode check below (releasing the filter event) nothing to
  // post.
  CloseQuietly();
  // The registry drops this object's change log and archive manager. Not through the
  // application manager: while that is being released it is gone, and asking would create one.
  CDbTableInstanceMgr::TableFreed(this);
  // Details linked by their own owners lose their relation with the master that goes now.
  for (const auto& relation : Relations) {
    if (relation->Detail->Relation == relation.get()) relation->Detail->Relation = nullptr;
  }
  ForgetFreeNotifications();
  Relations.clear();
  Details.clear();
  UnhookEvents();
}

std::unique_ptr<CDbTable> CDbTable::CreateForTable(const std::string& tableName, bool logChanges,
                                                   bool allowArchive) {
  return CreateForTableAlias(tableName, "", logChanges, allowArchive);
}

std::unique_ptr<CDbTable> CDbTable::CreateForTableAlias(const std::string& tableName,
                                                        const std::string& alias, bool logChanges,
                                                        bool allowArchive) {
  auto table = std::make_unique<CDbTable>();
  table->LogChanges = logChanges ? 1 : 0;
  table->AllowArchive = table->AllowArchive && allowArchive ? 1 : 0;
  table->TableAlias = alias;
  if (!tableName.empty()) table->SetTableName(tableName);
  return table;
}

void FreeDbTable(std::unique_ptr<CDbTable>& table) {
  if (!table) return;
  table->ClearData();
  if (table->Active()) table->Close();
  table.reset();
}

// --- binding -----------------------------------------------------------------------------------

void CDbTable::SetTableName(const std::string& tableName) {
  if (tableName.empty()) return;
  TableName = tableName;
  KeyFields.clear();
  CAppManager* app = GetAppManager();
  if (app->DriverInfo && app->DriverInfo->Connection != nullptr) {
    KeyFields = app->GetObjectInfoMgr()->PrimaryKeyFields(*app->DriverInfo,
                                                          *app->DriverInfo->Connection, TableName);
  }
  ReadObjectInfo();
  if (TableAlias.empty()) TableAlias = TableName;
  TableBound = 1;
  Stmt = std::make_unique<CStmt>(skSelect);
  Stmt->SetTable(TableName, TableAlias);
  ReadTableFieldDefs();
  RegisterInstance();
}

void CDbTable::ReadTableFieldDefs() {
  std::unique_ptr<CStmt> archive = GetArchiveStmt();
  ArchiveActive = archive ? 1 : 0;
  std::unique_ptr<CStmt> clone = Stmt->Clone(nullptr, true, true);
  if (ArchiveActive) AddArchiveRestriction(clone.get(), archive.get(), KeyFields);
  clone->ClearConditions(true);
  OpenQuery(clone->GetSQL(), false);
  TableFieldDefs = std::make_unique<std::vector<TFieldDef>>();
  for (const TFieldDef& def : Query->FieldDefs()) {
    TFieldDef copy;
    copy.Name = def.Name;
    copy.DataType = def.DataType;
    copy.Required = def.Required;
    TableFieldDefs->push_back(copy);
  }
  Query->Unprepare();
  tableFieldSlots_.assign(std::bit_ceil(2 * TableFieldDefs->size() + 1), -1);
  const size_t mask = tableFieldSlots_.size() - 1;
  for (size_t i = 0; i < TableFieldDefs->size(); ++i) {
    size_t at = FoldedNameHash((*TableFieldDefs)[i].Name) & mask;
    while (tableFieldSlots_[at] >= 0) at = (at + 1) & mask;
    tableFieldSlots_[at] = static_cast<int>(i);
  }
}

bool CDbTable::HasTableFieldDef(const std::string& name) const {
  if (!TableFieldDefs) return false;
  const size_t mask = tableFieldSlots_.size() - 1;
  for (size_t at = FoldedNameHash(name) & mask; tableFieldSlots_[at] >= 0; at = (at + 1) & mask) {
    if (SameName((*TableFieldDefs)[static_cast<size_t>(tableFieldSlots_[at])].Name, name)) {
      return true;
    }
  }
  return false;
}

bool CDbTable::IsLookupColumn(const std::string& name) const {
  return LookupColumns->Find(name) != nullptr;
}

bool CDbTable::IsExtraColumn(const std::string& name) const {
  return TableFieldDefs != nullptr && !HasTableFieldDef(name) && !IsLookupColumn(name);
}

void CDbTable::AddAllFieldsToStmt(bool withBlobs) {
  if (!Stmt) return;
  if (FieldCount() == 0) DefineFieldsFromStmt();
  for (int i = 0; i < FieldCount(); ++i) {
    TField& f = Field(i);
    const std::string& name = f.FieldName();
    if ((f.DataType() == ftBlob || f.DataType() == ftMemo) && !withBlobs) continue;
    if (IsExtraColumn(name) || IsLookupColumn(name) || f.FieldKind() != TFieldKind::fkData) {
      continue;
    }
    if (CStmtAttribute* attr = Stmt->FindAttribute(name)) {
      attr->IsValue = false;
    } else {
      Stmt->AddAttribute(name, false).AddItem(itColumn, TableAlias, Variant(name));
    }
  }
}

void CDbTable::DefineFieldsFromStmt() {
  if (!Stmt) return;
  std::unique_ptr<CStmt> archive = GetArchiveStmt();
  ArchiveActive = archive ? 1 : 0;
  std::unique_ptr<CStmt> clone = Stmt->Clone(nullptr, true, true);
  if (ArchiveActive) AddArchiveRestriction(clone.get(), archive.get(), KeyFields);
  clone->ClearConditions(true);
  std::string sql = clone->GetSQL();
  if (sql.empty()) return;
  OpenQuery(sql, false);
  DefineColumnsFromQuery(true, false);
  Query->Unprepare();
  MarkReadOnlyFields();
}

void CDbTable::ClearRestrictions() {
  if (Stmt) Stmt->ClearConditions(false);
}

void CDbTable::ResetStmt() {
  if (!Stmt) return;
  Stmt->Reset();
  Stmt->SetTable(TableName, TableAlias);
}

void CDbTable::Reopen() {
  if (Active() && !Internal) Close();
  Open();
}

void CDbTable::ResetAndReopen() {
  ClearData();
  ResetStmt();
  Sorted = 0;
  SortFields = Variant::Null();
  Reopen();
}

void CDbTable::ClearData() {
  if (IsEditing(State())) {
    AsInternal([this] { Cancel(); });
  }
  EmptyDataSet();
  if (TableName.empty() && Active()) {
    Close();
    Open();
  }
}

// --- the SELECT and opening --------------------------------------------------------------------

void CDbTable::OpenQuery(const std::string& sql, bool open) {
  if (Query->SQLConnection() != AppConnection()) Query->SetSQLConnection(AppConnection());
  Query->SetSQL(sql);
  if (open) {
    Query->Open();
  } else {
    Query->FieldDefs();
  }
}

void CDbTable::CloseQuery() {
  Query->Close();
  Query->Unprepare();
}

void CDbTable::BuildSelect() {
  std::unique_ptr<CStmt> archive = GetArchiveStmt();
  ArchiveActive = archive ? 1 : 0;
  bool useRelation = Relation != nullptr && SkipRelationRestriction == 0;
  // The statement as a template with its values apart: a detail reopened for another master row
  // sends the same template with the master's key as its value, rendered from the statement as
  // it stands, without a copy of it. The statement keeps what it rendered: an open of a statement
  // that did not change, or only in the master's key, renders nothing.
  const TBoundSql* bound = nullptr;
  TBoundSql copied;
  if (!ArchiveActive) {
    bound = useRelation ? Stmt->BoundSQL(RelationRestrictionInPlace()) : &Stmt->BoundSQL();
  }
  if (bound == nullptr) {
    // The archive's join (or a statement the restriction cannot be rendered into) goes into a
    // copy: the statement itself stays as the caller built it.
    std::unique_ptr<CStmt> clone = Stmt->Clone(nullptr, true, true);
    if (ArchiveActive) AddArchiveRestriction(clone.get(), archive.get(), KeyFields);
    if (useRelation) AddRelationRestriction(*clone);
    clone->GetParams().AssignValues(Stmt->GetParams());
    if (useRelation) SetRelationParams(clone->GetParams());
    copied = clone->GetBoundSQL();
    bound = &copied;
  }
  if (bound->Text.empty()) return;
  // The columns come from the result's own metadata when the rows are read (OpenCursor): asking
  // the server to prepare the text first would cost a second round of parsing on every open.
  if (Query->SQLConnection() != AppConnection()) Query->SetSQLConnection(AppConnection());
  Query->AssignBoundSQL(bound->Text, bound->Values);
  // Rows read ahead for this object (a recalculation's holdings) save the round trip. A detail
  // made or opened after its master was read ahead takes its master's read-ahead.
  if (!ArchiveActive) {
    if (ReadAhead.Get() == nullptr && useRelation && Relation->Master->ReadAhead.Get() != nullptr) {
      Relation->Master->ReadAhead.Get()->Attach(*this);
    }
    if (CDbReadAhead* ahead = ReadAhead.Get()) ahead->Serve(*this, useRelation);
  }
}

bool CDbTable::ReadsArchive() { return GetArchiveStmt() != nullptr; }

void CDbTable::OpenCursor() {
  // Another kind of open (or one that fails) leaves definitions that the next open makes anew.
  const OpenShape last = openShape_;
  openShape_.Columns = 0;
  if (TableName.empty() || SearchMode || Internal || InApply) {
    TClientDataSet::OpenCursor();
  } else {
    ApplyRecord();
    TDataSetProvider provider(Query.get());
    provider.SetOptions(poRetainServerOrder);
    bool sameShape = false;
    provider.SetAfterColumns([this, &provider, &last, &sameShape](TSQLQuery& query) {
      // The columns of the last open under the same statement, column lists and definitions:
      // the definitions and the fields made of them stay, only the rows are read.
      sameShape = SameOpenShape(last, query);
      if (sameShape) {
        provider.KeepDefs();
        return;
      }
      // A reopen with the columns of the last one keeps its column definitions.
      if (ColumnsFromQueryKept(query.FieldDefs())) return;
      DefineColumnsFromQuery(true, true);
      columnDefs_ = query.FieldDefs();
      columnRequired_.clear();
      for (int i = 0; i < static_cast<int>(columnDefs_.size()); ++i) {
        columnRequired_.push_back((*Columns)[i].Required);
      }
    });
    SetProvider(&provider);
    // The provider lives in this scope only.
    TScopeExit forgetProvider([this] { SetProvider(nullptr); });
    try {
      TClientDataSet::OpenCursor();
    } catch (...) {
      CloseQuery();
      throw;
    }
    if (sameShape) {
      // The definitions hold the calculated and lookup columns' already.
      openShape_ = last;
      DefsAsAtLastOpen();
      return;
    }
  }
  // The calculated and lookup columns become fields of the in-memory table as well.
  auto addDefs = [this](const CDbTableColumns& list) {
    for (const auto& c : list) {
      bool present = false;
      for (const TFieldDef& d : FieldDefs()) present = present || d.Name == c->Name;
      if (present) continue;
      TFieldDef def;
      def.Name = c->Name;
      def.DataType = c->FieldType;
      if (c->FieldType == ftBCD || c->FieldType == ftFMTBcd) {
        def.Precision = c->Size < 1 || c->Size > 32 ? 32 : c->Size;
        def.Size = c->Scale;
      } else {
        def.Size = c->FieldType == ftWideString ? c->Size * 2 : c->Size;
      }
      FieldDefs().push_back(def);
    }
  };
  addDefs(*CalcColumns);
  addDefs(*LookupColumns);
  if (Query->ColumnsStamp() != 0 && !(TableName.empty() || SearchMode || Internal || InApply)) {
    openShape_ = OpenShape{Query->ColumnsStamp(),
                           Columns->Generation(),
                           CalcColumns->Generation(),
                           LookupColumns->Generation(),
                           Stmt.get(),
                           Stmt ? Stmt->ShapeStamp() : 0,
                           FieldDefs().size()};
  }
}

bool CDbTable::SameOpenShape(const OpenShape& last, const TSQLQuery& query) const {
  if (last.Columns == 0 || query.ColumnsStamp() != last.Columns ||
      Columns->Generation() != last.ColumnList || CalcColumns->Generation() != last.CalcColumns ||
      LookupColumns->Generation() != last.LookupColumns || Stmt.get() != last.Stmt ||
      (Stmt ? Stmt->ShapeStamp() : 0) != last.StmtShape || FieldDefs().size() != last.Defs) {
    return false;
  }
  // The lists hold the columns they held (their generations), with the names the result's
  // columns gave them; what may have been changed in place since is their flags and types.
  const size_t count = columnDefs_.size();
  if (static_cast<size_t>(Columns->Count()) !=
      count + CalcColumns->Count() + LookupColumns->Count()) {
    return false;
  }
  auto mine = Columns->begin();
  for (size_t i = 0; i < count; ++i, ++mine) {
    const CDbTableColumn& c = **mine;
    const TFieldDef& def = columnDefs_[i];
    const bool bcd = def.DataType == ftBCD || def.DataType == ftFMTBcd;
    if (c.FieldType != def.DataType || c.Size != (bcd ? def.Precision : def.Size) ||
        c.Scale != (bcd ? def.Size : 0) || c.Required != columnRequired_[i] || c.Visible != 1) {
      return false;
    }
  }
  for (const CDbTableColumns* list : {CalcColumns.get(), LookupColumns.get()}) {
    for (const auto& c : *list) {
      const CDbTableColumn& column = **mine++;
      if (column.FieldType != c->FieldType || column.Size != c->Size || column.Scale != c->Scale ||
          column.Required != 0 || column.Visible != 1) {
        return false;
      }
    }
  }
  return true;
}

bool CDbTable::ColumnsFromQueryKept(const std::vector<TFieldDef>& defs) const {
  const size_t count = defs.size();
  if (count != columnDefs_.size() || static_cast<size_t>(Columns->Count()) !=
                                         count + CalcColumns->Count() + LookupColumns->Count()) {
    return false;
  }
  const auto plain = [](const CDbTableColumn& c, const std::string& name, TFieldType type, int size,
                        int scale, uint8_t required) {
    return c.Name == name && c.FieldType == type && c.Size == size && c.Scale == scale &&
           c.Required == required && c.Visible == 1;
  };
  for (size_t i = 0; i < count; ++i) {
    const TFieldDef& def = defs[i];
    const TFieldDef& last = columnDefs_[i];
    if (def.Name != last.Name || def.DataType != last.DataType || def.Size != last.Size ||
        def.Precision != last.Precision || def.Scale != last.Scale ||
        def.Required != last.Required) {
      return false;
    }
    const bool bcd = def.DataType == ftBCD || def.DataType == ftFMTBcd;
    if (!plain((*Columns)[static_cast<int>(i)], def.Name, def.DataType,
               bcd ? def.Precision : def.Size, bcd ? def.Size : 0, columnRequired_[i])) {
      return false;
    }
  }
  int at = static_cast<int>(count);
  for (const CDbTableColumns* list : {CalcColumns.get(), LookupColumns.get()}) {
    for (const auto& c : *list) {
      if (!plain((*Columns)[at++], c->Name, c->FieldType, c->Size, c->Scale, 0)) return false;
    }
  }
  return true;
}

void CDbTable::InternalOpen() {
  TClientDataSet::InternalOpen();
  if (!TableName.empty() && !SearchMode && !Internal && !InApply) {
    MarkReadOnlyFields();
    CloseQuery();
  }
}

namespace {

bool ForeignAttribute(const CStmtAttribute& attr, const CStmt& stmt) {
  if (attr.Items.size() != 1) return true;
  const CStmtAttributeItem& item = *attr.Items.front();
  return item.ItemType != itColumn || item.TableAlias != stmt.Table->Alias;
}

}  // namespace

bool CDbTable::IsForeignAttribute(const std::string& name) const {
  if (!Stmt || !Stmt->Table) return false;
  const CStmtAttribute* attr = Stmt->ReadAttribute(name);
  return attr != nullptr && ForeignAttribute(*attr, *Stmt);
}

void CDbTable::ReleaseForeignColumns(TSQLQuery& query) {
  std::vector<TFieldDef>& defs = query.FieldDefs();
  // The same columns under a statement of the same shape: the attributes looked up last time.
  // Only a required column is looked up. Columns of the stamp the memo was made for are those
  // (with their flags as the server gave them) without comparing them again.
  ForeignMemo& memo = foreignMemo_;
  bool same = memo.Stmt == Stmt.get() && memo.Shape == Stmt->ShapeStamp() &&
              memo.Names.size() == defs.size();
  if (!same || memo.Columns == 0 || memo.Columns != query.ColumnsStamp()) {
    for (size_t i = 0; same && i < defs.size(); ++i) {
      same = memo.Required[i] == (defs[i].Required ? 1 : 0) && memo.Names[i] == defs[i].Name;
    }
  }
  if (!same) {
    memo.Names.resize(defs.size());
    memo.Required.resize(defs.size());
    memo.Foreign.resize(defs.size());
    for (size_t i = 0; i < defs.size(); ++i) {
      memo.Names[i] = defs[i].Name;
      memo.Required[i] = defs[i].Required ? 1 : 0;
      memo.Foreign[i] = defs[i].Required && IsForeignAttribute(defs[i].Name) ? 1 : 0;
    }
    memo.Stmt = Stmt.get();
    memo.Shape = Stmt->ShapeStamp();
  }
  memo.Columns = query.ColumnsStamp();
  for (size_t i = 0; i < defs.size(); ++i) {
    if (memo.Foreign[i] != 0) defs[i].Required = false;
  }
}

void CDbTable::MarkReadOnlyFields() {
  if (!Stmt || !Stmt->Table) return;
  // The same fields (kept over the close) under a statement of the same shape with the same
  // calculated and lookup columns: the flags found last time, without a look-up per field.
  ReadOnlyMemo& memo = readOnlyMemo_;
  const size_t count = static_cast<size_t>(FieldCount());
  bool same = memo.Stmt == Stmt.get() && memo.Shape == Stmt->ShapeStamp() &&
              memo.CalcColumns == CalcColumns->Generation() &&
              memo.LookupColumns == LookupColumns->Generation() && memo.Fields.size() == count;
  // The field list of the memo (its stamp): the same fields with the same names.
  if (!same || memo.FieldList != FieldListStamp()) {
    for (size_t i = 0; same && i < count; ++i) {
      const TField& f = Field(static_cast<int>(i));
      same = memo.Fields[i] == &f && memo.Names[i] == f.FieldName();
    }
  }
  if (same) {
    for (size_t i = 0; i < count; ++i) Field(static_cast<int>(i)).SetReadOnly(memo.ReadOnly[i]);
    memo.FieldList = FieldListStamp();
    return;
  }
  memo.Stmt = nullptr;
  memo.Fields.resize(count);
  memo.Names.resize(count);
  memo.ReadOnly.resize(count);
  for (size_t i = 0; i < count; ++i) {
    TField& f = Field(static_cast<int>(i));
    const std::string& name = f.FieldName();
    bool readOnly = false;
    if (const CStmtAttribute* attr = Stmt->ReadAttribute(name)) {
      readOnly = ForeignAttribute(*attr, *Stmt);
    } else {
      readOnly = CalcColumns->Find(name) != nullptr || IsExtraColumn(name);
    }
    f.SetReadOnly(readOnly);
    memo.Fields[i] = &f;
    memo.Names[i] = name;
    memo.ReadOnly[i] = readOnly ? 1 : 0;
  }
  memo.Stmt = Stmt.get();
  memo.Shape = Stmt->ShapeStamp();
  memo.CalcColumns = CalcColumns->Generation();
  memo.LookupColumns = LookupColumns->Generation();
  memo.FieldList = FieldListStamp();
}

int64_t CDbTable::TraceTick() { return TickCount(); }

void CDbTable::TraceElapsed(int64_t startTick) {
  int64_t d = TickCount() - startTick;
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "Time=%lld:%02lld:%03lld min.",
                static_cast<long long>(d / 60000), static_cast<long long>((d / 1000) % 60),
                static_cast<long long>(d % 1000));
  WriteTrace(buffer);
}

// --- re-reading a row ----------------------------------------------------------------------------

void CDbTable::RefreshRecord(const std::string& keyFields, bool runHook) {
  if (!Stmt || !Active() || State() == TDataSetState::dsEdit ||
      State() == TDataSetState::dsInsert) {
    return;
  }
  std::unique_ptr<CStmt> clone = Stmt->Clone(nullptr, true, true);
  clone->ClearConditions(true);
  const size_t attributeCount = clone->Attributes.size();
  size_t pos = 0;
  while (pos <= keyFields.size()) {
    size_t end = keyFields.find(';', pos);
    if (end == std::string::npos) end = keyFields.size();
    std::string name = keyFields.substr(pos, end - pos);
    pos = end + 1;
    if (name.empty()) break;
    TField* f = FindField(name);
    if (f == nullptr || IsExtraColumn(name) || f->DataType() == ftBlob || f->DataType() == ftMemo) {
      continue;
    }
    if (clone->FindAttribute(name) == nullptr) {
      std::string alias = clone->GetAttributeTableAlias(name);
      clone->AddAttribute(name, attributeCount == 0).AddItem(itColumn, alias, Variant(name));
    }
    Variant value = f->Value();
    if (!value.IsNull()) {
      clone->AddAttribute("Val_" + name, true).AddItem(itValue, "", value);
      clone->AddCondition(name, "=", "Val_" + name);
    } else {
      clone->AddCondition(name, "", "", ckIsNull);
    }
  }
  // The archive sub-select is joined after the key columns are resolved: it carries a column of
  // the key's name, which must neither name the row nor replace the table's own key value.
  if (ArchiveActive) {
    std::unique_ptr<CStmt> archive = GetArchiveStmt();
    AddArchiveRestriction(clone.get(), archive.get(), KeyFields);
  }
  std::string sql = clone->GetSQL();
  CStmt::InlineParams(clone->GetParams(), sql);
  OpenQuery(sql, true);
  {
    TScopeExit closeQuery([this] { CloseQuery(); });
    if (!Query->IsEmpty() && !IsEmpty()) {
      AsInternal([this] {
        Edit();
        for (int i = 0; i < FieldCount(); ++i) {
          TField& f = Field(i);
          if (f.FieldKind() != TFieldKind::fkData) continue;
          int index = Query->FindField(f.FieldName());
          if (index >= 0) SetFieldDirect(f, Query->Value(index));
        }
        Post();
      });
    }
  }
  if (runHook) DoSyncDetails();
}

Variant CDbTable::GetColumnValues(const std::string& fieldName, bool includeFiltered) {
  TField* f = FindField(fieldName);
  if (f == nullptr || IsEmpty()) return Variant::Null();
  std::vector<Variant> out;
  const int index = f->Index();
  // The rows are read straight from the store: the cursor and the filter stay as they are.
  if (includeFiltered && Filtered()) {
    // A data value is read where it lies; a calculated one is computed for its row.
    const bool data = f->FieldKind() == TFieldKind::fkData;
    for (int i = 0; i < StoredRecordCount(); ++i) {
      const Variant v = data ? StoredRecord(i).Value(index) : (*StoredRecordValues(i))[index];
      out.push_back(v.IsEmpty() ? Variant::Null() : v);
    }
    if (!data) RecalcFields();
  } else {
    for (int recNo = 1; recNo <= RecordCount(); ++recNo) {
      const std::vector<Variant>* values = RecordValues(recNo);
      const Variant& v = (*values)[index];
      out.push_back(v.IsEmpty() ? Variant::Null() : v);
    }
    // Reading other rows computed their calculated fields; the active row's are computed again.
    RecalcFields();
  }
  return Variant::Array(std::move(out));
}

void CDbTable::RecalcFields() {
  if (!CalcColumns->Empty() || !LookupColumns->Empty()) CalculateFields();
}

bool CDbTable::GetFieldData(const TField& field, Variant& value) const {
  if (RowBuffer != nullptr) {
    if (field.Index() < 0 || field.Index() >= static_cast<int>(RowBuffer->size())) return false;
    value = (*RowBuffer)[field.Index()];
    return !value.IsNullOrEmpty();
  }
  return TClientDataSet::GetFieldData(field, value);
}

// --- seams of the relations, archive, change log and table registry ------------------------------
// A table object gets its archive statement, its metadata, its change log and its details from
// the parts that own them; until those are attached it has none, and these steps do nothing.

std::unique_ptr<CStmt> CDbTable::GetArchiveStmt() {
  std::unique_ptr<CStmt> stmt;
  GetAppManager()->GetTableInstanceMgr()->GetArchiveStmt(this, stmt);
  return stmt;
}

void CDbTable::AddArchiveRestriction(CStmt* stmt, const CStmt* archiveStmt,
                                     const std::vector<std::string>& keyFields) {
  if (stmt == nullptr || archiveStmt == nullptr || keyFields.empty() || !stmt->Table) return;
  if (!stmt->HasSelectAttribute()) {
    for (const std::string& alias : stmt->GetTableAliases()) {
      stmt->AddAttribute("DbTableSelectAll_" + alias, false)
          .AddItem(itAllColumns, alias, Variant("*"));
    }
  }
  stmt->AddJoin(archiveStmt->Clone(nullptr, true, true), jkLeftOuter, stmt->Table->Alias,
                "Stmt_RestrArchive", Variant(keyFields.front()), Variant(keyFields.front()));
  stmt->AddAttribute("DbTableRowArchived", false)
      .AddItem(itColumn, "Stmt_RestrArchive", Variant("DbTableRowArchived"));
  stmt->AddAttribute("DbTableRowArchivedDirect", false)
      .AddItem(itColumn, "Stmt_RestrArchive", Variant("DbTableRowArchivedDirect"));
  if (stmt->HasAggregate()) {
    stmt->AddGroupBy("DbTableRowArchived");
    stmt->AddGroupBy("DbTableRowArchivedDirect");
  }
}

void CDbTable::ApplyArchiveFilter(bool showArchived) {
  if (!ArchiveActive || State() != TDataSetState::dsBrowse || (Rights & drNavigate) == 0) return;
  std::string keyNames;
  Variant keyValues;
  if (!IsEmpty() && RecNo() >= 1 && !KeyFields.empty()) {
    std::vector<Variant> values;
    for (const std::string& name : KeyFields) {
      if (!keyNames.empty()) keyNames += ";";
      keyNames += name;
      TField* f = FindField(name);
      values.push_back(f != nullptr ? f->Value() : Variant::Null());
    }
    keyValues = values.size() == 1 ? values.front() : Variant::Array(std::move(values));
  }
  if (showArchived) {
    std::string user = GetUserFilter();
    SetFilter(user);
    if (user.empty()) SetFiltered(false);
  } else {
    if (Filter().find(ArchiveFilter) == std::string::npos) {
      SetFilter(Filter().empty() ? ArchiveFilter : ArchiveFilter + " AND " + Filter());
    }
    // Also when the text held the archive filter already: hidden rows must stay hidden.
    SetFiltered(true);
  }
  if (!keyNames.empty()) {
    if (!Locate(keyNames, keyValues, loCaseInsensitive) && !IsEmpty()) First();
  }
}

std::string CDbTable::GetUserFilter() const {
  const std::string& text = Filter();
  if (text == ArchiveFilter) return {};
  const std::string combined = ArchiveFilter + " AND ";
  if (text.find(combined) == std::string::npos) return text;
  std::string user = text;
  for (size_t pos = user.find(combined); pos != std::string::npos; pos = user.find(combined)) {
    user.erase(pos, combined.size());
  }
  return user;
}

void CDbTable::ReadObjectInfo() {
  Archivable = 0;
  Caption.clear();
  ArchiveRefFields.clear();
  if (TableName.empty()) return;
  CObjectInfoMgr* infos = GetAppManager()->GetObjectInfoMgr();
  if (std::unique_ptr<CObjectInfoRelList> relations = infos->GetRelations(TableName)) {
    for (const CObjectInfoRel* relation : *relations) {
      for (const auto& item : relation->Items) {
        if (item->SRCTYP != "1") continue;
        bool known = false;
        for (const CDbTableArchiveRefField& ref : ArchiveRefFields) {
          known = known || ref.Field == item->SRCVAL;
        }
        if (!known) ArchiveRefFields.push_back({item->SRCVAL, relation->DestObj});
      }
    }
  }
  Caption = infos->GetObjDesc(TableName);
  Archivable = infos->HasObjFlag(TableName, 2) && KeyFields.size() == 1 ? 1 : 0;
}

void CDbTable::RegisterInstance() { GetAppManager()->GetTableInstanceMgr()->Register(this); }

void CDbTable::NotifyChange(TDbTableChangeKind kind, bool inTransaction) {
  GetAppManager()->GetTableInstanceMgr()->NotifyChange(this, kind, inTransaction);
}

void CDbTable::NotifyDeleteAll(const std::string& /*deleteSql*/) {
  // The log reads the rows through the object's own statement, before the DELETE runs.
  GetAppManager()->GetTableInstanceMgr()->LogDeleteAll(this);
}

void CDbTable::NotifyCommit() {
  // The change log's rows first, then the archive requests. Both stay held until the commit is
  // finished (FinishCommit drops them): when the server transaction is rolled back, the next
  // Commit writes them again.
  CDbTableInstanceItem* item = GetAppManager()->GetTableInstanceMgr()->FindItem(this);
  if (item == nullptr) return;
  if (item->Log) item->Log->WriteCache();
  if (item->ArchiveMgr) item->ArchiveMgr->WriteRequests();
}

void CDbTable::NotifyRollback() { GetAppManager()->GetTableInstanceMgr()->RollbackTable(this); }

// --- archiving of the current row -------------------------------------------------------------

namespace {

void SetArchiveState(CDbTable& table, int value) {
  for (const char* name : {"DbTableRowArchived", "DbTableRowArchivedDirect"}) {
    if (TField* f = table.FindField(name)) table.SetFieldDirect(*f, Variant(value));
  }
}

}  // namespace

void CDbTable::ArchiveRecord() {
  if (KeyFields.empty()) return;
  // The hooks' marks and the archive rows are one server transaction: the marks are written
  // just before its COMMIT, so that no one sees the marks of an archiving that is not stored.
  WriteInOwnServerTransaction([this] {
    DoBeforeArchive();
    GetAppManager()->GetTableInstanceMgr()->ArchiveCurrent(this);
  });
  {
    TValueRestorer archiving(Archiving, true);
    const int recNo = RecNo();
    if (InTransaction) {
      AsInternal([this] {
        Edit();
        SetArchiveState(*this, 1);
        Post();
      });
    } else {
      RefreshRecord(KeyFields.front(), true);
    }
    // The archived row may have left the filtered view: its successor, or the last row, is next.
    if (recNo > 0 && !IsEmpty()) {
      if (recNo < RecordCount()) {
        SetRecNo(recNo);
      } else {
        Last();
      }
    }
  }
  DoAfterArchive();
}

void CDbTable::UnarchiveRecord() {
  if (KeyFields.empty()) return;
  WriteInOwnServerTransaction([this] {
    DoBeforeArchive();
    GetAppManager()->GetTableInstanceMgr()->UnarchiveCurrent(this);
  });
  {
    TValueRestorer archiving(Archiving, true);
    if (InTransaction) {
      AsInternal([this] {
        Edit();
        SetArchiveState(*this, 0);
        Post();
      });
    } else {
      RefreshRecord(KeyFields.front(), true);
    }
  }
  DoAfterArchive();
}

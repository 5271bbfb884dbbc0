// The table object: an in-memory data set bound to one database table.
//
// A `CDbTable` reads its rows with a SELECT built from its own statement (`Stmt`) and writes every
// posted or deleted row as one statement of its own (UPDATE of the changed columns, INSERT of the
// filled columns, DELETE), each finding its row by the old values of the required columns. It
// takes every data-set event of the engine for itself: each handler does the object's own work
// (rights, snapshots, SQL, detail synchronisation), then calls a virtual hook (DoAfterPost ...)
// that derived table classes override, then fires the event by name to the subscribers in
// `EvtMaps`. Handlers assigned to the events later become subscriptions at the next HookEvents.
//
// Unbound table objects (no table name) are plain in-memory lists whose columns come from
// AddColumn and CreateDataSetFromColumns; opening them never runs SQL.
//
// The relations, client-side transactions, archive view, change log and table registry attach
// through the seams below (GetArchiveStmt, AddArchiveRestriction, ApplyArchiveFilter,
// AddRelationRestriction, SyncDetails, RegisterInstance, NotifyChange ...); a table object
// without any of them simply has none of that behaviour.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/CDataSetEventMapping.h"
#include "platform/base/ScopeGuard.h"
#include "platform/base/Variant.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/sql/SQLQuery.h"
#include "platform/sql/SqlReach.h"

class CStmt;
class CDbTable;
class CDbTableColumn;
class CDbTableColumnLookup;
class CDbTableColumns;
class CDbTableFieldValues;
class CDbTableLog;
class CDbTableRelation;
class TParams;
struct TBoundRestriction;

// Right bits of a table object.
enum TDbTableRight : uint8_t {
  drInsert = 1,
  drEdit = 2,
  drDelete = 4,
  drSearch = 8,
  drNavigate = 16,
  drArchive = 32,
  drAll = 63,
};

// A window message sent to a table object used as a message target (see CDbTable::Dispatch).
struct TDbTableMessage {
  uint32_t Msg = 0;
  uintptr_t WParam = 0;
  intptr_t LParam = 0;
  intptr_t Result = 0;
};

// The window messages a table object answers.
enum : uint32_t {
  WM_DBTABLE_COMMAND = 10000,
  WM_DBTABLE_EVENTS = 10003,
  WM_DBTABLE_CAPTION = 10005,
};

// Commands of message 10000 (high word of WParam).
enum TDbTableCommand : uint16_t {
  dcPrior = 1,
  dcNext = 2,
  dcInsert = 3,
  dcDelete = 4,
  dcEdit = 5,
  dcPost = 6,
  dcCancel = 7,
  dcStartSearch = 8,
  dcExecuteSearch = 9,
  dcArchive = 11,
  dcUnarchive = 12,
};

// Kinds of a change told to the change log.
enum TDbTableChangeKind : uint8_t { ckInsertRow = 0, ckUpdateRow = 1, ckDeleteRow = 2 };

// One blob write that waits for the commit of a client-side transaction.
struct CDbTableTransactionCacheBlob {
  std::string Column;
  std::string Value;
  std::string KeyNames;
  Variant KeyValues;
};

// One statement (possibly empty) and the blob writes that follow it.
struct CDbTableTransactionCache {
  std::string Sql;
  TSqlReach Reach;  // what Sql may change, as its builder knows it
  std::vector<std::unique_ptr<CDbTableTransactionCacheBlob>> Blobs;
};

// The subscriptions of all subscribers, one group (`CDataSetEventMaps`) per subscriber key.
class CDbTableLstEvtMaps {
 public:
  CDbTableLstEvtMaps();
  ~CDbTableLstEvtMaps();
  CDbTableLstEvtMaps(const CDbTableLstEvtMaps&) = delete;
  CDbTableLstEvtMaps& operator=(const CDbTableLstEvtMaps&) = delete;

  // The group of the subscriber; created on first use when `create`.
  CDataSetEventMaps* Find(intptr_t subscriberKey, bool create);
  // Drops every subscription of the subscriber.
  void RemoveOwner(intptr_t subscriberKey);
  void Clear();
  int Count() const { return static_cast<int>(groups_.size()); }
  CDataSetEventMaps& Group(int index) const { return *groups_.at(index); }

 private:
  std::vector<std::unique_ptr<CDataSetEventMaps>> groups_;
};

// A row snapshot: the raw values of every row (calculated and lookup fields left empty), the
// Required and read-only field names, the record number and whether a filter was on. Serves the
// client-side transaction, the search mode and the copying of rows between table objects.
class CDbTableDataSafe {
 public:
  bool Saved = false;
  std::vector<std::vector<Variant>> Rows;
  std::string RequiredNames;
  std::string ReadOnlyNames;
  int RecNo = 0;
  bool FilterWasOn = false;

  void Save(CDbTable& table);
  // Puts the rows back (as an internal operation of the table); nothing without a snapshot.
  void Restore(CDbTable& table);
  void Clear();
  // The rows from sequence number `fromSeqNo` (1-based, the filter ignored).
  void SaveRows(CDbTable& table, int fromSeqNo);
  void AppendRows(CDbTable& table, bool resync);
};

// One key pair of a relation: a column of the master and the column of the detail it restricts.
struct CDbTableRelCondition {
  std::string MasterField;
  std::string DetailField;
  // The fields the names found last (nullptr: none), in the master's and the detail's field
  // lists of these stamps (TDataSet::FieldListStamp; 0: not looked up).
  mutable const TField* FoundMaster = nullptr;
  mutable uint64_t MasterFields = 0;
  mutable const TField* FoundDetail = nullptr;
  mutable uint64_t DetailFields = 0;
};

// A master/detail link: the detail reads the rows whose detail columns equal the master's current
// row. Owned by the master (`Relations`); the detail only refers to it (`Relation`).
class CDbTableRelation {
 public:
  CDbTableRelation(CDbTable& master, CDbTable& detail, const std::string& name);
  CDbTableRelation(const CDbTableRelation&) = delete;
  CDbTableRelation& operator=(const CDbTableRelation&) = delete;

  CDbTable* Master;
  CDbTable* Detail;
  std::string Name;
  std::vector<std::unique_ptr<CDbTableRelCondition>> Conditions;

  void AddCondition(const std::string& masterField, const std::string& detailField);
};

// A column of the table through which it refers to another object, with the table referred to.
struct CDbTableArchiveRefField {
  std::string Field;
  std::string DestObj;
};

class CDbReadAhead;

// The read-ahead whose rows a table object is served from. Only the read-ahead sets it: it
// attaches the objects it reads and the details opened below them, and lets them go when it
// forgets its rows or is freed; a table object that is freed first lets go of it itself.
class CDbTableReadAheadLink {
 public:
  CDbReadAhead* Get() const { return ahead_; }

 private:
  friend class CDbReadAhead;
  CDbReadAhead* ahead_ = nullptr;
};

class CDbTable : public TClientDataSet {
 public:
  // The plain constructor: an unbound table object. Derived table classes call it and then
  // SetTableName with their own name, their columns, details, relations and rights.
  CDbTable();
  ~CDbTable() override;

  // A plain table object bound to `tableName` (nothing bound for an empty name); AllowArchive
  // only when the application allows archiving as well.
  static std::unique_ptr<CDbTable> CreateForTable(const std::string& tableName, bool logChanges,
                                                  bool allowArchive);
  // As CreateForTable, with the alias set before the table is bound, so that binding keeps it.
  static std::unique_ptr<CDbTable> CreateForTableAlias(const std::string& tableName,
                                                       const std::string& alias, bool logChanges,
                                                       bool allowArchive);

  // --- fields of the object ---------------------------------------------------------------------
  std::string TableName;
  std::string TableAlias;
  std::unique_ptr<CStmt> Stmt;
  std::unique_ptr<CDbTableColumns> Columns;
  std::unique_ptr<TSQLQuery> Query;
  bool Sorted = false;
  Variant SortFields = Variant::Null();
  bool Internal = false;
  CDbTableRelation* Relation = nullptr;
  // Relations in which this object is the master, and the details it created (both owned).
  std::vector<std::unique_ptr<CDbTableRelation>> Relations;
  std::vector<std::unique_ptr<CDbTable>> Details;
  bool SyncDetailsOn = true;
  bool SearchMode = false;
  uint8_t Rights = drAll;
  bool InTransaction = false;
  bool TransactionOwner = false;
  std::vector<std::unique_ptr<CDbTableTransactionCache>> TransCache;
  std::vector<CDbTable*> TransMembers;
  bool TableBound = false;
  bool OperationPending = false;
  std::vector<std::string> KeyFields;
  std::vector<CDbTableArchiveRefField> ArchiveRefFields;
  bool SkipRelationRestriction = false;
  bool DirectSet = false;
  bool LogChanges = true;
  bool AllowArchive = false;
  bool Archivable = false;
  bool ArchiveActive = false;
  std::string ArchiveFilter = "(DbTableRowArchived = NULL OR DbTableRowArchived = 0)";
  std::string Caption;
  bool Archiving = false;
  int TraceLevel = 0;
  // The read-ahead that serves this object's SELECTs while it holds their rows (CDbReadAhead).
  CDbTableReadAheadLink ReadAhead;
  // While set, field reads are served from these values instead of the active record.
  const std::vector<Variant>* RowBuffer = nullptr;

  // Notifications of the object (search, transaction, archive, data change); only the sender.
  NotifyEvent OnBeginSearch, OnExecuteSearch, OnCancelSearch;
  NotifyEvent OnAfterBeginSearch, OnAfterExecuteSearch, OnAfterCancelSearch;
  NotifyEvent OnStartTransaction, OnAfterCommit, OnAfterRollback;
  NotifyEvent OnBeforeArchive, OnAfterArchive, OnDataChange;

  // --- binding and reading ----------------------------------------------------------------------
  void SetTableName(const std::string& tableName);
  void AddAllFieldsToStmt(bool withBlobs);
  void DefineFieldsFromStmt();
  void ClearRestrictions();
  void ResetStmt();
  void Reopen();
  void ResetAndReopen();
  void ClearData();
  void RefreshRecord(const std::string& keyFields, bool runHook);
  // The values of one column over all rows (with includeFiltered also the hidden ones) as an
  // array, without moving the cursor; Null when empty or without such a field.
  Variant GetColumnValues(const std::string& fieldName, bool includeFiltered);
  void RecalcFields();
  bool IsExtraColumn(const std::string& name) const;
  bool IsForeignAttribute(const std::string& name) const;
  void MarkReadOnlyFields();
  void BuildSelect();
  // Whether the object's SELECT is joined with the archive (GetArchiveStmt gives a statement).
  bool ReadsArchive();
  void OpenQuery(const std::string& sql, bool open);
  void CloseQuery();
  // "Time=m:ss:zzz min." into the trace file; `startTick` is a TraceTick taken before the run.
  static void TraceElapsed(int64_t startTick);
  // Milliseconds of a monotonic clock, never 0.
  static int64_t TraceTick();

  // --- writing ----------------------------------------------------------------------------------
  // Outside a client-side transaction a post or delete and everything its hooks write run in one
  // server transaction (joining one that is open already): the row's statement and what it
  // causes elsewhere (the assessment marks of a holding) are stored together or not at all.
  void Post() override;
  void Delete();
  void Cancel() override;
  void ApplyRecord();
  void ExecuteUpdate();
  void ExecuteInsert();
  void ExecuteDelete();
  // `reach`: what the statement may change, as its sender knows it (TSqlReach: this object's
  // table for its builder's UPDATE or INSERT, rows of tables not named for a DELETE).
  void ExecSQL(const std::string& sql, bool direct, const TSqlReach& reach);
  // Hands `sql` to the connection to travel with the server transaction's next statement
  // (TSQLConnection::ExecuteLater), traced as ExecSQL traces it (its time that of the hand-over):
  // its ticket. `reach` as for ExecSQL.
  uint64_t ExecLater(const std::string& sql, const TSqlReach& reach);
  // While set, the row statement of a post or delete that joins an open server transaction waits
  // for the transaction's next statement (ExecLater) instead of a round trip of its own; its
  // failure reaches whichever call sends it (the COMMIT at the latest). For a caller that owns
  // the transaction and needs no answer of the row before its own next statement.
  bool RowStatementMayWait = false;
  void WriteBlobs(const std::string& keyNames, const std::string& column, const Variant& value,
                  const Variant& keyValues);
  void WriteRowBlobs();
  void GetRowKey(std::string& names, Variant& values);
  void DeleteAll();
  bool IsModified();
  Variant GetOldValue(const std::string& fieldName) const;
  void AssignFields(const TDataSet& source);
  void SetFieldDirect(TField& field, const Variant& value);
  // Statement texts and blob writes of a client-side transaction.
  void CacheStatement(const std::string& sql, const TSqlReach& reach);
  void CacheBlobs(bool useLastEntry);
  // A row's INSERT, UPDATE or DELETE: cached inside a client-side transaction, else run; the
  // change log hears of it either way.
  void RunRowStatement(const std::string& sql, TDbTableChangeKind kind);
  // What a row statement of `kind` may change: this object's table for an insert or update; rows
  // of tables not named for a delete, whose foreign keys may carry it on to other tables.
  TSqlReach RowStatementReach(TDbTableChangeKind kind) const;
  // The row's blob columns: cached inside a transaction (with the statement just cached when
  // `statementCached`), else written.
  void WriteOrCacheRowBlobs(bool statementCached);

  // --- client-side transactions (the cache above is filled by the write paths) -----------------
  virtual void StartTransaction();
  virtual void Commit();
  virtual void Rollback();
  void JoinTransaction(CDbTable& member);

  // --- relations and detail tables --------------------------------------------------------------
  // Creates a detail of the registered class `className` (a plain object on `tableName` when no
  // such class is registered), owns it and links it; the field lists are a name each or two
  // arrays of the same length. Mismatched lists link nothing; the detail is returned anyway.
  CDbTable& AddDetail(const std::string& className, const Variant& detailFields,
                      const Variant& masterFields, const std::string& tableName);
  // Frees a detail that AddDetail created; the master forgets it and its relations.
  void FreeDetail(CDbTable& detail);
  void AddRelation(CDbTable& detail, const Variant& detailFields, const Variant& masterFields,
                   const std::string& name);
  // Adds the restriction of this object's `Relation` (this object being the detail) to a SELECT.
  void AddRelationRestriction(CStmt& stmt);
  // Fills the "Prm_" parameters of the restriction from the master's current row.
  void SetRelationParams(TParams& params);
  void SyncDetails();
  void RefreshDetails() { SyncDetails(); }
  void SyncDetail(CDbTable& detail);
  // Asks `other` to tell this object (Notification with kNotifyRemove) when it is freed.
  void FreeNotification(CDbTable& other);
  // `operation` as the registry's TOperation: 0 insert, 1 removal (the only one sent here).
  static constexpr uint8_t kNotifyRemove = 1;
  virtual void Notification(CDbTable& component, uint8_t operation);

  // --- search mode (query by example) -----------------------------------------------------------
  void StartSearch();
  void ExecuteSearch();
  void CancelSearch();

  // --- archive view -----------------------------------------------------------------------------
  // Hides (or with `showArchived` shows) the archived rows; only for an archive-active object in
  // browse state with the navigate right. A user's filter is kept beside the archive filter.
  void ApplyArchiveFilter(bool showArchived);
  // The filter text without the archive filter.
  std::string GetUserFilter() const;
  // Archives (unarchives) the current row and re-reads its archive state.
  void ArchiveRecord();
  void UnarchiveRecord();

  // --- window messages --------------------------------------------------------------------------
  // Routes 10000, 10003 and 10005 to their handlers; any other message is left unanswered.
  void Dispatch(TDbTableMessage& message);
  void CommandMessage(TDbTableMessage& message);
  void EventMessage(TDbTableMessage& message);
  void CaptionMessage(TDbTableMessage& message);

  // --- events -----------------------------------------------------------------------------------
  void HookEvents();
  void UnhookEvents();
  void HookFieldEvents();
  // Subscribes a handler under a subscriber key; HookEvents subscribes the handlers assigned to
  // the events directly under key 0.
  void Subscribe(intptr_t subscriberKey, const std::string& eventName,
                 CDataSetEventHandler handler);
  void SetOnFilterRecord(FilterRecordEvent handler) override;

  // --- column definitions, values, sorting ------------------------------------------------------
  void AddColumn(const std::string& name, TFieldType fieldType, int size, int scale);
  void AddCalcColumn(const std::string& name, TFieldType fieldType, int size, int scale);
  void AddLookupColumn(const std::string& name, const std::string& keyFields,
                       const std::string& lookupKeyFields, const std::string& lookupResultField,
                       TFieldType fieldType, TDataSet* lookupDataSet, int size, int scale,
                       bool lookupCache);
  void ClearCalcColumns();
  void CreateDataSetFromColumns();
  void DefineColumnsFromQuery(bool fromFieldDefs, bool keepDataSet);
  void AddColumnFromField(const TField& field, const std::string& name);
  void AddColumnFromFieldDef(const TFieldDef& def, const std::string& name);
  void SnapshotValues(CDbTableFieldValues& values) const;
  // Whether `values` holds an entry for each field, in the fields' order, named and typed as the
  // field is: a snapshot of the same fields, whose entries are written over instead of made anew.
  bool HoldsEntriesOfFields(const CDbTableFieldValues& values) const;
  // CurValues := the current row. In browse state the stored row stays as it is until the rows
  // change, so it is remembered and read when CurValues is needed (CurrentValues), not on every
  // move; in any other state (a new row being inserted) the snapshot is taken at once.
  void TakeCurValues();
  // CurValues, read from the remembered row first when that has not happened yet.
  const CDbTableFieldValues& CurrentValues();
  void ReadRowValues(const std::vector<std::string>& fields, CDbTableFieldValues& values,
                     const std::vector<Variant>* buffer);
  void SortBy(const Variant& fields, bool descending);
  void SortLocal(const Variant& fields, bool descending);
  bool FindSortedPosition(const Variant& fields, const Variant& values, int& position);
  int GetSortedPosition(const Variant& fields, const Variant& values);
  std::unique_ptr<CDbTable> CreateCopy(bool withData, bool withFieldProps);
  static void CopyRows(CDbTable& source, CDbTable& target);

  bool GetFieldData(const TField& field, Variant& value) const override;
  void SetFieldData(TField& field, const Variant& value) override;
  void DataEvent(TDataEvent event, intptr_t info) override;

 protected:
  // --- hooks for derived table classes (call the inherited hook first) -------------------------
  virtual void DoAfterCancel() {}
  virtual void DoAfterClose() {}
  virtual void DoAfterDelete() {}
  virtual void DoAfterEdit() {}
  virtual void DoAfterInsert() {}
  virtual void DoAfterOpen() {}
  virtual void DoAfterPost() {}
  virtual void DoAfterRefresh() {}
  virtual void DoAfterScroll() {}
  virtual void DoBeforeCancel() {}
  virtual void DoBeforeClose() {}
  virtual void DoBeforeDelete() {}
  virtual void DoBeforeEdit() {}
  virtual void DoBeforeInsert() {}
  virtual void DoBeforeOpen() {}
  virtual void DoBeforePost() {}
  virtual void DoBeforeScroll() {}
  virtual void DoCalcFields() {}
  virtual void DoDeleteError(const std::exception&, TDataAction&) {}
  virtual void DoEditError(const std::exception&, TDataAction&) {}
  virtual void DoFilterRecord(bool&) {}
  virtual void DoNewRecord() {}
  virtual void DoPostError(const std::exception&, TDataAction&) {}
  virtual void DoFieldValidate(TField&) {}
  virtual void DoFieldChange(TField&) {}
  virtual void DoFieldSetText(TField&, std::string&) {}
  // Re-synchronises the details, then takes the current row into CurValues.
  virtual void DoSyncDetails();
  virtual void DoBeginSearch() { FireOwn(OnBeginSearch); }
  virtual void DoExecuteSearch() { FireOwn(OnExecuteSearch); }
  virtual void DoCancelSearch() { FireOwn(OnCancelSearch); }
  virtual void DoAfterBeginSearch() { FireOwn(OnAfterBeginSearch); }
  virtual void DoAfterExecuteSearch() { FireOwn(OnAfterExecuteSearch); }
  virtual void DoAfterCancelSearch() { FireOwn(OnAfterCancelSearch); }
  virtual void DoStartTransaction() { FireOwn(OnStartTransaction); }
  // Inside the server transaction of a Commit, after this object's cached statements and before
  // the COMMIT: writes that must be stored with the transaction's rows or not at all.
  virtual void DoBeforeCommit() {}
  virtual void DoAfterCommit() { FireOwn(OnAfterCommit); }
  virtual void DoAfterRollback() { FireOwn(OnAfterRollback); }
  virtual void DoBeforeArchive() { FireOwn(OnBeforeArchive); }
  virtual void DoAfterArchive() { FireOwn(OnAfterArchive); }
  virtual void DoDataChange() { FireOwn(OnDataChange); }

  // --- engine seams -----------------------------------------------------------------------------
  void OpenCursor() override;
  void InternalOpen() override;
  void BeforeRowsChange() override;
  void InternalPost() override;
  void CreateFields() override;
  // CreateFields ends by hooking every field's events (HookFieldEvents).
  bool FieldHooksAssignedAnew() const override { return true; }

  // --- seams of the relations, archive, change log and table registry -------------------------
  // The archive-state statement of this table; none while the object has no archive manager.
  virtual std::unique_ptr<CStmt> GetArchiveStmt();
  static void AddArchiveRestriction(CStmt* stmt, const CStmt* archiveStmt,
                                    const std::vector<std::string>& keyFields);
  void ReadObjectInfo();
  void RegisterInstance();
  void NotifyChange(TDbTableChangeKind kind, bool inTransaction);
  void NotifyDeleteAll(const std::string& deleteSql);
  void NotifyCommit();
  void NotifyRollback();
  void ReadTableFieldDefs();

  // Runs `work` as an internal operation (Internal set, its former value restored after).
  template <class F>
  void AsInternal(F&& work) {
    TValueRestorer internal(Internal, 1);
    work();
  }

 private:
  friend class CDbTableDataSafe;
  friend struct CDbTableEventBinder;
  friend struct CDbTableFieldHooks;
  // State that only the table object's own code reads and writes.
  bool InApply = false;
  bool ReturnPending = false;
  bool RememberBookmark = true;
  bool StmtCached = false;
  TBookmark InsertBookmark = 0;
  std::unique_ptr<CDbTableFieldValues> OldValues;
  std::unique_ptr<CDbTableDataSafe> DataSafe;
  std::unique_ptr<std::vector<TFieldDef>> TableFieldDefs;
  // The table's columns by name (FoldedNameHash): slots holding an index into TableFieldDefs, -1
  // where empty. Every open asks for each of its fields whether the table has it.
  std::vector<int> tableFieldSlots_;
  int64_t TraceStart = 0;
  // The current row as of the last detail synchronisation. In browse state the row is only
  // remembered and its values are read when a field change needs them (TakeCurValues).
  std::unique_ptr<CDbTableFieldValues> CurValues;
  // The calculated and lookup columns the object defines beside its table's columns.
  std::unique_ptr<CDbTableColumns> CalcColumns;
  std::unique_ptr<CDbTableColumns> LookupColumns;
  std::unique_ptr<CDbTableLstEvtMaps> EvtMaps;

  // The handlers of the data-set events (installed by HookEvents).
  void HandleBeforeOpen();
  void HandleAfterOpen();
  void HandleBeforeClose();
  void HandleAfterClose();
  void HandleAfterRefresh();
  void HandleBeforeInsert();
  void HandleAfterInsert();
  void HandleBeforeEdit();
  void HandleAfterEdit();
  void HandleBeforePost();
  void HandleAfterPost();
  void HandleBeforeCancel();
  void HandleAfterCancel();
  void HandleBeforeDelete();
  void HandleAfterDelete();
  void HandleBeforeScroll();
  void HandleAfterScroll();
  void HandleCalcFields();
  void HandleNewRecord();
  void HandleDeleteError(const std::exception& e, TDataAction& action);
  void HandleEditError(const std::exception& e, TDataAction& action);
  void HandlePostError(const std::exception& e, TDataAction& action);
  void HandleFilterRecord(bool& accept);
  void HandleFieldValidate(TField& field);
  void HandleFieldChange(TField& field);
  void HandleFieldSetText(TField& field, const std::string& text);

  // Fires an event to the subscribers of every group.
  void FireSubscriptions(std::string_view name);
  void FireSubscriptions(std::string_view name, const std::exception& e, TDataAction& action);
  void FireSubscriptions(std::string_view name, bool& accept);
  void FireOwn(const NotifyEvent& event) {
    if (event) event(*this);
  }
  // A row is being edited or inserted.
  static bool IsEditing(TDataSetState state) {
    return state == TDataSetState::dsEdit || state == TDataSetState::dsInsert;
  }
  bool HasTableFieldDef(const std::string& name) const;
  bool IsLookupColumn(const std::string& name) const;
  bool FieldChanged(const TField& field, const CDbTableFieldValues& values) const;
  void AddWhereForRow(CStmt& stmt, bool forDelete);

  // Commit in three steps: the outermost Commit writes everything of this object and its
  // members inside one server transaction (the members' Commits only write), commits it and then
  // finishes the client-side transactions. Until the server has committed nothing of the
  // objects' state changes, so a failed Commit leaves them as they were.
  void WriteTransaction();
  void FinishCommit();
  // Whether a post or delete of this object writes its own server transaction (a bound object
  // outside a client-side transaction that writes at all).
  bool WritesInOwnServerTransaction() const;
  // Runs a post or delete of this object in a server transaction of its own when it `writes` and
  // WritesInOwnServerTransaction.
  template <class F>
  void InOwnServerTransaction(bool writes, F&& operation);
  // Runs another write of this object (an archiving with its hooks) the same way.
  void WriteInOwnServerTransaction(const std::function<void()>& operation);
  // Inside the server transaction of this object's own post or delete, after the row's
  // statement: writes what its hooks left for the end of the transaction (the assessment marks),
  // so that a failure there leaves the row as it was in memory too, for another try.
  void WriteRowTransactionWork();
  // Whether this object or a member writes to the database at all (unbound ones never do).
  bool CommitWritesToDatabase() const;
  // The change log that the registry keeps for this object; nullptr when it has none.
  CDbTableLog* OwnChangeLog() const;
  // Takes out of the caches what the current post put there (its statement, blob writes and
  // change-log entry).
  void DropCachedPost();

  bool DetailNeedsSync(const CDbTableRelation& relation);
  // What MarkReadOnlyFields found for each field, and for which statement (and its shape) and
  // calculated and lookup columns; its Stmt is nullptr while it holds nothing.
  struct ReadOnlyMemo {
    const CStmt* Stmt = nullptr;
    uint64_t Shape = 0;
    uint64_t CalcColumns = 0;
    uint64_t LookupColumns = 0;
    uint64_t FieldList = 0;  // TDataSet::FieldListStamp of Fields
    std::vector<const TField*> Fields;
    std::vector<std::string> Names;
    std::vector<uint8_t> ReadOnly;
  };
  ReadOnlyMemo readOnlyMemo_;
  // Clears Required of the columns that are no plain column of the table (IsForeignAttribute),
  // which the object never writes.
  void ReleaseForeignColumns(TSQLQuery& query);
  // Which required columns of the last result were foreign, for which statement and shape, and
  // for which columns (the query's ColumnsStamp).
  struct ForeignMemo {
    const CStmt* Stmt = nullptr;
    uint64_t Shape = 0;
    uint64_t Columns = 0;
    std::vector<std::string> Names;
    std::vector<uint8_t> Required;
    std::vector<uint8_t> Foreign;
  };
  ForeignMemo foreignMemo_;
  // The relation's restriction as comparisons bound while the statement renders
  // (CStmt::GetBoundSQL): each detail field with the master's current value (Null: IS NULL), in a
  // list the object keeps for its next open.
  const std::vector<TBoundRestriction>& RelationRestrictionInPlace();
  std::vector<TBoundRestriction> relationRestriction_;
  void ReopenDetail(CDbTableRelation& relation);
  bool CommandEnabled(int command);
  void ExecuteCommand(int command);
  void ForgetFreeNotifications();

  int64_t execStart_ = 0;
  // Whether `defs`, the columns of a result, are those the columns were last defined from at an
  // open, and the column definitions are still those they gave (nothing else redefined them).
  bool ColumnsFromQueryKept(const std::vector<TFieldDef>& defs) const;
  std::vector<TFieldDef> columnDefs_;
  std::vector<uint8_t> columnRequired_;
  // What the data set's definitions were made of at the last open through the query (OpenCursor):
  // the result's columns (the query's ColumnsStamp, 0 while nothing stands), the column lists'
  // generations, the statement and its shape (which columns are released, ReleaseForeignColumns),
  // and how many definitions came of it. An open with all of them the same keeps the definitions
  // and the fields made of them (TDataSet::DefsAsAtLastOpen): only the rows change.
  struct OpenShape {
    uint64_t Columns = 0;
    uint64_t ColumnList = 0;
    uint64_t CalcColumns = 0;
    uint64_t LookupColumns = 0;
    const CStmt* Stmt = nullptr;
    uint64_t StmtShape = 0;
    size_t Defs = 0;
  };
  OpenShape openShape_;
  // Whether the open that reads `query` now has the shape `last` of the last one.
  bool SameOpenShape(const OpenShape& last, const TSQLQuery& query) const;
  // The text of a row's INSERT up to its values ("INSERT INTO T(a,b)\r\nVALUES( "), as the
  // statement builder rendered it for the table and the columns named here; rows with the same
  // columns append their values to it instead of building the statement anew.
  std::string insertTable_;
  std::vector<std::string> insertColumns_;
  std::string insertHead_;
  // The row CurValues stands for until it is read (TakeCurValues), with the values its
  // calculated and lookup fields had then.
  const TRecord* curValuesRow_ = nullptr;
  bool curValuesPending_ = false;
  // A compact row whose store was about to go (a close, the rows emptied) while CurValues still
  // stood for it: its bytes are kept here, and curValuesRow_ points here, so that the values are
  // decoded only when a field change needs them.
  TRecord curValuesKept_;
  std::vector<Variant> curValuesCalc_;
  // Objects to tell when this one is freed, and objects that will tell this one.
  std::vector<CDbTable*> freeNotifies_;
  // The sizes of the transaction cache and of the change log's cache when the current post began
  // (a refused post cuts them back).
  size_t transCacheMark_ = 0;
  size_t logCacheMark_ = 0;
  // Set while the owner's Commit runs this member's Commit: it then only writes.
  bool commitByOwner_ = false;
  // Set while this object's statements are being written (a member joined twice in a circle is
  // written once).
  bool writingCommit_ = false;
  bool destroying_ = false;
  // Set while this object's post or delete runs the server transaction it opened itself.
  bool ownsRowTransaction_ = false;
  // The row's statement held for the next round trip in that transaction, and its ticket
  // (TSQLConnection::ExecuteLater); 0 when none is held.
  std::string heldRowSql_;
  uint64_t heldRowTicket_ = 0;
};

// Frees a table object after emptying and closing it.
void FreeDbTable(std::unique_ptr<CDbTable>& table);

// The table class registered under `className`, created through its factory; nullptr when no
// such class is registered.
std::unique_ptr<CDbTable> CreateDbTableByClassName(const std::string& className);

// The table object's query-by-example search mode and the window messages through which a user
// interface drives it (commands, event hooking, caption).
#include "framework/CDbObjects.h"
#include "framework/CDbTableColumns.h"
#include "framework/CStatementDefinition.h"
#include "platform/base/Exceptions.h"

namespace {

// The integer value of an archive-state column of the current row; 0 for null or no such column.
int ArchiveFlag(const CDbTable& table, const char* name) {
  // The column is looked up by name on every call; a table without it, or a null value, gives 0,
  // which CommandEnabled reads as not archived.
  TField* f = table.FindField(name);
  if (f == nullptr) return 0;
  Variant v = f->Value();
  return v.IsNullOrEmpty() ? 0 : v.ToInt();
}

}  // namespace

// --- search mode
// -----------------------------------------------------------------------------------

void CDbTable::StartSearch() {
  // The refusals come before the SearchMode test, so a caller without the search right, or inside
  // a client-side transaction, is refused even while a search runs.
  if ((Rights & drSearch) == 0) Abort();
  // The search keeps the rows in the snapshot a client-side transaction rolls back to, and its
  // result is read from the database: inside a transaction both would lose the cached changes.
  if (InTransaction) Abort();
  // A second call returns before Save, so DataSafe still holds the rows of before the first call.
  if (SearchMode) return;
  DoBeginSearch();
  // The rows are saved before ClearData so that CancelSearch can restore them. SearchMode is set
  // before Reopen and Insert, so the open and insert handlers return early and fire no
  // subscriptions.
  DataSafe->Save(*this);
  ClearData();
  SearchMode = 1;
  if (State() != TDataSetState::dsBrowse) Reopen();
  for (int i = 0; i < FieldCount(); ++i) {
    TField& f = Field(i);
    // Calculated columns are read-only in the example row, so they cannot be typed as criteria;
    // ExecuteSearch skips them anyway.
    f.SetReadOnly(CalcColumns->Find(f.FieldName()) != nullptr);
  }
  SyncDetails();
  // The example row is an insert row. This is what dcExecuteSearch requires (dsInsert while
  // searching), and AsInternal keeps HandleBeforeInsert from refusing it for lack of the insert
  // right.
  AsInternal([this] { Insert(); });
  DoAfterBeginSearch();
}

void CDbTable::ExecuteSearch() {
  if (!SearchMode || !Stmt) return;
  DoExecuteSearch();
  // Earlier restrictions go first. Then each non-null data field adds one condition; a field left
  // null places no restriction on the result.
  ClearRestrictions();
  for (int i = 0; i < FieldCount(); ++i) {
    TField& f = Field(i);
    const std::string& name = f.FieldName();
    if (f.IsNull() || f.FieldKind() != TFieldKind::fkData || CalcColumns->Find(name) != nullptr ||
        IsLookupColumn(name)) {
      continue;
    }
    if (Stmt->FindAttribute(name) == nullptr) {
      const std::string alias = Stmt->GetAttributeTableAlias(name);
      Stmt->AddAttribute(name, true).AddItem(itColumn, alias, Variant(name));
    }
    const std::string param = "Prm_" + name;
    if (Stmt->FindAttribute(param) == nullptr) {
      Stmt->AddAttribute(param, true).AddItem(itParam, "", Variant(param));
    }
    const TFieldType type = f.DataType();
    // Blob and memo fields always compare with "~". Strings do so only with a leading or trailing
    // '*': "Mei*" uses "~", while "Meier" uses "=".
    bool like = type == ftBlob || type == ftMemo || type == ftFmtMemo;
    if (!like && (type == ftString || type == ftWideString)) {
      const std::string text = f.AsString();
      like = !text.empty() && (text.front() == '*' || text.back() == '*');
    }
    if (like) {
      std::string text = f.AsString();
      CStmt::WildcardToLike(text);
      // The rewritten pattern is written back internally, so the object's field handlers return
      // early and do not normalise or validate it.
      AsInternal([&] { f.SetAsString(text); });
    }
    Stmt->AddCondition(name, like ? "~" : "=", param);
  }
  // The parameters are filled from the fields by stripping the four-character prefix, so
  // "Prm_Name" takes the value of field Name.
  for (TParam& p : Stmt->GetParams()) {
    if (p.Name.rfind("Prm_", 0) != 0) continue;
    if (TField* f = FindField(p.Name.substr(4))) p.Value = f->Value();
  }
  // The object closes while still in search mode and opens after SearchMode is cleared, so only
  // the open runs the full open handlers and subscriptions.
  Close();
  SearchMode = 0;
  // The rows of before the search are not coming back any more.
  DataSafe->Clear();
  Open();
  DoAfterExecuteSearch();
}

void CDbTable::CancelSearch() {
  if (!SearchMode) return;
  DoCancelSearch();
  // The example row is cancelled while SearchMode is still set, so the cancel handlers return
  // early.
  if (IsEditing(State())) Cancel();
  SearchMode = 0;
  // This brings back the rows saved by StartSearch; DoSyncDetails then realigns the details and
  // takes the current row's values.
  DataSafe->Restore(*this);
  DoSyncDetails();
  DoAfterCancelSearch();
}

// --- window messages
// ---------------------------------------------------------------------------------

void CDbTable::Dispatch(TDbTableMessage& message) {
  switch (message.Msg) {
    case WM_DBTABLE_COMMAND:
      CommandMessage(message);
      break;
    case WM_DBTABLE_EVENTS:
      EventMessage(message);
      break;
    case WM_DBTABLE_CAPTION:
      CaptionMessage(message);
      break;
    default:
      break;
  }
}

// ExecuteCommand repeats only the state tests. The rights and archive refusals of a command run
// anyway come from the Before handlers, which abort.
bool CDbTable::CommandEnabled(int command) {
  const TDataSetState s = State();
  const bool browse = s == TDataSetState::dsBrowse;
  const bool searching = SearchMode != 0;
  // On an empty data set RecordCount is 0, so onRow is false.
  const bool onRow = browse && RecNo() >= 1 && RecNo() <= RecordCount();
  const bool modifiable = CanModify();
  const bool notArchived = !ArchiveActive || ArchiveFlag(*this, "DbTableRowArchived") == 0;
  switch (command) {
    case dcPrior:
      return (Rights & drNavigate) && browse && !Bof() && !searching;
    case dcNext:
      return (Rights & drNavigate) && browse && !Eof() && !searching;
    case dcInsert:
      return modifiable && (Rights & drInsert) && browse && !searching;
    case dcDelete:
      return modifiable && (Rights & drDelete) && onRow && !searching && notArchived;
    case dcEdit:
      return modifiable && (Rights & drEdit) && onRow && !searching && notArchived;
    case dcPost:
      return IsEditing(s) && !searching;
    case dcCancel:
      // Cancel stays enabled while searching, because ExecuteCommand turns it into CancelSearch.
      return IsEditing(s);
    case dcStartSearch:
      return modifiable && (Rights & drSearch) && browse && !searching;
    case dcExecuteSearch:
      return s == TDataSetState::dsInsert && searching;
    case dcArchive:
      return modifiable && Archivable && ArchiveActive && (Rights & drArchive) && onRow &&
             ArchiveFlag(*this, "DbTableRowArchived") == 0 && !searching;
    case dcUnarchive:
      return modifiable && ArchiveActive && (Rights & drArchive) && onRow &&
             ArchiveFlag(*this, "DbTableRowArchivedDirect") != 0 && !searching;
    default:
      return false;
  }
}

void CDbTable::ExecuteCommand(int command) {
  const TDataSetState s = State();
  const bool browse = s == TDataSetState::dsBrowse;
  const bool searching = SearchMode != 0;
  const bool onRow = browse && RecNo() >= 1 && RecNo() <= RecordCount();
  switch (command) {
    case dcPrior:
      if (browse && !searching) Prior();
      break;
    case dcNext:
      if (browse && !searching) Next();
      break;
    case dcInsert:
      if (browse && !searching) Insert();
      break;
    case dcDelete:
      if (onRow && !searching) Delete();
      break;
    case dcEdit:
      if (onRow && !searching) Edit();
      break;
    case dcPost:
      if (IsEditing(s) && !searching) Post();
      break;
    case dcCancel:
      if (IsEditing(s)) searching ? CancelSearch() : Cancel();
      break;
    case dcStartSearch:
      if (browse && !searching) StartSearch();
      break;
    case dcExecuteSearch:
      if (s == TDataSetState::dsInsert && searching) ExecuteSearch();
      break;
    case dcArchive:
      if (!KeyFields.empty()) ArchiveRecord();
      break;
    case dcUnarchive:
      if (!KeyFields.empty()) UnarchiveRecord();
      break;
    default:
      break;
  }
}

void CDbTable::CommandMessage(TDbTableMessage& message) {
  // The low 16 bits choose the action (1 run, 2 query) and the high 16 bits the command: WParam
  // 0x00050002 queries command 5.
  const unsigned low = static_cast<unsigned>(message.WParam & 0xFFFF);
  const int command = static_cast<int>((message.WParam >> 16) & 0xFFFF);
  if (low == 1) {
    ExecuteCommand(command);
  } else if (low == 2) {
    const intptr_t answer = CommandEnabled(command) ? 1 : 0;
    // Only the low 16 bits of LParam take the 0/1 answer; the upper bits are kept.
    message.LParam = (message.LParam & ~static_cast<intptr_t>(0xFFFF)) | answer;
  }
}

void CDbTable::EventMessage(TDbTableMessage& message) {
  switch (message.WParam) {
    case 1:
      UnhookEvents();
      break;
    case 2:
      HookEvents();
      break;
    case 3:
      // This drops the subscriptions grouped under the key passed in LParam, the key that
      // Subscribe files them under.
      EvtMaps->RemoveOwner(message.LParam);
      break;
    default:
      break;
  }
}

void CDbTable::CaptionMessage(TDbTableMessage& message) {
  // The result is the address of Caption, so it points to valid text only while this object lives.
  message.Result = reinterpret_cast<intptr_t>(&Caption);
}

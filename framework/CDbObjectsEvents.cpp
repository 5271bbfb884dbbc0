// The table object's handlers of the data-set and field events, and its subscriptions.
#include <algorithm>

#include "framework/CAppManaging.h"
#include "framework/CDbObjects.h"
#include "framework/CDbTableColumns.h"
#include "framework/CDbTableInstances.h"
#include "framework/CObjectInfos.h"
#include "framework/GlobalFunctions.h"
#include "platform/base/FormatSettings.h"

namespace {

// The object's own handlers, recognisable among assigned ones: HookEvents subscribes every other
// handler it finds on an event.
struct OwnNotify {
  CDbTable* Table;
  void (CDbTable::*Method)();
  void operator()(TDataSet&) const { (Table->*Method)(); }
};

struct OwnError {
  CDbTable* Table;
  void (CDbTable::*Method)(const std::exception&, TDataAction&);
  void operator()(TDataSet&, const std::exception& e, TDataAction& action) const {
    (Table->*Method)(e, action);
  }
};

struct OwnFilter {
  CDbTable* Table;
  void (CDbTable::*Method)(bool&);
  void operator()(TDataSet&, bool& accept) const { (Table->*Method)(accept); }
};

}  // namespace

// The object's own handlers of its fields' events, recognisable on a field that kept them from
// its last open.
struct CDbTableFieldHooks {
  struct Validate {
    CDbTable* Table;
    void operator()(TField& field) const { Table->HandleFieldValidate(field); }
  };
  struct Change {
    CDbTable* Table;
    void operator()(TField& field) const { Table->HandleFieldChange(field); }
  };
  struct SetText {
    CDbTable* Table;
    void operator()(TField& field, const std::string& text) const {
      Table->HandleFieldSetText(field, text);
    }
  };
  // Whether `event` holds the handler `Hook` of `table`.
  template <typename Hook, typename Event>
  static bool Holds(const Event& event, const CDbTable* table) {
    const Hook* hook = event.template target<Hook>();
    return hook != nullptr && hook->Table == table;
  }
};

// Grants the helper structs access to the private handlers through member pointers.
struct CDbTableEventBinder {
  static void Hook(CDbTable& t);
  static void Unhook(CDbTable& t);
};

void CDbTable::HookEvents() { CDbTableEventBinder::Hook(*this); }
void CDbTable::UnhookEvents() { CDbTableEventBinder::Unhook(*this); }

void CDbTable::Subscribe(intptr_t subscriberKey, const std::string& eventName,
                         CDataSetEventHandler handler) {
  EvtMaps->Find(subscriberKey, true)->Add(eventName, std::move(handler));
}

void CDbTableEventBinder::Hook(CDbTable& t) {
  // OnFilterRecord first, then the notify events, the error events and OnNewRecord, in the order
  // the subscriptions are taken.
  {
    const TDataSet::FilterRecordEvent& current = t.OnFilterRecord();
    if (current && current.target<OwnFilter>() == nullptr)
      t.Subscribe(0, "OnFilterRecord", current);
    if (!current || current.target<OwnFilter>() == nullptr) {
      t.TDataSet::SetOnFilterRecord(OwnFilter{&t, &CDbTable::HandleFilterRecord});
    }
  }
  auto notify = [&t](TDataSet::NotifyEvent& event, const char* name, void (CDbTable::*method)()) {
    if (event && event.target<OwnNotify>() == nullptr) t.Subscribe(0, name, event);
    event = OwnNotify{&t, method};
  };
  auto error = [&t](TDataSet::ErrorEvent& event, const char* name,
                    void (CDbTable::*method)(const std::exception&, TDataAction&)) {
    if (event && event.target<OwnError>() == nullptr) t.Subscribe(0, name, event);
    event = OwnError{&t, method};
  };
  notify(t.AfterCancel, "AfterCancel", &CDbTable::HandleAfterCancel);
  notify(t.AfterClose, "AfterClose", &CDbTable::HandleAfterClose);
  notify(t.AfterDelete, "AfterDelete", &CDbTable::HandleAfterDelete);
  notify(t.AfterEdit, "AfterEdit", &CDbTable::HandleAfterEdit);
  notify(t.AfterInsert, "AfterInsert", &CDbTable::HandleAfterInsert);
  notify(t.AfterOpen, "AfterOpen", &CDbTable::HandleAfterOpen);
  notify(t.AfterPost, "AfterPost", &CDbTable::HandleAfterPost);
  notify(t.AfterRefresh, "AfterRefresh", &CDbTable::HandleAfterRefresh);
  notify(t.AfterScroll, "AfterScroll", &CDbTable::HandleAfterScroll);
  notify(t.BeforeCancel, "BeforeCancel", &CDbTable::HandleBeforeCancel);
  notify(t.BeforeClose, "BeforeClose", &CDbTable::HandleBeforeClose);
  notify(t.BeforeDelete, "BeforeDelete", &CDbTable::HandleBeforeDelete);
  notify(t.BeforeEdit, "BeforeEdit", &CDbTable::HandleBeforeEdit);
  notify(t.BeforeInsert, "BeforeInsert", &CDbTable::HandleBeforeInsert);
  notify(t.BeforeOpen, "BeforeOpen", &CDbTable::HandleBeforeOpen);
  notify(t.BeforePost, "BeforePost", &CDbTable::HandleBeforePost);
  notify(t.BeforeScroll, "BeforeScroll", &CDbTable::HandleBeforeScroll);
  notify(t.OnCalcFields, "OnCalcFields", &CDbTable::HandleCalcFields);
  error(t.OnDeleteError, "OnDeleteError", &CDbTable::HandleDeleteError);
  error(t.OnEditError, "OnEditError", &CDbTable::HandleEditError);
  notify(t.OnNewRecord, "OnNewRecord", &CDbTable::HandleNewRecord);
  error(t.OnPostError, "OnPostError", &CDbTable::HandlePostError);
}

void CDbTableEventBinder::Unhook(CDbTable& t) {
  t.TDataSet::SetOnFilterRecord(nullptr);
  for (TDataSet::NotifyEvent* e :
       {&t.AfterCancel, &t.AfterClose, &t.AfterDelete, &t.AfterEdit, &t.AfterInsert, &t.AfterOpen,
        &t.AfterPost, &t.AfterRefresh, &t.AfterScroll, &t.BeforeCancel, &t.BeforeClose,
        &t.BeforeDelete, &t.BeforeEdit, &t.BeforeInsert, &t.BeforeOpen, &t.BeforePost,
        &t.BeforeScroll, &t.OnCalcFields, &t.OnNewRecord}) {
    *e = nullptr;
  }
  t.OnDeleteError = nullptr;
  t.OnEditError = nullptr;
  t.OnPostError = nullptr;
}

// --- firing to the subscribers ------------------------------------------------------------------

// Most objects have no subscriber: an event costs them no more than the look at the count.
void CDbTable::FireSubscriptions(std::string_view name) {
  if (EvtMaps->Count() == 0) return;
  CDataSetEventArgs args;
  args.Sender = this;
  for (int i = 0; i < EvtMaps->Count(); ++i) EvtMaps->Group(i).Fire(name, args);
}

void CDbTable::FireSubscriptions(std::string_view name, const std::exception& e,
                                 TDataAction& action) {
  if (EvtMaps->Count() == 0) return;
  CDataSetEventArgs args;
  args.Sender = this;
  args.Error = &e;
  args.Action = &action;
  for (int i = 0; i < EvtMaps->Count(); ++i) EvtMaps->Group(i).Fire(name, args);
}

void CDbTable::FireSubscriptions(std::string_view name, bool& accept) {
  if (EvtMaps->Count() == 0) return;
  CDataSetEventArgs args;
  args.Sender = this;
  args.Accept = &accept;
  for (int i = 0; i < EvtMaps->Count(); ++i) EvtMaps->Group(i).Fire(name, args);
}

// --- handlers of the data-set events ------------------------------------------------------------
// (Edit, insert, post, cancel and delete are with the write paths.)

void CDbTable::HandleBeforeOpen() {
  if (SearchMode || Internal) return;
  DoBeforeOpen();
  FireSubscriptions("BeforeOpen");
}

void CDbTable::HandleAfterOpen() {
  if (SearchMode || Internal) return;
  AsInternal([this] {
    First();
    ApplyArchiveFilter(
        GetAppManager()->GetObjectInfoMgr()->HasOption(CObjectInfoMgr::kOptArchiveOff));
  });
  DoSyncDetails();
  DoAfterOpen();
  FireSubscriptions("AfterOpen");
}

void CDbTable::HandleBeforeClose() {
  DoBeforeClose();
  FireSubscriptions("BeforeClose");
}

void CDbTable::HandleAfterClose() {
  if (Internal) return;
  DoAfterClose();
  FireSubscriptions("AfterClose");
}

void CDbTable::HandleAfterRefresh() {
  DoAfterRefresh();
  FireSubscriptions("AfterRefresh");
}

void CDbTable::HandleBeforeScroll() {
  const bool navigate = (Rights & drNavigate) != 0;
  if (!OperationPending && !Internal && !navigate && !SearchMode) Abort();
  if (Internal || !navigate) return;
  DoBeforeScroll();
  FireSubscriptions("BeforeScroll");
}

void CDbTable::HandleAfterScroll() {
  if (Internal) return;
  if (State() == TDataSetState::dsBrowse) DoSyncDetails();
  DoAfterScroll();
  FireSubscriptions("AfterScroll");
}

void CDbTable::HandleCalcFields() {
  if (CalcColumns->Empty()) return;
  DoCalcFields();
  FireSubscriptions("OnCalcFields");
}

void CDbTable::HandleNewRecord() {
  DoNewRecord();
  FireSubscriptions("OnNewRecord");
}

void CDbTable::HandleDeleteError(const std::exception& e, TDataAction& action) {
  DoDeleteError(e, action);
  FireSubscriptions("OnDeleteError", e, action);
}

void CDbTable::HandleEditError(const std::exception& e, TDataAction& action) {
  DoEditError(e, action);
  FireSubscriptions("OnEditError", e, action);
}

void CDbTable::HandleFilterRecord(bool& accept) {
  DoFilterRecord(accept);
  FireSubscriptions("OnFilterRecord", accept);
}

void CDbTable::SetOnFilterRecord(FilterRecordEvent handler) {
  if (!Active() || !Filtered()) {
    TClientDataSet::SetOnFilterRecord(std::move(handler));
    return;
  }
  const int recNo = RecNo();
  AsInternal([&] { TClientDataSet::SetOnFilterRecord(std::move(handler)); });
  if (recNo >= 1 && recNo <= RecordCount() && RecNo() != recNo) {
    AsInternal([&] { SetRecNo(recNo); });
  }
}

void CDbTable::DataEvent(TDataEvent event, intptr_t info) {
  TClientDataSet::DataEvent(event, info);
  if ((event == TDataEvent::deDataSetChange || event == TDataEvent::deLayoutChange) &&
      !ControlsDisabled()) {
    DoDataChange();
  }
}

// --- field events -------------------------------------------------------------------------------

void CDbTable::HookFieldEvents() {
  using Hooks = CDbTableFieldHooks;
  // A field kept over a close holds this object's handlers still (FieldHooksAssignedAnew): they
  // are not made again on every open. The three are assigned here only, together, and a field
  // made new loses them together (TField::Reset): one that holds this object's validation holds
  // the other two.
  for (int i = 0; i < FieldCount(); ++i) {
    TField& f = Field(i);
    if (Hooks::Holds<Hooks::Validate>(f.OnValidate, this)) continue;
    f.OnValidate = Hooks::Validate{this};
    f.OnChange = Hooks::Change{this};
    f.OnSetText = Hooks::SetText{this};
  }
}

void CDbTable::HandleFieldValidate(TField& field) {
  if (Internal) return;
  // While archived rows are shown, a new row may not refer to an archived object.
  if (State() == TDataSetState::dsInsert && ArchiveActive &&
      Filter().find(ArchiveFilter) == std::string::npos) {
    for (const CDbTableArchiveRefField& ref : ArchiveRefFields) {
      if (ref.Field != field.FieldName()) continue;
      Variant value = field.NewValue();
      if (value.IsNullOrEmpty()) break;
      bool archived = false;
      GetAppManager()->GetTableInstanceMgr()->IsReferenceArchived(this, Variant(ref.DestObj), value,
                                                                  archived);
      if (archived) throw EPlain("Archivierten kann nichts hinzugefügt werden.");
      break;
    }
  }
  DoFieldValidate(field);
}

void CDbTable::HandleFieldChange(TField& field) {
  if (Internal || SearchMode) return;
  if (!FieldChanged(field, CurrentValues())) return;
  DoFieldChange(field);
  if (CDbTableFieldValue* entry = CurValues->FindAt(field.Index(), field.FieldName())) {
    entry->SetValue(field.Value());
  }
}

void CDbTable::HandleFieldSetText(TField& field, const std::string& entered) {
  std::string text = entered;
  if (!Internal) {
    switch (field.DataType()) {
      case ftDate:
        text = NormalizeDateText(text);
        break;
      case ftDateTime:
      case ftTimeStamp:
        text = NormalizeDateTimeText(text);
        break;
      case ftTime:
        text = NormalizeTimeText(text);
        break;
      case ftBCD:
      case ftFMTBcd: {
        const char separator = FormatSettings().ThousandSeparator;
        text.erase(std::remove(text.begin(), text.end(), separator), text.end());
        break;
      }
      default:
        break;
    }
    DoFieldSetText(field, text);
  }
  if (field.Required() && text.empty()) {
    field.Clear();
  } else {
    field.SetAsString(text);
  }
}

// --- the current row's values ------------------------------------------------------------------

void CDbTable::TakeCurValues() {
  curValuesPending_ = false;
  curValuesRow_ = CurrentRecord();
  if (curValuesRow_ != nullptr && RowBuffer == nullptr) {
    // Walking through the rows costs no copy of each: the row is read when an edit needs it.
    // Calculated values belong to the row the cursor shows and are kept as they are now.
    curValuesCalc_.clear();
    if (!CalcColumns->Empty() || !LookupColumns->Empty()) {
      // Read where the data set keeps them for the row it shows (this object serves no reads of
      // its own without a row buffer).
      for (int i = 0; i < FieldCount(); ++i) {
        const TField& f = Field(i);
        if (f.FieldKind() != TFieldKind::fkData) curValuesCalc_.push_back(ShownCalcValue(f));
      }
    }
    curValuesPending_ = true;
    return;
  }
  curValuesRow_ = nullptr;
  SnapshotValues(*CurValues);
}

const CDbTableFieldValues& CDbTable::CurrentValues() {
  if (!curValuesPending_) return *CurValues;
  curValuesPending_ = false;
  // The entries of the last snapshot are taken again when they are those of the same fields
  // (the usual case: the same columns, row after row).
  const bool same = HoldsEntriesOfFields(*CurValues);
  if (!same) CurValues->Clear();
  size_t calc = 0;
  for (int i = 0; i < FieldCount(); ++i) {
    const TField& f = Field(i);
    Variant value;
    if (f.FieldKind() == TFieldKind::fkData) {
      curValuesRow_->ValueInto(static_cast<size_t>(i), value);
    } else if (calc < curValuesCalc_.size()) {
      value = curValuesCalc_[calc++];
    }
    if (value.IsEmpty()) value = Variant::Null();
    if (same) {
      CDbTableFieldValue& entry = (*CurValues)[i];
      entry.SetRequired(f.Required() ? 1 : 0);
      entry.SetValue(value);
    } else {
      CurValues->Add(f.FieldName(), f.DataType(), f.Required() ? 1 : 0).SetValue(value);
    }
  }
  curValuesRow_ = nullptr;
  return *CurValues;
}

void CDbTable::BeforeRowsChange() {
  // The remembered row is about to change or go: a compact one is kept as a copy of its bytes
  // (most objects close without a field change that would read it), any other is read now.
  if (curValuesPending_ && curValuesRow_ != &curValuesKept_) {
    if (curValuesRow_->IsCompact()) {
      curValuesKept_ = curValuesRow_->CompactCopy();
      curValuesRow_ = &curValuesKept_;
    } else {
      CurrentValues();
    }
  }
  TClientDataSet::BeforeRowsChange();
}

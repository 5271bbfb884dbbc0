// The table object: column definitions, field creation, value lists, sorting, copies and creation
// by class name.
#include "framework/CDbObjects.h"
#include "framework/CDbTableColumns.h"
#include "framework/CStatementDefinition.h"
#include "platform/base/ScopeGuard.h"

namespace {

std::vector<std::string> NamesOf(const Variant& fields) {
  std::vector<std::string> names;
  if (fields.IsArray()) {
    for (const Variant& v : fields.Items()) names.push_back(v.ToString());
  } else if (!fields.IsNullOrEmpty()) {
    names.push_back(fields.ToString());
  }
  return names;
}

}  // namespace

// --- column definitions --------------------------------------------------------------------------

void CDbTable::AddColumn(const std::string& name, TFieldType fieldType, int size, int scale) {
  Columns->Add(name, fieldType, size, scale);
}

void CDbTable::AddCalcColumn(const std::string& name, TFieldType fieldType, int size, int scale) {
  CalcColumns->Add(name, fieldType, size, scale);
}

void CDbTable::AddLookupColumn(const std::string& name, const std::string& keyFields,
                               const std::string& lookupKeyFields,
                               const std::string& lookupResultField, TFieldType fieldType,
                               TDataSet* lookupDataSet, int size, int scale, bool lookupCache) {
  LookupColumns->AddLookup(name, keyFields, lookupKeyFields, lookupResultField, fieldType,
                           lookupDataSet, size, scale, lookupCache ? 1 : 0);
}

void CDbTable::ClearCalcColumns() { CalcColumns->Clear(); }

void CDbTable::CreateDataSetFromColumns() {
  // The definitions come from the columns directly: a packet written only to be parsed again
  // cost more than the rest of defining a catch-up's data sets.
  std::vector<TFieldDef> defs = FieldDefsOfColumns(*Columns);
  AsInternal([this, &defs] { CreateDataSet(std::move(defs)); });
}

void CDbTable::AddColumnFromFieldDef(const TFieldDef& def, const std::string& name) {
  const std::string& columnName = name.empty() ? def.Name : name;
  if (def.DataType == ftBCD || def.DataType == ftFMTBcd) {
    Columns->Add(columnName, def.DataType, def.Precision, def.Size);
  } else {
    Columns->Add(columnName, def.DataType, def.Size, 0);
  }
}

void CDbTable::AddColumnFromField(const TField& field, const std::string& name) {
  const std::string& columnName = name.empty() ? field.FieldName() : name;
  if (field.DataType() == ftBCD || field.DataType() == ftFMTBcd) {
    Columns->Add(columnName, field.DataType(), field.Precision(), field.Size());
  } else {
    Columns->Add(columnName, field.DataType(), field.Size(), 0);
  }
}

void CDbTable::DefineColumnsFromQuery(bool /*fromFieldDefs*/, bool keepDataSet) {
  if (!keepDataSet) {
    AsInternal([this] { Close(); });
    ClearFields();
    FieldDefs().clear();
  }
  Columns->Clear();
  // The query's fields are its field definitions: both ways give the same columns.
  for (const TFieldDef& def : Query->FieldDefs()) {
    AddColumnFromFieldDef(def, def.Name);
    Columns->operator[](Columns->Count() - 1).Required =
        IsExtraColumn(def.Name) ? 0 : (def.Required ? 1 : 0);
  }
  for (const auto& c : *CalcColumns) Columns->Add(c->Name, c->FieldType, c->Size, c->Scale);
  for (const auto& c : *LookupColumns) Columns->Add(c->Name, c->FieldType, c->Size, c->Scale);
  if (!keepDataSet) {
    CreateDataSetFromColumns();
    AsInternal([this] {
      if (!Active()) Open();
    });
  }
}

void CDbTable::CreateFields() {
  TClientDataSet::CreateFields();
  int place = 0;
  for (const auto& c : *Columns) {
    // The columns' fields lie in the columns' order: looked up by name only when not.
    TField* at = place < FieldCount() ? &Field(place) : nullptr;
    ++place;
    const bool inPlace = at != nullptr && at->FieldName() == c->Name;
    TField& f = inPlace ? *at : FieldByName(c->Name);
    // A field without a label of its own shows its name: the column's, usually (the field in
    // place has the column's name byte for byte).
    if ((!inPlace || f.HasOwnDisplayLabel()) && f.DisplayLabel() != c->Name) {
      f.SetDisplayLabel(c->Name);
    }
    f.SetRequired(c->Required != 0);
    f.SetVisible(c->Visible != 0);
    if (f.DataType() == ftBCD || f.DataType() == ftFMTBcd) {
      f.SetDisplayFormat(BcdDisplayFormat(f.Precision(), f.Size()));
    }
  }
  for (const auto& c : *CalcColumns) {
    TField& f = FieldByName(c->Name);
    f.SetFieldKind(TFieldKind::fkCalculated);
    f.SetRequired(false);
  }
  for (const auto& c : *LookupColumns) {
    TField& f = FieldByName(c->Name);
    const auto& lookup = static_cast<const CDbTableColumnLookup&>(*c);
    f.SetFieldKind(TFieldKind::fkLookup);
    f.SetRequired(false);
    f.SetLookupDataSet(lookup.LookupDataSet);
    f.SetLookupKeyFields(lookup.LookupKeyFields);
    f.SetKeyFields(lookup.KeyFields);
    f.SetLookupResultField(lookup.LookupResultField);
    f.SetLookupCache(lookup.LookupCache != 0);
  }
  HookFieldEvents();
}

// --- value lists
// -----------------------------------------------------------------------------------

bool CDbTable::HoldsEntriesOfFields(const CDbTableFieldValues& values) const {
  if (values.Count() != FieldCount()) return false;
  for (int i = 0; i < FieldCount(); ++i) {
    const TField& f = Field(i);
    const CDbTableFieldValue& entry = values[i];
    if (entry.Name() != f.FieldName() || entry.VarType() != VarTypeOfFieldType(f.DataType())) {
      return false;
    }
  }
  return true;
}

void CDbTable::SnapshotValues(CDbTableFieldValues& values) const {
  // The entries of the last snapshot are written over when they are those of the same fields
  // (an edit after an edit of the same object): no entry is made anew.
  const bool same = HoldsEntriesOfFields(values);
  if (!same) values.Clear();
  for (int i = 0; i < FieldCount(); ++i) {
    TField& f = Field(i);
    if (same) {
      CDbTableFieldValue& entry = values[i];
      entry.SetRequired(f.Required() ? 1 : 0);
      entry.SetValue(f.Value());
    } else {
      values.Add(f.FieldName(), f.DataType(), f.Required() ? 1 : 0).SetValue(f.Value());
    }
  }
}

void CDbTable::ReadRowValues(const std::vector<std::string>& fields, CDbTableFieldValues& values,
                             const std::vector<Variant>* buffer) {
  TValueRestorer rowBuffer(RowBuffer, buffer);
  values.Clear();
  for (const std::string& name : fields) {
    TField& f = FieldByName(name);
    values.Add(f.FieldName(), f.DataType(), f.Required() ? 1 : 0).SetValue(f.Value());
  }
}

// --- sorting
// ---------------------------------------------------------------------------------------

void CDbTable::SortBy(const Variant& fields, bool descending) {
  if (IsEditing(State())) return;
  std::vector<std::string> names = NamesOf(fields);
  if (names.empty()) return;
  if (InTransaction || TableName.empty() || !Stmt) {
    SortLocal(fields, descending);
  } else {
    Stmt->ClearSorts();
    bool allAttributes = true;
    for (const std::string& name : names) {
      Stmt->AddSort(name, descending ? 1 : 0);
      if (Stmt->ReadAttribute(name) == nullptr) allAttributes = false;
    }
    if (allAttributes) {
      Reopen();
    } else {
      SortLocal(fields, descending);
    }
  }
  Sorted = 1;
  SortFields = fields;
}

void CDbTable::SortLocal(const Variant& fields, bool descending) {
  if (IsEditing(State()) || !Active()) return;
  std::vector<std::string> names = NamesOf(fields);
  if (names.empty()) return;
  DisableControls();
  // Enabling runs the deferred data event, whose failure the caller sees on the normal path.
  TScopeExit enable([this] { EnableControls(); });
  if (StoredRecordCount() > 1) {
    CDbTableSortBuffers buffers;
    for (int i = 0; i < StoredRecordCount(); ++i) {
      CDbTableRawRow raw = StoredRecord(i).CopyValues();
      CDbTableFieldValues keys;
      ReadRowValues(names, keys, &raw);
      buffers.Add(i + 1, std::move(keys), std::move(raw));
    }
    buffers.SortEntries();
    AsInternal([&] {
      EmptyDataSet();
      for (int index : buffers.WriteBackOrder(descending)) {
        AppendRecordDirect(std::move(buffers[index].Raw));
      }
    });
  }
  AsInternal([this] { First(); });
  enable.Run();
  Sorted = 1;
  SortFields = fields;
}

bool CDbTable::FindSortedPosition(const Variant& fields, const Variant& values, int& position) {
  position = 0;
  std::vector<std::string> names = NamesOf(fields);
  // The searched values, typed after the values given; field and value lists must match.
  CDbTableFieldValues search;
  if (fields.IsArray() && values.IsArray() && fields.Items().size() == values.Items().size()) {
    for (size_t i = 0; i < names.size(); ++i) {
      const Variant& v = values.Items()[i];
      search.AddTyped(names[i], VarTypeOfValue(v)).SetValue(v);
    }
  } else if (!fields.IsArray() && !values.IsArray() && names.size() == 1) {
    search.AddTyped(names[0], VarTypeOfValue(values)).SetValue(values);
  }
  if (!Active() || IsEmpty()) return false;
  // Every row visited is read into the same entries: the fields are looked up by name at the
  // first row, and each entry takes the next row's value in place (its name, type and required
  // mark are those of its field, row after row).
  std::vector<TField*> keyFields;
  CDbTableFieldValues keys;
  bool resolved = false;
  CDbSortedPosition result = ::FindSortedPosition(RecordCount(), [&](int recNo) {
    TValueRestorer rowBuffer(RowBuffer, RecordValues(recNo));
    if (!resolved) {
      keyFields.reserve(names.size());
      for (const std::string& name : names) keyFields.push_back(&FieldByName(name));
      for (TField* f : keyFields) keys.Add(f->FieldName(), f->DataType(), f->Required() ? 1 : 0);
      resolved = true;
    }
    for (size_t i = 0; i < keyFields.size(); ++i) {
      keys[static_cast<int>(i)].SetValue(keyFields[i]->Value());
    }
    return search.Compare(keys);
  });
  if (result.LastVisited > 0) SetRecNo(result.LastVisited);
  position = result.Position;
  return result.Found;
}

int CDbTable::GetSortedPosition(const Variant& fields, const Variant& values) {
  int position = 0;
  FindSortedPosition(fields, values, position);
  return position;
}

// --- copies and creation by class name
// -------------------------------------------------------------

std::unique_ptr<CDbTable> CDbTable::CreateCopy(bool withData, bool withFieldProps) {
  auto copy = std::make_unique<CDbTable>();
  for (const auto& c : *Columns) {
    if (CalcColumns->Find(c->Name) != nullptr || LookupColumns->Find(c->Name) != nullptr) continue;
    copy->AddColumn(c->Name, c->FieldType, c->Size, c->Scale);
  }
  for (const auto& c : *CalcColumns) copy->AddCalcColumn(c->Name, c->FieldType, c->Size, c->Scale);
  for (const auto& c : *LookupColumns) {
    const auto& l = static_cast<const CDbTableColumnLookup&>(*c);
    copy->AddLookupColumn(l.Name, l.KeyFields, l.LookupKeyFields, l.LookupResultField, l.FieldType,
                          l.LookupDataSet, l.Size, l.Scale, false);
  }
  copy->CreateDataSetFromColumns();
  if (withData) CopyRows(*this, *copy);
  if (withFieldProps) {
    for (int i = 0; i < copy->FieldCount(); ++i) {
      TField& f = copy->Field(i);
      if (TField* from = FindField(f.FieldName())) {
        f.SetRequired(from->Required());
        f.SetReadOnly(from->ReadOnly());
        f.SetVisible(from->Visible());
      }
    }
  }
  return copy;
}

std::unique_ptr<CDbTable> CreateDbTableByClassName(const std::string& className) {
  CDbTableFactory factory = FindDbTableClass(className);
  if (!factory) return nullptr;
  return factory();
}

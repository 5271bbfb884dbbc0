// Row snapshots of a table object and the copying of rows between table objects.
#include "framework/CDbObjects.h"
#include "framework/CDbTableColumns.h"

namespace {

bool InNames(const std::string& names, const std::string& name) {
  for (const std::string& n : SplitFieldNames(names)) {
    if (n == name) return true;
  }
  return false;
}

void AppendName(std::string& names, const std::string& name) {
  if (!names.empty()) names += ";";
  names += name;
}

}  // namespace

void CDbTableDataSafe::Clear() {
  Saved = false;
  Rows.clear();
  RequiredNames.clear();
  ReadOnlyNames.clear();
  RecNo = 0;
  FilterWasOn = false;
}

void CDbTableDataSafe::Save(CDbTable& table) {
  Clear();
  RecNo = table.RecNo();
  FilterWasOn = !table.Filter().empty();
  // The store holds the rows the filter hides as well: they are read from there.
  SaveRows(table, 1);
  for (int i = 0; i < table.FieldCount(); ++i) {
    const TField& f = table.Field(i);
    if (f.Required()) AppendName(RequiredNames, f.FieldName());
    if (f.ReadOnly()) AppendName(ReadOnlyNames, f.FieldName());
  }
  Saved = true;
}

void CDbTableDataSafe::SaveRows(CDbTable& table, int fromSeqNo) {
  if (!table.Active()) return;
  for (int i = fromSeqNo < 1 ? 0 : fromSeqNo - 1; i < table.StoredRecordCount(); ++i) {
    // A copy: the stored row stays compact.
    std::vector<Variant> row = table.StoredRecord(i).CopyValues();
    for (int f = 0; f < table.FieldCount() && f < static_cast<int>(row.size()); ++f) {
      if (table.Field(f).FieldKind() != TFieldKind::fkData) row[f] = Variant();
    }
    Rows.push_back(std::move(row));
  }
}

void CDbTableDataSafe::AppendRows(CDbTable& table, bool resync) {
  for (const std::vector<Variant>& saved : Rows) {
    std::vector<Variant> row = saved;
    row.resize(table.FieldCount());
    for (int f = 0; f < table.FieldCount(); ++f) {
      if (table.Field(f).FieldKind() != TFieldKind::fkData) row[f] = Variant();
    }
    table.AppendRecordDirect(std::move(row));
  }
  if (resync && !table.IsEmpty()) table.First();
}

void CDbTableDataSafe::Restore(CDbTable& table) {
  if (!Saved) return;
  table.AsInternal([&] {
    if (CDbTable::IsEditing(table.State())) table.Cancel();
    // The rows are rebuilt in the structure the object has; a closed object gets its columns
    // first (a bound one from its SELECT, an unbound one from its definitions).
    if (!table.Active()) {
      if (!table.TableName.empty()) {
        table.DefineFieldsFromStmt();
      } else {
        table.CreateDataSetFromColumns();
      }
    }
    table.EmptyDataSet();
    AppendRows(table, true);
    for (int i = 0; i < table.FieldCount(); ++i) {
      TField& f = table.Field(i);
      f.SetRequired(InNames(RequiredNames, f.FieldName()));
      f.SetReadOnly(InNames(ReadOnlyNames, f.FieldName()));
    }
    if (RecNo > 0 && RecNo <= table.RecordCount()) table.SetRecNo(RecNo);
  });
  Clear();
}

void CDbTable::CopyRows(CDbTable& source, CDbTable& target) {
  CDbTableDataSafe safe;
  safe.Save(source);
  safe.Restore(target);
  safe.Clear();
}

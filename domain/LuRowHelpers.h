// Small helpers the domain's table objects share when they read and number their rows.
#pragma once

#include <string>

#include "framework/BsNumbers.h"
#include "framework/CDbObjects.h"
#include "platform/DateTime.h"
#include "platform/ScopeGuard.h"

// The next key of a table from the number counter named after it.
inline int LuNextKey(const std::string& counterName) {
  BsNumberInc numbers;
  return numbers.NextNumber(counterName, false);
}

// Whether the object stands on a row it can read: open, not empty and positioned on a row.
inline bool LuHasCurrentRow(const CDbTable& table) {
  return table.Active() && !table.IsEmpty() && table.RecNo() >= 1 &&
         table.RecNo() <= table.RecordCount();
}

// Whether the data set holds a row being edited or inserted.
inline bool LuIsEditing(const TDataSet& dataSet) {
  return dataSet.State() == TDataSetState::dsEdit || dataSet.State() == TDataSetState::dsInsert;
}

// A date column's value; 0 when it is Null.
inline TDateTime LuDateValue(const CDbTable& table, const char* column) {
  const TField& field = table.FieldByName(column);
  return field.IsNull() ? 0 : field.AsDateTime();
}

// Synchronises a detail or lookup with the master's current row, also while the master has its
// detail synchronisation switched off.
inline void LuSyncNow(CDbTable& master, CDbTable& detail) {
  TValueRestorer syncDetails(master.SyncDetailsOn, 1);
  master.SyncDetail(detail);
}

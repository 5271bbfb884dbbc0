// Small helpers the domain's table objects share when they read and number their rows.
#pragma once

#include <string>

#include "framework/BsNumbers.h"
#include "framework/CDbObjects.h"
#include "platform/DateTime.h"
#include "platform/Exceptions.h"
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

// The detail of class `className` that `owner` creates by class name and relates by
// `detailColumn` = `ownerColumn`, as a T; an error when the class registered under that name is
// no T.
template <class T>
T& LuTypedDetail(CDbTable& owner, const std::string& className, const char* detailColumn,
                 const char* ownerColumn, const std::string& relationName) {
  CDbTable& detail =
      owner.AddDetail(className, Variant(detailColumn), Variant(ownerColumn), relationName);
  auto* typed = dynamic_cast<T*>(&detail);
  if (typed == nullptr) throw EPlain("Die Klasse " + className + " ist nicht registriert.");
  return *typed;
}

// Small helpers the domain's table objects share when they read and number their rows.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "framework/BsNumbers.h"
#include "framework/CDbObjects.h"
#include "platform/base/DateTime.h"
#include "platform/base/Exceptions.h"
#include "platform/base/ScopeGuard.h"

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

// Runs `work` on every row of `table` from the first, and puts the cursor back on the row it stood
// on (also when `work` throws). Nothing when the table is closed or empty.
template <class F>
void LuForEachRow(CDbTable& table, F&& work) {
  if (!table.Active() || table.IsEmpty()) return;
  const int recNo = table.RecNo();
  TScopeExit back([&] {
    if (recNo >= 1 && recNo <= table.RecordCount()) table.SetRecNo(recNo);
  });
  for (table.First(); !table.Eof(); table.Next()) work();
  // On the normal path a failure of going back reaches the caller.
  back.Run();
}

// As LuForEachRow, for a walk whose `work` brings each detail it reads to the row itself (the
// holdings' detail getters, LuSyncNow, SyncDetail): an object in browse state with one row that
// stands on it is not moved, since a move there would only run the scroll's work again for the
// same row (a person's holding of a kind is mostly one row).
template <class F>
void LuForEachRowInPlace(CDbTable& table, F&& work) {
  if (table.Active() && table.State() == TDataSetState::dsBrowse && table.RecordCount() == 1 &&
      table.RecNo() == 1) {
    work();
    return;
  }
  LuForEachRow(table, work);
}

// As LuForEachRow, or `work` on the current row only (when there is one).
template <class F>
void LuForRows(CDbTable& table, bool currentRowOnly, F&& work) {
  if (currentRowOnly) {
    if (LuHasCurrentRow(table)) work();
    return;
  }
  LuForEachRow(table, work);
}

// Whether the data set holds a row being edited or inserted.
inline bool LuIsEditing(const TDataSet& dataSet) {
  return dataSet.State() == TDataSetState::dsEdit || dataSet.State() == TDataSetState::dsInsert;
}

// A date column's value; 0 when it is Null.
inline TDateTime LuDateValue(const CDbTable& table, const char* column) {
  // AsDateTime reads a Null as 0: one decoding of the value, not two.
  return table.FieldByName(column).AsDateTime();
}

// A column's value as a number, as the field converts it.
inline double LuFloatValue(const CDbTable& table, const char* column) {
  return table.FieldByName(column).AsFloat();
}

// A column's value as an integer, as the field converts it.
inline int LuIntValue(const CDbTable& table, const char* column) {
  return table.FieldByName(column).AsInteger();
}

// Sets a column to a value or, for Null, empties it.
inline void LuSetField(CDbTable& table, const char* column, const Variant& value) {
  table.FieldByName(column).SetValue(value);
}

// A field's number; 0 when it is Null.
inline double LuFloatOrZero(const TField& field) { return field.AsFloat(); }

// A column's number; 0 when it is Null.
inline double LuFloatOrZero(const CDbTable& table, const char* column) {
  return LuFloatOrZero(table.FieldByName(column));
}

// A field's date and time; 0 when it is Null.
inline TDateTime LuDateTimeOrZero(const TField& field) { return field.AsDateTime(); }

// The year of a date; 0 for an empty date (no year rather than the year of day 0).
inline int LuYearOrZero(TDateTime date) { return date > 0 ? YearOf(date) : 0; }

// A date without its time of day as a value for a statement's literal.
inline Variant LuDateLiteral(TDateTime date) { return Variant::FromDateTime(DateOf(date)); }

// A row at hand: the current row, or the row being inserted.
inline bool LuHasRowAtHand(const CDbTable& table) {
  return LuHasCurrentRow(table) || table.State() == TDataSetState::dsInsert;
}

// A date value without its time of day; 0 when it is Null or empty.
inline TDateTime LuDateOf(const Variant& value) {
  if (value.IsNullOrEmpty()) return 0;
  return DateOf(value.ToDateTime());
}

// The values of a column over all rows of `table` (hidden ones included), Null read as 0.
inline std::vector<Variant> LuColumnValues(CDbTable& table, const std::string& name) {
  const Variant values = table.GetColumnValues(name, true);
  if (values.IsArray()) return values.Items();
  if (values.IsNullOrEmpty()) return {};
  return {values};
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

// The object's master when the object is its detail and the master is a T; else, the first time
// it is asked, the detail of class `className` the object creates (LuTypedDetail). Kept in `slot`.
template <class T>
T& LuMasterOrDetail(CDbTable& owner, T*& slot, const std::string& className,
                    const char* detailColumn, const char* ownerColumn,
                    const std::string& relationName) {
  if (slot == nullptr) {
    if (owner.Relation != nullptr) slot = dynamic_cast<T*>(owner.Relation->Master);
    if (slot == nullptr) {
      slot = &LuTypedDetail<T>(owner, className, detailColumn, ownerColumn, relationName);
    }
  }
  return *slot;
}

// The lookup table `table` of `owner` (its row whose `lookupColumn` = the owner's `ownerColumn`),
// created and related the first time it is asked, and synchronised with the owner's current row.
inline CDbTable& LuLookup(CDbTable& owner, std::unique_ptr<CDbTable>& slot,
                          const std::string& table, const char* lookupColumn,
                          const char* ownerColumn) {
  if (!slot) {
    slot = CDbTable::CreateForTable(table, true, true);
    owner.AddRelation(*slot, Variant(lookupColumn), Variant(ownerColumn), table);
  }
  LuSyncNow(owner, *slot);
  return *slot;
}

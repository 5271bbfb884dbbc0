/*
 * Implements the two follow-up table objects and the free functions that write follow-ups. Both
 * classes are registered while the unit is loaded. LuBenutzerWVL creates its done-record and
 * interval table objects on first request and keeps them. It works out occurrence dates by
 * stepping whole months from the start date, and reads the earliest and latest done dates through
 * a separate aggregate query. DoBeforePost records the state that DoAfterPost later checks: after
 * an edit that changed the schedule, done-records whose dates no longer occur are deleted.
 * LuUpsertFollowUp reads the matching follow-ups and hands the first one, or none, to
 * LuPostFollowUp, which edits or appends.
 */
#include "domain/LuBenutzerWiedervorlagen.h"

#include <algorithm>
#include <memory>

#include "domain/LuRowHelpers.h"
#include "domain/LuStmtHelpers.h"
#include "framework/BsNumbers.h"
#include "framework/CDbTableColumns.h"
#include "framework/CStatementDefinition.h"
#include "framework/GlobalFunctions.h"
#include "platform/base/Clock.h"
#include "platform/base/FormatSettings.h"

namespace {

// Runs the registration during static initialisation of this unit; the constructors refer to this
// flag.
const bool registered = [] {
  LuBenutzerWiedervorlagenRegisterClasses();
  return true;
}();

// The interval id of a one-off follow-up.
constexpr int kOnce = 1;

}  // namespace

void LuBenutzerWiedervorlagenRegisterClasses() {
  RegisterDbTableClass("LuBenutzerWVL", [] { return std::make_unique<LuBenutzerWVL>(); });
  RegisterDbTableClass("LuBenutzerWVLErl", [] { return std::make_unique<LuBenutzerWVLErl>(); });
}

// --- LuBenutzerWVL
// ------------------------------------------------------------------------------------

LuBenutzerWVL::LuBenutzerWVL() {
  static_cast<void>(registered);
  SetTableName("LuBenutzerWVL");
}

// Created on the first call; later calls return the same detail.
CDbTable& LuBenutzerWVL::GetErl() {
  if (erl_ == nullptr) {
    erl_ = &AddDetail("LuBenutzerWVLErl", Variant("LuBenutzerWVLErlWVLId"),
                      Variant("LuBenutzerWVLId"), "LuBenutzerWVLErl");
  }
  return *erl_;
}

CDbTable& LuBenutzerWVL::GetIntervall() {
  if (intervall_ == nullptr) {
    // No class of that name: a plain table object on the catalogue.
    intervall_ = &AddDetail("", Variant("LuIntervallId"), Variant("LuBenutzerWVLIntervallId"),
                            "LuIntervall");
  }
  return *intervall_;
}

std::vector<std::string> LuBenutzerWVL::GetOccurrences(TDateTime from, TDateTime to) {
  std::vector<std::string> result;
  // A cursor before the first or past the last record counts as having no current follow-up.
  if (!Active() || RecNo() <= 0 || RecNo() > RecordCount()) return result;
  const TField& startField = FieldByName("LuBenutzerWVLDatumVon");
  const TDateTime start = startField.AsDateTime();
  const TDateTime end = FieldByName("LuBenutzerWVLDatumBis").AsDateTime();
  const TDateTime lower = from > 0 ? from : start;
  TDateTime upper = to;
  // With `to` 0 and no end date, the bound is 12 months after the later of today and the lower
  // bound's day. When `from` is also 0, the lower bound is the start date.
  if (upper <= 0) upper = end > 0 ? end : IncMonth(std::max(Date(), DateOf(lower)), 12);

  if (FieldByName("LuBenutzerWVLIntervallId").AsInteger() == kOnce) {
    // A one-off follow-up has only its start date as an occurrence, and only if that date lies in
    // [lower, upper).
    if (lower <= start && start < upper) result.push_back(startField.AsString());
    return result;
  }

  CDbTable& interval = GetIntervall();
  SyncDetail(interval);
  // The loop stops at the end date when that comes before the upper bound; otherwise it stops at
  // the upper bound.
  const TDateTime last = end > 0 && end < upper ? end : upper;
  // Each step gets the start's day of month rather than the previous occurrence's day.
  const int day = DayOf(start);
  TDateTime q = start;
  // The start is checked first, even when it lies beyond `last`. Occurrences before `lower` are
  // stepped over but not collected.
  do {
    if (lower <= q && q < upper) result.push_back(DateToStr(q));
    // Without an interval row, only the start is considered.
    if (interval.IsEmpty()) break;
    // An interval of no months would never advance (and a negative one would run backwards
    // for ever): such a follow-up occurs once, like a one-off one.
    const int months = interval.FieldByName("LuIntervallAnzMon").AsInteger();
    if (months <= 0) break;
    q = IncMonthKeepDay(q, months, day);
  } while (q <= last);
  return result;
}

TDateTime LuBenutzerWVL::DoneDate(const std::string& name, uint8_t aggregate) {
  if (!Active() || IsEmpty() || RecNo() <= 0) return 0;
  // A fresh table object restricted to this follow-up's id, whose only result is the aggregate of
  // the done dates under the column `name`.
  auto done = CDbTable::CreateForTable("LuBenutzerWVLErl", true, true);
  CStmt& stmt = *done->Stmt;
  const std::string& alias = done->TableAlias;
  LuAddAggregate(stmt, aggregate, name, alias, "LuBenutzerWVLErlDatum");
  stmt.AddAttribute("LuBenutzerWVLErlWVLId", true)
      .AddItem(itColumn, alias, Variant("LuBenutzerWVLErlWVLId"));
  stmt.AddLiteralCondition("LuBenutzerWVLErlWVLId", "=", FieldByName("LuBenutzerWVLId").Value());
  done->Open();
  return done->IsEmpty() ? 0 : done->FieldByName(name).AsDateTime();
}

TDateTime LuBenutzerWVL::GetMinDoneDate() { return DoneDate("MinDate", itMin); }

TDateTime LuBenutzerWVL::GetMaxDoneDate() { return DoneDate("MaxDate", itMax); }

bool LuBenutzerWVL::ScheduleChanged() const {
  for (const char* column :
       {"LuBenutzerWVLDatumVon", "LuBenutzerWVLDatumBis", "LuBenutzerWVLIntervallId"}) {
    const Variant before = GetOldValue(column);
    const Variant now = FieldByName(column).Value();
    // A change between Null and a value counts, and so does a change between two different values;
    // Null to Null does not.
    if (before.IsNull() != now.IsNull()) return true;
    if (!now.IsNull() && !(before == now)) return true;
  }
  return false;
}

void LuBenutzerWVL::PruneDoneRecords() {
  const TDateTime first = GetMinDoneDate();
  const TDateTime last = GetMaxDoneDate();
  std::vector<std::string> occurrences;
  // The bound is last + 1 because GetOccurrences excludes its upper bound, so the latest done date
  // can still match. With no done-records the list stays empty.
  if (first > 0 && last > 0) occurrences = GetOccurrences(first, last + 1);
  CDbTable& done = GetErl();
  done.First();
  while (!done.Eof()) {
    const std::string date = DateToStr(done.FieldByName("LuBenutzerWVLErlDatum").AsDateTime());
    // Done dates and occurrences are compared as date texts.
    if (std::find(occurrences.begin(), occurrences.end(), date) == occurrences.end()) {
      done.Delete();  // the cursor stands on the next row
    } else {
      done.Next();
    }
  }
  // Leaves the cursor on the first remaining done-record.
  done.First();
}

void LuBenutzerWVL::DoAfterInsert() {
  CDbTable::DoAfterInsert();
  // Each new row takes the next key of its table.
  FieldByName("LuBenutzerWVLId").SetValue(Variant(LuNextKey(TableName)));
}

void LuBenutzerWVL::DoBeforePost() {
  CDbTable::DoBeforePost();
  TField& end = FieldByName("LuBenutzerWVLDatumBis");
  // A one-off follow-up keeps no end date.
  if (FieldByName("LuBenutzerWVLIntervallId").AsInteger() == kOnce && !end.IsNull()) {
    end.SetValue(Variant::Null());
  }
  // Captured before the post, because DoAfterPost prunes only posts that began as an edit.
  postState_ = State();
}

void LuBenutzerWVL::DoAfterPost() {
  CDbTable::DoAfterPost();
  if (postState_ == TDataSetState::dsEdit && ScheduleChanged()) PruneDoneRecords();
}

// --- LuBenutzerWVLErl ----------------------------------------------------------------------------

LuBenutzerWVLErl::LuBenutzerWVLErl() {
  static_cast<void>(registered);
  SetTableName("LuBenutzerWVLErl");
}

void LuBenutzerWVLErl::DoAfterInsert() {
  CDbTable::DoAfterInsert();
  FieldByName("LuBenutzerWVLErlId").SetValue(Variant(LuNextKey(TableName)));
}

// --- writing a follow-up -------------------------------------------------------------------------

void LuPostFollowUp(CDbTable& followUp, const LuFollowUpColumns& columns,
                    const std::string& subject, const std::function<std::string()>& text) {
  if (LuHasCurrentRow(followUp)) {
    followUp.Edit();
  } else {
    followUp.Append();
  }
  for (const auto& [column, value] : columns) followUp.FieldByName(column).SetValue(value);
  followUp.FieldByName("LuBenutzerWVLBetreff").SetValue(Variant(subject));
  followUp.FieldByName("LuBenutzerWVLText").SetValue(Variant(text()));
  followUp.Post();
}

void LuUpsertFollowUp(int adviser, const LuFollowUpColumns& keys, const std::string& subject,
                      const std::function<std::string()>& text) {
  LuBenutzerWVL followUp;
  followUp.AddAllFieldsToStmt(false);
  CStmt& stmt = *followUp.Stmt;
  // An adviser below 1 selects the follow-ups whose adviser is Null.
  if (adviser > 0) {
    stmt.AddLiteralCondition("LuBenutzerWVLUserId", "=", Variant(adviser));
  } else {
    stmt.AddCondition("LuBenutzerWVLUserId", "", "", ckIsNull);
  }
  for (const auto& [column, value] : keys) stmt.AddLiteralCondition(column, "=", value);
  followUp.Reopen();
  // The first match becomes current, and LuPostFollowUp edits it; with no match, LuPostFollowUp
  // appends.
  if (!followUp.IsEmpty()) followUp.First();

  LuFollowUpColumns columns;
  columns.reserve(keys.size() + 1);
  // The adviser column is written only for a real adviser, so a new row for no adviser leaves it
  // unset.
  if (adviser > 0) columns.emplace_back("LuBenutzerWVLUserId", Variant(adviser));
  columns.insert(columns.end(), keys.begin(), keys.end());
  LuPostFollowUp(followUp, columns, subject, text);
}

// Users' follow-ups: reminders about a person or a holding on a date (a birthday, the expiry of
// an identity document, the end of a contract, a security price crossing a limit).
//
// A follow-up (LuBenutzerWVL) is one-off (interval 1) or recurs every LuIntervallAnzMon months
// of its interval from its start date, up to LuBenutzerWVLDatumBis when that is set. Each
// occurrence that has been dealt with is a done-record (LuBenutzerWVLErl) carrying the
// occurrence's date; a follow-up has no state column of its own. Persons, identity documents,
// holdings and security prices create and update follow-ups as a side effect, through
// LuUpsertFollowUp (a LuBenutzerWVL restricted to the follow-up's identifying columns) or, on a
// follow-up table object of their own, LuPostFollowUp: append a row or edit the current one, set
// the columns and post.
//
// When an edit moves a follow-up's dates or changes its interval, the done-records that are no
// longer occurrences of the new schedule are deleted; the others stay.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "framework/CDbObjects.h"
#include "platform/base/DateTime.h"

class LuBenutzerWVL : public CDbTable {
 public:
  LuBenutzerWVL();

  // The done-records of the current follow-up (a detail by LuBenutzerWVLErlWVLId) and its
  // interval (a plain table object on LuIntervall by LuIntervallId); created on first use,
  // owned by this object.
  CDbTable& GetErl();
  CDbTable& GetIntervall();

  // The occurrence dates of the current follow-up within [from, to), as date texts in the
  // process's short date format. From 0: from the start date; to 0: up to LuBenutzerWVLDatumBis,
  // else up to 12 months after the later of today and the start. Empty without a current row.
  // An interval of 0 or fewer months (or none) recurs never: the follow-up occurs once.
  std::vector<std::string> GetOccurrences(TDateTime from, TDateTime to);
  // The earliest and the latest done-record of the current follow-up, read from the database;
  // 0 without a current row or without done-records.
  TDateTime GetMinDoneDate();
  TDateTime GetMaxDoneDate();
  // Whether the edit changed LuBenutzerWVLDatumVon, LuBenutzerWVLDatumBis or
  // LuBenutzerWVLIntervallId (one of old and new Null, or both set and different).
  bool ScheduleChanged() const;
  // Deletes the done-records whose dates are no occurrences of the current schedule.
  void PruneDoneRecords();

 protected:
  void DoAfterInsert() override;
  void DoBeforePost() override;
  void DoAfterPost() override;

 private:
  TDateTime DoneDate(const std::string& name, uint8_t aggregate);

  CDbTable* erl_ = nullptr;        // owned through Details
  CDbTable* intervall_ = nullptr;  // owned through Details
  // The state (edit or insert) in which the last post began.
  TDataSetState postState_ = TDataSetState::dsInactive;
};

class LuBenutzerWVLErl : public CDbTable {
 public:
  LuBenutzerWVLErl();

 protected:
  void DoAfterInsert() override;
};

// A follow-up's columns with their values, in the order they are set.
using LuFollowUpColumns = std::vector<std::pair<std::string, Variant>>;

// Writes the follow-up `followUp` stands on (an open table object on LuBenutzerWVL): edits its
// current row, or appends one when it has none, sets `columns` in their order, then the subject
// and the text that `text` builds (after the append: building it may read other rows), and posts.
void LuPostFollowUp(CDbTable& followUp, const LuFollowUpColumns& columns,
                    const std::string& subject, const std::function<std::string()>& text);

// Inserts or updates the follow-up that the adviser and `keys` identify (an adviser below 1 is
// none: the follow-up's adviser is Null): reads the follow-ups with those values and writes the
// first one, or a new one, with the adviser (when there is one), the keys, subject and text as
// LuPostFollowUp writes them.
void LuUpsertFollowUp(int adviser, const LuFollowUpColumns& keys, const std::string& subject,
                      const std::function<std::string()>& text);

// Registers LuBenutzerWVL and LuBenutzerWVLErl by class name (also done when the unit is
// loaded).
void LuBenutzerWiedervorlagenRegisterClasses();

// The change marks of the income-tax assessments: how a change of a holding or of a person tells
// Levyguard, which recalculates only what is marked, what to recalculate. Every mark of the
// system is written here.
//
// A mark belongs to the change that causes it. Inside an open server transaction it waits in the
// transaction's before-commit work and is written just before the COMMIT, after the change's
// rows: Levyguard sees the change and its mark together or neither, and a program killed or cut
// off in between leaves neither. Outside a transaction it is written at once, in a transaction of
// its own.
//
// A mark is one UPDATE on the assessments' keys that sets the flag whatever their other columns
// hold, so that a recalculation that has just written them cannot make it match nothing. It is
// written on an assessment that is marked already as well: the row lock of that UPDATE is what
// makes a recalculation that starts before the change's COMMIT wait for it and see it.
//
// A missing assessment of a person and year is created under a lock on the rows of the persons
// it links (in key order), after looking for it again with a read that sees what other programs
// committed meanwhile, so that two programs never create two assessments of one person and year.
// A spouse is linked only where that read finds no assessment of the spouse's for the year. The
// assessment and its link rows are written in the same transaction, each person linked once.
#pragma once

#include <string>
#include <vector>

class CStmt;

// The assessment's column that marks it as changed (1) for Levyguard; clearing it claims the
// assessment for a recalculation.
inline constexpr const char* kLuEStMarkColumn = "LuEStVeranlagungGeaendert";

// The assessments Levyguard recalculates: marked and calculated automatically. As a condition on
// LuEStVeranlagung's columns (without alias), and as the restriction of a statement on it.
std::string LuEStMarkedCondition();
void LuRestrictToMarked(CStmt& stmt);

// The claim of a recalculation: clears the mark of the assessment only where it is still set and
// the assessment is calculated automatically, so that one row changed means the caller has it.
std::string LuEStClaimSql(int assessmentId);
// The claim of several in MariaDB's dialect: the marked ones among `ids` locked in key order by
// one read that passes over rows another session holds, then cleared by one UPDATE.
std::string LuEStClaimLockSql(const std::vector<int>& ids);
std::string LuEStClaimAllSql(const std::vector<int>& ids);
// The persons of the marked assessments: rows (assessment, person), in key order.
std::string LuEStMarkedPersonsSql();

// Restricts `stmt` (on LuEStVeranlagung) to the assessments the person takes part in: EXISTS
// "Stmt_LuPersEstVeranlagung", a link row (table and alias LuPersEStVeranlagung) of the person
// ("Val_LuPersEStVeranlPersId") for the assessment.
void LuRestrictToPersonsAssessments(CStmt& stmt, int personId);

// Marks the assessments with these keys as changed. Nothing for an empty list.
void LuEStMarkAssessments(const std::vector<int>& assessmentIds);

// Marks the person's assessments of the years as changed and creates the missing ones (changed,
// calculated automatically, provident expenses not reduced) with a link row of the person and,
// with `linkSpouses`, one of each spouse the person's marriage relations name who has no
// assessment of that year yet: a person is never in two assessments of one year. Nothing for a
// person <= 0 or no years.
void LuEStMarkPersonYears(int personId, const std::vector<int>& years, bool linkSpouses);
// The same, linking the spouses as the option "PrmEStPartner" says; the option is read only when
// an assessment is created, so that marking existing ones reads nothing more.
void LuEStMarkPersonYears(int personId, const std::vector<int>& years);

// Marks every assessment of the persons (a marriage stored or removed: whom their assessments
// should take in). Nothing for no person.
void LuEStMarkPersonsAssessments(std::vector<int> personIds);

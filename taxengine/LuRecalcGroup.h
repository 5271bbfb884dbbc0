// One group of recalculations: the assessments Levyguard recalculates in one server transaction,
// read in its snapshot and written at its end.
//
// The worker creates one for each try of a group, right before the transaction, and hands it to
// the assessment (LuEStVeranlagung::JoinGroup), which hands it on to the asset manager of its
// persons' positions. What belongs to the group lives here and nowhere else:
// - its persons: the first read of the holdings reads those of all of them (each person's
//   holdings a restriction of their own), and the holdings the asset manager opened for a person
//   stay open for the person's next assessment of the group;
// - what the recalculations read besides the holdings (options, rates, templates, catalogue
//   rows: its pass cache, open as long as the group), read at first use after the claims, in the
//   group's snapshot;
// - whether its assessments' rows were read ahead (one statement for all of them before the
//   first loads);
// - its writes (LuGroupWrites), kept while it runs and written just before its COMMIT.
// Nothing of it outlives the group: the next group reads everything anew. A rollback to the
// savepoint after the claims restarts the group (Restart): what was read or kept since goes, and
// the holdings are read anew, as for a new group.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "domain/LuGlobalFunctions.h"
#include "taxengine/LuGroupWrites.h"

class CDbTable;

class LuRecalcGroup {
 public:
  // `persons`: the persons whose holdings the group reads (as the queue saw them; each
  // recalculation loads its own). Opens the group's pass cache.
  explicit LuRecalcGroup(std::vector<int> persons);
  LuRecalcGroup(const LuRecalcGroup&) = delete;
  LuRecalcGroup& operator=(const LuRecalcGroup&) = delete;

  const std::vector<int>& Persons() const { return persons_; }
  // The persons whose assessments the group claimed (set after the claims): their holdings'
  // catch-ups may run ahead of their own recalculations. Empty: none run ahead.
  void NoteClaimedPersons(std::vector<int> persons) { claimedPersons_ = std::move(persons); }
  const std::vector<int>& ClaimedPersons() const { return claimedPersons_; }
  // Whether a catch-up run ahead for another person than the one being recalculated failed: the
  // failure is not that recalculation's, and the group begins again without running ahead.
  void NoteCatchUpAheadFailed() const { catchUpAheadFailed_ = true; }
  bool CatchUpAheadFailed() const { return catchUpAheadFailed_; }

  // The group begins again after its writes were rolled back to the savepoint: the kept writes
  // go, the assessments' and the holdings' rows are read anew. Starts() counts the beginnings (1
  // for a group never restarted): a member that saw another count reads anew.
  void Restart();
  uint64_t Starts() const { return starts_; }

  // The writes kept for the group's end.
  LuGroupWrites& Writes() { return writes_; }

  // Reads the catalogues every recalculation of the group asks for (the options of the current
  // user and the global ones, the templates with their years and texts, the position and other
  // income groups' kinds, the currencies) in one statement, in the group's snapshot, into its
  // pass cache: each reader (LuGetParam, the template's lookup, LuIndexCurrencyId, the euro's
  // rate ...) then finds there what its own statement would have read. Called after the claims.
  // On a server speaking SQL Server's dialect it reads nothing: each reader reads its own.
  // `tracer` traces the statement as its own.
  void ReadCatalogues(CDbTable& tracer);
  // The statement of ReadCatalogues for the options of `userId`.
  static std::string CataloguesSql(int userId);

  // Whether the assessments' rows were read ahead since the group's last beginning.
  bool AssessmentsReadAhead() const { return assessmentsRead_; }
  void NoteAssessmentsReadAhead(bool read) { assessmentsRead_ = read; }

 private:
  std::vector<int> persons_;
  std::vector<int> claimedPersons_;
  mutable bool catchUpAheadFailed_ = false;
  uint64_t starts_ = 1;
  bool assessmentsRead_ = false;
  LuGroupWrites writes_;
  LuPassCache cache_;
};

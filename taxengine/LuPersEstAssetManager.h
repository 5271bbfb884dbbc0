// The bridge from the holdings to the tax engine: for one person, position and year the sum of
// what the holding kinds report.
//
// The manager holds one object of each kind that supplies tax values, created by class name in a
// fixed order (securities, bank deposits, building-savings contracts, insurance policies, fund
// shares, property shares, other income and expenses; loans supply no position of their own). A
// kind whose class is not registered is skipped: without any kind every sum is 0.
//
// A kind is opened for the person only when a position it supplies is asked for, and once per
// person per recalculation: SetPerson(0), which starts the positions of a person, makes every kind
// read its rows, and the rows of their details, anew at its next use, so that a later recalculation
// of the same person sees the holdings as they are then, not as an earlier one read them. At the
// first use in a round the rows of every kind and of their details are read in one statement
// (CDbReadAhead), which the kinds' openings then take from memory. Opened,
// a kind first runs its catch-up step (LuPersAssetBasis::CatchUp: the running accounts' postings
// and the securities' savings purchases up to today, written and marked in the transaction the
// recalculation runs in); the reading after it writes nothing. At its first use for a year a kind
// answers every position it supplies from one walk over its rows (GetTaxValues); the later
// positions of the same person and year are taken from those answers.
//
// Inside a group (JoinGroup: the recalculations of one server transaction, which read one
// snapshot, LuRecalcGroup) a new round for the person of the round before keeps that person's kinds
// open: the holdings read for one assessment of a person serve the person's other assessments of
// the group. Another group, a group begun again (LuRecalcGroup::Restart), the end of the group or
// another person reads them anew. The first read of a group reads the holdings of every person of
// the group in the same statement (each person's holdings a restriction of their own,
// CDbReadAhead's variants); the other persons' kinds then open from memory while nothing wrote to
// the tables read. So that their catch-ups do not write to those tables after it, the catch-ups of
// the group's claimed persons run before that read, at the first person's first use, and not
// again at each person's own opening in the group. They open from one read of the group, and what
// the running accounts' catch-ups write is kept until the last of them ran and then written
// together (LuLaufkontoGroupWrites: one statement per table, travelling with the group's read
// that follows), so that no catch-up's write drops the rows read for the persons after it.
//
// Each kind's statement is built once: its columns at the first preparation, and the restriction
// to the person once, after which only the person's value in it changes from one person to the
// next (the manager's objects are its own: nobody else changes their statements).
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "domain/LuPersAssets.h"

class CDbReadAhead;
class CDbTable;
class CStmt;
class LuRecalcGroup;

class LuPersEstAssetManager {
 public:
  LuPersEstAssetManager();
  ~LuPersEstAssetManager();
  LuPersEstAssetManager(const LuPersEstAssetManager&) = delete;
  LuPersEstAssetManager& operator=(const LuPersEstAssetManager&) = delete;

  // The person the kinds are opened for; 0 (none) also starts a new round (see above).
  void SetPerson(int personId);
  int GetPerson() const { return personId_; }
  // The sum over the kinds that supply `position` of their amounts for the person and year; 0
  // when no kind supplies it (a number outside 0 to 255 never is).
  double GetTaxValue(int position, int year);

  // The group the following rounds belong to (nullptr: none, each round reads anew); the group's
  // persons' holdings are read with the first person's. Joining, even the same group again, is
  // a new group: nothing read before stays for it.
  void JoinGroup(const LuRecalcGroup* group);

  // The class names of the kinds, in the order they are asked.
  static const std::vector<std::string>& KindClassNames();

 private:
  // A literal in a kind's statement (or in a sub-select of it) that holds the person: the value
  // of the attribute `Name` of `Stmt`.
  struct PersonLiteral {
    CStmt* Stmt;
    std::string Name;
  };
  struct Kind {
    std::unique_ptr<CDbTable> Object;   // empty when the class is not registered
    LuPersAssetBasis* Asset = nullptr;  // the object as a holding; nullptr when it is none
    bool OpenedThisRound = false;
    int PreparedFor = 0;         // the person the read-ahead prepared it for, until it opens
    LuTaxPositionSet Positions;  // what the kind supplies
    int ValuesYear = 0;          // the year Values answer; 0: none yet
    LuTaxValues Values{};
    // The pass cache's key of the mark that the kind's catalogues were read in this pass.
    std::string CataloguesKey;
    // The statement: whether its columns were added, the person it is restricted to (0: none
    // yet), and the literals in it that hold that person, found at the first restriction
    // (RestrictKind); when none could be told apart, the restriction is built anew each time.
    bool ColumnsAdded = false;
    int RestrictedTo = 0;
    bool PersonLiteralsSought = false;
    std::vector<PersonLiteral> PersonLiterals;
  };
  // Prepares every kind not yet opened for the person in this round (its details closed, its
  // statement restricted to the person) and reads all their rows and details in one statement,
  // which their openings then take from memory.
  void ReadKindsAhead();
  // Reads the rows of `roots` for the person and for `others` in one statement (each person's a
  // variant of its own) and notes them as the group's read.
  void ReadGroup(const std::vector<CDbTable*>& roots, const std::vector<int>& others,
                 uint64_t group);
  // At the group's first read: the catch-ups of every claimed person of the group, before the
  // holdings are read for all of them, so that no later catch-up drops rows of that read; the
  // running accounts' writes kept and handed over together after the last of them. Whether the
  // read made for them still holds (nothing was written). When the round's own person's
  // catch-ups write nothing, the others catch up at their own opening.
  bool CatchUpGroupAhead(const std::vector<int>& others, uint64_t group);
  // Whether the person's catch-ups ran ahead in the group the manager works in now.
  bool CaughtUpAhead(int personId);
  // Whether a write since the last read dropped rows of a kind that catches up.
  bool CatchUpKindSpoiled();
  // Closes the kind's details (keeping the pass's catalogues) and restricts it to `personId`.
  void PrepareKind(Kind& kind, int personId);
  // Restricts the kind's statement to `personId`: the first time as the holding builds its
  // restriction, then by changing the person's value in it.
  static void RestrictKind(Kind& kind, int personId);
  // Restricts the holding's statement to `personId` (RestrictToPerson) and returns the literals
  // in it that hold the person: those that follow the person when the restriction is built for
  // another one while every other literal stays, checked by the statement's text. Empty when the
  // person cannot be told apart so (the statement is restricted to `personId` all the same).
  static std::vector<PersonLiteral> FindPersonLiterals(LuPersAssetBasis& holding, int personId);

  // Makes every kind read its rows anew at its next use.
  void StartRound();
  // The number of the group the manager works in now, counted by this manager (a new one at each
  // JoinGroup and each beginning of the group again); 0 outside a group.
  uint64_t GroupNow();

  std::vector<Kind> kinds_;
  int personId_ = 0;
  const LuRecalcGroup* group_ = nullptr;
  uint64_t groupStarts_ = 0;    // the group's beginnings the manager saw
  uint64_t groupsSeen_ = 0;     // the groups (and their beginnings) the manager saw
  uint64_t roundGroup_ = 0;     // the group the round began in; 0: none
  int keptPerson_ = 0;          // after SetPerson(0) in a group: the person whose kinds stay open
  uint64_t batchGroup_ = 0;     // the group whose persons' holdings the read-ahead holds
  std::set<int> batchPersons_;  // the persons whose rows that read brought
  uint64_t spoiledGroup_ = 0;   // a group whose writes dropped that read's rows: persons read alone
  uint64_t caughtUpGroup_ = 0;  // the group whose persons' catch-ups ran ahead
  std::set<int> caughtUpPersons_;  // those persons
  bool readAheadThisRound_ = false;
  std::unique_ptr<CDbReadAhead> readAhead_;
  std::vector<const CDbTable*> closedSeen_;  // the objects a closing of details walked
};

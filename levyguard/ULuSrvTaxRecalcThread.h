// The worker of the recalculation service: it polls the income-tax assessments whose change mark
// and automatic-calculation mark are both 1 and recalculates each. Its database steps run on the
// main thread (the service's message loop) through the synchronise call; the worker only sleeps
// and steps through the rows it selected.
//
// One recalculation is one server transaction, claimed first (the assessments of a group of
// persons share one, each claimed before anything is read, see RecalculateGroup): START
// TRANSACTION; the claim (an UPDATE that clears the mark only where it is still set,
// LuEStVeranlagung::ClaimSql) changes the row or finds it cleared already, in which case someone
// else has recalculated it or is doing so and the row is passed over; then the assessment is
// loaded, recalculated and written, and COMMIT makes the cleared mark and every write visible
// together. Whatever stops it before the commit (a kill, a lost server, an error) leaves the
// assessment exactly as it was, still marked: the server rolls back. What the holdings write while
// they are read (a catch-up) joins the transaction; nothing inside it commits on its own.
//
// Keeping the service useful when something goes wrong:
// - The server's faults are not the assessment's: a lock wait that timed out, a deadlock, a row
//   another program inserted at the same moment, a lost connection or a server that went away roll
//   the recalculation back, the mark stays, and a later pass tries again. After a lost connection
//   the pass ends and the next one connects afresh; a conflict only passes over the row.
// - An assessment that fails for its own data (a missing rate, a template that cannot be read, a
//   row the database refuses) is set aside as a failed recalculation always was: its writes are
//   rolled back to the claim, the claim alone is committed (the mark is cleared), and the message
//   goes with the assessment's key to the trace file and standard error. A change that marks it
//   anew brings it back: the next pass sees the mark and recalculates it.
// - A stop takes effect between rows: a recalculation is one step on the main thread, which a
//   stop never cuts in two.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/service/ServiceThread.h"

class CDbReadAhead;
class CDbTable;
class LuEStVeranlagung;

class LuSrvTaxRecalcThread : public TThread {
 public:
  // Connects to database 1 of the configuration in the programs' folder (or in `appDirOverride`)
  // and creates the queue table and the assessment object. Configuration and connection errors
  // reach the caller as plain exceptions.
  explicit LuSrvTaxRecalcThread(bool createSuspended, const std::string& appDirOverride = "");
  // Frees the two table objects and the application manager.
  ~LuSrvTaxRecalcThread() override;

  // One pass over the marked rows, as the polling loop runs it (the sleep before each row
  // included). Called on the main thread, it runs its steps at once, so that a pass can be run
  // without the worker thread. The options, the euro's rates and the templates of the years are
  // read once per pass (LuPassCache): a change made elsewhere holds from the next pass on.
  void RunPass();

  // The steps on the main thread.
  void RefreshQueue();
  // Inside the open server transaction: claims the assessment for this worker (clears its mark
  // where it is still set); false when someone else has it or it is no longer marked.
  bool ClearChangedFlag(int assessmentId);
  // Loads the assessment with its persons and positions read afresh.
  void LoadAssessment(int assessmentId);

  // How one row ended.
  enum class Outcome {
    Recalculated,      // written and committed
    PassedOver,        // not claimed: recalculated elsewhere, or no longer marked
    AssessmentFailed,  // failed for its own data: set aside until a change marks it anew
    ConflictFailed,    // a lock wait, a deadlock or a row written alongside: rolled back, still
                       // marked, tried again later
    ServerFailed,      // the connection or the server failed: rolled back, still marked
  };
  // Claims, loads, recalculates and commits one assessment in one server transaction.
  Outcome RecalculateRow(int assessmentId);
  // The same for several assessments (of up to kMaxPersons sets of persons) in one server
  // transaction: every claim first, then one savepoint, then each recalculation, the holdings of
  // all their persons read at the first (LuPersEstAssetManager::BeginGroup). One that fails for its
  // own data takes the transaction back to the savepoint (its claim stays, its writes go) and those
  // before it are done again; one that fails for the server's sake (a lock wait, a deadlock) is
  // left marked for a later pass and the others are done again without it; a lost connection
  // leaves them all marked. The outcome of each key.
  std::vector<Outcome> RecalculateGroup(const std::vector<int>& keys);
  // The queued keys in groups: the assessments of the same persons together, in the order the
  // first of each is queued, and up to kMaxPersons such sets (at most kMaxGroup keys) to a group;
  // a key whose persons are not known is a set of its own. Notes each key's (first) person.
  std::vector<std::vector<int>> GroupByPersons(const std::vector<int>& keys);
  static constexpr size_t kMaxGroup = 32;   // assessments of one transaction
  static constexpr size_t kMaxPersons = 16;  // sets of persons of one transaction

  LuEStVeranlagung* Assessment() const { return assessment_.get(); }
  // The keys whose recalculation failed for their own data in this process and that no change
  // has marked since.
  const std::set<int>& FailingKeys() const { return failing_; }

  // The statements that keep and return to the state right after the claim.
  static std::string SavepointSql(bool transactSql);
  static std::string RollbackToSavepointSql(bool transactSql);

  // The waits of the polling loop in milliseconds.
  static constexpr int kFirstSleepMs = 5000;
  static constexpr int kPassSleepMs = 5000;
  static constexpr int kRowSleepMs = 5000;

 protected:
  void Execute() override;

 private:
  // Runs a step on the main thread: through the synchronise call from the worker, at once on the
  // main thread itself.
  void Step(const std::function<void()>& call);
  // Reports a failed step and drops the connection, which the next statement opens anew.
  void ConnectionFailed(const std::string& step, const std::exception& error);
  void CancelPendingEdits();
  // Whether the connected server speaks SQL Server's dialect (not the MariaDB stand-in).
  bool ServerSpeaksTransactSql();

  std::unique_ptr<CDbTable> queue_;
  std::unique_ptr<LuEStVeranlagung> assessment_;
  // The assessment's row, persons and positions, read in one statement before it opens.
  std::unique_ptr<CDbReadAhead> loadAhead_;
  std::set<int> failing_;
  std::map<int, int> personsOf_;  // the queued keys' first persons (GroupByPersons)
};

// What a failure of a recalculation says about whom it belongs to: the server (a lock wait that
// timed out, a deadlock, a row another program wrote at the same moment: the row may simply be
// tried again), the connection (lost, refused, the server gone or going down: the row is tried
// again once the server answers), or the assessment's own data (anything else). Decided by the
// server's or client library's number for the error (`serverError`, SqlServerError of the
// driver's exception); without one (0: a table object passed the error on as a plain message)
// by the message.
enum class LuRecalcFault { Assessment, Conflict, Connection };
LuRecalcFault ClassifyRecalcFailure(int serverError, const std::string& message);
LuRecalcFault ClassifyRecalcFailure(const std::exception& error);

// Written to the trace file and to standard error (the service's journal), each with the
// service's name in front; a trace file that cannot be written does not hide the message.
void LevyguardReport(const std::string& message);

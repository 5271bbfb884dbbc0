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
// - Only the engine's and the holdings' own refusals of an assessment's data (EDataRefused: a
//   missing rate, a loan without its end, a template whose XML is broken; a value of the wrong
//   kind) are the assessment's fault. Such an assessment is set aside as a failed recalculation
//   always was: its writes are rolled back to the claim, the claim alone is committed (the mark is
//   cleared), and the message goes with the assessment's key to the trace file and standard error.
//   A change that marks it anew brings it back.
// - Everything else is not: a lock wait, a deadlock, a row another program inserted at the same
//   moment, any other error the server answers with a number, and any failure nobody recognises
//   roll the group back with every mark kept. The assessment at fault waits for a later pass
//   (the next, then ever fewer, told once), and the others are done again without it. A row
//   another session holds is passed over by the claim and stays marked; the session waits only
//   kLockWaitSeconds for a row lock.
// - A changed table (rebuilt after the snapshot began, a column gone, a statement to prepare anew)
//   drops the session with what it described and prepared and the table objects with their
//   columns; the group is tried again once at once, in a new snapshot.
// - A lost connection or a server that went away ends the pass with every mark kept; the next one
//   connects afresh, after waits that grow while the server stays away. The loss and the return
//   are told once each.
// - What a recalculation reads besides the holdings (options, rates, templates, position kinds,
//   catalogue rows) lives for one transaction (LuPassCache), read in its snapshot.
// - A stop takes effect between rows: a recalculation is one step on the main thread, which a
//   stop never cuts in two.
#pragma once

#include <atomic>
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
class LuRecalcGroup;

// Whom a failure of a recalculation belongs to, decided by the server's number for the error
// (kept through every layer, SqlServerError) and by the exception's type, never by its message:
// the server (Conflict: a lock wait, a deadlock, a row another program wrote at the same moment;
// Server: any other error the server answers), the connection (lost, refused, the server gone or
// going down), the schema (a table rebuilt after the snapshot began, a column or table gone, a
// prepared statement to prepare anew), or the assessment's own data (EDataRefused, EConvertError:
// the only failures that are). Anything else is the server's: tried again.
enum class LuRecalcFault { Assessment, Conflict, Server, Connection, Schema };
LuRecalcFault ClassifyRecalcFailure(const std::exception& error);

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
  // without the worker thread. A pass that finds nothing marked sends one statement.
  void RunPass();

  // The steps on the main thread.
  void RefreshQueue();
  // Inside the open server transaction: claims the assessment for this worker (clears its mark
  // where it is still set); false when someone else has it or it is no longer marked.
  bool ClearChangedFlag(int assessmentId);
  // Loads the assessment with its persons and positions read afresh (served from the group's
  // read when it holds them, see ReadGroupAhead).
  void LoadAssessment(int assessmentId);
  // Reads the rows of every one of `keys` with their persons and positions in one statement, for
  // the loads that follow in the same transaction.
  void ReadGroupAhead(const std::vector<int>& keys);

  // How one row ended.
  enum class Outcome {
    Recalculated,      // written and committed
    PassedOver,        // not claimed: recalculated elsewhere, held by another session, or no
                       // longer marked
    AssessmentFailed,  // failed for its own data: set aside until a change marks it anew
    ConflictFailed,    // failed for another reason: rolled back, still marked, tried again later
    ServerFailed,      // the connection or the server failed: rolled back, still marked
  };
  // Several assessments (of up to kMaxPersons sets of persons) in one server transaction: every
  // claim first, then one savepoint, then each recalculation, the holdings of all their persons
  // read at the first (the group, LuRecalcGroup). One that fails for its own data takes
  // the transaction back to the savepoint (its claim stays, its writes go) and those before it
  // are done again; one that fails otherwise is left marked for a later pass and the others are
  // done again without it; a lost connection leaves them all marked. The outcome of each key.
  std::vector<Outcome> RecalculateGroup(const std::vector<int>& keys);
  // The queued keys in groups: the assessments of the same persons together, in the order the
  // first of each is queued, and up to kMaxPersons such sets (at most kMaxGroup keys) to a group;
  // a key whose persons are not known is a set of its own. Notes each key's (first) person.
  // Nothing is asked for no keys.
  std::vector<std::vector<int>> GroupByPersons(const std::vector<int>& keys);
  static constexpr size_t kMaxGroup = 32;    // assessments of one transaction
  static constexpr size_t kMaxPersons = 16;  // sets of persons of one transaction

  LuEStVeranlagung* Assessment() const { return assessment_.get(); }
  // The keys whose recalculation failed for their own data in this process and that no change
  // has marked since.
  const std::set<int>& FailingKeys() const { return failing_; }
  // The keys that failed for another reason than their data and wait for a later pass, with the
  // passes they still wait.
  std::map<int, int> DeferredKeys() const {
    std::map<int, int> keys;
    for (const auto& [key, deferral] : deferred_) keys[key] = deferral.PassesLeft;
    return keys;
  }

  // The waits of the polling loop in milliseconds.
  static constexpr int kFirstSleepMs = 5000;
  static constexpr int kPassSleepMs = 5000;
  static constexpr int kRowSleepMs = 5000;
  // The waits of the loop while the server is away: from the first to the longest, doubling.
  static constexpr int kFirstLostWaitMs = 2000;
  static constexpr int kMaxLostWaitMs = 60000;
  // How long a statement of the worker waits for a row lock another session holds.
  static constexpr unsigned kLockWaitSeconds = 5;

 protected:
  void Execute() override;

 private:
  // One try of a group, and how it failed.
  struct GroupTry {
    size_t At = 0;                  // the key being claimed or recalculated
    bool ClaimingTogether = false;  // the claim of them all failed
    bool WritingTogether = false;   // the group's kept writes failed
    bool RowChanged = false;        // another program changed a row the group read (ERowChanged)
    LuRecalcFault Fault{};
    std::string Message;
    std::vector<std::pair<size_t, std::string>> OwnFailures;  // told once committed
  };
  struct Deferral {
    int Failures = 0;
    int PassesLeft = 0;
  };

  // Runs a step on the main thread: through the synchronise call from the worker, at once on the
  // main thread itself.
  void Step(const std::function<void()>& call);
  void OpenTables();
  void FreeTables();
  // Claims the pending keys, all together or one by one; the indices it claimed.
  std::vector<size_t> ClaimPending(const std::vector<int>& keys, const std::vector<size_t>& pending,
                                   bool together, GroupTry& attempt);
  // Recalculates the claimed keys, returning to the savepoint for one that fails for its own data;
  // any other failure reaches the caller.
  void ComputeClaimed(const std::vector<int>& keys, const std::vector<size_t>& claimed,
                      std::vector<Outcome>& outcomes, GroupTry& attempt);
  // One server transaction for the pending keys: true when it committed (or claimed nothing).
  // With writeTogether the recalculations' writes are kept and written at the group's end;
  // without, each writes its own (which tells whose write the server refuses).
  bool TryGroup(const std::vector<int>& keys, const std::vector<size_t>& pending,
                bool claimTogether, bool writeTogether, std::vector<Outcome>& outcomes,
                GroupTry& attempt);
  // Leaves a key marked for a later pass (see Deferral), told at its first failure.
  void Defer(int key, const std::string& message);
  // Reports a lost connection (once until it is back) and drops it; the next statement opens a
  // new one.
  void ConnectionFailed(LuRecalcFault fault, const std::string& message);
  // After a change of the tables: a new session and new table objects.
  void ResetSession(const std::string& cause);
  void CancelPendingEdits();

  std::unique_ptr<CDbTable> queue_;
  std::unique_ptr<LuEStVeranlagung> assessment_;
  // The assessment's row, persons and positions, read in one statement before it opens.
  std::unique_ptr<CDbReadAhead> loadAhead_;
  // The group being recalculated, while its transaction runs (TryGroup).
  std::unique_ptr<LuRecalcGroup> group_;
  std::set<int> failing_;
  std::map<int, Deferral> deferred_;
  std::map<int, int> personsOf_;  // the queued keys' first persons (GroupByPersons)
  std::atomic<bool> connectionLost_{false};
  bool schemaReported_ = false;  // a change of the tables told in this pass
};

// Written to the trace file and to standard error (the service's journal), each with the
// service's name in front; a trace file that cannot be written does not hide the message.
void LevyguardReport(const std::string& message);

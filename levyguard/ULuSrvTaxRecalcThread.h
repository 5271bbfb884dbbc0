// The worker of the recalculation service: it polls the income-tax assessments whose change mark
// and automatic-calculation mark are both 1, clears the change mark of each and recalculates the
// assessment. Its database steps run on the main thread (the service's message loop) through the
// synchronise call; the worker only sleeps, steps through the rows it selected and reads their
// marks.
//
// Keeping the service useful when something goes wrong:
// - An assessment whose recalculation fails keeps its work: its pending edits are cancelled, the
//   message goes with the assessment's key to the trace file and standard error, its change mark
//   is set back to 1, and the key is skipped for the rest of the process (so it is reported once,
//   not at every pass; a restarted service tries it again). The next row is worked on as usual.
// - A step of the queue that fails (the database restarting) is reported, the connection is
//   dropped, and the next pass connects afresh and tries again. A change mark that could not be
//   set back then is set at the start of the next pass; such a key does not count as failing,
//   since the fault was the database's.
// - A stop takes effect between rows: clearing a mark, loading the assessment and recalculating it
//   are one step on the main thread, which a stop never cuts in two.
#pragma once

#include <functional>
#include <memory>
#include <set>
#include <string>

#include "platform/ServiceThread.h"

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
  void RefreshCurrentRow();
  void ClearChangedFlag();
  void LoadAssessment();

  CDbTable* QueueTable() const { return queue_.get(); }
  LuEStVeranlagung* Assessment() const { return assessment_.get(); }
  // The keys skipped for the rest of the process because their recalculation failed.
  const std::set<int>& FailingKeys() const { return failing_; }

  // The statement that sets the change mark of one assessment back to 1.
  static std::string RestoreMarkSql(int assessmentId);

  // The waits of the polling loop in milliseconds.
  static constexpr int kFirstSleepMs = 5000;
  static constexpr int kPassSleepMs = 5000;
  static constexpr int kRowSleepMs = 5000;

 protected:
  void Execute() override;

 private:
  // Clears the mark of the queue's current row, loads and recalculates its assessment; a failure
  // of the assessment is handled here (see above). False when a queue step failed.
  bool RecalculateCurrentRow(int assessmentId);
  // Runs a step on the main thread: through the synchronise call from the worker, at once on the
  // main thread itself.
  void Step(const std::function<void()>& call);
  // Sets the marks that could not be set back; a failure is the queue's.
  void RestorePendingMarks();
  // Reports a failed queue step and drops the connection.
  void QueueFailed(const std::string& step, const std::exception& error);
  void CancelPendingEdits();

  std::unique_ptr<CDbTable> queue_;
  std::unique_ptr<LuEStVeranlagung> assessment_;
  std::set<int> failing_;
  std::set<int> pendingRestore_;
};

// Written to the trace file and to standard error (the service's journal), each with the
// service's name in front; a trace file that cannot be written does not hide the message.
void LevyguardReport(const std::string& message);

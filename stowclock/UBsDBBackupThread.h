// The worker of the automatic backup service: once a minute it has the main thread check the
// backup plan and, when a planned backup is due, run Stowhand with a backup command line.
#pragma once

#include <string>
#include <vector>

#include "platform/base/DateTime.h"
#include "platform/service/ServiceThread.h"

class CIniManager;

// The file name handed to Stowhand: a name ending in ".bak" (any case) gets "_" and the date of
// `now` as yyyymmdd before a lower-case ".bak"; any other name gets ".bak" appended.
std::string PlanBackupFileName(const std::string& fileName, TDateTime now);
// The program and arguments that run a backup of database 1 into `fileName` with program `app`.
// Stowhand gets them as they are, one argument each: whatever the plan's file name holds (blanks,
// double quotes), it stays the value of "filename=" and cannot add an argument.
std::vector<std::string> PlanArguments(const std::string& app, const std::string& fileName);
// The same as one command line, every part in double quotes, for messages.
std::string PlanCommandLine(const std::string& app, const std::string& fileName);
// The plan INI that qmDBTrans.ini names ([PLAN] INIPATH; a relative path lies below the
// programs' folder).
std::string PlanIniPath(const CIniManager& transIni);
// The lock of the Stowhand runs the service starts: <run dir>/SvcBsDBBackup.run.lock. The
// service locks it and hands it to Stowhand, which holds it until it ends, also when the
// service ends first (a crash, a stop); a service started again meanwhile finds it locked and
// starts no second run beside the first.
std::string PlanRunLockFile();
// A failure of the service, as "SvcBsDBBackup: <message>": on standard error (the journal) and in
// the trace file; a trace file that cannot be written does not hide it on standard error.
void StowclockReport(const std::string& message);

class BsDBBackupThread : public TThread {
 public:
  explicit BsDBBackupThread(bool createSuspended) : TThread(createSuspended) {}

  // The waits of the loop: before the first check, and between two checks.
  static constexpr int kFirstSleepMs = 5000;
  static constexpr int kCheckIntervalMs = 60000;
  // The waits while a due backup waits for its database server: the first, and the longest.
  static constexpr int kFirstRetryMs = 2000;
  static constexpr int kMaxRetryMs = 60000;

  // One check of the plan (runs on the calling thread; the worker hands it to the main thread).
  // A plan text that does not convert raises EConvertError; nothing is written then. A due
  // backup whose database server does not answer waits: nothing runs, the plan stays due, and
  // the next check follows sooner.
  void CheckPlan();

 protected:
  void Execute() override;

 private:
  // A due backup waits for a run still going; said once per wait, not at every check.
  bool waitReported_ = false;
  int nextWaitMs_ = kCheckIntervalMs;
  // While a due backup waits for its server: the last wait (0: the server answers).
  int serverLostWaitMs_ = 0;
};

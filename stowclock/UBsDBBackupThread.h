// The worker of the automatic backup service: once a minute it has the main thread check the
// backup plan and, when a planned backup is due, run Stowhand with a backup command line.
#pragma once

#include <string>

#include "DateTime.h"
#include "ServiceThread.h"

// The file name handed to Stowhand: a name ending in ".bak" (any case) gets "_" and the date of
// `now` as yyyymmdd before a lower-case ".bak"; any other name gets ".bak" appended.
std::string PlanBackupFileName(const std::string& fileName, TDateTime now);
// The command line that runs a backup of database 1 into `fileName` with program `app`.
std::string PlanCommandLine(const std::string& app, const std::string& fileName);

class BsDBBackupThread : public TThread {
 public:
  explicit BsDBBackupThread(bool createSuspended) : TThread(createSuspended) {}

  // One check of the plan (runs on the calling thread; the worker hands it to the main thread).
  // A plan text that does not convert raises EConvertError; nothing is written then.
  void CheckPlan();

 protected:
  void Execute() override;
};

// The recalculation service SrvLevyguard ("Lu - Steuernachberechnung"): runs one worker, which
// recalculates the income-tax assessments marked as changed.
//
// At boot the database server may come up after the service. A start whose worker cannot reach
// the server does not fail: the service runs and tries again with a growing wait (2 s, doubled
// up to a minute), saying so on standard error and in the trace file, and its worker begins
// once the database answers. Any other failure of the start (a missing or wrong configuration,
// a database the server does not know, a refused login) still ends the start with its message.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "levyguard/ULuSrvTaxRecalcThread.h"
#include "platform/service/WorkerService.h"

class TSrvLevyguard : public TWorkerService<LuSrvTaxRecalcThread> {
 public:
  TSrvLevyguard();
  ~TSrvLevyguard() override;

  TServiceController GetServiceController() const override;
  // ": Datenbank <name> auf <host>:<port>, Wartezeit <n> ms", or that the service waits for its
  // database.
  std::string StartedText() const override;
  // On standard error and in the trace file (a failed start among them).
  void Report(const std::string& message) const override;

  // The wait of the worker's polling loop as it runs (for the start line).
  void SetIntervalMs(int milliseconds) { intervalMs_ = milliseconds; }

 protected:
  bool WaitForWorker(const std::exception& error) const override;
  void WorkerWaiting(const std::exception& error, int nextDelayMs, bool first) override;
  void WorkerCreated(LuSrvTaxRecalcThread& worker, bool afterWaiting) override;
  std::string WaitingStatus() const override { return "wartet auf die Datenbank"; }

 private:
  int intervalMs_ = LuSrvTaxRecalcThread::kPassSleepMs;
  mutable std::mutex mutex_;
  std::string connection_;  // "Datenbank <name> auf <host>:<port>" once the worker has connected
};

// The service object the control callback serves (the one the program created).
extern TSrvLevyguard* SrvLevyguard;
// The unit's control callback: passes the code to the service object's controller.
void ServiceController(uint32_t code);

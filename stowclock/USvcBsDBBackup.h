// The automatic backup service: runs its worker, which checks the backup plan once a minute.
#pragma once

#include <cstdint>
#include <string>

#include "platform/service/WorkerService.h"
#include "stowclock/UBsDBBackupThread.h"

class TSvcBsDBBackup : public TWorkerService<BsDBBackupThread> {
 public:
  TSvcBsDBBackup();
  ~TSvcBsDBBackup() override;

  TServiceController GetServiceController() const override;
  // ": Sicherungsplan <file> (aktiv | nicht aktiv) | fehlt, Datenbank 1: <name> auf <host>,
  // Prüfung alle <n> ms".
  std::string StartedText() const override;
  // On standard error and in the trace file (a failed start among them).
  void Report(const std::string& message) const override { StowclockReport(message); }

  // The wait between two checks of the plan as it runs (for the start line).
  void SetIntervalMs(int milliseconds) { intervalMs_ = milliseconds; }

 private:
  int intervalMs_ = BsDBBackupThread::kCheckIntervalMs;
};

// The service object the control callback serves (the one the program created).
extern TSvcBsDBBackup* SvcBsDBBackup;
// The unit's control callback: passes the code to the service object's controller.
void ServiceController(uint32_t code);

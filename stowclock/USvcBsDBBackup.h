// The automatic backup service: runs its worker, which checks the backup plan once a minute.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/Service.h"
#include "stowclock/UBsDBBackupThread.h"

class TSvcBsDBBackup : public TService {
 public:
  TSvcBsDBBackup();
  ~TSvcBsDBBackup() override;

  TServiceController GetServiceController() const override;
  // The running worker; empty when there is none or it has ended.
  std::shared_ptr<BsDBBackupThread> Worker() const { return worker_.lock(); }

  void ServiceStart(bool& started) override;
  void ServiceStop(bool& stopped) override;
  void ServicePause(bool& paused) override;
  void ServiceContinue(bool& continued) override;
  void ServiceShutdown() override;

 private:
  // Not owned: the worker frees itself when it ends, which empties this reference, so that a
  // later pause, continue or stop never acts on an ended worker.
  std::weak_ptr<BsDBBackupThread> worker_;
};

// The service object the control callback serves (the one the program created).
extern TSvcBsDBBackup* SvcBsDBBackup;
// The unit's control callback: passes the code to the service object's controller.
void ServiceController(uint32_t code);

// The recalculation service SrvLevyguard ("Lu - Steuernachberechnung"): runs one worker, which
// recalculates the income-tax assessments marked as changed.
#pragma once

#include <cstdint>
#include <memory>

#include "levyguard/ULuSrvTaxRecalcThread.h"
#include "platform/Service.h"

class TSrvLevyguard : public TService {
 public:
  TSrvLevyguard();
  ~TSrvLevyguard() override;

  TServiceController GetServiceController() const override;
  // The running worker; empty when there is none or it has ended.
  std::shared_ptr<LuSrvTaxRecalcThread> Worker() const { return worker_.lock(); }

  void ServiceStart(bool& started) override;
  void ServiceStop(bool& stopped) override;
  void ServicePause(bool& paused) override;
  void ServiceContinue(bool& continued) override;
  void ServiceShutdown() override;

 private:
  // Not owned: the worker frees itself when it ends, which empties this reference, so that a
  // later pause, continue or stop never acts on an ended worker.
  std::weak_ptr<LuSrvTaxRecalcThread> worker_;
};

// The service object the control callback serves (the one the program created).
extern TSrvLevyguard* SrvLevyguard;
// The unit's control callback: passes the code to the service object's controller.
void ServiceController(uint32_t code);

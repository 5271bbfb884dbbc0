// The recalculation service SrvLevyguard ("Lu - Steuernachberechnung"): runs one worker, which
// recalculates the income-tax assessments marked as changed.
#pragma once

#include <cstdint>

#include "levyguard/ULuSrvTaxRecalcThread.h"
#include "platform/WorkerService.h"

class TSrvLevyguard : public TWorkerService<LuSrvTaxRecalcThread> {
 public:
  TSrvLevyguard();
  ~TSrvLevyguard() override;

  TServiceController GetServiceController() const override;
};

// The service object the control callback serves (the one the program created).
extern TSrvLevyguard* SrvLevyguard;
// The unit's control callback: passes the code to the service object's controller.
void ServiceController(uint32_t code);

#include "levyguard/USrvLevyguard.h"

TSrvLevyguard* SrvLevyguard = nullptr;

void ServiceController(uint32_t code) {
  if (SrvLevyguard != nullptr) SrvLevyguard->Controller(code);
}

TSrvLevyguard::TSrvLevyguard()
    : TWorkerService<LuSrvTaxRecalcThread>("SrvLevyguard", "Lu - Steuernachberechnung") {
  SrvLevyguard = this;
}

TSrvLevyguard::~TSrvLevyguard() {
  if (SrvLevyguard == this) SrvLevyguard = nullptr;
}

TServiceController TSrvLevyguard::GetServiceController() const { return ServiceController; }

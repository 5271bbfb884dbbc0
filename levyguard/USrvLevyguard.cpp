#include "levyguard/USrvLevyguard.h"

TSrvLevyguard* SrvLevyguard = nullptr;

void ServiceController(uint32_t code) {
  if (SrvLevyguard != nullptr) SrvLevyguard->Controller(code);
}

TSrvLevyguard::TSrvLevyguard() : TService("SrvLevyguard", "Lu - Steuernachberechnung") {
  SrvLevyguard = this;
}

TSrvLevyguard::~TSrvLevyguard() {
  if (auto worker = worker_.lock()) worker->Terminate();
  if (SrvLevyguard == this) SrvLevyguard = nullptr;
}

TServiceController TSrvLevyguard::GetServiceController() const { return ServiceController; }

void TSrvLevyguard::ServiceStart(bool& started) {
  std::shared_ptr<LuSrvTaxRecalcThread> worker = worker_.lock();
  if (!worker) {
    // Connects in its constructor: a configuration or connection error fails the start.
    worker = MakeThread<LuSrvTaxRecalcThread>(true);
    worker->SetFreeOnTerminate(true);
    worker_ = worker;
  }
  worker->Resume();
  started = true;
}

void TSrvLevyguard::ServiceStop(bool& stopped) {
  // A suspended worker is let go on, so that it sees the request and ends.
  if (auto worker = worker_.lock()) {
    worker->Terminate();
    worker->Resume();
  }
  worker_.reset();
  stopped = true;
}

void TSrvLevyguard::ServiceShutdown() {
  if (auto worker = worker_.lock()) {
    worker->Terminate();
    worker->Resume();
  }
  worker_.reset();
}

void TSrvLevyguard::ServicePause(bool& paused) {
  if (auto worker = worker_.lock()) worker->Suspend();
  paused = true;
}

void TSrvLevyguard::ServiceContinue(bool& continued) {
  if (auto worker = worker_.lock()) worker->Resume();
  continued = true;
}

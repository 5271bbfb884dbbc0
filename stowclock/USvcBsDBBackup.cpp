#include "stowclock/USvcBsDBBackup.h"

TSvcBsDBBackup* SvcBsDBBackup = nullptr;

void ServiceController(uint32_t code) {
  if (SvcBsDBBackup != nullptr) SvcBsDBBackup->Controller(code);
}

TSvcBsDBBackup::TSvcBsDBBackup() : TService("SvcBsDBBackup", "SvcBsDBBackup") {
  SvcBsDBBackup = this;
}

TSvcBsDBBackup::~TSvcBsDBBackup() {
  if (auto worker = worker_.lock()) worker->Terminate();
  if (SvcBsDBBackup == this) SvcBsDBBackup = nullptr;
}

TServiceController TSvcBsDBBackup::GetServiceController() const { return ServiceController; }

void TSvcBsDBBackup::ServiceStart(bool& started) {
  std::shared_ptr<BsDBBackupThread> worker = worker_.lock();
  if (!worker) {
    worker = MakeThread<BsDBBackupThread>(true);
    worker->SetFreeOnTerminate(true);
    worker_ = worker;
  }
  worker->Resume();
  started = true;
}

void TSvcBsDBBackup::ServiceStop(bool& stopped) {
  if (auto worker = worker_.lock()) worker->Terminate();
  worker_.reset();
  stopped = true;
}

void TSvcBsDBBackup::ServiceShutdown() {
  if (auto worker = worker_.lock()) worker->Terminate();
  worker_.reset();
}

void TSvcBsDBBackup::ServicePause(bool& paused) {
  if (auto worker = worker_.lock()) worker->Suspend();
  paused = true;
}

void TSvcBsDBBackup::ServiceContinue(bool& continued) {
  if (auto worker = worker_.lock()) worker->Resume();
  continued = true;
}

#include "stowclock/USvcBsDBBackup.h"

TSvcBsDBBackup* SvcBsDBBackup = nullptr;

void ServiceController(uint32_t code) {
  if (SvcBsDBBackup != nullptr) SvcBsDBBackup->Controller(code);
}

TSvcBsDBBackup::TSvcBsDBBackup()
    : TWorkerService<BsDBBackupThread>("SvcBsDBBackup", "SvcBsDBBackup") {
  SvcBsDBBackup = this;
}

TSvcBsDBBackup::~TSvcBsDBBackup() {
  if (SvcBsDBBackup == this) SvcBsDBBackup = nullptr;
}

TServiceController TSvcBsDBBackup::GetServiceController() const { return ServiceController; }

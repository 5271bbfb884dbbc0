#include "stowclock/USvcBsDBBackup.h"

#include "backup/CDbTransIniConst.h"
#include "framework/CIniManaging.h"
#include "framework/GlobalFunctions.h"
#include "platform/Folders.h"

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

std::string TSvcBsDBBackup::StartedText() const {
  const CIniManager transIni(GetRootDir() + DBTRANS_INI_FILE);
  const std::string plan = PlanIniPath(transIni);
  std::string state;
  if (plan.empty()) {
    state = "Sicherungsplan nicht eingerichtet ([PLAN] INIPATH in " + transIni.FileName() + ")";
  } else if (!FileExists(plan)) {
    state = "Sicherungsplan " + plan + " fehlt";
  } else {
    const CIniManager planIni(plan);
    const bool active =
        planIni.GetValue(Variant::Array({Variant(std::string(PLAN_SEC_PLAN)),
                                         Variant(std::string(PLAN_KEY_ACTIVE))})) == PLAN_ACTIVE_ON;
    state = "Sicherungsplan " + plan + (active ? " (aktiv)" : " (nicht aktiv)");
  }
  return ": " + state + ", Prüfung alle " + std::to_string(intervalMs_) + " ms";
}

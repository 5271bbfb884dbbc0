/*
 * Sets up the automatic backup service as a worker service that runs BsDBBackupThread. A global
 * pointer, set by the constructor and cleared by the destructor, lets the plain callback
 * ServiceController pass control codes to the live instance. StartedText builds the start message
 * from the plan's state, database 1 of the configuration and the check interval.
 */
#include "stowclock/USvcBsDBBackup.h"

#include "backup/CDbTransIniConst.h"
#include "framework/CIniManaging.h"
#include "framework/GlobalFunctions.h"
#include "platform/os/Folders.h"

TSvcBsDBBackup* SvcBsDBBackup = nullptr;

// Codes that arrive while no instance exists are dropped.
void ServiceController(uint32_t code) {
  if (SvcBsDBBackup != nullptr) SvcBsDBBackup->Controller(code);
}

TSvcBsDBBackup::TSvcBsDBBackup()
    : TWorkerService<BsDBBackupThread>("SvcBsDBBackup", "SvcBsDBBackup") {
  SvcBsDBBackup = this;
}

TSvcBsDBBackup::~TSvcBsDBBackup() {
  // This clears the pointer only when it still refers to this instance.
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
  // The database a planned backup saves: database 1 of qmConfig.ini (section DB1, or DB when
  // the file counts no databases), as Stowhand will read it.
  const CIniManager config(GetRootDir() + "bin/config/qmConfig.ini");
  auto read = [&config](const std::string& section, const char* key) {
    return config.GetValue(Variant::Array({Variant(section), Variant(std::string(key))}));
  };
  // An empty [INFO] DBCOUNT means a single-database file read from [DB]; any value means [DB1].
  const std::string section = read("INFO", "DBCOUNT").empty() ? "DB" : "DB1";
  std::string database = read(section, "DBPATH");
  if (!database.empty()) {
    const std::string host = read(section, "HOST");
    // For example, DBPATH "qm" and HOST "srv" give ", Datenbank 1: qm auf srv"; an empty DBPATH
    // leaves the whole part out.
    database = ", Datenbank 1: " + database + (host.empty() ? "" : " auf " + host);
  }
  return ": " + state + database + ", Prüfung alle " + std::to_string(intervalMs_) + " ms";
}

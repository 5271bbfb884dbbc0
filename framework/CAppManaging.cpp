#include "CAppManaging.h"

#include <cstdlib>

#include "CDbTableInstances.h"
#include "CDriverInfos.h"
#include "CIniManaging.h"
#include "CObjectInfos.h"
#include "CVersion.h"
#include "Exceptions.h"
#include "Folders.h"
#include "FormatSettings.h"
#include "SQLConnection.h"

namespace {

std::unique_ptr<CAppManager>& TheAppManager() {
  static std::unique_ptr<CAppManager> manager;
  return manager;
}

void FreeAppManagerAtExit() { FreeAppManager(); }

}  // namespace

CAppManager::CAppManager(std::string appDirOverride)
    : Connection(std::make_unique<TSQLConnection>()), AppDirOverride(std::move(appDirOverride)) {
  Connection->SetAutoClone(false);
  ConfigIni = std::make_unique<CIniManager>(ConfigDir() + "/qmConfig.ini");
  VersionInfo = std::make_unique<CVersionInfo>();
}

CAppManager::~CAppManager() {
  if (Connection && Connection->Connected()) Connection->Close();
  Connection.reset();
  ConfigIni.reset();  // writes back only when changed
  VersionInfo.reset();
  DriverInfo.reset();
  ObjectInfoMgr.reset();
  TableInstanceMgr.reset();
}

CObjectInfoMgr* CAppManager::GetObjectInfoMgr() {
  if (!ObjectInfoMgr) {
    // Kept before loading: a failing load leaves the manager set with what it read.
    ObjectInfoMgr = std::make_unique<CObjectInfoMgr>();
    if (!HasOption(kOptArchive)) ObjectInfoMgr->SetOption(CObjectInfoMgr::kOptArchiveOff);
    ObjectInfoMgr->Load(HasOption(kOptAppDatabase) && HasOption(kOptLoadMetadata));
  }
  return ObjectInfoMgr.get();
}

CDbTableInstanceMgr* CAppManager::GetTableInstanceMgr() {
  if (!TableInstanceMgr) TableInstanceMgr = std::make_unique<CDbTableInstanceMgr>(nullptr);
  return TableInstanceMgr.get();
}

std::string CAppManager::GetAppDir() const {
  return AppDirOverride.empty() ? GetProgramsDir() : AppDirOverride;
}

std::string CAppManager::ConfigDir() const {
  return IncludeTrailingPathDelimiter(GetAppDir()) + "config";
}

void CAppManager::SetGermanFormats() {
  const TFormatSettings& german = GermanFormatSettings();
  TFormatSettings& settings = FormatSettings();
  uint16_t window = settings.TwoDigitYearCenturyWindow;
  settings = german;
  // The century window is taken only when the locale has one that differs.
  settings.TwoDigitYearCenturyWindow =
      (german.TwoDigitYearCenturyWindow != 0 && german.TwoDigitYearCenturyWindow != window)
          ? german.TwoDigitYearCenturyWindow
          : window;
  SysLocale() = TSysLocale{1031, 7, 1, false, false};
}

std::string CAppManager::SectionSuffix(int dbIndex) const {
  if (dbIndex > 0 && !ConfigIni->GetValue(Variant::Array({"INFO", "DBCOUNT"})).empty())
    return std::to_string(dbIndex);
  return {};
}

bool CAppManager::Init(int options, int dbIndex) {
  Options = options;
  const bool appDb = HasOption(kOptAppDatabase);
  const bool connectNow = HasOption(kOptConnectNow);
  SetGermanFormats();
  bool result = true;
  try {
    CurrentDbIndex = 0;
    DatabaseName.clear();
    if (connectNow || !appDb) OpenConnection(appDb, dbIndex);
    if (appDb && !connectNow) result = Login();
    // With bits 4, 2 and 8 the users' table object defines its columns here; the users' table
    // object comes with the login.
  } catch (const Exception& e) {
    throw EPlain(e.Message());
  }
  return result;
}

void CAppManager::OpenConnection(bool useAppDb, int dbIndex) {
  if (Connection->Connected()) Connection->Close();
  Connection->SetLoadParamsOnConnect(false);

  const std::string suffix = SectionSuffix(dbIndex);
  const std::string section = "DB" + suffix;
  auto read = [&](const char* key) { return ConfigIni->GetValue(Variant::Array({section, key})); };

  Connection->SetConnectionName(read("CONNECTION"));
  Connection->LoadParamsFromIniFile(ConfigDir() + "/qmConnection.ini");

  DriverInfo.reset();
  DriverInfo = CDriverInfo::CreateDriverInfo(Connection.get(), read("DRIVER"));
  if (!DriverInfo) throw EPlain("Der angegebene Datenbanktreiber wird nicht unterstützt.");
  DriverInfo->LoadFromIni(ConfigIni.get(), section, !useAppDb);

  ResolveConnectionParams(suffix);
  Connection->SetDriverName(DriverInfo->DriverName);

  {
    // A relative path resolves against the process's current folder, as written.
    CIniManager driverIni(read("DRIVERINFO"));
    const std::string& driver = DriverInfo->DriverName;
    Connection->SetLibraryName(driverIni.GetValue(Variant::Array({driver, "LibraryName"})));
    Connection->SetGetDriverFunc(driverIni.GetValue(Variant::Array({driver, "GetDriverFunc"})));
    Connection->SetVendorLib(driverIni.GetValue(Variant::Array({driver, "VendorLib"})));
  }

  Connection->SetLoginPrompt(false);
  Connection->Open();
  Connection->SetKeepConnection(true);
  Connection->SetAutoClone(false);
  CurrentDbIndex = dbIndex;
}

void CAppManager::ResolveConnectionParams(const std::string& suffix) {
  std::vector<std::string> lines = Connection->Params();
  lines.insert(lines.begin(), "[DB" + suffix + "]");
  CIniManager ini("");
  ini.LoadFromStrings(lines);
  for (const auto& entry : ini.Entries()) {
    const std::string& value = entry->Value;
    if (value.size() >= 2 && value.front() == '{' && value.back() == '}') {
      const std::string name = value.substr(1, value.size() - 2);
      entry->Value = DriverInfo ? DriverInfo->GetParam(name) : std::string();
    }
  }
  ini.SaveToStrings(lines);
  if (!lines.empty()) lines.erase(lines.begin());
  Connection->Params() = std::move(lines);
}

std::string CAppManager::GetConnectionParam(const std::string& name) const {
  if (!Connection || !Connection->Connected()) return {};
  // The parameter lines read as the section of the connection's name, so that the lookup is the
  // INI manager's exact one.
  std::vector<std::string> lines = Connection->Params();
  const std::string section = Connection->ConnectionName();
  lines.insert(lines.begin(), "[" + section + "]");
  CIniManager ini("");
  ini.LoadFromStrings(lines);
  return ini.GetValue(Variant::Array({section, name}));
}

std::string CAppManager::GetDatabaseName() const { return GetConnectionParam("DataBase"); }

bool CAppManager::Login() {
  // The login by command line and by the login form needs the users' table object, which is not
  // part of this build yet: no user can be logged in.
  return false;
}

CAppManager* GetAppManager(const std::string& appDirOverride, bool releaseAtExit) {
  auto& manager = TheAppManager();
  if (!manager) {
    manager = std::make_unique<CAppManager>(appDirOverride);
    if (releaseAtExit) std::atexit(FreeAppManagerAtExit);
  }
  return manager.get();
}

void FreeAppManager() { TheAppManager().reset(); }

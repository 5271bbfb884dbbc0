#include "framework/CAppManaging.h"

#include <cstdlib>

#include "framework/BsSecurities.h"
#include "framework/CDbTableInstances.h"
#include "framework/CDriverInfos.h"
#include "framework/CIniManaging.h"
#include "framework/CObjectInfos.h"
#include "framework/CVersion.h"
#include "framework/GlobalFunctions.h"
#include "framework/UFrmLogin.h"
#include "platform/base/Exceptions.h"
#include "platform/base/FormatSettings.h"
#include "platform/os/CommandLine.h"
#include "platform/os/Folders.h"
#include "platform/sql/SQLConnection.h"
#include "platform/sql/SqlDriver.h"

namespace {

std::unique_ptr<CAppManager>& TheAppManager() {
  static std::unique_ptr<CAppManager> manager;
  return manager;
}

void FreeAppManagerAtExit() { FreeAppManager(); }

// EPlain naming the file when qmConfig.ini does not exist, or naming the database index when the
// file has no section for it.
void CheckDatabaseSection(const CIniManager& config, const std::string& section, int dbIndex) {
  const std::string& file = config.FileName();
  if (config.Entries().empty() && !file.empty() && !FileExists(file)) {
    throw EPlain("Die Konfigurationsdatei \"" + file + "\" existiert nicht.");
  }
  for (const auto& entry : config.Entries()) {
    if (entry->Section == section) return;
  }
  std::string text = "Die Datenbank " + std::to_string(dbIndex) + " ist in \"" + file +
                     "\" nicht eingerichtet (kein Abschnitt [" + section + "])";
  int count = 0;
  if (TryStrToInt(config.GetValue(Variant::Array({"INFO", "DBCOUNT"})), count) && count > 0) {
    text += count == 1 ? "; eingerichtet ist die Datenbank 1"
                       : "; eingerichtet sind die Datenbanken 1 bis " + std::to_string(count);
  }
  throw EPlain(text + ".");
}

// The driver INI of a database section ([section] DRIVERINFO). EPlain naming the file when it is
// not given or does not exist.
std::string DriverIniPath(const CAppManager& app, const std::string& section) {
  const CIniManager& config = *app.ConfigIni;
  const std::string value = config.GetValue(Variant::Array({section, "DRIVERINFO"}));
  const std::string where = " (DRIVERINFO in [" + section + "] von \"" + config.FileName() + "\")";
  if (value.empty()) throw EPlain("Keine Treiberdatei angegeben" + where + ".");
  // A relative path lies below the programs' folder, as config/ does: an installation keeps
  // working wherever it is and from whatever folder a program is started.
  const std::string path =
      value.front() == '/' ? value : IncludeTrailingPathDelimiter(app.GetAppDir()) + value;
  if (!FileExists(path))
    throw EPlain("Die Treiberdatei \"" + path + "\" existiert nicht" + where + ".");
  return path;
}

// The driver names a database section may give (DRIVER), as "MSSQL und MySQL".
std::string DriverNames() {
  std::string names;
  const CDriverInfoClassDefs& defs = CDriverInfo::ClassDefs();
  for (size_t i = 0; i < defs.size(); ++i) {
    if (i > 0) names += i + 1 == defs.size() ? " und " : ", ";
    names += defs[i].DriverName;
  }
  return names;
}

// A connection that failed, said with what the operator needs to mend it: the server, port,
// account or database the configuration named, in which file, and the step that mends it. The
// cause is told by the client library's error number, which the error keeps; an error of any
// other number passes as it is.
[[noreturn]] void ConnectionFailed(const std::exception& error, const CAppManager& app,
                                   const std::string& section) {
  const TSQLConnection& link = *app.Connection;
  const std::string configFile = "\"" + app.ConfigIni->FileName() + "\"";
  const std::string connectionFile = "\"" + app.ConfigDir() + "/qmConnection.ini\"";
  const std::string host = link.ParamValue("HostName");
  const std::string port = link.ParamValue("Port");
  const std::string server = host + (port.empty() ? std::string() : ":" + port);
  const std::string tool = "configure-connection im Ordner der Programme";
  const int number = SqlServerError(error);
  auto read = [&](const char* key) {
    return app.ConfigIni->GetValue(Variant::Array({section, key}));
  };
  std::string text;
  switch (number) {
    case 0:
      // The driver refuses to sign in without an account (its own refusal, SQLSTATE 28000 without
      // a server's number): the installation is not configured yet.
      if (ErrorCodeOf(error).State == "28000" && read("USER").empty()) {
        throw EPlain("Kein Datenbankbenutzer angegeben: USER in [" + section + "] von " +
                     configFile + " ist leer, die Verbindung ist noch nicht eingerichtet. " + tool +
                     " schreibt sie (configure-connection --help).");
      }
      throw;
    case 2002:  // no server on the socket or the port
    case 2003: {
      text = "Der Datenbankserver " + host + " antwortet nicht" +
             (port.empty() ? std::string() : " auf Port " + port) + ". Rechner: HOST in [" +
             section + "] von " + configFile + "; Port: Port in [" + link.ConnectionName() +
             "] von " + connectionFile + ". Läuft der Server, und stimmen Rechner und Port? " +
             tool + " schreibt sie.";
      break;
    }
    case 2005:  // unknown host
      text = "Den Rechner " + host + " des Datenbankservers gibt es nicht (HOST in [" + section +
             "] von " + configFile + "). " + tool + " schreibt ihn.";
      break;
    case 1045:  // access denied
    case 1698:
      text = "Der Datenbankserver " + server + " weist die Anmeldung des Kontos \"" +
             link.ParamValue("User_Name") +
             "\" ab: das Kennwort stimmt nicht, oder das Konto gibt es dort nicht (USER und "
             "PASSWORD in [" +
             section + "] von " + configFile + "). " + tool +
             " schreibt Konto und Kennwort; ein fehlendes Konto legt der Verwalter des Servers "
             "an (CREATE USER).";
      break;
    case 1044:  // no right on the database
      text = "Das Konto \"" + link.ParamValue("User_Name") + "\" darf die Datenbank \"" +
             link.ParamValue("DataBase") + "\" auf " + server +
             " nicht benutzen; der Verwalter des Servers gibt ihm die Rechte (GRANT).";
      break;
    case 1049:  // unknown database
      text = "Die Datenbank \"" + link.ParamValue("DataBase") + "\" gibt es auf dem Server " +
             server + " nicht (DBPATH in [" + section + "] von " + configFile +
             "). configure-connection --load-schema im Ordner der Programme legt sie an und "
             "lädt das Schema.";
      break;
    default:
      throw;
  }
  throw ESqlError(text, number, ErrorCodeOf(error).State);
}

}  // namespace

CAppManager::CAppManager(std::string appDirOverride)
    : Connection(std::make_unique<TSQLConnection>()), AppDirOverride(std::move(appDirOverride)) {
  Connection->SetAutoClone(false);
  ConfigIni = std::make_unique<CIniManager>(ConfigDir() + "/qmConfig.ini");
  VersionInfo = std::make_unique<CVersionInfo>();
}

CAppManager::~CAppManager() {
  // The users' table object goes first: its query still refers to the connection.
  User.reset();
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
    if (appDb && !connectNow) {
      result = Login();
    } else if (appDb && HasOption(kOptDefineUsers)) {
      GetUser()->DefineFieldsFromStmt();
    }
  } catch (const Exception& e) {
    PassOn(e);
  }
  return result;
}

void CAppManager::OpenConnection(bool useAppDb, int dbIndex) {
  if (Connection->Connected()) Connection->Close();
  Connection->SetLoadParamsOnConnect(false);

  const std::string suffix = SectionSuffix(dbIndex);
  const std::string section = "DB" + suffix;
  CheckDatabaseSection(*ConfigIni, section, dbIndex);
  auto read = [&](const char* key) { return ConfigIni->GetValue(Variant::Array({section, key})); };

  Connection->SetConnectionName(read("CONNECTION"));
  Connection->LoadParamsFromIniFile(ConfigDir() + "/qmConnection.ini");

  DriverInfo.reset();
  DriverInfo = CDriverInfo::CreateDriverInfo(Connection.get(), read("DRIVER"));
  if (!DriverInfo) {
    throw EPlain("Der angegebene Datenbanktreiber wird nicht unterstützt. DRIVER in [" + section +
                 "] von \"" + ConfigIni->FileName() + "\" nennt \"" + read("DRIVER") +
                 "\"; gültig sind " + DriverNames() + ".");
  }
  DriverInfo->LoadFromIni(ConfigIni.get(), section, !useAppDb);

  ResolveConnectionParams(suffix);
  Connection->SetDriverName(DriverInfo->DriverName);

  {
    const std::string driverFile = DriverIniPath(*this, section);
    CIniManager driverIni(driverFile);
    const std::string& driver = DriverInfo->DriverName;
    Connection->SetLibraryName(driverIni.GetValue(Variant::Array({driver, "LibraryName"})));
    Connection->SetGetDriverFunc(driverIni.GetValue(Variant::Array({driver, "GetDriverFunc"})));
    Connection->SetVendorLib(driverIni.GetValue(Variant::Array({driver, "VendorLib"})));
    if (Connection->LibraryName().empty()) {
      throw EPlain("Die Treiberdatei \"" + driverFile + "\" nennt für den Treiber \"" + driver +
                   "\" keine Treiberbibliothek (LibraryName).");
    }
  }

  Connection->SetLoginPrompt(false);
  try {
    Connection->Open();
  } catch (const std::exception& error) {
    ConnectionFailed(error, *this, section);
  }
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

BsUser* CAppManager::GetUser() {
  if (!User) User = std::make_unique<BsUser>();
  return User.get();
}

int CAppManager::GetCurrentUserId() const { return User ? User->GetId() : 0; }

bool CAppManager::CheckLogin(const std::string& user, const std::string& password, int dbIndex) {
  if (dbIndex <= 0) return false;
  if (dbIndex != CurrentDbIndex) OpenConnection(true, dbIndex);
  std::string stored;
  GetUser()->GetPasswordByLogin(user, stored);
  // The scrambled form ends in "?" and three key characters, so an unknown user (stored text
  // empty) never matches.
  return ScrambleString(password, true) == stored;
}

bool CAppManager::Login() {
  const std::string dbCount = ConfigIni->GetValue(Variant::Array({"INFO", "DBCOUNT"}));
  bool result = false;
  if (LoginFromCommandLine(dbCount, result)) return result;
  return LoginWithForm(dbCount);
}

// The login by the command line's usr=, pwd= and db= (keys case-sensitive, a later one wins).
// True when it decided the login; false to go on to the form.
bool CAppManager::LoginFromCommandLine(const std::string& dbCount, bool& result) {
  if (ParamCount() <= 0) return false;
  std::string usr, pwd, db;
  for (int i = 0; i <= ParamCount(); ++i) {
    std::string key, value;
    SplitKeyValue(ParamStr(i), value, key);
    if (key == "usr") usr = value;
    if (key == "pwd") pwd = value;
    if (key == "db") db = value;
  }
  if (usr.empty() || pwd.empty() || db.empty()) return false;
  const bool single = dbCount.empty() || dbCount == "0";
  if (!single && StrToInt(dbCount) < StrToInt(db)) return false;
  if (!CheckLogin(usr, pwd, StrToInt(db))) return false;
  DatabaseName = single ? "Standard" : ConfigIni->GetValue(Variant::Array({"DB" + db, "NAME"}));
  result = true;
  return true;
}

bool CAppManager::LoginWithForm(const std::string& dbCount) {
  TFrmLogin form;
  form.lblProduct->Caption = VersionInfo->GetProductName();
  std::vector<std::string> databases;
  if (dbCount.empty() || dbCount == "0") {
    databases.push_back("Standard");
  } else {
    const int count = StrToInt(dbCount);
    for (int i = 1; i <= count; ++i)
      databases.push_back(ConfigIni->GetValue(Variant::Array({"DB" + std::to_string(i), "NAME"})));
  }
  form.SetDatabases(databases);
  bool ok = false;
  while (true) {
    form.PrepareAttempt();
    if (form.WaitForModalResult() != mrOk) break;
    ok = CheckLogin(form.UserName(), form.Password(), form.SelectedIndex() + 1);
    form.ShowError(!ok);
    if (ok) break;
  }
  if (ok) DatabaseName = form.SelectedDatabase();
  return ok;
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

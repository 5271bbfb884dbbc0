// The process-wide application manager: the database connection and its driver description, the
// configuration file qmConfig.ini, the version information, the option bits the program started
// with and the current database. `CAppManager::Init` switches the process to German formats and
// builds and opens the connection from three INI files: qmConfig.ini (the database sections),
// qmConnection.ini (the connection definitions), both in the folder config below the programs'
// folder, and the driver INI that a database section names.
//
// A process holds at most one manager: `GetAppManager` creates it on first use, `FreeAppManager`
// releases it.
#pragma once

#include <memory>
#include <string>

class BsUser;
class CDbTableInstanceMgr;
class CDriverInfo;
class CIniManager;
class CObjectInfoMgr;
class CVersionInfo;
class TSQLConnection;

class CAppManager {
 public:
  // Option bits of Init.
  static constexpr int kOptConnectNow = 2;     // connect at once, no login
  static constexpr int kOptAppDatabase = 4;    // work on the application database
  static constexpr int kOptDefineUsers = 8;    // with 4 and 2: define the users' columns
  static constexpr int kOptArchive = 16;       // rows may be archived
  static constexpr int kOptLoadMetadata = 32;  // with 4: load all table metadata on first use

  explicit CAppManager(std::string appDirOverride = "");
  ~CAppManager();
  CAppManager(const CAppManager&) = delete;
  CAppManager& operator=(const CAppManager&) = delete;

  // The override when it is not empty, else the folder of the executable (no trailing "/").
  std::string GetAppDir() const;
  // True when any of the bits is set in the options given to Init.
  bool HasOption(int bits) const { return (Options & bits) != 0; }

  // Switches the process to German formats and connects (and logs in) as the option bits say.
  // False only when a login ran and did not succeed; every failure of the connection steps
  // reaches the caller as a plain exception (EPlain) with the original message.
  bool Init(int options, int dbIndex);
  // Builds the connection from the configuration of database `dbIndex` and opens it: on the
  // application database when `useAppDb`, else on the server's administrative database.
  void OpenConnection(bool useAppDb, int dbIndex);
  // Replaces the "{HOST}", "{DBPATH}", "{USER}" and "{PASSWORD}" values of the connection's
  // parameter lines by the driver description's values (any other word in braces: empty).
  void ResolveConnectionParams(const std::string& suffix);
  // Copies the German (Germany) format settings into the process's settings.
  void SetGermanFormats();

  // The section of qmConfig.ini for a database index: "DB" when `dbIndex` is 0 or [INFO]
  // DBCOUNT is empty, else "DB" + the index.
  std::string SectionSuffix(int dbIndex) const;
  std::string ConfigDir() const;  // the application folder + "/config"

  // The value of one parameter line of the open connection, the name compared exactly
  // (case-sensitively); empty when the connection is not open or has no such line.
  std::string GetConnectionParam(const std::string& name) const;
  // The application database's name: the connection parameter "DataBase", spelt exactly so.
  std::string GetDatabaseName() const;

  std::unique_ptr<TSQLConnection> Connection;
  std::unique_ptr<CIniManager> ConfigIni;
  std::unique_ptr<CVersionInfo> VersionInfo;
  std::unique_ptr<BsUser> User;
  int CurrentDbIndex = 0;
  std::string DatabaseName;
  std::string AppDirOverride;
  std::unique_ptr<CDriverInfo> DriverInfo;
  int Options = 0;

  // The table metadata, created on first use: archiving switched off unless option 16 is set,
  // and every BsObjectInfo row loaded only with options 4 and 32.
  // The users' table object, created on first use (no rows loaded by creating it).
  BsUser* GetUser();
  // BsUserId of the current row of the users' table object; 0 without object or row.
  int GetCurrentUserId() const;
  // True when the active user with that login has the password (compared in its scrambled
  // form) in database `dbIndex`, which is connected first when it is not the current one.
  bool CheckLogin(const std::string& user, const std::string& password, int dbIndex);

  CObjectInfoMgr* GetObjectInfoMgr();
  // The registry of table objects, created on first use.
  CDbTableInstanceMgr* GetTableInstanceMgr();
  std::unique_ptr<CObjectInfoMgr> ObjectInfoMgr;
  std::unique_ptr<CDbTableInstanceMgr> TableInstanceMgr;

 private:
  bool Login();
  bool LoginFromCommandLine(const std::string& dbCount, bool& result);
  bool LoginWithForm(const std::string& dbCount);
};

// The process-wide manager, created on first use with the folder override; with
// `releaseAtExit` it is released when the process ends.
CAppManager* GetAppManager(const std::string& appDirOverride = "", bool releaseAtExit = false);
// Releases the process-wide manager when there is one.
void FreeAppManager();

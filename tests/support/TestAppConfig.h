// An application folder for tests of the application manager: config/qmConfig.ini,
// config/qmConnection.ini and a driver INI, in a temporary folder removed at the end, pointing at
// the private test server (TestDatabase.h) through the MariaDB driver library.
//
//   TestAppConfig app("MSSQL", database);
//   CAppManager manager(app.AppDir());
//   manager.Init(6, 1);
//
// qmConfig.ini has [INFO] DBCOUNT=1 and the same database section twice, as [DB] and [DB1], so
// database indexes 0 and 1 both find it: NAME, CONNECTION, DRIVER, DRIVERINFO (the absolute path
// of config/qmDrivers.ini), HOST (the server's address), DBPATH, USER and PASSWORD (scrambled with
// their key, as the system stores them) and STDINST "1" (so that the MSSQL description gives the
// HOST no instance). The connection definition [QmTest] in qmConnection.ini reads HostName={HOST},
// Port=<the server's port>, DataBase={DBPATH}, User_Name={USER} and Password={PASSWORD}. The
// driver INI names the MariaDB driver library for both driver names, [MSSQL] (served by the
// library's SQL Server stand-in) and [MySQL].
#pragma once

#include <map>
#include <string>

class TestAppConfig {
 public:
  // `driverName` is "MSSQL" or "MySQL"; `database` the DBPATH. `extra` adds or replaces keys of
  // the database section (e.g. {"STDINST", ""}).
  TestAppConfig(const std::string& driverName, const std::string& database,
                const std::map<std::string, std::string>& extra = {});
  ~TestAppConfig();
  TestAppConfig(const TestAppConfig&) = delete;
  TestAppConfig& operator=(const TestAppConfig&) = delete;

  // The folder that holds config/ (CAppManager's AppDirOverride), without trailing "/".
  const std::string& AppDir() const { return appDir_; }
  std::string ConfigDir() const { return appDir_ + "/config"; }
  std::string DriverIniPath() const { return ConfigDir() + "/qmDrivers.ini"; }

 private:
  std::string appDir_;
};

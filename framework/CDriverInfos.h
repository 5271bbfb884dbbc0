// Driver descriptions: how a database section of qmConfig.ini is read for a given database
// system, and the few questions the framework asks the server outside its own statements
// (server version, primary and foreign keys of a table, whether the server runs on this
// computer, running a script with the server's command-line client).
//
// Two descriptions are registered under the driver names of qmConfig.ini: `CDriverInfoMSSQL`
// ("MSSQL") and `CDriverInfoMySQL` ("MySQL"), which answers every metadata question with nothing.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/Variant.h"

class CIniManager;
class TSQLConnection;

// One column pair of a foreign key.
struct CTableFKInfo {
  std::string KeyName;
  std::string ThisTable;
  std::string ThisColumn;
  std::string OtherTable;
  std::string OtherColumn;
  bool UpdateCascade = false;
  bool DeleteCascade = false;
};
using CTableFKInfos = std::vector<CTableFKInfo>;

struct CDriverInfoClassDef {
  std::string ClassName;
  std::string DriverName;
};
using CDriverInfoClassDefs = std::vector<CDriverInfoClassDef>;

class CDriverInfo {
 public:
  using Factory = std::function<std::unique_ptr<CDriverInfo>()>;

  CDriverInfo() = default;
  virtual ~CDriverInfo();
  CDriverInfo(const CDriverInfo&) = delete;
  CDriverInfo& operator=(const CDriverInfo&) = delete;

  // --- registration and creation by driver name ---
  // The registered (class name, driver name) pairs of the process.
  static CDriverInfoClassDefs& ClassDefs();
  // Appends the pair unless an equal pair is registered.
  static void RegisterDriverInfo(const std::string& className, const std::string& driverName);
  // The first pair that matches: both names when both are given, else the one given.
  static bool FindDriverInfoClass(const std::string& className, const std::string& driverName,
                                  int& index);
  // The description registered for the driver name, bound to the connection; nullptr when the
  // name or its class is unknown.
  static std::unique_ptr<CDriverInfo> CreateDriverInfo(TSQLConnection* connection,
                                                       const std::string& driverName);

  // --- parameters ---
  // [section] key of the INI.
  virtual std::string ReadParam(const CIniManager& ini, const std::string& section,
                                const std::string& key, bool useMaster) const;
  // HOST, DBPATH, USER and PASSWORD in this order; USER and PASSWORD descrambled. Nothing
  // without an INI.
  void LoadFromIni(const CIniManager* ini, const std::string& section, bool useMaster);
  // HOST, DBPATH, USER or PASSWORD (exact names); empty for any other name.
  std::string GetParam(const std::string& name) const;

  // --- questions to the server ---
  virtual std::string GetServerVersion() = 0;
  virtual void ExecuteScript(const std::string& scriptFile) = 0;
  // Null for no key columns, else an array of column names in key order.
  virtual Variant GetPrimaryKeys(const std::string& tableName) = 0;
  // The keys from this table to others.
  virtual CTableFKInfos GetForeignKeys(const std::string& tableName) = 0;
  // The keys of other tables that refer to this table.
  virtual CTableFKInfos GetReferencingKeys(const std::string& tableName) = 0;
  virtual bool IsLocalServer() = 0;

  TSQLConnection* Connection = nullptr;  // not owned
  std::string DriverName;
  std::string Host;
  std::string DbPath;
  std::string User;
  std::string Password;
};

class CDriverInfoMSSQL : public CDriverInfo {
 public:
  // The named instance the product installs its server as.
  static constexpr const char* kInstanceName = "QuMa";

  // DBPATH with useMaster is "master"; HOST gets the instance (see the .cpp).
  std::string ReadParam(const CIniManager& ini, const std::string& section, const std::string& key,
                        bool useMaster) const override;
  std::string GetServerVersion() override;
  void ExecuteScript(const std::string& scriptFile) override;
  Variant GetPrimaryKeys(const std::string& tableName) override;
  CTableFKInfos GetForeignKeys(const std::string& tableName) override;
  CTableFKInfos GetReferencingKeys(const std::string& tableName) override;
  bool IsLocalServer() override;

  // The client tools folders of the server versions 2000 (80) and 2005 (90); empty when none.
  static std::string GetToolsPath80();
  static std::string GetToolsPath90();
  // The client tools folder of server version 2012 (110): the registered SQLPath when it names
  // an existing folder, else PROGRAMFILES + "/Microsoft SQL Server/110/Tools" when that exists;
  // empty otherwise.
  static std::string GetToolsPath110();
  // The command-line client below a tools folder; empty when there is none.
  static std::string FindOsqlExe(const std::string& toolsFolder);
  // The tools folder for a server version text: below major version 9 that of 80, major 9 and
  // 10 that of 90, 11 and above that of 110.
  static std::string ToolsPathForVersion(const std::string& version);

 private:
  CTableFKInfos ReadFKeys(const std::string& tableName, bool referencing);
};

class CDriverInfoMySQL : public CDriverInfo {
 public:
  std::string GetServerVersion() override { return {}; }
  void ExecuteScript(const std::string&) override {}
  Variant GetPrimaryKeys(const std::string&) override { return Variant::Null(); }
  CTableFKInfos GetForeignKeys(const std::string&) override { return {}; }
  CTableFKInfos GetReferencingKeys(const std::string&) override { return {}; }
  bool IsLocalServer() override { return true; }
};

// Single quotes doubled, so that a name cannot end the literal it is written into.
std::string QuoteSqlText(const std::string& text);

/*
 * Describes the database drivers the application can use and builds the right description for a
 * connection. ClassDefs pairs class names with driver names, and ClassRegistry maps class names to
 * constructors; CreateDriverInfo finds the class by driver name, builds it and binds it to the
 * connection. The base class reads host, database path, user and password from an ini section. The
 * MSSQL class also adjusts the host and database path, reads the server version and the keys
 * through system procedures, and runs script files with the command-line client it finds.
 */
#include "framework/CDriverInfos.h"

#include <algorithm>
#include <map>

#include "framework/CIniManaging.h"
#include "framework/GlobalFunctions.h"
#include "platform/base/AsciiText.h"
#include "platform/base/FormatSettings.h"
#include "platform/os/Folders.h"
#include "platform/os/Registry.h"
#include "platform/sql/SQLConnection.h"
#include "platform/sql/SQLQuery.h"

namespace {

// Compares lowercased, so "PC\\INST" ends with "\\inst"; the size check comes first because substr
// would throw for a text shorter than the tail.
bool EndsWithIgnoreCase(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() &&
         LowerAscii(text.substr(text.size() - tail.size())) == LowerAscii(tail);
}

// The class registry: description classes by class name. The two descriptions of the system are
// known from the start, as the unit's initialisation made them known.
std::map<std::string, CDriverInfo::Factory>& ClassRegistry() {
  // A function-local static is built on its first call, so code that runs earlier still finds it;
  // its keys must equal the ClassName entries of ClassDefs for CreateDriverInfo to find a
  // constructor.
  static std::map<std::string, CDriverInfo::Factory> registry = {
      {"CDriverInfoMSSQL", [] { return std::make_unique<CDriverInfoMSSQL>(); }},
      {"CDriverInfoMySQL", [] { return std::make_unique<CDriverInfoMySQL>(); }},
  };
  return registry;
}

std::string ReadRegistryString(const std::string& key, const std::string& name) {
  TRegistry registry;
  // A key that cannot be opened gives an empty string, which the callers take as not found.
  if (!registry.OpenKeyReadOnly(key)) return {};
  return registry.ReadString(name);
}

// The tools folder of a server version from its client setup key, else below PROGRAMFILES.
std::string ToolsPath(const std::string& version) {
  std::string path = ReadRegistryString(
      "SOFTWARE\\Microsoft\\Microsoft SQL Server\\" + version + "\\Tools\\ClientSetup", "SQLPath");
  // The registry's path counts only if the folder really exists; otherwise the PROGRAMFILES folder
  // is checked, and empty means neither exists.
  if (!path.empty() && DirectoryExists(path)) return path;
  path = IncludeTrailingPathDelimiter(GetEnvironmentVariable("PROGRAMFILES")) +
         "Microsoft SQL Server/" + version + "/Tools";
  return DirectoryExists(path) ? path : std::string();
}

}  // namespace

// The connection is not owned: the pointer is only cleared, never closed or freed.
CDriverInfo::~CDriverInfo() { Connection = nullptr; }

CDriverInfoClassDefs& CDriverInfo::ClassDefs() {
  static CDriverInfoClassDefs defs = {{"CDriverInfoMSSQL", "MSSQL"}, {"CDriverInfoMySQL", "MySQL"}};
  return defs;
}

void CDriverInfo::RegisterDriverInfo(const std::string& className, const std::string& driverName) {
  auto& defs = ClassDefs();
  // An entry counts as a duplicate only when both names match, so the same class under a second
  // driver name adds a second entry.
  bool exists = std::any_of(defs.begin(), defs.end(), [&](const CDriverInfoClassDef& def) {
    return def.ClassName == className && def.DriverName == driverName;
  });
  if (!exists) defs.push_back({className, driverName});
}

bool CDriverInfo::FindDriverInfoClass(const std::string& className, const std::string& driverName,
                                      int& index) {
  const auto& defs = ClassDefs();
  for (size_t i = 0; i < defs.size(); ++i) {
    bool classMatches = className.empty() || defs[i].ClassName == className;
    bool driverMatches = driverName.empty() || defs[i].DriverName == driverName;
    // An empty name matches any entry, and the first matching entry in list order wins; for
    // example ("", "MySQL") gives index 1. With both names empty nothing matches, and the index is
    // -1.
    if ((!className.empty() || !driverName.empty()) && classMatches && driverMatches) {
      index = static_cast<int>(i);
      return true;
    }
  }
  index = -1;
  return false;
}

std::unique_ptr<CDriverInfo> CDriverInfo::CreateDriverInfo(TSQLConnection* connection,
                                                           const std::string& driverName) {
  int index = -1;
  // An empty or unknown driver name gives no description rather than an error.
  if (driverName.empty() || !FindDriverInfoClass("", driverName, index)) return nullptr;
  auto found = ClassRegistry().find(ClassDefs()[static_cast<size_t>(index)].ClassName);
  // A class registered through RegisterDriverInfo but with no constructor in ClassRegistry also
  // ends here with no description.
  if (found == ClassRegistry().end() || !found->second) return nullptr;
  std::unique_ptr<CDriverInfo> info = found->second();
  if (!info) return nullptr;
  info->Connection = connection;
  info->DriverName = driverName;
  return info;
}

std::string CDriverInfo::ReadParam(const CIniManager& ini, const std::string& section,
                                   const std::string& key, bool /*useMaster*/) const {
  // The base class ignores useMaster and reads the section and key pair from the ini.
  return ini.GetValue(Variant::Array({Variant(section), Variant(key)}));
}

void CDriverInfo::LoadFromIni(const CIniManager* ini, const std::string& section, bool useMaster) {
  if (ini == nullptr) return;
  Host = ReadParam(*ini, section, "HOST", useMaster);
  DbPath = ReadParam(*ini, section, "DBPATH", useMaster);
  // The ini holds the user and password scrambled; they are descrambled once here, so GetParam
  // hands out the plain text.
  User = DescrambleString(ReadParam(*ini, section, "USER", useMaster));
  Password = DescrambleString(ReadParam(*ini, section, "PASSWORD", useMaster));
}

// The names are compared case-sensitively, and an unknown name gives an empty string.
std::string CDriverInfo::GetParam(const std::string& name) const {
  if (name == "HOST") return Host;
  if (name == "DBPATH") return DbPath;
  if (name == "USER") return User;
  if (name == "PASSWORD") return Password;
  return {};
}

// --- CDriverInfoMSSQL --------------------------------------------------------------------------

std::string CDriverInfoMSSQL::ReadParam(const CIniManager& ini, const std::string& section,
                                        const std::string& key, bool useMaster) const {
  // With useMaster the master database is used, whatever the ini says.
  if (key == "DBPATH" && useMaster) return "master";
  if (key != "HOST") return CDriverInfo::ReadParam(ini, section, key, useMaster);

  // The product installs its server as a named instance; a standard instance has none.
  std::string instance =
      CDriverInfo::ReadParam(ini, section, "STDINST", useMaster) == "1" ? "" : kInstanceName;
  std::string host = CDriverInfo::ReadParam(ini, section, "HOST", useMaster);
  // For example, with instance X: an empty host on computer PC becomes "PC\\X", "srv" becomes
  // "srv\\X", and "srv\\x" stays as it is because the suffix check ignores case.
  if (host.empty()) {
    host = GetLocalHostName();
    if (!instance.empty()) host += "\\" + instance;
  } else if (!instance.empty() && !EndsWithIgnoreCase(host, "\\" + instance)) {
    host += "\\" + instance;
  }
  return host;
}

std::string CDriverInfoMSSQL::GetServerVersion() {
  std::string version;
  // The connected server's own answer comes first: the attribute_value of the row whose
  // attribute_id reads "500".
  if (Connection != nullptr && Connection->Connected()) {
    TSQLQuery query(Connection);
    query.SetSQL("sp_server_info");
    query.Open();
    for (query.First(); !query.Eof(); query.Next()) {
      if (query.FieldByName("attribute_id").ToString() == "500") {
        version = query.FieldByName("attribute_value").ToString();
        break;
      }
    }
  }
  // Without a connection, or without that row, the registry value is used; the version may still
  // end up empty.
  if (version.empty()) {
    version = ReadRegistryString(
        "SOFTWARE\\Microsoft\\Microsoft SQL Server\\QuMa\\MSSQLServer\\CurrentVersion",
        "CurrentVersion");
  }
  return version;
}

std::string CDriverInfoMSSQL::GetToolsPath80() { return ToolsPath("80"); }
std::string CDriverInfoMSSQL::GetToolsPath90() { return ToolsPath("90"); }
std::string CDriverInfoMSSQL::GetToolsPath110() { return ToolsPath("110"); }

std::string CDriverInfoMSSQL::FindOsqlExe(const std::string& toolsFolder) {
  if (toolsFolder.empty()) return {};
  std::string binn = IncludeTrailingPathDelimiter(toolsFolder) + "Binn/";
  if (FileExists(binn + "OSQL.exe")) return binn + "OSQL.exe";
  if (FileExists(binn + "osql.exe")) return binn + "osql.exe";
  return {};
}

std::string CDriverInfoMSSQL::ToolsPathForVersion(const std::string& version) {
  int pos = 1;
  // Only the part before the first dot counts: "10.50" gives 10 and the 90 tools, "11.0" the 110
  // tools, and "8.00" the 80 tools.
  int major = StrToInt(NextToken(version, ".", pos));
  if (major >= 11) return GetToolsPath110();
  return major < 9 ? GetToolsPath80() : GetToolsPath90();
}

void CDriverInfoMSSQL::ExecuteScript(const std::string& scriptFile) {
  if (scriptFile.empty()) return;
  std::string version = GetServerVersion();
  std::string client;
  // With a known version only its tools folder is searched; with none, the 90 folder is tried
  // first and then the 80 folder.
  if (!version.empty()) {
    client = FindOsqlExe(ToolsPathForVersion(version));
  } else {
    client = FindOsqlExe(GetToolsPath90());
    if (client.empty()) client = FindOsqlExe(GetToolsPath80());
  }
  // Without a client the script is quietly not run.
  if (client.empty()) return;
  RunAndWait("\"" + client + "\" -S " + Host + " -U " + User + " -P " + Password + " -i \"" +
                 scriptFile + "\"",
             0);
}

Variant CDriverInfoMSSQL::GetPrimaryKeys(const std::string& tableName) {
  // The result stays Null when nothing is found; otherwise each key column is appended in the
  // order the server returns them.
  Variant keys = Variant::Null();
  if (Connection == nullptr || !Connection->Connected() || tableName.empty()) return keys;
  TSQLQuery query(Connection);
  // The table name sits between single quotes, with any quote inside it doubled by QuoteSqlText.
  query.SetSQL("sp_pkeys '" + QuoteSqlText(tableName) + "'");
  query.Open();
  for (query.First(); !query.Eof(); query.Next())
    keys = VarArrayInsert(query.FieldByName("COLUMN_NAME"), keys, -1);
  return keys;
}

CTableFKInfos CDriverInfoMSSQL::ReadFKeys(const std::string& tableName, bool referencing) {
  CTableFKInfos keys;
  if (Connection == nullptr || !Connection->Connected() || tableName.empty()) return keys;
  TSQLQuery query(Connection);
  // With referencing, this table is the primary-key side: for Orders referenced by Items,
  // ThisColumn is the Orders column and OtherTable is Items.
  query.SetSQL(std::string("sp_fkeys ") + (referencing ? "@pktable_name" : "@fktable_name") +
               " = '" + QuoteSqlText(tableName) + "'");
  query.Open();
  const char* thisSide = referencing ? "PK" : "FK";
  const char* otherSide = referencing ? "FK" : "PK";
  for (query.First(); !query.Eof(); query.Next()) {
    CTableFKInfo info;
    info.KeyName = query.FieldByName("FK_NAME").ToString();
    info.ThisTable = query.FieldByName(std::string(thisSide) + "TABLE_NAME").ToString();
    info.ThisColumn = query.FieldByName(std::string(thisSide) + "COLUMN_NAME").ToString();
    info.OtherTable = query.FieldByName(std::string(otherSide) + "TABLE_NAME").ToString();
    info.OtherColumn = query.FieldByName(std::string(otherSide) + "COLUMN_NAME").ToString();
    // A rule of 0 is taken as cascade, and any other value as no cascade.
    info.UpdateCascade = query.FieldByName("UPDATE_RULE").ToInt() == 0;
    info.DeleteCascade = query.FieldByName("DELETE_RULE").ToInt() == 0;
    keys.push_back(std::move(info));
  }
  return keys;
}

CTableFKInfos CDriverInfoMSSQL::GetForeignKeys(const std::string& tableName) {
  return ReadFKeys(tableName, false);
}

CTableFKInfos CDriverInfoMSSQL::GetReferencingKeys(const std::string& tableName) {
  return ReadFKeys(tableName, true);
}

bool CDriverInfoMSSQL::IsLocalServer() {
  std::string local = GetLocalHostName();
  if (Host.empty() || local.empty()) return false;
  // A case-insensitive prefix test, so the host "PC\\X" counts as local on computer "pc".
  return LowerAscii(Host).rfind(LowerAscii(local), 0) == 0;
}

// Doubles each single quote, so O'Brien becomes O''Brien; the caller adds the surrounding quotes.
std::string QuoteSqlText(const std::string& text) {
  std::string quoted;
  quoted.reserve(text.size());
  for (char c : text) {
    quoted += c;
    if (c == '\'') quoted += '\'';
  }
  return quoted;
}

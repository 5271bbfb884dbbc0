/*
 * Writes a throwaway application folder: the constructor makes a unique temporary folder with
 * config/, builds the database section from the test server's facts with `extra` merged in, and
 * writes qmConfig.ini, qmConnection.ini and the driver INI from it; the destructor removes the
 * whole folder.
 */
#include "tests/support/TestAppConfig.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <vector>

#include "framework/GlobalFunctions.h"
#include "tests/support/TestDatabase.h"

namespace {

void WriteFile(const std::string& fileName, const std::string& text) {
  std::ofstream out(fileName, std::ios::binary | std::ios::trunc);
  out << text;
  // Checking the stream after writing turns a failed open or write into an exception instead of a
  // missing or short file.
  if (!out) throw std::runtime_error("cannot write " + fileName);
}

}  // namespace

TestAppConfig::TestAppConfig(const std::string& driverName, const std::string& database,
                             const std::map<std::string, std::string>& extra) {
  std::string pattern = (std::filesystem::temp_directory_path() / "qmapp-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  appDir_ = pattern;
  std::filesystem::create_directory(ConfigDir());

  // The host, port, user and password come from the facts read once per process
  // (TestDatabase.cpp).
  const TestDatabaseFacts& facts = GetTestDatabaseFacts();
  // Keys in the order the system's own files list them; `extra` replaces or adds.
  std::vector<std::pair<std::string, std::string>> keys = {
      {"NAME", "Test"},
      {"CONNECTION", "QmTest"},
      {"DRIVER", driverName},
      {"DRIVERINFO", DriverIniPath()},
      {"HOST", facts.Host},
      {"DBPATH", database},
      {"USER", ScrambleString(facts.User, true)},
      {"PASSWORD", ScrambleString(facts.Password, true)},
      {"STDINST", "1"},
  };
  // A key already present gets the new value in its place, keeping the order; an unknown key goes
  // after STDINST, in the map's sorted key order.
  for (const auto& [key, value] : extra) {
    bool replaced = false;
    for (auto& entry : keys) {
      if (entry.first == key) {
        entry.second = value;
        replaced = true;
      }
    }
    if (!replaced) keys.emplace_back(key, value);
  }
  std::string section;
  for (const auto& [key, value] : keys) section += key + "=" + value + "\n";
  // The same section text goes under [DB] and [DB1] so that database indexes 0 and 1 both resolve
  // to it.
  WriteFile(ConfigDir() + "/qmConfig.ini",
            "[INFO]\nDBCOUNT=1\n\n[DB]\n" + section + "\n[DB1]\n" + section);

  // The braced names are placeholders the application fills from the database section; only the
  // port is written out literally here.
  WriteFile(ConfigDir() + "/qmConnection.ini",
            "[QmTest]\nHostName={HOST}\nPort=" + std::to_string(facts.Port) +
                "\nDataBase={DBPATH}\nUser_Name={USER}\nPassword={PASSWORD}\n");

  std::string drivers;
  // Both driver names get an identical entry naming the same MariaDB library.
  for (const char* name : {"MSSQL", "MySQL"}) {
    drivers += std::string("[") + name +
               "]\nLibraryName=libqmdbxmda.so\nGetDriverFunc=getSQLDriverMARIADB\n"
               "VendorLib=libmariadb.so.3\n\n";
  }
  WriteFile(DriverIniPath(), drivers);
}

TestAppConfig::~TestAppConfig() {
  std::error_code ignored;
  // The error_code form of remove_all keeps the destructor from throwing.
  std::filesystem::remove_all(appDir_, ignored);
}

// A scratch installation for the tests of the backup engine and of the programs: a root folder,
// removed at the end, whose bin/ holds copies of built programs and whose bin/config/ holds the
// configuration of the test database, as an installed system has them.
//
//   ScratchInstallation root;
//   ASSERT_TRUE(root.CopyBuilt({"stowhand", "libqmdbxmda.so"}));
//   root.WriteConfig("MSSQL", database);
//   RunAndWait(root.File("bin/stowhand") + " ...");
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <map>
#include <string>

#include "tests/support/ScratchFolder.h"

class ScratchInstallation {
 public:
  ScratchInstallation();

  // The root, without a trailing "/".
  const std::string& Path() const { return root_.Path(); }
  // A file below the root ("bin/config/qmDBTrans.ini").
  std::string File(const std::string& name) const { return root_.File(name); }

  // Empties the root down to an empty bin/config: a fresh installation.
  void Clear() const;

  // Copies files of the built programs' folder (programs, driver libraries) into bin/.
  ::testing::AssertionResult CopyBuilt(std::initializer_list<const char*> files) const;

  // A `net` in bin/ that only records its arguments, one call a line, for NetCalls.
  void WriteRecordingNet() const;
  std::string NetCalls() const;

  // qmConfig.ini, qmConnection.ini and the driver INI of TestAppConfig (see there: driver name,
  // database, extra keys of the database section) in bin/config, qmConfig.ini naming the driver
  // INI beside it. Replaces what is there.
  void WriteConfig(const std::string& driver, const std::string& database,
                   const std::map<std::string, std::string>& extra = {}) const;

 private:
  ScratchFolder root_;
};

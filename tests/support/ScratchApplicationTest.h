// The set-up that the table-object tests share: a scratch folder that holds the registry file
// (QUILLMARK_REGISTRY) and serves as the temp folder (so the trace file can be read back), a
// scratch database, and an application folder whose configuration connects to it over the
// "MSSQL" driver description. A fixture derives from this class, builds its tables between
// StartScratch and Configure, and connects the application manager when it needs one.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "framework/CAppManaging.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/TestAppConfig.h"
#include "tests/support/TestDatabase.h"
#include "tests/support/TestHelpers.h"

class ScratchApplicationTest : public ::testing::Test {
 protected:
  // The folder with `registryValues` below [Software\Quillmark], and the database.
  static void StartScratch(const std::string& prefix, bool loadSchema,
                           const std::string& registryValues) {
    folder_ = std::make_unique<ScratchFolder>();
    WriteTextFile(folder_->File("registry.ini"), "[Software\\Quillmark]\n" + registryValues);
    registryEnv_ = std::make_unique<EnvGuard>("QUILLMARK_REGISTRY", folder_->File("registry.ini"));
    tempEnv_ = std::make_unique<EnvGuard>("TEMP", folder_->Path());
    db_ = std::make_unique<ScratchDatabase>(prefix, loadSchema);
  }

  // The application folder; with `options` >= 0 the process's application manager connects.
  static void Configure(int options) {
    app_ = std::make_unique<TestAppConfig>("MSSQL", db_->Name());
    if (options >= 0) GetAppManager(app_->AppDir())->Init(options, 1);
  }

  // The application manager goes before everything it relied on.
  static void TearDownTestSuite() {
    FreeAppManager();
    app_.reset();
    db_.reset();
    tempEnv_.reset();
    registryEnv_.reset();
    folder_.reset();
  }

  static inline std::unique_ptr<ScratchFolder> folder_;
  static inline std::unique_ptr<EnvGuard> registryEnv_;
  static inline std::unique_ptr<EnvGuard> tempEnv_;
  static inline std::unique_ptr<ScratchDatabase> db_;
  static inline std::unique_ptr<TestAppConfig> app_;
};

// The scratch database of the base-table tests: the schema loaded, an application folder pointing
// at it, a registry with TraceLevel 1 and a temp folder of its own for the trace file, so that
// the statements the table objects send can be read back.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "../platform/ScratchFolder.h"
#include "CAppManaging.h"
#include "GlobalFunctions.h"
#include "TestAppConfig.h"
#include "TestDatabase.h"
#include "TestHelpers.h"

class BsTablesFixture : public ::testing::Test {
 protected:
  static void SetUpSuite(const std::string& prefix) {
    if (!TestDatabaseAnswers()) return;
    folder_ = std::make_unique<ScratchFolder>();
    WriteTextFile(folder_->File("registry.ini"), "[Software\\Quillmark]\nTraceLevel=1\n");
    registryEnv_ = std::make_unique<EnvGuard>("QUILLMARK_REGISTRY", folder_->File("registry.ini"));
    tempEnv_ = std::make_unique<EnvGuard>("TEMP", folder_->Path());
    db_ = std::make_unique<ScratchDatabase>(prefix, /*loadSchema=*/true);
    app_ = std::make_unique<TestAppConfig>("MSSQL", db_->Name());
    GetAppManager(app_->AppDir())->Init(6, 1);
  }

  static void TearDownTestSuite() {
    FreeAppManager();
    app_.reset();
    db_.reset();
    tempEnv_.reset();
    registryEnv_.reset();
    folder_.reset();
  }

  static void ClearTrace() { std::remove(TraceFileName().c_str()); }
  static std::string Trace() { return LoadStringFromFile(TraceFileName()); }
  static TestDbConnection Db() { return TestDbConnection(db_->Name()); }

  // The trace holds this statement followed by its time line.
  static ::testing::AssertionResult Traced(const std::string& sql) {
    const std::string trace = Trace();
    if (trace.find("\r\n" + sql + "\r\nTime=") != std::string::npos) {
      return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "not traced: [" << sql << "]\ntrace: [" << trace << "]";
  }

  static inline std::unique_ptr<ScratchFolder> folder_;
  static inline std::unique_ptr<EnvGuard> registryEnv_;
  static inline std::unique_ptr<EnvGuard> tempEnv_;
  static inline std::unique_ptr<ScratchDatabase> db_;
  static inline std::unique_ptr<TestAppConfig> app_;
};

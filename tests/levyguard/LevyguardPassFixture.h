// Levyguard's worker with its passes run on the main thread against a scratch database of the
// test's own, without waits, with TraceLevel 1 (the statements can be counted) and the clock
// standing still at the moment the test names.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "framework/GlobalFunctions.h"
#include "levyguard/ULuSrvTaxRecalcThread.h"
#include "platform/base/Clock.h"
#include "platform/service/ServiceThread.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/TestAppConfig.h"
#include "tests/support/TestDatabase.h"
#include "tests/support/TestHelpers.h"

class LevyguardPassTest : public testing::Test {
 protected:
  class NoSleep : public ISleeper {
   public:
    void Sleep(TThread&, int) override {}
  };

  // Call from SetUp after QM_REQUIRE_DATABASE().
  void StartScratch(const std::string& prefix, TDateTime now) {
    db_ = std::make_unique<ScratchDatabase>(prefix, /*loadSchema=*/true);
    WriteTextFile(folder_.File("registry.ini"), "[Software\\Quillmark]\nTraceLevel=1\n");
    app_ = std::make_unique<TestAppConfig>("MSSQL", db_->Name());
    SetSleeper(std::make_shared<NoSleep>());
    SetFixedNow(now);
  }
  void TearDown() override {
    worker_.reset();
    SetSleeper(nullptr);
    ResetClock();
  }

  TestDbConnection Db() const { return TestDbConnection(db_->Name()); }
  std::string Trace() const { return LoadStringFromFile(TraceFileName()); }
  // The statements of the trace that write.
  int Writes() const {
    const std::string trace = Trace();
    return CountOccurrences("\r\nUPDATE ", trace) + CountOccurrences("\r\nINSERT ", trace) +
           CountOccurrences("\r\nDELETE ", trace);
  }
  std::string Scalar(const std::string& sql) const { return Db().Scalar(sql).value_or("NULL"); }

  std::unique_ptr<ScratchDatabase> db_;
  ScratchFolder folder_;
  EnvGuard registry_{"QUILLMARK_REGISTRY", folder_.File("registry.ini")};
  EnvGuard temp_{"TEMP", folder_.Path()};
  std::unique_ptr<TestAppConfig> app_;
  std::shared_ptr<LuSrvTaxRecalcThread> worker_;
};

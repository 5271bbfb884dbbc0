// The scratch database of the domain tests: the schema loaded, an application manager connected
// to it (no user logged in), the domain's table classes registered, a registry with TraceLevel 1
// and a temp folder of its own for the trace file, so that the statements the table objects send
// can be read back. The clock stands still on 1 June 2024, 10:00.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "domain/LuTableClasses.h"
#include "framework/BsSecurities.h"
#include "framework/CAppManaging.h"
#include "framework/GlobalFunctions.h"
#include "platform/base/Clock.h"
#include "tests/support/ScratchApplicationTest.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/TestAppConfig.h"
#include "tests/support/TestDatabase.h"
#include "tests/support/TestHelpers.h"

class DomainFixture : public ScratchApplicationTest {
 protected:
  static void SetUpSuite(const std::string& prefix) {
    LuRegisterTableClasses();
    if (!TestDatabaseAnswers()) return;
    StartScratch(prefix, /*loadSchema=*/true, "TraceLevel=1\n");
    Configure(6);
  }

  void SetUp() override {
    QM_REQUIRE_DATABASE();
    SetFixedNow(EncodeDateTime(2024, 6, 1, 10, 0, 0, 0));
    LogOut();
    ClearTrace();
  }

  void TearDown() override { ResetClock(); }

  // Makes the user with this login the current user (the row of the users' table object).
  static void LogIn(const std::string& login) {
    GetAppManager()->GetUser()->SelectByLogin(login, false);
  }
  static void LogOut() { LogIn(""); }

  // An option row valid for every user (the ids count up from 11 within the test program).
  static void SetOption(const std::string& name, const std::string& value) {
    static int id = 10;
    ++id;
    Db().Execute("INSERT INTO LuParam (LuParamId, LuParamName, LuParamWert) VALUES (" +
                 std::to_string(id) + ", '" + name + "', '" + value + "')");
  }

  static void ClearTrace() { std::remove(TraceFileName().c_str()); }
  static std::string Trace() { return LoadStringFromFile(TraceFileName()); }
  static TestDbConnection Db() { return TestDbConnection(db_->Name()); }

  // How often the trace holds this statement followed by its time line.
  static int TracedCount(const std::string& sql) {
    return CountOccurrences("\r\n" + sql + "\r\nTime=", Trace());
  }
  static ::testing::AssertionResult Traced(const std::string& sql) {
    if (TracedCount(sql) > 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "not traced: [" << sql << "]\ntrace: [" << Trace() << "]";
  }
};

// The login of the application manager against a database with the base tables: by the command
// line's usr=, pwd= and db=, and through the login form when that does not decide it; the
// current user, the users' columns of option bit 8 and the texts of BsTrueFalse.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "framework/BsSecurities.h"
#include "framework/CAppManaging.h"
#include "framework/GlobalFunctions.h"
#include "platform/forms/FormsScript.h"
#include "platform/os/CommandLine.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/TestAppConfig.h"
#include "tests/support/TestDatabase.h"
#include "tests/support/TestHelpers.h"

namespace {

class AppManagerLoginTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (TestDatabaseAnswers()) db_ = std::make_unique<ScratchDatabase>("login", true);
  }
  static void TearDownTestSuite() { db_.reset(); }

  void SetUp() override {
    QM_REQUIRE_DATABASE();
    app_ = std::make_unique<TestAppConfig>("MySQL", db_->Name());
  }
  void TearDown() override {
    FreeAppManager();
    SetCommandLineArgs(std::vector<std::string>{});
  }

  // qmConfig.ini with another DBCOUNT (the test configuration has 1).
  void SetDbCount(const std::string& count) {
    const std::string file = app_->ConfigDir() + "/qmConfig.ini";
    std::string text = ReadTextFile(file);
    text.replace(text.find("DBCOUNT=1"), 9, "DBCOUNT=" + count);
    WriteTextFile(file, text);
  }

  // Init with login (option 4 without 2) and the command line given; the login form, when it
  // comes, gets the scripted input.
  bool InitWith(std::vector<std::string> args, TScriptedInput& input) {
    args.insert(args.begin(), "/opt/quillmark/bin/levyguard");
    SetCommandLineArgs(args);
    TDriverScope scope(input);
    return GetAppManager(app_->AppDir())->Init(4, 1);
  }

  static inline std::unique_ptr<ScratchDatabase> db_;
  std::unique_ptr<TestAppConfig> app_;
};

TEST_F(AppManagerLoginTest, CommandLineLogsInWithoutTheForm) {
  TScriptedInput input;
  ASSERT_TRUE(InitWith({"usr=opentrusty", "pwd=opentrusty", "db=1"}, input));
  CAppManager* manager = GetAppManager();
  EXPECT_EQ(manager->GetCurrentUserId(), 1);
  EXPECT_EQ(manager->DatabaseName, "Test");  // [DB1] NAME, since DBCOUNT is set
  EXPECT_EQ(manager->CurrentDbIndex, 1);
  EXPECT_EQ(input.Turns, 0);  // no form was shown
}

TEST_F(AppManagerLoginTest, SingleDatabaseIsCalledStandard) {
  SetDbCount("0");
  TScriptedInput input;
  ASSERT_TRUE(InitWith({"db=1", "usr=opentrusty", "pwd=opentrusty"}, input));
  EXPECT_EQ(GetAppManager()->DatabaseName, "Standard");
}

TEST_F(AppManagerLoginTest, WhatTheCommandLineDoesNotDecideGoesToTheForm) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string dbCount;
    int dbIndexAfter;  // 0: no attempt reached the database
  } cases[] = {
      {"wrong password", {"usr=opentrusty", "pwd=falsch", "db=1"}, "1", 1},
      {"no database number", {"usr=opentrusty", "pwd=opentrusty"}, "1", 0},
      {"database number above DBCOUNT", {"usr=opentrusty", "pwd=opentrusty", "db=3"}, "2", 0},
      {"keys compare case-sensitively", {"USR=opentrusty", "pwd=opentrusty", "db=1"}, "1", 0},
      {"no command line", {}, "1", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetDbCount(c.dbCount);
    // The form closes without input: the login is cancelled.
    TScriptedInput input;
    EXPECT_FALSE(InitWith(c.args, input));
    EXPECT_GT(input.Turns, 0);  // the form was shown
    EXPECT_EQ(GetAppManager()->CurrentDbIndex, c.dbIndexAfter);
    if (c.dbIndexAfter == 0) {
      EXPECT_EQ(GetAppManager()->GetCurrentUserId(), 0);
    }
    FreeAppManager();
    app_ = std::make_unique<TestAppConfig>("MySQL", db_->Name());
  }
}

TEST_F(AppManagerLoginTest, TheFormLogsInAfterAWrongAttempt) {
  SetDbCount("2");
  TScriptedInput input;
  input.Text("opentrusty");
  input.Keys({TKey::Tab});
  input.Text("falsch");
  input.Keys({TKey::Enter});
  input.Text("opentrusty");
  input.Keys({TKey::Tab});
  input.Text("opentrusty");
  input.Keys({TKey::Enter});
  ASSERT_TRUE(InitWith({"usr=opentrusty", "pwd=falsch", "db=1"}, input));
  CAppManager* manager = GetAppManager();
  EXPECT_EQ(manager->GetCurrentUserId(), 1);
  EXPECT_EQ(manager->DatabaseName, "Test");  // the selected list entry: [DB1] NAME
  EXPECT_EQ(manager->CurrentDbIndex, 1);
}

TEST_F(AppManagerLoginTest, CheckLoginComparesTheScrambledPassword) {
  CAppManager* manager = GetAppManager(app_->AppDir());
  ASSERT_TRUE(manager->Init(6, 1));
  EXPECT_TRUE(manager->CheckLogin("opentrusty", "opentrusty", 1));
  EXPECT_FALSE(manager->CheckLogin("opentrusty", "OpenTrusty", 1));
  EXPECT_FALSE(manager->CheckLogin("opentrusty", "", 1));  // "?0Aa" against the stored text
  EXPECT_FALSE(manager->CheckLogin("nobody", "", 1));
  EXPECT_FALSE(manager->CheckLogin("opentrusty", "opentrusty", 0));
}

TEST_F(AppManagerLoginTest, OptionEightDefinesTheUsersColumnsWithoutRows) {
  CAppManager* manager = GetAppManager(app_->AppDir());
  ASSERT_TRUE(manager->Init(14, 1));
  BsUser* users = manager->GetUser();
  EXPECT_TRUE(users->Active());
  EXPECT_GT(users->FieldCount(), 0);
  EXPECT_NE(users->FindField("BsUserLogin"), nullptr);
  EXPECT_EQ(users->RecordCount(), 0);
  EXPECT_EQ(manager->GetCurrentUserId(), 0);
}

TEST_F(AppManagerLoginTest, TrueFalseTexts) {
  ASSERT_TRUE(GetAppManager(app_->AppDir())->Init(6, 1));
  EXPECT_EQ(GetTrueFalseDesc(1), "Ja");
  EXPECT_EQ(GetTrueFalseDesc(0), "Nein");
  EXPECT_EQ(GetTrueFalseDesc(7), "");
}

}  // namespace

// The users' table object against the private MariaDB server: the lookup by login that the login
// uses, new users' keys and defaults, the unique login, the scrambled passwords, the display name,
// the seed rows of the schema and the registration by class name.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "framework/BsSecurities.h"
#include "framework/CDbObjects.h"
#include "framework/CDbTableColumns.h"
#include "framework/GlobalFunctions.h"
#include "platform/base/Exceptions.h"
#include "tests/framework/TestBsFixture.h"

namespace {

class BsUserTest : public BsTablesFixture {
 protected:
  static void SetUpTestSuite() { SetUpSuite("bsuser"); }

  void SetUp() override {
    QM_REQUIRE_DATABASE();
    ResetUsers();
  }

  // The three users every test starts from, and an empty trace; a table of cases resets before
  // each.
  static void ResetUsers() {
    Db().Execute(
        "DELETE FROM BsUser; INSERT INTO BsUser VALUES "
        "(1, 'anna', 'scrambled-a', 'Alt', 'Anna', 1, 1), "
        "(2, 'bernd', 'scrambled-b', 'Bau', 'Bernd', 0, 0), "
        "(7, 'clara', NULL, 'Cramer', NULL, 1, 0)");
    ClearTrace();
  }

  static std::string StoredPassword(const std::string& login) {
    return Db()
        .Scalar("SELECT COALESCE(BsUserPassword, 'NULL') FROM BsUser WHERE BsUserLogin = '" +
                login + "'")
        .value_or("(no row)");
  }

  // A new user with login and password, posted.
  static void AddUser(BsUser& users, const std::string& login, const std::string& password) {
    if (!users.Active()) users.Open();
    users.Insert();
    users.FieldByName("BsUserLogin").SetValue(Variant(login));
    users.SetPassword(password);
    users.Post();
  }
};

// --- the lookup by login -------------------------------------------------------------------------

TEST_F(BsUserTest, GetPasswordByLoginFindsOnlyActiveUsers) {
  BsUser users;
  struct Case {
    const char* Login;
    const char* Password;
    int Id;
  };
  // The same object asked again and again, as the login form does after a failed attempt.
  for (const Case& c :
       {Case{"anna", "scrambled-a", 1}, Case{"bernd", "", 0}, Case{"niemand", "", 0},
        Case{"clara", "", 7}, Case{"anna", "scrambled-a", 1}, Case{"", "", 0}}) {
    SCOPED_TRACE(c.Login);
    std::string password = "vorher";
    users.GetPasswordByLogin(c.Login, password);
    EXPECT_EQ(password, c.Password);
    EXPECT_EQ(users.GetId(), c.Id);
  }
  EXPECT_TRUE(
      Traced(CrLfLines({"SELECT * ", "FROM BsUser BsUser",
                        "WHERE BsUser.BsUserLogin = 'anna' AND BsUser.BsUserActive = 1", ""})));
}

TEST_F(BsUserTest, SelectByLoginLoadsTheUserWithItsFields) {
  BsUser users;
  users.SelectByLogin("bernd", false);
  ASSERT_EQ(users.RecordCount(), 1);
  EXPECT_EQ(users.GetId(), 2);
  EXPECT_EQ(users.GetLogin(), "bernd");
  EXPECT_EQ(users.GetName(), "Bau");
  EXPECT_EQ(users.GetFirstname(), "Bernd");
  EXPECT_EQ(users.GetPassword(), "scrambled-b");
  EXPECT_EQ(users.GetEmployee(), 0);
  EXPECT_TRUE(Traced(
      CrLfLines({"SELECT * ", "FROM BsUser BsUser", "WHERE BsUser.BsUserLogin = 'bernd'", ""})));
  // Quotes in a typed login stay inside the literal.
  users.SelectByLogin("x' OR 'a' = 'a", false);
  EXPECT_TRUE(users.IsEmpty());
  EXPECT_EQ(users.GetId(), 0);
  EXPECT_EQ(users.GetLogin(), "");
}

TEST_F(BsUserTest, AnUnopenedUserObjectHasNoUser) {
  BsUser users;
  EXPECT_EQ(users.GetId(), 0);
  EXPECT_EQ(users.GetLogin(), "");
  EXPECT_EQ(users.GetEmployee(), 0);
  EXPECT_FALSE(users.PasswordChanged());
}

// --- new users -----------------------------------------------------------------------------------

TEST_F(BsUserTest, ANewUserGetsTheHighestIdPlusOneAndItsDefaults) {
  struct Case {
    const char* Name;
    const char* Existing;  // rows left in the table
    int NewId;
  };
  for (const Case& c :
       {Case{"empty table", "DELETE FROM BsUser", 1}, Case{"ids 1, 2 and 7", "SELECT 1", 8}}) {
    SCOPED_TRACE(c.Name);
    ResetUsers();
    Db().Execute(c.Existing);
    BsUser users;
    users.Open();
    users.Insert();
    EXPECT_EQ(users.FieldByName("BsUserId").AsInteger(), 1);
    EXPECT_EQ(users.FieldByName("BsUserActive").AsInteger(), 1);
    EXPECT_EQ(users.FieldByName("BsUserEmployee").AsInteger(), 1);
    users.FieldByName("BsUserLogin").SetValue(Variant("neu"));
    users.Post();
    EXPECT_EQ(users.GetId(), c.NewId);
    EXPECT_TRUE(
        Traced(CrLfLines({"SELECT MAX(BsUser.BsUserId) as NewId ", "FROM BsUser BsUser", ""})));
    EXPECT_EQ(Db().Scalar("SELECT CONCAT(BsUserId, '/', BsUserActive, '/', BsUserEmployee) FROM "
                          "BsUser WHERE BsUserLogin = 'neu'"),
              std::to_string(c.NewId) + "/1/1");
  }
}

TEST_F(BsUserTest, AnExistingLoginIsRefusedActiveOrNot) {
  for (const char* login : {"anna", "bernd"}) {
    SCOPED_TRACE(login);
    BsUser users;
    users.Open();
    const auto rowsBefore = Db().Scalar("SELECT COUNT(*) FROM BsUser");
    ClearTrace();
    users.Insert();
    users.FieldByName("BsUserLogin").SetValue(Variant(login));
    users.SetPassword("geheim");
    EXPECT_EQ(MessageOf<EPlain>([&] { users.Post(); }),
              std::string("Ein Benutzer mit dem Login ") + login + " existiert bereits");
    EXPECT_EQ(users.State(), TDataSetState::dsInsert);
    EXPECT_EQ(Trace().find("INSERT"), std::string::npos);
    EXPECT_EQ(Db().Scalar("SELECT COUNT(*) FROM BsUser"), rowsBefore);
    // Another login for the same new row: the password is stored as typed, scrambled once.
    users.FieldByName("BsUserLogin").SetValue(Variant(std::string(login) + "2"));
    users.Post();
    EXPECT_EQ(StoredPassword(std::string(login) + "2"), ScrambleString("geheim", true));
  }
}

// --- concurrent inserts --------------------------------------------------------------------------

// A user object that lets "another process" insert a row right after the highest id was read
// (between that read and the INSERT), `races` times: with the id just taken, or with the login.
class RacedUser : public BsUser {
 public:
  enum class Take { Id, Login };
  RacedUser(std::string database, Take take, int races)
      : database_(std::move(database)), take_(take), races_(races) {}

 protected:
  void DoBeforePost() override {
    BsUser::DoBeforePost();
    if (races_ == 0 || State() != TDataSetState::dsInsert) return;
    --races_;
    const int id = FieldByName("BsUserId").AsInteger();
    const bool takeId = take_ == Take::Id;
    const std::string login =
        takeId ? "other" + std::to_string(id) : FieldByName("BsUserLogin").AsString();
    TestDbConnection(database_).Execute("INSERT INTO BsUser VALUES (" +
                                        std::to_string(takeId ? id : id + 50) + ", '" + login +
                                        "', NULL, 'Anders', NULL, 1, 0)");
  }

 private:
  std::string database_;
  Take take_;
  int races_;
};

TEST_F(BsUserTest, AnIdTakenMeanwhileByAnotherProcessIsTriedAgainWithTheNext) {
  for (const int races : {1, 3}) {
    SCOPED_TRACE(races);
    ResetUsers();
    RacedUser users(db_->Name(), RacedUser::Take::Id, races);
    users.Open();
    users.Insert();
    users.FieldByName("BsUserLogin").SetValue(Variant("neu"));
    users.SetPassword("geheim");
    users.Post();
    EXPECT_EQ(users.State(), TDataSetState::dsBrowse);
    // Ids 1, 2 and 7 exist; the others took 8 and on.
    EXPECT_EQ(users.GetId(), 8 + races);
    EXPECT_EQ(Db().Scalar("SELECT BsUserId FROM BsUser WHERE BsUserLogin = 'neu'"),
              std::to_string(8 + races));
    EXPECT_EQ(StoredPassword("neu"), ScrambleString("geheim", true));
    EXPECT_NE(Trace().find("Duplicate entry '8' for key 'PRIMARY'"), std::string::npos);
  }
}

TEST_F(BsUserTest, ALoginTakenMeanwhileGivesTheLoginMessage) {
  RacedUser users(db_->Name(), RacedUser::Take::Login, 1);
  users.Open();
  users.Insert();
  users.FieldByName("BsUserLogin").SetValue(Variant("neu"));
  EXPECT_EQ(MessageOf<EPlain>([&] { users.Post(); }),
            "Ein Benutzer mit dem Login neu existiert bereits");
  EXPECT_EQ(users.State(), TDataSetState::dsInsert);
  EXPECT_EQ(Db().Scalar("SELECT COUNT(*) FROM BsUser WHERE BsUserLogin = 'neu'"), "1");
}

TEST_F(BsUserTest, AnIdThatStaysTakenEndsAfterTheLastAttempt) {
  RacedUser users(db_->Name(), RacedUser::Take::Id, BsUser::kIdAttempts);
  users.Open();
  users.Insert();
  users.FieldByName("BsUserLogin").SetValue(Variant("neu"));
  const std::string last = std::to_string(7 + BsUser::kIdAttempts);
  EXPECT_EQ(MessageOf<EPlain>([&] { users.Post(); }),
            "Duplicate entry '" + last + "' for key 'PRIMARY'");
  EXPECT_EQ(users.State(), TDataSetState::dsInsert);
  EXPECT_EQ(Db().Scalar("SELECT COUNT(*) FROM BsUser WHERE BsUserLogin = 'neu'"), "0");
}

// Two processes inserting users at the same moment: every post succeeds and every user has an id
// of its own.
TEST_F(BsUserTest, TwoProcessesInsertingUsersAtOnceAllSucceed) {
  constexpr int kEach = 150;
  std::vector<ForkedChild> children;
  for (const char* prefix : {"p", "q"}) {
    children.push_back(StartForkedChild("MSSQL", [prefix](int) {
      BsUser users;
      users.Open();
      for (int i = 0; i < kEach; ++i) {
        users.Insert();
        users.FieldByName("BsUserLogin").SetValue(Variant(prefix + std::to_string(i)));
        users.Post();
      }
    }));
    ASSERT_GT(children.back().Pid, 0);
  }
  for (const ForkedChild& child : children) {
    int status = 0;
    FinishForkedChild(child, status);
    EXPECT_EQ(status, 0);
  }
  EXPECT_EQ(Db().Scalar("SELECT COUNT(*) FROM BsUser"), std::to_string(3 + 2 * kEach));
  EXPECT_EQ(Db().Scalar("SELECT COUNT(DISTINCT BsUserId) FROM BsUser"),
            std::to_string(3 + 2 * kEach));
  EXPECT_EQ(Db().Scalar("SELECT MAX(BsUserId) FROM BsUser"), std::to_string(7 + 2 * kEach));
}

// --- passwords -----------------------------------------------------------------------------------

TEST_F(BsUserTest, PasswordsAreStoredScrambledOnceAndOnlyWhenTheyChange) {
  BsUser users;
  AddUser(users, "dora", "Dora1");
  const std::string scrambled = ScrambleString("Dora1", true);
  EXPECT_EQ(StoredPassword("dora"), scrambled);
  EXPECT_EQ(users.GetPassword(), scrambled);
  EXPECT_FALSE(users.PasswordChanged());
  // The login compares the scrambled typed password with what GetPasswordByLogin gives.
  BsUser login;
  std::string stored;
  login.GetPasswordByLogin("dora", stored);
  EXPECT_EQ(stored, ScrambleString("Dora1", true));

  // Editing only the name leaves the stored password alone.
  users.Edit();
  users.FieldByName("BsUserName").SetValue(Variant("Dorn"));
  EXPECT_FALSE(users.PasswordChanged());
  users.Post();
  EXPECT_EQ(StoredPassword("dora"), scrambled);

  // A new password is scrambled; the flag lives from the change to the post.
  users.Edit();
  users.SetPassword("Neu9");
  EXPECT_TRUE(users.PasswordChanged());
  users.Post();
  EXPECT_FALSE(users.PasswordChanged());
  EXPECT_EQ(StoredPassword("dora"), ScrambleString("Neu9", true));

  // An edit that begins anew forgets a change that was cancelled.
  users.Edit();
  users.SetPassword("Weg");
  users.Cancel();
  users.Edit();
  EXPECT_FALSE(users.PasswordChanged());
  users.FieldByName("BsUserFirstname").SetValue(Variant("D."));
  users.Post();
  EXPECT_EQ(StoredPassword("dora"), ScrambleString("Neu9", true));

  // An empty password is stored empty, not as the scrambled empty text "?0Aa".
  AddUser(users, "emil", "");
  EXPECT_EQ(StoredPassword("emil").find('?'), std::string::npos) << StoredPassword("emil");
  users.Edit();
  users.SetPassword("");
  users.Post();
  EXPECT_EQ(Db().Scalar("SELECT COALESCE(BsUserPassword, '') FROM BsUser WHERE BsUserLogin = "
                        "'emil'"),
            "");
}

TEST_F(BsUserTest, APasswordSetWhileInsertingDoesNotCountAsChanged) {
  BsUser users;
  users.Open();
  users.Insert();
  users.SetPassword("x1");
  EXPECT_FALSE(users.PasswordChanged());
  users.Cancel();
}

// --- display name --------------------------------------------------------------------------------

TEST_F(BsUserTest, ConcatedNameJoinsNameAndFirstname) {
  Db().Execute(
      "DELETE FROM BsUser; INSERT INTO BsUser VALUES "
      "(1, 'a', NULL, 'Nord', 'Frida', 1, 0), (2, 'b', NULL, 'Nord', '', 1, 0), "
      "(3, 'c', NULL, NULL, 'Frida', 1, 0), (4, 'd', NULL, '', NULL, 1, 0)");
  BsUser users;
  users.Open();
  EXPECT_EQ(users.FieldByName("BsUserConcatedName").Size(), 105);
  EXPECT_EQ(
      users.GetColumnValues("BsUserConcatedName", false),
      Variant::Array({Variant("Nord, Frida"), Variant("Nord"), Variant("Frida"), Variant("")}));
  // Never written.
  users.Edit();
  users.FieldByName("BsUserName").SetValue(Variant("Ost"));
  users.Post();
  EXPECT_EQ(users.FieldByName("BsUserConcatedName").AsString(), "Ost, Frida");
  EXPECT_EQ(Trace().find("BsUserConcatedName"), std::string::npos);
}

// --- schema and registration ---------------------------------------------------------------------

// The initial administrative user logs in with "opentrusty"; BsTrueFalse holds "Nein" and "Ja".
TEST_F(BsUserTest, TheSchemaSeedsTheAdministratorAndTheYesNoTexts) {
  ScratchDatabase fresh("bsuserseed", /*loadSchema=*/true);
  TestDbConnection c(fresh.Name());
  EXPECT_EQ(c.Scalar("SELECT COUNT(*) FROM BsUser"), "1");
  EXPECT_EQ(c.Scalar("SELECT CONCAT(BsUserId, '/', BsUserActive) FROM BsUser WHERE BsUserLogin "
                     "= 'opentrusty'"),
            "1/1");
  EXPECT_EQ(c.Scalar("SELECT BsUserPassword FROM BsUser WHERE BsUserLogin = 'opentrusty'"),
            ScrambleString("opentrusty", true));
  EXPECT_EQ(c.Scalar("SELECT GROUP_CONCAT(BsTFId, '=', BsTFDesc ORDER BY BsTFId) FROM "
                     "BsTrueFalse"),
            "0=Nein,1=Ja");
}

TEST_F(BsUserTest, TheClassesAreCreatedByClassName) {
  for (const char* name : {"BsUser", "BsAuthRole", "BsAuthKey"}) {
    SCOPED_TRACE(name);
    std::unique_ptr<CDbTable> t = CreateDbTableByClassName(name);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->TableName, name);
    t->Open();
    EXPECT_EQ(t->KeyFields, std::vector<std::string>{std::string(name) + "Id"});
  }
  EXPECT_NE(dynamic_cast<BsUser*>(CreateDbTableByClassName("BsUser").get()), nullptr);
  EXPECT_EQ(CreateDbTableByClassName("BsNumberInc"), nullptr);
}

}  // namespace

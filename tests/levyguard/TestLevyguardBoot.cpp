// Levyguard's start as a process: the lines it writes when it starts and stops, and a start at
// boot before its database server runs: the service waits for the server (on a server of the
// test's own, started after the service) and works once it answers, without a restart.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>

#include "levyguard/USrvLevyguard.h"
#include "platform/sql/SqlDriver.h"
#include "tests/levyguard/LevyguardProgramFixture.h"
#include "tests/support/PrivateServer.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/TestDatabase.h"

namespace {

// One marked single assessment with wages of 50,000 in 2009 (entered by hand).
const char* const kMarkedAssessment =
    "INSERT INTO LuPerson (LuPersonId, LuPersonName) VALUES (1, 'Person 1');"
    "INSERT INTO LuEStVeranlagung (LuEStVeranlagungId, LuEStVeranlagungJahr, "
    "LuEStVeranlagungGeaendert, LuEStVeranlagungAutoBerech) VALUES (1, 2009, 1, 1);"
    "INSERT INTO LuPersEStVeranlagung (LuPersEStVeranlId, LuPersEStVeranlVeranlId, "
    "LuPersEStVeranlPersId) VALUES (100001, 1, 1);"
    "INSERT INTO LuPersEStVeranlagungPos (LuPersEStVeranlPosId, LuPersEStVeranlPosPersVeranlId, "
    "LuPersEStVeranlPosEStPosId, LuPersEStVeranlPosWertBenutzer) VALUES (100001, 100001, 4, "
    "50000)";

const char* const kRecalculated =
    "SELECT 1 FROM LuEStVeranlagung WHERE LuEStVeranlagungId = 1 AND LuEStVeranlagungGeaendert = 0 "
    "AND LuEStVeranlagungSteuer > 5000";

using LevyguardStart = LevyguardProgramTest;

// The numbers of "it did not answer" start the waiting, whatever the text says; anything else (a
// database or an account the server does not know, a configuration error without a number) fails
// the start as before.
TEST(LevyguardUnreachable, OnlyAServerThatDoesNotAnswerIsWaitedFor) {
  struct Case {
    int Number;
    bool Unreachable;
  };
  const Case cases[] = {
      {2002, true},  {2003, true},  {2005, true},  {2006, true},  {2013, true},
      {2055, true},  {20009, true}, {20003, true}, {1049, false}, {1045, false},
      {1044, false}, {0, false},    {1205, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SqlServerUnreachable(c.Number), c.Unreachable) << c.Number;
  }
}

TEST_F(LevyguardStart, OneLineWhenItStartsWithItsDatabaseAndIntervalAndOneWhenItStops) {
  QM_REQUIRE_DATABASE();
  ScratchDatabase db("boot", /*loadSchema=*/true);
  Install(db.Name());
  Start();
  const TestDatabaseFacts& facts = GetTestDatabaseFacts();
  const std::string started = "SrvLevyguard: Der Dienst ist gestartet: Datenbank " + db.Name() +
                              " auf " + facts.Host + ":" + std::to_string(facts.Port) +
                              ", Wartezeit 20 ms.\n";
  EXPECT_EQ(Stderr(), started);
  Stop();
  EXPECT_EQ(Stderr(), started + "SrvLevyguard: Der Dienst ist beendet.\n");
}

TEST_F(LevyguardStart, AtBootItWaitsForItsServerAndWorksOnceItAnswers) {
  ScratchFolder serverDir;
  PrivateServer server(serverDir.Path());
  if (!server.Installed()) {
    if (IsCiRun()) FAIL() << "mariadb-install-db failed: " << server.Log();
    GTEST_SKIP() << "no MariaDB server to start: " << server.Log();
  }
  // Waits that the back-off's doubling would make long are 100 ms each here.
  EnvGuard slower("QM_LEVYGUARD_INTERVAL_MS", "100");
  Install("levy", server.Port());
  Start();
  ASSERT_TRUE(WaitUntil([this] {
    return Stderr().find("Die Datenbank ist noch nicht erreichbar") != std::string::npos;
  })) << Stderr();
  const std::string stderrText = Stderr();
  EXPECT_EQ(
      stderrText.rfind("SrvLevyguard: Die Datenbank ist nicht erreichbar: Der Datenbankserver "
                       "127.0.0.1 antwortet nicht auf Port ",
                       0),
      0u)
      << stderrText;
  EXPECT_NE(stderrText.find("Der Dienst wartet auf sie; nächster Versuch in 2 s."),
            std::string::npos)
      << stderrText;
  EXPECT_NE(stderrText.find("SrvLevyguard: Der Dienst ist gestartet und wartet auf seine "
                            "Datenbank.\n"),
            std::string::npos)
      << stderrText;
  EXPECT_NE(Trace().find("\r\nSrvLevyguard: Die Datenbank ist nicht erreichbar: "),
            std::string::npos)
      << Trace();

  // The server comes up; the database is created and filled after that (the service waits out
  // the unknown database too, once it waits).
  ASSERT_TRUE(server.Start()) << server.Log();
  ASSERT_TRUE(server.CreateDatabase("levy")) << server.Log();
  ScratchFolder sql;
  WriteTextFile(sql.File("rows.sql"), kMarkedAssessment);
  ASSERT_EQ(server.Client("levy <'" + sql.File("rows.sql") + "'"), 0);
  EXPECT_TRUE(WaitUntil(
      [&] {
        return server.Client("-N levy -e '" + std::string(kRecalculated) + "' | grep -q 1") == 0;
      },
      60000))
      << Stderr();
  EXPECT_EQ(Occurrences(Stderr(),
                        "SrvLevyguard: Die Datenbank ist erreichbar; der Dienst "
                        "arbeitet: Datenbank levy auf 127.0.0.1:" +
                            std::to_string(server.Port()) + ", Wartezeit 100 ms.\n"),
            1)
      << Stderr();
  Stop();
}

TEST_F(LevyguardStart, AStopWhileItWaitsEndsItAtOnce) {
  Install("levy", FreeLoopbackPort());
  Start();
  ASSERT_TRUE(WaitUntil([this] {
    return Stderr().find("Die Datenbank ist nicht erreichbar") != std::string::npos;
  })) << Stderr();
  // Paused, it waits on; continued, it tries again; stopped, it ends.
  ASSERT_EQ(kill(child_->Pid(), SIGUSR1), 0);
  ASSERT_EQ(kill(child_->Pid(), SIGUSR2), 0);
  ASSERT_TRUE(WaitUntil([this] {
    return Occurrences(Stderr(), "Die Datenbank ist noch nicht erreichbar") >= 2;
  })) << Stderr();
  const auto before = std::chrono::steady_clock::now();
  Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
  EXPECT_NE(Stderr().find("SrvLevyguard: Der Dienst ist beendet.\n"), std::string::npos)
      << Stderr();
}

}  // namespace

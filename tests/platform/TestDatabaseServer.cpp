// The private test server answers on the facts the tests read, speaks utf8mb4 and holds the
// test database.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/support/ScratchFolder.h"
#include "tests/support/TestDatabase.h"

TEST(TestDatabaseServer, AnswersAndKeepsUtf8mb4TextIntact) {
  QM_REQUIRE_DATABASE();
  TestDbConnection connection;

  const auto version = connection.Scalar("SELECT VERSION()");
  ASSERT_TRUE(version.has_value());
  EXPECT_NE(version->find("MariaDB"), std::string::npos) << *version;
  EXPECT_EQ(connection.Scalar("SELECT DATABASE()"), GetTestDatabaseFacts().Database);
  EXPECT_EQ(connection.Scalar("SELECT @@character_set_database"), "utf8mb4");
  EXPECT_EQ(connection.Scalar("SELECT @@character_set_connection"), "utf8mb4");

  // Umlauts, sharp s, euro sign and a character outside the basic plane survive a table.
  const std::string text = "Grüße aus Köln – 5 € 🙂";
  ScratchDatabase scratch("server");
  connection.Execute("CREATE TABLE `" + scratch.Name() +
                     "`.Probe (ID INT NOT NULL PRIMARY KEY, Name VARCHAR(40))");
  connection.Execute("INSERT INTO `" + scratch.Name() + "`.Probe VALUES (1, '" + text + "')");
  EXPECT_EQ(connection.Scalar("SELECT Name FROM `" + scratch.Name() + "`.Probe"), text);
  EXPECT_EQ(connection.Scalar("SELECT CHAR_LENGTH(Name) FROM `" + scratch.Name() + "`.Probe"),
            "22");
  // The system's session mode: a backslash is an ordinary character, overlong text is refused.
  EXPECT_EQ(connection.Scalar("SELECT CHAR_LENGTH('a\\b')"), "3");
  EXPECT_THROW(connection.Execute("INSERT INTO `" + scratch.Name() + "`.Probe VALUES (2, '" +
                                  std::string(41, 'x') + "')"),
               std::runtime_error);
}

TEST(TestDatabaseServer, ScratchDatabasesAreUniqueAndRemoved) {
  QM_REQUIRE_DATABASE();
  TestDbConnection connection("-");
  std::string first;
  {
    ScratchDatabase a("same");
    ScratchDatabase b("same");
    first = a.Name();
    EXPECT_NE(a.Name(), b.Name());
    EXPECT_EQ(connection.Scalar("SELECT COUNT(*) FROM information_schema.SCHEMATA WHERE "
                                "SCHEMA_NAME = '" +
                                a.Name() + "'"),
              "1");
  }
  EXPECT_EQ(connection.Scalar("SELECT COUNT(*) FROM information_schema.SCHEMATA WHERE "
                              "SCHEMA_NAME = '" +
                              first + "'"),
            "0");
}

// The tests load schema/ through the connector, scripts/db-create through the command-line
// client: both must give the same tables, views, triggers and routines.
TEST(TestDatabaseServer, SchemaLoadsAsInTheTestDatabase) {
  QM_REQUIRE_DATABASE();
  ScratchDatabase scratch("schema", true);
  TestDbConnection connection("-");
  auto objects = [&connection](const std::string& database) {
    const std::string name = "'" + database + "'";
    return connection.Query(
        "SELECT TABLE_NAME, TABLE_TYPE FROM information_schema.TABLES WHERE TABLE_SCHEMA = " +
        name +
        " UNION ALL SELECT TRIGGER_NAME, 'TRIGGER' FROM information_schema.TRIGGERS WHERE "
        "TRIGGER_SCHEMA = " +
        name +
        " UNION ALL SELECT ROUTINE_NAME, ROUTINE_TYPE FROM information_schema.ROUTINES WHERE "
        "ROUTINE_SCHEMA = " +
        name + " ORDER BY 1, 2");
  };
  EXPECT_EQ(objects(scratch.Name()), objects(GetTestDatabaseFacts().Database))
      << "after a change in schema/, recreate the test database: scripts/db-create "
      << GetTestDatabaseFacts().Database;
}

// Without QM_DB_PORT and without .run/db.env no server is known: a test that needs one does not
// try a port of its own choosing but skips, or fails under CI=true, and says how to start one.
TEST(TestDatabaseServer, WithoutAKnownServerTestsSayHowToStartOneInsteadOfGuessing) {
  ScratchFolder empty;  // a source tree without .run/db.env
  const std::string program = std::filesystem::read_symlink("/proc/self/exe").string();
  for (const bool ci : {false, true}) {
    const std::string command =
        "env -u QM_DB_PORT -u QM_DB_SOCKET " + std::string(ci ? "CI=true" : "-u CI") +
        " QM_SOURCE_DIR='" + empty.Path() + "' '" + program +
        "' --gtest_filter=TestDatabaseServer.ScratchDatabasesAreUniqueAndRemoved 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
    const int status = pclose(pipe);
    EXPECT_NE(output.find("no test server is known: neither QM_DB_PORT nor " + empty.Path() +
                          "/.run/db.env names its port; start the private server with "
                          "scripts/db-start"),
              std::string::npos)
        << output;
    EXPECT_TRUE(WIFEXITED(status)) << output;
    EXPECT_EQ(WEXITSTATUS(status), ci ? 1 : 0) << output;
    EXPECT_NE(output.find(ci ? "[  FAILED  ] 1 test" : "[  SKIPPED ] 1 test"), std::string::npos)
        << output;
  }
}

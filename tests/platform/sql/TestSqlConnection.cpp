// The connection: loading the driver library, connection parameters, the session's settings and
// the server's errors.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/base/Exceptions.h"
#include "platform/base/FormatSettings.h"
#include "tests/platform/sql/SqlTestServer.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/TestHelpers.h"

namespace {

// Runs one statement on its own query and returns the first column of the first row as text; the
// query is closed and freed on return, and opening it is enough to connect the connection.
std::string ScalarOf(TSQLConnection& connection, const std::string& sql) {
  TSQLQuery query(&connection);
  query.SetSQL(sql);
  query.Open();
  return query.Value(0).ToString();
}

TEST(SqlConnection, MissingLibraryOrFunctionIsNamed) {
  TSQLConnection connection;
  connection.Params() = SqlTestParams();

  // A library name that cannot be loaded: the message wraps the loader's own error text, so both
  // this system's wording and the "cannot open shared object file" part must appear.
  connection.SetLibraryName("libqmdbxnone.so");
  connection.SetGetDriverFunc(kMariaDbEntry);
  std::string message = MessageOf<EDatabaseError>([&] { connection.Open(); });
  EXPECT_NE(message.find("Die Treiberbibliothek \"libqmdbxnone.so\" kann nicht geladen werden: "),
            std::string::npos)
      << message;
  EXPECT_NE(message.find("libqmdbxnone.so: cannot open shared object file"), std::string::npos)
      << message;

  // The right library with an unknown entry; kMariaDbLibrary must resolve to libqmdbxmda.so, since
  // that name is expected in the message.
  connection.SetLibraryName(kMariaDbLibrary);
  connection.SetGetDriverFunc("getSQLDriverNONE");
  message = MessageOf<EDatabaseError>([&] { connection.Open(); });
  EXPECT_NE(message.find("Die Treiberfunktion \"getSQLDriverNONE\" fehlt in der Treiberbibliothek "
                         "\"libqmdbxmda.so\": "),
            std::string::npos)
      << message;

  // Empty names are refused with a fixed message before any load is tried, so these checks compare
  // the whole text.
  connection.SetLibraryName("");
  EXPECT_EQ(MessageOf<EDatabaseError>([&] { connection.Open(); }),
            "Keine Treiberbibliothek angegeben (LibraryName).");
  connection.SetLibraryName(kMariaDbLibrary);
  connection.SetGetDriverFunc("");
  EXPECT_EQ(MessageOf<EDatabaseError>([&] { connection.Open(); }),
            "Keine Treiberfunktion angegeben (GetDriverFunc).");
  // None of the four failed attempts may leave the connection connected.
  EXPECT_FALSE(connection.Connected());
}

// A library is asked for its driver only when it is one of this system's driver libraries and
// the driver function is the entry it names: anything else would be called blindly and crash.
TEST(SqlConnection, OnlyTheEntryThatADriverLibraryNamesIsCalled) {
  struct Case {
    const char* library;
    const char* entry;
    std::string expected;
  };
  // Shared middle of the refusal text: the expected messages read the entry in quotes, this text,
  // the library, then in parentheses the entry the library names.
  const std::string notOurs = "\" ist nicht die Treiberfunktion der Treiberbibliothek \"";
  const Case cases[] = {
      // A function of a library the driver links (the C library's).
      {kMariaDbLibrary, "getpid", "\"getpid" + notOurs + "libqmdbxmda.so\" (getSQLDriverMARIADB)."},
      // The driver's own symbols that are no entry: the marker itself, a helper.
      {kMariaDbLibrary, "qmSqlDriverMarker",
       "\"qmSqlDriverMarker" + notOurs + "libqmdbxmda.so\" (getSQLDriverMARIADB)."},
      {kMariaDbLibrary, "mysql_init",
       "\"mysql_init" + notOurs + "libqmdbxmda.so\" (getSQLDriverMARIADB)."},
      // Real libraries that are no driver of this system.
      {"libc.so.6", "getpid",
       "Die Bibliothek \"libc.so.6\" ist keine Treiberbibliothek dieses Systems."},
      {"libmariadb.so.3", "mysql_init",
       "Die Bibliothek \"libmariadb.so.3\" ist keine Treiberbibliothek dieses Systems."},
  };
  // A fresh connection per case, so a failure in one case cannot leave a loaded library or state
  // behind for the next.
  for (const Case& c : cases) {
    TSQLConnection connection;
    connection.Params() = SqlTestParams();
    connection.SetLibraryName(c.library);
    connection.SetGetDriverFunc(c.entry);
    EXPECT_EQ(MessageOf<EDatabaseError>([&] { connection.Open(); }), c.expected) << c.entry;
    EXPECT_FALSE(connection.Connected());
  }
}

// A user name that could not be read must not sign in as whoever runs the program: the client
// library would take the operating system's login name instead.
TEST(SqlConnection, AnEmptyUserIsRefusedUnlessTheOsLoginIsAskedForOverTheSocket) {
  QM_REQUIRE_DATABASE();
  const TestDatabaseFacts& f = GetTestDatabaseFacts();
  const std::string refused =
      "Kein Datenbankbenutzer angegeben (User_Name). Eine Anmeldung als Benutzer des "
      "Betriebssystems muss die Verbindung ausdrücklich verlangen (OSAuthentication=1).";
  const std::string socketOnly =
      "Die Anmeldung als Benutzer des Betriebssystems (OSAuthentication=1) ist nur über den "
      "lokalen Socket möglich (Socket, oder ein lokaler Server ohne Port).";
  const std::string tcp = "HostName=" + f.Host;
  const std::string port = "Port=" + std::to_string(f.Port);
  struct Case {
    std::vector<std::string> params;
    std::string expected;
  };
  // Blank and whitespace-only user names count as missing; OSAuthentication must be 1 or True
  // (case-insensitive), so "yes" and "0" fall back to the missing-user refusal, while a real
  // request over HostName and Port is refused as needing the socket, even for localhost.
  const Case cases[] = {
      {{tcp, port, "Password=" + f.Password}, refused},
      {{tcp, port, "User_Name=  ", "Password=" + f.Password}, refused},
      {{tcp, port, "User_Name=", "OSAuthentication=0"}, refused},
      {{tcp, port, "OSAuthentication=yes"}, refused},
      {{tcp, port, "OSAuthentication=1"}, socketOnly},
      {{"HostName=localhost", port, "osauthentication=True"}, socketOnly},
  };
  for (const Case& c : cases) {
    // Both driver names must give the same refusal, since the check runs before any
    // driver-specific login.
    for (const char* driverName : {"MySQL", "MSSQL"}) {
      TSQLConnection connection;
      ConfigureTestConnection(connection, "");
      connection.SetDriverName(driverName);
      // Replacing Params drops whatever ConfigureTestConnection set, so only the case's lines
      // apply; every case has at least three lines, which keeps c.params[2] valid.
      connection.Params() = c.params;
      EXPECT_EQ(MessageOf<EDatabaseError>([&] { connection.Open(); }), c.expected)
          << c.params[2] << " " << driverName;
    }
  }

  // Asked for over the socket, the server decides: the attempt goes out as the login name.
  if (f.Socket.empty()) return;
  // The effective user's account entry supplies the login name that the OS sign-in is expected to
  // present.
  const passwd* account = getpwuid(geteuid());
  ASSERT_NE(account, nullptr);
  const std::string login = account->pw_name;
  TSQLConnection connection;
  ConfigureTestConnection(connection, "");
  connection.Params() = {"HostName=localhost", "Socket=" + f.Socket, "OSAuthentication=1"};
  // Either outcome passes as long as it names the login: a session whose CURRENT_USER() starts
  // with "login@", or the server's access-denied message for that user.
  try {
    connection.Open();
    EXPECT_EQ(ScalarOf(connection, "SELECT CURRENT_USER()").rfind(login + "@", 0), 0u);
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(std::string(e.Message()).rfind("Access denied for user '" + login + "'@", 0), 0u)
        << e.Message();
  }
}

TEST(SqlConnection, TheServersOwnMessageForWrongLoginOrHost) {
  QM_REQUIRE_DATABASE();
  TSQLConnection connection;
  ConfigureTestConnection(connection, "");
  // Only the Password line is replaced, so user and host stay valid and the server's own refusal,
  // with user and client host, comes back unchanged.
  for (std::string& line : connection.Params()) {
    if (line.rfind("Password=", 0) == 0) line = "Password=wrong";
  }
  EXPECT_EQ(MessageOf<EDatabaseError>([&] { connection.Open(); }),
            "Access denied for user '" + GetTestDatabaseFacts().User + "'@'" + SqlTestClientHost() +
                "' (using password: YES)");
  EXPECT_FALSE(connection.Connected());

  // An unresolvable host must surface the client library's message; only a substring is checked
  // because the tail may vary.
  connection.Params() = {"HostName=nohost.invalid", "User_Name=x", "Password=y"};
  EXPECT_NE(MessageOf<EDatabaseError>([&] {
              connection.Open();
            }).find("Unknown server host 'nohost.invalid'"),
            std::string::npos);

  // Valid credentials with a database that does not exist give the server's exact message.
  connection.Params() = SqlTestParams("qm_no_such_database");
  EXPECT_EQ(MessageOf<EDatabaseError>([&] { connection.Open(); }),
            "Unknown database 'qm_no_such_database'");
}

TEST(SqlConnection, ParameterNamesAnyCaseAndHostForms) {
  QM_REQUIRE_DATABASE();
  const TestDatabaseFacts& f = GetTestDatabaseFacts();
  // Each variant uses different key spellings and aliases (PORT, user_name, UID, PWD, DBName,
  // User, UserName), all expected to reach the same database.
  std::vector<std::vector<std::string>> variants = {
      // The instance part of a SQL Server host name means nothing to MariaDB; a port without a
      // socket goes over TCP.
      {"HostName=" + f.Host + "\\QuMa", "PORT=" + std::to_string(f.Port), "user_name=" + f.User,
       "PASSWORD=" + f.Password, "database=mysql"},
      {"Server=" + f.Host, "Port=" + std::to_string(f.Port), "UID=" + f.User, "PWD=" + f.Password,
       "DBName=mysql"},
  };
  // The socket forms, "." and "(local)" with an instance part, are only tried when the test server
  // reports a socket.
  if (!f.Socket.empty()) {
    variants.push_back({"Host=.", "Socket=" + f.Socket, "User=" + f.User, "Password=" + f.Password,
                        "DataBase=mysql"});
    variants.push_back({"HostName=(local)\\QuMa", "SOCKET=" + f.Socket, "UserName=" + f.User,
                        "Password=" + f.Password, "DataBase=mysql"});
  }
  for (const auto& params : variants) {
    TSQLConnection connection;
    ConfigureTestConnection(connection, "");
    connection.Params() = params;
    connection.Open();
    // Selecting mysql as the current database proves the database key was read in every spelling.
    EXPECT_EQ(ScalarOf(connection, "SELECT DATABASE()"), "mysql") << params[0];
  }
}

TEST(SqlConnection, SessionSettingsAndDateStyle) {
  QM_REQUIRE_DATABASE();
  // Set to German before opening so the check below shows that opening switches the date style
  // back to Iso.
  SetSqlDateStyle(SqlDateStyle::German);
  TSQLConnection connection;
  ConfigureTestConnection(connection, "");
  connection.Open();
  EXPECT_EQ(GetSqlDateStyle(), SqlDateStyle::Iso);

  // The session must run strict and treat backslashes as plain characters, which the literal test
  // below relies on.
  const std::string mode = ScalarOf(connection, "SELECT @@SESSION.sql_mode");
  EXPECT_NE(mode.find("STRICT_ALL_TABLES"), std::string::npos) << mode;
  EXPECT_NE(mode.find("NO_BACKSLASH_ESCAPES"), std::string::npos) << mode;
  EXPECT_EQ(ScalarOf(connection, "SELECT @@character_set_client"), "utf8mb4");
  EXPECT_EQ(ScalarOf(connection, "SELECT @@character_set_results"), "utf8mb4");
  // A backslash is an ordinary character in literals; doubled quotes are the escape.
  EXPECT_EQ(ScalarOf(connection, "SELECT 'a\\b''c'"), "a\\b'c");
  // Non-ASCII text survives the round trip because client and results both use utf8mb4.
  EXPECT_EQ(ScalarOf(connection, "SELECT 'Grüße'"), "Grüße");
  EXPECT_FALSE(connection.ServerVersion().empty());
}

TEST(SqlConnection, CloseClosesItsQueriesAndUsingItOpensIt) {
  QM_REQUIRE_DATABASE();
  TSQLConnection connection;
  ConfigureTestConnection(connection, "");
  TSQLQuery query(&connection);
  query.SetSQL("SELECT 1 AS One");
  query.Open();  // opens the connection
  EXPECT_TRUE(connection.Connected());
  query.Prepare();
  // Closing the connection must deactivate and unprepare its queries; a later Open on the query
  // connects again.
  connection.Close();
  EXPECT_FALSE(query.Active());
  EXPECT_FALSE(query.Prepared());
  query.Open();
  // The alias is One but the lookup uses "one", so field names match without regard to case.
  EXPECT_EQ(query.FieldByName("one").ToInt(), 1);

  // A query outliving its connection is detached.
  auto owned = std::make_unique<TSQLConnection>();
  ConfigureTestConnection(*owned, "");
  TSQLQuery orphan(owned.get());
  orphan.SetSQL("SELECT 1");
  orphan.Open();
  // Destroying the connection while a query is open must detach the query: no connection, not
  // active, and Open then throws instead of using a freed object.
  owned.reset();
  EXPECT_EQ(orphan.SQLConnection(), nullptr);
  EXPECT_FALSE(orphan.Active());
  EXPECT_THROW(orphan.Open(), EDatabaseError);
}

TEST(SqlConnection, ParametersFromTheConnectionFile) {
  ScratchFolder folder;
  const std::string file = folder.File("qmConnection.ini");
  TSQLConnection connection;
  connection.SetConnectionName("QmMySQL");
  // With no file yet, loading fails with a message naming the path.
  EXPECT_EQ(MessageOf<EDatabaseError>([&] { connection.LoadParamsFromIniFile(file); }),
            "Die Verbindungsdatei \"" + file + "\" existiert nicht.");

  // Written with a byte-order mark and CRLF endings; the section is found case-insensitively
  // ("qmmysql" for QmMySQL), comments and blank lines are dropped, and reading stops at the next
  // section, so Password=x is never taken.
  std::ofstream(file) << "\xEF\xBB\xBF[Other]\r\nHostName=wrong\r\n"
                      << "[qmmysql]\r\n; comment\r\nDriverName=MySQL\r\n  HostName = {HOST}\r\n"
                      << "DataBase={DBPATH}\r\n\r\nUser_Name={USER}\r\n[Next]\r\nPassword=x\r\n";
  // Loading replaces the earlier lines rather than adding to them.
  connection.Params() = {"old=1"};
  connection.LoadParamsFromIniFile(file);
  // Lines keep their spacing as written and placeholders such as {HOST} stay unexpanded.
  const std::vector<std::string> expected = {"DriverName=MySQL", "HostName = {HOST}",
                                             "DataBase={DBPATH}", "User_Name={USER}"};
  EXPECT_EQ(connection.Params(), expected);
  // ParamValue matches the key in any case and trims spaces around the value; an absent key gives
  // an empty string.
  EXPECT_EQ(connection.ParamValue("database"), "{DBPATH}");
  EXPECT_EQ(connection.ParamValue("HOSTNAME"), "{HOST}");
  EXPECT_EQ(connection.ParamValue("Password"), "");

  connection.SetConnectionName("Missing");
  EXPECT_EQ(MessageOf<EDatabaseError>([&] { connection.LoadParamsFromIniFile(file); }),
            "Die Verbindung \"Missing\" ist in \"" + file + "\" nicht definiert.");
  connection.SetConnectionName("");
  EXPECT_EQ(MessageOf<EDatabaseError>([&] { connection.LoadParamsFromIniFile(file); }),
            "Kein Verbindungsname angegeben.");
  // Both failed loads leave the previously loaded lines untouched.
  EXPECT_EQ(connection.Params(), expected);
}

}  // namespace

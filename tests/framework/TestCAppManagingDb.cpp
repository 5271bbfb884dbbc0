// The application manager connecting to the private MariaDB server with the driver name "MySQL":
// the configured database opens with the descrambled credentials, and every failure of the
// connection steps reaches the caller as a plain exception with a clear message.
#include <gtest/gtest.h>

#include <filesystem>

#include "framework/CAppManaging.h"
#include "framework/CDriverInfos.h"
#include "framework/GlobalFunctions.h"
#include "platform/base/Exceptions.h"
#include "platform/sql/SQLConnection.h"
#include "platform/sql/SQLQuery.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/TestDatabase.h"
#include "tests/support/TestHelpers.h"

namespace {

struct ConfigValues {
  std::string User = GetTestDatabaseFacts().User;
  std::string Password = GetTestDatabaseFacts().Password;
  std::string Host = GetTestDatabaseFacts().Host;
  unsigned Port = GetTestDatabaseFacts().Port;
  std::string Library = "libqmdbxmda.so";
};

class AppManagerDbTest : public ::testing::Test {
 protected:
  void SetUp() override { QM_REQUIRE_DATABASE(); }

  // qmConfig.ini with two databases ([DB1] the test database, [DB2] a database that does not
  // exist), qmConnection.ini and the driver INI, in a folder of their own.
  void WriteConfig(const ConfigValues& v) {
    const std::string config = folder_.Path() + "/config";
    std::filesystem::create_directories(config);
    std::string db = GetTestDatabaseFacts().Database;
    auto section = [&](int index, const std::string& dbPath) {
      return "[DB" + std::to_string(index) + "]\nNAME=Test " + std::to_string(index) +
             "\nCONNECTION=Test\nDRIVER=MySQL\nDRIVERINFO=" + config +
             "/qmDrivers.ini\nHOST=" + v.Host + "\nDBPATH=" + dbPath +
             "\nUSER=" + ScrambleString(v.User, true) +
             "\nPASSWORD=" + ScrambleString(v.Password, true) + "\n";
    };
    WriteTextFile(config + "/qmConfig.ini",
                  "[INFO]\nDBCOUNT=2\n" + section(1, db) + section(2, "qm_no_such_db"));
    WriteTextFile(config + "/qmConnection.ini",
                  "[Test]\nHostName={HOST}\nPort=" + std::to_string(v.Port) +
                      "\nDataBase={DBPATH}\nUser_Name={USER}\nPassword={PASSWORD}\n");
    WriteTextFile(config + "/qmDrivers.ini", "[MySQL]\nLibraryName=" + v.Library +
                                                 "\nGetDriverFunc=getSQLDriverMARIADB\n"
                                                 "VendorLib=libmariadb.so.3\n");
  }

  std::string CurrentDatabase(CAppManager& manager) {
    TSQLQuery query(manager.Connection.get());
    query.SetSQL("SELECT DATABASE() AS db");
    query.Open();
    return query.FieldByName("db").ToString();
  }

  std::string InitError(int options, int dbIndex) {
    CAppManager manager(folder_.Path());
    return MessageOf<EPlain>([&] { manager.Init(options, dbIndex); });
  }

  ScratchFolder folder_;
};

TEST_F(AppManagerDbTest, InitOpensTheConfiguredDatabase) {
  WriteConfig({});
  // Bits 2 and 4, and bit 2 alone: this description reads DBPATH from the file either way.
  for (int options : {6, 2}) {
    CAppManager manager(folder_.Path());
    EXPECT_TRUE(manager.Init(options, 1));
    EXPECT_TRUE(manager.Connection->Connected());
    EXPECT_EQ(manager.CurrentDbIndex, 1);
    EXPECT_EQ(manager.DriverInfo->DriverName, "MySQL");
    EXPECT_EQ(manager.DriverInfo->User, GetTestDatabaseFacts().User);  // descrambled
    EXPECT_EQ(CurrentDatabase(manager), GetTestDatabaseFacts().Database) << options;
    EXPECT_EQ(GetSqlDateStyle(), SqlDateStyle::Iso);
  }
}

TEST_F(AppManagerDbTest, InitAgainReconnectsToAnotherDatabase) {
  WriteConfig({});
  CAppManager manager(folder_.Path());
  ASSERT_TRUE(manager.Init(6, 1));
  EXPECT_NE(MessageOf<EPlain>([&] { manager.Init(6, 2); }).find("qm_no_such_db"),
            std::string::npos);
  EXPECT_EQ(manager.CurrentDbIndex, 0);  // reset before the failed connection
  EXPECT_FALSE(manager.Connection->Connected());
  ASSERT_TRUE(manager.Init(6, 1));
  EXPECT_EQ(CurrentDatabase(manager), GetTestDatabaseFacts().Database);
}

TEST_F(AppManagerDbTest, ConnectionFailuresAreClearPlainExceptions) {
  struct Case {
    const char* what;
    ConfigValues values;
    const char* expected;  // a part of the message
  };
  ConfigValues wrongPassword;
  wrongPassword.Password = "wrong";
  ConfigValues wrongHost;
  wrongHost.Port = 1;  // nothing listens there
  ConfigValues missingLibrary;
  missingLibrary.Library = "libqmdbxnone.so";
  const Case cases[] = {
      {"wrong password", wrongPassword, "weist die Anmeldung des Kontos \""},
      {"wrong host", wrongHost, "antwortet nicht auf Port 1."},
      {"missing driver library", missingLibrary, "libqmdbxnone.so"},
  };
  for (const auto& c : cases) {
    WriteConfig(c.values);
    std::string message = InitError(6, 1);
    EXPECT_NE(message.find(c.expected), std::string::npos) << c.what << ": " << message;
  }
}

}  // namespace

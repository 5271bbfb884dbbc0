// The application manager without a server: the section of qmConfig.ini a database index
// selects, the placeholders of the connection parameters, the format settings, and the errors of
// the connection steps as Init reports them.
#include <gtest/gtest.h>

#include <filesystem>

#include "framework/CAppManaging.h"
#include "framework/CDriverInfos.h"
#include "framework/CIniManaging.h"
#include "platform/base/Exceptions.h"
#include "platform/base/FormatSettings.h"
#include "platform/os/Folders.h"
#include "platform/sql/SQLConnection.h"
#include "tests/support/ScratchFolder.h"

namespace {

class AppManagerTest : public ::testing::Test {
 protected:
  void WriteConfig(const std::string& qmConfig, const std::string& qmConnection = "") {
    std::filesystem::create_directories(folder_.Path() + "/config");
    WriteTextFile(folder_.Path() + "/config/qmConfig.ini", qmConfig);
    if (!qmConnection.empty())
      WriteTextFile(folder_.Path() + "/config/qmConnection.ini", qmConnection);
  }
  std::string ExceptionMessageOfInit(int options, int dbIndex) {
    CAppManager manager(folder_.Path());
    try {
      manager.Init(options, dbIndex);
    } catch (const EPlain& e) {
      return e.Message();
    }
    return "(no exception)";
  }

  ScratchFolder folder_;
};

TEST_F(AppManagerTest, SectionFollowsDbCountAndIndex) {
  struct Case {
    const char* infoSection;  // the [INFO] section, or "" for none
    int dbIndex;
    const char* section;
  } cases[] = {
      {"", 0, "DB"},
      {"", 1, "DB"},
      {"", 2, "DB"},
      {"[INFO]\nDBCOUNT=\n", 1, "DB"},
      {"[INFO]\nDBCOUNT=0\n", 0, "DB"},
      {"[INFO]\nDBCOUNT=0\n", 1, "DB1"},  // any text counts, "0" included
      {"[INFO]\nDBCOUNT=0\n", 2, "DB2"},
      {"[INFO]\nDBCOUNT=3\n", 0, "DB"},
      {"[INFO]\nDBCOUNT=3\n", 1, "DB1"},
      {"[INFO]\nDBCOUNT=3\n", 2, "DB2"},
      {"[info]\nDBCOUNT=3\n", 2, "DB"},  // section names compare case-sensitively
  };
  for (const auto& c : cases) {
    WriteConfig(c.infoSection);
    CAppManager manager(folder_.Path());
    EXPECT_EQ("DB" + manager.SectionSuffix(c.dbIndex), c.section)
        << "[INFO] " << c.infoSection << " index " << c.dbIndex;
  }
}

TEST_F(AppManagerTest, OpenConnectionReadsTheChosenSection) {
  // Only [DB2] names a known driver; it names no driver INI, so the open fails after the
  // section was read: at the driver INI, not with the driver message.
  WriteConfig(
      "[INFO]\nDBCOUNT=3\n[DB]\nCONNECTION=C\nDRIVER=Nope\n[DB2]\nCONNECTION=C\nDRIVER=MySQL\n"
      "HOST=h2\nDBPATH=d2\n",
      "[C]\nHostName={HOST}\nDataBase={DBPATH}\n");
  EXPECT_EQ(ExceptionMessageOfInit(6, 2),
            "Keine Treiberdatei angegeben (DRIVERINFO in [DB2] von \"" + folder_.Path() +
                "/config/qmConfig.ini\").");
  EXPECT_EQ(ExceptionMessageOfInit(6, 0),
            "Der angegebene Datenbanktreiber wird nicht unterstützt. DRIVER in [DB] von \"" +
                folder_.Path() +
                "/config/qmConfig.ini\" nennt \"Nope\"; gültig sind MSSQL und MySQL.");
}

TEST_F(AppManagerTest, PlaceholdersTakeTheDriverDescriptionsValues) {
  WriteConfig("[DB]\n");
  CAppManager manager(folder_.Path());
  manager.DriverInfo = CDriverInfo::CreateDriverInfo(manager.Connection.get(), "MySQL");
  manager.DriverInfo->Host = "dbhost";
  manager.DriverInfo->DbPath = "Quillmark";
  manager.DriverInfo->User = "qm";
  manager.DriverInfo->Password = "pw";
  manager.Connection->Params() = {
      "HostName={HOST}", "DataBase={DBPATH}", "User_Name={USER}", "Password={PASSWORD}",
      "Other={NAME}",    "Lower={host}",      "Open={HOST",       "Port=3407",
  };
  manager.ResolveConnectionParams("1");
  EXPECT_EQ(
      manager.Connection->Params(),
      (std::vector<std::string>{"HostName=dbhost", "DataBase=Quillmark", "User_Name=qm",
                                "Password=pw", "Other=", "Lower=", "Open={HOST", "Port=3407"}));
}

TEST_F(AppManagerTest, MissingOrEmptySettingsGiveClearErrors) {
  // Unknown and empty driver names.
  WriteConfig("[DB]\nCONNECTION=C\nDRIVER=Oracle\n", "[C]\nHostName=x\n");
  EXPECT_EQ(ExceptionMessageOfInit(6, 1).rfind(
                "Der angegebene Datenbanktreiber wird nicht unterstützt. DRIVER in [DB] von ", 0),
            0u);
  EXPECT_NE(ExceptionMessageOfInit(6, 1).find(" nennt \"Oracle\"; gültig sind MSSQL und MySQL."),
            std::string::npos);
  WriteConfig("[DB]\nCONNECTION=C\n", "[C]\nHostName=x\n");
  EXPECT_NE(ExceptionMessageOfInit(2, 1).find("Der angegebene Datenbanktreiber wird nicht "
                                              "unterstützt. DRIVER in [DB] von "),
            std::string::npos);

  // No connection file, an empty connection name, a connection the file does not define: the
  // connection layer's errors, as plain exceptions. No driver INI, a driver INI without the
  // driver's section: errors that name the file.
  std::filesystem::remove_all(folder_.Path() + "/config");
  WriteConfig("[DB]\nCONNECTION=C\nDRIVER=MySQL\n");
  EXPECT_EQ(ExceptionMessageOfInit(6, 1), "Die Verbindungsdatei \"" + folder_.Path() +
                                              "/config/qmConnection.ini\" existiert nicht.");
  WriteConfig("[DB]\nCONNECTION=\nDRIVER=MySQL\n", "[C]\nHostName=x\n");
  EXPECT_EQ(ExceptionMessageOfInit(6, 1), "Kein Verbindungsname angegeben.");
  WriteConfig("[DB]\nCONNECTION=D\nDRIVER=MySQL\n", "[C]\nHostName=x\n");
  EXPECT_EQ(ExceptionMessageOfInit(6, 1), "Die Verbindung \"D\" ist in \"" + folder_.Path() +
                                              "/config/qmConnection.ini\" nicht definiert.");
  WriteConfig("[DB]\nCONNECTION=C\nDRIVER=MySQL\nDRIVERINFO=" + folder_.File("none.ini") + "\n",
              "[C]\nHostName=x\n");
  const std::string where =
      " (DRIVERINFO in [DB] von \"" + folder_.Path() + "/config/qmConfig.ini\").";
  EXPECT_EQ(ExceptionMessageOfInit(6, 1),
            "Die Treiberdatei \"" + folder_.File("none.ini") + "\" existiert nicht" + where);
  WriteTextFile(folder_.File("drivers.ini"), "[MSSQL]\nLibraryName=libqmdbxmda.so\n");
  WriteConfig("[DB]\nCONNECTION=C\nDRIVER=MySQL\nDRIVERINFO=" + folder_.File("drivers.ini") + "\n",
              "[C]\nHostName=x\n");
  EXPECT_EQ(ExceptionMessageOfInit(6, 1),
            "Die Treiberdatei \"" + folder_.File("drivers.ini") +
                "\" nennt für den Treiber \"MySQL\" keine Treiberbibliothek (LibraryName).");
}

// What an operator mistypes or forgets is named: the missing configuration file, the database
// number that has no section.
TEST_F(AppManagerTest, AMissingConfigurationOrDatabaseIsNamed) {
  const std::string config = folder_.Path() + "/config/qmConfig.ini";
  EXPECT_EQ(ExceptionMessageOfInit(6, 1),
            "Die Konfigurationsdatei \"" + config + "\" existiert nicht.");

  WriteConfig("[INFO]\nDBCOUNT=2\n[DB1]\nCONNECTION=C\n[DB2]\nCONNECTION=C\n", "[C]\nHostName=x\n");
  struct Case {
    int DbIndex;
    const char* Section;
  };
  for (const Case c : {Case{9, "DB9"}, Case{0, "DB"}, Case{-1, "DB"}}) {
    EXPECT_EQ(ExceptionMessageOfInit(6, c.DbIndex),
              "Die Datenbank " + std::to_string(c.DbIndex) + " ist in \"" + config +
                  "\" nicht eingerichtet (kein Abschnitt [" + c.Section +
                  "]); eingerichtet sind die Datenbanken 1 bis 2.");
  }
  // Without DBCOUNT only the section is named.
  WriteConfig("[DB1]\nCONNECTION=C\n", "[C]\nHostName=x\n");
  EXPECT_EQ(ExceptionMessageOfInit(6, 1),
            "Die Datenbank 1 ist in \"" + config + "\" nicht eingerichtet (kein Abschnitt [DB]).");
}

// A relative DRIVERINFO lies below the application folder, whatever the current folder is, so
// that an installation works wherever it was put.
TEST_F(AppManagerTest, ARelativeDriverIniLiesBelowTheApplicationFolder) {
  WriteConfig("[DB]\nCONNECTION=C\nDRIVER=MySQL\nDRIVERINFO=config/drivers.ini\n",
              "[C]\nHostName=x\n");
  WriteTextFile(folder_.File("config/drivers.ini"),
                "[MySQL]\nLibraryName=libqmdbx-none.so\nGetDriverFunc=getSQLDriverNONE\n");
  ScratchFolder elsewhere;
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(elsewhere.Path());
  const std::string message = ExceptionMessageOfInit(6, 1);
  std::filesystem::current_path(before);
  // The file was found and read: the library it names is the one that fails to load.
  EXPECT_NE(message.find("libqmdbx-none.so"), std::string::npos) << message;
}

TEST_F(AppManagerTest, InitReplacesEveryPlatformErrorByAPlainOne) {
  WriteConfig("[DB]\nCONNECTION=C\nDRIVER=MySQL\n");  // no qmConnection.ini
  CAppManager manager(folder_.Path());
  try {
    manager.Init(6, 1);
    FAIL() << "Init succeeded without a connection file";
  } catch (const Exception& e) {
    EXPECT_EQ(typeid(e), typeid(EPlain));
    // The connection layer's message, unchanged.
    EXPECT_EQ(e.Message(), "Die Verbindungsdatei \"" + folder_.Path() +
                               "/config/qmConnection.ini\" existiert nicht.");
  }
  EXPECT_EQ(manager.CurrentDbIndex, 0);
  EXPECT_EQ(manager.Options, 6);
  EXPECT_TRUE(manager.HasOption(2));
  EXPECT_FALSE(manager.HasOption(8 | 16));
}

TEST_F(AppManagerTest, InitSwitchesTheProcessToGermanFormats) {
  WriteConfig("[DB]\nCONNECTION=C\nDRIVER=Oracle\n");
  TFormatSettings& settings = FormatSettings();
  settings.DecimalSeparator = '.';
  settings.ShortDateFormat = "yyyy-mm-dd";
  settings.LongMonthNames[0] = "January";
  SysLocale().DefaultLCID = 1033;
  ExceptionMessageOfInit(6, 1);  // the formats change before the connection is tried
  EXPECT_EQ(settings.DecimalSeparator, ',');
  EXPECT_EQ(settings.ShortDateFormat, "dd.mm.yyyy");
  EXPECT_EQ(settings.LongMonthNames[0], "Januar");
  EXPECT_EQ(DateToStr(EncodeDate(2009, 12, 31)), "31.12.2009");
  EXPECT_EQ(SysLocale().DefaultLCID, 1031);
  EXPECT_EQ(SysLocale().PriLangID, 7);
  EXPECT_EQ(SysLocale().SubLangID, 1);
}

TEST_F(AppManagerTest, AppDirAndTheProcessWideManager) {
  CAppManager own(folder_.Path());
  EXPECT_EQ(own.GetAppDir(), folder_.Path());
  CAppManager plain;
  EXPECT_EQ(plain.GetAppDir(), GetProgramsDir());
  EXPECT_EQ(plain.ConfigDir(), GetProgramsDir() + "/config");

  FreeAppManager();
  CAppManager* first = GetAppManager(folder_.Path(), false);
  EXPECT_EQ(GetAppManager("", false), first);  // later overrides do not matter
  EXPECT_EQ(first->GetAppDir(), folder_.Path());
  FreeAppManager();
  FreeAppManager();  // nothing to free: no error
  CAppManager* second = GetAppManager("", false);
  EXPECT_EQ(second->AppDirOverride, "");
  FreeAppManager();
}

}  // namespace

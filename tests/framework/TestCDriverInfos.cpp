// Driver descriptions without a server: registration, the parameters read from a database
// section, the local-server test and the choice of the client tools folder.
#include <gtest/gtest.h>

#include <filesystem>

#include "framework/CDriverInfos.h"
#include "framework/CIniManaging.h"
#include "framework/GlobalFunctions.h"
#include "platform/base/Exceptions.h"
#include "platform/os/Folders.h"
#include "platform/os/Processes.h"
#include "tests/support/ScratchFolder.h"

namespace {

// Builds a manager with an empty file name from the given lines, so each test reads its sections
// without a file on disk.
std::unique_ptr<CIniManager> IniOf(const std::vector<std::string>& lines) {
  auto ini = std::make_unique<CIniManager>("");
  ini->LoadFromStrings(lines);
  return ini;
}

// CreateDriverInfo picks the subclass by the registered driver name. A name that differs only in
// case, an empty name or an unregistered name gives null.
TEST(CDriverInfos, CreatesTheRegisteredDescriptionByDriverName) {
  auto mssql = CDriverInfo::CreateDriverInfo(nullptr, "MSSQL");
  ASSERT_NE(mssql, nullptr);
  EXPECT_NE(dynamic_cast<CDriverInfoMSSQL*>(mssql.get()), nullptr);
  EXPECT_EQ(mssql->DriverName, "MSSQL");

  auto mysql = CDriverInfo::CreateDriverInfo(nullptr, "MySQL");
  ASSERT_NE(mysql, nullptr);
  EXPECT_NE(dynamic_cast<CDriverInfoMySQL*>(mysql.get()), nullptr);

  // Driver names compare exactly.
  EXPECT_EQ(CDriverInfo::CreateDriverInfo(nullptr, "mssql"), nullptr);
  EXPECT_EQ(CDriverInfo::CreateDriverInfo(nullptr, ""), nullptr);
  EXPECT_EQ(CDriverInfo::CreateDriverInfo(nullptr, "Oracle"), nullptr);
}

// Registering a class and driver name pair that is already known leaves ClassDefs at its size.
// This test removes nothing it registers, so "MariaDBTest" and "Nowhere" stay in the list
// afterwards.
TEST(CDriverInfos, RegistrationKeepsOnePairAndFindsByEitherName) {
  size_t before = CDriverInfo::ClassDefs().size();
  CDriverInfo::RegisterDriverInfo("CDriverInfoMySQL", "MySQL");
  EXPECT_EQ(CDriverInfo::ClassDefs().size(), before);

  // A second driver name for a known class: creatable under both names.
  CDriverInfo::RegisterDriverInfo("CDriverInfoMySQL", "MariaDBTest");
  int index = -1;
  ASSERT_TRUE(CDriverInfo::FindDriverInfoClass("", "MariaDBTest", index));
  EXPECT_EQ(CDriverInfo::ClassDefs()[index].ClassName, "CDriverInfoMySQL");
  ASSERT_TRUE(CDriverInfo::FindDriverInfoClass("CDriverInfoMSSQL", "", index));
  EXPECT_EQ(CDriverInfo::ClassDefs()[index].DriverName, "MSSQL");
  // When both names are given they must belong to the same entry, so the SQL Server class with
  // driver name "MySQL" is not found.
  EXPECT_FALSE(CDriverInfo::FindDriverInfoClass("CDriverInfoMSSQL", "MySQL", index));
  EXPECT_NE(CDriverInfo::CreateDriverInfo(nullptr, "MariaDBTest"), nullptr);

  // A pair whose class the class registry does not know creates nothing.
  CDriverInfo::RegisterDriverInfo("CDriverInfoNowhere", "Nowhere");
  EXPECT_EQ(CDriverInfo::CreateDriverInfo(nullptr, "Nowhere"), nullptr);
}

// One row of the host table: the HOST and STDINST values written to a [DB1] section and the Host
// the description should hold after reading it.
struct HostCase {
  const char* host;
  const char* stdInst;
  std::string expected;  // "<local>" stands for the local host name
};

// The rows cover these cases: a bare host gets "\QuMa" appended, and a host already naming that
// instance in any case is kept. STDINST=1 leaves the host bare. Another instance still gets the
// suffix, and an empty host becomes the local host name.
TEST(CDriverInfos, MssqlHostGetsTheInstanceUnlessStandard) {
  const std::string local = GetLocalHostName();
  ASSERT_FALSE(local.empty());
  const HostCase cases[] = {
      {"srv", "", "srv\\QuMa"},
      {"SRV\\quma", "", "SRV\\quma"},  // already names the instance (case
                                       // ignored)
      {"srv", "1", "srv"},
      {"srv\\Other", "", "srv\\Other\\QuMa"},
      {"", "", local + "\\QuMa"},
      {"", "1", local},
  };
  // Each row gets a fresh INI and a fresh description, so no Host carries over from the row
  // before.
  for (const auto& c : cases) {
    auto ini = IniOf({"[DB1]", std::string("HOST=") + c.host, std::string("STDINST=") + c.stdInst});
    CDriverInfoMSSQL info;
    info.LoadFromIni(ini.get(), "DB1", false);
    EXPECT_EQ(info.Host, c.expected) << "HOST " << c.host << ", STDINST " << c.stdInst;
  }
}

// With the third argument true, the SQL Server description sets DbPath to "master" whatever DBPATH
// says; with false it takes DBPATH. The MySQL description takes DBPATH in both cases.
TEST(CDriverInfos, DbPathWithUseMasterIsMasterOnlyForMssql) {
  auto ini = IniOf({"[DB]", "DBPATH=Quillmark", "HOST=srv"});
  CDriverInfoMSSQL mssql;
  mssql.LoadFromIni(ini.get(), "DB", true);
  EXPECT_EQ(mssql.DbPath, "master");
  mssql.LoadFromIni(ini.get(), "DB", false);
  EXPECT_EQ(mssql.DbPath, "Quillmark");

  CDriverInfoMySQL mysql;
  mysql.LoadFromIni(ini.get(), "DB", true);
  EXPECT_EQ(mysql.DbPath, "Quillmark");
  EXPECT_EQ(mysql.Host, "srv");  // no instance for MySQL
}

// USER and PASSWORD are stored scrambled and are read back plain into the fields and through
// GetParam. GetParam matches parameter names exactly, so "user" and the unknown "NAME" give empty
// text.
TEST(CDriverInfos, UserAndPasswordAreDescrambled) {
  auto ini = IniOf({"[DB]", "USER=" + ScrambleString("sa", true),
                    "PASSWORD=" + ScrambleString("Geheim1", true)});
  CDriverInfoMySQL info;
  info.LoadFromIni(ini.get(), "DB", false);
  EXPECT_EQ(info.User, "sa");
  EXPECT_EQ(info.Password, "Geheim1");
  EXPECT_EQ(info.GetParam("USER"), "sa");
  EXPECT_EQ(info.GetParam("PASSWORD"), "Geheim1");
  EXPECT_EQ(info.GetParam("user"), "");  // exact names only
  EXPECT_EQ(info.GetParam("NAME"), "");

  // Stored without the key part of the scrambling: empty.
  auto plain = IniOf({"[DB]", "USER=sa", "PASSWORD=Geheim1"});
  // Plain, unscrambled values read back as empty, as the comment above this block states.
  info.LoadFromIni(plain.get(), "DB", false);
  EXPECT_EQ(info.User, "");
  EXPECT_EQ(info.Password, "");

  // No INI: the values stay as they were.
  info.Host = "kept";
  // A null INI is ignored, so a Host set by hand survives.
  info.LoadFromIni(nullptr, "DB", false);
  EXPECT_EQ(info.Host, "kept");
}

// IsLocalServer holds when the host starts with the local host name, ignoring case. A character in
// front of the name, or an empty host, makes it false. A default MySQL description answers true.
TEST(CDriverInfos, LocalServerByPrefixOfTheHostName) {
  const std::string local = GetLocalHostName();
  ASSERT_FALSE(local.empty());
  struct Case {
    std::string host;
    bool local;
  } cases[] = {
      {local + "\\QuMa", true},
      {local + "0\\QuMa", true},  // a prefix is enough, as PC10 is local on PC1
      {"X" + local, false},
      {"", false},
  };
  for (const auto& c : cases) {
    CDriverInfoMSSQL info;
    info.Host = c.host;
    EXPECT_EQ(info.IsLocalServer(), c.local) << c.host;
  }
  // Upper case of the local name still counts.
  CDriverInfoMSSQL upper;
  for (char ch : local)
    upper.Host += static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  EXPECT_TRUE(upper.IsLocalServer());

  CDriverInfoMySQL mysql;
  EXPECT_TRUE(mysql.IsLocalServer());
}

// EnvGuard points PROGRAMFILES and the registry file at a scratch folder for this test's scope.
// Only the 90 folder gets an osql.exe, which is an empty file.
TEST(CDriverInfos, ToolsFolderChosenByServerVersion) {
  ScratchFolder programs;
  EnvGuard programFiles("PROGRAMFILES", programs.Path());
  EnvGuard registry("QUILLMARK_REGISTRY", programs.File("registry.ini"));
  const std::string tools80 = programs.Path() + "/Microsoft SQL Server/80/Tools";
  const std::string tools90 = programs.Path() + "/Microsoft SQL Server/90/Tools";
  std::filesystem::create_directories(tools80 + "/Binn");
  std::filesystem::create_directories(tools90 + "/Binn");
  WriteTextFile(tools90 + "/Binn/osql.exe", "");

  // The major number before the first dot chooses the folder: 8 gives the 80 tools and 9 gives the
  // 90 tools. 10 also gives the 90 tools. A non-numeric major raises EConvertError.
  EXPECT_EQ(CDriverInfoMSSQL::ToolsPathForVersion("8.00.2039"), tools80);
  EXPECT_EQ(CDriverInfoMSSQL::ToolsPathForVersion("9.00.1399"), tools90);
  EXPECT_EQ(CDriverInfoMSSQL::ToolsPathForVersion("10.50.1600"), tools90);
  EXPECT_THROW(CDriverInfoMSSQL::ToolsPathForVersion("x.1"), EConvertError);

  // FindOsqlExe returns the path only when Binn/osql.exe exists in the given folder. The 80 folder
  // has an empty Binn, so it answers "".
  EXPECT_EQ(CDriverInfoMSSQL::FindOsqlExe(tools80), "");
  EXPECT_EQ(CDriverInfoMSSQL::FindOsqlExe(tools90), tools90 + "/Binn/osql.exe");
  EXPECT_EQ(CDriverInfoMSSQL::FindOsqlExe(""), "");
}

// Descriptions built without a connection answer catalogue questions with a null key Variant and
// empty key lists. The MySQL description also answers with an empty server version.
TEST(CDriverInfos, MetadataOnAClosedConnectionAnswersNothing) {
  CDriverInfoMSSQL mssql;
  EXPECT_TRUE(mssql.GetPrimaryKeys("LuPerson").IsNull());
  EXPECT_TRUE(mssql.GetForeignKeys("LuPerson").empty());
  EXPECT_TRUE(mssql.GetReferencingKeys("LuPerson").empty());

  CDriverInfoMySQL mysql;
  EXPECT_TRUE(mysql.GetPrimaryKeys("LuPerson").IsNull());
  EXPECT_EQ(mysql.GetServerVersion(), "");
}

// Each single quote is doubled; text without quotes comes back unchanged.
TEST(CDriverInfos, QuotesInNamesAreDoubled) {
  EXPECT_EQ(QuoteSqlText("Lu'X"), "Lu''X");
  EXPECT_EQ(QuoteSqlText("LuX"), "LuX");
}

}  // namespace

/*
 * Checks the registry emulation, in which a text file in sections and key=value lines is chosen
 * through the QUILLMARK_REGISTRY variable and stands in for the system registry. CRegistryManager
 * opens the base software section or a sub key below it. ReadValue answers "" when the file, the
 * section or the value is missing. ReadTraceLevel and GetTraceLevel convert TraceLevel to an int,
 * and GetChangeLogSettings keeps its first successful result until ResetChangeLogSettings.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "framework/CAppManaging.h"
#include "framework/CRegistry.h"
#include "framework/GlobalFunctions.h"
#include "platform/base/Exceptions.h"
#include "platform/os/Registry.h"
#include "tests/support/ScratchFolder.h"

namespace {

// The product name is empty, so the programs pass "\" and the values lie in this section.
const char* const kSubKey = "\\";

class RegistryTest : public testing::Test {
 protected:
  // Each call rewrites the whole file, so every case reads only its own content.
  void WriteRegistry(const std::string& text) { WriteTextFile(file_, text); }
  const std::string& FileName() const { return file_; }

  ScratchFolder dir_;
  // Members initialise in declaration order: file_ needs dir_, and the guard needs file_.
  std::string file_ = dir_.File("registry.ini");
  // Points the registry code at the scratch file instead of the default path.
  EnvGuard registry_{"QUILLMARK_REGISTRY", file_};
};

TEST_F(RegistryTest, ReadsStringValuesOfTheMakersKey) {
  WriteRegistry(
      "[Software\\Quillmark\\Other]\nTraceLevel=9\n"
      "[Software\\Quillmark]\nTraceLevel = 2\nChangeLogActive=1\n");
  // The arguments false, false request full access; the read-only variant appears in the access
  // test.
  CRegistryManager registry(kSubKey, false, false);
  EXPECT_TRUE(registry.Opened());
  EXPECT_EQ(registry.ReadValue("TraceLevel"), "2");
  // Blanks around '=' are dropped, so "TraceLevel = 2" reads as "2".
  EXPECT_EQ(registry.ReadValue("tracelevel"), "2");  // value names ignore case
  EXPECT_EQ(registry.ReadValue("Missing"), "");

  CRegistryManager other("\\Other", false, false);
  EXPECT_TRUE(other.Opened());
  EXPECT_EQ(other.ReadValue("TraceLevel"), "9");
}

TEST_F(RegistryTest, KeyPathsIgnoreCaseAndOuterBackslashes) {
  WriteRegistry("[SOFTWARE\\quillmark]\nTraceLevel=1\n");
  CRegistryManager registry(kSubKey, false, false);
  EXPECT_TRUE(registry.Opened());
  EXPECT_EQ(registry.ReadValue("TraceLevel"), "1");

  TRegistry raw;
  // Leading and trailing backslashes are stripped, so the path maps to the section
  // "Software\Quillmark".
  EXPECT_TRUE(raw.OpenKeyReadOnly("\\Software\\Quillmark\\"));
  EXPECT_EQ(raw.CurrentPath(), "Software\\Quillmark");
  EXPECT_EQ(TRegistry::SectionOfKey("\\Software\\Quillmark\\"), "Software\\Quillmark");
  // "Software" alone has no section, so opening fails and leaves the registry closed.
  EXPECT_FALSE(raw.OpenKeyReadOnly("\\Software"));
  EXPECT_FALSE(raw.IsOpen());
}

TEST_F(RegistryTest, MissingKeyOrFileReadsAsAbsent) {
  WriteRegistry("[Software\\Other]\nTraceLevel=5\n");
  // The file exists but lacks the base section, so opening fails.
  CRegistryManager noKey(kSubKey, false, false);
  EXPECT_FALSE(noKey.Opened());
  EXPECT_EQ(noKey.ReadValue("TraceLevel"), "");

  std::filesystem::remove(FileName());
  CRegistryManager noFile(kSubKey, false, false);
  EXPECT_FALSE(noFile.Opened());
  // With no file at all, the trace level falls back to 0 instead of failing.
  EXPECT_EQ(ReadTraceLevel(kSubKey), 0);
}

TEST_F(RegistryTest, DefaultFileName) {
  EnvGuard unset("QUILLMARK_REGISTRY", std::nullopt);
  EXPECT_EQ(RegistryFileName(), "/etc/quillmark/registry.ini");
}

TEST_F(RegistryTest, CanCreateAddsTheKey) {
  WriteRegistry("; registry\n");
  TRegistry raw;
  // Without the create flag a missing section cannot be opened. With it, the section is added and
  // written to the file, as the reload below shows.
  EXPECT_FALSE(raw.OpenKey("\\Software\\Quillmark\\", false));
  EXPECT_TRUE(raw.OpenKey("\\Software\\Quillmark\\", true));
  EXPECT_TRUE(raw.OpenKey("\\Software\\Quillmark\\", false));
  EXPECT_TRUE(IniText::LoadFromFile(FileName()).SectionExists("Software\\Quillmark"));
}

// Runs the check in a child process without root's rights (root may write any file), or in this
// process when it runs without them anyway. True when the check held.
bool AsUnprivileged(const std::function<bool()>& check) {
  // Without root's rights the check runs directly; only root needs a child process.
  if (geteuid() != 0) return check();
  pid_t pid = fork();
  if (pid == 0) {
    // The group is dropped first, since after setuid the process may no longer change it. The exit
    // code carries the result back.
    bool held = setgid(65534) == 0 && setuid(65534) == 0 && check();
    _exit(held ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A crash or signal counts as a failed check, just like exit code 1.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST_F(RegistryTest, FullAccessNeedsWriteAccessToTheFile) {
  WriteRegistry("[Software\\Quillmark]\nTraceLevel=3\n");
  // The directory stays searchable so the child can reach the file, which is made read-only.
  chmod(dir_.Path().c_str(), 0755);
  chmod(FileName().c_str(), 0444);
  EXPECT_TRUE(AsUnprivileged([] {
    CRegistryManager fullAccess(kSubKey, false, false);
    CRegistryManager readOnly(kSubKey, false, true);
    // Full access fails: every value reads as absent.
    return !fullAccess.Opened() && fullAccess.ReadValue("TraceLevel").empty() &&
           ReadTraceLevel(kSubKey) == 0 && readOnly.Opened() &&
           readOnly.ReadValue("TraceLevel") == "3";
  }));
  // With no permissions even a read-only open fails.
  chmod(FileName().c_str(), 0000);
  EXPECT_TRUE(AsUnprivileged([] { return !CRegistryManager(kSubKey, false, true).Opened(); }));
}

TEST_F(RegistryTest, ReadTraceLevel) {
  struct Case {
    std::string Content;
    int Level;
  };
  // An empty or missing value reads as 0, and negative numbers are accepted.
  const Case cases[] = {
      {"[Software\\Quillmark]\nTraceLevel=3\n", 3},
      {"[Software\\Quillmark]\nTraceLevel=\n", 0},
      {"[Software\\Quillmark]\nOther=1\n", 0},
      {"[Software\\Quillmark]\nTraceLevel=-1\n", -1},
  };
  for (const Case& c : cases) {
    WriteRegistry(c.Content);
    EXPECT_EQ(ReadTraceLevel(kSubKey), c.Level) << c.Content;
    // The programs carry no product name, so their key is the maker's key itself.
    EXPECT_EQ(GetTraceLevel(), c.Level) << c.Content;
  }
  FreeAppManager();
}

TEST_F(RegistryTest, NonNumericTraceLevelRaisesTheConversionError) {
  WriteRegistry("[Software\\Quillmark]\nTraceLevel=abc\n");
  try {
    ReadTraceLevel(kSubKey);
    FAIL() << "no exception";
  } catch (const EConvertError& error) {
    // The conversion error's message is passed through unchanged.
    EXPECT_STREQ(error.what(), "'abc' ist kein gültiger Integerwert");
  }
}

class ChangeLogSettingsTest : public RegistryTest {
 protected:
  // The settings are cached across calls, so they are reset before and after each test to keep one
  // test's result out of the next.
  void SetUp() override { ResetChangeLogSettings(); }
  void TearDown() override { ResetChangeLogSettings(); }
};

TEST_F(ChangeLogSettingsTest, KeptAfterTheFirstSuccessfulRead) {
  WriteRegistry("[Software\\Quillmark]\nChangeLogActive=1\nChangeLogOnlyLocal=1\n");
  bool onlyLocal = false;
  EXPECT_TRUE(GetChangeLogSettings(kSubKey, onlyLocal));
  EXPECT_TRUE(onlyLocal);

  // This new content is ignored because the first result is still cached.
  WriteRegistry("[Software\\Quillmark]\nChangeLogActive=0\n");
  onlyLocal = false;
  EXPECT_TRUE(GetChangeLogSettings(kSubKey, onlyLocal));
  EXPECT_TRUE(onlyLocal);
}

TEST_F(ChangeLogSettingsTest, OnlyLocalCountsOnlyWhenActive) {
  struct Case {
    std::string Values;
    bool Active;
    bool OnlyLocal;
  };
  // Any nonzero ChangeLogActive turns the log on and an empty value counts as off. onlyLocal
  // starts as true so each case shows it is overwritten.
  const Case cases[] = {
      {"ChangeLogActive=0\nChangeLogOnlyLocal=1\n", false, false},
      {"ChangeLogActive=2\nChangeLogOnlyLocal=0\n", true, false},
      {"ChangeLogActive=1\n", true, false},
      {"ChangeLogActive=\nChangeLogOnlyLocal=1\n", false, false},
      // A non-numeric only-local value is never read while the log is off.
      {"ChangeLogActive=0\nChangeLogOnlyLocal=x\n", false, false},
      {"", false, false},
  };
  for (const Case& c : cases) {
    ResetChangeLogSettings();
    WriteRegistry("[Software\\Quillmark]\n" + c.Values);
    bool onlyLocal = true;
    EXPECT_EQ(GetChangeLogSettings(kSubKey, onlyLocal), c.Active) << c.Values;
    EXPECT_EQ(onlyLocal, c.OnlyLocal) << c.Values;
  }
}

TEST_F(ChangeLogSettingsTest, ConversionErrorReadsAgainNextTime) {
  WriteRegistry("[Software\\Quillmark]\nChangeLogActive=1\nChangeLogOnlyLocal=ja\n");
  bool onlyLocal = false;
  // A failed conversion caches nothing, so the next call reads the file again.
  EXPECT_THROW(GetChangeLogSettings(kSubKey, onlyLocal), EConvertError);
  WriteRegistry("[Software\\Quillmark]\nChangeLogActive=1\nChangeLogOnlyLocal=0\n");
  EXPECT_TRUE(GetChangeLogSettings(kSubKey, onlyLocal));
  EXPECT_FALSE(onlyLocal);
}

}  // namespace

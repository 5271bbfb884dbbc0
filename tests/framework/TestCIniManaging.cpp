/*
 * Tests CIniManager, which reads an INI file or a list of strings into an ordered list of section,
 * key and value entries. Entries are looked up by a section and key array, by a key alone or by
 * list index. The manager marks itself modified only when a value really changes. On destruction
 * it writes back only when it is modified, has a file name and the file still exists; that write
 * keeps comments, blank lines and file order.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "framework/CIniManaging.h"
#include "platform/base/Exceptions.h"
#include "platform/base/Variant.h"
#include "tests/support/ScratchFolder.h"

namespace {

// This two-element array is the section and key address taken by GetValue, FindValue and SetValue.
Variant Key(const std::string& section, const std::string& key) {
  return Variant::Array({Variant(section), Variant(key)});
}

// Gives each entry as "[Section]Key=Value;" in list order, so one string checks both order and
// trimmed values.
std::string Entries(const CIniManager& ini) {
  std::string out;
  for (const auto& entry : ini.Entries()) {
    out += "[" + entry->Section + "]" + entry->Key + "=" + entry->Value + ";";
  }
  return out;
}

// [DB] and [db] differ only in case, and HOST appears in both [DB] and [DB1]; the lookup tests
// rely on both of these.
const char* const kConfig =
    "; test configuration\n"
    "[INFO]\n"
    "DBCOUNT=2\n"
    "\n"
    "[DB]\n"
    "NAME = upper\n"
    "HOST=h1\n"
    "[db]\n"
    "NAME=lower\n"
    "[DB1]\n"
    "HOST=h2\n";

class IniManagerTest : public testing::Test {
 protected:
  ScratchFolder dir_;
  std::string file_ = dir_.File("qmConfig.ini");
};

// The comment line and the blank line become no entries, and spaces around "=" are trimmed.
TEST_F(IniManagerTest, LoadsEveryEntryInFileOrder) {
  WriteTextFile(file_, kConfig);
  CIniManager ini(file_);
  EXPECT_EQ(ini.FileName(), file_);
  EXPECT_EQ(Entries(ini),
            "[INFO]DBCOUNT=2;[DB]NAME=upper;[DB]HOST=h1;[db]NAME=lower;[DB1]HOST=h2;");
  EXPECT_FALSE(ini.Modified());
}

TEST_F(IniManagerTest, Lookups) {
  WriteTextFile(file_, kConfig);
  CIniManager ini(file_);
  struct Case {
    const char* Name;
    Variant Key;
    std::string Value;
  };
  // Indices count from 0 in file order: 3 is [db]NAME and 0 is DBCOUNT. An empty section matches
  // any section, while a one-element array matches nothing.
  const Case cases[] = {
      {"section and key", Key("DB", "NAME"), "upper"},
      {"sections compare case-sensitively", Key("db", "NAME"), "lower"},
      {"keys compare case-sensitively", Key("DB", "name"), ""},
      {"unknown section", Key("Db", "NAME"), ""},
      {"empty section matches any", Key("", "HOST"), "h1"},
      {"key alone: first in file order", Variant("HOST"), "h1"},
      {"key alone, missing", Variant("PASSWORD"), ""},
      {"ordinal index", Variant(int32_t{3}), "lower"},
      {"64-bit index", Variant(int64_t{0}), "2"},
      {"short array finds nothing", Variant::Array({Variant("NAME")}), ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ini.GetValue(c.Key), c.Value) << c.Name;

  // On a hit the index is the entry's position (4 for [DB1]HOST). On a miss it reads 0.
  int index = -1;
  EXPECT_TRUE(ini.FindByName("DB1", "HOST", index));
  EXPECT_EQ(index, 4);
  EXPECT_FALSE(ini.FindByName("DB1", "NAME", index));
  EXPECT_EQ(index, 0);
  // FindValue returns the stored entry itself, or null when there is no match.
  EXPECT_EQ(ini.FindValue(Key("DB1", "HOST")), ini.Entries()[4].get());
  EXPECT_EQ(ini.FindValue(Key("DB1", "NAME")), nullptr);
}

// Any index outside 0..4 raises EListError in both the read and the write path, and leaves the
// manager unmodified.
TEST_F(IniManagerTest, IndexOutsideTheListRaises) {
  WriteTextFile(file_, kConfig);
  CIniManager ini(file_);
  for (int32_t index : {5, -1, 1000}) {
    EXPECT_THROW(ini.FindValue(Variant(index)), EListError) << index;
    EXPECT_THROW(ini.SetValue(Variant(index), "x"), EListError) << index;
  }
  EXPECT_FALSE(ini.Modified());
}

// A missing file gives an empty list. A set with a section and key adds the entry and marks the
// manager modified, yet Close creates no file.
TEST_F(IniManagerTest, MissingFileGivesAnEmptyManagerAndIsNeverCreated) {
  {
    CIniManager ini(file_);
    EXPECT_TRUE(ini.Entries().empty());
    EXPECT_EQ(ini.GetValue(Key("PLAN", "ACTIVE")), "");
    ini.SetValue(Key("PLAN", "ACTIVE"), "1");
    EXPECT_TRUE(ini.Modified());
    EXPECT_EQ(ini.GetValue(Key("PLAN", "ACTIVE")), "1");
    ini.Close();
  }
  EXPECT_FALSE(std::filesystem::exists(file_));
}

// Only a value that differs, with case counting, sets Modified, and it stays set after the old
// value is restored. A key alone that matches nothing adds nothing, and AddValue never marks the
// manager.
TEST_F(IniManagerTest, SetValueMarksOnlyRealChanges) {
  WriteTextFile(file_, kConfig);
  CIniManager ini(file_);
  ini.SetValue(Key("DB", "NAME"), "upper");
  EXPECT_FALSE(ini.Modified());
  ini.SetValue(Variant("NOSUCHKEY"), "x");  // a key alone adds nothing
  EXPECT_FALSE(ini.Modified());
  EXPECT_EQ(ini.Entries().size(), 5u);
  ini.AddValue("NEW", "K", "V");  // adding is no change of the file's values
  EXPECT_FALSE(ini.Modified());
  ini.SetValue(Key("DB", "NAME"), "Upper");  // case counts
  EXPECT_TRUE(ini.Modified());
  EXPECT_EQ(ini.GetValue(Key("DB", "NAME")), "Upper");
  ini.SetValue(Key("DB", "NAME"), "upper");  // back again: still modified
  EXPECT_TRUE(ini.Modified());
}

// The write-back rewrites "NAME = upper" as "NAME=upper". It appends a new key at the end of its
// section and a new section after a blank line at the end of the file.
TEST_F(IniManagerTest, ModifiedManagerWritesBackWhenDestroyed) {
  WriteTextFile(file_, kConfig);
  {
    CIniManager ini(file_);
    ini.SetValue(Key("db", "NAME"), "changed");
    ini.SetValue(Variant("HOST"), "h9");       // the first HOST: [DB]
    ini.SetValue(Key("PLAN", "ACTIVE"), "1");  // a new section
    ini.SetValue(Key("DB1", "USER"), "sa");    // a new key in an existing section
    EXPECT_EQ(ReadTextFile(file_), kConfig);   // nothing written before the end
  }
  EXPECT_EQ(ReadTextFile(file_),
            "; test configuration\n"
            "[INFO]\n"
            "DBCOUNT=2\n"
            "\n"
            "[DB]\n"
            "NAME=upper\n"
            "HOST=h9\n"
            "[db]\n"
            "NAME=changed\n"
            "[DB1]\n"
            "HOST=h2\n"
            "USER=sa\n"
            "\n"
            "[PLAN]\n"
            "ACTIVE=1\n");
  CIniManager again(file_);
  EXPECT_EQ(again.GetValue(Key("db", "NAME")), "changed");
  EXPECT_EQ(again.GetValue(Key("PLAN", "ACTIVE")), "1");
}

// An unmodified manager does not rewrite its file, and a manager with an empty name writes nothing
// even when modified.
TEST_F(IniManagerTest, UnmodifiedManagerLeavesTheFileAlone) {
  WriteTextFile(file_, kConfig);
  { CIniManager ini(file_); }
  std::filesystem::remove(file_);
  {
    CIniManager ini("");
    ini.LoadFromStrings({"[PLAN]", "ACTIVE=1"});
    ini.SetValue(Key("PLAN", "ACTIVE"), "0");
    EXPECT_TRUE(ini.Modified());
  }
  EXPECT_FALSE(std::filesystem::exists(file_));
}

// Deleting the file before destruction stops the write-back from creating it again.
TEST_F(IniManagerTest, FileDeletedMeanwhileIsNotRecreated) {
  WriteTextFile(file_, kConfig);
  {
    CIniManager ini(file_);
    ini.SetValue(Key("DB", "NAME"), "x");
    std::filesystem::remove(file_);
  }
  EXPECT_FALSE(std::filesystem::exists(file_));
}

// LoadFromStrings appends to earlier entries and drops lines without "=". SaveToStrings replaces
// the vector, groups entries by section in first-seen order and puts a blank line between
// sections. With a section name it writes only that section, matched exactly.
TEST(IniManagerStrings, LoadAndSaveText) {
  CIniManager ini("");
  ini.LoadFromStrings({});
  EXPECT_TRUE(ini.Entries().empty());
  // How the application manager resolves a connection definition: a section line in front.
  ini.LoadFromStrings({"[DB1]", "HostName = {HOST}", "DataBase={DBPATH}", "garbled"});
  ini.LoadFromStrings({"[B]", "k=v", "[DB1]", "User_Name=sa"});
  EXPECT_EQ(Entries(ini), "[DB1]HostName={HOST};[DB1]DataBase={DBPATH};[B]k=v;[DB1]User_Name=sa;");
  EXPECT_FALSE(ini.Modified());

  std::vector<std::string> lines{"old line"};
  ini.SaveToStrings(lines);
  EXPECT_EQ(lines, (std::vector<std::string>{"[DB1]", "HostName={HOST}", "DataBase={DBPATH}",
                                             "User_Name=sa", "", "[B]", "k=v"}));
  ini.SaveToStrings(lines, "B");
  EXPECT_EQ(lines, (std::vector<std::string>{"[B]", "k=v"}));
  ini.SaveToStrings(lines, "b");
  EXPECT_TRUE(lines.empty());
}

TEST_F(IniManagerTest, GarbledFileReadsAsWhatItHolds) {
  // The explicit length of 38 keeps the embedded NUL byte in the text.
  WriteTextFile(file_,
                std::string("\xff\xfe\x00garbage\nk=v\n[S\n[S]\n\x01=\nkey=value\n==\n", 38));
  CIniManager ini(file_);
  // Only the well-formed [S] section with key=value survives. The lines before it and the
  // malformed lines after it are dropped.
  EXPECT_EQ(Entries(ini), "[S]key=value;");
}

// A folder path reads as no file, so the manager is empty.
TEST_F(IniManagerTest, FolderInsteadOfFileIsNoFile) {
  CIniManager ini(dir_.Path());
  EXPECT_TRUE(ini.Entries().empty());
}

}  // namespace

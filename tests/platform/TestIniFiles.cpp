/*
 * Tests reading, looking up and writing INI text with IniText, and UpdateIniFile, which changes
 * entries in an existing file. The parse cases go through Dump, which flattens sections and pairs
 * in reader order into one string, so a single comparison covers order, trimming, merging and
 * skipped lines. The update cases write a file, apply entries and compare the complete text, so
 * that comments, other lines, line endings and a missing final line break are checked to survive.
 * Missing files raise EOSError and are not created.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/base/Exceptions.h"
#include "platform/os/IniFiles.h"
#include "tests/support/ScratchFolder.h"

namespace {

// "[S]k=v,k2=v2 [T]..." : what a reader yields, in order.
std::string Dump(const IniText& ini) {
  // Sections are separated by a space and pairs by commas; an empty section gives just "[S]".
  std::string out;
  for (const IniSection& section : ini.Sections()) {
    if (!out.empty()) out += ' ';
    out += "[" + section.Name + "]";
    for (size_t i = 0; i < section.Pairs.size(); ++i) {
      out += (i > 0 ? "," : "") + section.Pairs[i].Key + "=" + section.Pairs[i].Value;
    }
  }
  return out;
}

// Name becomes the test's name through the lambda at the end of the instantiation, so each must be
// unique and usable as an identifier.
struct ParseCase {
  const char* Name;
  std::string Text;
  std::string Expected;
};

class IniParse : public testing::TestWithParam<ParseCase> {};

TEST_P(IniParse, ReadsSectionsAndKeysInFileOrder) {
  EXPECT_EQ(Dump(IniText::Parse(GetParam().Text)), GetParam().Expected);
}

// The cases show that a repeated key keeps its first value, a repeated section merges into the
// first, pairs before any section and lines without a key or an '=' are dropped, and values keep
// inner '=' and quotes.
INSTANTIATE_TEST_SUITE_P(
    Cases, IniParse,
    testing::Values(
        ParseCase{"Order", "[B]\nz=1\na=2\n[A]\nk=v\n", "[B]z=1,a=2 [A]k=v"},
        ParseCase{"TrimsBlanks", "  [ DB ]  \n  NAME  =  qm db  \n\tUSER\t=\tsa\t\n",
                  "[DB]NAME=qm db,USER=sa"},
        ParseCase{"CommentsAndEmptyLines", "; head\n\n[S]\n;k=hidden\n  ; also\n\nk=v\n", "[S]k=v"},
        ParseCase{"CaseSensitiveSections", "[DB]\nNAME=a\n[db]\nNAME=b\nname=c\n",
                  "[DB]NAME=a [db]NAME=b,name=c"},
        ParseCase{"ValueKeepsEqualsAndQuotes", "[S]\nk=a=b \"c\"\nempty=\n",
                  "[S]k=a=b \"c\",empty="},
        ParseCase{"CrLf", "[S]\r\nk=v\r\nj=w", "[S]k=v,j=w"},
        ParseCase{"ByteOrderMark", "\xEF\xBB\xBF[S]\nk=v\n", "[S]k=v"},
        ParseCase{"DuplicateKeyFirstWins", "[S]\nk=first\nk=second\nj=x\n", "[S]k=first,j=x"},
        ParseCase{"RepeatedSectionMerges", "[S]\na=1\n[T]\nb=2\n[S]\nc=3\na=9\n",
                  "[S]a=1,c=3 [T]b=2"},
        ParseCase{"EmptySection", "[S]\n[T]\nk=v\n", "[S] [T]k=v"},
        // Garbled text: what can be read is read, the rest skipped.
        ParseCase{"PairsBeforeAnySection", "k=v\nx=y\n[S]\na=b\n", "[S]a=b"},
        ParseCase{"LinesWithoutEquals", "[S]\njust text\nk=v\n[unclosed\n", "[S]k=v"},
        ParseCase{"EmptyKey", "[S]\n=value\n  =x\nk=v\n", "[S]k=v"},
        ParseCase{"BracketsInKey", "[S]\n[a]=b\n", "[S][a]=b"},
        ParseCase{"BinaryGarbage", std::string("[S]\n\x01\x02\xff\xfe\n\0\0=\n k=v\n", 18),
                  "[S]k=v"},
        ParseCase{"EmptyText", "", ""}, ParseCase{"OnlyBlanks", " \n\t\n\r\n", ""}),
    [](const testing::TestParamInfo<ParseCase>& info) { return info.param.Name; });

// Section and key names match only with the same case.
TEST(IniText, LookupsAreExact) {
  IniText ini = IniText::Parse("[DB]\nNAME=upper\n[db]\nNAME=lower\n");
  EXPECT_EQ(ini.ReadString("DB", "NAME"), "upper");
  EXPECT_EQ(ini.ReadString("db", "NAME"), "lower");
  // The third argument is returned when the section or key is missing.
  EXPECT_EQ(ini.ReadString("Db", "NAME", "fallback"), "fallback");
  EXPECT_EQ(ini.ReadString("DB", "name", "fallback"), "fallback");
  EXPECT_TRUE(ini.ValueExists("DB", "NAME"));
  EXPECT_FALSE(ini.ValueExists("DB", "name"));
  EXPECT_EQ(ini.SectionNames(), (std::vector<std::string>{"DB", "db"}));
  EXPECT_EQ(ini.SectionKeys("DB"), (std::vector<std::string>{"NAME"}));
  EXPECT_TRUE(ini.SectionKeys("none").empty());
}

// Sections come out in the order they were first written, and new keys go to the end of their
// section.
TEST(IniText, WritesTextWithAnEmptyLineBetweenSections) {
  IniText ini;
  ini.WriteString("A", "k", "1");
  ini.WriteString("B", "x", "2");
  ini.WriteString("A", "j", "3");
  // Overwriting keeps k in its first place rather than moving it to the end.
  ini.WriteString("A", "k", "changed");
  EXPECT_EQ(ini.ToLines(), (std::vector<std::string>{"[A]", "k=changed", "j=3", "", "[B]", "x=2"}));
  EXPECT_EQ(ini.ToText(), "[A]\nk=changed\nj=3\n\n[B]\nx=2\n");
  // What is written reads back the same.
  EXPECT_EQ(Dump(IniText::Parse(ini.ToText())), "[A]k=changed,j=3 [B]x=2");
  // Parsing the text and building from the lines give the same result.
  EXPECT_EQ(Dump(IniText::FromLines(ini.ToLines())), Dump(ini));
}

TEST(IniText, MissingFileRaises) {
  ScratchFolder dir;
  EXPECT_THROW(IniText::LoadFromFile(dir.File("none.ini")), EOSError);
}

// Each entry is a section, a key and a value, applied in order.
struct UpdateCase {
  const char* Name;
  std::string Before;
  std::vector<IniEntry> Entries;
  std::string After;
};

class IniFileUpdate : public testing::TestWithParam<UpdateCase> {};

TEST_P(IniFileUpdate, KeepsOtherContent) {
  ScratchFolder dir;
  const std::string file = dir.File("plan.ini");
  WriteTextFile(file, GetParam().Before);
  UpdateIniFile(file, GetParam().Entries);
  EXPECT_EQ(ReadTextFile(file), GetParam().After);
}

// The cases show that new keys go after the section's last key, before blank lines and comments. A
// new section at the end gets a blank line before it unless the file is empty. CRLF endings are
// kept, and a final line break is added only when lines are appended. Line breaks in a value
// become spaces, so the value stays on one line.
INSTANTIATE_TEST_SUITE_P(
    Cases, IniFileUpdate,
    testing::Values(
        UpdateCase{"UpdatesInPlace",
                   "; plan\n[PLAN]\nACTIVE = 0\n; keep me\nTIME=12:00\n\n[OTHER]\nACTIVE=7\n",
                   {{"PLAN", "ACTIVE", "1"}},
                   "; plan\n[PLAN]\nACTIVE=1\n; keep me\nTIME=12:00\n\n[OTHER]\nACTIVE=7\n"},
        UpdateCase{"UnchangedValuesKeepTheFile", "[S]\nk=v\n", {{"S", "k", "v"}}, "[S]\nk=v\n"},
        UpdateCase{"SectionNamesAreExact",
                   "[DB]\nNAME=a\n[db]\nNAME=b\n",
                   {{"db", "NAME", "B"}, {"DB", "NAME", "A"}},
                   "[DB]\nNAME=A\n[db]\nNAME=B\n"},
        UpdateCase{"AddsKeyAfterLastKeyOfSection",
                   "[PLAN]\nACTIVE=1\n\n; next\n[X]\ny=1\n",
                   {{"PLAN", "NEXT", "01.02.2009"}},
                   "[PLAN]\nACTIVE=1\nNEXT=01.02.2009\n\n; next\n[X]\ny=1\n"},
        UpdateCase{
            "AddsKeyToEmptySection", "[PLAN]\n[X]\n", {{"PLAN", "A", "1"}}, "[PLAN]\nA=1\n[X]\n"},
        UpdateCase{"AddsSectionAtEnd",
                   "[A]\nk=v\n",
                   {{"B", "x", "1"}, {"B", "y", "2"}},
                   "[A]\nk=v\n\n[B]\nx=1\ny=2\n"},
        UpdateCase{"EmptyFile", "", {{"B", "x", "1"}}, "[B]\nx=1\n"},
        UpdateCase{"NoFinalLineBreak", "[A]\nk=v", {{"A", "j", "w"}}, "[A]\nk=v\nj=w\n"},
        UpdateCase{"NoFinalLineBreakUpdate", "[A]\nk=v", {{"A", "k", "w"}}, "[A]\nk=w"},
        UpdateCase{"KeepsCrLf",
                   "[A]\r\nk=v\r\n",
                   {{"A", "k", "w"}, {"A", "j", "x"}, {"C", "c", "1"}},
                   "[A]\r\nk=w\r\nj=x\r\n\r\n[C]\r\nc=1\r\n"},
        UpdateCase{"FirstOfDuplicateKeys", "[A]\nk=1\nk=2\n", {{"A", "k", "3"}}, "[A]\nk=3\nk=2\n"},
        UpdateCase{
            "PairsBeforeSectionsAreNoKeys", "k=v\n[A]\n", {{"A", "k", "w"}}, "k=v\n[A]\nk=w\n"},
        UpdateCase{"LineBreaksInValuesCannotForgeLines",
                   "[A]\nk=v\n",
                   {{"A", "k", "x\n[B]\ny=1"}},
                   "[A]\nk=x [B] y=1\n"},
        UpdateCase{"KeepsGarbledLines",
                   "[A]\n\x01garbage\nk=v\n",
                   {{"A", "k", "w"}},
                   "[A]\n\x01garbage\nk=w\n"}),
    [](const testing::TestParamInfo<UpdateCase>& info) { return info.param.Name; });

// UpdateIniFile raises for a missing file instead of creating it.
TEST(IniFileUpdateMissing, RaisesAndCreatesNothing) {
  ScratchFolder dir;
  const std::string file = dir.File("none.ini");
  EXPECT_THROW(UpdateIniFile(file, {{"A", "k", "v"}}), EOSError);
  EXPECT_FALSE(std::filesystem::exists(file));
}

}  // namespace

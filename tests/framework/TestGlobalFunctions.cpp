/*
 * Tests the framework's free functions against the real file system, environment and child
 * processes. They cover folder names derived from the program folder and from path placeholders,
 * loading and saving files, and appending to the trace file in the temp folder with checks on what
 * that name points to. Also covered: scrambling, token and text helpers, normalizing typed German
 * dates and times, month and year arithmetic, starting programs and waiting for them while
 * messages are processed, and variant arrays. Environment variables are set through EnvGuard;
 * global format settings and the message hook are put back by fixtures in TearDown.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/GlobalFunctions.h"
#include "platform/base/DateTime.h"
#include "platform/base/Exceptions.h"
#include "platform/base/FormatSettings.h"
#include "platform/base/Variant.h"
#include "platform/forms/Forms.h"
#include "platform/os/Application.h"
#include "platform/os/Folders.h"
#include "tests/support/ScratchFolder.h"

namespace {

// --- folders -----------------------------------------------------------------------------------

TEST(Folders, RootIsTheProgramsFolderLessThreeCharacters) {
  // GetProgramsDir has no trailing slash. Stripping the three characters "bin" keeps the slash, so
  // "/build/bin" gives the root "/build/"; the other folders are names below the root without a
  // trailing slash.
  const std::string programs = GetProgramsDir();
  ASSERT_GE(programs.size(), 4u);
  EXPECT_NE(programs.back(), '/');
  // The tests run from the build tree's "bin", so the root is the folder above it.
  ASSERT_EQ(programs.substr(programs.size() - 4), "/bin");
  const std::string root = programs.substr(0, programs.size() - 3);
  EXPECT_EQ(GetRootDir(), root);
  EXPECT_EQ(GetRootDir().back(), '/');
  EXPECT_EQ(GetPrintDir(), root + "print");
  EXPECT_EQ(GetToolsDir(), root + "Tools");
  EXPECT_EQ(GetSamplesDir(), root + "Beispiele");
  EXPECT_EQ(GetAppTempDir(), root + "Temp");
}

TEST(Folders, ExpandPathPlaceholders) {
  // TEMP and HOME are set and the other variables unset. So [USER] and [APPDATA] fall back to
  // HOME, and [PROGRAMS] to "/opt".
  EnvGuard temp("TEMP", "/scratch/tmp");
  EnvGuard home("HOME", "/home/anna");
  EnvGuard user("USERPROFILE", std::nullopt);
  EnvGuard programs("PROGRAMFILES", std::nullopt);
  EnvGuard appData("APPDATA", std::nullopt);
  EnvGuard xdg("XDG_DATA_HOME", std::nullopt);
  const std::string root = GetRootDir();
  struct Case {
    std::string Path;
    std::string Expanded;
  };
  // Placeholders are upper case only, must start the path, and only the first is replaced; the
  // rest of the path is appended as it stands.
  const Case cases[] = {
      {"[TMP]/x.dotx", "/scratch/tmp/x.dotx"},
      {"[TMP]x", "/scratch/tmpx"},  // no separator is added
      {"[tmp]/x.dotx", "[tmp]/x.dotx"},
      {"[Root]x", "[Root]x"},
      {"[USER]/Vorlagen/a.dotx", "/home/anna/Vorlagen/a.dotx"},
      {"[PROGRAMS]/Office", "/opt/Office"},
      {"[APPDATA]/Word", "/home/anna/.local/share/Word"},
      {"[ROOT]bin/config", root + "bin/config"},
      {"[PRINT]/a.dotx", root + "print/a.dotx"},
      {"[TOOLS]", root + "Tools"},
      {"[BSP]/b", root + "Beispiele/b"},
      {"[APPTMP]/c", root + "Temp/c"},
      {"/abs/[TMP]/x", "/abs/[TMP]/x"},  // only at the start
      {"[TMP][ROOT]", "/scratch/tmp[ROOT]"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ExpandPathPlaceholders(c.Path), c.Expanded) << c.Path;

  // A later guard for the same variable takes effect: XDG_DATA_HOME then wins over HOME for
  // [APPDATA], and USERPROFILE over HOME for [USER].
  EnvGuard xdgSet("XDG_DATA_HOME", "/data");
  EXPECT_EQ(ExpandPathPlaceholders("[APPDATA]/w"), "/data/w");
  EnvGuard userSet("USERPROFILE", "/profiles/anna");
  EXPECT_EQ(ExpandPathPlaceholders("[USER]"), "/profiles/anna");
}

TEST(Folders, TempFolderFallsBackToTmpdirThenTmp) {
  // The temp folder is TEMP, else TMPDIR, else "/tmp", and [TMP] follows the same order.
  EnvGuard temp("TEMP", std::nullopt);
  EnvGuard tmpdir("TMPDIR", "/var/tmp/x");
  EXPECT_EQ(GetTempDir(), "/var/tmp/x");
  EXPECT_EQ(ExpandPathPlaceholders("[TMP]/a"), "/var/tmp/x/a");
  EnvGuard noTmpdir("TMPDIR", std::nullopt);
  EXPECT_EQ(GetTempDir(), "/tmp");
}

TEST(Files, LoadAndSaveStrings) {
  ScratchFolder dir;
  const std::string file = dir.File("a.txt");
  // A file that does not exist loads as empty text instead of throwing.
  EXPECT_EQ(LoadStringFromFile(file), "");
  // The explicit length 18 keeps the embedded NUL and the "x" after it, which a C string would cut
  // off. The round trip shows the bytes are saved unchanged.
  const std::string text("Zeile 1\r\nZ\xc3\xa4hler\0x", 18);
  SaveStringToFile(text, file);
  EXPECT_EQ(LoadStringFromFile(file), text);
  // Saving shorter text replaces the file rather than leaving the old tail.
  SaveStringToFile("kurz", file);
  EXPECT_EQ(LoadStringFromFile(file), "kurz");
  // A missing folder is not created; the save throws EOSError.
  EXPECT_THROW(SaveStringToFile("x", dir.File("missing/a.txt")), EOSError);
}

// --- the trace file ----------------------------------------------------------------------------

TEST(WriteTrace, AppendsCrLfAndTextToTheTraceFileInTemp) {
  ScratchFolder dir;
  // TEMP with and without a trailing slash must lead to the same file name.
  for (const std::string& temp : {dir.Path(), dir.Path() + "/"}) {
    EnvGuard env("TEMP", temp);
    const std::string file = dir.File("TarvikTrace.txt");
    std::filesystem::remove(file);
    EXPECT_EQ(TraceFileName(), file);
    // Each call writes CR LF before its text, so the file starts with CR LF and has no line end
    // after the last entry. An empty text adds only the CR LF.
    WriteTrace("SELECT 1");
    WriteTrace("Time=00:01:002 min.");
    WriteTrace("");
    EXPECT_EQ(ReadTextFile(file), "\r\nSELECT 1\r\nTime=00:01:002 min.\r\n");
  }
}

TEST(WriteTrace, KeepsWhatOthersWrote) {
  ScratchFolder dir;
  EnvGuard env("TEMP", dir.Path());
  // Existing content is appended to, not replaced, so "earlier" is followed by CR LF and the new
  // entry.
  WriteTextFile(dir.File("TarvikTrace.txt"), "earlier");
  WriteTrace("neu");
  EXPECT_EQ(ReadTextFile(dir.File("TarvikTrace.txt")), "earlier\r\nneu");
}

TEST(WriteTrace, WithoutTempUsesTmpdir) {
  ScratchFolder dir;
  EnvGuard temp("TEMP", std::nullopt);
  EnvGuard tmpdir("TMPDIR", dir.Path());
  WriteTrace("x");
  EXPECT_EQ(ReadTextFile(dir.File("TarvikTrace.txt")), "\r\nx");
}

TEST(WriteTrace, UnwritableTempRaisesNamingTheFile) {
  ScratchFolder dir;
  WriteTextFile(dir.File("plain"), "");
  // A TEMP naming a missing folder and one naming a plain file both fail with an EOSError whose
  // text holds the full trace file path.
  for (const std::string& temp : {dir.File("missing"), dir.File("plain")}) {
    EnvGuard env("TEMP", temp);
    try {
      WriteTrace("x");
      ADD_FAILURE() << "no exception for " << temp;
    } catch (const EOSError& error) {
      EXPECT_NE(std::string(error.what()).find(temp + "/TarvikTrace.txt"), std::string::npos)
          << error.what();
      EXPECT_NE(std::string(error.what()).find("Datei"), std::string::npos) << error.what();
    }
  }
}

// The file holds statements' values: only its owner reads it, whatever umask or earlier file.
TEST(WriteTrace, TheFileIsReadableByItsOwnerOnly) {
  ScratchFolder dir;
  EnvGuard env("TEMP", dir.Path());
  const std::string file = dir.File("TarvikTrace.txt");
  // With a umask of 0 a file gets whatever mode is requested, so 0600 proves the mode is set
  // explicitly. The old mask is put back right after the call.
  const mode_t oldMask = umask(0);
  WriteTrace("neu");
  umask(oldMask);
  struct stat info {};
  ASSERT_EQ(stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);

  // One left readable for others by an earlier version is closed to them, its content kept.
  ASSERT_EQ(chmod(file.c_str(), 0644), 0);
  // Appending to a file opened to group and others sets it back to 0600 and keeps the content.
  WriteTrace("weiter");
  ASSERT_EQ(stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_EQ(ReadTextFile(file), "\r\nneu\r\nweiter");
}

// What another user may plant under the trace file's name in a shared folder is never written.
TEST(WriteTrace, NoLinkNoSpecialFileNoSecondNameAndNoOtherUsersFileIsWritten) {
  ScratchFolder dir;
  EnvGuard env("TEMP", dir.Path());
  const std::string file = dir.File("TarvikTrace.txt");
  WriteTextFile(dir.File("target.txt"), "unberührt");
  struct Case {
    const char* What;
    std::function<void()> Plant;
    const char* Reason;
  };
  // Each case plants a different object under the trace file's name and expects an EOSError naming
  // the file and the reason. The link target must stay unchanged, and the dangling link's target
  // must never be created.
  const Case cases[] = {
      {"link to a file", [&] { std::filesystem::create_symlink(dir.File("target.txt"), file); },
       "symbolischer Verweis"},
      {"dangling link", [&] { std::filesystem::create_symlink(dir.File("new.txt"), file); },
       "symbolischer Verweis"},
      {"FIFO", [&] { ASSERT_EQ(mkfifo(file.c_str(), 0666), 0); }, "keine gewöhnliche Datei"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    // std::filesystem::remove deletes a link itself rather than its target, so each case starts
    // from a free name.
    std::filesystem::remove(file);
    c.Plant();
    try {
      WriteTrace("geheim");
      ADD_FAILURE() << "written";
    } catch (const EOSError& error) {
      EXPECT_NE(std::string(error.what()).find(file), std::string::npos) << error.what();
      EXPECT_NE(std::string(error.what()).find(c.Reason), std::string::npos) << error.what();
    }
  }
  EXPECT_EQ(ReadTextFile(dir.File("target.txt")), "unberührt");
  EXPECT_FALSE(std::filesystem::exists(dir.File("new.txt")));

  // A second name of our own file: a hard link someone made elsewhere sees every entry.
  std::filesystem::remove(file);
  WriteTextFile(dir.File("elsewhere.txt"), "verknüpft");
  std::filesystem::permissions(dir.File("elsewhere.txt"), std::filesystem::perms::owner_read |
                                                              std::filesystem::perms::owner_write);
  // The hard link names our own regular file, so only its link count of two tells it apart. The
  // refusal message is checked in full.
  std::filesystem::create_hard_link(dir.File("elsewhere.txt"), file);
  try {
    WriteTrace("geheim");
    ADD_FAILURE() << "written through a hard link";
  } catch (const EOSError& error) {
    EXPECT_EQ(std::string(error.what()),
              "Die Datei \"" + file +
                  "\" hat mehr als einen Namen (harter Verweis); sie wird nicht beschrieben.");
  }
  EXPECT_EQ(ReadTextFile(dir.File("elsewhere.txt")), "verknüpft");

  // A file of another user, also one only its owner may read (as root: one handed to nobody):
  // its owner would read every entry.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another user";
  // Both a file others may read and one only its owner may read are refused, so ownership alone
  // decides.
  for (const mode_t mode : {0644, 0600}) {
    SCOPED_TRACE(mode);
    std::filesystem::remove(file);
    WriteTextFile(file, "fremd");
    ASSERT_EQ(chmod(file.c_str(), mode), 0);
    ASSERT_EQ(chown(file.c_str(), 65534, 65534), 0);
    try {
      WriteTrace("geheim");
      ADD_FAILURE() << "written";
    } catch (const EOSError& error) {
      EXPECT_EQ(
          std::string(error.what()),
          "Die Datei \"" + file + "\" gehört einem anderen Benutzer; sie wird nicht beschrieben.");
    }
    EXPECT_EQ(ReadTextFile(file), "fremd");
  }
  // Ours again, it is written.
  ASSERT_EQ(chown(file.c_str(), 0, 0), 0);
  WriteTrace("x");
  EXPECT_EQ(ReadTextFile(file), "fremd\r\nx");
}

// --- text --------------------------------------------------------------------------------------

TEST(Scrambling, ScrambleAndDescramble) {
  struct Case {
    std::string Plain;
    std::string Scrambled;
  };
  // Each character class shifts by the sum of its characters' codes, modulo 10 for digits and 26
  // for letters. The shifts are stored after "?" as a digit, an upper and a lower letter. In the
  // last case the lower letters a, s, s sum to 327, and 327 mod 26 = 15, so a becomes p and the
  // key ends in "p".
  const Case cases[] = {
      {"Ab1", "Nv0?9Nu"},  // shifts 49 mod 10 = 9, 65 mod 26 = 13, 98 mod 26 = 20
      {"", "?0Aa"},
      {"-_ !", "-_ !?0Aa"},  // other characters count for nothing and stay
      {"zZ9", "rL6?7Ms"},    // wrapping: shifts 57 mod 10 = 7, 90 mod 26 = 12, 122 mod 26 = 18
      {"Pa\xc3\xa4ss", "Rp\xc3\xa4hh?0Cp"},  // bytes outside ASCII stay
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ScrambleString(c.Plain, true), c.Scrambled) << c.Plain;
    EXPECT_EQ(DescrambleString(c.Scrambled), c.Plain) << c.Scrambled;
  }
  // With false no key part is appended.
  EXPECT_EQ(ScrambleString("Ab1", false), "Nv0");
  // Round trips over every class and a text holding "?" itself.
  for (const std::string plain : {"Passwort123", "a?b", "?", "0123456789ABCXYZabcxyz"}) {
    EXPECT_EQ(DescrambleString(ScrambleString(plain, true)), plain) << plain;
  }
}

TEST(Scrambling, TextWithoutValidKeyPartDescramblesToEmpty) {
  // The key must be a digit, an upper and a lower letter after a "?". A shorter key, a missing "?"
  // or a character of the wrong class in any of the three places gives empty text.
  for (const std::string text :
       {"", "Nv0", "Nv0?9N", "Nv0?", "?0A", "Nv0?xNu", "Nv0?9nu", "Nv0?9N!"}) {
    EXPECT_EQ(DescrambleString(text), "") << text;
  }
  // Only the first three characters after the last "?" are the key.
  EXPECT_EQ(DescrambleString("Nv0?9Nuxyz"), "Ab1");
}

TEST(Tokens, NextToken) {
  const std::string text = "a;\"b;c\";d";  // nine characters
  ASSERT_EQ(text.size(), 9u);
  struct Case {
    int Pos;
    std::string Token;
    int PosAfter;
  };
  // After a token the position points at the delimiter that ends it, or one past the end, so the
  // caller steps over the delimiter itself. A quoted token loses its quotes and keeps the
  // delimiters inside them.
  const Case cases[] = {
      {1, "a", 2},  {3, "b;c", 8},
      {9, "d", 10}, {2, "", 2},  // at a delimiter: empty token, Pos stays
      {10, "", 10},              // past the end
      {0, "a", 2},               // positions count from 1
  };
  for (const Case& c : cases) {
    int pos = c.Pos;
    EXPECT_EQ(NextToken(text, ";", pos), c.Token) << c.Pos;
    EXPECT_EQ(pos, c.PosAfter) << c.Pos;
  }
  int pos = 1;
  EXPECT_EQ(NextToken("10.50.1600", ".", pos), "10");  // the server's major version
  pos = 1;
  EXPECT_EQ(NextToken("a;b", ";;", pos), "a;b");  // only a one-character delimiter matches
  EXPECT_EQ(pos, 4);
  pos = 1;
  EXPECT_EQ(NextToken("\"open;x", ";", pos), "open;x");  // an unclosed quote runs to the end
}

TEST(Tokens, SplitKeyValueLastPosCountOccurrences) {
  struct Split {
    std::string Text;
    std::string Key;
    std::string Value;
  };
  // The text splits at the first "=": the key comes before it, and the rest, further "=" included,
  // is the value. Without "=" both outputs are cleared. The value is the second argument and the
  // key the third.
  const Split splits[] = {
      {"a=b=c", "a", "b=c"},
      {"abc", "", ""},
      {"=x", "", "x"},
      {"action=", "action", ""},
      {"filename=C:\\a b.bak", "filename", "C:\\a b.bak"},
  };
  for (const Split& s : splits) {
    std::string value = "old";
    std::string key = "old";
    SplitKeyValue(s.Text, value, key);
    EXPECT_EQ(key, s.Key) << s.Text;
    EXPECT_EQ(value, s.Value) << s.Text;
  }

  // LastPos counts from 1 and returns 0 when nothing is found, also for an empty text or an empty
  // search string.
  EXPECT_EQ(LastPos("a.b.c", "."), 4);
  EXPECT_EQ(LastPos("abc", "."), 0);
  EXPECT_EQ(LastPos("", "."), 0);
  EXPECT_EQ(LastPos("abc", ""), 0);

  EXPECT_EQ(CountOccurrences(".", "01.01.2009"), 2);
  EXPECT_EQ(CountOccurrences("aa", "aaaa"), 3);  // overlapping matches count
  EXPECT_EQ(CountOccurrences("x", ""), 0);
  // An empty search string counts as no occurrence.
  EXPECT_EQ(CountOccurrences("", "abc"), 0);
}

class GermanFormats : public testing::Test {
 protected:
  // The global settings are saved before the German ones are installed and put back in TearDown,
  // so other tests keep their own settings.
  void SetUp() override {
    saved_ = FormatSettings();
    FormatSettings() = GermanFormatSettings();
  }
  void TearDown() override { FormatSettings() = saved_; }

 private:
  TFormatSettings saved_;
};

TEST_F(GermanFormats, NormalizeTypedDatesAndTimes) {
  struct Case {
    std::string (*Normalize)(const std::string&);
    std::string Text;
    std::string Result;
  };
  // Dates are cut into two digits for the day, two for the month and up to four for the year, with
  // dots inserted where missing. Times get a colon after each pair of digits, so four digits leave
  // a trailing colon.
  const Case cases[] = {
      {NormalizeDateText, "01012009", "01.01.2009"},
      {NormalizeDateText, "010199", "01.01.99"},
      {NormalizeDateText, "1.1.09", "1.1.09"},  // separators complete: unchanged
      {NormalizeDateText, "01.012009", "01.01.2009"},
      {NormalizeDateText, "0101200912", "01.01.2009"},  // beyond the format: dropped
      {NormalizeDateText, "0101", "01.01."},
      {NormalizeDateText, "", ""},
      {NormalizeTimeText, "1200", "12:00:"},
      {NormalizeTimeText, "120030", "12:00:30"},
      {NormalizeTimeText, "12:00:30", "12:00:30"},
      {NormalizeDateTimeText, "01012009 1200", "01.01.2009 12:00:"},
      {NormalizeDateTimeText, "01012009", "01.01.2009"},
      {NormalizeDateTimeText, "01.01.2009 12:00:00", "01.01.2009 12:00:00"},
      {NormalizeDateTimeText, "", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(c.Normalize(c.Text), c.Result) << c.Text;
}

// --- dates -------------------------------------------------------------------------------------

TEST(Dates, IncMonthKeepDay) {
  struct Case {
    TDateTime Date;
    int Months;
    int Day;
    TDateTime Result;
  };
  // The day argument is the day to keep, so a date clamped to 28 February returns to the 31st in
  // March when 31 is passed.
  const Case cases[] = {
      {EncodeDate(2009, 1, 31), 1, 31, EncodeDate(2009, 2, 28)},
      {EncodeDate(2009, 2, 28), 1, 31, EncodeDate(2009, 3, 31)},
      {EncodeDate(2008, 1, 31), 1, 31, EncodeDate(2008, 2, 29)},
      {EncodeDate(2009, 4, 30), 2, 31, EncodeDate(2009, 6, 30)},
      {EncodeDate(2009, 3, 31), -1, 31, EncodeDate(2009, 2, 28)},
      {EncodeDate(2009, 2, 28), 12, 0, EncodeDate(2010, 2, 28)},  // day 0: plain month addition
      // The time of day stays only when the day needs no change.
      {EncodeDateTime(2009, 1, 15, 12, 0, 0, 0), 1, 15, EncodeDateTime(2009, 2, 15, 12, 0, 0, 0)},
      {EncodeDateTime(2009, 2, 28, 12, 0, 0, 0), 1, 31, EncodeDate(2009, 3, 31)},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(IncMonthKeepDay(c.Date, c.Months, c.Day), c.Result)
        << DateToStr(c.Date) << " +" << c.Months;
  }
}

TEST(Dates, WholeYearsAndMonthsBetween) {
  struct Case {
    TDateTime Start;
    TDateTime End;
    int Years;
    int Months;
  };
  // Years count whole 365.25-day spans, and months count month steps from the start day that end
  // on or before the end date. From 29 February 1996 the 96th step lands on 29 February 2004, one
  // day after the end, giving 95 months. The 2921 days are under 8 × 365.25 = 2922, giving 7
  // years.
  const Case cases[] = {
      {EncodeDate(2000, 3, 1), EncodeDate(2001, 3, 1), 0, 12},  // 365 days < 365.25
      {EncodeDate(2000, 3, 1), EncodeDate(2001, 3, 2), 1, 12},
      {EncodeDate(2001, 1, 1), EncodeDate(2005, 1, 1), 4, 48},
      {EncodeDate(2009, 1, 31), EncodeDate(2009, 4, 30), 0, 3},  // 28.2., 31.3., 30.4.
      {EncodeDate(2009, 1, 31), EncodeDate(2009, 4, 29), 0, 2},
      {EncodeDate(2009, 1, 15), EncodeDate(2009, 1, 15), 0, 0},
      {EncodeDate(2009, 1, 15), EncodeDate(2009, 2, 15), 0, 1},
      {EncodeDate(2009, 5, 1), EncodeDate(2009, 1, 1), 0, 0},  // end before start
      {EncodeDate(1996, 2, 29), EncodeDate(2004, 2, 28), 7, 95},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WholeYearsBetween(c.Start, c.End), c.Years)
        << DateToStr(c.Start) << " - " << DateToStr(c.End);
    EXPECT_EQ(WholeMonthsBetween(c.Start, c.End), c.Months)
        << DateToStr(c.Start) << " - " << DateToStr(c.End);
  }
}

// The month count found from the two dates' months, against the rule it stands for: the steps
// from the start that keep its day (clamped to shorter months) and end on or before the end's
// day. Every start day around a leap February and the ends of months, with and without a time of
// day, to every day of the two years after it (and a few before).
TEST(GlobalFunctionsTest, WholeMonthsCountAsTheMonthByMonthStepsDo) {
  // Reference count: step one month at a time keeping the start's day, and count each step whose
  // date is not after the end's date. A step landing on the end's date counts even when its time
  // of day is later than the end's.
  const auto stepped = [](TDateTime start, TDateTime end) {
    int count = 0;
    for (TDateTime d = start; d <= end;) {
      d = IncMonthKeepDay(d, 1, DayOf(start));
      if (DateOf(end) >= DateOf(d)) ++count;
    }
    return count;
  };
  // 102 start days, each with and without a time of 0.75 day, are checked against ends from three
  // days before to 760 days after, plus half a day. That makes 311,712 comparisons, and ASSERT
  // stops at the first mismatch.
  for (TDateTime day = EncodeDate(2023, 11, 25); day <= EncodeDate(2024, 3, 5); day += 1) {
    for (const TDateTime start : {day, day + 0.75}) {
      for (int k = -3; k <= 760; ++k) {
        for (const TDateTime end : {day + k, day + k + 0.5}) {
          ASSERT_EQ(WholeMonthsBetween(start, end), stepped(start, end))
              << DateTimeToStr(start) << " .. " << DateTimeToStr(end);
        }
      }
    }
  }
}

// --- processes ---------------------------------------------------------------------------------

class RunAndWaitTest : public testing::Test {
 protected:
  // The message hook and the terminated flag belong to the application, so each test clears them
  // for the next one.
  void TearDown() override {
    Application().SetMessageHook(nullptr);
    Application().ResetTerminated();
  }
  ScratchFolder dir_;
};

TEST_F(RunAndWaitTest, WaitsForTheProgramWhileProcessingMessages) {
  const std::string file = dir_.File("out");
  int turns = 0;
  // The hook counts the message turns RunAndWait makes while the child runs.
  Application().SetMessageHook([&turns] { ++turns; });
  // The child sleeps 0.2 seconds, so the wait spans message turns, and the file is written before
  // RunAndWait returns.
  EXPECT_TRUE(RunAndWait("/bin/sh -c \"sleep 0.2; echo x > '" + file + "'\"", SW_HIDE));
  EXPECT_EQ(ReadTextFile(file), "x\n");
  EXPECT_GT(turns, 0);
  // Found through PATH, shown normally.
  EXPECT_TRUE(RunAndWait("sh -c \"echo y >> '" + file + "'\"", SW_SHOWNORMAL));
  EXPECT_EQ(ReadTextFile(file), "x\ny\n");
}

TEST_F(RunAndWaitTest, FailedStartGivesFalse) {
  // A program that is not found, a missing path and an empty command line all give false.
  EXPECT_FALSE(RunAndWait("qm-no-such-program-4711 action=1", SW_HIDE));
  EXPECT_FALSE(RunAndWait(dir_.File("missing"), SW_HIDE));
  EXPECT_FALSE(RunAndWait("", SW_HIDE));
  // The exit code is not looked at.
  EXPECT_TRUE(RunAndWait("/bin/sh -c \"exit 3\"", SW_HIDE));
}

TEST_F(RunAndWaitTest, StopsWaitingWhenTheApplicationTerminates) {
  const std::string file = dir_.File("late");
  // The first message turn asks the application to terminate. RunAndWait then returns true well
  // before the child's one-second sleep ends, and the file does not exist yet.
  Application().SetMessageHook([] { Application().Terminate(); });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(
      RunAndWait("/bin/sh -c \"exec 2>/dev/null; sleep 1; echo x > '" + file + "'\"", SW_HIDE));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
  EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(RunAndWaitTest, ArgumentVectorIsNeitherSplitNorUnquoted) {
  const std::string file = dir_.File("args");
  // The shell gets the output file as $0 and the last two strings as "$@". printf writes each of
  // them followed by "|", so the file shows whether quotes, blanks and backslashes arrived
  // unchanged.
  const std::vector<std::string> args = {"/bin/sh",
                                         "-c",
                                         "printf '%s|' \"$@\" > \"$0\"",
                                         file,
                                         "filename=/x\" \"action=2\" \"filename=/old",
                                         "a \\\"b\\"};
  EXPECT_TRUE(RunAndWait(args, SW_HIDE));
  EXPECT_EQ(ReadTextFile(file), "filename=/x\" \"action=2\" \"filename=/old|a \\\"b\\|");
  // started begins as true, so the false afterwards shows that RunAndWaitStatus cleared it.
  bool started = true;
  EXPECT_EQ(RunAndWaitStatus(std::vector<std::string>{"qm-no-such-program-4711"}, SW_HIDE, started),
            std::nullopt);
  EXPECT_FALSE(started);
  // The result is a wait status, read with WEXITSTATUS; here it carries exit code 3.
  const std::optional<int> status =
      RunAndWaitStatus(std::vector<std::string>{"/bin/sh", "-c", "exit 3"}, SW_HIDE, started);
  EXPECT_TRUE(started);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(WEXITSTATUS(*status), 3);
}

// Stands for the terminal front end: a window owns the terminal while it is installed.
class WindowOnTheTerminal : public TFormDriver {
 public:
  // Installs itself as the screen's driver for its lifetime; the overrides answer at once without
  // user input.
  WindowOnTheTerminal() { Screen().SetDriver(this); }
  ~WindowOnTheTerminal() override { Screen().SetDriver(nullptr); }
  bool Pump(bool) override { return true; }
  int MessageBox(const std::string&, const std::string&, int) override { return IDOK; }
  std::optional<std::string> PromptPath(const TFileDialog&) override { return std::nullopt; }
};

// Standard output and error of this process go to a file while it lives.
class CapturedOutput {
 public:
  explicit CapturedOutput(const std::string& file) {
    // Flushing before the switch sends output buffered so far to the old targets instead of the
    // file.
    std::fflush(stdout);
    std::fflush(stderr);
    // O_CLOEXEC applies only to this descriptor. The copies dup2 makes on 1 and 2 do not carry it,
    // so child processes inherit the file as their standard output and error.
    const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // The original descriptors are kept so the destructor can restore them.
    out_ = dup(STDOUT_FILENO);
    err_ = dup(STDERR_FILENO);
    dup2(fd, STDOUT_FILENO);
    dup2(fd, STDERR_FILENO);
    close(fd);
  }
  ~CapturedOutput() {
    // Flushing again puts everything written while captured into the file before the descriptors
    // are restored.
    std::fflush(stdout);
    std::fflush(stderr);
    dup2(out_, STDOUT_FILENO);
    dup2(err_, STDERR_FILENO);
    close(out_);
    close(err_);
  }
  CapturedOutput(const CapturedOutput&) = delete;
  CapturedOutput& operator=(const CapturedOutput&) = delete;

 private:
  int out_;
  int err_;
};

TEST_F(RunAndWaitTest, UnderAWindowTheOutputGoesToTheTraceNotTheTerminal) {
  EnvGuard temp("TEMP", dir_.Path());
  const std::string trace = dir_.File("TarvikTrace.txt");
  const std::string terminal = dir_.File("terminal");
  const std::string script = "echo Der Dienst B wird beendet.; echo Fehler >&2";
  struct Case {
    const char* What;
    bool Window;
    std::vector<std::string> Args;
    std::string OnTheTerminal;
    std::string InTheTrace;
  };
  // Without a window the child writes to the inherited output. Under one, the entry starts with
  // the usual CR LF, then the command line and a colon, then the output lines with CR LF between
  // them and no line end after the last. A command without output writes no entry.
  const Case cases[] = {
      {"without a window: the caller's output",
       false,
       {"/bin/sh", "-c", script},
       "Der Dienst B wird beendet.\nFehler\n",
       ""},
      {"under a window: the trace",
       true,
       {"/bin/sh", "-c", script},
       "",
       "\r\n/bin/sh -c \"" + script + "\":\r\nDer Dienst B wird beendet.\r\nFehler"},
      {"under a window, no output: no entry", true, {"/bin/sh", "-c", "exit 2"}, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    std::filesystem::remove(trace);
    {
      // The window is made before the capture, so it is destroyed after it. The block ends before
      // the files are read, so output is flushed and restored first.
      std::unique_ptr<WindowOnTheTerminal> window;
      if (c.Window) window = std::make_unique<WindowOnTheTerminal>();
      CapturedOutput captured(terminal);
      EXPECT_TRUE(RunAndWait(c.Args, SW_HIDE));
    }
    EXPECT_EQ(ReadTextFile(terminal), c.OnTheTerminal);
    EXPECT_EQ(ReadTextFile(trace), c.InTheTrace);
  }
  // A command line is traced as it was split.
  {
    WindowOnTheTerminal window;
    CapturedOutput captured(terminal);
    EXPECT_TRUE(RunAndWait("sh -c \"echo 'net stop B'\"", SW_HIDE));
  }
  EXPECT_EQ(ReadTextFile(terminal), "");
  EXPECT_EQ(ReadTextFile(trace), "\r\nsh -c \"echo 'net stop B'\":\r\nnet stop B");
}

// --- lists and variant arrays --------------------------------------------------------------------

TEST(Lists, FreeListObjectsEmptiesTheSlots) {
  std::vector<std::unique_ptr<int>> list;
  list.push_back(std::make_unique<int>(1));
  list.push_back(std::make_unique<int>(2));
  // The owned objects are freed and each slot is left as nullptr; the list keeps its length.
  FreeListObjects(list);
  EXPECT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0], nullptr);
  EXPECT_EQ(list[1], nullptr);
}

TEST(Lists, VarArrayInsert) {
  const Variant ab = Variant::Array({Variant("a"), Variant("b")});
  struct Case {
    const char* Name;
    Variant Value;
    Variant Array;
    int Index;
    Variant Result;
  };
  // Index -1 or any index at or past the end appends. A Null or Empty array becomes a one-element
  // array, a single value becomes the first element, and a Null value leaves the array as it was.
  const Case cases[] = {
      {"append with -1", Variant("c"), ab, -1, Variant::Array({"a", "b", "c"})},
      {"at 0", Variant("c"), ab, 0, Variant::Array({"c", "a", "b"})},
      {"in the middle", Variant("c"), ab, 1, Variant::Array({"a", "c", "b"})},
      {"at the new end", Variant("c"), ab, 2, Variant::Array({"a", "b", "c"})},
      {"beyond: at the end", Variant("c"), ab, 7, Variant::Array({"a", "b", "c"})},
      {"into Null", Variant("id"), Variant::Null(), -1, Variant::Array({"id"})},
      {"into Empty", Variant("id"), Variant(), 0, Variant::Array({"id"})},
      {"into a single value", Variant("b"), Variant("a"), -1, Variant::Array({"a", "b"})},
      {"Null value: unchanged", Variant::Null(), ab, 0, ab},
      {"Null value into Null", Variant::Null(), Variant::Null(), 0, Variant::Null()},
  };
  for (const Case& c : cases) {
    Variant result = VarArrayInsert(c.Value, c.Array, c.Index);
    EXPECT_TRUE(result == c.Result) << c.Name;
    // Types are compared as well, so a result equal in value but of another variant type fails.
    EXPECT_EQ(result.Type(), c.Result.Type()) << c.Name;
  }
}

}  // namespace

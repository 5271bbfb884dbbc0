// Users' follow-ups against the private MariaDB server: occurrence dates (month ends, 29 February,
// end dates, one-off and broken intervals), keys from the counters, one-off follow-ups without end
// date, and the pruning of done-records when the schedule changes.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "domain/LuBenutzerWiedervorlagen.h"
#include "framework/CStatementDefinition.h"
#include "platform/base/FormatSettings.h"
#include "tests/domain/TestDomainFixture.h"

namespace {

using Dates = std::vector<std::string>;

// Empty text gives 0, which GetOccurrences takes as no bound for From or To. Other text goes
// through StrToDate, so the format settings must read the cases' day.month.year form, for example
// "01.06.2023".
TDateTime D(const std::string& text) { return text.empty() ? 0 : StrToDate(text); }

// Runs `work` and returns its result; ends the test program when it does not end in time (an
// endless loop would otherwise hang the run).
Dates WithinSeconds(int seconds, const std::function<Dates()>& work) {
  // std::launch::async runs `work` on its own thread, so the wait below can time out even if
  // `work` never returns.
  std::future<Dates> result = std::async(std::launch::async, work);
  if (result.wait_for(std::chrono::seconds(seconds)) != std::future_status::ready) {
    std::fprintf(stderr, "FAILED: the occurrences did not end within %d s\n", seconds);
    std::fflush(stderr);
    // _Exit ends the process without running destructors. This is needed because the destructor of
    // a future from std::async blocks until the hung thread ends, so a normal return or failed
    // assertion would hang anyway.
    std::_Exit(1);
  }
  // get returns the dates, or rethrows whatever `work` threw.
  return result.get();
}

class LuBenutzerWVLTest : public DomainFixture {
 protected:
  static void SetUpTestSuite() { SetUpSuite("luwvl"); }

  void SetUp() override {
    DomainFixture::SetUp();
    // If the base setup failed or skipped the test, the database may not be usable, so the reset
    // is left out.
    if (HasFatalFailure() || IsSkipped()) return;
    // Each test starts with no follow-ups and no done-records. Intervals 8 (0 months) and 9 (-12
    // months) are added as broken rows. The counters are set to 4 and 20, so the next keys are 5
    // and 21, which the writing tests expect.
    Db().Execute(
        "DELETE FROM LuBenutzerWVL; DELETE FROM LuBenutzerWVLErl;"
        "DELETE FROM LuIntervall WHERE LuIntervallId > 5;"
        "INSERT INTO LuIntervall VALUES (8, 'nie', 0), (9, 'rückwärts', -12);"
        "UPDATE BsNumberInc SET BsNumberIncValue = 4 WHERE BsNumberIncName = 'LuBenutzerWVL';"
        "UPDATE BsNumberInc SET BsNumberIncValue = 20 WHERE BsNumberIncName = "
        "'LuBenutzerWVLErl'");
    // After this, the trace holds only the statements the test itself causes, not the reset above.
    ClearTrace();
  }

  // A follow-up of person 7 about a birthday; `end` empty for none.
  static void AddFollowUp(int id, int interval, const std::string& start,
                          const std::string& end = "") {
    // The values are positional, in ISO dates: key, NULL, person 7, kind 1, interval, start, end,
    // subject, text and two NULLs. A change to the column order of LuBenutzerWVL breaks this
    // insert.
    Db().Execute("INSERT INTO LuBenutzerWVL VALUES (" + std::to_string(id) + ", NULL, 7, 1, " +
                 std::to_string(interval) + ", '" + start + "', " +
                 (end.empty() ? std::string("NULL") : "'" + end + "'") +
                 ", 'Geburtstag', 'Text', NULL, NULL)");
  }

  // The follow-up with this key, every column selected, as its creators open it.
  static std::unique_ptr<LuBenutzerWVL> OpenFollowUp(int id) {
    // Key 0 matches no row, which gives the empty set the writing tests append into.
    auto wvl = std::make_unique<LuBenutzerWVL>();
    wvl->AddAllFieldsToStmt(false);
    wvl->Stmt->SetLiteral("Val_LuBenutzerWVLId", Variant(id));
    wvl->Stmt->AddCondition("LuBenutzerWVLId", "=", "Val_LuBenutzerWVLId");
    // The key is bound as a literal to the condition before Reopen runs the statement, so exactly
    // one row or none is loaded.
    wvl->Reopen();
    return wvl;
  }

  // The dates of the done-records of follow-up `id`, in order.
  static Dates DoneDates(int id) {
    Dates dates;
    // DATE_FORMAT gives the same day.month.year text as the expected Dates, so the lists compare
    // directly.
    for (const auto& row : Db().Query("SELECT DATE_FORMAT(LuBenutzerWVLErlDatum, '%d.%m.%Y') "
                                      "FROM LuBenutzerWVLErl WHERE LuBenutzerWVLErlWVLId = " +
                                      std::to_string(id) + " ORDER BY LuBenutzerWVLErlDatum")) {
      dates.push_back(row[0].value_or("NULL"));
    }
    return dates;
  }
};

// --- occurrences
// --------------------------------------------------------------------------------------

TEST_F(LuBenutzerWVLTest, OccurrencesFollowTheIntervalAndKeepTheDayOfMonth) {
  struct Case {
    const char* Name;
    int Interval;  // 1 once, 2 monthly, 3 quarterly, 5 yearly; 8, 9 and 77 broken
    const char* Start;
    const char* End;  // "" none
    const char* From;
    const char* To;
    Dates Expected;
  };
  // The day of month comes from the start date each time, not from the previous occurrence. So
  // 31.01 gives 28.02 and then 31.03 again, not 28.03. An end date with no To bounds the range
  // exclusively (15.04.2024 is left out). With a later To, the end date itself occurs. To is
  // exclusive: a one-off on 15.07 with To 15.07 gives nothing.
  const std::vector<Case> cases = {
      {"monthly from the 31st",
       2,
       "2023-01-31",
       "",
       "",
       "01.06.2023",
       {"31.01.2023", "28.02.2023", "31.03.2023", "30.04.2023", "31.05.2023"}},
      {"monthly through a leap February",
       2,
       "2024-01-31",
       "",
       "",
       "01.04.2024",
       {"31.01.2024", "29.02.2024", "31.03.2024"}},
      {"quarterly from 30 November",
       3,
       "2023-11-30",
       "",
       "",
       "01.09.2024",
       {"30.11.2023", "29.02.2024", "30.05.2024", "30.08.2024"}},
      {"yearly from 29 February",
       5,
       "2020-02-29",
       "",
       "",
       "01.03.2025",
       {"29.02.2020", "28.02.2021", "28.02.2022", "28.02.2023", "29.02.2024", "28.02.2025"}},
      {"yearly without bounds: up to a year after today",
       5,
       "2021-05-10",
       "",
       "",
       "",
       {"10.05.2021", "10.05.2022", "10.05.2023", "10.05.2024", "10.05.2025"}},
      {"yearly from a later date",
       5,
       "2021-05-10",
       "",
       "01.01.2023",
       "",
       {"10.05.2023", "10.05.2024", "10.05.2025"}},
      {"up to its end date, which bounds the range",
       2,
       "2024-01-15",
       "2024-04-15",
       "",
       "",
       {"15.01.2024", "15.02.2024", "15.03.2024"}},
      {"up to its end date within a longer range",
       2,
       "2024-01-15",
       "2024-04-15",
       "",
       "01.01.2025",
       {"15.01.2024", "15.02.2024", "15.03.2024", "15.04.2024"}},
      {"one-off in range", 1, "2024-07-15", "", "", "", {"15.07.2024"}},
      {"one-off before the range", 1, "2024-07-15", "", "16.07.2024", "", {}},
      {"one-off at the range's end", 1, "2024-07-15", "", "", "15.07.2024", {}},
      {"interval without catalogue row", 77, "2024-01-15", "", "", "01.01.2026", {"15.01.2024"}},
      // Intervals of no months or fewer would never end; they occur once.
      {"interval of 0 months", 8, "2024-01-15", "", "", "01.01.2026", {"15.01.2024"}},
      {"interval of -12 months", 9, "2024-01-15", "", "", "01.01.2026", {"15.01.2024"}},
      {"interval of 0 months, start out of range", 8, "2024-01-15", "", "01.02.2024", "", {}},
  };
  // Follow-ups are not deleted between cases, so each case gets its own key from 101 upward.
  int id = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ++id;
    AddFollowUp(id, c.Interval, c.Start, c.End);
    std::unique_ptr<LuBenutzerWVL> wvl = OpenFollowUp(id);
    // ASSERT stops the test here, so GetOccurrences is never timed on a missing row.
    ASSERT_EQ(wvl->RecordCount(), 1);
    // The broken intervals 0 and -12 could loop forever, so the call runs under a ten-second
    // limit. The lambda captures by reference, which holds because WithinSeconds either waits for
    // it or ends the process.
    EXPECT_EQ(WithinSeconds(10, [&] { return wvl->GetOccurrences(D(c.From), D(c.To)); }),
              c.Expected);
  }
}

// Key 1 has no row after the reset. Both this empty set and a never-opened object must give no
// occurrences, and no done dates (0).
TEST_F(LuBenutzerWVLTest, NoOccurrencesWithoutACurrentRow) {
  std::unique_ptr<LuBenutzerWVL> wvl = OpenFollowUp(1);
  EXPECT_EQ(wvl->RecordCount(), 0);
  EXPECT_EQ(wvl->GetOccurrences(0, 0), Dates{});
  EXPECT_EQ(wvl->GetMinDoneDate(), 0);
  EXPECT_EQ(wvl->GetMaxDoneDate(), 0);
  LuBenutzerWVL closed;
  EXPECT_EQ(closed.GetOccurrences(0, 0), Dates{});
}

// --- writing
// ------------------------------------------------------------------------------------------

TEST_F(LuBenutzerWVLTest, NewFollowUpsAndDoneRecordsTakeKeysFromTheCounters) {
  std::unique_ptr<LuBenutzerWVL> wvl = OpenFollowUp(0);
  wvl->Append();
  wvl->FieldByName("LuBenutzerWVLArtId").SetValue(Variant(1));
  wvl->FieldByName("LuBenutzerWVLIntervallId").SetValue(Variant(5));
  wvl->FieldByName("LuBenutzerWVLDatumVon").SetAsDateTime(EncodeDate(2024, 5, 15));
  wvl->FieldByName("LuBenutzerWVLBetreff").SetValue(Variant("Geburtstag"));
  wvl->Post();
  // The counter was set to 4 in SetUp, so the first new follow-up gets key 5.
  EXPECT_EQ(wvl->FieldByName("LuBenutzerWVLId").AsInteger(), 5);
  // Done-records are written through the follow-up's own GetErl table. Their counter starts at 20,
  // so the new record takes key 21.
  CDbTable& done = wvl->GetErl();
  done.Append();
  done.FieldByName("LuBenutzerWVLErlWVLId").SetValue(Variant(5));
  done.FieldByName("LuBenutzerWVLErlDatum").SetAsDateTime(EncodeDate(2024, 5, 15));
  done.Post();
  EXPECT_EQ(Db().Query("SELECT LuBenutzerWVLErlId, LuBenutzerWVLErlWVLId, "
                       "LuBenutzerWVLErlDatum FROM LuBenutzerWVLErl"),
            (std::vector<std::vector<std::optional<std::string>>>{{"21", "5", "2024-05-15"}}));
}

// An end date set on a one-off follow-up is dropped on Post, both in the field and in the stored
// row.
TEST_F(LuBenutzerWVLTest, AOneOffFollowUpIsStoredWithoutEndDate) {
  std::unique_ptr<LuBenutzerWVL> wvl = OpenFollowUp(0);
  wvl->Append();
  wvl->FieldByName("LuBenutzerWVLArtId").SetValue(Variant(5));
  wvl->FieldByName("LuBenutzerWVLIntervallId").SetValue(Variant(1));
  wvl->FieldByName("LuBenutzerWVLDatumVon").SetAsDateTime(EncodeDate(2024, 9, 1));
  wvl->FieldByName("LuBenutzerWVLDatumBis").SetAsDateTime(EncodeDate(2025, 9, 1));
  wvl->Post();
  EXPECT_TRUE(wvl->FieldByName("LuBenutzerWVLDatumBis").IsNull());
  EXPECT_EQ(Db().Scalar("SELECT COALESCE(LuBenutzerWVLDatumBis, 'NULL') FROM LuBenutzerWVL "
                        "WHERE LuBenutzerWVLId = 5"),
            "NULL");
  // The INSERT names only the columns that were set, so DatumBis is not in it at all.
  EXPECT_NE(Trace().find("INSERT INTO LuBenutzerWVL(LuBenutzerWVLId,LuBenutzerWVLArtId,"
                         "LuBenutzerWVLIntervallId,LuBenutzerWVLDatumVon)"),
            std::string::npos)
      << Trace();

  // A periodic follow-up made one-off loses its end date as well.
  AddFollowUp(1, 5, "2020-03-15", "2030-03-15");
  // Reopening replaces the appended object. The edit turns yearly follow-up 1 into a one-off.
  wvl = OpenFollowUp(1);
  wvl->Edit();
  wvl->FieldByName("LuBenutzerWVLIntervallId").SetValue(Variant(1));
  wvl->Post();
  EXPECT_EQ(Db().Scalar("SELECT COALESCE(LuBenutzerWVLDatumBis, 'NULL') FROM LuBenutzerWVL "
                        "WHERE LuBenutzerWVLId = 1"),
            "NULL");
}

// --- pruning of done-records
// ------------------------------------------------------------------------

TEST_F(LuBenutzerWVLTest, AScheduleChangeDeletesTheDoneRecordsThatAreNoOccurrencesAnyMore) {
  struct Case {
    const char* Name;
    std::function<void(LuBenutzerWVL&)> Change;
    Dates Kept;
  };
  // Both helpers return closures that capture by value, so the column and value outlive the helper
  // call and are applied between Edit and Post.
  auto set = [](const char* column, const Variant& value) {
    return [column, value](LuBenutzerWVL& wvl) { wvl.FieldByName(column).SetValue(value); };
  };
  auto date = [](const char* column, int y, int m, int d) {
    return [column, y, m, d](LuBenutzerWVL& wvl) {
      wvl.FieldByName(column).SetAsDateTime(EncodeDate(y, m, d));
    };
  };
  // Follow-up 1 is yearly from 15.03.2020 and has done-records on 15.03.2020 and 15.03.2021. A
  // record is kept only if it is still an occurrence. A start a year earlier or a monthly interval
  // keeps both. A start a day later keeps neither. An end on 01.01.2021 drops the 2021 record.
  // Changing only the subject or text keeps all.
  const std::vector<Case> cases = {
      {"start moved by a year", date("LuBenutzerWVLDatumVon", 2021, 3, 15), {"15.03.2021"}},
      {"start moved by a year and a day", date("LuBenutzerWVLDatumVon", 2021, 3, 16), {}},
      {"start moved a year earlier",
       date("LuBenutzerWVLDatumVon", 2019, 3, 15),
       {"15.03.2020", "15.03.2021"}},
      {"monthly instead of yearly",
       set("LuBenutzerWVLIntervallId", Variant(2)),
       {"15.03.2020", "15.03.2021"}},
      {"one-off instead of yearly", set("LuBenutzerWVLIntervallId", Variant(1)), {"15.03.2020"}},
      {"an end date before the second occurrence",
       date("LuBenutzerWVLDatumBis", 2021, 1, 1),
       {"15.03.2020"}},
      {"only the subject",
       set("LuBenutzerWVLBetreff", Variant("Neuer Betreff")),
       {"15.03.2020", "15.03.2021"}},
      {"only the text",
       set("LuBenutzerWVLText", Variant("Zeile 1\r\nZeile 2")),
       {"15.03.2020", "15.03.2021"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // Each case deletes records, so the rows are rebuilt before every case. Record 3 belongs to
    // follow-up 2, which must never be touched.
    Db().Execute(
        "DELETE FROM LuBenutzerWVL; DELETE FROM LuBenutzerWVLErl;"
        "INSERT INTO LuBenutzerWVLErl VALUES (1, 1, '2020-03-15'), (2, 1, '2021-03-15'), "
        "(3, 2, '2020-03-16')");
    AddFollowUp(1, 5, "2020-03-15");
    std::unique_ptr<LuBenutzerWVL> wvl = OpenFollowUp(1);
    wvl->Edit();
    c.Change(*wvl);
    wvl->Post();
    EXPECT_EQ(DoneDates(1), c.Kept);
    EXPECT_EQ(DoneDates(2), Dates{"16.03.2020"});  // another follow-up's record
    // The loaded done-records table must also lose the deleted rows, not just the database.
    EXPECT_EQ(wvl->GetErl().RecordCount(), static_cast<int>(c.Kept.size()));
  }
}

TEST_F(LuBenutzerWVLTest, PruningReadsTheDoneDatesAndDeletesRowByRow) {
  Db().Execute(
      "INSERT INTO LuBenutzerWVLErl VALUES (1, 1, '2020-03-15'), (2, 1, '2021-03-15'), "
      "(3, 1, '2022-03-15')");
  AddFollowUp(1, 5, "2020-03-15");
  std::unique_ptr<LuBenutzerWVL> wvl = OpenFollowUp(1);
  // Min and max are read from the database, before any edit.
  EXPECT_EQ(wvl->GetMinDoneDate(), EncodeDate(2020, 3, 15));
  EXPECT_EQ(wvl->GetMaxDoneDate(), EncodeDate(2022, 3, 15));
  EXPECT_TRUE(Traced(CrLfLines({"SELECT MIN(LuBenutzerWVLErl.LuBenutzerWVLErlDatum) as MinDate ",
                                "FROM LuBenutzerWVLErl LuBenutzerWVLErl",
                                "WHERE LuBenutzerWVLErl.LuBenutzerWVLErlWVLId = 1", ""})));
  // With the start at 15.03.2021, 2021 and 2022 are still occurrences. Only record 1 (2020) goes,
  // by its key and the follow-up's key, in a single DELETE.
  wvl->Edit();
  wvl->FieldByName("LuBenutzerWVLDatumVon").SetAsDateTime(EncodeDate(2021, 3, 15));
  wvl->Post();
  EXPECT_EQ(DoneDates(1), (Dates{"15.03.2021", "15.03.2022"}));
  EXPECT_TRUE(Traced(CrLfLines({"DELETE FROM LuBenutzerWVLErl",
                                "WHERE LuBenutzerWVLErlId = 1 AND LuBenutzerWVLErlWVLId = 1"})));
  EXPECT_EQ(CountOccurrences("DELETE", Trace()), 1);
}

// Records already naming key 5 are on dates that are no occurrence of the new yearly follow-up
// from 15.05.2024. They survive because pruning runs only when an existing row is edited.
TEST_F(LuBenutzerWVLTest, InsertingAFollowUpNeverPrunes) {
  // Records that name the key the new follow-up will get, none of them an occurrence of it.
  Db().Execute("INSERT INTO LuBenutzerWVLErl VALUES (1, 5, '2019-01-01'), (2, 5, '2024-05-16')");
  std::unique_ptr<LuBenutzerWVL> wvl = OpenFollowUp(0);
  wvl->Append();
  wvl->FieldByName("LuBenutzerWVLArtId").SetValue(Variant(1));
  wvl->FieldByName("LuBenutzerWVLIntervallId").SetValue(Variant(5));
  wvl->FieldByName("LuBenutzerWVLDatumVon").SetAsDateTime(EncodeDate(2024, 5, 15));
  wvl->Post();
  // ASSERT, because the checks below only mean something if the new row took key 5.
  ASSERT_EQ(wvl->FieldByName("LuBenutzerWVLId").AsInteger(), 5);
  EXPECT_EQ(DoneDates(5), (Dates{"01.01.2019", "16.05.2024"}));
  EXPECT_EQ(Trace().find("DELETE"), std::string::npos);
}

}  // namespace

// Assessment objects against the private MariaDB server: the template of a year, the position
// rows that follow it, the structure view, and what loading a marked assessment does.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "platform/base/Exceptions.h"
#include "tests/support/TestHelpers.h"
#include "tests/taxengine/TestTaxFixture.h"

namespace {

using Rows = std::vector<std::vector<std::optional<std::string>>>;

class LuEStVeranlagungTest : public TaxFixture {
 protected:
  static void SetUpTestSuite() { SetUpSuite("veranl"); }

  void SetUp() override {
    TaxFixture::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    AddPerson(1);
    AddPerson(2);
  }

  static void AddTemplate(int id, int von, const std::string& bis, const std::string& pos,
                          const std::string& structure = "") {
    Db().Execute("INSERT INTO LuEStVeranlagungTmpl VALUES (" + std::to_string(id) + ", " +
                 std::to_string(von) + ", " + bis + ", '" + pos + "', '" + structure + "')");
  }
  static std::string Count(const std::string& table, const std::string& where) {
    return Db().Scalar("SELECT COUNT(*) FROM " + table + " WHERE " + where).value_or("");
  }
};

TEST_F(LuEStVeranlagungTest, TemplateOfAYearIsTheLatestStartingThenTheLowestKey) {
  // Besides the seeded 1 (1990 to 2008) and 2 (from 2009): two starting in 2020.
  AddTemplate(4, 2020, "2030", "<Veranlagung/>");
  AddTemplate(3, 2020, "NULL", "<Veranlagung/>");
  struct Case {
    int Year;
    std::optional<int> Template;
  };
  const Case cases[] = {{1989, std::nullopt},
                        {1990, 1},
                        {2008, 1},
                        {2009, 2},
                        {2019, 2},
                        {2020, 3},
                        {2030, 3},
                        {2100, 3}};
  AddAssessment(1, 2000, {1}, 0, 1, false);
  std::unique_ptr<LuEStVeranlagung> a = Open(1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Year);
    a->Edit();
    a->FieldByName("LuEStVeranlagungJahr").SetValue(Variant(c.Year));
    const Variant found = a->FindTemplateForYear();
    if (c.Template) {
      EXPECT_EQ(found.ToInt(), *c.Template);
    } else {
      EXPECT_TRUE(found.IsNull());
    }
    a->Cancel();
  }
  EXPECT_TRUE(Traced(CrLfLines({"SELECT * ", "FROM LuEStVeranlagungTmpl LuEStVeranlagungTmpl",
                                "WHERE LuEStVeranlagungTmpl.LuEStVeranlTmplVon <= 2100 AND ( "
                                "LuEStVeranlagungTmpl.LuEStVeranlTmplBis >= 2100 OR "
                                "LuEStVeranlagungTmpl.LuEStVeranlTmplBis  IS NULL )",
                                "ORDER BY LuEStVeranlagungTmpl.LuEStVeranlTmplVon desc, "
                                "LuEStVeranlagungTmpl.LuEStVeranlTmplId"})));
  // Loading restricts the object to the one key.
  EXPECT_TRUE(Traced(CrLfLines({"SELECT * ", "FROM LuEStVeranlagung LuEStVeranlagung",
                                "WHERE LuEStVeranlagung.LuEStVeranlagungId = 1", ""})));
}

TEST_F(LuEStVeranlagungTest, PositionsFollowTheTemplateOfTheYear) {
  AddAssessment(1, 2008, {1});
  // The 2008 template: household and person positions.
  EXPECT_EQ(Count("LuEStVeranlagungPos", "LuEStVeranlPosVeranlId = 1"), "18");
  EXPECT_EQ(Count("LuPersEStVeranlagungPos", "LuPersEStVeranlPosPersVeranlId = 11"), "25");
  SetHouseholdValue(1, 31, 123);
  SetHouseholdValue(1, 36, 456);

  // Switching the template keeps the rows both list, with their values.
  std::unique_ptr<LuEStVeranlagung> a = Open(1);
  a->Edit();
  a->FieldByName("LuEStVeranlagungJahr").SetValue(Variant(2009));
  a->Post();
  EXPECT_EQ(a->FieldByName("LuEStVeranlagungTmplId").AsInteger(), 2);
  EXPECT_EQ(HouseholdValue(1, 31), 123);
  EXPECT_EQ(HouseholdValue(1, 36), std::nullopt);
  EXPECT_EQ(HouseholdValue(1, 42), 0);

  // No template for the year: no template, no positions.
  a->Edit();
  a->FieldByName("LuEStVeranlagungJahr").SetValue(Variant(1980));
  a->Post();
  EXPECT_TRUE(a->FieldByName("LuEStVeranlagungTmplId").IsNull());
  EXPECT_EQ(Count("LuEStVeranlagungPos", "LuEStVeranlPosVeranlId = 1"), "0");
  EXPECT_EQ(Count("LuPersEStVeranlagungPos", "LuPersEStVeranlPosPersVeranlId = 11"), "0");
}

// The rows a template adds are inserted together, with keys of one block drawn from the counter;
// inside a client-side transaction of the positions they wait, row by row, for its commit.
TEST_F(LuEStVeranlagungTest, ATemplatesRowsAreInsertedTogetherOrWaitForTheCommit) {
  const auto counter = [](const std::string& table) {
    return std::stoi(Db().Scalar("SELECT BsNumberIncValue FROM BsNumberInc WHERE "
                                 "BsNumberIncName = '" +
                                 table + "'")
                         .value_or("0"));
  };
  const int before = counter("LuEStVeranlagungPos");
  AddAssessment(1, 2010, {1}, 0, 1, /*withTemplate=*/false);
  std::unique_ptr<LuEStVeranlagung> a = Open(1);
  ClearTrace();
  a->Edit();
  a->AssignTemplateForYear();
  a->Post();
  EXPECT_EQ(Count("LuEStVeranlagungPos", "LuEStVeranlPosVeranlId = 1"), "21");
  EXPECT_EQ(Count("LuEStVeranlagungPos",
                  "LuEStVeranlPosVeranlId = 1 AND LuEStVeranlPosId > " + std::to_string(before) +
                      " AND LuEStVeranlPosId <= " + std::to_string(before + 21)),
            "21");
  EXPECT_EQ(counter("LuEStVeranlagungPos"), before + 21);
  EXPECT_EQ(CountOccurrences("INSERT INTO LuEStVeranlagungPos (LuEStVeranlPosId, "
                             "LuEStVeranlPosVeranlId, LuEStVeranlPosPosId) VALUES (" +
                                 std::to_string(before + 1) + ", 1, ",
                             Trace()),
            1)
      << Trace();
  EXPECT_EQ(CountOccurrences("INSERT INTO LuEStVeranlagungPos", Trace()), 1) << Trace();
  EXPECT_EQ(CountOccurrences("INSERT INTO LuPersEStVeranlagungPos", Trace()), 1) << Trace();
  EXPECT_EQ(CountOccurrences("COALESCE(BsNumberIncValue, 0) + 21\r\n", Trace()), 1) << Trace();
  // The object holds the rows as inserted, sorted by number, and reads them without a statement.
  LuEStVeranlagungPos& positions = a->GetPositions();
  ASSERT_EQ(positions.RecordCount(), 21);
  int last = 0;
  for (positions.First(); !positions.Eof(); positions.Next()) {
    const int number = positions.FieldByName("LuEStVeranlPosPosId").AsInteger();
    EXPECT_LT(last, number);
    last = number;
  }
  ClearTrace();
  EXPECT_EQ(a->GetPosValue(33), 0);
  EXPECT_EQ(CountOccurrences("FROM LuEStVeranlagungPos", Trace()), 0) << Trace();

  // Back to no template, then the template again inside a client-side transaction.
  AddAssessment(2, 2010, {2}, 0, 1, /*withTemplate=*/false);
  std::unique_ptr<LuEStVeranlagung> b = Open(2);
  LuEStVeranlagungPos& pending = b->GetPositions();
  b->SyncDetail(pending);
  pending.StartTransaction();
  b->Edit();
  b->AssignTemplateForYear();
  EXPECT_EQ(pending.RecordCount(), 21);
  EXPECT_EQ(Count("LuEStVeranlagungPos", "LuEStVeranlPosVeranlId = 2"), "0");
  pending.Commit();
  b->Post();
  EXPECT_EQ(Count("LuEStVeranlagungPos", "LuEStVeranlPosVeranlId = 2"), "21");
}

// A template may write a number with a leading zero; the row of that position and the user's
// value in it stay.
TEST_F(LuEStVeranlagungTest, TemplateSyncComparesPositionNumbersAsNumbers) {
  AddTemplate(3, 2030, "NULL",
              "<Veranlagung><Pos>05</Pos><Pos>31</Pos><Person><Pos>007</Pos></Person>"
              "</Veranlagung>");
  AddAssessment(1, 2030, {1});
  SetHouseholdValue(1, 5, 55);
  SetPersonValue(1, 1, 7, 77);
  std::unique_ptr<LuEStVeranlagung> a = Open(1);
  a->SyncPositionsWithTemplate();
  EXPECT_EQ(HouseholdValue(1, 5), 55);
  EXPECT_EQ(PersonValue(1, 1, 7), 77);
  EXPECT_EQ(Count("LuEStVeranlagungPos", "LuEStVeranlPosVeranlId = 1"), "2");
}

TEST_F(LuEStVeranlagungTest, SecondPersonGetsTheTemplatesPersonPositions) {
  AddAssessment(1, 2010, {1});
  std::unique_ptr<LuEStVeranlagung> a = Open(1);
  EXPECT_FALSE(a->IsJoint());
  LuPersEStVeranlagung& persons = a->GetPersons();
  persons.Append();
  persons.FieldByName("LuPersEStVeranlVeranlId").SetValue(Variant(1));
  persons.FieldByName("LuPersEStVeranlPersId").SetValue(Variant(2));
  persons.Post();
  EXPECT_TRUE(a->IsJoint());
  const std::string link = std::to_string(persons.GetLinkId());
  EXPECT_EQ(Count("LuPersEStVeranlagungPos", "LuPersEStVeranlPosPersVeranlId = " + link), "26");
}

TEST_F(LuEStVeranlagungTest, StructureViewShowsTheTemplatesRowsAndWritesEditsBack) {
  AddTemplate(3, 2030, "NULL",
              "<Veranlagung><Pos>31</Pos><Pos>33</Pos><Person><Pos>4</Pos></Person>"
              "</Veranlagung>",
              "<Structure><Pos><PosId>31</PosId></Pos><Pos><PosId>33</PosId><Op>=</Op></Pos>"
              "<Pos><PosId>99</PosId></Pos><Person><Pos><PosId>4</PosId></Pos></Person>"
              "</Structure>");
  AddAssessment(1, 2030, {1});
  SetHouseholdValue(1, 31, 10);
  std::unique_ptr<LuEStVeranlagung> a = Open(1);
  CDbTable& view = a->GetStructure();
  ASSERT_EQ(view.RecordCount(), 2);
  view.First();
  EXPECT_EQ(view.FieldByName("LuEStStructBez").AsString(), "Gesamtbetrag der Einkünfte");
  EXPECT_EQ(view.FieldByName("LuEStStructWertBenutzer").AsFloat(), 10);
  view.Next();
  EXPECT_EQ(view.FieldByName("LuEStStructBez").AsString(), "= Zu versteuerndes Einkommen");
  CDbTable& personView = a->GetPersons().GetStructure();
  ASSERT_EQ(personView.RecordCount(), 1);
  EXPECT_EQ(personView.FieldByName("LuPersStructBez").AsString(),
            "Einnahmen aus nichtselbständiger Arbeit");

  // Edits of the view reach the positions when the assessment is posted.
  view.Edit();
  view.FieldByName("LuEStStructWertBenutzer").SetValue(Variant(33.0));
  view.Post();
  personView.Edit();
  personView.FieldByName("LuPersStructWertBenutzer").SetValue(Variant(44.0));
  personView.Post();
  a->Edit();
  a->Post();
  EXPECT_EQ(HouseholdValue(1, 33), 33);
  EXPECT_EQ(PersonValue(1, 1, 4), 44);

  // Without the view nothing is built.
  auto b = std::make_unique<LuEStVeranlagung>();
  b->StructureView = false;
  b->Load(1);
  EXPECT_EQ(b->GetStructure().RecordCount(), 0);
}

TEST_F(LuEStVeranlagungTest, LoadingOrScrollingToAMarkedAssessmentRecalculatesIt) {
  AddAssessment(1, 2010, {1});
  AddAssessment(2, 2010, {2});
  AddAssessment(3, 2010, {1}, 0, 0);
  SetHouseholdValue(1, 17, 30036);
  SetHouseholdValue(2, 17, 60036);
  SetHouseholdValue(3, 17, 30036);
  Db().Execute("UPDATE LuEStVeranlagung SET LuEStVeranlagungGeaendert = 1");

  auto a = std::make_unique<LuEStVeranlagung>();
  a->StructureView = false;
  a->Open();
  EXPECT_EQ(Result(1, "LuEStVeranlagungGeaendert"), 0);
  EXPECT_EQ(Result(1, "LuEStVeranlagungSteuer"), 5625);
  EXPECT_EQ(Result(2, "LuEStVeranlagungGeaendert"), 1);
  a->Next();
  EXPECT_EQ(Result(2, "LuEStVeranlagungGeaendert"), 0);
  EXPECT_EQ(Result(2, "LuEStVeranlagungSteuer"), 0.42 * 60000 - 8172);
  // Without automatic calculation the mark stays for the user.
  a->Next();
  EXPECT_EQ(Result(3, "LuEStVeranlagungGeaendert"), 1);
  EXPECT_TRUE(std::isnan(Result(3, "LuEStVeranlagungSteuer")));
}

// A user's program that reaches a marked assessment claims it as the service does: when the
// service (here a session of the test's own) has recalculated it meanwhile, the claim finds the
// mark cleared and the program writes nothing; a recalculation that fails keeps nothing of itself.
TEST_F(LuEStVeranlagungTest, LoadingAMarkedAssessmentClaimsItFirst) {
  AddAssessment(1, 2010, {1});
  AddAssessment(2, 2010, {2});
  SetHouseholdValue(1, 17, 30036);
  SetHouseholdValue(2, 17, 60036);
  Db().Execute("UPDATE LuEStVeranlagung SET LuEStVeranlagungGeaendert = 1");
  ClearTrace();
  auto a = std::make_unique<LuEStVeranlagung>();
  a->StructureView = false;
  a->Open();
  EXPECT_EQ(TracedCount(LuEStVeranlagung::ClaimSql(1)), 1) << Trace();
  EXPECT_EQ(Result(1, "LuEStVeranlagungSteuer"), 5625);
  // The service takes assessment 2 while the program stands on assessment 1.
  Db().Execute(
      "UPDATE LuEStVeranlagung SET LuEStVeranlagungGeaendert = 0, LuEStVeranlagungSteuer = 1 "
      "WHERE LuEStVeranlagungId = 2");
  ClearTrace();
  a->Next();
  EXPECT_EQ(TracedCount(LuEStVeranlagung::ClaimSql(2)), 1) << Trace();
  EXPECT_EQ(CountOccurrences("UPDATE ", Trace()), 1) << Trace();  // the claim alone
  EXPECT_EQ(CountOccurrences("INSERT ", Trace()), 0) << Trace();
  EXPECT_EQ(Result(2, "LuEStVeranlagungSteuer"), 1);

  // The results of assessment 1 are refused: the load fails, the mark is set as before and the
  // household positions keep the values they had.
  Db().Execute(
      "CREATE TRIGGER TstRefuseVeranl BEFORE UPDATE ON LuEStVeranlagung FOR EACH ROW BEGIN "
      "IF NEW.LuEStVeranlagungSteuer <> OLD.LuEStVeranlagungSteuer THEN SIGNAL SQLSTATE '45000' "
      "SET MESSAGE_TEXT = 'Ergebnis abgelehnt'; END IF; END");
  const Rows before = Db().Query(
      "SELECT LuEStVeranlPosPosId, LuEStVeranlPosWert FROM LuEStVeranlagungPos WHERE "
      "LuEStVeranlPosVeranlId = 1 ORDER BY 1");
  SetHouseholdValue(1, 17, 40036);
  Db().Execute(
      "UPDATE LuEStVeranlagung SET LuEStVeranlagungGeaendert = 1 WHERE "
      "LuEStVeranlagungId = 1");
  auto b = std::make_unique<LuEStVeranlagung>();
  b->StructureView = false;
  EXPECT_THAT(MessageOf<EPlain>([&] { b->Load(1); }), ::testing::HasSubstr("Ergebnis abgelehnt"));
  Db().Execute("DROP TRIGGER TstRefuseVeranl");
  EXPECT_EQ(Result(1, "LuEStVeranlagungGeaendert"), 1);
  EXPECT_EQ(Result(1, "LuEStVeranlagungSteuer"), 5625);
  EXPECT_EQ(Db().Query("SELECT LuEStVeranlPosPosId, LuEStVeranlPosWert FROM LuEStVeranlagungPos "
                       "WHERE LuEStVeranlPosVeranlId = 1 ORDER BY 1"),
            before);
  // Loaded again, it is recalculated with the new value.
  ASSERT_TRUE(b->Load(1));
  EXPECT_EQ(Result(1, "LuEStVeranlagungGeaendert"), 0);
  EXPECT_GT(Result(1, "LuEStVeranlagungSteuer"), 5625);
}

// A marked row inserted by a user's program: the template's positions follow the insert (before
// it they would refer to no row), and the hooks, which run inside the post's own server
// transaction where a failing recalculation would undo the post with it, leave the
// recalculation to the service: the row is kept, marked.
TEST_F(LuEStVeranlagungTest, AnInsertedRowGetsItsPositionsAndLeavesTheRecalculationToTheService) {
  Db().Execute(
      "CREATE TRIGGER TstRefusePosted BEFORE UPDATE ON LuEStVeranlagung FOR EACH ROW BEGIN "
      "IF NEW.LuEStVeranlagungSteuer IS NOT NULL THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = "
      "'Ergebnis abgelehnt'; END IF; END");
  auto a = std::make_unique<LuEStVeranlagung>();
  a->StructureView = false;
  a->Load(0);
  a->Append();
  a->FieldByName("LuEStVeranlagungJahr").SetValue(Variant(2010));
  a->FieldByName("LuEStVeranlagungGeaendert").SetValue(Variant(1));
  EXPECT_NO_THROW(a->Post());
  Db().Execute("DROP TRIGGER TstRefusePosted");
  const std::string id = std::to_string(a->FieldByName("LuEStVeranlagungId").AsInteger());
  EXPECT_EQ(Db().Scalar("SELECT CONCAT(LuEStVeranlagungGeaendert, ' ', LuEStVeranlagungTmplId, "
                        "' ', COALESCE(LuEStVeranlagungSteuer, 'none')) FROM LuEStVeranlagung "
                        "WHERE LuEStVeranlagungId = " +
                        id),
            "1 2 none");
  EXPECT_EQ(Count("LuEStVeranlagungPos", "LuEStVeranlPosVeranlId = " + id), "21");
}

// Each position exists once per assessment and once per person of it.
TEST_F(LuEStVeranlagungTest, PositionsAreUniquePerAssessmentAndPerPerson) {
  AddAssessment(1, 2010, {1});
  for (const char* twin :
       {"INSERT INTO LuEStVeranlagungPos (LuEStVeranlPosId, LuEStVeranlPosVeranlId, "
        "LuEStVeranlPosPosId) VALUES (900001, 1, 33)",
        "INSERT INTO LuPersEStVeranlagungPos (LuPersEStVeranlPosId, "
        "LuPersEStVeranlPosPersVeranlId, LuPersEStVeranlPosEStPosId) VALUES (900001, 11, 4)"}) {
    SCOPED_TRACE(twin);
    EXPECT_THROW(Db().Execute(twin), std::runtime_error);
  }
}

TEST_F(LuEStVeranlagungTest, MarkedAssessmentWithoutTemplateGetsOneOrIsLeftAlone) {
  // 2010 has a template: it is assigned, the positions made and the assessment recalculated.
  AddAssessment(1, 2010, {1}, 0, 1, false);
  // 1980 has none: the row is left as it is, still marked, and the hook does not run again.
  AddAssessment(2, 1980, {1}, 0, 1, false);
  Db().Execute("UPDATE LuEStVeranlagung SET LuEStVeranlagungGeaendert = 1");
  ClearTrace();

  std::unique_ptr<LuEStVeranlagung> a = Open(2);
  EXPECT_EQ(Result(2, "LuEStVeranlagungGeaendert"), 1);
  EXPECT_EQ(TracedCount("UPDATE LuEStVeranlagung"), 0) << Trace();

  std::unique_ptr<LuEStVeranlagung> b = Open(1);
  EXPECT_EQ(Result(1, "LuEStVeranlagungTmplId"), 2);
  EXPECT_EQ(Result(1, "LuEStVeranlagungGeaendert"), 0);
  EXPECT_EQ(Result(1, "LuEStVeranlagungSteuer"), 0);
  EXPECT_EQ(Count("LuEStVeranlagungPos", "LuEStVeranlPosVeranlId = 1"), "21");
}

// During a client-side transaction the person positions hold the rows of every person of the
// assessment, so that stepping through the persons does not re-read (and lose) cached rows; the
// commit goes back to the current person's rows, a rollback restores the statement alone.
TEST_F(LuEStVeranlagungTest, PersonPositionsHoldAllPersonsDuringATransaction) {
  AddAssessment(1, 2010, {1, 2});
  std::unique_ptr<LuEStVeranlagung> a = Open(1);
  LuPersEStVeranlagung& persons = a->GetPersons();
  LuPersEStVeranlagungPos& positions = persons.GetPositions();
  persons.First();
  a->SyncDetail(persons);
  persons.SyncDetail(positions);
  ASSERT_EQ(positions.RecordCount(), 26);

  ClearTrace();
  positions.StartTransaction();
  EXPECT_EQ(positions.RecordCount(), 52);
  EXPECT_TRUE(
      Traced(CrLfLines({"SELECT * ", "FROM LuPersEStVeranlagungPos LuPersEStVeranlagungPos",
                        "WHERE LuPersEStVeranlagungPos.LuPersEStVeranlPosPersVeranlId IN (11, 12)",
                        "ORDER BY LuPersEStVeranlagungPos.LuPersEStVeranlPosPersVeranlId, "
                        "LuPersEStVeranlagungPos.LuPersEStVeranlPosEStPosId"})));
  positions.Commit();
  EXPECT_EQ(positions.RecordCount(), 26);

  positions.StartTransaction();
  positions.Rollback();
  positions.Reopen();
  EXPECT_EQ(positions.RecordCount(), 26);
}

}  // namespace

// The recalculation of an assessment against the private MariaDB server: the taxable income from
// the persons' and household positions, the tax with the child check and the flat capital tax,
// and the results written back. The persons' values are user values (WertBenutzer): the asset
// manager finds no holding kind and sets every computed value to 0.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/Exceptions.h"
#include "tests/taxengine/TestTaxFixture.h"

namespace {

class LuEStRecalculationTest : public TaxFixture {
 protected:
  static void SetUpTestSuite() { SetUpSuite("recalc"); }

  void SetUp() override {
    TaxFixture::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    AddPerson(1, "'1950-05-05'");
    AddPerson(2, "'1962-01-01'");
  }
};

// A value a case puts in: person 1 or 2, or 0 for the household.
struct In {
  int Person;
  int Position;
  double Value;
};
// A value a case expects: a column of the assessment, or a position of person 1 or 2 or (0) of
// the household.
struct Out {
  const char* Column;
  int Person;
  int Position;
  double Value;
};

struct RecalcCase {
  const char* What;
  int Year;
  int Persons;
  double Kids;
  int AutoBerech;
  std::vector<In> Values;
  std::vector<Out> Expected;
};

TEST_F(LuEStRecalculationTest, EdgeCases) {
  const double soli14069 = 773.79;  // 5.5 % of 14,069, the tax with the child allowance
  const RecalcCase cases[] = {
      {"no persons: the household positions are taxed",
       2010,
       0,
       0,
       1,
       {{0, 17, 30000}},
       {{nullptr, 0, 9, 36}, {nullptr, 0, 33, 29964}, {"LuEStVeranlagungSteuer", 0, 0, 5614}}},
      {"wages of 500: the lump sum takes them all",
       2010,
       1,
       0,
       1,
       {{1, 4, 500}},
       {{nullptr, 1, 23, 500}, {nullptr, 0, 31, 0}, {"LuEStVeranlagungSteuer", 0, 0, 0}}},
      {"relief equal to the child benefit: no allowance",
       2010,
       1,
       1,
       1,
       {{0, 17, 60000}, {1, 38, 2943}},
       {{"LuEStVeranlagungKinderFB", 0, 0, 0},
        {"LuEStVeranlagungSteuer", 0, 0, 17012},
        {"LuEStVeranlagungSoli", 0, 0, soli14069},
        {nullptr, 0, 33, 59964},
        {nullptr, 0, 18, 0}}},
      {"relief above the child benefit: allowance",
       2010,
       1,
       1,
       1,
       {{0, 17, 60000}, {1, 38, 2942}},
       {{"LuEStVeranlagungKinderFB", 0, 0, 1},
        {"LuEStVeranlagungSteuer", 0, 0, 14069 + 2942},
        {"LuEStVeranlagungSoli", 0, 0, soli14069},
        {nullptr, 0, 33, 52956},
        {nullptr, 0, 18, 7008}}},
      {"2009: flat tax below the personal rate",
       2009,
       1,
       0,
       1,
       {{0, 17, 100000}, {1, 39, 10000}},
       {{"LuEStVeranlagungKapPersSatz", 0, 0, 0},
        {"LuEStVeranlagungSteuer", 0, 0, 33920 + 2299.75},
        // The flat tax's surcharge, 126.48625, without the fraction of a cent.
        {"LuEStVeranlagungSoli", 0, 0, 1865.6 + 126.48},
        {nullptr, 0, 33, 99964},
        {nullptr, 0, 40, 801},
        {nullptr, 0, 42, 9199}}},
      {"2009: flat tax above the personal rate",
       2009,
       1,
       0,
       1,
       {{1, 39, 10000}},
       {{"LuEStVeranlagungKapPersSatz", 0, 0, 1},
        {"LuEStVeranlagungSteuer", 0, 0, 202},
        {"LuEStVeranlagungSoli", 0, 0, 0},
        {nullptr, 0, 33, 9163}}},
      {"joint, one child, middle band: 3 % reasonable burden",
       2010,
       2,
       1,
       1,
       {{1, 6, 30000}, {1, 10, 2000}},
       {{nullptr, 0, 31, 30000}, {nullptr, 0, 28, 900}, {nullptr, 0, 10, 2000}}},
      {"half a child: no child for the burden, half the allowance",
       2010,
       2,
       0.5,
       1,
       {{1, 6, 30000}, {1, 10, 2000}},
       {{nullptr, 0, 28, 1500}, {nullptr, 0, 18, 3504}}},
      // 32: the loss, the special expenses' lump sum of 36 and the whole 2,000 of expenses.
      {"a negative total of incomes: no reasonable burden, the expenses deducted as they are",
       2010,
       1,
       0,
       1,
       {{1, 6, -20000}, {1, 10, 2000}},
       {{nullptr, 0, 31, -20000},
        {nullptr, 0, 28, 0},
        {nullptr, 0, 10, 2000},
        {nullptr, 0, 32, -22036}}},
      {"AutoBerech 0 taxes the user's taxable income",
       2010,
       1,
       0,
       0,
       {{0, 33, 30000}},
       {{nullptr, 0, 33, 30000}, {"LuEStVeranlagungSteuer", 0, 0, 5625}}},
      {"up to 2008 a capital loss gives no negative saver's allowance",
       2008,
       1,
       0,
       1,
       {{1, 5, -1000}, {1, 6, 20000}},
       {{nullptr, 0, 31, 19000}, {nullptr, 0, 36, 0}}},
      {"a negative progression income lowers the rate",
       2010,
       1,
       0,
       1,
       {{0, 17, 40000}, {1, 8, -10000}},
       // 39,964 at the rate of 29,964 (5,614), 7,487.58, assessed in whole euros.
       {{"LuEStVeranlagungSteuer", 0, 0, 7487},
        // 5.5 % of the tax levied, 7,487, not of the tariff tax of 29,964 that sets the rate.
        {"LuEStVeranlagungSoli", 0, 0, 411.78},
        {nullptr, 0, 33, 39964}}},
      // The tariff of 2004 gives 9,547 on 40,000, a rate of 23.8675 %: 7,160.25 on 30,000, levied
      // in whole euros as the tariff tax is, and the surcharge on what is levied.
      {"2004: the tax under the progression clause in whole euros",
       2004,
       1,
       0,
       0,
       {{0, 33, 30000}, {1, 8, 10000}},
       {{"LuEStVeranlagungSteuer", 0, 0, 7160},
        {"LuEStVeranlagungSoli", 0, 0, 393.80},
        {nullptr, 0, 33, 30000}}},
      {"a loss with progression income: no tax, whatever the rate",
       2010,
       1,
       0,
       1,
       {{1, 6, -10000}, {1, 8, 40000}},
       {{"LuEStVeranlagungSteuer", 0, 0, 0}, {"LuEStVeranlagungSoli", 0, 0, 0}}},
  };
  int id = 0;
  for (const RecalcCase& c : cases) {
    SCOPED_TRACE(c.What);
    ++id;
    std::vector<int> persons;
    for (int p = 1; p <= c.Persons; ++p) persons.push_back(p);
    AddAssessment(id, c.Year, persons, c.Kids, c.AutoBerech);
    for (const In& in : c.Values) {
      if (in.Person == 0) {
        SetHouseholdValue(id, in.Position, in.Value);
      } else {
        SetPersonValue(id, in.Person, in.Position, in.Value);
      }
    }
    Db().Execute(
        "UPDATE LuEStVeranlagung SET LuEStVeranlagungGeaendert = 1 WHERE "
        "LuEStVeranlagungId = " +
        std::to_string(id));
    // Twice: a second run on the written positions gives the same results.
    for (int run = 1; run <= 2; ++run) {
      SCOPED_TRACE("run " + std::to_string(run));
      auto a = std::make_unique<LuEStVeranlagung>();
      a->StructureView = false;
      ASSERT_TRUE(a->Load(id));
      a->Recalculate();
      EXPECT_EQ(Result(id, "LuEStVeranlagungGeaendert"), 0);
      for (const Out& out : c.Expected) {
        if (out.Column != nullptr) {
          EXPECT_NEAR(Result(id, out.Column), out.Value, 1e-6) << out.Column;
        } else {
          const std::optional<double> v = out.Person == 0
                                              ? HouseholdValue(id, out.Position)
                                              : PersonValue(id, out.Person, out.Position);
          ASSERT_TRUE(v.has_value()) << "position " << out.Position;
          EXPECT_NEAR(*v, out.Value, 1e-6)
              << "person " << out.Person << " position " << out.Position;
        }
      }
    }
  }
}

// Without the reduction the 2005 provident lump sum adds 11 % of the wages, capped at 1,500
// euros, 3,000 for a joint assessment.
TEST_F(LuEStRecalculationTest, ProvidentLumpSum2005AddsElevenPercentOfWagesCapped) {
  struct Case {
    int Persons;
    double Wages;
    double Pension;
    double Expected;
  };
  const Case cases[] = {
      {1, 10000, 0, 1100}, {1, 20000, 0, 1500}, {1, 10000, 2000, 500 + 1100},
      {2, 20000, 0, 2200}, {2, 30000, 0, 3000}, {1, 0, 0, 0},
  };
  int id = 200;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.Persons) + " persons, wages " + std::to_string(c.Wages));
    ++id;
    AddAssessment(id, 2005, c.Persons == 1 ? std::vector<int>{1} : std::vector<int>{1, 2});
    SetPersonValue(id, 1, 4, c.Wages);
    SetPersonValue(id, 1, 24, c.Pension);
    EXPECT_DOUBLE_EQ(Open(id)->CalcProvidentLumpSum2005(), c.Expected);
  }
}

}  // namespace
namespace {

// The persons' positions of a joint assessment are read once for all persons, not again at each
// step over the persons; the year's conversion rates once per direction.
TEST_F(LuEStRecalculationTest, JointRecalculationReadsThePersonsPositionsOnce) {
  AddAssessment(1, 2010, {1, 2}, 1);
  SetPersonValue(1, 1, 4, 40000);
  SetPersonValue(1, 2, 6, 30000);
  auto a = std::make_unique<LuEStVeranlagung>();
  a->StructureView = false;
  ASSERT_TRUE(a->Load(1));
  a->Recalculate();  // the first run also creates the objects the assessment owns
  ClearTrace();
  a->Recalculate();
  EXPECT_TRUE(
      Traced(CrLfLines({"SELECT * ", "FROM LuPersEStVeranlagungPos LuPersEStVeranlagungPos",
                        "WHERE LuPersEStVeranlagungPos.LuPersEStVeranlPosPersVeranlId IN (11, 12)",
                        "ORDER BY LuPersEStVeranlagungPos.LuPersEStVeranlPosPersVeranlId, "
                        "LuPersEStVeranlagungPos.LuPersEStVeranlPosEStPosId"})));
  EXPECT_EQ(CountOccurrences("FROM LuPersEStVeranlagungPos", Trace()), 1);
  // The index currency is looked up once per direction of conversion.
  EXPECT_EQ(CountOccurrences("FROM LuParam", Trace()), 2);
  // 40,000 wages less the 920 lump sum, 30,000 rent.
  EXPECT_EQ(HouseholdValue(1, 31), 40000 - 920 + 30000);
  // Afterwards the positions follow the current person again.
  LuPersEStVeranlagung& persons = a->GetPersons();
  persons.Last();
  EXPECT_EQ(persons.GetPosValue(6, false), 30000);
  persons.First();
  EXPECT_EQ(persons.GetPosValue(6, false), 0);
  EXPECT_EQ(persons.GetPosValue(4, false), 40000);
}

// A missing rate stops the recalculation with the conversion's message; the assessment row is
// not written, so it stays marked, and the persons compute from the holdings again afterwards.
TEST_F(LuEStRecalculationTest, MissingRateStopsTheRecalculationAndKeepsTheMark) {
  AddAssessment(1, 2010, {1});
  SetPersonValue(1, 1, 4, 40000);
  Db().Execute(
      "INSERT INTO LuWhrg VALUES (2, 'USD', 1);"
      "UPDATE LuParam SET LuParamWert = 'USD' WHERE LuParamName = 'PrmIdxWhrg';"
      "UPDATE LuEStVeranlagung SET LuEStVeranlagungGeaendert = 1");
  auto a = std::make_unique<LuEStVeranlagung>();
  a->StructureView = false;
  EXPECT_THAT(MessageOf<EPlain>([&] { a->Load(1); }),
              ::testing::HasSubstr("Es wurde kein Kurs für EUR am bwz. vor dem 31.12.2010"));
  EXPECT_EQ(Result(1, "LuEStVeranlagungGeaendert"), 1);
  EXPECT_TRUE(std::isnan(Result(1, "LuEStVeranlagungSteuer")));
  EXPECT_TRUE(a->GetPersons().AutoRecalc);
}

// A recalculation writes each position that ends with a new value once, and none that keeps its
// value: the household's special-expense lump sum passes through the persons' sum (0) to its
// lump sum, and a person's employee lump sum through the holdings' value (0) to the lump sum.
// The new values of each table go in one statement.
TEST_F(LuEStRecalculationTest, PositionsAreWrittenOnceAndOnlyWhenChanged) {
  AddAssessment(1, 2010, {1});
  SetPersonValue(1, 1, 4, 40000);
  auto a = std::make_unique<LuEStVeranlagung>();
  a->StructureView = false;
  ASSERT_TRUE(a->Load(1));
  ClearTrace();
  a->Recalculate();
  EXPECT_EQ(HouseholdValue(1, 9), 36);
  EXPECT_EQ(PersonValue(1, 1, 23), 920);
  const auto key = [](const std::string& table, const std::string& where) {
    return Db().Scalar("SELECT " + table + " FROM " + where).value_or("?");
  };
  const std::string key9 = key("LuEStVeranlPosId",
                               "LuEStVeranlagungPos WHERE "
                               "LuEStVeranlPosVeranlId = 1 AND "
                               "LuEStVeranlPosPosId = 9");
  const std::string key23 = key("LuPersEStVeranlPosId",
                                "LuPersEStVeranlagungPos WHERE "
                                "LuPersEStVeranlPosPersVeranlId = 11 AND "
                                "LuPersEStVeranlPosEStPosId = 23");
  EXPECT_EQ(CountOccurrences("UPDATE LuEStVeranlagungPos SET LuEStVeranlPosWert = CASE "
                             "LuEStVeranlPosId WHEN ",
                             Trace()),
            1)
      << Trace();
  EXPECT_EQ(CountOccurrences(" WHEN " + key9 + " THEN 36 ", Trace()), 1) << Trace();
  EXPECT_EQ(
      CountOccurrences("UPDATE LuPersEStVeranlagungPos SET LuPersEStVeranlPosWert = ", Trace()), 1)
      << Trace();
  EXPECT_EQ(CountOccurrences(" WHEN " + key23 + " THEN 920 ", Trace()), 1) << Trace();
  // Nothing changed: no position is written, and the results stay as they are.
  ClearTrace();
  a->Recalculate();
  EXPECT_EQ(CountOccurrences("UPDATE ", Trace()), 0) << Trace();
  // Higher wages, read afresh although the same assessment is loaded again: the total of incomes,
  // the income after deductions and the taxable income, each once.
  const std::optional<double> taxable = HouseholdValue(1, 33);
  ASSERT_TRUE(taxable);
  SetPersonValue(1, 1, 4, 41000);
  ASSERT_TRUE(a->Load(1));
  ClearTrace();
  a->Recalculate();
  EXPECT_EQ(CountOccurrences("UPDATE LuEStVeranlagungPos", Trace()), 1) << Trace();
  // In the order of their keys.
  const std::string keys =
      key("GROUP_CONCAT(LuEStVeranlPosId ORDER BY LuEStVeranlPosId SEPARATOR "
          "', ')",
          "LuEStVeranlagungPos WHERE LuEStVeranlPosVeranlId = 1 AND "
          "LuEStVeranlPosPosId IN (31, 32, 33)");
  EXPECT_EQ(CountOccurrences(" END WHERE LuEStVeranlPosId IN (" + keys + ")", Trace()), 1)
      << Trace();
  EXPECT_EQ(CountOccurrences("UPDATE LuPersEStVeranlagungPos", Trace()), 0) << Trace();
  EXPECT_EQ(HouseholdValue(1, 33), *taxable + 1000);
  // Loading reads the template only when it is asked for.
  ClearTrace();
  ASSERT_TRUE(a->Load(1));
  EXPECT_EQ(CountOccurrences("FROM LuEStVeranlagungTmpl", Trace()), 0) << Trace();
  EXPECT_EQ(a->GetTemplate().FieldByName("LuEStVeranlTmplId").AsInteger(), 2);
}

}  // namespace

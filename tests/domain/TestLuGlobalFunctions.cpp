// The domain routines: 30/360 days, compound growth, rounding of money, the DEM factor, variant
// array helpers, the check of option values and of identifiers (without database), and the
// id-to-label lookups in the catalogues (against the private MariaDB server).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "domain/LuGlobalFunctions.h"
#include "platform/base/DateTime.h"
#include "platform/base/Exceptions.h"
#include "platform/base/FormatSettings.h"
#include "tests/domain/TestDomainFixture.h"
#include "tests/support/TestHelpers.h"

namespace {

TEST(LuDays360Test, CountsInclusiveDaysOfThirtyDayMonths) {
  struct Case {
    bool MonthEndAs30;
    TDateTime From;
    TDateTime To;
    int Days;
  };
  // Going by the cases, a 31st counts as the 30th, and with MonthEndAs30 the last day of February
  // does too, and both ends are counted. For example, 31 Jan to 28 Feb 2023 gives 30 + (28 − 30) +
  // 1 = 29. When 28 Feb counts as 30, it gives 30 + 0 + 1 = 31. A To before From gives 0.
  const Case cases[] = {
      {false, EncodeDate(2023, 1, 31), EncodeDate(2023, 2, 28), 29},
      {true, EncodeDate(2023, 1, 31), EncodeDate(2023, 2, 28), 31},
      {false, EncodeDate(2024, 1, 31), EncodeDate(2024, 2, 29), 30},
      {true, EncodeDate(2024, 1, 31), EncodeDate(2024, 2, 28), 29},  // 28 Feb 2024 is no month end
      {true, EncodeDate(2024, 1, 31), EncodeDate(2024, 2, 29), 31},
      {false, EncodeDate(2024, 1, 1), EncodeDate(2024, 1, 31), 30},
      {false, EncodeDate(2024, 5, 17), EncodeDate(2024, 5, 17), 1},
      {false, EncodeDate(2023, 12, 30), EncodeDate(2024, 12, 31), 361},
      {true, EncodeDate(2023, 2, 28), EncodeDate(2023, 3, 31), 31},
      {false, EncodeDate(2023, 2, 28), EncodeDate(2023, 3, 31), 33},
      {false, EncodeDate(2024, 5, 17), EncodeDate(2024, 5, 16), 0},
      {true, EncodeDate(2025, 1, 1), EncodeDate(2024, 1, 1), 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LuDays360(c.MonthEndAs30, c.From, c.To), c.Days)
        << c.MonthEndAs30 << " " << DateToStr(c.From) << " - " << DateToStr(c.To);
  }
}

TEST(LuCompoundValueTest, GrowsByWholeYears) {
  struct Case {
    int From;
    int To;
    double Value;
    double Rate;
    double Expected;
  };
  // The cases fit Value × (1 + Rate/100)^(To − From). For example, 1000 at −10 over three years is
  // 1000 × 0.9³ = 729. A To year before From leaves the value unchanged.
  const Case cases[] = {
      {2005, 2005, 100, 3, 100},
      {2005, 2007, 100, 10, 121},
      {2007, 2005, 100, 10, 100},
      {2005, 2010, 100, 0, 100},
      {2000, 2003, 1000, -10, 729},
      {2000, 2001, 50, 5, 52.5},
      {2000, 2010, 100, 3, 100 * std::pow(1.03, 10)},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(LuCompoundValue(c.From, c.To, c.Value, c.Rate), c.Expected, 1e-9)
        << c.From << "-" << c.To << " " << c.Value << " at " << c.Rate;
  }
}

TEST(LuRoundToTest, RoundsExactHalvesToTheEvenNeighbour) {
  struct Case {
    double Value;
    int Places;
    double Expected;
  };
  // 0.125, 0.375, 0.625 and 0.03125 are exact in binary, so they are true halves and go to the
  // even last digit: 0.12, 0.38, 0.62, 0.0312. Values off the half, like 1234.5678, go to the
  // nearest.
  const Case cases[] = {
      {0.125, 2, 0.12},        {0.375, 2, 0.38},     {0.625, 2, 0.62},
      {-0.125, 2, -0.12},      {2.5, 0, 2},          {3.5, 0, 4},
      {-2.5, 0, -2},           {0.03125, 4, 0.0312}, {1234.5678, 2, 1234.57},
      {1234.5649, 2, 1234.56}, {0.0, 2, 0.0},        {7.00004, 4, 7.0},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(LuRoundTo(c.Value, c.Places), c.Expected) << c.Value << " to " << c.Places;
  }
}

TEST(LuDemTest, ConvertsWithTheFixedFactor) {
  EXPECT_DOUBLE_EQ(LuDemToEur(1.95583), 1.0);
  EXPECT_DOUBLE_EQ(LuEurToDem(1.0), 1.95583);
  // A round trip through both conversions returns the start value within the few ULPs that
  // EXPECT_DOUBLE_EQ allows.
  EXPECT_DOUBLE_EQ(LuEurToDem(LuDemToEur(12345.67)), 12345.67);
  // The factor is held in extended precision, the result is a double.
  for (double x : {100.0, 14093.0, 0.01, -250.5}) {
    // EXPECT_EQ here is an exact match. A double factor could differ in the last bit from the long
    // double computation.
    EXPECT_EQ(LuDemToEur(x), static_cast<double>(x / 1.95583L)) << x;
    EXPECT_EQ(LuEurToDem(x), static_cast<double>(x * 1.95583L)) << x;
  }
  EXPECT_NEAR(LuDemToEur(100), 51.129188119621853, 1e-12);
}

TEST(LuVarArrayTest, ExcludesAndFindsValues) {
  // The kind ids come back as one array of 1 to 8, and it serves as the source list below.
  const Variant all = LuAllKindIds();
  ASSERT_TRUE(all.IsArray());
  EXPECT_EQ(all, Variant::Array({1, 2, 3, 4, 5, 6, 7, 8}));

  Variant result;
  // result is an out-parameter and is overwritten on each call, so every check reads only the last
  // call.
  LuVarArrayExclude(Variant::Array({1, 5}), all, result);
  EXPECT_EQ(result, Variant::Array({2, 3, 4, 6, 7, 8}));
  LuVarArrayExclude(Variant(3), all, result);
  EXPECT_EQ(result, Variant::Array({1, 2, 4, 5, 6, 7, 8}));
  LuVarArrayExclude(Variant::Array({}), all, result);
  EXPECT_EQ(result, all);
  LuVarArrayExclude(all, all, result);
  EXPECT_EQ(result, Variant::Array({}));
  // A source that is no array is the result itself.
  LuVarArrayExclude(Variant::Array({4}), Variant(4), result);
  EXPECT_EQ(result, Variant(4));

  struct Case {
    Variant Value;
    Variant List;
    bool Found;
  };
  // The match is by value across types: "3" finds 3, and 2.0 finds 2. A list that is no array is
  // compared as a single value. Null matches only Null.
  const Case cases[] = {
      {Variant(3), all, true},
      {Variant(9), all, false},
      {Variant(3), Variant(3), true},
      {Variant(3), Variant(4), false},
      {Variant("3"), all, true},
      {Variant::Null(), all, false},
      {Variant::Null(), Variant::Null(), true},
      {Variant(2.0), Variant::Array({1, 2}), true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LuVarInList(c.Value, c.List), c.Found)
        << c.Value.ToString() << " in " << (c.List.IsArray() ? "array" : c.List.ToString());
  }
}

TEST(LuCheckValueTypeTest, AcceptsOnlyValuesOfTheType) {
  struct Case {
    int Type;
    Variant Value;
    bool Valid;
  };
  // By the cases, type 0 takes signed whole numbers, type 1 takes True, false or 1, type 3 takes a
  // valid dd.mm.yyyy date with an optional time, and type 6 takes a number with a decimal comma.
  // Types 2, 4, 5 and 7 take anything, even an empty string.
  const Case cases[] = {
      {0, Variant("12"), true},
      {0, Variant("-7"), true},
      {0, Variant("zwölf"), false},
      {0, Variant(""), false},
      {1, Variant("True"), true},
      {1, Variant("false"), true},
      {1, Variant("1"), true},
      {1, Variant("ja"), false},
      {3, Variant("31.12.2024"), true},
      {3, Variant("31.12.2024 10:15"), true},
      {3, Variant("30.02.2024"), false},
      {3, Variant("gestern"), false},
      {6, Variant("1,5"), true},
      {6, Variant("15"), true},
      {6, Variant("x1"), false},
      {2, Variant("irgendwas"), true},
      {4, Variant(""), true},
      {5, Variant("auch"), true},
      {7, Variant("ungeprüft"), true},
      {0, Variant(12), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.Type) + " '" + c.Value.ToString() + "'");
    if (c.Valid) {
      EXPECT_NO_THROW(LuCheckValueType(c.Value, c.Type));
    } else {
      // Every refused value, whatever its type, gives this one message.
      EXPECT_EQ(MessageOf<EPlain>([&] { LuCheckValueType(c.Value, c.Type); }),
                "Der eingegebene Wert ist ungültig!");
    }
  }
}

TEST(LuIsPlainIdentifierTest, AcceptsOnlyLettersDigitsAndUnderscores) {
  for (const std::string& name :
       std::vector<std::string>{"LuIntervall", "_x", "t1a", "A", std::string(64, 'a')}) {
    EXPECT_TRUE(LuIsPlainIdentifier(name)) << name;
  }
  for (const std::string& name :
       std::vector<std::string>{"", "1abc", "Lu Intervall", "Lu;DROP", "a.b", "`a`", "[a]", "a--",
                                "a'b", "Lä", std::string(65, 'a'), std::string("a\0b", 3)}) {
    EXPECT_FALSE(LuIsPlainIdentifier(name)) << name;
  }
}

// --- the catalogues
// ---------------------------------------------------------------------------------

class LuCatalogueTest : public DomainFixture {
 protected:
  static void SetUpTestSuite() { SetUpSuite("lucat"); }
};

TEST_F(LuCatalogueTest, LabelsOfIntervalsAndHoldingKinds) {
  // Only ids 2 and 3 remain, so the lookup of 4 below has no row and must give an empty label.
  Db().Execute(
      "DELETE FROM LuBeteiligungsArt;"
      "INSERT INTO LuBeteiligungsArt VALUES (2, 'Kredit', 'LuPersKredit'), "
      "(3, 'Wertpapiere', NULL)");
  // The trace is cleared here, so the Traced checks see only the lookups of this test.
  ClearTrace();
  EXPECT_EQ(LuIntervallBez(1), "einmalig");
  EXPECT_EQ(LuIntervallBez(5), "jährlich");
  EXPECT_EQ(LuIntervallBez(99), "");
  EXPECT_EQ(LuBeteiligungsArtBez(3), "Wertpapiere");
  EXPECT_EQ(LuBeteiligungsArtBez(4), "");
  // Each lookup runs as a single SELECT filtered on the id, with its lines joined by CR LF.
  EXPECT_TRUE(Traced(CrLfLines(
      {"SELECT * ", "FROM LuIntervall LuIntervall", "WHERE LuIntervall.LuIntervallId = 5", ""})));
  EXPECT_TRUE(Traced(CrLfLines({"SELECT * ", "FROM LuBeteiligungsArt LuBeteiligungsArt",
                                "WHERE LuBeteiligungsArt.LuBetTypId = 3", ""})));
}

TEST_F(LuCatalogueTest, TheGroupIdsOfOtherIncomeAndExpenses) {
  Db().Execute("DELETE FROM LuEASonstGruppe");
  // An empty table gives an empty array, not Null.
  EXPECT_EQ(LuEASonstGruppeIds(), Variant::Array({}));
  Db().Execute(
      "INSERT INTO LuEASonstGruppe VALUES (7, 'Miete', 1, 0), (2, 'Unterhalt', 2, 0), "
      "(4, 'Rente', 1, 1)");
  // The ids come back in ascending order, whatever the order of insertion and the other columns.
  EXPECT_EQ(LuEASonstGruppeIds(), Variant::Array({2, 4, 7}));
}

}  // namespace

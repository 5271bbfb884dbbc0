// The number counters against the private MariaDB server: increasing numbers per counter, the
// system flag, a missing counter, and the statements a number costs.
#include <gtest/gtest.h>

#include <string>

#include "BsNumbers.h"
#include "CDbTableColumns.h"
#include "TestBsFixture.h"

namespace {

class BsNumbersTest : public BsTablesFixture {
 protected:
  static void SetUpTestSuite() { SetUpSuite("bsnum"); }

  void SetUp() override {
    QM_REQUIRE_DATABASE();
    Db().Execute(
        "DELETE FROM BsNumberInc; INSERT INTO BsNumberInc VALUES ('LuPerson', 0, 41), "
        "('LuPerson', 1, 100), ('LuWhrg', 0, 7), ('LuLeer', 0, NULL)");
    ClearTrace();
  }

  static std::string Stored(const std::string& name, int sys) {
    return Db()
        .Scalar(
            "SELECT COALESCE(BsNumberIncValue, 'NULL') FROM BsNumberInc WHERE "
            "BsNumberIncName = '" +
            name + "' AND BsNumberIncSys = " + std::to_string(sys))
        .value_or("(no row)");
  }
};

TEST_F(BsNumbersTest, NextNumberCountsUpAndStoresTheNumberItHandsOut) {
  BsNumberInc counter;
  EXPECT_EQ(counter.NextNumber("LuPerson", false), 42);
  EXPECT_EQ(Stored("LuPerson", 0), "42");
  EXPECT_TRUE(Traced(CrLfLines(
      {"SELECT BsNumberInc.BsNumberIncName as BsNumberIncName,BsNumberInc.BsNumberIncSys as "
       "BsNumberIncSys,BsNumberInc.BsNumberIncValue as BsNumberIncValue ",
       "FROM BsNumberInc BsNumberInc",
       "WHERE BsNumberInc.BsNumberIncName = 'LuPerson' AND BsNumberInc.BsNumberIncSys = 0", ""})));
  EXPECT_TRUE(Traced(CrLfLines({"UPDATE BsNumberInc", "SET BsNumberIncValue = 42",
                                "WHERE BsNumberIncName = 'LuPerson' AND BsNumberIncSys = 0"})));
  // The same object again, then a fresh one: nothing is cached between calls.
  EXPECT_EQ(counter.NextNumber("LuPerson", false), 43);
  BsNumberInc other;
  EXPECT_EQ(other.NextNumber("LuPerson", false), 44);
  EXPECT_EQ(Stored("LuPerson", 0), "44");
  // Each counter counts on its own; the system counter of the same name is untouched.
  EXPECT_EQ(counter.NextNumber("LuWhrg", false), 8);
  EXPECT_EQ(counter.NextNumber("LuPerson", false), 45);
  EXPECT_EQ(Stored("LuWhrg", 0), "8");
  EXPECT_EQ(Stored("LuPerson", 1), "100");
}

TEST_F(BsNumbersTest, TheSystemFlagSelectsTheSystemCounter) {
  BsNumberInc counter;
  EXPECT_EQ(counter.NextNumber("LuPerson", true), 101);
  EXPECT_EQ(Stored("LuPerson", 1), "101");
  EXPECT_EQ(Stored("LuPerson", 0), "41");
  EXPECT_NE(Trace().find("BsNumberInc.BsNumberIncSys = 1"), std::string::npos) << Trace();
  // No system counter of that name: nothing to hand out.
  EXPECT_EQ(counter.NextNumber("LuWhrg", true), 0);
}

TEST_F(BsNumbersTest, AMissingCounterGivesZeroAndCreatesNothing) {
  BsNumberInc counter;
  for (int i = 0; i < 2; ++i) EXPECT_EQ(counter.NextNumber("LuNirgends", false), 0);
  EXPECT_EQ(Db().Scalar("SELECT COUNT(*) FROM BsNumberInc"), "4");
  EXPECT_EQ(Trace().find("UPDATE"), std::string::npos);
  EXPECT_EQ(Trace().find("INSERT"), std::string::npos);
}

TEST_F(BsNumbersTest, ACounterWithoutValueStartsAtOne) {
  BsNumberInc counter;
  EXPECT_EQ(counter.NextNumber("LuLeer", false), 1);
  EXPECT_EQ(Stored("LuLeer", 0), "1");
}

TEST_F(BsNumbersTest, CountersStayOutOfTheChangeLogAndTheClassRegistry) {
  BsNumberInc counter;
  EXPECT_EQ(counter.LogChanges, 0);
  EXPECT_EQ(counter.TableName, "BsNumberInc");
  EXPECT_FALSE(FindDbTableClass("BsNumberInc"));
}

// The schema seeds the archive's counter, so archive rows get keys from 1 on.
TEST_F(BsNumbersTest, TheSchemaSeedsTheArchiveCounter) {
  ScratchDatabase fresh("bsnumseed", /*loadSchema=*/true);
  EXPECT_EQ(TestDbConnection(fresh.Name())
                .Scalar("SELECT BsNumberIncValue FROM BsNumberInc WHERE BsNumberIncName = "
                        "'BsArchive' AND BsNumberIncSys = 0"),
            "0");
}

}  // namespace

// The statements a group's kept writes become: one INSERT of the new rows with the values they
// were given after, one UPDATE per table whatever the number of rows and columns.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "taxengine/LuGroupWrites.h"

namespace {

// The first column is the key, which is why a later KeepValue on key 11 of the same table lands in
// the INSERT rather than an UPDATE.
const std::vector<std::string> kPosColumns = {"LuEStVeranlPosId", "LuEStVeranlPosVeranlId",
                                              "LuEStVeranlPosPosId"};

TEST(LuGroupWrites, KeptWritesBecomeOneStatementPerTableAndKind) {
  struct Case {
    const char* What;
    std::function<void(LuGroupWrites&)> Keep;
    std::vector<std::string> Statements;
  };
  const Case cases[] = {
      {"nothing kept", [](LuGroupWrites&) {}, {}},
      {"one value",
       [](LuGroupWrites& w) {
         // With one row and one column the UPDATE has no CASE and no IN list, just an equality on
         // the key.
         w.KeepValue("LuEStVeranlagungPos", "LuEStVeranlPosId", 7, "LuEStVeranlPosWert",
                     Variant(12.5));
       },
       {"UPDATE LuEStVeranlagungPos SET LuEStVeranlPosWert = 12.5 WHERE LuEStVeranlPosId = 7"}},
      {"the last value of a row counts, rows in key order",
       [](LuGroupWrites& w) {
         // Key 9 is kept twice, so 3.0 replaces 1.0; the CASE lists 3 before 9 although 9 was kept
         // first, and whole doubles print without a fraction.
         for (auto [key, value] : {std::pair{9, 1.0}, {3, 2.0}, {9, 3.0}}) {
           w.KeepValue("LuEStVeranlagungPos", "LuEStVeranlPosId", key, "LuEStVeranlPosWert",
                       Variant(value));
         }
       },
       {"UPDATE LuEStVeranlagungPos SET LuEStVeranlPosWert = CASE LuEStVeranlPosId WHEN 3 THEN 2 "
        "WHEN 9 THEN 3 END WHERE LuEStVeranlPosId IN (3, 9)"}},
      {"a row without a new value of a column keeps its own",
       [](LuGroupWrites& w) {
         w.KeepValue("LuEStVeranlagung", "LuEStVeranlagungId", 1, "LuEStVeranlagungSteuer",
                     Variant(100.0));
         // Row 2 never gets this column, so its CASE ends in ELSE with the column itself, leaving
         // row 2's stored value alone.
         w.KeepValue("LuEStVeranlagung", "LuEStVeranlagungId", 1, "LuEStVeranlagungTmplId",
                     Variant(2));
         // A null value prints as NULL. With both rows covered, the first column's CASE needs no
         // ELSE.
         w.KeepValue("LuEStVeranlagung", "LuEStVeranlagungId", 2, "LuEStVeranlagungSteuer",
                     Variant::Null());
       },
       {"UPDATE LuEStVeranlagung SET LuEStVeranlagungSteuer = CASE LuEStVeranlagungId WHEN 1 THEN "
        "100 WHEN 2 THEN NULL END, LuEStVeranlagungTmplId = CASE LuEStVeranlagungId WHEN 1 THEN 2 "
        "ELSE LuEStVeranlagungTmplId END WHERE LuEStVeranlagungId IN (1, 2)"}},
      {"new rows take the values given after, before the updates of every table",
       [](LuGroupWrites& w) {
         w.KeepValue("LuEStVeranlagung", "LuEStVeranlagungId", 1, "LuEStVeranlagungSteuer",
                     Variant(5.0));
         // Key 11 is inserted before key 10, but the VALUES list comes out in key order: 10, then
         // 11.
         w.KeepInsert("LuEStVeranlagungPos", kPosColumns, {Variant(11), Variant(1), Variant(31)});
         w.KeepInsert("LuEStVeranlagungPos", kPosColumns, {Variant(10), Variant(1), Variant(30)});
         // This key is a kept insert, so its value becomes an extra INSERT column; row 10 was
         // given none and gets NULL.
         w.KeepValue("LuEStVeranlagungPos", "LuEStVeranlPosId", 11, "LuEStVeranlPosWert",
                     Variant(7.25));
         // Key 4 has no kept insert, so it stays an UPDATE, which follows the INSERT even though
         // the other table's value was kept first.
         w.KeepValue("LuEStVeranlagungPos", "LuEStVeranlPosId", 4, "LuEStVeranlPosWert",
                     Variant(1.0));
       },
       {"INSERT INTO LuEStVeranlagungPos (LuEStVeranlPosId, LuEStVeranlPosVeranlId, "
        "LuEStVeranlPosPosId, LuEStVeranlPosWert) VALUES (10, 1, 30, NULL), (11, 1, 31, 7.25)",
        "UPDATE LuEStVeranlagung SET LuEStVeranlagungSteuer = 5 WHERE LuEStVeranlagungId = 1",
        "UPDATE LuEStVeranlagungPos SET LuEStVeranlPosWert = 1 WHERE LuEStVeranlPosId = 4"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    LuGroupWrites writes;
    c.Keep(writes);
    // Empty agrees with whether any statement is produced, and after Discard both report nothing
    // kept.
    EXPECT_EQ(writes.Statements(), c.Statements);
    EXPECT_EQ(writes.Empty(), c.Statements.empty());
    writes.Discard();
    EXPECT_TRUE(writes.Empty());
    EXPECT_TRUE(writes.Statements().empty());
  }
}

// More rows than one statement takes (SQL Server's VALUES list ends at 1,000 rows): 500 to a
// statement, in key order.
TEST(LuGroupWrites, ManyRowsAreSplitIntoStatementsOfFiveHundred) {
  LuGroupWrites writes;
  // There are 1001 rows of each kind: each kind yields three statements, for keys 1 to 500, 501 to
  // 1000 and 1001 alone, and all inserts come before the updates.
  for (int key = 1; key <= 1001; ++key) {
    writes.KeepInsert("LuEStVeranlagungPos", kPosColumns, {Variant(key), Variant(1), Variant(key)});
    writes.KeepValue("LuEStVeranlagung", "LuEStVeranlagungId", key, "LuEStVeranlagungSteuer",
                     Variant(key));
  }
  const std::vector<std::string> statements = writes.Statements();
  ASSERT_EQ(statements.size(), 6u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(statements[i].rfind("INSERT INTO LuEStVeranlagungPos ", 0), 0u) << i;
    EXPECT_EQ(statements[3 + i].rfind("UPDATE LuEStVeranlagung SET ", 0), 0u) << i;
  }
  EXPECT_NE(statements[0].find("(500, 1, 500)"), std::string::npos);
  // Key 501 is not in the first statement, so the split falls exactly after 500 rows.
  EXPECT_EQ(statements[0].find("(501, 1, 501)"), std::string::npos);
  // Nothing was kept by KeepValue for the inserted rows, so the column list has only the three
  // given columns.
  EXPECT_EQ(statements[1].rfind("INSERT INTO LuEStVeranlagungPos (LuEStVeranlPosId, "
                                "LuEStVeranlPosVeranlId, LuEStVeranlPosPosId) VALUES (501, 1, "
                                "501), ",
                                0),
            0u);
  EXPECT_EQ(statements[2],
            "INSERT INTO LuEStVeranlagungPos (LuEStVeranlPosId, "
            "LuEStVeranlPosVeranlId, LuEStVeranlPosPosId) VALUES (1001, 1, 1001)");
  EXPECT_NE(statements[4].find(" WHERE LuEStVeranlagungId IN (501, 502, "), std::string::npos);
  // A chunk holding a single row takes the plain form, without CASE.
  EXPECT_EQ(statements[5],
            "UPDATE LuEStVeranlagung SET LuEStVeranlagungSteuer = 1001 WHERE LuEStVeranlagungId "
            "= 1001");
}

// The first recalculation that needs keys draws them for the rest of the group; a rollback
// (Discard) draws anew, as the counter was rolled back too.
TEST(LuGroupWrites, KeysAreDrawnOnceForTheRecalculationsToCome) {
  std::vector<int> draws;
  int counter = 100;
  // The callback returns the counter after adding n, which is the last key of the block; the first
  // key is that value minus n plus one.
  const auto draw = [&](int n) {
    draws.push_back(n);
    return counter += n;
  };
  LuGroupWrites writes;
  // Three recalculations are expected, so the first call asks for 4 × 3 = 12 keys; the counter
  // goes 100 → 112 and keys 101 to 112 are reserved.
  writes.ExpectRecalculations(3);
  EXPECT_EQ(writes.TakeKeys("T", 4, draw), 101);
  writes.ExpectRecalculations(2);
  // The call is served from the reserved block without drawing.
  EXPECT_EQ(writes.TakeKeys("T", 4, draw), 105);
  // Two recalculations at 2 keys each make 4 keys, so 112 → 116, and the first key is 113.
  EXPECT_EQ(writes.TakeKeys("U", 2, draw), 113);  // another table, another block
  writes.ExpectRecalculations(1);
  EXPECT_EQ(writes.TakeKeys("T", 4, draw), 109);
  // Keys 109 to 112 are all used, so 1 × 1 key is drawn, 116 → 117.
  EXPECT_EQ(writes.TakeKeys("T", 1, draw), 117);  // more than drawn: a block of its own
  EXPECT_EQ(draws, (std::vector<int>{12, 4, 1}));
  writes.Discard();
  // U's unused keys 115 and 116 are dropped, and the new block starts after 117.
  EXPECT_EQ(writes.TakeKeys("U", 2, draw), 118);
  // A draw returning 0 makes TakeKeys return 0.
  EXPECT_EQ(writes.TakeKeys("T", 1, [](int) { return 0; }), 0);  // no counter
}

}  // namespace

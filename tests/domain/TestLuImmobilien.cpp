// Real estate against the private MariaDB server: the construction year rule, the new property,
// the marking of every share's owner when a yearly row is saved, moved or deleted and when the
// property is deleted or archived (also inside client-side transactions), the year range of the
// yearly rows, and the depreciation rates (unique positions, the declining-balance rule).
//
// With the assessment marking on, the holdings' base marks or creates the owners' assessments;
// the tests read the marked assessments back from the database.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "domain/LuImmobilien.h"
#include "domain/LuPersImmobilien.h"
#include "framework/CDbTableColumns.h"
#include "framework/CStatementDefinition.h"
#include "platform/base/Exceptions.h"
#include "tests/domain/TestDomainFixture.h"
#include "tests/domain/TestHoldingMarks.h"

namespace {

using Rows = std::vector<std::vector<std::optional<std::string>>>;

// Property 1 has yearly rows for 2004 to 2006 and shares of persons 10 (60 %) and 20 (40 %);
// property 2 has a share of person 10 and no yearly rows. The assessment marking is on; person 10
// has an unmarked assessment for 2006, person 20 none. The clock stands on 1 June 2024.
class RealEstateFixture : public DomainFixture {
 protected:
  static void SetUpTestSuite() { SetUpSuite("luimmo"); }

  void SetUp() override {
    DomainFixture::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    Db().Execute(
        "DELETE FROM LuImmoEinnahmeAusgabe; DELETE FROM LuPersImmobilie;"
        "DELETE FROM LuImmobilie; DELETE FROM LuImmoAfaSatz; DELETE FROM LuImmoArt;"
        "DELETE FROM LuPersEStVeranlagung; DELETE FROM LuEStVeranlagung;"
        "DELETE FROM LuParam WHERE LuParamId > 1;"
        "INSERT INTO LuImmoArt VALUES (1, 'Mehrfamilienhaus');"
        "INSERT INTO LuImmobilie VALUES (1, 'Lindenstraße 4', 1, 1, 400000, 300000, 3, 1990),"
        " (2, 'Garage', NULL, 1, 10000, 8000, 1, 2000);"
        "INSERT INTO LuImmoEinnahmeAusgabe VALUES (1, 1, 2004, 10000, 2000, 1000),"
        " (2, 1, 2005, 12000, 3000, 2000), (3, 1, 2006, 12000, 3000, 2000);"
        "INSERT INTO LuPersImmobilie VALUES (1, 10, 1, 60, '2004-01-01', 0),"
        " (2, 20, 1, 40, '2004-01-01', 0), (3, 10, 2, 100, '2010-01-01', 0);"
        "INSERT INTO LuEStVeranlagung (LuEStVeranlagungId, LuEStVeranlagungJahr,"
        " LuEStVeranlagungGeaendert, LuEStVeranlagungAutoBerech) VALUES (1, 2006, 0, 0);"
        "INSERT IGNORE INTO LuPerson (LuPersonId, LuPersonName) VALUES (10, 'Huber'),"
        " (20, 'Maier'), (30, 'Kunz');"
        "INSERT INTO LuPersEStVeranlagung VALUES (1, 1, 10);"
        "UPDATE BsNumberInc SET BsNumberIncValue = 100 WHERE BsNumberIncName LIKE 'LuImmo%'"
        " OR BsNumberIncName LIKE '%Veranlagung'");
    SetOption("PrmEstAutoGen", "1");
    ClearTrace();
  }

  static MarkedYears Marked() { return ReadMarkedYears(Db()); }

  static std::unique_ptr<LuImmobilie> OpenProperty(int id) {
    auto property = std::make_unique<LuImmobilie>();
    property->AddAllFieldsToStmt(false);
    property->Stmt->SetLiteral("Val_Id", Variant(id));
    property->Stmt->AddCondition("LuImmoId", "=", "Val_Id");
    property->Reopen();
    return property;
  }

  static LuImmoEinnahmeAusgabe& YearlyRows(LuImmobilie& property) {
    LuImmoEinnahmeAusgabe& rows = property.GetEinnahmeAusgabe();
    EXPECT_TRUE(rows.Active());
    return rows;
  }
};

TEST_F(RealEstateFixture, ConstructionYearFromZeroToTheCurrentYear) {
  auto property = OpenProperty(1);
  property->Edit();
  struct Case {
    int Year;
    bool Accepted;
  };
  for (const Case c : {Case{2024, true}, Case{0, true}, Case{2025, false}, Case{-1, false}}) {
    SCOPED_TRACE(c.Year);
    property->FieldByName("LuImmoBaujahr").SetValue(Variant(1990));
    if (c.Accepted) {
      property->FieldByName("LuImmoBaujahr").SetValue(Variant(c.Year));
      EXPECT_EQ(property->GetBaujahr(), c.Year);
    } else {
      try {
        property->FieldByName("LuImmoBaujahr").SetValue(Variant(c.Year));
        ADD_FAILURE() << "accepted";
      } catch (const EPlain& e) {
        EXPECT_STREQ(e.what(), "Kein korrektes Baujahr!");
      }
      // The refused value is not taken.
      EXPECT_EQ(property->GetBaujahr(), 1990);
    }
  }
  property->Cancel();
}

TEST_F(RealEstateFixture, ANewPropertyTakesItsKeyAndTheIndexCurrency) {
  auto property = OpenProperty(1);
  property->Append();
  EXPECT_EQ(property->GetId(), 101);
  EXPECT_EQ(property->FieldByName("LuImmoWhrg").AsInteger(), 1);
  property->FieldByName("LuImmoBez").SetValue(Variant("Neubau"));
  property->FieldByName("LuImmoBaujahr").SetValue(Variant(2020));
  property->Post();
  EXPECT_EQ(property->FieldByName("LuImmoKaufdatum").AsInteger(), 2020);
  EXPECT_EQ(Db().Query("SELECT LuImmoWhrg, LuImmoBaujahr FROM LuImmobilie WHERE LuImmoId = 101"),
            (Rows{{"1", "2020"}}));
}

TEST_F(RealEstateFixture, AYearlyRowMarksItsYearForEveryShareOwner) {
  Db().Execute("DELETE FROM LuImmoEinnahmeAusgabe WHERE LuImmoEAId = 3");
  auto property = OpenProperty(1);
  LuImmoEinnahmeAusgabe& rows = YearlyRows(*property);
  ASSERT_EQ(rows.RecordCount(), 2);

  // A new row for 2006 marks person 10's assessment and creates one for person 20.
  rows.Append();
  EXPECT_EQ(rows.FieldByName("LuImmoEAId").AsInteger(), 101);
  rows.FieldByName("LuImmoEAImmoId").SetValue(Variant(1));
  rows.FieldByName("LuImmoEAJahr").SetValue(Variant(2006));
  rows.FieldByName("LuImmoEAMiete").SetValue(Variant(6000.0));
  rows.Post();
  EXPECT_EQ(Marked(), (MarkedYears{{10, 2006}, {20, 2006}}));
  EXPECT_EQ(Db().Query("SELECT v.LuEStVeranlagungId, v.LuEStVeranlagungAutoBerech,"
                       " l.LuPersEStVeranlPersId FROM LuEStVeranlagung v JOIN LuPersEStVeranlagung"
                       " l ON l.LuPersEStVeranlVeranlId = v.LuEStVeranlagungId ORDER BY 1"),
            (Rows{{"1", "0", "10"}, {"101", "1", "20"}}));

  // A changed amount marks the row's year; a row moved to another year marks the year it leaves
  // as well as the new one.
  ASSERT_TRUE(rows.Locate("LuImmoEAId", Variant(2)));
  UnmarkAssessments(Db());
  rows.Edit();
  rows.FieldByName("LuImmoEAKosten").SetValue(Variant(3500.0));
  rows.Post();
  EXPECT_EQ(Marked(), Years({{10, 2005, 2005}, {20, 2005, 2005}}));
  UnmarkAssessments(Db());
  rows.Edit();
  rows.FieldByName("LuImmoEAJahr").SetValue(Variant(2008));
  rows.Post();
  EXPECT_EQ(Marked(), (MarkedYears{{10, 2005}, {10, 2008}, {20, 2005}, {20, 2008}}));

  // A post without a change marks nothing.
  UnmarkAssessments(Db());
  rows.Edit();
  rows.Post();
  EXPECT_EQ(Marked(), MarkedYears{});

  // A deleted row marks its year.
  ASSERT_TRUE(rows.Locate("LuImmoEAId", Variant(1)));
  rows.Delete();
  EXPECT_EQ(Marked(), Years({{10, 2004, 2004}, {20, 2004, 2004}}));
  EXPECT_EQ(Db().Query("SELECT LuImmoEAJahr FROM LuImmoEinnahmeAusgabe ORDER BY LuImmoEAJahr"),
            (Rows{{"2006"}, {"2008"}}));
}

TEST_F(RealEstateFixture, AYearlyRowOnItsOwnReachesItsPropertyThroughItsOwnDetail) {
  LuImmoEinnahmeAusgabe rows;
  rows.AddAllFieldsToStmt(false);
  rows.Stmt->AddSort("LuImmoEAId");
  rows.Reopen();
  ASSERT_TRUE(rows.Locate("LuImmoEAId", Variant(3)));
  LuImmobilie& property = rows.GetImmobilie();
  EXPECT_EQ(property.GetId(), 1);
  EXPECT_NE(property.Relation, nullptr);
  rows.Delete();
  EXPECT_EQ(Marked(), (MarkedYears{{10, 2006}, {20, 2006}}));
}

TEST_F(RealEstateFixture, DeletingOrArchivingAPropertyMarksTheWholeRangeOfItsYearlyRows) {
  for (bool archive : {true, false}) {
    SCOPED_TRACE(archive ? "archive" : "delete");
    UnmarkAssessments(Db());
    auto property = OpenProperty(1);
    if (archive) {
      property->ArchiveRecord();
    } else {
      property->Delete();
    }
    EXPECT_EQ(Marked(), Years({{10, 2004, 2006}, {20, 2004, 2006}}));
  }

  // Without yearly rows there is nothing to mark.
  UnmarkAssessments(Db());
  auto garage = OpenProperty(2);
  garage->Delete();
  EXPECT_EQ(Marked(), MarkedYears{});
  EXPECT_EQ(Db().Query("SELECT COUNT(*) FROM LuImmobilie"), (Rows{{"0"}}));
}

TEST_F(RealEstateFixture, InsideATransactionTheYearsAreMarkedAtTheCommitOnly) {
  // The property's own transaction with its yearly rows in it, committed and rolled back.
  for (bool commit : {false, true}) {
    SCOPED_TRACE(commit ? "commit" : "rollback");
    UnmarkAssessments(Db());
    auto property = OpenProperty(1);
    LuImmoEinnahmeAusgabe& rows = YearlyRows(*property);
    property->StartTransaction();
    property->JoinTransaction(rows);
    ASSERT_TRUE(rows.Locate("LuImmoEAId", Variant(3)));
    rows.Edit();
    rows.FieldByName("LuImmoEAMiete").SetValue(Variant(1.0));
    rows.Post();
    EXPECT_EQ(Marked(), MarkedYears{});
    if (commit) {
      property->Commit();
      EXPECT_EQ(Marked(), (MarkedYears{{10, 2006}, {20, 2006}}));
    } else {
      property->Rollback();
      // Nor does the next transaction mark what the rolled-back one queued.
      property->StartTransaction();
      property->Commit();
      EXPECT_EQ(Marked(), MarkedYears{});
    }
  }

  // A yearly rows object's own transaction.
  UnmarkAssessments(Db());
  LuImmoEinnahmeAusgabe rows;
  rows.AddAllFieldsToStmt(false);
  rows.Reopen();
  ASSERT_TRUE(rows.Locate("LuImmoEAId", Variant(1)));
  rows.StartTransaction();
  rows.Delete();
  EXPECT_EQ(Marked(), MarkedYears{});
  rows.Commit();
  EXPECT_EQ(Marked(), (MarkedYears{{10, 2004}, {20, 2004}}));

  // Deleting the property in its own transaction.
  UnmarkAssessments(Db());
  auto property = OpenProperty(1);
  property->StartTransaction();
  property->Delete();
  EXPECT_EQ(Marked(), MarkedYears{});
  property->Commit();
  EXPECT_EQ(Marked(), Years({{10, 2005, 2006}, {20, 2005, 2006}}));
  EXPECT_EQ(Db().Query("SELECT COUNT(*) FROM LuImmobilie WHERE LuImmoId = 1"), (Rows{{"0"}}));
}

TEST_F(RealEstateFixture, TheYearRangeCancelsAPendingRowAndKeepsThePosition) {
  Db().Execute("INSERT INTO LuImmoEinnahmeAusgabe VALUES (4, 1, NULL, 1, 1, 1)");
  auto property = OpenProperty(1);
  LuImmoEinnahmeAusgabe& rows = YearlyRows(*property);
  ASSERT_TRUE(rows.Locate("LuImmoEAId", Variant(2)));
  const int recNo = rows.RecNo();
  rows.Edit();
  rows.FieldByName("LuImmoEAJahr").SetValue(Variant(1999));
  int first = -1;
  int last = -1;
  property->GetJahrBereich(first, last);
  // The pending 1999 is cancelled; the row without a year counts for neither end.
  EXPECT_EQ(first, 2004);
  EXPECT_EQ(last, 2006);
  EXPECT_EQ(rows.State(), TDataSetState::dsBrowse);
  EXPECT_EQ(rows.RecNo(), recNo);

  auto garage = OpenProperty(2);
  garage->GetJahrBereich(first, last);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(last, 0);
}

// --- depreciation rates --------------------------------------------------------------------------

class DepreciationRateTest : public RealEstateFixture {
 protected:
  static std::unique_ptr<LuImmoAfaSatz> OpenRates() {
    auto rates = std::make_unique<LuImmoAfaSatz>();
    rates->AddAllFieldsToStmt(false);
    rates->Reopen();
    return rates;
  }

  static void AddRate(LuImmoAfaSatz& rates, int position, int method, int years) {
    rates.Append();
    rates.FieldByName("LuImmoAfaSatzSzenId").SetValue(Variant(1));
    rates.FieldByName("LuImmoAfaSatzPos").SetValue(Variant(position));
    rates.FieldByName("LuImmoAfaSatzArtId").SetValue(Variant(method));
    rates.FieldByName("LuImmoAfaSatzJahre").SetValue(Variant(years));
    rates.Post();
  }

  static Rows Positions() {
    return Db().Query(
        "SELECT LuImmoAfaSatzId, LuImmoAfaSatzPos FROM LuImmoAfaSatz ORDER BY LuImmoAfaSatzId");
  }
};

TEST_F(DepreciationRateTest, ARateOnAnOccupiedPositionPushesTheOccupantsUpToAGap) {
  Db().Execute(
      "INSERT INTO LuImmoAfaSatz VALUES (1, 1, 1, 1, 10, 2), (2, 1, 2, 1, 10, 2),"
      " (3, 1, 3, 1, 10, 2), (4, 1, 6, 1, 10, 2)");
  auto rates = OpenRates();
  AddRate(*rates, 2, 1, 10);
  // The new rate 101 takes position 2; the old 2 and 3 move up by one, 6 stays beyond the gap.
  EXPECT_EQ(Positions(), (Rows{{"1", "1"}, {"2", "3"}, {"3", "4"}, {"4", "6"}, {"101", "2"}}));

  // Moving a rate onto a free position moves nothing else.
  ASSERT_TRUE(rates->Locate("LuImmoAfaSatzId", Variant(4)));
  rates->Edit();
  rates->FieldByName("LuImmoAfaSatzPos").SetValue(Variant(5));
  rates->Post();
  EXPECT_EQ(Positions(), (Rows{{"1", "1"}, {"2", "3"}, {"3", "4"}, {"4", "5"}, {"101", "2"}}));
}

TEST_F(DepreciationRateTest, ADecliningBalanceRateNeedsItsYears) {
  auto rates = OpenRates();
  struct Case {
    int Method;
    int Years;
    bool Saved;
  };
  int position = 0;
  for (const Case c :
       {Case{2, 0, false}, Case{2, -1, false}, Case{2, 20, true}, Case{1, 0, true}}) {
    SCOPED_TRACE(std::to_string(c.Method) + "/" + std::to_string(c.Years));
    ++position;
    if (c.Saved) {
      AddRate(*rates, position, c.Method, c.Years);
      EXPECT_EQ(rates->State(), TDataSetState::dsBrowse);
    } else {
      try {
        AddRate(*rates, position, c.Method, c.Years);
        ADD_FAILURE() << "saved";
      } catch (const EPlain& e) {
        EXPECT_STREQ(e.what(),
                     "Bei degressiver Abschreibung muß die Anzahl der Jahre angegeben werden");
      }
      rates->Cancel();
    }
  }
  EXPECT_EQ(Db().Query("SELECT LuImmoAfaSatzArtId, LuImmoAfaSatzJahre FROM LuImmoAfaSatz ORDER "
                       "BY LuImmoAfaSatzId"),
            (Rows{{"2", "20"}, {"1", "0"}}));
}

}  // namespace

// Real estate against the private MariaDB server: the construction year rule, the new property,
// the marking of every share's owner when a yearly row is saved, moved or deleted and when the
// property is deleted, the year range of the yearly rows, and the depreciation rates (unique
// positions, the declining-balance rule).
//
// The holdings' base marks the assessments; the tests see which years the property hands to each
// share through a property that records them.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "domain/LuImmobilien.h"
#include "domain/LuPersImmobilien.h"
#include "framework/CDbTableColumns.h"
#include "framework/CStatementDefinition.h"
#include "platform/Exceptions.h"
#include "tests/domain/TestDomainFixture.h"

namespace {

using Rows = std::vector<std::vector<std::optional<std::string>>>;
using Mark = std::tuple<int, int, int>;  // person, first year, last year

class RecordingImmobilie : public LuImmobilie {
 public:
  std::vector<Mark> Marks;

 protected:
  void MarkShare(LuPersImmobilie& share, int firstYear, int lastYear) override {
    Marks.emplace_back(share.GetPersId(), firstYear, lastYear);
    LuImmobilie::MarkShare(share, firstYear, lastYear);
  }
};

// Property 1 has yearly rows for 2004 to 2006 and shares of persons 10 (60 %) and 20 (40 %);
// property 2 has a share of person 10 and no yearly rows. The clock stands on 1 June 2024.
class RealEstateFixture : public DomainFixture {
 protected:
  static void SetUpTestSuite() { SetUpSuite("luimmo"); }

  void SetUp() override {
    DomainFixture::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    Db().Execute(
        "DELETE FROM LuImmoEinnahmeAusgabe; DELETE FROM LuPersImmobilie;"
        "DELETE FROM LuImmobilie; DELETE FROM LuImmoAfaSatz; DELETE FROM LuImmoArt;"
        "INSERT INTO LuImmoArt VALUES (1, 'Mehrfamilienhaus');"
        "INSERT INTO LuImmobilie VALUES (1, 'Lindenstraße 4', 1, 1, 400000, 300000, 3, 1990),"
        " (2, 'Garage', NULL, 1, 10000, 8000, 1, 2000);"
        "INSERT INTO LuImmoEinnahmeAusgabe VALUES (1, 1, 2004, 10000, 2000, 1000),"
        " (2, 1, 2005, 12000, 3000, 2000), (3, 1, 2006, 12000, 3000, 2000);"
        "INSERT INTO LuPersImmobilie VALUES (1, 10, 1, 60, '2004-01-01', 0),"
        " (2, 20, 1, 40, '2004-01-01', 0), (3, 10, 2, 100, '2010-01-01', 0);"
        "UPDATE BsNumberInc SET BsNumberIncValue = 100 WHERE BsNumberIncName LIKE 'LuImmo%'");
    ClearTrace();
  }

  static std::unique_ptr<RecordingImmobilie> OpenProperty(int id) {
    auto property = std::make_unique<RecordingImmobilie>();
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
  auto property = OpenProperty(1);
  LuImmoEinnahmeAusgabe& rows = YearlyRows(*property);
  ASSERT_EQ(rows.RecordCount(), 3);

  // A new row for 2007.
  rows.Append();
  EXPECT_EQ(rows.FieldByName("LuImmoEAId").AsInteger(), 101);
  rows.FieldByName("LuImmoEAImmoId").SetValue(Variant(1));
  rows.FieldByName("LuImmoEAJahr").SetValue(Variant(2007));
  rows.FieldByName("LuImmoEAMiete").SetValue(Variant(6000.0));
  rows.Post();
  EXPECT_EQ(property->Marks, (std::vector<Mark>{{10, 2007, 2007}, {20, 2007, 2007}}));

  // A changed amount marks the row's year; a row moved to another year marks the year it leaves
  // as well as the new one.
  ASSERT_TRUE(rows.Locate("LuImmoEAId", Variant(2)));
  property->Marks.clear();
  rows.Edit();
  rows.FieldByName("LuImmoEAKosten").SetValue(Variant(3500.0));
  rows.Post();
  EXPECT_EQ(property->Marks, (std::vector<Mark>{{10, 2005, 2005}, {20, 2005, 2005}}));
  property->Marks.clear();
  rows.Edit();
  rows.FieldByName("LuImmoEAJahr").SetValue(Variant(2008));
  rows.Post();
  EXPECT_EQ(
      property->Marks,
      (std::vector<Mark>{{10, 2008, 2008}, {20, 2008, 2008}, {10, 2005, 2005}, {20, 2005, 2005}}));

  // A post without a change marks nothing.
  property->Marks.clear();
  rows.Edit();
  rows.Post();
  EXPECT_TRUE(property->Marks.empty());

  // A deleted row marks its year.
  ASSERT_TRUE(rows.Locate("LuImmoEAId", Variant(1)));
  rows.Delete();
  EXPECT_EQ(property->Marks, (std::vector<Mark>{{10, 2004, 2004}, {20, 2004, 2004}}));
  EXPECT_EQ(Db().Query("SELECT LuImmoEAJahr FROM LuImmoEinnahmeAusgabe ORDER BY LuImmoEAJahr"),
            (Rows{{"2006"}, {"2007"}, {"2008"}}));
}

TEST_F(RealEstateFixture, AYearlyRowOnItsOwnReachesItsPropertyThroughItsOwnDetail) {
  RegisterDbTableClass("LuImmobilie", [] { return std::make_unique<RecordingImmobilie>(); });
  struct Restore {
    ~Restore() { LuImmobilienRegisterClasses(); }
  } restore;
  LuImmoEinnahmeAusgabe rows;
  rows.AddAllFieldsToStmt(false);
  rows.Stmt->AddSort("LuImmoEAId");
  rows.Reopen();
  ASSERT_TRUE(rows.Locate("LuImmoEAId", Variant(3)));
  auto* property = dynamic_cast<RecordingImmobilie*>(&rows.GetImmobilie());
  ASSERT_NE(property, nullptr);
  EXPECT_EQ(property->GetId(), 1);
  rows.Delete();
  EXPECT_EQ(property->Marks, (std::vector<Mark>{{10, 2006, 2006}, {20, 2006, 2006}}));
}

TEST_F(RealEstateFixture, DeletingAPropertyMarksTheWholeRangeOfItsYearlyRows) {
  auto property = OpenProperty(1);
  property->Delete();
  EXPECT_EQ(property->Marks, (std::vector<Mark>{{10, 2004, 2006}, {20, 2004, 2006}}));

  // Without yearly rows there is nothing to mark.
  auto garage = OpenProperty(2);
  garage->Delete();
  EXPECT_TRUE(garage->Marks.empty());
  EXPECT_EQ(Db().Query("SELECT COUNT(*) FROM LuImmobilie"), (Rows{{"0"}}));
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

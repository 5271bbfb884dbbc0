// Insurers, kinds of insurance and the risks of a kind against the private MariaDB server: the
// defaults of new rows, the kind's risk list and the risk behind a link, and the splitting of a
// kind's extra-field names.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "domain/LuVersicherungen.h"
#include "tests/domain/TestDomainFixture.h"

namespace {

// Each test starts from the same rows, and every LuVers counter is set to 100, so the first new
// row of each table gets key 101.
class LuVersicherungenTest : public DomainFixture {
 protected:
  static void SetUpTestSuite() { SetUpSuite("luvers"); }

  void SetUp() override {
    DomainFixture::SetUp();
    // When the base setup has failed or skipped the test, no SQL is run.
    if (HasFatalFailure() || IsSkipped()) return;
    // Kind 1 links to risk 1 (required) and risk 2. Link 3 ties kind 2 to risk 99, which does not
    // exist, for the empty-risk case.
    Db().Execute(
        "DELETE FROM LuVersGesellschaft; DELETE FROM LuVersArt; DELETE FROM LuVersRisiko;"
        "DELETE FROM LuVersArtZuVersRisiko;"
        "UPDATE BsNumberInc SET BsNumberIncValue = 100 WHERE BsNumberIncName LIKE 'LuVers%';"
        "INSERT INTO LuVersArt VALUES (1, 'Leben', 1, 'A;B'), (2, 'Haftpflicht', 0, NULL);"
        "INSERT INTO LuVersRisiko VALUES (1, 'Tod', 1), (2, 'BU', 2);"
        "INSERT INTO LuVersArtZuVersRisiko VALUES (1, 1, 1, 1), (2, 1, 2, 0), (3, 2, 99, 0)");
  }
};

// Insurer, kind and link each have their own counter, so each gets key 101 on Post, and the kind
// and the link have it already on Append.
TEST_F(LuVersicherungenTest, NewRowsTakeTheirKeysFromTheCountersAndStartCleared) {
  LuVersGesellschaft insurer;
  insurer.Open();
  insurer.Append();
  insurer.FieldByName("LuVersGesBez").SetValue(Variant("Allgemeine"));
  insurer.Post();
  EXPECT_EQ(insurer.FieldByName("LuVersGesId").AsInteger(), 101);

  LuVersArt kind;
  kind.Open();
  kind.Append();
  EXPECT_EQ(kind.FieldByName("LuVersArtId").AsInteger(), 101);
  EXPECT_EQ(kind.FieldByName("LuVersArtKapitalgedeckt").AsInteger(), 0);
  kind.Post();

  LuVersArtZuVersRisiko link;
  link.Open();
  link.Append();
  EXPECT_EQ(link.GetId(), 101);
  EXPECT_EQ(link.GetPflicht(), 0);
  link.FieldByName("LuVersArtZuVersRisikoArtId").SetValue(Variant(101));
  link.Post();
  // A required flag that was never set is written as 0, not left NULL.
  EXPECT_EQ(Db().Scalar("SELECT LuVersArtZuVersRisikoPflicht FROM LuVersArtZuVersRisiko "
                        "WHERE LuVersArtZuVersRisikoId = 101"),
            "0");
}

TEST_F(LuVersicherungenTest, AKindListsItsRisksAndALinkReachesItsRisk) {
  LuVersArt kind;
  kind.Open();
  ASSERT_TRUE(kind.Locate("LuVersArtId", Variant(1)));
  LuVersArtZuVersRisiko& risks = kind.GetRisiken();
  // Links 1 and 2 belong to kind 1; link 3 does not.
  ASSERT_EQ(risks.RecordCount(), 2);
  ASSERT_TRUE(risks.Locate("LuVersArtZuVersRisikoId", Variant(1)));
  EXPECT_EQ(risks.GetPflicht(), 1);
  CDbTable& risk = risks.GetRisiko();
  // The risk is filled only after SyncDetail moves it to the current link.
  risks.SyncDetail(risk);
  EXPECT_EQ(risk.FieldByName("LuVersRisikoBez").AsString(), "Tod");
  EXPECT_EQ(risk.FieldByName("LuVersRisikoEinheitStd").AsInteger(), 1);

  // The list follows the current kind; a link to a missing risk has an empty risk.
  ASSERT_TRUE(kind.Locate("LuVersArtId", Variant(2)));
  // Kind 2 has only link 3.
  ASSERT_EQ(risks.RecordCount(), 1);
  CDbTable& missing = risks.GetRisiko();
  risks.SyncDetail(missing);
  EXPECT_TRUE(missing.IsEmpty());
}

TEST(LuVersArtZusatzNamesTest, SplitsAtSemicolonsKeepingNamesAsWritten) {
  struct Case {
    std::string Text;
    std::vector<std::string> Names;
  };
  // Empty parts vanish and spaces and duplicates stay; a quoted part keeps its semicolon but loses
  // its quotes.
  const Case cases[] = {
      {"", {}},
      {"A;;B", {"A", "B"}},
      {" a ;b;", {" a ", "b"}},
      {"x;x", {"x", "x"}},
      {"\"c;d\";e", {"c;d", "e"}},
  };
  for (const Case& c : cases) EXPECT_EQ(LuVersArtZusatzNames(c.Text), c.Names) << c.Text;
}

}  // namespace

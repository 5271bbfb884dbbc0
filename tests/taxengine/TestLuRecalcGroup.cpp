// The group's catalogues: read in one statement, they answer every reader (options, index
// currency, the euro's rate, the templates of the years) with what its own statement reads, and
// the readers then send nothing.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "domain/LuGlobalFunctions.h"
#include "domain/LuParameter.h"
#include "domain/LuWaehrungen.h"
#include "framework/CAppManaging.h"
#include "framework/CDbObjects.h"
#include "platform/sql/SQLConnection.h"
#include "taxengine/LuRecalcGroup.h"
#include "tests/taxengine/TestTaxFixture.h"

namespace {

class LuRecalcGroupTest : public TaxFixture {
 protected:
  // Each test suite of this fixture gets its own database, here named "recalcgroup".
  static void SetUpTestSuite() { SetUpSuite("recalcgroup"); }

  void SetUp() override {
    TaxFixture::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    const std::string user = std::to_string(GetAppManager()->GetCurrentUserId());
    // Seeds lookup cases for the current user. PrmTestOwn has both a global row and the user's own
    // row, and the test expects the user's own value. PrmTestOther belongs only to another user,
    // and PrmTestNull is global with a NULL value. The seed also adds a lowercase, blank-padded
    // currency 'usd ' and a single rate of 1.5 for currency 1.
    Db().Execute(
        "DELETE FROM LuParam WHERE LuParamName LIKE 'PrmTest%';"
        "INSERT INTO LuParam (LuParamId, LuParamTyp, LuParamMitarbId, LuParamName, LuParamWert) "
        "VALUES (9001, 2, NULL, 'PrmTestOwn', 'global'), (9002, 2, " +
        user + ", 'PrmTestOwn', 'own'), (9003, 2, NULL, 'PrmTestGlobal', 'g'), (9004, 2, " + user +
        " + 1, 'PrmTestOther', 'not ours'), (9005, 2, NULL, 'PrmTestNull', NULL);"
        "INSERT INTO LuEStVeranlagungTmpl VALUES (3, 2009, NULL, '<Veranlagung/>', ''),"
        " (4, NULL, 2030, '<Veranlagung/>', '');"
        "INSERT INTO LuWhrg VALUES (2, 'usd ', 1);"
        "DELETE FROM LuWhrgKurs; INSERT INTO LuWhrgKurs VALUES (1, 1, '2000-01-01', 1.5)");
    AddPerson(1);
    // The assessment ids equal their years (1995, 2009, 2030). They are created without a
    // template, so FindTemplateForYear has to work out each year's template itself.
    for (int year : {1995, 2009, 2030}) AddAssessment(year, year, {1}, 0, 1, false);
  }

  void TearDown() override {
    // PrmIdxWhrg is reset because the test switches it to USD.
    Db().Execute(
        "DELETE FROM LuParam WHERE LuParamName LIKE 'PrmTest%'; DELETE FROM LuWhrgKurs;"
        "UPDATE LuParam SET LuParamWert = 'EUR' WHERE LuParamName = 'PrmIdxWhrg'");
    TaxFixture::TearDown();
  }

  // What the readers answer inside a group, and the statements they sent themselves; with
  // `catalogues` the group has read its catalogues first.
  std::vector<std::string> Answers(bool catalogues, int& sent) {
    // Builds 12 answers. Each of the 7 names gives one line, and each line calls LuGetParam twice.
    // Then come one index line, one euro line and 3 template lines.
    std::vector<std::string> answers;
    std::vector<std::unique_ptr<LuEStVeranlagung>> assessments;
    for (int year : {1995, 2009, 2030}) assessments.push_back(Open(year));
    LuRecalcGroup group({1});
    // This LuParam table is only the handle that ReadCatalogues reads its statement through.
    std::unique_ptr<CDbTable> tracer = CDbTable::CreateForTable("LuParam", false, false);
    if (catalogues) group.ReadCatalogues(*tracer);
    TSQLConnection& connection = *GetAppManager()->Connection;
    // The trace is installed after ReadCatalogues, so the catalogue statement itself is not
    // counted. Only the statements the readers send are counted.
    sent = 0;
    connection.SetStatementTrace([&sent](std::string_view) { ++sent; });
    const int user = GetAppManager()->GetCurrentUserId();
    // The lowercase "prmtestown" checks that the group answers case variants exactly as a lone
    // reader does. PrmTestMissing has no row at all.
    for (const char* name : {"PrmTestOwn", "prmtestown", "PrmTestGlobal", "PrmTestOther",
                             "PrmTestNull", "PrmTestMissing", "PrmIdxWhrg"}) {
      answers.push_back(std::string(name) + "=" + LuGetParam(name, user).ToString() + "/" +
                        (LuGetParam(name, user).IsNull() ? "null" : "set"));
    }
    answers.push_back("index " + LuIndexCurrencyId().ToString());
    answers.push_back("eur " + std::to_string(LuIndexToEur(EncodeDate(2009, 6, 30), 300.0)));
    for (auto& assessment : assessments) {
      answers.push_back("template " + assessment->FindTemplateForYear().ToString());
    }
    // The trace is removed before returning, because the lambda captures the caller's counter by
    // reference.
    connection.SetStatementTrace(nullptr);
    return answers;
  }
};

TEST_F(LuRecalcGroupTest, TheCataloguesReadTogetherAnswerAsEachReaderReadsAndSendNothingMore) {
  // The euro as the index currency (no rate asked), and a currency whose name differs in case
  // and blanks from the option, with the euro's rate then asked.
  for (const char* index : {"EUR", "USD"}) {
    SCOPED_TRACE(index);
    Db().Execute(std::string("UPDATE LuParam SET LuParamWert = '") + index +
                 "' WHERE LuParamName = 'PrmIdxWhrg'");
    int own = 0;
    int together = 0;
    const std::vector<std::string> alone = Answers(false, own);
    ASSERT_EQ(alone.size(), 12u);
    EXPECT_EQ(alone[0], "PrmTestOwn=own/set");
    EXPECT_EQ(alone[3], "PrmTestOther=/null");
    EXPECT_EQ(alone[5], "PrmTestMissing=/null");
    EXPECT_EQ(alone[6], std::string("PrmIdxWhrg=") + index + "/set");
    // With "USD", the index currency is 2: the option matches 'usd ' despite the different case
    // and the trailing blank.
    EXPECT_EQ(alone[7], std::string("index ") + (std::string(index) == "EUR" ? "1" : "2"));
    // With USD as the index currency, 300 is converted with the rate 1.5 to 300 / 1.5 = 200. With
    // EUR as the index currency, 300 stays 300.
    EXPECT_EQ(alone[8],
              std::string("eur ") + (std::string(index) == "EUR" ? "300" : "200") + ".000000");
    EXPECT_EQ(std::vector<std::string>(alone.begin() + 9, alone.end()),
              (std::vector<std::string>{"template 1", "template 2", "template 2"}));
    EXPECT_EQ(Answers(true, together), alone);
    // A lone reader must send statements, otherwise the zero sent within the group would prove
    // nothing.
    EXPECT_GT(own, 0);
    // With the euro not the index currency its rate is read when asked (not a catalogue).
    EXPECT_EQ(together, std::string(index) == "EUR" ? 0 : 2);
  }
}

TEST_F(LuRecalcGroupTest, TheCataloguesAreOneStatement) {
  // The user id (7) filters the parameter rows down to that user's and the global ones. Every part
  // yields a tag and five CHAR columns padded with NULL, so that the five selects can be joined by
  // UNION ALL.
  EXPECT_EQ(LuRecalcGroup::CataloguesSql(7),
            "SELECT 'P', CAST(LuParamName AS CHAR), CAST(LuParamMitarbId AS CHAR), "
            "CAST(LuParamWert AS CHAR), NULL, NULL FROM LuParam WHERE LuParamMitarbId = 7 OR "
            "LuParamMitarbId IS NULL\r\n"
            "UNION ALL\r\n"
            "SELECT 'T', CAST(LuEStVeranlTmplId AS CHAR), CAST(LuEStVeranlTmplVon AS CHAR), "
            "CAST(LuEStVeranlTmplBis AS CHAR), CAST(LuEStVeranlTmplPos AS CHAR), "
            "CAST(LuEStVeranlTmplStruct AS CHAR) FROM LuEStVeranlagungTmpl\r\n"
            "UNION ALL\r\n"
            "SELECT 'E', CAST(LuEStPosId AS CHAR), CAST(LuEStPosArtId AS CHAR), NULL, NULL, NULL "
            "FROM LuEStPosition\r\n"
            "UNION ALL\r\n"
            "SELECT 'G', CAST(LuEASonstGrpId AS CHAR), CAST(LuEASonstGrpArt AS CHAR), NULL, NULL, "
            "NULL FROM LuEASonstGruppe\r\n"
            "UNION ALL\r\n"
            "SELECT 'W', CAST(LuWhrgId AS CHAR), CAST(LuWhrgKuerzel AS CHAR), NULL, NULL, NULL "
            "FROM LuWhrg");
}

}  // namespace

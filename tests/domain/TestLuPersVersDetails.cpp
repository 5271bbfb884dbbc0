// The details of an insurance policy against the private MariaDB server: the risk rows of the
// policy's kind with their field rules and messages (also inside a client-side transaction), the
// surrender values behind the current value, the payouts marking their year, the loans linked
// to a policy, and the extra fields with their XML and their search.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "domain/LuPersVersicherungen.h"
#include "domain/LuVersicherungen.h"
#include "framework/CXmlManager.h"
#include "platform/base/Exceptions.h"
#include "tests/domain/TestLuPersVersFixture.h"

namespace {

class LuPersVersDetailsTest : public PolicyFixture {
 protected:
  static void SetUpTestSuite() { SetUpSuite("lupersversdet"); }

  void SetUp() override {
    PolicyFixture::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    Db().Execute(
        "DELETE FROM LuPersVersicherung; DELETE FROM LuPersVersicherungAusz;"
        "DELETE FROM LuPersVersZuPersKredit; DELETE FROM LuPersVersicherungRisiko;"
        "DELETE FROM LuPersVersicherungRKW; DELETE FROM LuVersArt; DELETE FROM LuVersRisiko;"
        "DELETE FROM LuVersArtZuVersRisiko;"
        "UPDATE BsNumberInc SET BsNumberIncValue = 100 WHERE BsNumberIncName LIKE 'Lu%Vers%';"
        "INSERT INTO LuVersArt VALUES (1, 'Leben', 1, 'x;y'), (2, 'BU', 0, 'y;z'),"
        "(3, 'Sach', 0, 'A;;B'), (4, 'Ohne', 0, '');"
        "INSERT INTO LuVersRisiko VALUES (1, 'Tod', 1), (2, 'BU', 2), (3, 'Pflege', NULL);"
        // Kind 1: death (mandatory) and disability; kind 2: disability (mandatory) and care.
        "INSERT INTO LuVersArtZuVersRisiko VALUES (1, 1, 1, 1), (2, 1, 2, 0), (3, 2, 2, 1),"
        "(4, 2, 3, 0);"
        "INSERT INTO LuPersVersicherung (LuPersVersId, LuPersVersPersId, LuPersVersArtId, "
        "LuPersVersWhrgId, LuPersVersBeginn, LuPersVersEnde, LuPersVersBeitrag, "
        "LuPersVersBeitragIntervall) VALUES (1, 1, 1, 1, '2020-01-01', '2030-12-31', 100, 2)");
  }

  static std::unique_ptr<LuPersVersicherung> Open(int policyId = 1) {
    auto policy = std::make_unique<LuPersVersicherung>();
    policy->OpenForPerson(1, false);
    EXPECT_TRUE(policy->Locate("LuPersVersId", Variant(policyId)));
    return policy;
  }

  // The policy's risk rows in the database: link id, insured flag and unit, by link id.
  static std::vector<std::vector<std::optional<std::string>>> StoredRisks() {
    return Db().Query(
        "SELECT LuPersVersRisikoArtZuRisikoId, LuPersVersRisikoAbgesichert, "
        "LuPersVersRisikoEinheit FROM LuPersVersicherungRisiko "
        "WHERE LuPersVersRisikoPersVersId = 1 ORDER BY LuPersVersRisikoArtZuRisikoId");
  }

  static std::vector<std::string> ExtraFields(LuPersVersicherung& policy) {
    std::vector<std::string> rows;
    CDbTable& fields = policy.GetExtraFields();
    fields.First();
    while (!fields.Eof()) {
      rows.push_back(fields.FieldByName("LuPersVersZusatzBez").AsString() + "=" +
                     fields.FieldByName("LuPersVersZusatzWert").AsString());
      fields.Next();
    }
    return rows;
  }

  static void SetExtraField(LuPersVersicherung& policy, const std::string& name,
                            const std::string& value) {
    CDbTable& fields = policy.GetExtraFields();
    ASSERT_TRUE(fields.Locate("LuPersVersZusatzBez", Variant(name))) << name;
    fields.Edit();
    fields.FieldByName("LuPersVersZusatzWert").SetValue(Variant(value));
    fields.Post();
  }
};

using Rows = std::vector<std::vector<std::optional<std::string>>>;

TEST_F(LuPersVersDetailsTest, AChangedKindRecreatesTheRisksAndARollbackBringsTheOldOnesBack) {
  auto policy = Open();
  policy->Edit();
  policy->FieldByName("LuPersVersArtId").SetValue(Variant(2));
  policy->FieldByName("LuPersVersArtId").SetValue(Variant(1));
  policy->Post();
  // Mandatory death starts insured with its risk's unit; disability is optional.
  EXPECT_EQ(StoredRisks(), (Rows{{"1", "1", "1"}, {"2", "0", std::nullopt}}));
  LuPersVersicherungRisiko& risks = policy->GetRisiken();
  EXPECT_EQ(risks.Rights, drAll);
  ASSERT_TRUE(risks.Locate("LuPersVersRisikoArtZuRisikoId", Variant(2)));
  EXPECT_EQ(risks.FieldByName("LuPersVersRisikoBez").AsString(), "BU");
  const std::string oldKey = risks.FieldByName("LuPersVersRisikoId").AsString();

  // Inside the policy's transaction the new kind's risks wait for the commit ...
  risks.Rights = drEdit | drNavigate;
  policy->StartTransaction();
  policy->Edit();
  policy->FieldByName("LuPersVersArtId").SetValue(Variant(2));
  policy->Post();
  EXPECT_EQ(risks.RecordCount(), 2);
  EXPECT_TRUE(risks.Locate("LuPersVersRisikoArtZuRisikoId", Variant(3)));
  EXPECT_EQ(StoredRisks(), (Rows{{"1", "1", "1"}, {"2", "0", std::nullopt}}));
  EXPECT_EQ(risks.Rights, drEdit | drNavigate);
  // ... and a rollback brings the old kind with its old risks back.
  policy->Rollback();
  EXPECT_EQ(policy->FieldByName("LuPersVersArtId").AsInteger(), 1);
  ASSERT_EQ(risks.RecordCount(), 2);
  EXPECT_TRUE(risks.Locate("LuPersVersRisikoArtZuRisikoId", Variant(2)));
  EXPECT_EQ(risks.FieldByName("LuPersVersRisikoId").AsString(), oldKey);
  EXPECT_EQ(StoredRisks(), (Rows{{"1", "1", "1"}, {"2", "0", std::nullopt}}));

  // Committed, the change deletes every old row, even one the new kind also covers.
  policy->StartTransaction();
  policy->Edit();
  policy->FieldByName("LuPersVersArtId").SetValue(Variant(2));
  policy->Post();
  policy->Commit();
  EXPECT_EQ(StoredRisks(), (Rows{{"3", "1", "2"}, {"4", "0", std::nullopt}}));
  EXPECT_EQ(risks.Rights, drEdit | drNavigate);
}

TEST_F(LuPersVersDetailsTest, RiskRulesSetUnitsAndRefuseWhatTheKindForbids) {
  auto policy = Open();
  policy->SyncRisks(true);
  LuPersVersicherungRisiko& risks = policy->GetRisiken();
  ASSERT_TRUE(risks.Locate("LuPersVersRisikoArtZuRisikoId", Variant(1)));
  risks.Edit();
  try {
    risks.FieldByName("LuPersVersRisikoAbgesichert").SetValue(Variant(0));
    ADD_FAILURE() << "a mandatory risk was cleared";
  } catch (const EPlain& e) {
    EXPECT_STREQ(e.what(), "Dieses Risiko muss abgesichert sein!");
  }
  EXPECT_EQ(risks.FieldByName("LuPersVersRisikoAbgesichert").AsInteger(), 1);

  // The sum of a percent risk stays within 0..100.
  risks.FieldByName("LuPersVersRisikoEinheit").SetValue(Variant(2));
  risks.FieldByName("LuPersVersRisikoBetrag").SetValue(Variant(250.0));
  EXPECT_DOUBLE_EQ(risks.FieldByName("LuPersVersRisikoBetrag").AsFloat(), 100);
  try {
    risks.FieldByName("LuPersVersRisikoEinheitVeraend").SetValue(Variant(1));
    ADD_FAILURE() << "an amount change was accepted on a percent sum";
  } catch (const EPlain& e) {
    EXPECT_STREQ(e.what(),
                 "Die Einheit der jährl. Veränderung ist nicht mit der Einheit der "
                 "Absicherungssumme vereinbar!");
  }
  EXPECT_EQ(risks.FieldByName("LuPersVersRisikoEinheitVeraend").AsInteger(), 2);
  risks.FieldByName("LuPersVersRisikoVeraenderung").SetValue(Variant(-150.0));
  EXPECT_DOUBLE_EQ(risks.FieldByName("LuPersVersRisikoVeraenderung").AsFloat(), -100);
  risks.Post();

  // An amount on a risk without unit makes the unit an amount and keeps the value; a change
  // without unit becomes percent.
  ASSERT_TRUE(risks.Locate("LuPersVersRisikoArtZuRisikoId", Variant(2)));
  risks.Edit();
  EXPECT_TRUE(risks.FieldByName("LuPersVersRisikoEinheit").IsNull());
  risks.FieldByName("LuPersVersRisikoBetrag").SetValue(Variant(5000.0));
  EXPECT_EQ(risks.FieldByName("LuPersVersRisikoEinheit").AsInteger(), 1);
  EXPECT_DOUBLE_EQ(risks.FieldByName("LuPersVersRisikoBetrag").AsFloat(), 5000);
  risks.FieldByName("LuPersVersRisikoVeraenderung").SetValue(Variant(3.0));
  EXPECT_EQ(risks.FieldByName("LuPersVersRisikoEinheitVeraend").AsInteger(), 2);
  EXPECT_DOUBLE_EQ(risks.FieldByName("LuPersVersRisikoVeraenderung").AsFloat(), 3);
  risks.FieldByName("LuPersVersRisikoEinheitVeraend").SetValue(Variant(1));
  risks.FieldByName("LuPersVersRisikoVeraenderung").SetValue(Variant(40.0));
  // Switching the sum to percent empties it, moves the change to percent and empties that too.
  risks.FieldByName("LuPersVersRisikoEinheit").SetValue(Variant(2));
  EXPECT_TRUE(risks.FieldByName("LuPersVersRisikoBetrag").IsNull());
  EXPECT_EQ(risks.FieldByName("LuPersVersRisikoEinheitVeraend").AsInteger(), 2);
  EXPECT_TRUE(risks.FieldByName("LuPersVersRisikoVeraenderung").IsNull());
  // Insuring it gives the risk's default unit; the whole-policy flag takes the units away.
  risks.FieldByName("LuPersVersRisikoAbgesichert").SetValue(Variant(1));
  EXPECT_EQ(risks.FieldByName("LuPersVersRisikoEinheit").AsInteger(), 2);
  risks.FieldByName("LuPersVersRisikoGesamt").SetValue(Variant(1));
  EXPECT_TRUE(risks.FieldByName("LuPersVersRisikoEinheit").IsNull());
  risks.FieldByName("LuPersVersRisikoGesamt").SetValue(Variant(0));
  EXPECT_EQ(risks.FieldByName("LuPersVersRisikoEinheit").AsInteger(), 2);
  risks.Post();
}

TEST_F(LuPersVersDetailsTest, SurrenderValuesReachTheCurrentValueAfterTheRefreshMark) {
  Db().Execute("INSERT INTO LuPersVersicherungRKW VALUES (1, 1, '2022-01-01', 1500)");
  auto policy = Open();
  EXPECT_DOUBLE_EQ(policy->FieldByName("LuPersVersWert").AsFloat(), 1500);
  EXPECT_EQ(policy->FieldByName("LuPersVersWertVom").AsDateTime(), EncodeDate(2022, 1, 1));
  EXPECT_DOUBLE_EQ(policy->GetCurrentValue(), 1500);

  CDbTable& values = policy->AddDetail("LuPersVersicherungRKW", Variant("LuPersVersRKWVersId"),
                                       Variant("LuPersVersId"), "LuPersVersicherungRKW");
  // A value dated in the future sets no mark.
  values.Append();
  values.FieldByName("LuPersVersRKWVersId").SetValue(Variant(1));
  values.FieldByName("LuPersVersRKWDatum").SetValue(Variant::FromDateTime(EncodeDate(2099, 1, 1)));
  values.FieldByName("LuPersVersRKWWertIst").SetValue(Variant(9999.0));
  values.Post();
  EXPECT_FALSE(policy->SurrenderRefreshPending());
  // One dated earlier does; the next calculation outside a transaction re-reads the view.
  values.Append();
  values.FieldByName("LuPersVersRKWVersId").SetValue(Variant(1));
  values.FieldByName("LuPersVersRKWDatum").SetValue(Variant::FromDateTime(EncodeDate(2023, 1, 1)));
  values.FieldByName("LuPersVersRKWWertIst").SetValue(Variant(1800.0));
  values.Post();
  EXPECT_TRUE(policy->SurrenderRefreshPending());
  policy->StartTransaction();
  policy->RecalcFields();
  EXPECT_TRUE(policy->SurrenderRefreshPending());
  EXPECT_DOUBLE_EQ(policy->FieldByName("LuPersVersWert").AsFloat(), 1500);
  policy->Rollback();
  policy->RecalcFields();
  EXPECT_FALSE(policy->SurrenderRefreshPending());
  EXPECT_DOUBLE_EQ(policy->FieldByName("LuPersVersWert").AsFloat(), 1800);
  // Deleting a value without date marks as well.
  values.Append();
  values.FieldByName("LuPersVersRKWVersId").SetValue(Variant(1));
  values.Post();
  policy->RecalcFields();
  values.Delete();
  EXPECT_TRUE(policy->SurrenderRefreshPending());
}

TEST_F(LuPersVersDetailsTest, APayoutMarksTheYearOfItsDateWhenSavedOrDeleted) {
  SetOption("PrmEstAutoGen", "1");
  Db().Execute("UPDATE LuPersVersicherung SET LuPersVersPersIdBerechtigt = 2");
  auto policy = Open();
  LuPersVersicherungAusz& payouts = policy->GetAuszahlungen();
  payouts.Append();
  EXPECT_EQ(payouts.FieldByName("LuPersVersAuszSteuerfrei").AsInteger(), 0);
  payouts.FieldByName("LuPersVersAuszVersId").SetValue(Variant(1));
  payouts.FieldByName("LuPersVersAuszDatum")
      .SetValue(Variant::FromDateTime(EncodeDate(2022, 5, 1)));
  payouts.FieldByName("LuPersVersAuszBetrag").SetValue(Variant(1000.0));
  payouts.Post();
  // The tax person is the entitled one.
  EXPECT_EQ(MarkedYears(2), (std::vector<int>{2022}));
  EXPECT_TRUE(MarkedYears(1).empty());
  // A move to another year marks the new year and the year it leaves, whose assessment loses
  // the payout; a save without change marks nothing.
  ClearMarks();
  payouts.Edit();
  payouts.FieldByName("LuPersVersAuszDatum")
      .SetValue(Variant::FromDateTime(EncodeDate(2023, 2, 1)));
  payouts.Post();
  EXPECT_EQ(MarkedYears(2), (std::vector<int>{2022, 2023}));
  ClearMarks();
  payouts.Edit();
  payouts.Post();
  EXPECT_TRUE(MarkedYears(2).empty());
  payouts.Delete();
  EXPECT_EQ(MarkedYears(2), (std::vector<int>{2023}));

  // A payout on its own reaches its policy through a detail of its own.
  ClearMarks();
  Db().Execute("INSERT INTO LuPersVersicherungAusz VALUES (7, 1, '2021-03-01', 10, 1, 0)");
  LuPersVersicherungAusz alone;
  alone.Open();
  ASSERT_TRUE(alone.Locate("LuPersVersAuszId", Variant(7)));
  EXPECT_EQ(alone.GetVersicherung().FieldByName("LuPersVersId").AsInteger(), 1);
  alone.Delete();
  EXPECT_EQ(MarkedYears(2), (std::vector<int>{2021}));
}

TEST_F(LuPersVersDetailsTest, MarkingAPolicyCoversItsPayoutsAndItsTerm) {
  SetOption("PrmEstAutoGen", "1");
  Db().Execute(
      "INSERT INTO LuPersVersicherungAusz VALUES (1, 1, '2033-03-01', 10, 1, 0),"
      " (2, 1, '2018-03-01', 10, 1, 0);"
      "INSERT INTO LuPersVersicherung (LuPersVersId, LuPersVersPersId) VALUES (2, 1);"
      "INSERT INTO LuPersVersicherungAusz VALUES (3, 2, '2025-03-01', 10, 1, 0)");
  auto policy = Open();
  int first = 0;
  int last = 0;
  policy->GetPayoutYearRange(first, last);
  EXPECT_EQ(first, 2018);
  EXPECT_EQ(last, 2033);
  policy->MarkTaxYears();
  EXPECT_EQ(MarkedYears(1), Years(2018, 2033));
  // A policy without dates marks the years of its payouts; without payouts, none.
  ClearMarks();
  ASSERT_TRUE(policy->Locate("LuPersVersId", Variant(2)));
  policy->GetPayoutYearRange(first, last);
  EXPECT_EQ(first, 2025);
  EXPECT_EQ(last, 2025);
  policy->MarkTaxYears();
  EXPECT_EQ(MarkedYears(1), (std::vector<int>{2025}));
  ClearMarks();
  Db().Execute("DELETE FROM LuPersVersicherungAusz WHERE LuPersVersAuszVersId = 2");
  policy->Reopen();
  ASSERT_TRUE(policy->Locate("LuPersVersId", Variant(2)));
  policy->GetPayoutYearRange(first, last);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(last, 0);
  policy->MarkTaxYears();
  EXPECT_TRUE(MarkedYears(1).empty());
}

TEST_F(LuPersVersDetailsTest, LinkedLoansAreSubtractedFromThePayoutPositions) {
  // Two loans with the tax-relevant interest of their schedule rows; the third link names no
  // loan that exists.
  Db().Execute(
      "DELETE FROM LuPersKreditUmsatz; DELETE FROM LuPersKredit;"
      "INSERT INTO LuPersKredit (LuPersKreditId, LuPersKreditKtoId, LuPersKreditWhrgId,"
      " LuPersKreditBetrag) VALUES (1, 1, 1, 10000), (2, 1, 1, 20000);"
      "INSERT INTO LuPersKreditUmsatz (LuPersKrUmsatzId, LuPersKrUmsatzKrId, LuPersKrUmsatzDatum,"
      " LuPersKrUmsatzRest, LuPersKrUmsatzStErg) VALUES"
      " (1, 1, '2021-12-31', 9000, 15), (2, 1, '2022-12-31', 8000, 49.5),"
      " (3, 2, '2021-06-30', 19000, 25), (4, 2, '2022-06-30', 18000, 59.5);"
      "INSERT INTO LuPersVersZuPersKredit VALUES (1, 1, 1), (2, 1, 2), (3, 1, 99);"
      "INSERT INTO LuPersVersicherungAusz VALUES (1, 1, '2022-06-01', 500, 300, 0)");
  auto policy = Open();
  // The loans' current debts, as negative values.
  EXPECT_DOUBLE_EQ(policy->FieldByName("LuPersVersKrediteAktStand").AsFloat(), -26000);
  EXPECT_DOUBLE_EQ(policy->GetTaxValue(39, 2022), 300 - (49.5 + 59.5));
  EXPECT_DOUBLE_EQ(policy->GetTaxValue(5, 2022), 0);
  // A year without payouts deducts the interest where capital income of the year belongs.
  EXPECT_DOUBLE_EQ(policy->GetTaxValue(39, 2021), -(15.0 + 25.0));
  EXPECT_DOUBLE_EQ(policy->GetTaxValue(5, 2021), 0);
  EXPECT_DOUBLE_EQ(policy->GetTaxValue(7, 2022), 0);
  // An annuity contract keeps its payouts at 7 and subtracts no loan.
  Db().Execute("UPDATE LuPersVersicherung SET LuPersVersRentenvertrag = 1");
  policy->Reopen();
  EXPECT_DOUBLE_EQ(policy->GetTaxValue(7, 2022), 300);
  EXPECT_DOUBLE_EQ(policy->GetTaxValue(39, 2022), 0);
  EXPECT_DOUBLE_EQ(policy->GetTaxValue(5, 2021), 0);
  EXPECT_DOUBLE_EQ(policy->GetTaxValue(39, 2021), 0);
}

TEST_F(LuPersVersDetailsTest, ALinkedLoansInterestIsDeductedOnceSpreadByThePayouts) {
  // Two loans with 60 and 40 of tax-relevant interest in each of 2008 and 2009.
  Db().Execute(
      "UPDATE LuPersVersicherung SET LuPersVersBeginn = '2005-01-01';"
      "DELETE FROM LuPersKreditUmsatz; DELETE FROM LuPersKredit;"
      "INSERT INTO LuPersKredit (LuPersKreditId, LuPersKreditKtoId, LuPersKreditWhrgId,"
      " LuPersKreditBetrag) VALUES (1, 1, 1, 10000), (2, 1, 1, 20000);"
      "INSERT INTO LuPersKreditUmsatz (LuPersKrUmsatzId, LuPersKrUmsatzKrId, LuPersKrUmsatzDatum,"
      " LuPersKrUmsatzRest, LuPersKrUmsatzStErg) VALUES"
      " (1, 1, '2008-12-31', 9000, 60), (2, 1, '2009-12-31', 8000, 60),"
      " (3, 2, '2008-06-30', 19000, 40), (4, 2, '2009-06-30', 18000, 40);"
      "INSERT INTO LuPersVersZuPersKredit VALUES (1, 1, 1), (2, 1, 2)");
  // A payout on 1 June of the case's year (or years later): its taxable part, flagged tax-free
  // (at 5) or not (at 39).
  struct Payout {
    double Taxable;
    bool TaxFree;
    int YearsLater = 0;
  };
  struct Case {
    const char* What;
    int Year;
    std::vector<Payout> Payouts;
    double At5;
    double At39;
  };
  const std::vector<Case> cases = {
      {"at 5 only", 2008, {{300, true}}, 300 - 100, 0},
      {"at 5 only", 2009, {{300, true}}, 300 - 100, 0},
      {"at 39 only", 2008, {{300, false}}, 0, 300 - 100},
      {"at 39 only", 2009, {{300, false}}, 0, 300 - 100},
      {"both", 2008, {{300, true}, {100, false}}, 300 - 75, 100 - 25},
      {"both", 2009, {{300, true}, {100, false}}, 300 - 75, 100 - 25},
      {"none", 2008, {}, -100, 0},
      {"none", 2009, {}, 0, -100},
      {"a loss carries its part by size", 2009, {{300, true}, {-100, false}}, 300 - 75, -125},
      {"only the next year's", 2009, {{300, true, 1}}, 0, -100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.What) + " " + std::to_string(c.Year));
    Db().Execute("DELETE FROM LuPersVersicherungAusz");
    int id = 0;
    for (const Payout& p : c.Payouts) {
      Db().Execute("INSERT INTO LuPersVersicherungAusz VALUES (" + std::to_string(++id) + ", 1, '" +
                   std::to_string(c.Year + p.YearsLater) + "-06-01', 1000, " +
                   std::to_string(p.Taxable) + ", " + (p.TaxFree ? "1" : "0") + ")");
    }
    auto policy = Open();
    EXPECT_NEAR(policy->GetTaxValue(5, c.Year), c.At5, 1e-9);
    EXPECT_NEAR(policy->GetTaxValue(39, c.Year), c.At39, 1e-9);
  }
}

TEST_F(LuPersVersDetailsTest, ExtraFieldsFollowTheKindAndAreStoredAsXml) {
  Db().Execute("UPDATE LuPersVersicherung SET LuPersVersArtId = 3");
  auto policy = Open();
  EXPECT_EQ(ExtraFields(*policy), (std::vector<std::string>{"A=", "B="}));
  EXPECT_EQ(policy->GetExtraFields().Rights, drEdit | drNavigate);
  policy->Edit();
  SetExtraField(*policy, "B", "Gr\xC3\xBCn & <Blau>");
  policy->Post();
  const std::string xml =
      Db().Scalar("SELECT LuPersVersZusatz FROM LuPersVersicherung").value_or("");
  EXPECT_EQ(
      xml,
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<DATA>\r\n  <FIELDS>\r\n"
      "    <FIELD ID=\"A\"></FIELD>\r\n    <FIELD ID=\"B\">Gr&#252;n &amp; &lt;Blau&gt;</FIELD>\r\n"
      "  </FIELDS>\r\n</DATA>");
  policy->Reopen();
  EXPECT_EQ(ExtraFields(*policy), (std::vector<std::string>{"A=", "B=Gr\xC3\xBCn & <Blau>"}));

  // A switch from x;y to y;z keeps y, shows z empty and stores only y and z.
  Db().Execute(
      "UPDATE LuPersVersicherung SET LuPersVersArtId = 1, LuPersVersZusatz = "
      "'<DATA><FIELDS><FIELD ID=\"x\">1</FIELD><FIELD ID=\"y\"><![CDATA[a<b]]></FIELD>"
      "<FIELD ID=\"q\">9</FIELD></FIELDS></DATA>'");
  policy->Reopen();
  EXPECT_EQ(ExtraFields(*policy), (std::vector<std::string>{"x=1", "y=a<b"}));
  policy->Edit();
  policy->FieldByName("LuPersVersArtId").SetValue(Variant(2));
  EXPECT_EQ(ExtraFields(*policy), (std::vector<std::string>{"y=a<b", "z="}));
  policy->Post();
  const std::string switched =
      Db().Scalar("SELECT LuPersVersZusatz FROM LuPersVersicherung").value_or("");
  EXPECT_NE(switched.find("<FIELD ID=\"y\">a&lt;b</FIELD>"), std::string::npos) << switched;
  EXPECT_NE(switched.find("<FIELD ID=\"z\"></FIELD>"), std::string::npos) << switched;
  EXPECT_EQ(switched.find("\"x\""), std::string::npos) << switched;

  // A kind without names stores nothing; text that is no XML fails the reading.
  policy->Edit();
  policy->FieldByName("LuPersVersArtId").SetValue(Variant(4));
  policy->Post();
  EXPECT_EQ(Db().Scalar("SELECT LuPersVersZusatz FROM LuPersVersicherung"), "");
  Db().Execute(
      "UPDATE LuPersVersicherung SET LuPersVersArtId = 1, LuPersVersZusatz = '<DATA><FIELDS>'");
  EXPECT_THROW(policy->Reopen(), EXmlError);
}

TEST_F(LuPersVersDetailsTest, AnObjectForTaxValuesFillsTheExtraFieldsOnlyWhenAskedFor) {
  const std::string stored =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<DATA>\r\n  <FIELDS>\r\n"
      "    <FIELD ID=\"x\">1</FIELD>\r\n    <FIELD ID=\"y\">2</FIELD>\r\n  </FIELDS>\r\n</DATA>";
  Db().Execute("UPDATE LuPersVersicherung SET LuPersVersZusatz = '" + stored + "'");
  LuPersVersicherung policy;
  policy.SetTaxValuesOnly(true);
  ClearTrace();
  policy.OpenForPerson(1, false);
  for (int year : {2020, 2024}) policy.GetTaxValue(tpCapital, year);
  // Walking the rows for tax values reads no kind: only the extra fields take its names.
  EXPECT_EQ(Trace().find("FROM LuVersArt"), std::string::npos) << Trace();
  // A post writes the row's extra fields back as they were; asked for, they are the row's.
  policy.Edit();
  policy.FieldByName("LuPersVersBeitrag").SetValue(Variant(120));
  policy.Post();
  EXPECT_EQ(Db().Scalar("SELECT LuPersVersZusatz FROM LuPersVersicherung"), stored);
  EXPECT_EQ(ExtraFields(policy), (std::vector<std::string>{"x=1", "y=2"}));
}

TEST_F(LuPersVersDetailsTest, TheExtraFieldSearchMatchesTheStoredFormLiterally) {
  Db().Execute("DELETE FROM LuPersVersicherung");
  const std::vector<std::pair<std::string, std::string>> stored = {
      {"x", "Bronze"},  {"x", "ro"},     {"x", "A & B"}, {"x", "100%"},
      {"x", "100 Eur"}, {"y", "Silber"}, {"x", "a_b"},   {"x", "axb"}};
  int id = 0;
  for (const auto& [name, value] : stored) {
    ++id;
    auto policy = std::make_unique<LuPersVersicherung>();
    policy->Open();
    policy->Append();
    policy->FieldByName("LuPersVersPersId").SetValue(Variant(1));
    policy->FieldByName("LuPersVersArtId").SetValue(Variant(1));
    SetExtraField(*policy, name, value);
    policy->Post();
  }
  auto search = [&](const std::string& name, const std::string& value) {
    auto policy = std::make_unique<LuPersVersicherung>();
    policy->Open();
    policy->StartSearch();
    CDbTable& fields = policy->GetExtraFields();
    // The names of all kinds, sorted.
    std::vector<std::string> names;
    fields.First();
    while (!fields.Eof()) {
      names.push_back(fields.FieldByName("LuPersVersZusatzBez").AsString());
      fields.Next();
    }
    EXPECT_EQ(names, (std::vector<std::string>{"A", "B", "x", "y", "y", "z"}));
    if (!name.empty()) SetExtraField(*policy, name, value);
    policy->ExecuteSearch();
    EXPECT_FALSE(policy->SearchPending());
    std::vector<std::string> found;
    policy->First();
    while (!policy->Eof()) {
      std::string v;
      for (const std::string& row : ExtraFields(*policy)) {
        if (row.rfind(name + "=", 0) == 0) v = row.substr(name.size() + 1);
      }
      found.push_back(v);
      policy->Next();
    }
    std::sort(found.begin(), found.end());
    return found;
  };
  using Found = std::vector<std::string>;
  EXPECT_EQ(search("x", "*ro*"), (Found{"Bronze", "ro"}));
  EXPECT_EQ(search("x", "ro"), (Found{"ro"}));
  EXPECT_EQ(search("x", "A & B"), (Found{"A & B"}));
  EXPECT_EQ(search("x", "100%"), (Found{"100%"}));
  EXPECT_EQ(search("x", "a_b"), (Found{"a_b"}));
  EXPECT_EQ(search("y", "silber"), (Found{"Silber"}));
  EXPECT_EQ(search("", "").size(), stored.size());
  EXPECT_TRUE(Traced(CrLfLines({"SELECT * ", "FROM LuPersVersicherung LuPersVersicherung",
                                "WHERE LuPersVersicherung.LuPersVersZusatz LIKE "
                                "'%<FIELD ID=\"x\">100\\%</FIELD>%'",
                                ""})));
}

}  // namespace

// Closed-end funds against the private MariaDB server: the classes by name, the defaults of new
// rows, the percentages held to 0..100, the details that follow the current fund, and the
// assessments that deleting a fund marks through its shares.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "domain/LuGFonds.h"
#include "domain/LuPersGFonds.h"
#include "domain/LuWaehrungen.h"
#include "framework/CDbTableColumns.h"
#include "platform/base/Exceptions.h"
#include "tests/domain/TestFundFixture.h"

namespace {

class LuGFondsTest : public FundFixture {
 protected:
  static void SetUpTestSuite() { SetUpSuite("lugfonds"); }

  static std::unique_ptr<LuGFonds> OpenFunds() {
    auto funds = std::make_unique<LuGFonds>();
    funds->AddAllFieldsToStmt(false);
    funds->Stmt->AddSort("LuGFondsId");
    funds->Reopen();
    return funds;
  }
};

TEST_F(LuGFondsTest, EveryClassIsCreatedByItsNameAndBindsItsTable) {
  struct Case {
    const char* ClassName;
    std::function<bool(CDbTable*)> IsClass;
  };
  const Case cases[] = {
      {"LuGFondsInitiator", [](CDbTable* t) { return dynamic_cast<LuGFondsInitiator*>(t); }},
      {"LuGFonds", [](CDbTable* t) { return dynamic_cast<LuGFonds*>(t); }},
      {"LuGFondsLQ", [](CDbTable* t) { return dynamic_cast<LuGFondsLQ*>(t); }},
      {"LuGFondsStErg", [](CDbTable* t) { return dynamic_cast<LuGFondsStErg*>(t); }},
      {"LuGFondsEinzahlung", [](CDbTable* t) { return dynamic_cast<LuGFondsEinzahlung*>(t); }},
      {"LuGFondsRestwert", [](CDbTable* t) { return dynamic_cast<LuGFondsRestwert*>(t); }},
      {"LuGFondsDok", [](CDbTable* t) { return dynamic_cast<LuGFondsDok*>(t); }},
      {"LuPersGFonds", [](CDbTable* t) { return dynamic_cast<LuPersGFonds*>(t); }},
      {"LuPersGFondsLQ", [](CDbTable* t) { return dynamic_cast<LuPersGFondsLQ*>(t); }},
      {"LuPersGFondsStErg", [](CDbTable* t) { return dynamic_cast<LuPersGFondsStErg*>(t); }},
      {"LuPersGFondsEinzahlung",
       [](CDbTable* t) { return dynamic_cast<LuPersGFondsEinzahlung*>(t); }},
      {"LuPersGFondsRestwert", [](CDbTable* t) { return dynamic_cast<LuPersGFondsRestwert*>(t); }},
      {"LuPersGFondsZuPersKredit",
       [](CDbTable* t) { return dynamic_cast<LuPersGFondsZuPersKredit*>(t); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ClassName);
    UnregisterDbTableClass(c.ClassName);
    EXPECT_EQ(CreateDbTableByClassName(c.ClassName), nullptr);
  }
  LuRegisterTableClasses();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ClassName);
    std::unique_ptr<CDbTable> table = CreateDbTableByClassName(c.ClassName);
    ASSERT_NE(table, nullptr);
    EXPECT_TRUE(c.IsClass(table.get()));
    EXPECT_EQ(table->TableName, c.ClassName);
  }
  // The kinds of funds are read through a plain table object.
  EXPECT_FALSE(FindDbTableClass("LuGFondsArt"));
}

TEST_F(LuGFondsTest, NewRowsTakeTheirKeysAndDefaults) {
  auto funds = OpenFunds();
  funds->Append();
  EXPECT_EQ(funds->FieldByName("LuGFondsId").AsInteger(), 1001);
  EXPECT_EQ(funds->FieldByName("LuGFondsWhrgId").AsInteger(), 1);
  EXPECT_EQ(funds->FieldByName("LuGFondsTeilverkauf").AsInteger(), 0);
  funds->Cancel();

  // An index currency that names no currency, or none at all: the fund has no currency.
  for (const char* option : {"'CHF'", "NULL"}) {
    SCOPED_TRACE(option);
    Db().Execute(std::string("UPDATE LuParam SET LuParamWert = ") + option +
                 " WHERE LuParamId = 1");
    funds->Append();
    EXPECT_TRUE(funds->FieldByName("LuGFondsWhrgId").IsNull());
    funds->Cancel();
  }

  struct Case {
    std::function<std::unique_ptr<CDbTable>()> Create;
    const char* Key;
    const char* Flag;  // a flag that starts at 0, or nullptr
  };
  const std::vector<Case> cases = {
      {[] { return std::make_unique<LuGFondsInitiator>(); }, "LuGFondsInitiatorId", nullptr},
      {[] { return std::make_unique<LuGFondsLQ>(); }, "LuGFondsLQId", "LuGFondsLQVerkauf"},
      {[] { return std::make_unique<LuGFondsStErg>(); }, "LuGFondsStErgId", nullptr},
      {[] { return std::make_unique<LuGFondsEinzahlung>(); }, "LuGFondsEinzId", nullptr},
      {[] { return std::make_unique<LuGFondsRestwert>(); }, "LuGFondsRWId", nullptr},
      {[] { return std::make_unique<LuGFondsDok>(); }, "LuGFondsDokId", "LuGFondsDokInDB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Key);
    std::unique_ptr<CDbTable> table = c.Create();
    table->AddAllFieldsToStmt(false);
    table->Reopen();
    table->Append();
    EXPECT_EQ(table->FieldByName(c.Key).AsInteger(), 1001);
    if (c.Flag != nullptr) {
      EXPECT_EQ(table->FieldByName(c.Flag).AsInteger(), 0);
    }
    table->Cancel();
  }
}

TEST_F(LuGFondsTest, PercentagesAreHeldTo0To100) {
  Db().Execute(
      "INSERT INTO LuGFondsEinzahlung VALUES (1, 1, '2005-03-01', 50);"
      "INSERT INTO LuGFondsRestwert VALUES (1, 1, 2020, 80, 70, 60)");
  LuGFondsEinzahlung payments;
  payments.AddAllFieldsToStmt(false);
  payments.Reopen();
  LuGFondsRestwert values;
  values.AddAllFieldsToStmt(false);
  values.Reopen();
  payments.Edit();
  values.Edit();
  struct Case {
    CDbTable* Table;
    const char* Column;
    double Entered;
    double Kept;
  };
  const std::vector<Case> cases = {
      {&payments, "LuGFondsEinzWert", 101, 100},  {&payments, "LuGFondsEinzWert", -0.5, 0},
      {&values, "LuGFondsRWWert", 150, 100},      {&values, "LuGFondsRWErbschaft", -3, 0},
      {&values, "LuGFondsRWSchenkung", 120, 100}, {&values, "LuGFondsRWSchenkung", -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Column) + " " + std::to_string(c.Entered));
    TField& field = c.Table->FieldByName(c.Column);
    EXPECT_THROW(field.SetValue(Variant(c.Entered)), EAbort);
    EXPECT_EQ(field.AsFloat(), c.Kept);
  }
  // Values inside the range and an empty value are taken as they are.
  values.FieldByName("LuGFondsRWSchenkung").SetValue(Variant(100.0));
  values.FieldByName("LuGFondsRWWert").SetValue(Variant(0.0));
  values.FieldByName("LuGFondsRWErbschaft").SetValue(Variant::Null());
  values.Post();
  payments.Post();
  EXPECT_EQ(Db().Query("SELECT LuGFondsRWWert, LuGFondsRWErbschaft, LuGFondsRWSchenkung FROM "
                       "LuGFondsRestwert"),
            (FundRows{{"0", std::nullopt, "100"}}));
  EXPECT_EQ(*Db().Scalar("SELECT LuGFondsEinzWert FROM LuGFondsEinzahlung"), "0");
}

TEST_F(LuGFondsTest, TheDetailsFollowTheCurrentFund) {
  Db().Execute(
      "INSERT INTO LuGFondsLQ VALUES (1, 1, '2010-06-30', 1, 0), (2, 2, '2010-06-30', NULL, 1);"
      "INSERT INTO LuGFondsStErg VALUES (1, 1, '2010-12-31', 5);");
  auto funds = OpenFunds();
  EXPECT_EQ(funds->GetBez(), "Windpark Nord");
  EXPECT_EQ(funds->GetEnde(), 2030);
  EXPECT_EQ(funds->GetRisikoklasseId(), 3);
  EXPECT_EQ(funds->GetLQ().RecordCount(), 1);
  EXPECT_EQ(funds->GetStErg().RecordCount(), 1);
  EXPECT_EQ(funds->GetPersGFonds().RecordCount(), 2);
  EXPECT_EQ(funds->GetWhrg().FieldByName("LuWhrgKuerzel").AsString(), "EUR");
  EXPECT_EQ(funds->GetArt().FieldByName("LuGFArtBez").AsString(), "Energie");
  funds->Next();
  EXPECT_EQ(funds->GetBez(), "Schiff");
  EXPECT_EQ(funds->GetLQ().FieldByName("LuGFondsLQVerkauf").AsInteger(), 1);
  EXPECT_TRUE(funds->GetStErg().IsEmpty());
  EXPECT_EQ(funds->GetPersGFonds().FieldByName("LuPersGFondsId").AsInteger(), 102);
  EXPECT_EQ(funds->GetWhrg().FieldByName("LuWhrgKuerzel").AsString(), "USD");
  EXPECT_TRUE(funds->GetArt().IsEmpty());
}

// Deleting a fund marks, through each of its shares, the holder's assessments of the years of
// that share's tax results; the shares stay. A change of the fund's own tax result of a date marks
// the year for the holders whose shares have a tax result in it.
TEST_F(LuGFondsTest, DeletingAFundMarksTheYearsOfEachSharesTaxResults) {
  Db().Execute(
      "INSERT INTO LuPersGFonds VALUES (103, 20, 1, '2006-01-01', 100, 0);"
      "INSERT INTO LuGFondsStErg VALUES (1, 1, '2005-12-31', 5)");
  TaxResult(1, 100, "2005-12-31", 6, 100, std::nullopt);
  TaxResult(2, 100, "2008-12-31", 6, 100, std::nullopt);
  TaxResult(3, 101, "2007-12-31", 6, 100, std::nullopt);
  TaxResult(4, 102, "2001-12-31", 6, 100, std::nullopt);  // fund 2
  auto funds = OpenFunds();
  LuGFondsStErg& results = funds->GetStErg();
  results.Edit();
  results.FieldByName("LuGFondsStErgIst").SetValue(Variant(7.0));
  results.Post();
  // Share 100 (person 10) has a result of 2005, share 101 none, share 103 no results at all.
  EXPECT_EQ(Marked(), Years({{10, 2005, 2005}}));
  Db().Execute("UPDATE LuEStVeranlagung SET LuEStVeranlagungGeaendert = 0");

  funds->Delete();
  // Share 103 has no tax results: nothing for it.
  EXPECT_EQ(Marked(), Years({{10, 2005, 2008}, {20, 2007, 2007}}));
  EXPECT_EQ(*Db().Scalar("SELECT COUNT(*) FROM LuGFonds"), "1");
  EXPECT_EQ(*Db().Scalar("SELECT COUNT(*) FROM LuPersGFonds"), "4");
}

// Inside the fund's client-side transaction the holders' years wait for the commit; a rolled-back
// delete marks nothing and leaves the fund.
TEST_F(LuGFondsTest, InsideTheFundsTransactionADeleteMarksAtTheCommitOnly) {
  TaxResult(1, 100, "2005-12-31", 6, 100, std::nullopt);
  TaxResult(2, 101, "2007-12-31", 6, 100, std::nullopt);
  auto funds = OpenFunds();
  funds->StartTransaction();
  funds->Delete();
  EXPECT_EQ(*Db().Scalar("SELECT COUNT(*) FROM LuEStVeranlagung"), "0");
  funds->Rollback();
  funds->StartTransaction();
  funds->Commit();
  EXPECT_EQ(*Db().Scalar("SELECT COUNT(*) FROM LuEStVeranlagung"), "0");
  EXPECT_EQ(*Db().Scalar("SELECT COUNT(*) FROM LuGFonds"), "2");

  ASSERT_TRUE(funds->Locate("LuGFondsId", Variant(1)));
  funds->StartTransaction();
  funds->Delete();
  EXPECT_EQ(*Db().Scalar("SELECT COUNT(*) FROM LuEStVeranlagung"), "0");
  funds->Commit();
  EXPECT_EQ(Marked(), Years({{10, 2005, 2005}, {20, 2007, 2007}}));
  EXPECT_EQ(*Db().Scalar("SELECT COUNT(*) FROM LuGFonds"), "1");
  EXPECT_EQ(*Db().Scalar("SELECT COUNT(*) FROM LuPersGFonds"), "3");
}

}  // namespace

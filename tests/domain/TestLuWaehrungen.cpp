// Currencies against the private MariaDB server: the rate of a date, conversions into and out of
// the index currency, the missing-rate message, the index currency named by the option, and the
// EUR conversions of the domain routines.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

#include "domain/LuGlobalFunctions.h"
#include "domain/LuParameter.h"
#include "domain/LuWaehrungen.h"
#include "platform/base/Exceptions.h"
#include "tests/domain/TestDomainFixture.h"

namespace {

class LuWhrgTest : public DomainFixture {
 protected:
  static void SetUpTestSuite() { SetUpSuite("luwhrg"); }

  void SetUp() override {
    DomainFixture::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    // The option PrmIdxWhrg, with no user, makes EUR the index currency. USD has two rates on 1
    // March: 0.92 under key 2 and 0.95 under key 3. GBP's only rate is 0, CHF has 0 units, GBP has
    // negative units, and EUR itself has no rate.
    Db().Execute(
        "DELETE FROM LuWhrg; DELETE FROM LuWhrgKurs; DELETE FROM LuParam;"
        "DELETE FROM BsUser WHERE BsUserId > 1;"
        "INSERT INTO BsUser VALUES (2, 'anna', NULL, 'Alt', 'Anna', 1, 1);"
        "INSERT INTO LuParam (LuParamId, LuParamTyp, LuParamMitarbId, LuParamName, LuParamWert) "
        "VALUES (1, 2, NULL, 'PrmIdxWhrg', 'EUR');"
        "INSERT INTO LuWhrg VALUES (1, 'EUR', 1), (2, 'USD', 1), (3, 'JPY', 100), (4, 'CHF', 0), "
        "(5, 'GBP', -3);"
        "INSERT INTO LuWhrgKurs VALUES "
        "(1, 2, '2024-01-01', 0.9), (3, 2, '2024-03-01', 0.95), (2, 2, '2024-03-01', 0.92), "
        "(4, 2, '2024-07-01', 0.8), (5, 3, '2024-01-01', 2.5), (6, 5, '2024-01-01', 0), "
        "(7, 4, '2024-01-01', 0.96)");
    // From here the trace holds only the test's own statements.
    ClearTrace();
  }

  // An LuWhrg on the currency with this short name.
  static std::unique_ptr<LuWhrg> Currency(const std::string& kuerzel) {
    auto currency = std::make_unique<LuWhrg>();
    currency->Open();
    // EXPECT rather than ASSERT, since a helper that returns a value cannot use ASSERT; a failed
    // lookup is reported and the test carries on.
    EXPECT_TRUE(currency->Locate("LuWhrgKuerzel", Variant(kuerzel))) << kuerzel;
    return currency;
  }
};

TEST_F(LuWhrgTest, TheRateOfADateIsTheLatestNotAfterItWithTheHighestKeyOnTies) {
  std::unique_ptr<LuWhrg> usd = Currency("USD");
  struct Case {
    TDateTime Date;
    double Rate;
  };
  // Before the first rate the result is 0. On 1 March both rows share the date, so key 3 (0.95)
  // beats key 2 (0.92). A time one second past midnight still finds the 1 March rates.
  const Case cases[] = {
      {EncodeDate(2023, 12, 31), 0.0}, {EncodeDate(2024, 1, 1), 0.9},
      {EncodeDate(2024, 2, 29), 0.9},  {EncodeDateTime(2024, 3, 1, 0, 0, 1, 0), 0.95},
      {EncodeDate(2024, 6, 30), 0.95}, {EncodeDate(2024, 7, 1), 0.8},
      {EncodeDate(2030, 1, 1), 0.8},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(usd->GetRate(c.Date), c.Rate) << DateTimeToStr(c.Date);
  }
  // The query takes the latest date not after the given one, then the highest key on that date;
  // here it is checked with the last case's date.
  EXPECT_TRUE(Traced(CrLfLines(
      {"SELECT * ", "FROM LuWhrgKurs LuWhrgKurs",
       "WHERE LuWhrgKurs.LuWhrgKursId = ", "(SELECT MAX(t1a.LuWhrgKursId) as MaxId ",
       "FROM LuWhrgKurs t1a", "WHERE t1a.LuWhrgKursWhrgId = 2 AND t1a.LuWhrgKursDatum = ",
       "(SELECT MAX(t1b.LuWhrgKursDatum) as MaxDate ", "FROM LuWhrgKurs t1b",
       "WHERE t1b.LuWhrgKursWhrgId = 2 AND t1b.LuWhrgKursDatum <= '2030-01-01'", ")", ")", ""})));
}

TEST_F(LuWhrgTest, ConversionsUseTheRateAndTheUnitsOfTheCurrency) {
  const TDateTime date = EncodeDate(2024, 3, 15);
  std::unique_ptr<LuWhrg> usd = Currency("USD");
  // On 15 March USD's rate is 0.95: 100 * 0.95 = 95, and 95 / 0.95 = 100 back.
  EXPECT_DOUBLE_EQ(usd->ToIndexCurrency(date, 100), 95);
  EXPECT_DOUBLE_EQ(usd->FromIndexCurrency(date, 95), 100);
  // 100 yen are worth 2.5 in the index currency.
  std::unique_ptr<LuWhrg> jpy = Currency("JPY");
  // JPY's rate is for 100 units: 1000 / 100 * 2.5 = 25.
  EXPECT_DOUBLE_EQ(jpy->ToIndexCurrency(date, 1000), 25);
  EXPECT_DOUBLE_EQ(jpy->FromIndexCurrency(date, 25), 1000);
  // Units of 0 or less count as 1.
  std::unique_ptr<LuWhrg> chf = Currency("CHF");
  // CHF's 0 units act as 1: 100 * 0.96 = 96.
  EXPECT_DOUBLE_EQ(chf->ToIndexCurrency(date, 100), 96);
  EXPECT_DOUBLE_EQ(chf->FromIndexCurrency(date, 96), 100);
}

TEST_F(LuWhrgTest, TheIndexCurrencyAndAnEmptyObjectConvertNothing) {
  std::unique_ptr<LuWhrg> eur = Currency("EUR");
  EXPECT_EQ(eur->IndexCurrencyId(), 1);
  ClearTrace();
  // EUR has no rate at all: none is asked for.
  EXPECT_DOUBLE_EQ(eur->ToIndexCurrency(EncodeDate(2024, 3, 15), 123.45), 123.45);
  EXPECT_DOUBLE_EQ(eur->FromIndexCurrency(EncodeDate(2024, 3, 15), 123.45), 123.45);
  EXPECT_EQ(Trace().find("LuWhrgKurs"), std::string::npos);

  // An object that was never opened, and one opened on an empty table, both return the amount
  // unchanged.
  LuWhrg closed;
  EXPECT_DOUBLE_EQ(closed.ToIndexCurrency(EncodeDate(2024, 3, 15), 7), 7);
  Db().Execute("DELETE FROM LuWhrg");
  LuWhrg empty;
  empty.Open();
  EXPECT_DOUBLE_EQ(empty.FromIndexCurrency(EncodeDate(2024, 3, 15), 7), 7);
}

TEST_F(LuWhrgTest, AMissingRateRaisesTheMessage) {
  struct Case {
    const char* Kuerzel;
    TDateTime Date;
    const char* Message;
  };
  const Case cases[] = {
      {"USD", EncodeDate(2023, 12, 31),
       "Es wurde kein Kurs für USD am bwz. vor dem 31.12.2023 gefunden!"},
      // A rate of 0 is no rate; the date shows without its time of day.
      {"GBP", EncodeDateTime(2024, 6, 1, 10, 0, 0, 0),
       "Es wurde kein Kurs für GBP am bwz. vor dem 01.06.2024 gefunden!"},
  };
  for (const Case& c : cases) {
    std::unique_ptr<LuWhrg> currency = Currency(c.Kuerzel);
    // Both directions raise the same EPlain message, with the date written as day.month.year.
    EXPECT_EQ(MessageOf<EPlain>([&] { currency->ToIndexCurrency(c.Date, 1); }), c.Message);
    EXPECT_EQ(MessageOf<EPlain>([&] { currency->FromIndexCurrency(c.Date, 1); }), c.Message);
  }
}

TEST_F(LuWhrgTest, TheIndexCurrencyIsTheOneTheOptionNames) {
  // The global option names EUR, found by its short name as key 1.
  EXPECT_EQ(LuIndexCurrencyId(), Variant(1));
  EXPECT_TRUE(Traced(
      CrLfLines({"SELECT * ", "FROM LuWhrg LuWhrg", "WHERE LuWhrg.LuWhrgKuerzel = 'EUR'", ""})));
  // A user's own option names another one.
  Db().Execute("INSERT INTO LuParam VALUES (2, 2, 2, 'PrmIdxWhrg', 'USD', NULL, NULL, NULL)");
  // Anna's own row (user 2) counts only while she is logged in; before that the global EUR still
  // applies.
  EXPECT_EQ(LuIndexCurrencyId(), Variant(1));
  LogIn("anna");
  EXPECT_EQ(LuIndexCurrencyId(), Variant(2));
  EXPECT_EQ(LuWhrg().IndexCurrencyId(), 2);
  LogOut();
  // An unknown code, an empty text or NULL in the global option gives a null id, which
  // IndexCurrencyId turns into 0.
  for (const char* value : {"'XXX'", "''", "NULL"}) {
    Db().Execute(std::string("UPDATE LuParam SET LuParamWert = ") + value + " WHERE LuParamId = 1");
    EXPECT_TRUE(LuIndexCurrencyId().IsNull()) << value;
    EXPECT_EQ(LuWhrg().IndexCurrencyId(), 0) << value;
  }
  Db().Execute("DELETE FROM LuParam");
  // With no option row at all the id is null as well.
  EXPECT_TRUE(LuIndexCurrencyId().IsNull());
}

TEST_F(LuWhrgTest, NewCurrenciesAndRatesTakeTheirKeysFromTheCounters) {
  // Counters 40 and 70 give the new currency key 41 and the new rate key 71; the rate's currency
  // id relies on the 41.
  Db().Execute(
      "UPDATE BsNumberInc SET BsNumberIncValue = 40 WHERE BsNumberIncName = 'LuWhrg';"
      "UPDATE BsNumberInc SET BsNumberIncValue = 70 WHERE BsNumberIncName = 'LuWhrgKurs'");
  LuWhrg currencies;
  currencies.Open();
  currencies.Append();
  currencies.FieldByName("LuWhrgKuerzel").SetValue(Variant("SEK"));
  currencies.Post();
  LuWhrgKurs rates;
  rates.Open();
  rates.Append();
  rates.FieldByName("LuWhrgKursWhrgId").SetValue(Variant(41));
  rates.FieldByName("LuWhrgKursDatum").SetAsDateTime(EncodeDate(2024, 5, 2));
  rates.FieldByName("LuWhrgKursInIndex").SetValue(Variant(0.087));
  rates.Post();
  EXPECT_EQ(Db().Scalar("SELECT LuWhrgId FROM LuWhrg WHERE LuWhrgKuerzel = 'SEK'"), "41");
  EXPECT_EQ(Db().Scalar("SELECT LuWhrgKursId FROM LuWhrgKurs WHERE LuWhrgKursWhrgId = 41"), "71");
  std::unique_ptr<LuWhrg> sek = Currency("SEK");
  // 1000 * 0.087 = 87.
  EXPECT_DOUBLE_EQ(sek->ToIndexCurrency(EncodeDate(2024, 5, 2), 1000), 87);
}

// --- the EUR conversions of the domain routines
// ---------------------------------------------------

TEST_F(LuWhrgTest, EurConversionsWithEurAsIndexCurrencyChangeNothing) {
  // With EUR as the index currency no rate is needed.
  const TDateTime date = EncodeDate(2024, 3, 15);
  EXPECT_DOUBLE_EQ(LuEurToIndex(date, 1234.56), 1234.56);
  EXPECT_DOUBLE_EQ(LuIndexToEur(date, 1234.56), 1234.56);
}

TEST_F(LuWhrgTest, EurConversionsWithAnotherIndexCurrencyUseTheEurRate) {
  // USD becomes the index currency, and EUR gets rate 1.1 from 1 January: 100 EUR gives 110, and
  // 110 gives 100 EUR.
  Db().Execute(
      "UPDATE LuParam SET LuParamWert = 'USD' WHERE LuParamId = 1;"
      "INSERT INTO LuWhrgKurs VALUES (10, 1, '2024-01-01', 1.1)");
  EXPECT_DOUBLE_EQ(LuEurToIndex(EncodeDate(2024, 3, 15), 100), 110);
  EXPECT_DOUBLE_EQ(LuIndexToEur(EncodeDate(2024, 3, 15), 110), 100);
  // Before EUR's first rate, the missing-rate message names EUR.
  EXPECT_EQ(MessageOf<EPlain>([] { LuEurToIndex(EncodeDate(2023, 12, 31), 100); }),
            "Es wurde kein Kurs für EUR am bwz. vor dem 31.12.2023 gefunden!");
  // EUR is found by its short name.
  EXPECT_TRUE(Traced(
      CrLfLines({"SELECT * ", "FROM LuWhrg LuWhrg", "WHERE LuWhrg.LuWhrgKuerzel = 'EUR'", ""})));
  // Without a currency EUR the amounts stay as they are.
  Db().Execute("DELETE FROM LuWhrg WHERE LuWhrgId = 1");
  EXPECT_DOUBLE_EQ(LuEurToIndex(EncodeDate(2023, 12, 31), 100), 100);
  EXPECT_DOUBLE_EQ(LuIndexToEur(EncodeDate(2023, 12, 31), 100), 100);
}

// While a pass cache is open, the option and the euro's rate of a date are read once, whichever
// direction converts; a change written through the table objects, the next pass and a read
// without a pass see the database again.
TEST_F(LuWhrgTest, APassReadsTheOptionAndTheRateOnceUntilSomethingChanges) {
  Db().Execute(
      "UPDATE LuParam SET LuParamWert = 'USD' WHERE LuParamId = 1;"
      "INSERT INTO LuWhrgKurs VALUES (10, 1, '2024-01-01', 1.1)");
  const TDateTime date = EncodeDate(2024, 3, 15);
  // Counts the option reads and the EUR lookups in the trace so far.
  const auto reads = [this] {
    return std::make_pair(CountOccurrences("FROM LuParam", Trace()),
                          CountOccurrences("LuWhrgKuerzel = 'EUR'", Trace()));
  };
  {
    LuPassCache pass;
    EXPECT_DOUBLE_EQ(LuEurToIndex(date, 100), 110);
    EXPECT_DOUBLE_EQ(LuIndexToEur(date, 110), 100);
    EXPECT_DOUBLE_EQ(LuEurToIndex(date, 200), 220);
    EXPECT_EQ(LuGetParamText("PrmIdxWhrg"), "USD");
    // Three conversions in both directions plus the option read cost one read of each.
    EXPECT_EQ(reads(), std::make_pair(1, 1)) << Trace();
    // A change made elsewhere is not seen during the pass ...
    Db().Execute("UPDATE LuWhrgKurs SET LuWhrgKursInIndex = 1.2 WHERE LuWhrgKursId = 10");
    EXPECT_DOUBLE_EQ(LuEurToIndex(date, 100), 110);
    // ... one written through the table objects is.
    auto rates = std::make_unique<LuWhrgKurs>();
    rates->Open();
    ASSERT_TRUE(rates->Locate("LuWhrgKursId", Variant(10)));
    rates->Edit();
    rates->FieldByName("LuWhrgKursInIndex").SetValue(Variant(1.25));
    rates->Post();
    // Posting through LuWhrgKurs drops the kept rate: 100 * 1.25 = 125.
    EXPECT_DOUBLE_EQ(LuEurToIndex(date, 100), 125);
    // A missing rate raises its message every time and is not kept.
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(MessageOf<EPlain>([] { LuEurToIndex(EncodeDate(2023, 12, 31), 100); }),
                "Es wurde kein Kurs für EUR am bwz. vor dem 31.12.2023 gefunden!");
    }
  }
  Db().Execute("UPDATE LuWhrgKurs SET LuWhrgKursInIndex = 1.5 WHERE LuWhrgKursId = 10");
  // With the pass closed, the outside change to 1.5 shows: 100 * 1.5 = 150.
  EXPECT_DOUBLE_EQ(LuEurToIndex(date, 100), 150);
  {
    LuPassCache pass;
    EXPECT_DOUBLE_EQ(LuEurToIndex(date, 100), 150);
    Db().Execute("UPDATE LuParam SET LuParamWert = 'EUR' WHERE LuParamId = 1");
    // The option changed outside the table objects is not seen until the next pass.
    EXPECT_EQ(LuGetParamText("PrmIdxWhrg"), "USD");
  }
  {
    LuPassCache pass;
    EXPECT_EQ(LuGetParamText("PrmIdxWhrg"), "EUR");
    // With EUR as the index currency again, the amount is unchanged.
    EXPECT_DOUBLE_EQ(LuEurToIndex(date, 100), 100);
  }
  // Without a pass every read runs its own SELECT.
  ClearTrace();
  LuGetParamText("PrmIdxWhrg");
  LuGetParamText("PrmIdxWhrg");
  EXPECT_EQ(CountOccurrences("FROM LuParam", Trace()), 2);
}

}  // namespace

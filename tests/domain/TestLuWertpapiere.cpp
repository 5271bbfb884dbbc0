// Securities and their prices against the private MariaDB server: the price of a date (ties,
// quote currencies), the checks of a new security row, and the price-limit follow-ups of the
// holdings (crossed or not, deferred to the commit, updated by a second crossing the same day).
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "domain/LuWertpapiere.h"
#include "framework/CStatementDefinition.h"
#include "platform/base/Exceptions.h"
#include "tests/domain/TestDomainFixture.h"

namespace {

using Rows = std::vector<std::vector<std::optional<std::string>>>;

// Currencies: EUR the index currency, 1 USD = 0.8 EUR, 1 CHF = 1.25 EUR. Securities: 1 in USD,
// 2 without currency, 3 in EUR. Person 10 (adviser 1) and person 20 (no adviser) each have a
// depot.
class SecuritiesFixture : public DomainFixture {
 protected:
  // Empties the tables in an order where the rows that refer to others go first: done follow-ups,
  // then follow-ups, then turnovers, then holdings, then prices, then securities. Currency 1 and
  // parameter 1 are kept. The LuW counters are set to 100, so new securities and prices get keys
  // from 101 on. The later tests rely on this when they expect keys 101 to 103.
  void SetUp() override {
    DomainFixture::SetUp();
    // Without a database, or after a failed base setup, the inserts below must not run.
    if (HasFatalFailure() || IsSkipped()) return;
    Db().Execute(
        "DELETE FROM LuBenutzerWVLErl; DELETE FROM LuBenutzerWVL;"
        "DELETE FROM LuPersWertpapierUmsatz; DELETE FROM LuPersWertpapier;"
        "DELETE FROM LuWertpapierKurs; DELETE FROM LuWertpapier; DELETE FROM LuWPArt;"
        "DELETE FROM LuPersKto; DELETE FROM LuPerson; DELETE FROM LuWhrgKurs;"
        "DELETE FROM LuWhrg WHERE LuWhrgId > 1; DELETE FROM LuParam WHERE LuParamId > 1;"
        "INSERT INTO LuWhrg VALUES (2, 'USD', 1), (3, 'CHF', 1);"
        "INSERT INTO LuWhrgKurs VALUES (1, 2, '2020-01-01', 0.8), (2, 3, '2020-01-01', 1.25);"
        "INSERT INTO LuPerson (LuPersonId, LuPersonName, LuPersonMitarbId) VALUES"
        " (10, 'Huber', 1), (20, 'Maier', NULL);"
        "INSERT INTO LuPersKto (LuPersKtoId, LuPersKtoPersId, LuPersKtoNr, LuPersKtoTypId)"
        " VALUES (100, 10, 'D-100', 2), (200, 20, 'D-200', 2);"
        "INSERT INTO LuWPArt VALUES (1, 'Rentenfonds', 1, 0), (2, 'Aktienfonds', 0, 1);"
        "INSERT INTO LuWertpapier (LuWPId, LuWPBez, LuWPWhrgId) VALUES"
        " (1, 'Fonds USD', 2), (2, 'Fonds ohne', NULL), (3, 'Fonds EUR', 1);"
        "UPDATE BsNumberInc SET BsNumberIncValue = 100 WHERE BsNumberIncName LIKE 'LuW%';"
        "UPDATE BsNumberInc SET BsNumberIncValue = 50 WHERE BsNumberIncName LIKE 'LuBenutzer%'");
    // Removes the trace after the seeding, so that Traced finds only statements sent by the test
    // itself.
    ClearTrace();
  }

  // Reads the one security with key `id`. An id that no row has, such as 0, gives an object
  // without rows, which can then take appended rows.
  static std::unique_ptr<LuWertpapier> OpenSecurity(int id) {
    auto security = std::make_unique<LuWertpapier>();
    security->AddAllFieldsToStmt(false);
    // The condition below names the literal Val_Id rather than the value, so the literal has to be
    // set under that name.
    security->Stmt->SetLiteral("Val_Id", Variant(id));
    security->Stmt->AddCondition("LuWPId", "=", "Val_Id");
    security->Reopen();
    return security;
  }

  // A price object with every column and no rows of its own.
  static std::unique_ptr<LuWertpapierKurs> OpenPrices() {
    // Every key is either from the seed or at least 101, so the condition on key 0 matches no row.
    // The object starts empty and shows only what is appended to it.
    auto prices = std::make_unique<LuWertpapierKurs>();
    prices->AddAllFieldsToStmt(false);
    prices->Stmt->SetLiteral("Val_None", Variant(0));
    prices->Stmt->AddCondition("LuWPKursId", "=", "Val_None");
    prices->Reopen();
    return prices;
  }

  // The ask is always the bid plus 2. Without `quoteCurrency` the price's currency stays Null,
  // which GetKurs treats as the security's own currency. Post is what sets off the limit check in
  // the tests below.
  static void AppendPrice(LuWertpapierKurs& prices, int security, const char* date, double bid,
                          std::optional<int> quoteCurrency = std::nullopt) {
    prices.Append();
    prices.FieldByName("LuWPKursWPId").SetValue(Variant(security));
    // The date is given as text in the day.month.year form.
    prices.FieldByName("LuWPKursDatum").SetAsString(date);
    prices.FieldByName("LuWPKursAnkauf").SetValue(Variant(bid));
    prices.FieldByName("LuWPKursVerkauf").SetValue(Variant(bid + 2));
    if (quoteCurrency) prices.FieldByName("LuWPKursWhrgId").SetValue(Variant(*quoteCurrency));
    prices.Post();
  }

  // Holding `id` of security 1 in depot `depot` watching the limits when `watch`.
  static void AddHolding(int id, int depot, int watch, const char* lower, const char* upper) {
    // `lower` and `upper` go into the SQL as raw text, so passing "NULL" stores a Null limit. The
    // holding is always of security 1, which is quoted in USD.
    Db().Execute(
        "INSERT INTO LuPersWertpapier (LuPersWPId, LuPersWPKtoId, LuPersWPWPId, "
        "LuPersWPKursgrenzen, LuPersWPKursuntergrenze, LuPersWPKursobergrenze) VALUES (" +
        std::to_string(id) + ", " + std::to_string(depot) + ", 1, " + std::to_string(watch) + ", " +
        lower + ", " + upper + ")");
  }

  // Rows are sorted by holding, then by date. The tests index the columns by position: 2 is the
  // holding and 8 is the text.
  static Rows FollowUps() {
    return Db().Query(
        "SELECT LuBenutzerWVLUserId, LuBenutzerWVLPersId, LuBenutzerWVLBetId, "
        "LuBenutzerWVLBetTyp, LuBenutzerWVLArtId, LuBenutzerWVLIntervallId, "
        "LuBenutzerWVLDatumVon, LuBenutzerWVLBetreff, LuBenutzerWVLText FROM LuBenutzerWVL "
        "ORDER BY LuBenutzerWVLBetId, LuBenutzerWVLDatumVon");
  }
};

class LuWertpapierTest : public SecuritiesFixture {
 protected:
  // The prefix gives this suite a scratch database of its own.
  static void SetUpTestSuite() { SetUpSuite("luwp"); }
};

// Worked case for key 4: 100 CHF × 1.25 = 125 EUR, and 125 / 0.8 = 156.25 USD. Security 2 has no
// currency, so it stops at EUR: a bid of 100 gives 125 and an ask of 104 gives 130. Keys 3 and 2
// share the latest date, and key 3 is inserted first, so only the higher key can decide the tie.
TEST_F(LuWertpapierTest, ThePriceOfADateIsTheLatestInTheSecuritysCurrency) {
  // Prices: id, security, date, bid, ask, quote currency.
  Db().Execute(
      "INSERT INTO LuWertpapierKurs VALUES"
      " (1, 1, '2024-01-10', 10, 11, NULL),"
      " (3, 1, '2024-02-01', 30, 31, 2),"  // same latest date, higher key: this one
      " (2, 1, '2024-02-01', 20, 21, 2),"
      " (4, 1, '2024-03-01', 100, 0, 3),"    // in CHF: 125 EUR = 156.25 USD; ask 0 stays
      " (5, 2, '2024-01-10', 100, 104, 3),"  // no security currency: CHF into EUR
      " (6, 3, '2024-01-10', 7.5, NULL, NULL),"
      " (7, 1, '2024-06-01', 50, 60, NULL)");
  struct Case {
    int Security;
    TDateTime Date;
    double Bid;
    double Ask;
  };
  const Case cases[] = {
      {1, EncodeDate(2024, 1, 9), 0, 0},        // nothing yet
      {1, EncodeDate(2024, 1, 31), 10, 11},     // no quote currency: as it is
      {1, EncodeDate(2024, 2, 1), 30, 31},      // quoted in its own currency, tie by key
      {1, EncodeDate(2024, 5, 31), 156.25, 0},  // CHF through EUR into USD
      {1, EncodeDateTime(2024, 6, 1, 18, 0, 0, 0), 50, 60},  // the date counts, not the time
      {2, EncodeDate(2024, 2, 1), 125, 130},  // without own currency: the index currency
      {3, EncodeDate(2024, 2, 1), 7.5, 0},    // a Null ask counts as 0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.Security) + " " + DateToStr(c.Date));
    auto security = OpenSecurity(c.Security);
    // The ask starts at -1, so the checks show that GetKurs overwrites it even when there is no
    // price (result 0).
    double ask = -1;
    EXPECT_DOUBLE_EQ(security->GetKurs(ask, c.Date), c.Bid);
    EXPECT_DOUBLE_EQ(ask, c.Ask);
  }
  // Only the statement of the last case is checked. It takes the newest date on or before the
  // asked date, then the highest key of that date. The literal carries the date alone.
  EXPECT_TRUE(Traced(CrLfLines(
      {"SELECT LuWertpapierKurs.LuWPKursId as LuWPKursId,LuWertpapierKurs.LuWPKursWPId as "
       "LuWPKursWPId,LuWertpapierKurs.LuWPKursDatum as LuWPKursDatum,"
       "LuWertpapierKurs.LuWPKursAnkauf as LuWPKursAnkauf,LuWertpapierKurs.LuWPKursVerkauf as "
       "LuWPKursVerkauf,LuWertpapierKurs.LuWPKursWhrgId as LuWPKursWhrgId ",
       "FROM LuWertpapierKurs LuWertpapierKurs",
       "WHERE LuWertpapierKurs.LuWPKursId = ", "(SELECT MAX(t1a.LuWPKursId) as MaxId ",
       "FROM LuWertpapierKurs t1a", "WHERE t1a.LuWPKursWPId = 3 AND t1a.LuWPKursDatum = ",
       "(SELECT MAX(t1b.LuWPKursDatum) as MaxDate ", "FROM LuWertpapierKurs t1b",
       "WHERE t1b.LuWPKursWPId = 3 AND t1b.LuWPKursDatum <= '2024-02-01'", ")", ")", ""})));
}

TEST_F(LuWertpapierTest, AMissingRateOfTheQuoteCurrencyIsReported) {
  // The only CHF rate starts on 2020-01-01, so a CHF price from 2019 has no rate on or before its
  // date.
  Db().Execute("INSERT INTO LuWertpapierKurs VALUES (1, 1, '2019-06-01', 10, 11, 3)");
  auto security = OpenSecurity(1);
  double ask = 0;
  EXPECT_EQ(MessageOf<EPlain>([&] { security->GetKurs(ask, EncodeDate(2019, 7, 1)); }),
            "Es wurde kein Kurs für CHF am bwz. vor dem 01.07.2019 gefunden!");
}

TEST_F(LuWertpapierTest, ANewSecurityTakesACounterKeyAndKeepsOnlyTheColumnsOfItsType) {
  // Key 0 matches nothing: the object starts empty, and each pass appends one new row.
  auto security = OpenSecurity(0);
  struct Case {
    int Type;
    const char* Expected;  // LuWPZinssatz, LuWPRegionId
  };
  // Type 1 keeps only the rate and type 2 only the region. Type 9 has no LuWPArt row, and both
  // columns are kept.
  for (const Case& c : {Case{1, "3.5|"}, Case{2, "|7"}, Case{9, "3.5|7"}}) {
    SCOPED_TRACE(c.Type);
    security->Append();
    security->FieldByName("LuWPBez").SetValue(Variant("Neu"));
    security->FieldByName("LuWPArtId").SetValue(Variant(c.Type));  // 9: no such type
    security->FieldByName("LuWPZinssatz").SetValue(Variant(3.5));
    security->FieldByName("LuWPRegionId").SetValue(Variant(7));
    security->Post();
    // After Post, GetId gives the counter key of the row just written.
    const int id = security->GetId();
    const Rows rows = Db().Query(
        "SELECT LuWPKursupdate, CONCAT(COALESCE(LuWPZinssatz, ''), '|', COALESCE(LuWPRegionId, "
        "'')) FROM LuWertpapier WHERE LuWPId = " +
        std::to_string(id));
    EXPECT_EQ(rows, (Rows{{"0", c.Expected}}));
  }
  // Three appends drew three keys from the counter that was set to 100.
  EXPECT_EQ(Db().Query("SELECT MIN(LuWPId), MAX(LuWPId) FROM LuWertpapier WHERE LuWPId > 3"),
            (Rows{{"101", "103"}}));
}

// The values are read right after SetValue, so clamping to 0..100 already happens when the field
// is set, not when the row is posted. Null passes unchanged.
TEST_F(LuWertpapierTest, PercentagesOutsideTheirRangeTakeTheNearerBound) {
  auto security = OpenSecurity(3);
  security->Edit();
  struct Case {
    const char* Column;
    Variant Entered;
    Variant Expected;
  };
  const Case cases[] = {
      {"LuWPZinssatz", Variant(120.0), Variant(100.0)},
      {"LuWPZinssatz", Variant(-1.0), Variant(0.0)},
      {"LuWPZinssatz", Variant(4.25), Variant(4.25)},
      {"LuWPZinssatz", Variant::Null(), Variant::Null()},
      {"LuWPAusgabeaufschlag", Variant(100.5), Variant(100.0)},
      {"LuWPAusgabeaufschlag", Variant(-0.01), Variant(0.0)},
      {"LuWPAusgabeaufschlag", Variant(5.0), Variant(5.0)},
  };
  for (const Case& c : cases) {
    security->FieldByName(c.Column).SetValue(c.Entered);
    const Variant value = security->FieldByName(c.Column).Value();
    if (c.Expected.IsNull()) {
      EXPECT_TRUE(value.IsNullOrEmpty()) << c.Column;
    } else {
      EXPECT_DOUBLE_EQ(value.ToDouble(), c.Expected.ToDouble()) << c.Column;
    }
  }
  // Cancel drops the edit, so security 3 is unchanged for the other tests.
  security->Cancel();
}

// --- price limits --------------------------------------------------------------------------------

class LuWertpapierKursTest : public SecuritiesFixture {
 protected:
  static void SetUpTestSuite() { SetUpSuite("luwpkurs"); }
};

// Against a bid of 95.5, holding 1 is below 100 and crossed. Holding 2 is skipped because it does
// not watch. Holding 3 lies within 90..200. Holding 4 is above its upper limit of 95. The user
// column is the person's adviser, Null for person 20. The text uses a decimal comma, and a Null
// limit prints as nothing before the currency.
TEST_F(LuWertpapierKursTest, APriceOutsideTheLimitsOfAWatchingHoldingCreatesOneFollowUp) {
  AddHolding(1, 100, 1, "100", "200");  // watches: 95.5 is below
  AddHolding(2, 100, 0, "100", "200");  // does not watch
  AddHolding(3, 100, 1, "90", "200");   // within its limits
  AddHolding(4, 200, 1, "NULL", "95");  // person without adviser, above the upper limit
  auto prices = OpenPrices();
  // Opening the price object sends statements of its own; clearing the trace here leaves only
  // those caused by the append.
  ClearTrace();
  AppendPrice(*prices, 1, "15.03.2024", 95.5);
  EXPECT_EQ(FollowUps(),
            (Rows{{"1", "10", "1", "3", "7", "1", "2024-03-15", "Über-/Unterschreitung Kursgrenzen",
                   "aktueller Kurs: 95,5 USD\r\nMinimalkurs: 100 USD\r\nMaximalkurs: 200 USD"},
                  {std::nullopt, "20", "4", "3", "7", "1", "2024-03-15",
                   "Über-/Unterschreitung Kursgrenzen",
                   "aktueller Kurs: 95,5 USD\r\nMinimalkurs:  USD\r\nMaximalkurs: 95 USD"}}));
  // Besides the watch flag, the holding query compares the bid in SQL. A Null lower limit makes
  // its side unknown, so holding 4 is matched only through its upper limit.
  EXPECT_TRUE(Traced(CrLfLines(
      {"SELECT LuPersWertpapier.LuPersWPId as LuPersWPId,LuPersWertpapier.LuPersWPKtoId as "
       "LuPersWPKtoId,LuPersWertpapier.LuPersWPWPId as LuPersWPWPId,"
       "LuPersWertpapier.LuPersWPSparIntervall as LuPersWPSparIntervall,"
       "LuPersWertpapier.LuPersWPBeginn as LuPersWPBeginn,LuPersWertpapier.LuPersWPEnde as "
       "LuPersWPEnde,LuPersWertpapier.LuPersWPZahlungsdatum as LuPersWPZahlungsdatum,"
       "LuPersWertpapier.LuPersWPZahlungsTag as LuPersWPZahlungsTag,"
       "LuPersWertpapier.LuPersWPSparbetrag as LuPersWPSparbetrag,"
       "LuPersWertpapier.LuPersWPAusgabeaufschlag as LuPersWPAusgabeaufschlag,"
       "LuPersWertpapier.LuPersWPGenUmsaetze as LuPersWPGenUmsaetze,"
       "LuPersWertpapier.LuPersWPKursgrenzen as LuPersWPKursgrenzen,"
       "LuPersWertpapier.LuPersWPKursuntergrenze as LuPersWPKursuntergrenze,"
       "LuPersWertpapier.LuPersWPKursobergrenze as LuPersWPKursobergrenze,LuPerson.LuPersonId "
       "as PersId,LuPerson.LuPersonMitarbId as UserId ",
       "FROM LuPersWertpapier LuPersWertpapier INNER JOIN LuPersKto LuPersKto INNER JOIN "
       "LuPerson LuPerson ON  LuPersKto.LuPersKtoPersId=LuPerson.LuPersonId ON  "
       "LuPersWertpapier.LuPersWPKtoId=LuPersKto.LuPersKtoId",
       "WHERE LuPersWertpapier.LuPersWPWPId = 1 AND LuPersWertpapier.LuPersWPKursgrenzen = 1 "
       "AND ( LuPersWertpapier.LuPersWPKursuntergrenze > 95.5 OR "
       "LuPersWertpapier.LuPersWPKursobergrenze < 95.5 )",
       ""})));

  // A second crossing price of the same date updates the text; the follow-up without adviser
  // is found again by its empty user.
  // Holding 3 is crossed now as well, holding 4 not.
  AppendPrice(*prices, 1, "15.03.2024", 80);
  // A bid of 80 crosses holding 1 again (its same-day row is updated) and now holding 3 (90 > 80,
  // a new row). Holding 4 is not crossed, since 80 is not above 95 and its lower limit is Null.
  // The sort order puts the rows as holdings 1, 3, 4.
  Rows rows = FollowUps();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0][8], "aktueller Kurs: 80 USD\r\nMinimalkurs: 100 USD\r\nMaximalkurs: 200 USD");
  EXPECT_EQ(rows[1][2], "3");
  EXPECT_EQ(rows[2][8], "aktueller Kurs: 95,5 USD\r\nMinimalkurs:  USD\r\nMaximalkurs: 95 USD");
  // 120 is within the limits of holdings 1 and 3 but above 95 for holding 4. Holding 4's row of
  // that day is updated, matched with a Null user, and no fourth row appears.
  AppendPrice(*prices, 1, "15.03.2024", 120);
  rows = FollowUps();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[2][8], "aktueller Kurs: 120 USD\r\nMinimalkurs:  USD\r\nMaximalkurs: 95 USD");

  // Another day is another follow-up; a holding whose limits hold gets none.
  AppendPrice(*prices, 1, "18.03.2024", 150);
  // 99 crosses holding 1 (below 100) and holding 4, but not holding 3 (above 90).
  AppendPrice(*prices, 1, "19.03.2024", 99);
  EXPECT_EQ(Db().Query("SELECT LuBenutzerWVLBetId, LuBenutzerWVLDatumVon FROM LuBenutzerWVL "
                       "ORDER BY 1, 2"),
            (Rows{{"1", "2024-03-15"},
                  {"1", "2024-03-19"},
                  {"3", "2024-03-15"},
                  {"4", "2024-03-15"},
                  {"4", "2024-03-18"},
                  {"4", "2024-03-19"}}));
}

// 130 CHF = 162.5 EUR = 203.125 USD, which is above 160. The text still shows 130 CHF, while the
// limits show in USD.
TEST_F(LuWertpapierKursTest, TheLimitsAreComparedInTheSecuritysCurrency) {
  AddHolding(1, 100, 1, "150", "160");
  auto prices = OpenPrices();
  // 100 CHF = 125 EUR = 156.25 USD: within; the text shows the price as quoted.
  AppendPrice(*prices, 1, "15.03.2024", 100, 3);
  EXPECT_TRUE(FollowUps().empty());
  AppendPrice(*prices, 1, "16.03.2024", 130, 3);  // 203.13 USD
  EXPECT_EQ(Db().Query("SELECT LuBenutzerWVLText FROM LuBenutzerWVL"),
            (Rows{{"aktueller Kurs: 130 CHF\r\nMinimalkurs: 150 USD\r\nMaximalkurs: 160 USD"}}));
  // A price without bid or date checks nothing.
  prices->Append();
  prices->FieldByName("LuWPKursWPId").SetValue(Variant(1));
  prices->FieldByName("LuWPKursDatum").SetAsString("17.03.2024");
  prices->Post();
  EXPECT_EQ(Db().Query("SELECT COUNT(*) FROM LuBenutzerWVL"), (Rows{{"1"}}));
}

TEST_F(LuWertpapierKursTest, InsideATransactionTheLimitsAreCheckedAtTheCommit) {
  AddHolding(1, 100, 1, "100", "200");
  auto prices = OpenPrices();
  // Inside the transaction each posted price key is only queued; follow-ups are written at Commit.
  prices->StartTransaction();
  AppendPrice(*prices, 1, "15.03.2024", 95);
  AppendPrice(*prices, 1, "16.03.2024", 96);
  AppendPrice(*prices, 1, "17.03.2024", 150);  // within the limits
  // Edited twice: checked once.
  prices->Edit();
  prices->FieldByName("LuWPKursAnkauf").SetValue(Variant(97.0));
  prices->Post();
  EXPECT_EQ(prices->PendingKeys(), (std::vector<std::string>{"101", "102", "103"}));
  EXPECT_TRUE(FollowUps().empty());
  // The commit's checks must leave the current row where it was.
  prices->SetRecNo(1);
  const int recNo = prices->RecNo();
  prices->Commit();
  EXPECT_EQ(prices->RecNo(), recNo);
  EXPECT_TRUE(prices->PendingKeys().empty());
  EXPECT_EQ(Db().Query("SELECT LuBenutzerWVLDatumVon FROM LuBenutzerWVL ORDER BY 1"),
            (Rows{{"2024-03-15"}, {"2024-03-16"}, {"2024-03-17"}}));

  // A rolled-back transaction checks nothing, also not with the next one.
  Db().Execute("DELETE FROM LuBenutzerWVL");
  // The rolled-back price is neither checked nor kept. The empty transaction after it finds no
  // queued key left over, and only the three committed prices stay in the table.
  prices->StartTransaction();
  AppendPrice(*prices, 1, "20.03.2024", 50);
  prices->Rollback();
  EXPECT_TRUE(prices->PendingKeys().empty());
  prices->StartTransaction();
  prices->Commit();
  EXPECT_TRUE(FollowUps().empty());
  EXPECT_EQ(Db().Query("SELECT COUNT(*) FROM LuWertpapierKurs"), (Rows{{"3"}}));
}

}  // namespace

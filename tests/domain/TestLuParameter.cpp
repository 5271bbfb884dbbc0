// The options against the private MariaDB server: a user's row beats the global row, empty values
// count as unset, every read runs its own SELECT, the validation of values by their type, moving
// an option to another user, and the labels from lookup tables named by option rows.
#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "domain/LuParameter.h"
#include "framework/CDbObjects.h"
#include "platform/base/Exceptions.h"
#include "tests/domain/TestDomainFixture.h"

namespace {

// Every test starts from the same option rows: PrmA has a global row (10) and anna's row (11),
// PrmLeerFuerAnna has a global value under an empty row of anna, rows 20 to 24 hold texts for the
// typed readers, and the LuParam counter stands at 100, so the first new row gets key 101.
class LuParamTest : public DomainFixture {
 protected:
  static void SetUpTestSuite() { SetUpSuite("luparam"); }

  void SetUp() override {
    DomainFixture::SetUp();
    // When the base fixture has failed or skipped the test, nothing is seeded and the test body is
    // left to its own skip or failure.
    if (HasFatalFailure() || IsSkipped()) return;
    // Users above 1 and all option rows are deleted and written again, so that a value changed by
    // one test never reaches the next.
    Db().Execute(
        "DELETE FROM BsUser WHERE BsUserId > 1;"
        "INSERT INTO BsUser VALUES (2, 'anna', NULL, 'Alt', 'Anna', 1, 1), "
        "(3, 'bernd', NULL, 'Bau', 'Bernd', 1, 0);"
        "DELETE FROM LuParam;"
        "INSERT INTO LuParam (LuParamId, LuParamTyp, LuParamMitarbId, LuParamName, LuParamWert) "
        "VALUES (10, 2, NULL, 'PrmA', 'global'), (11, 2, 2, 'PrmA', 'anna'), "
        "(12, 0, NULL, 'PrmLeer', ''), (13, 0, NULL, 'PrmNull', NULL), "
        "(14, 2, 2, 'PrmNurAnna', 'nur anna'), "
        "(15, 2, NULL, 'PrmLeerFuerAnna', 'global'), (16, 2, 2, 'PrmLeerFuerAnna', ''), "
        "(20, 1, NULL, 'PrmJa', 'True'), (21, 1, NULL, 'PrmNein', 'false'), "
        "(22, 0, NULL, 'PrmZahl', '42'), (23, 6, NULL, 'PrmKomma', '1500,5'), "
        "(24, 0, NULL, 'PrmKaputt', 'zwölf');"
        "UPDATE BsNumberInc SET BsNumberIncValue = 100 WHERE BsNumberIncName = 'LuParam'");
    // Clearing after the seeding leaves in the trace only the statements that the test itself
    // causes.
    ClearTrace();
  }

  // The stored value of option row `id`; "(no row)" when it is missing, "NULL" for a null value.
  static std::string Stored(int id, const std::string& column = "LuParamWert") {
    // COALESCE turns a null value into the text NULL and value_or turns a missing row into "(no
    // row)", so one string comparison tells the three cases apart; `column` is put into the SQL as
    // given and comes only from these tests.
    return Db()
        .Scalar("SELECT COALESCE(" + column +
                ", 'NULL') FROM LuParam WHERE LuParamId = " + std::to_string(id))
        .value_or("(no row)");
  }

  // An LuParam on all rows with the cursor on row `id`.
  static std::unique_ptr<LuParam> OpenAt(int id) {
    auto param = std::make_unique<LuParam>();
    param->Open();
    // A failed Locate is reported with its id, but the object is still returned with its cursor
    // wherever Locate left it.
    EXPECT_TRUE(param->Locate("LuParamId", Variant(id))) << id;
    return param;
  }
};

// --- reading
// ---------------------------------------------------------------------------------------

TEST_F(LuParamTest, ReadValuePrefersTheUsersRowAndFallsBackToTheGlobalOne) {
  struct Case {
    const char* Name;
    // User 0 stands for nobody logged in, so only a global row can answer.
    int UserId;
    // A stored null (PrmNull) reads as the empty string, while a missing row (PrmFehlt) or a
    // missing user row without a global one reads as Null.
    std::optional<std::string> Value;  // nullopt: Null
  };
  const Case cases[] = {
      {"PrmA", 2, "anna"},
      {"PrmA", 3, "global"},
      {"PrmA", 0, "global"},  // nobody logged in: the global row
      {"PrmNurAnna", 3, std::nullopt},
      {"PrmFehlt", 2, std::nullopt},
      {"PrmLeer", 0, ""},
      {"PrmNull", 0, ""},
      // The user's own row counts even when its value is empty: the option is unset for anna.
      {"PrmLeerFuerAnna", 2, ""},
      {"PrmLeerFuerAnna", 3, "global"},
  };
  // One object asked again and again, and a fresh one per read through LuGetParam.
  LuParam param;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Name) + " for user " + std::to_string(c.UserId));
    // The same object reused across all cases must give what a fresh object gives, so no earlier
    // read may leave anything behind that changes a later one.
    for (const Variant& value : {param.ReadValue(c.Name, c.UserId), LuGetParam(c.Name, c.UserId)}) {
      if (c.Value) {
        // The value must be a string variant, not just something that converts to the expected
        // text.
        ASSERT_TRUE(value.IsString());
        EXPECT_EQ(value.ToString(), *c.Value);
      } else {
        EXPECT_TRUE(value.IsNull());
      }
    }
  }
}

TEST_F(LuParamTest, ReadValueSelectsTheThreeColumnsOfTheUserAndTheGlobalRows) {
  EXPECT_EQ(LuGetParam("PrmA", 2).ToString(), "anna");
  // One SELECT fetches name, user and value of both the user's row and the global row; choosing
  // between them happens after the read, not in the WHERE clause.
  EXPECT_TRUE(
      Traced(CrLfLines({"SELECT LuParam.LuParamName as LuParamName,LuParam.LuParamMitarbId as "
                        "LuParamMitarbId,LuParam.LuParamWert as LuParamWert ",
                        "FROM LuParam LuParam",
                        "WHERE LuParam.LuParamName = 'PrmA' AND ( LuParam.LuParamMitarbId = 2 OR "
                        "LuParam.LuParamMitarbId  IS NULL )",
                        ""})));
}

TEST_F(LuParamTest, EveryReadRunsItsOwnSelect) {
  const std::string select =
      CrLfLines({"SELECT LuParam.LuParamName as LuParamName,LuParam.LuParamMitarbId as "
                 "LuParamMitarbId,LuParam.LuParamWert as LuParamWert ",
                 "FROM LuParam LuParam",
                 "WHERE LuParam.LuParamName = 'PrmA' AND ( LuParam.LuParamMitarbId = 0 OR "
                 "LuParam.LuParamMitarbId  IS NULL )",
                 ""});
  LuParam param;
  EXPECT_EQ(param.ReadValue("PrmA", 0).ToString(), "global");
  Db().Execute("UPDATE LuParam SET LuParamWert = 'neu' WHERE LuParamId = 10");
  EXPECT_EQ(param.ReadValue("PrmA", 0).ToString(), "neu");
  EXPECT_EQ(LuGetParam("PrmA", 0).ToString(), "neu");
  // Three SELECTs: two from ReadValue and one from LuGetParam, all with user 0 and so with the
  // same text; the second read seeing 'neu' shows that nothing is cached between reads.
  EXPECT_EQ(TracedCount(select), 3);
}

TEST_F(LuParamTest, NothingIsReadWhileARowIsEdited) {
  std::unique_ptr<LuParam> param = OpenAt(10);
  param->Edit();
  ClearTrace();
  // In edit state ReadValue gives Null without going to the server, so the row being edited is not
  // moved by a read.
  EXPECT_TRUE(param->ReadValue("PrmA", 0).IsNull());
  EXPECT_EQ(Trace().find("SELECT"), std::string::npos);
  param->Cancel();
}

TEST_F(LuParamTest, ReadersTakeTheCurrentUsersValueAndCountEmptyAsUnset) {
  // LogIn decides which user the readers without a user id ask for; after LogOut they ask as user
  // 0 and get the global row.
  LogIn("anna");
  EXPECT_EQ(LuGetParamText("PrmA"), "anna");
  EXPECT_EQ(LuGetParamText("PrmLeerFuerAnna"), "");
  EXPECT_FALSE(LuParamIsSet(LuGetParam("PrmLeerFuerAnna", 2)));
  LogIn("bernd");
  EXPECT_EQ(LuGetParamText("PrmA"), "global");
  LogOut();
  EXPECT_EQ(LuGetParamText("PrmA"), "global");

  for (const auto& [name, value] :
       std::initializer_list<std::pair<const char*, bool>>{{"PrmJa", true},
                                                           {"PrmNein", false},
                                                           {"PrmZahl", true},
                                                           {"PrmLeer", false},
                                                           {"PrmNull", false},
                                                           {"PrmFehlt", false}}) {
    // The bool reader takes True and false regardless of case, counts a number such as 42 as true,
    // and counts empty, null and missing options as false.
    EXPECT_EQ(LuGetParamBool(name), value) << name;
  }
  for (const auto& [name, value] : std::initializer_list<std::pair<const char*, int>>{
           {"PrmZahl", 42}, {"PrmLeer", 0}, {"PrmNull", 0}, {"PrmFehlt", 0}}) {
    // Empty, null and missing options read as 0 rather than raising.
    EXPECT_EQ(LuGetParamInt(name), value) << name;
  }
  for (const auto& [name, value] : std::initializer_list<std::pair<const char*, double>>{
           {"PrmKomma", 1500.5}, {"PrmZahl", 42.0}, {"PrmLeer", 0.0}, {"PrmFehlt", 0.0}}) {
    // 1500,5 is read with a decimal comma and becomes 1500.5.
    EXPECT_DOUBLE_EQ(LuGetParamFloat(name), value) << name;
  }
  // A text that does not convert reaches the reader as the platform's conversion error.
  EXPECT_THROW(LuGetParamInt("PrmKaputt"), EConvertError);
  EXPECT_THROW(LuGetParamBool("PrmKaputt"), EConvertError);
}

// --- editing
// -----------------------------------------------------------------------------------------

// The row's own type decides (the conversions themselves are the domain routine's cases).
TEST_F(LuParamTest, AValueMustConvertToTheRowsType) {
  struct Case {
    int Type;
    const char* Value;
    bool Valid;
  };
  // Type 0 takes 12 but not zwölf, type 3 refuses 31.13.2024 with its month 13, type 6 takes 1,5
  // with a decimal comma, and type 9 takes any text here.
  const Case cases[] = {
      {0, "12", true},  {0, "zwölf", false},    {3, "31.13.2024", false},
      {6, "1,5", true}, {9, "ungeprüft", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.Type) + " " + c.Value);
    // The type is changed in the database before the row is opened, so the row's loaded type is
    // the one checked.
    Db().Execute("UPDATE LuParam SET LuParamTyp = " + std::to_string(c.Type) +
                 " WHERE LuParamId = 22");
    std::unique_ptr<LuParam> param = OpenAt(22);
    param->Edit();
    if (c.Valid) {
      param->FieldByName("LuParamWert").SetValue(Variant(c.Value));
      param->Post();
      EXPECT_EQ(Stored(22), c.Value);
    } else {
      // The check runs when the value is assigned, not at Post, so the field never holds an
      // invalid value and Cancel leaves 42 stored.
      EXPECT_EQ(
          MessageOf<EPlain>([&] { param->FieldByName("LuParamWert").SetValue(Variant(c.Value)); }),
          "Der eingegebene Wert ist ungültig!");
      param->Cancel();
      EXPECT_EQ(Stored(22), "42");
    }
    // A valid case stores its own value; setting 42 again keeps the next case's Cancel check
    // meaningful.
    Db().Execute("UPDATE LuParam SET LuParamWert = '42' WHERE LuParamId = 22");
  }
}

TEST_F(LuParamTest, AnEmptyValueIsStoredAsNull) {
  std::unique_ptr<LuParam> param = OpenAt(10);
  param->Edit();
  // The empty text is replaced and the assignment itself refused silently.
  EXPECT_THROW(param->FieldByName("LuParamWert").SetValue(Variant("")), EAbort);
  EXPECT_TRUE(param->FieldByName("LuParamWert").IsNull());
  param->Post();
  EXPECT_EQ(Stored(10), "NULL");
}

TEST_F(LuParamTest, AnEditThatKeepsTheUserUpdatesTheRow) {
  std::unique_ptr<LuParam> param = OpenAt(11);
  param->Edit();
  param->FieldByName("LuParamWert").SetValue(Variant("anna neu"));
  param->Post();
  EXPECT_EQ(Stored(11), "anna neu");
  // The UPDATE names only the changed column and keys the row by its id.
  EXPECT_TRUE(Traced(
      CrLfLines({"UPDATE LuParam", "SET LuParamWert = 'anna neu'", "WHERE LuParamId = 11"})));
}

TEST_F(LuParamTest, MovingARowToAnotherUserWritesTheUsersRowAndKeepsTheEditedOne) {
  // To a user without a row of that option: a new row with a key from the counter.
  std::unique_ptr<LuParam> param = OpenAt(10);
  param->Edit();
  param->FieldByName("LuParamMitarbId").SetValue(Variant(3));
  param->FieldByName("LuParamWert").SetValue(Variant("bernd"));
  // Post writes the other user's row and then aborts, so the edited row goes back to browse with
  // its old values and key 10, and row 10 in the database stays global.
  EXPECT_THROW(param->Post(), EAbort);
  EXPECT_EQ(param->State(), TDataSetState::dsBrowse);
  EXPECT_EQ(param->FieldByName("LuParamId").AsInteger(), 10);
  EXPECT_EQ(param->FieldByName("LuParamWert").AsString(), "global");
  EXPECT_EQ(Stored(10), "global");
  EXPECT_EQ(Stored(10, "LuParamMitarbId"), "NULL");
  // The new row copies type and name from the edited one and takes key 101 from the counter set to
  // 100 in SetUp.
  EXPECT_EQ(Db().Query("SELECT LuParamId, LuParamTyp, LuParamName, LuParamWert FROM LuParam "
                       "WHERE LuParamMitarbId = 3"),
            (std::vector<std::vector<std::optional<std::string>>>{{"101", "2", "PrmA", "bernd"}}));

  // To the global row that exists: it takes the values and keeps its key.
  param = OpenAt(11);
  param->Edit();
  param->FieldByName("LuParamMitarbId").SetValue(Variant::Null());
  // Moving anna's row to the global user copies its value into the existing global row 10, whose
  // key and null user remain, while row 11 keeps anna as its user.
  EXPECT_THROW(param->Post(), EAbort);
  EXPECT_EQ(Stored(10), "anna");
  EXPECT_EQ(Stored(10, "LuParamMitarbId"), "NULL");
  EXPECT_EQ(Stored(11), "anna");
  EXPECT_EQ(Stored(11, "LuParamMitarbId"), "2");

  // To the global row of an option that has none: nothing is written.
  param = OpenAt(14);
  param->Edit();
  param->FieldByName("LuParamMitarbId").SetValue(Variant::Null());
  EXPECT_THROW(param->Post(), EAbort);
  // PrmNurAnna has no global row, so no row is inserted and the count stays at 1.
  EXPECT_EQ(Db().Scalar("SELECT COUNT(*) FROM LuParam WHERE LuParamName = 'PrmNurAnna'"), "1");
  EXPECT_EQ(Stored(14, "LuParamMitarbId"), "2");
}

// --- labels from lookup tables ------------------------------------------------------------------

class LuParamLabelTest : public LuParamTest {
 protected:
  static std::string Label(LuParam& param, int id) {
    EXPECT_TRUE(param.Locate("LuParamId", Variant(id))) << id;
    // LuParamWertBez is the label looked up for the row's value, empty when none is found.
    return param.FieldByName("LuParamWertBez").AsString();
  }

  static void AddLookupRow(int id, const std::string& value, const std::string& table,
                           const std::string& attr, const std::string& result) {
    // Doubling single quotes keeps each name as one SQL literal, so the odd names of the next test
    // are stored exactly as given.
    auto quote = [](const std::string& text) {
      std::string quoted = "'";
      for (char c : text) quoted += c == '\'' ? std::string("''") : std::string(1, c);
      return quoted + "'";
    };
    // The row has type 0, no user and the name PrmLkp followed by its id, which the log messages
    // checked later quote.
    Db().Execute("INSERT INTO LuParam VALUES (" + std::to_string(id) + ", 0, NULL, 'PrmLkp" +
                 std::to_string(id) + "', " + quote(value) + ", " + quote(table) + ", " +
                 quote(attr) + ", " + quote(result) + ")");
  }
};

TEST_F(LuParamLabelTest, TheLabelComesFromTheNamedTable) {
  AddLookupRow(30, "5", "LuIntervall", "LuIntervallId", "LuIntervallBez");
  AddLookupRow(31, "9", "LuIntervall", "LuIntervallId", "LuIntervallBez");
  AddLookupRow(32, "EUR", "LuWhrg", "LuWhrgKuerzel", "LuWhrgId");
  LuParam param;
  param.Open();
  // Row 30's value 5 is found in LuIntervall, row 31's value 9 is not and gives an empty label,
  // and row 32 returns the LuWhrgId of the currency EUR.
  EXPECT_EQ(Label(param, 30), "jährlich");
  EXPECT_EQ(Label(param, 31), "");
  EXPECT_EQ(Label(param, 32), "1");
  EXPECT_EQ(Label(param, 10), "");  // no lookup named
  EXPECT_TRUE(
      Traced(CrLfLines({"SELECT LuIntervall.LuIntervallId as "
                        "LuIntervallId,LuIntervall.LuIntervallBez as LuIntervallBez ",
                        "FROM LuIntervall LuIntervall", "ORDER BY LuIntervall.LuIntervallId"})));
  // A row added later is found by the second try, which reads the lookup table again.
  Db().Execute("INSERT INTO LuIntervall VALUES (9, 'alle neun Monate', 9)");
  param.Reopen();
  EXPECT_EQ(Label(param, 31), "alle neun Monate");
}

TEST_F(LuParamLabelTest, NamesThatAreNoPlainIdentifiersNeverReachTheDatabase) {
  struct Case {
    int Id;
    const char* Table;
    const char* Attr;
    const char* Result;
  };
  const Case cases[] = {
      {40, "LuIntervall; DELETE FROM LuParam", "LuIntervallId", "LuIntervallBez"},
      {41, "LuIntervall", "LuIntervallId FROM BsUser --", "LuIntervallBez"},
      {42, "LuIntervall", "LuIntervallId", "(SELECT BsUserPassword FROM BsUser)"},
      {43, "`LuIntervall`", "LuIntervallId", "LuIntervallBez"},
      {44, "LuIntervall\r\nTime=", "LuIntervallId", "LuIntervallBez"},
  };
  for (const Case& c : cases) AddLookupRow(c.Id, "5", c.Table, c.Attr, c.Result);
  const std::string rows = Db().Scalar("SELECT COUNT(*) FROM LuParam").value_or("?");
  ClearTrace();
  LuParam param;
  param.Open();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Id);
    EXPECT_EQ(Label(param, c.Id), "");
    EXPECT_NE(Trace().find("LuParam: Parameter PrmLkp" + std::to_string(c.Id) +
                           " nennt keine gültige Nachschlagetabelle"),
              std::string::npos)
        << Trace();
  }
  // Only the options' own SELECT went to the server.
  EXPECT_EQ(CountOccurrences("\r\nTime=", Trace()), 1) << Trace();
  // An unchanged row count shows that the DELETE hidden in case 40's table name never ran.
  EXPECT_EQ(Db().Scalar("SELECT COUNT(*) FROM LuParam"), rows);
}

TEST_F(LuParamLabelTest, ALookupTableThatCannotBeReadLeavesTheLabelEmpty) {
  AddLookupRow(50, "5", "LuGibtsNicht", "LuIntervallId", "LuIntervallBez");
  AddLookupRow(51, "5", "LuIntervall", "LuSpalteFehlt", "LuIntervallBez");
  LuParam param;
  param.Open();
  // A missing table (row 50) and a missing column (row 51) both give an empty label and log the
  // server's error text after the colon, instead of failing Open.
  EXPECT_EQ(Label(param, 50), "");
  EXPECT_EQ(Label(param, 51), "");
  EXPECT_NE(Trace().find("LuParam: Nachschlagetabelle LuGibtsNicht des Parameters PrmLkp50 nicht "
                         "lesbar: "),
            std::string::npos)
      << Trace();
  EXPECT_NE(Trace().find("des Parameters PrmLkp51 nicht lesbar: "), std::string::npos);
}

}  // namespace

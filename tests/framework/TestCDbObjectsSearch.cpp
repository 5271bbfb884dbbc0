// The search mode of table objects against the private MariaDB server, and the window messages.
#include <gtest/gtest.h>

#include <string>

#include "framework/CDbObjects.h"
#include "framework/CStatementDefinition.h"
#include "platform/base/Exceptions.h"
#include "tests/framework/TestCDbObjectsFixture.h"

namespace {

// Adds nothing to DbObjectsFixture and gives the search tests their own suite name, so every test
// here starts from the same rows as the other suites.
class DbObjectsSearchTest : public DbObjectsFixture {};

// One search input: the column the value is typed into, the text typed, the WHERE line the traced
// SELECT must contain, and the number of rows the search must find.
struct SearchCase {
  const char* Name;
  const char* Table;
  const char* Field;
  const char* Value;
  std::string Where;  // the traced WHERE line
  int Rows;
};

// The cases show how ExecuteSearch picks the operator: a plain text or number gives "=", with
// numbers unquoted; an asterisk at either end turns into "%" under LIKE; and a memo column always
// gets LIKE, even without an asterisk.
TEST_F(DbObjectsSearchTest, SearchValuesGiveEqualityOrLike) {
  const SearchCase cases[] = {
      {"text without asterisk", "TA", "C", "drei", "WHERE TA.C = 'drei'", 1},
      {"leading asterisk", "TA", "C", "*ei", "WHERE TA.C LIKE '%ei'", 1},
      {"trailing asterisk", "TA", "C", "ein*", "WHERE TA.C LIKE 'ein%'", 1},
      {"number", "TA", "A", "3", "WHERE TA.A = 3", 1},
      {"memo always with LIKE", "TC", "TCMemo", "memo", "WHERE TC.TCMemo LIKE 'memo'", 1},
  };
  for (const SearchCase& c : cases) {
    SCOPED_TRACE(c.Name);
    auto t = CDbTable::CreateForTable(c.Table, true, true);
    t->Open();
    // StartSearch turns the open table into an empty insert row, so the fields then take search
    // values instead of data.
    t->StartSearch();
    ASSERT_EQ(t->SearchMode, 1);
    ASSERT_EQ(t->State(), TDataSetState::dsInsert);
    t->FieldByName(c.Field).SetAsString(c.Value);
    // Clearing the trace here leaves only the search's own SELECT in it for the check below.
    ClearTrace();
    t->ExecuteSearch();
    EXPECT_EQ(t->SearchMode, 0);
    // The expected text is "SELECT * ", "FROM TA TA", the case's WHERE line and a final empty
    // line, all joined with CRLF; for "*ei" on TA.C the WHERE line is "WHERE TA.C LIKE '%ei'".
    EXPECT_TRUE(TracedStatement(
        Trace(),
        CrLfLines({"SELECT * ", std::string("FROM ") + c.Table + " " + c.Table, c.Where, ""})));
    EXPECT_EQ(t->RecordCount(), c.Rows);
  }
}

TEST_F(DbObjectsSearchTest, CancelSearchRestoresRowsRecordNumberAndFlags) {
  auto t = CDbTable::CreateForTable("TA", true, true);
  t->Open();
  // Moving to row 3 before the search lets the test prove that CancelSearch brings back the record
  // number as well as the rows.
  t->Last();
  // These read-only and required flags are set before the search so the test can see them restored
  // after it.
  t->FieldByName("D").SetReadOnly(true);
  t->FieldByName("E").SetRequired(true);
  ClearTrace();
  t->StartSearch();
  EXPECT_FALSE(t->FieldByName("D").ReadOnly());  // every column can take a search value
  t->FieldByName("C").SetAsString("*ei");
  t->CancelSearch();
  EXPECT_EQ(Trace(), "");  // no SQL at all
  EXPECT_EQ(t->SearchMode, 0);
  EXPECT_EQ(t->State(), TDataSetState::dsBrowse);
  ASSERT_EQ(t->RecordCount(), 3);
  EXPECT_EQ(t->RecNo(), 3);
  EXPECT_EQ(t->FieldByName("C").AsString(), "drei");
  EXPECT_TRUE(t->FieldByName("D").ReadOnly());
  EXPECT_TRUE(t->FieldByName("E").Required());
  EXPECT_FALSE(t->FieldByName("C").ReadOnly());
  t->First();
  EXPECT_EQ(t->FieldByName("E").AsString(), "31.12.2009");
}

// A missing drSearch right and an open transaction each make StartSearch throw EAbort, and neither
// leaves the table in search mode or changes its rows.
TEST_F(DbObjectsSearchTest, SearchRefusedWithoutRightOrInsideATransaction) {
  auto t = CDbTable::CreateForTable("TA", true, true);
  t->Open();
  t->Rights = drAll & ~drSearch;
  EXPECT_THROW(t->StartSearch(), EAbort);
  t->Rights = drAll;
  t->StartTransaction();
  EXPECT_THROW(t->StartSearch(), EAbort);
  EXPECT_EQ(t->SearchMode, 0);
  EXPECT_EQ(t->RecordCount(), 3);
  t->Rollback();
}

// Packs the action into the low 16 bits and the command into the bits above; for example,
// Command(2, 5) is 2 | (5 << 16) = 0x50002.
uintptr_t Command(int what, int command) {
  return static_cast<uintptr_t>(what) | (static_cast<uintptr_t>(command) << 16);
}

bool Enabled(CDbTable& t, int command) {
  // Action 2 asks whether a command is enabled. LParam starts at 0x70000 so the test can prove the
  // high word comes back untouched, while a nonzero low word means enabled.
  TDbTableMessage m{WM_DBTABLE_COMMAND, Command(2, command), 0x70000, 0};
  t.Dispatch(m);
  EXPECT_EQ(m.LParam & ~0xFFFF, 0x70000);  // only the low word is answered
  return (m.LParam & 0xFFFF) != 0;
}

void Execute(CDbTable& t, int command) {
  // Action 1 carries the command out; the message's result is not read.
  TDbTableMessage m{WM_DBTABLE_COMMAND, Command(1, command), 0, 0};
  t.Dispatch(m);
}

TEST_F(DbObjectsSearchTest, CommandMessagesDriveTheObject) {
  auto t = CDbTable::CreateForTable("TA", true, true);
  t->Caption = "Tabelle A";
  t->Open();
  // On the first row of three, Prior is off and Next is on, and Post is off in browse state.
  EXPECT_FALSE(Enabled(*t, dcPrior));
  EXPECT_TRUE(Enabled(*t, dcNext));
  EXPECT_TRUE(Enabled(*t, dcEdit));
  EXPECT_FALSE(Enabled(*t, dcPost));
  EXPECT_FALSE(Enabled(*t, 10));
  Execute(*t, dcNext);
  EXPECT_EQ(t->RecNo(), 2);
  // Taking away drNavigate and drDelete turns off the commands that need them, even though the row
  // position would allow Next.
  t->Rights = drAll & ~drNavigate & ~drDelete;
  EXPECT_FALSE(Enabled(*t, dcNext));
  EXPECT_FALSE(Enabled(*t, dcDelete));
  t->Rights = drAll;
  Execute(*t, dcStartSearch);
  EXPECT_EQ(t->SearchMode, 1);
  EXPECT_TRUE(Enabled(*t, dcExecuteSearch));
  EXPECT_TRUE(Enabled(*t, dcCancel));
  EXPECT_FALSE(Enabled(*t, dcPost));
  EXPECT_FALSE(Enabled(*t, dcNext));
  Execute(*t, dcPost);  // not while searching: nothing
  EXPECT_EQ(t->SearchMode, 1);
  Execute(*t, dcCancel);  // while searching: the search is cancelled
  EXPECT_EQ(t->SearchMode, 0);
  EXPECT_EQ(t->RecNo(), 2);
  // Events released, a handler assigned, events taken again: the handler became a subscription.
  int posts = 0;
  // Event messages use WParam 1 to release, 2 to take and 3 to drop owner 0's subscriptions, as
  // the steps below show.
  TDbTableMessage release{WM_DBTABLE_EVENTS, 1, 0, 0};
  t->Dispatch(release);
  t->AfterPost = [&posts](TDataSet&) { ++posts; };
  TDbTableMessage take{WM_DBTABLE_EVENTS, 2, 0, 0};
  t->Dispatch(take);
  Execute(*t, dcEdit);
  t->FieldByName("C").SetValue(Variant("zwei"));
  Execute(*t, dcPost);
  EXPECT_EQ(posts, 1);
  EXPECT_EQ(Db().Scalar("SELECT C FROM TA WHERE A = 2"), "zwei");
  TDbTableMessage drop{WM_DBTABLE_EVENTS, 3, 0, 0};  // the subscriptions of owner 0 go
  t->Dispatch(drop);
  Execute(*t, dcEdit);
  t->FieldByName("C").SetValue(Variant("2"));
  Execute(*t, dcPost);
  // After the drop, the second post still reaches the table but the handler no longer counts it.
  EXPECT_EQ(posts, 1);
  TDbTableMessage caption{WM_DBTABLE_CAPTION, 0, 0, 0};
  t->Dispatch(caption);
  // The caption reply puts a pointer to the caption string into Result, which the test reads in
  // place.
  EXPECT_EQ(*reinterpret_cast<const std::string*>(caption.Result), "Tabelle A");
}

}  // namespace

// The table object's archive view against the scratch database: metadata read at binding, the
// archive filter, the refusals, archiving and unarchiving the current row (also by the window
// commands 11 and 12 and inside a client-side transaction), and the place of an inserted row.
#include <gtest/gtest.h>

#include "framework/CObjectInfos.h"
#include "framework/CStatementDefinition.h"
#include "tests/framework/TestCDbTableInstancesFixture.h"

namespace {

class TableObjectArchiveTest : public ArchiveLogFixture {
 protected:
  // A plain table object on `name`, sorted by its key, open.
  static std::unique_ptr<CDbTable> OpenTable(const std::string& name) {
    auto t = CDbTable::CreateForTable(name, true, true);
    if (!t->KeyFields.empty()) t->Stmt->AddSort(t->KeyFields.front());
    t->Open();
    return t;
  }

  // The visible values of the first key column, joined by ",".
  static std::string Visible(CDbTable& t) {
    std::string text;
    const int recNo = t.RecNo();
    for (t.First(); !t.Eof(); t.Next()) {
      text += (text.empty() ? "" : ",") + t.FieldByName(t.KeyFields.front()).AsString();
    }
    if (recNo > 0) t.SetRecNo(recNo);
    return text;
  }

  static void Go(CDbTable& t, int id) {
    ASSERT_TRUE(t.Locate(t.KeyFields.front(), Variant(id))) << id;
  }

  static int Answer(CDbTable& t, int command) {
    TDbTableMessage m;
    m.Msg = WM_DBTABLE_COMMAND;
    m.WParam = (static_cast<uintptr_t>(command) << 16) | 2;
    t.Dispatch(m);
    return static_cast<int>(m.LParam & 0xFFFF);
  }

  static void Run(CDbTable& t, int command) {
    TDbTableMessage m;
    m.Msg = WM_DBTABLE_COMMAND;
    m.WParam = (static_cast<uintptr_t>(command) << 16) | 1;
    t.Dispatch(m);
  }

  static std::string ArchiveState(CDbTable& t) {
    return t.FieldByName("DbTableRowArchived").AsString() + "/" +
           t.FieldByName("DbTableRowArchivedDirect").AsString();
  }

  // The BsArchive rows as "name,id,root?" with root "R" for a root row and "1" for a row under
  // the root row of ArP 1.
  static std::string ArchiveRows() {
    return Rows(
        "SELECT a.BsArchiveObjName, a.BsArchiveObjId, CASE WHEN a.BsArchiveRootId IS NULL THEN "
        "'R' WHEN r.BsArchiveObjName = 'ArP' AND r.BsArchiveObjId = 1 AND r.BsArchiveRootId IS "
        "NULL THEN '1' ELSE '?' END FROM BsArchive a LEFT JOIN BsArchive r ON r.BsArchiveId = "
        "a.BsArchiveRootId ORDER BY a.BsArchiveObjName, a.BsArchiveObjId");
  }
};

constexpr const char* kArchivedOfArP1 = "ArC,11,1;ArC,12,1;ArG,111,1;ArP,1,R;ArX,1,1";

// Binding reads caption, archive flag and the referring columns from the metadata; only a table
// with flag 2 and exactly one key column is archivable, and every archivable table (2 or 4)
// reads the archive state.
TEST_F(TableObjectArchiveTest, BindingReadsTheMetadata) {
  struct Case {
    const char* Table;
    const char* Caption;
    uint8_t Archivable;
    uint8_t ArchiveActive;
    const char* RefFields;
  };
  const Case cases[] = {
      {"ArP", "Eltern", 1, 1, ""},
      {"ArC", "Kinder", 0, 1, "ArCPId>ArP"},
      {"ArG", "Enkel", 0, 1, "ArGCId>ArC"},
      {"ArM", "Nur Flag 1", 0, 0, ""},
      {"ArK", "Ohne Schl\xC3\xBCssel", 0, 0, ""},
      {"ArU", "", 0, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Table);
    auto t = OpenTable(c.Table);
    EXPECT_EQ(t->Caption, c.Caption);
    EXPECT_EQ(t->Archivable, c.Archivable);
    EXPECT_EQ(t->ArchiveActive, c.ArchiveActive);
    std::string refs;
    for (const CDbTableArchiveRefField& r : t->ArchiveRefFields) {
      refs += (refs.empty() ? "" : ";") + r.Field + ">" + r.DestObj;
    }
    EXPECT_EQ(refs, c.RefFields);
    // Without archive state the object hides nothing.
    EXPECT_EQ(t->Filter(), c.ArchiveActive ? t->ArchiveFilter : "");
    EXPECT_EQ(Answer(*t, dcArchive), c.Archivable);
  }
}

// Archiving the current row archives its dependants under the same root; the filter hides them
// all and keeps every other row; archived rows refuse edit and delete; unarchiving the root
// brings everything back.
TEST_F(TableObjectArchiveTest, ArchiveAndUnarchiveTheCurrentRow) {
  auto p = OpenTable("ArP");
  ASSERT_EQ(Visible(*p), "1,2");
  Go(*p, 1);
  EXPECT_EQ(Answer(*p, dcArchive), 1);
  EXPECT_EQ(Answer(*p, dcUnarchive), 0);
  int before = 0, after = 0;
  p->OnBeforeArchive = [&](TDataSet&) { ++before; };
  p->OnAfterArchive = [&](TDataSet&) { ++after; };
  Run(*p, dcArchive);
  EXPECT_EQ(before, 1);
  EXPECT_EQ(after, 1);
  EXPECT_EQ(p->Archiving, 0);
  EXPECT_EQ(ArchiveRows(), kArchivedOfArP1);
  // The archived row left the view; the cursor stands on the last row.
  EXPECT_EQ(Visible(*p), "2");
  EXPECT_EQ(p->FieldByName("ArPId").AsInteger(), 2);

  Db().Execute("INSERT INTO ArC VALUES (31, 2, 'neu')");
  auto c = OpenTable("ArC");
  EXPECT_EQ(Visible(*c), "21,31");
  auto g = OpenTable("ArG");
  EXPECT_EQ(Visible(*g), "211");
  auto x = OpenTable("ArX");
  EXPECT_EQ(Visible(*x), "2,3");
  auto n = OpenTable("ArN");
  EXPECT_EQ(Visible(*n), "1");

  // Shown again: the root and its dependants carry their state.
  p->ApplyArchiveFilter(true);
  EXPECT_EQ(p->Filtered(), false);
  Go(*p, 1);
  EXPECT_EQ(ArchiveState(*p), "1/1");
  EXPECT_EQ(Answer(*p, dcEdit), 0);
  EXPECT_EQ(Answer(*p, dcDelete), 0);
  EXPECT_EQ(Answer(*p, dcArchive), 0);
  EXPECT_EQ(Answer(*p, dcUnarchive), 1);
  EXPECT_THROW(p->Edit(), EAbort);
  EXPECT_EQ(p->State(), TDataSetState::dsBrowse);
  EXPECT_THROW(p->Delete(), EAbort);
  EXPECT_EQ(Db().Scalar("SELECT COUNT(*) FROM ArP WHERE ArPId = 1"), "1");
  Go(*p, 2);
  EXPECT_EQ(Answer(*p, dcEdit), 1);
  EXPECT_EQ(Answer(*p, dcDelete), 1);

  c->ApplyArchiveFilter(true);
  Go(*c, 11);
  EXPECT_EQ(ArchiveState(*c), "1/0");
  EXPECT_EQ(Answer(*c, dcUnarchive), 0);
  EXPECT_EQ(Answer(*c, dcEdit), 0);
  EXPECT_THROW(c->Edit(), EAbort);
  // A dependant cannot be unarchived by itself.
  c->UnarchiveRecord();
  EXPECT_EQ(ArchiveRows(), kArchivedOfArP1);

  Go(*p, 1);
  ClearTrace();
  Run(*p, dcUnarchive);
  // The row is re-read by its own key column, not by the archive sub-select's.
  EXPECT_NE(Trace().find("WHERE ArP.ArPId = 1"), std::string::npos) << Trace();
  EXPECT_EQ(ArchiveRows(), "");
  EXPECT_TRUE(p->FieldByName("DbTableRowArchived").IsNull());
  EXPECT_EQ(Answer(*p, dcEdit), 1);
  p->ApplyArchiveFilter(false);
  EXPECT_EQ(Visible(*p), "1,2");
  c->Reopen();
  EXPECT_EQ(Visible(*c), "11,12,21,31");
}

// After archiving a row of the middle the cursor stands on the row that took its place.
TEST_F(TableObjectArchiveTest, CursorMovesToTheSuccessorOfTheArchivedRow) {
  Db().Execute("INSERT INTO ArP VALUES (3, 'drei'), (4, 'vier')");
  auto p = OpenTable("ArP");
  Go(*p, 2);
  p->ArchiveRecord();
  EXPECT_EQ(Visible(*p), "1,3,4");
  EXPECT_EQ(p->FieldByName("ArPId").AsInteger(), 3);
  Go(*p, 4);
  p->ArchiveRecord();
  EXPECT_EQ(p->FieldByName("ArPId").AsInteger(), 3);
}

// Inside a client-side transaction the row shows its new state at once and BsArchive is written
// at the commit; a rollback drops the request.
TEST_F(TableObjectArchiveTest, ArchivingInsideATransactionWaitsForTheCommit) {
  for (bool commit : {false, true}) {
    SCOPED_TRACE(commit);
    auto p = OpenTable("ArP");
    p->StartTransaction();
    Go(*p, 1);
    p->ArchiveRecord();
    EXPECT_EQ(Visible(*p), "2");
    EXPECT_EQ(ArchiveRows(), "");
    if (commit) {
      p->Commit();
      EXPECT_EQ(ArchiveRows(), kArchivedOfArP1);
    } else {
      p->Rollback();
      EXPECT_EQ(ArchiveRows(), "");
    }
  }
}

// While archived rows are shown, a new row may not refer to an archived object; while they are
// hidden the check does not apply, and a Null or a live object is always accepted.
TEST_F(TableObjectArchiveTest, NewRowUnderAnArchivedParentIsRefusedWhileArchivedRowsAreShown) {
  {
    auto p = OpenTable("ArP");
    Go(*p, 1);
    p->ArchiveRecord();
  }
  auto c = OpenTable("ArC");
  c->ApplyArchiveFilter(true);
  c->Append();
  c->FieldByName("ArCId").SetValue(Variant(41));
  try {
    c->FieldByName("ArCPId").SetValue(Variant(1));
    ADD_FAILURE() << "no refusal";
  } catch (const EPlain& e) {
    EXPECT_EQ(e.Message(), "Archivierten kann nichts hinzugefügt werden.");
  }
  EXPECT_TRUE(c->FieldByName("ArCPId").IsNull());
  c->FieldByName("ArCPId").SetValue(Variant(2));
  c->Post();
  EXPECT_EQ(Db().Scalar("SELECT ArCPId FROM ArC WHERE ArCId = 41"), "2");

  c->ApplyArchiveFilter(false);
  c->Append();
  c->FieldByName("ArCId").SetValue(Variant(42));
  c->FieldByName("ArCPId").SetValue(Variant(1));
  c->Post();
  EXPECT_EQ(Db().Scalar("SELECT ArCPId FROM ArC WHERE ArCId = 42"), "1");
}

// A user's filter set before opening is kept beside the archive filter.
TEST_F(TableObjectArchiveTest, UserFilterSurvivesTheArchiveFilter) {
  Db().Execute("INSERT INTO ArP VALUES (3, 'drei')");
  {
    auto p = OpenTable("ArP");
    Go(*p, 3);
    p->ArchiveRecord();
  }
  auto p = CDbTable::CreateForTable("ArP", true, true);
  p->Stmt->AddSort("ArPId");
  const std::string user = "ArPName <> 'zwei'";
  p->SetFilter(user);
  p->SetFiltered(true);
  p->Open();
  EXPECT_EQ(p->Filter(), p->ArchiveFilter + " AND " + user);
  EXPECT_EQ(p->GetUserFilter(), user);
  EXPECT_EQ(Visible(*p), "1");
  p->ApplyArchiveFilter(true);
  EXPECT_EQ(p->Filter(), user);
  EXPECT_TRUE(p->Filtered());
  EXPECT_EQ(Visible(*p), "1,3");
  p->ApplyArchiveFilter(false);
  p->ApplyArchiveFilter(false);
  EXPECT_EQ(p->Filter(), p->ArchiveFilter + " AND " + user);
  // The current row is kept when it stays visible.
  Go(*p, 1);
  p->ApplyArchiveFilter(true);
  EXPECT_EQ(p->FieldByName("ArPId").AsInteger(), 1);
}

// A row inserted before another keeps its place after the post, filtered or not.
TEST_F(TableObjectArchiveTest, InsertedRowKeepsItsPlace) {
  auto p = OpenTable("ArP");
  int id = 5;
  for (bool showArchived : {false, true}) {
    SCOPED_TRACE(showArchived);
    p->ApplyArchiveFilter(showArchived);
    Go(*p, 2);
    const std::string before = Visible(*p);
    p->Insert();
    p->FieldByName("ArPId").SetValue(Variant(id));
    p->Post();
    EXPECT_EQ(p->FieldByName("ArPId").AsInteger(), id);
    const std::string expected =
        before.substr(0, before.rfind(",2")) + "," + std::to_string(id) + ",2";
    EXPECT_EQ(Visible(*p), expected);
    ++id;
  }
}

// Without the application's options 4 and 32 no metadata is read; with driver name "MySQL"
// tables have no key column, so nothing is archivable; without option 16 no archive state.
TEST_F(TableObjectArchiveTest, OptionsAndDriverDecideAboutTheArchiveView) {
  struct Case {
    const char* Name;
    const char* Driver;
    int Options;
    const char* Caption;
    uint8_t Archivable;
    uint8_t ArchiveActive;
    size_t RefFields;
  };
  const Case cases[] = {
      {"MySQL", "MySQL", kOptions, "Eltern", 0, 0, 0},
      {"no 32", "MSSQL", 2 | 4 | 16, "", 0, 0, 0},
      {"no 16", "MSSQL", 2 | 4 | 32, "Eltern", 1, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    FreeAppManager();
    {
      TestAppConfig config(c.Driver, db_->Name());
      GetAppManager(config.AppDir())->Init(c.Options, 1);
      {
        auto p = OpenTable("ArP");
        EXPECT_EQ(p->Caption, c.Caption);
        EXPECT_EQ(p->Archivable, c.Archivable);
        EXPECT_EQ(p->ArchiveActive, c.ArchiveActive);
        EXPECT_EQ(p->Filter(), "");
        EXPECT_EQ(Answer(*p, dcArchive), 0);
        p->First();
        p->ArchiveRecord();
        EXPECT_EQ(ArchiveRows(), "");
        auto ch = OpenTable("ArC");
        EXPECT_EQ(ch->ArchiveRefFields.size(), c.RefFields);
      }
      FreeAppManager();
    }
  }
  GetAppManager(app_->AppDir())->Init(kOptions, 1);
}

}  // namespace

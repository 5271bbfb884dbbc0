// The commit of a client-side transaction with the change log on: the statements of the owner and
// its members, the log rows and the archive rows count together. A commit that fails leaves the
// database, the objects and their caches as they were, so that the caller can roll back or mend
// the cause and commit again; a post refused inside the transaction leaves no log entry behind.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "framework/CDbObjects.h"
#include "framework/CStatementDefinition.h"
#include "platform/base/Exceptions.h"
#include "tests/framework/TestCDbTableInstancesFixture.h"

namespace {

class TableObjectCommitTest : public ArchiveLogFixture {
 protected:
  void SetUp() override { Reset(); }

  // The fixture's rows again, with the change log on for the table objects created next. Nothing
  // more when the fixture's set-up skipped (no database: the suite has no folder either) or failed.
  void Reset() {
    ArchiveLogFixture::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    WriteRegistry("ChangeLogActive=1\n");
  }

  static std::unique_ptr<CDbTable> OpenTable(const std::string& name) {
    auto t = CDbTable::CreateForTable(name, true, true);
    t->Stmt->AddSort(t->KeyFields.front());
    t->Open();
    return t;
  }

  static void Append(CDbTable& t, const std::string& key, int id, const std::string& parentKey = "",
                     int parent = 0) {
    t.Append();
    t.FieldByName(key).SetValue(Variant(id));
    if (!parentKey.empty()) t.FieldByName(parentKey).SetValue(Variant(parent));
    t.Post();
  }

  // The keys of the rows the object shows, in its order.
  static std::string Keys(CDbTable& t) {
    std::string text;
    const Variant values = t.GetColumnValues(t.KeyFields.front(), false);
    if (!values.IsArray()) return text;
    for (const Variant& v : values.Items()) text += (text.empty() ? "" : ",") + v.ToString();
    return text;
  }

  static std::string Log() {
    return Rows(
        "SELECT BsChangeLogTable, BsChangeLogState, BsChangeLogTableId FROM BsChangeLog ORDER BY "
        "BsChangeLogId");
  }
  static std::string Parents() { return Rows("SELECT ArPId FROM ArP ORDER BY ArPId"); }
  static std::string Children() { return Rows("SELECT ArCId FROM ArC ORDER BY ArCId"); }
};

// The owner's own DELETE is refused by a row of ArN; or the owner's statements and its archiving
// ran and the member's INSERT names a parent that does not exist. Either way nothing stays
// written, both objects keep their rows, caches and snapshots: Rollback restores the start, or
// the mended cause lets a second Commit write everything, log rows included.
TEST_F(TableObjectCommitTest, AFailedCommitLeavesDatabaseObjectsAndLogAsBefore) {
  struct Case {
    const char* Name;
    bool MemberFails;
    const char* Mend;
    const char* OwnerRows;   // shown by the owner while the transaction is open
    const char* MemberRows;  // shown by the member while the transaction is open
    const char* Parents;     // after the second Commit
    const char* Children;
    const char* Log;
    const char* Archived;
  };
  const Case cases[] = {
      {"owner fails", false, "DELETE FROM ArN", "2,3,4", "11,12,21", "2;3;4", "21",
       "ArP,0,3;ArP,2,1;ArP,0,4;ArC,1,21", "0"},
      {"member fails after the owner", true, "INSERT INTO ArP VALUES (9, 'neun')", "1,3,4",
       "11,12,21,31", "1;2;3;4;9", "11;12;21;31",
       "ArP,0,3;ArP,0,4;BsArchive,0,1;BsArchive,0,1;BsArchive,0,1;BsArchive,0,1;ArC,0,31", "4"},
  };
  for (const Case& c : cases) {
    for (bool rollback : {true, false}) {
      SCOPED_TRACE(std::string(c.Name) + (rollback ? ", rollback" : ", mend and commit"));
      Reset();
      auto owner = OpenTable("ArP");
      auto member = OpenTable("ArC");
      owner->StartTransaction();
      owner->JoinTransaction(*member);
      Append(*owner, "ArPId", 3);
      if (c.MemberFails) {
        Append(*owner, "ArPId", 4);
        ASSERT_TRUE(owner->Locate("ArPId", Variant(2)));
        owner->ArchiveRecord();
        Append(*member, "ArCId", 31, "ArCPId", 9);
      } else {
        ASSERT_TRUE(owner->Locate("ArPId", Variant(1)));
        owner->Delete();
        Append(*owner, "ArPId", 4);
        ASSERT_TRUE(member->Locate("ArCId", Variant(21)));
        member->Edit();
        member->FieldByName("ArCText").SetValue(Variant("neu"));
        member->Post();
      }
      const size_t ownerCache = owner->TransCache.size();
      const size_t memberCache = member->TransCache.size();

      EXPECT_THROW(owner->Commit(), EPlain);
      EXPECT_EQ(Parents(), "1;2");
      EXPECT_EQ(Children(), "11;12;21");
      EXPECT_EQ(Rows("SELECT ArCText FROM ArC WHERE ArCId = 21"), "c");
      EXPECT_EQ(Log(), "");
      EXPECT_EQ(Db().Scalar("SELECT COUNT(*) FROM BsArchive"), "0");
      EXPECT_EQ(owner->InTransaction, 1);
      EXPECT_EQ(member->InTransaction, 1);
      EXPECT_EQ(owner->TransCache.size(), ownerCache);
      EXPECT_EQ(member->TransCache.size(), memberCache);
      EXPECT_EQ(Keys(*owner), c.OwnerRows);
      EXPECT_EQ(Keys(*member), c.MemberRows);

      if (rollback) {
        owner->Rollback();
        EXPECT_EQ(Keys(*owner), "1,2");
        EXPECT_EQ(Keys(*member), "11,12,21");
        owner->Commit();  // nothing is left to write
        EXPECT_EQ(Parents(), "1;2");
        EXPECT_EQ(Log(), "");
        EXPECT_EQ(Db().Scalar("SELECT COUNT(*) FROM BsArchive"), "0");
      } else {
        Db().Execute(c.Mend);
        owner->Commit();
        EXPECT_EQ(Parents(), c.Parents);
        EXPECT_EQ(Children(), c.Children);
        EXPECT_EQ(Rows("SELECT BsChangeLogTable, BsChangeLogState, CASE WHEN BsChangeLogTable "
                       "= 'BsArchive' THEN 1 ELSE BsChangeLogTableId END FROM BsChangeLog "
                       "ORDER BY BsChangeLogId"),
                  c.Log);
        EXPECT_EQ(Db().Scalar("SELECT COUNT(*) FROM BsArchive"), c.Archived);
        EXPECT_EQ(owner->InTransaction, 0);
        EXPECT_EQ(member->InTransaction, 0);
        EXPECT_TRUE(owner->TransCache.empty());
      }
    }
  }
}

// A post that the required-field check refuses after its statement was cached takes its log
// entry out of the cache with the statement: the commit logs only the change that was made.
TEST_F(TableObjectCommitTest, APostRefusedInsideATransactionLeavesNoLogEntry) {
  for (bool insert : {true, false}) {
    SCOPED_TRACE(insert ? "insert without key" : "edit clearing the key");
    Reset();
    auto t = OpenTable("ArP");
    t->StartTransaction();
    if (insert) {
      t->Append();
      t->FieldByName("ArPName").SetValue(Variant("ohne Schlüssel"));
    } else {
      ASSERT_TRUE(t->Locate("ArPId", Variant(1)));
      t->Edit();
      t->FieldByName("ArPId").SetValue(Variant::Null());
    }
    EXPECT_THROW(t->Post(), EDatabaseError);
    t->Cancel();
    Append(*t, "ArPId", 8);
    t->Commit();
    EXPECT_EQ(Log(), "ArP,0,8");
    EXPECT_EQ(Parents(), "1;2;8");
  }
}

// An internal post runs no statement of its own; when the platform refuses it, the statement of
// the post stored before it stays in the transaction.
TEST_F(TableObjectCommitTest, AnInternalPostRefusedAfterAStoredOneKeepsTheStoredOne) {
  class Poster : public CDbTable {
   public:
    Poster() { SetTableName("ArP"); }
    void PostInternally() {
      AsInternal([this] { Post(); });
    }
  };
  Poster t;
  t.Open();
  t.StartTransaction();
  Append(t, "ArPId", 8);
  t.Append();
  t.FieldByName("ArPName").SetValue(Variant("ohne Schlüssel"));
  EXPECT_THROW(t.PostInternally(), EDatabaseError);
  t.Cancel();
  t.Commit();
  EXPECT_EQ(Log(), "ArP,0,8");
  EXPECT_EQ(Parents(), "1;2;8");
}

}  // namespace

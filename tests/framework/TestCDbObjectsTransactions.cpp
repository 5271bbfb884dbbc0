// Client-side transactions of table objects against the private MariaDB server: the cache of
// statements and blob writes, Commit with members, Rollback to the snapshot, refused posts.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "framework/CDbObjects.h"
#include "framework/CStatementDefinition.h"
#include "platform/base/Exceptions.h"
#include "tests/framework/TestCDbObjectsFixture.h"

namespace {

class DbObjectsTransactionsTest : public DbObjectsFixture {};

// Records the after-commit and after-rollback hooks into a shared journal.
class TTransTable : public CDbTable {
 public:
  TTransTable(const std::string& table, std::string name, std::vector<std::string>* journal)
      : name_(std::move(name)), journal_(journal) {
    SetTableName(table);
  }

 protected:
  void DoAfterCommit() override {
    CDbTable::DoAfterCommit();
    journal_->push_back(name_ + " committed, in transaction " + std::to_string(InTransaction));
  }
  void DoAfterRollback() override {
    CDbTable::DoAfterRollback();
    journal_->push_back(name_ + " rolled back");
  }

 private:
  std::string name_;
  std::vector<std::string>* journal_;
};

TEST_F(DbObjectsTransactionsTest, CommitRunsCachedStatementsInOrderWithBlobsAndMembersAfter) {
  std::vector<std::string> journal;
  TTransTable owner("TB", "owner", &journal);
  TTransTable member("TA", "member", &journal);
  owner.Open();
  member.Open();
  owner.JoinTransaction(member);  // not in a transaction: nothing
  EXPECT_EQ(member.InTransaction, 0);
  owner.StartTransaction();
  owner.JoinTransaction(member);
  owner.JoinTransaction(member);  // joined once only
  EXPECT_EQ(member.InTransaction, 1);
  EXPECT_EQ(member.TransactionOwner, 0);
  ASSERT_EQ(owner.TransMembers.size(), 1u);

  member.Edit();
  member.FieldByName("C").SetValue(Variant("neu"));
  member.Post();
  owner.Insert();
  owner.FieldByName("Id").SetValue(Variant(5));
  owner.FieldByName("Txt").SetValue(Variant("fünf"));
  owner.Post();
  ASSERT_TRUE(owner.Locate("Id", Variant(1)));
  owner.Edit();
  owner.FieldByName("Name").SetValue(Variant("EINS"));
  owner.Post();
  ASSERT_TRUE(owner.Locate("Id", Variant(2)));
  owner.Delete();
  owner.StartTransaction();  // a second start keeps the cache
  ASSERT_EQ(owner.TransCache.size(), 3u);
  EXPECT_EQ(owner.TransCache[0]->Blobs.size(), 2u);  // the insert's Bin and Txt
  EXPECT_EQ(owner.TransCache[1]->Blobs.size(), 2u);  // an update writes the row's blobs again
  EXPECT_TRUE(owner.TransCache[2]->Blobs.empty());

  // Nothing has reached the database.
  EXPECT_EQ(Trace().find("INSERT"), std::string::npos) << Trace();
  EXPECT_EQ(Db().Scalar("SELECT COUNT(*) FROM TB"), "2");
  EXPECT_EQ(Db().Scalar("SELECT C FROM TA WHERE A = 1"), "eins");

  ClearTrace();
  owner.Commit();
  const std::string trace = Trace();
  const std::string insert = CrLfLines({"INSERT INTO TB(Id)", "VALUES( 5)"});
  const std::string update = CrLfLines({"UPDATE TB", "SET Name = 'EINS'", "WHERE Id = 1"});
  const std::string del = CrLfLines({"DELETE FROM TB", "WHERE Id = 2"});
  const std::string memberUpdate =
      CrLfLines({"UPDATE TA", "SET C = 'neu'", "WHERE A = 1 AND B = 'x'"});
  for (const std::string& sql : {insert, update, del, memberUpdate}) {
    EXPECT_TRUE(TracedStatement(trace, sql));
  }
  EXPECT_LT(trace.find(insert), trace.find(update));
  EXPECT_LT(trace.find(update), trace.find(del));
  EXPECT_LT(trace.find(del), trace.find(memberUpdate));
  EXPECT_EQ(Db().Scalar("SELECT HEX(Txt) FROM TB WHERE Id = 5"), HexOf("fünf"));
  EXPECT_EQ(Db().Scalar("SELECT Name FROM TB WHERE Id = 1"), "EINS");
  EXPECT_EQ(Db().Scalar("SELECT COUNT(*) FROM TB WHERE Id = 2"), "0");
  EXPECT_EQ(Db().Scalar("SELECT C FROM TA WHERE A = 1"), "neu");
  // The member's hook runs after all members committed, before the owner's.
  EXPECT_EQ(journal, (std::vector<std::string>{"member committed, in transaction 0",
                                               "owner committed, in transaction 0"}));
  EXPECT_EQ(owner.InTransaction, 0);
  EXPECT_TRUE(owner.TransCache.empty());
  EXPECT_TRUE(owner.TransMembers.empty());
  owner.Commit();  // outside a transaction: nothing
  EXPECT_EQ(journal.size(), 2u);
}

TEST_F(DbObjectsTransactionsTest, RollbackRestoresRowsRecordNumberAndFieldFlags) {
  std::vector<std::string> journal;
  TTransTable owner("TA", "owner", &journal);
  TTransTable member("TC", "member", &journal);
  owner.Open();
  member.Open();
  owner.Next();
  owner.FieldByName("C").SetRequired(true);
  owner.FieldByName("D").SetReadOnly(true);
  owner.StartTransaction();
  owner.JoinTransaction(member);
  member.Delete();
  owner.Insert();
  owner.FieldByName("A").SetValue(Variant(4));
  owner.FieldByName("B").SetValue(Variant("w"));
  owner.FieldByName("C").SetValue(Variant("vier"));
  owner.Post();
  owner.First();
  owner.Edit();
  owner.FieldByName("C").SetValue(Variant("anders"));
  owner.Post();
  owner.Last();
  owner.Delete();
  owner.FieldByName("C").SetRequired(false);
  owner.FieldByName("D").SetReadOnly(false);
  owner.FieldByName("E").SetReadOnly(true);
  owner.Last();

  owner.Rollback();
  EXPECT_EQ(owner.InTransaction, 0);
  EXPECT_EQ(member.InTransaction, 0);
  EXPECT_EQ(journal, (std::vector<std::string>{"member rolled back", "owner rolled back"}));
  ASSERT_EQ(owner.RecordCount(), 3);
  EXPECT_EQ(owner.RecNo(), 2);
  EXPECT_EQ(owner.FieldByName("A").AsInteger(), 2);
  EXPECT_TRUE(owner.FieldByName("C").IsNull());
  EXPECT_TRUE(owner.FieldByName("C").Required());
  EXPECT_TRUE(owner.FieldByName("D").ReadOnly());
  EXPECT_FALSE(owner.FieldByName("E").ReadOnly());
  owner.First();
  EXPECT_EQ(owner.FieldByName("C").AsString(), "eins");
  EXPECT_FALSE(owner.FieldByName("D").IsNull());
  EXPECT_EQ(member.RecordCount(), 2);
  // Nothing reached the database, and nothing is left to commit.
  EXPECT_EQ(Trace().find("DELETE"), std::string::npos) << Trace();
  EXPECT_EQ(Db().Scalar("SELECT COUNT(*) FROM TA"), "3");
  EXPECT_EQ(Db().Scalar("SELECT COUNT(*) FROM TC"), "2");
  EXPECT_TRUE(owner.TransCache.empty());
  EXPECT_TRUE(member.TransCache.empty());
}

// Null and the empty text are different values: the row snapshot of a transaction and the
// reads through a row buffer (the values of a column over all rows) keep them apart.
TEST_F(DbObjectsTransactionsTest, SnapshotAndRowBufferKeepNullApartFromTheEmptyText) {
  Db().Execute("UPDATE TA SET C = '' WHERE A = 3");
  auto t = CDbTable::CreateForTable("TA", true, true);
  t->Open();
  const auto expectNullThenEmpty = [](const Variant& a2, const Variant& a3) {
    EXPECT_TRUE(a2.IsNull());
    EXPECT_FALSE(a3.IsNull());
    EXPECT_EQ(a3.ToString(), "");
  };
  const Variant column = t->GetColumnValues("C", false);
  ASSERT_TRUE(column.IsArray());
  ASSERT_EQ(column.Items().size(), 3u);
  expectNullThenEmpty(column.Items()[1], column.Items()[2]);

  t->StartTransaction();
  for (t->First(); !t->Eof(); t->Next()) {
    t->Edit();
    t->FieldByName("C").SetValue(t->FieldByName("A").AsInteger() == 2 ? Variant("neu")
                                                                      : Variant::Null());
    t->Post();
  }
  t->Rollback();
  ASSERT_EQ(t->RecordCount(), 3);
  ASSERT_TRUE(t->Locate("A", Variant(2)));
  const Variant a2 = t->FieldByName("C").Value();
  ASSERT_TRUE(t->Locate("A", Variant(3)));
  expectNullThenEmpty(a2, t->FieldByName("C").Value());
  t->First();
  EXPECT_EQ(t->FieldByName("C").AsString(), "eins");
}

TEST_F(DbObjectsTransactionsTest, RefusedPostLeavesTheCacheAsBefore) {
  Db().Execute("INSERT INTO TB VALUES (3, NULL, NULL, NULL)");
  auto t = CDbTable::CreateForTable("TB", true, true);
  t->Open();
  t->StartTransaction();
  t->Edit();
  t->FieldByName("Name").SetValue(Variant("vorher"));
  t->Post();
  ASSERT_EQ(t->TransCache.size(), 1u);
  const std::string before = t->TransCache[0]->Sql;
  const size_t blobsBefore = t->TransCache[0]->Blobs.size();
  // An insert without its key: the statement and its blob writes are built, then the required
  // check refuses the row.
  t->Insert();
  t->FieldByName("Name").SetValue(Variant("ohne Schlüssel"));
  t->FieldByName("Txt").SetValue(Variant("Text"));
  EXPECT_ANY_THROW(t->Post());
  EXPECT_EQ(t->TransCache.size(), 1u);
  t->Cancel();
  // A change of a blob alone caches an entry of blob writes only; refused, it goes as well.
  ASSERT_TRUE(t->Locate("Id", Variant(3)));
  t->FieldByName("Name").SetRequired(true);
  t->Edit();
  t->FieldByName("Txt").SetValue(Variant("neu"));
  EXPECT_ANY_THROW(t->Post());
  ASSERT_EQ(t->TransCache.size(), 1u);
  EXPECT_EQ(t->TransCache[0]->Sql, before);
  EXPECT_EQ(t->TransCache[0]->Blobs.size(), blobsBefore);
  t->Cancel();
  t->Commit();
  EXPECT_EQ(Db().Scalar("SELECT Name FROM TB WHERE Id = 1"), "vorher");
  EXPECT_EQ(Db().Scalar("SELECT COUNT(*) FROM TB"), "3");
  EXPECT_EQ(Db().Scalar("SELECT COUNT(*) FROM TB WHERE Txt IS NULL AND Id = 3"), "1");
}

// The statements of a commit count together: when one fails, the ones before it are rolled back
// with it and the whole cache waits for the next Commit, which runs every statement once more.
TEST_F(DbObjectsTransactionsTest, FailedCommitWritesNothingAndASecondCommitRunsEveryStatement) {
  auto t = CDbTable::CreateForTable("TP", true, true);
  t->Open();
  t->StartTransaction();
  t->Insert();
  t->FieldByName("TPId").SetValue(Variant(3));
  t->Post();
  ASSERT_TRUE(t->Locate("TPId", Variant(1)));
  t->Delete();  // TPId 1 still has a TC row: the server refuses this DELETE
  t->Insert();
  t->FieldByName("TPId").SetValue(Variant(4));
  t->Post();
  EXPECT_THROW(t->Commit(), EPlain);
  EXPECT_EQ(t->InTransaction, 1);
  EXPECT_EQ(Db().Scalar("SELECT GROUP_CONCAT(TPId ORDER BY TPId) FROM TP"), "1,2");
  ASSERT_EQ(t->TransCache.size(), 3u);
  EXPECT_EQ(t->TransCache[1]->Sql, CrLfLines({"DELETE FROM TP", "WHERE TPId = 1"}));
  // Once the blocking row is gone, a second Commit runs the three statements.
  Db().Execute("DELETE FROM TC WHERE TPId = 1");
  t->Commit();
  EXPECT_EQ(Db().Scalar("SELECT GROUP_CONCAT(TPId ORDER BY TPId) FROM TP"), "2,3,4");
  EXPECT_EQ(t->InTransaction, 0);
  EXPECT_TRUE(t->TransCache.empty());
}

}  // namespace

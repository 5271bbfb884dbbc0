// Server transactions of the connection and the guard: what a second session sees before and
// after the commit, what a rollback discards, nesting, and a transaction the server rolled back
// itself. Run under both driver names of the MariaDB library, since the SQL Server stand-in
// shares the session.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>

#include "platform/base/Exceptions.h"
#include "tests/platform/sql/SqlDriverSession.h"
#include "tests/support/TestHelpers.h"

namespace {

class SqlTransaction : public SqlDriverSession {
 protected:
  SqlTransaction() : SqlDriverSession("QmTx (TxId INT NOT NULL PRIMARY KEY, TxValue INT)") {}

  // The rows as a second session sees them: "id=value" joined by blanks.
  std::string SeenByOther() {
    std::string seen;
    for (const auto& row : other_->Query("SELECT TxId, TxValue FROM QmTx ORDER BY TxId")) {
      if (!seen.empty()) seen += " ";
      seen += row[0].value_or("NULL") + "=" + row[1].value_or("NULL");
    }
    return seen;
  }
};

INSTANTIATE_TEST_SUITE_P(DriverNames, SqlTransaction, ::testing::Values("MySQL", "MSSQL"));

TEST_P(SqlTransaction, CommitShowsTheRowsOnlyThenAndRollbackDiscardsThem) {
  Exec("INSERT INTO QmTx VALUES (1, 10)");
  EXPECT_FALSE(connection_.InTransaction());

  connection_.StartTransaction();
  EXPECT_TRUE(connection_.InTransaction());
  Exec("INSERT INTO QmTx VALUES (2, 20)");
  Exec("UPDATE QmTx SET TxValue = 11 WHERE TxId = 1");
  EXPECT_EQ(SeenByOther(), "1=10");
  connection_.Commit();
  EXPECT_FALSE(connection_.InTransaction());
  EXPECT_EQ(SeenByOther(), "1=11 2=20");

  connection_.StartTransaction();
  Exec("DELETE FROM QmTx WHERE TxId = 1");
  Exec("INSERT INTO QmTx VALUES (3, 30)");
  connection_.Rollback();
  EXPECT_FALSE(connection_.InTransaction());
  EXPECT_EQ(SeenByOther(), "1=11 2=20");

  // Afterwards every statement is written at once again.
  Exec("INSERT INTO QmTx VALUES (4, 40)");
  EXPECT_EQ(SeenByOther(), "1=11 2=20 4=40");
}

// The connection's savepoint statements, in the session's dialect (MariaDB's under both driver
// names: the stand-in passes them on), keep what came before them and undo what came after.
TEST_P(SqlTransaction, ASavepointKeepsWhatCameBeforeItAndUndoesWhatCameAfter) {
  EXPECT_EQ(connection_.Dialect(), SqlDialect::MariaDb);
  connection_.StartTransaction();
  Exec("INSERT INTO QmTx VALUES (1, 10)");
  Exec(connection_.SavepointSql("QmPoint"));
  Exec("INSERT INTO QmTx VALUES (2, 20)");
  Exec("UPDATE QmTx SET TxValue = 11 WHERE TxId = 1");
  Exec(connection_.RollbackToSavepointSql("QmPoint"));
  EXPECT_TRUE(connection_.InTransaction());
  Exec("INSERT INTO QmTx VALUES (3, 30)");
  connection_.Commit();
  EXPECT_EQ(SeenByOther(), "1=10 3=30");
}

TEST_P(SqlTransaction, AFailedStatementUndoesOnlyItselfAndTheTransactionGoesOn) {
  connection_.StartTransaction();
  Exec("INSERT INTO QmTx VALUES (1, 10)");
  EXPECT_NE(MessageOf<EDatabaseError>([&] {
              Exec("INSERT INTO QmTx VALUES (1, 11)");
            }).find("Duplicate entry '1'"),
            std::string::npos);
  EXPECT_TRUE(connection_.InTransaction());
  Exec("INSERT INTO QmTx VALUES (2, 20)");
  EXPECT_EQ(SeenByOther(), "");
  connection_.Commit();
  EXPECT_EQ(SeenByOther(), "1=10 2=20");
}

TEST_P(SqlTransaction, MisuseIsRefusedAndCloseDiscards) {
  EXPECT_EQ(MessageOf<EDatabaseError>([&] { connection_.Commit(); }),
            "Die Verbindung hat keine offene Transaktion.");
  connection_.Rollback();  // nothing to do
  connection_.StartTransaction();
  EXPECT_EQ(MessageOf<EDatabaseError>([&] { connection_.StartTransaction(); }),
            "Die Verbindung hat bereits eine offene Transaktion.");
  EXPECT_TRUE(connection_.InTransaction());
  Exec("INSERT INTO QmTx VALUES (1, 10)");
  connection_.Close();
  EXPECT_FALSE(connection_.InTransaction());
  EXPECT_EQ(SeenByOther(), "");

  // A closed connection opens for its transaction.
  connection_.StartTransaction();
  EXPECT_TRUE(connection_.Connected());
  Exec("INSERT INTO QmTx VALUES (2, 20)");
  connection_.Commit();
  EXPECT_EQ(SeenByOther(), "2=20");
}

TEST_P(SqlTransaction, GuardRollsBackOnEveryPathUnlessCommitted) {
  {
    TSQLTransactionGuard guard(connection_);
    EXPECT_TRUE(guard.Owns());
    Exec("INSERT INTO QmTx VALUES (1, 10)");
    guard.Commit();
    EXPECT_FALSE(connection_.InTransaction());
    guard.Commit();  // once only
  }
  EXPECT_EQ(SeenByOther(), "1=10");

  EXPECT_THROW(
      {
        TSQLTransactionGuard guard(connection_);
        Exec("INSERT INTO QmTx VALUES (2, 20)");
        Exec("INSERT INTO QmTx VALUES (1, 11)");  // duplicate key: leaves the scope
        guard.Commit();
      },
      EDatabaseError);
  EXPECT_FALSE(connection_.InTransaction());
  EXPECT_EQ(SeenByOther(), "1=10");

  {
    TSQLTransactionGuard guard(connection_);
    Exec("INSERT INTO QmTx VALUES (3, 30)");
  }
  EXPECT_FALSE(connection_.InTransaction());
  EXPECT_EQ(SeenByOther(), "1=10");
}

TEST_P(SqlTransaction, NestedGuardLeavesTheOuterTransactionToItsOwner) {
  TSQLTransactionGuard outer(connection_);
  Exec("INSERT INTO QmTx VALUES (1, 10)");
  {
    TSQLTransactionGuard inner(connection_);
    EXPECT_FALSE(inner.Owns());
    Exec("INSERT INTO QmTx VALUES (2, 20)");
    inner.Commit();
    EXPECT_TRUE(connection_.InTransaction());
  }
  {
    TSQLTransactionGuard inner(connection_);  // ends without commit: still nothing rolled back
    Exec("INSERT INTO QmTx VALUES (3, 30)");
  }
  EXPECT_TRUE(connection_.InTransaction());
  EXPECT_EQ(SeenByOther(), "");
  outer.Commit();
  EXPECT_EQ(SeenByOther(), "1=10 2=20 3=30");
}

TEST_P(SqlTransaction, ATransactionTheServerRolledBackRefusesEveryFurtherStatement) {
  std::string values;
  for (int id = 1; id <= 11; ++id) {
    values += (id > 1 ? ", (" : "(") + std::to_string(id) + ", 0)";
  }
  Exec("INSERT INTO QmTx VALUES " + values);
  Exec("SET SESSION innodb_lock_wait_timeout = 20");

  // A deadlock: the other session holds rows 2 to 11 and waits for row 1, which this one holds,
  // while this one asks for row 2. The server rolls back the transaction with less work done:
  // this one.
  connection_.StartTransaction();
  Exec("UPDATE QmTx SET TxValue = 1 WHERE TxId = 1");
  other_->Execute("START TRANSACTION");
  other_->Execute("UPDATE QmTx SET TxValue = 2 WHERE TxId >= 2");
  std::string otherProblem;
  std::thread waiting([&] {
    try {
      other_->Execute("UPDATE QmTx SET TxValue = 2 WHERE TxId = 1");
    } catch (const std::exception& e) {
      otherProblem = e.what();
    }
  });
  const std::string deadlock =
      MessageOf<EDatabaseError>([&] { Exec("UPDATE QmTx SET TxValue = 1 WHERE TxId = 2"); });
  waiting.join();
  EXPECT_EQ(otherProblem, "");
  other_->Execute("COMMIT");
  EXPECT_NE(deadlock.find("Deadlock"), std::string::npos) << deadlock;

  // Written on its own, this statement would stand without the update that was lost.
  EXPECT_EQ(MessageOf<EDatabaseError>([&] { Exec("INSERT INTO QmTx VALUES (12, 1)"); }),
            kSqlTransactionLostMessage);
  EXPECT_TRUE(connection_.InTransaction());
  EXPECT_EQ(MessageOf<EDatabaseError>([&] { connection_.Commit(); }), kSqlTransactionLostMessage);
  EXPECT_FALSE(connection_.InTransaction());
  EXPECT_EQ(other_->Scalar("SELECT COUNT(*) FROM QmTx WHERE TxValue = 1 OR TxId = 12"), "0");

  // The session is usable again, in autocommit.
  Exec("INSERT INTO QmTx VALUES (12, 12)");
  EXPECT_EQ(other_->Scalar("SELECT TxValue FROM QmTx WHERE TxId = 12"), "12");
}

}  // namespace

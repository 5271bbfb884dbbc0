// What a session sends to the server of its own accord, and what it tells about errors: the
// statements of a server transaction (one each for begin, commit and rollback), the session back
// in autocommit afterwards, a connection lost inside a transaction, the server's error numbers on
// the exceptions, and the columns of a statement described only once per session. Run under both
// driver names of the MariaDB library, since the SQL Server stand-in shares the session.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/base/Exceptions.h"
#include "tests/platform/sql/SqlDriverSession.h"
#include "tests/support/TestHelpers.h"

namespace {

// MariaDB's error numbers (mysqld_error.h, errmsg.h).
constexpr int kLockWaitTimeout = 1205;
constexpr int kDeadlock = 1213;
constexpr int kDuplicateKey = 1062;
constexpr int kNoSuchTable = 1146;
constexpr int kServerGone = 2006;
constexpr int kServerLost = 2013;

class SqlSessionStatements : public SqlDriverSession {
 protected:
  SqlSessionStatements() : SqlDriverSession("QmSx (SxId INT NOT NULL PRIMARY KEY, SxValue INT)") {}

  void SetUp() override {
    SqlDriverSession::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    connection_.SetStatementTrace([this](std::string_view sql) { sent_.emplace_back(sql); });
  }

  // The statements sent while `work` runs.
  std::vector<std::string> SentBy(const std::function<void()>& work) {
    sent_.clear();
    work();
    return sent_;
  }

  // The first value of a query on the test connection.
  std::string Scalar(const std::string& sql) {
    TSQLQuery query(&connection_);
    query.SetSQL(sql);
    query.Open();
    return query.Value(0).ToString();
  }

  // The server's number of the error that `work` raises; -1 when it raises none.
  static int ServerErrorOf(const std::function<void()>& work) {
    try {
      work();
    } catch (const EDatabaseError& e) {
      return SqlServerError(e);
    }
    return -1;
  }

  std::vector<std::string> sent_;
};

INSTANTIATE_TEST_SUITE_P(DriverNames, SqlSessionStatements, ::testing::Values("MySQL", "MSSQL"));

TEST_P(SqlSessionStatements, EachTransactionStepIsOneStatementAndAutocommitIsOnAfterwards) {
  using Strings = std::vector<std::string>;
  const std::string insert = "INSERT INTO QmSx VALUES (1, 1)";
  struct Case {
    const char* Name;
    std::function<void(TSQLConnection&)> Run;
    Strings Sent;
    const char* Kept;  // rows after it, as another session counts them
  };
  const Case cases[] = {
      {"commit",
       [&](TSQLConnection& c) {
         c.StartTransaction();
         c.ExecuteDirect(insert);
         c.Commit();
       },
       {"START TRANSACTION", insert, "COMMIT"},
       "1"},
      {"rollback",
       [&](TSQLConnection& c) {
         c.StartTransaction();
         c.ExecuteDirect(insert);
         c.Rollback();
       },
       {"START TRANSACTION", insert, "ROLLBACK"},
       "0"},
      {"guard committed",
       [&](TSQLConnection& c) {
         TSQLTransactionGuard guard(c);
         c.ExecuteDirect(insert);
         guard.Commit();
       },
       {"START TRANSACTION", insert, "COMMIT"},
       "1"},
      {"guard left by an exception",
       [&](TSQLConnection& c) {
         try {
           TSQLTransactionGuard guard(c);
           c.ExecuteDirect(insert);
           throw EAbort();
         } catch (const EAbort&) {
         }
       },
       {"START TRANSACTION", insert, "ROLLBACK"},
       "0"},
      {"inner guard joins the outer transaction",
       [&](TSQLConnection& c) {
         TSQLTransactionGuard outer(c);
         {
           TSQLTransactionGuard inner(c);
           c.ExecuteDirect(insert);
           inner.Commit();
         }
         outer.Commit();
       },
       {"START TRANSACTION", insert, "COMMIT"},
       "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Exec("DELETE FROM QmSx");
    EXPECT_EQ(SentBy([&] { c.Run(connection_); }), c.Sent);
    EXPECT_FALSE(connection_.InTransaction());
    EXPECT_EQ(other_->Scalar("SELECT COUNT(*) FROM QmSx"), c.Kept);
    // Autocommit again: a statement now is seen by others at once, and the session says so.
    EXPECT_EQ(Scalar("SELECT @@autocommit"), "1");
    Exec("INSERT INTO QmSx VALUES (2, 2)");
    EXPECT_EQ(other_->Scalar("SELECT SxValue FROM QmSx WHERE SxId = 2"), "2");
  }
}

TEST_P(SqlSessionStatements, ServerErrorsCarryTheServersNumber) {
  Exec("INSERT INTO QmSx VALUES (1, 1), (2, 2)");
  EXPECT_EQ(ServerErrorOf([&] { Exec("INSERT INTO QmSx VALUES (1, 1)"); }), kDuplicateKey);
  EXPECT_EQ(ServerErrorOf([&] { Exec("DELETE FROM QmSxMissing"); }), kNoSuchTable);
  EXPECT_EQ(ServerErrorOf([&] { Scalar("SELECT SxId FROM QmSxMissing"); }), kNoSuchTable);
  TSQLQuery describe(&connection_);
  describe.SetSQL("SELECT SxNone FROM QmSx");
  EXPECT_EQ(ServerErrorOf([&] { describe.FieldDefs(); }), 1054);  // unknown column
  // Errors of the layer's own carry no number.
  EXPECT_EQ(ServerErrorOf([&] { connection_.Commit(); }), 0);

  // A lock wait timeout undoes only the statement; the transaction goes on.
  other_->Execute("START TRANSACTION");
  other_->Execute("UPDATE QmSx SET SxValue = 20 WHERE SxId = 2");
  Exec("SET SESSION innodb_lock_wait_timeout = 1");
  connection_.StartTransaction();
  Exec("UPDATE QmSx SET SxValue = 10 WHERE SxId = 1");
  EXPECT_EQ(ServerErrorOf([&] { Exec("UPDATE QmSx SET SxValue = 10 WHERE SxId = 2"); }),
            kLockWaitTimeout);
  other_->Execute("ROLLBACK");
  connection_.Commit();
  EXPECT_EQ(other_->Scalar("SELECT GROUP_CONCAT(SxValue ORDER BY SxId) FROM QmSx"), "10,2");
}

TEST_P(SqlSessionStatements, ADeadlockAndTheTransactionItLostCarryTheDeadlocksNumber) {
  Exec("INSERT INTO QmSx VALUES (1, 0), (2, 0), (3, 0), (4, 0)");
  Exec("SET SESSION innodb_lock_wait_timeout = 20");
  // The other session holds rows 2 to 4 and waits for row 1, which this one holds, while this
  // one asks for row 2: the server rolls back the transaction with less work done, this one.
  connection_.StartTransaction();
  Exec("UPDATE QmSx SET SxValue = 1 WHERE SxId = 1");
  other_->Execute("START TRANSACTION");
  other_->Execute("UPDATE QmSx SET SxValue = 2 WHERE SxId >= 2");
  std::thread waiting([&] {
    try {
      other_->Execute("UPDATE QmSx SET SxValue = 2 WHERE SxId = 1");
    } catch (const std::exception&) {
    }
  });
  const int deadlock = ServerErrorOf([&] { Exec("UPDATE QmSx SET SxValue = 1 WHERE SxId = 2"); });
  waiting.join();
  other_->Execute("COMMIT");
  EXPECT_EQ(deadlock, kDeadlock);
  EXPECT_EQ(ServerErrorOf([&] { Exec("INSERT INTO QmSx VALUES (5, 1)"); }), kDeadlock);
  EXPECT_EQ(ServerErrorOf([&] { connection_.Commit(); }), kDeadlock);
  EXPECT_EQ(other_->Scalar("SELECT COUNT(*) FROM QmSx WHERE SxValue = 1 OR SxId = 5"), "0");
}

TEST_P(SqlSessionStatements, AConnectionLostInATransactionKeepsNothingOfIt) {
  Exec("INSERT INTO QmSx VALUES (1, 1)");
  const std::string id = Scalar("SELECT CONNECTION_ID()");
  connection_.StartTransaction();
  Exec("INSERT INTO QmSx VALUES (2, 2)");
  Exec("UPDATE QmSx SET SxValue = 10 WHERE SxId = 1");
  other_->Execute("KILL CONNECTION " + id);

  const int lost = ServerErrorOf([&] { Exec("INSERT INTO QmSx VALUES (3, 3)"); });
  EXPECT_TRUE(lost == kServerGone || lost == kServerLost) << lost;
  // The rollback cannot reach the server, which has discarded the transaction with the session;
  // it says so and ends the transaction all the same.
  const int rollback = ServerErrorOf([&] { connection_.Rollback(); });
  EXPECT_TRUE(rollback == kServerGone || rollback == kServerLost) << rollback;
  EXPECT_FALSE(connection_.InTransaction());
  EXPECT_EQ(other_->Scalar("SELECT GROUP_CONCAT(SxId, '=', SxValue) FROM QmSx"), "1=1");

  // A new session is in autocommit.
  connection_.Close();
  connection_.Open();
  EXPECT_EQ(Scalar("SELECT @@autocommit"), "1");
  Exec("INSERT INTO QmSx VALUES (2, 2)");
  EXPECT_EQ(other_->Scalar("SELECT COUNT(*) FROM QmSx"), "2");
}

TEST_P(SqlSessionStatements, AStatementIsDescribedOncePerSessionUntilTheSchemaMayChange) {
  const std::string select = "SELECT * FROM QmSx";
  const auto describe = [&] {
    TSQLQuery query(&connection_);
    query.SetSQL(select);
    std::string columns;
    for (const TFieldDef& def : query.FieldDefs()) columns += def.Name + " ";
    return columns;
  };
  EXPECT_EQ(SentBy([&] { EXPECT_EQ(describe(), "SxId SxValue "); }), std::vector{select});
  const uint64_t stamp = connection_.SchemaStamp();
  EXPECT_TRUE(SentBy([&] { EXPECT_EQ(describe(), "SxId SxValue "); }).empty());
  // A write of rows its sender states does not change what is known; a text nobody describes
  // may change the schema, and does here.
  connection_.ExecuteDirect("INSERT INTO QmSx VALUES (1, 1)", TSqlReach::Table("QmSx"));
  EXPECT_EQ(connection_.SchemaStamp(), stamp);
  Exec("ALTER TABLE QmSx ADD SxMore INT NULL");
  EXPECT_NE(connection_.SchemaStamp(), stamp);
  EXPECT_EQ(SentBy([&] { EXPECT_EQ(describe(), "SxId SxValue SxMore "); }), std::vector{select});

  // A new session knows nothing of the old one's, under a stamp no connection had before.
  const uint64_t before = connection_.SchemaStamp();
  connection_.Close();
  connection_.Open();
  EXPECT_GT(connection_.SchemaStamp(), before);
  EXPECT_EQ(SentBy([&] { describe(); }), std::vector{select});
  TSQLConnection another;
  EXPECT_GT(another.SchemaStamp(), connection_.SchemaStamp());
}

}  // namespace

namespace {

// What a statement without rows changes is what its sender states: a savepoint nothing a read
// sees, a builder's write its one table, a DELETE or a write of several tables rows of tables not
// named, and a text nobody describes anything, the schema too.
TEST(SqlStatementReach, AStatementChangesWhatItsSenderStates) {
  using Tables = std::vector<std::string>;
  const struct {
    const char* What;
    std::vector<TSqlReach> Reaches;  // of the statements, in their order
    bool Known;                      // TablesWrittenSince answers
    Tables Written;
    bool SchemaDropped;
  } cases[] = {
      {"a savepoint and its release",
       {TSqlReach::Nothing(), TSqlReach::Nothing()},
       true,
       {},
       false},
      {"writes of one table each, savepoints between",
       {TSqlReach::Table("QmSx"), TSqlReach::Nothing(), TSqlReach::Table("QmSy"),
        TSqlReach::Table("qmsx")},
       true,
       {"qmsx", "qmsy", "qmsx"},
       false},
      {"a delete after a write", {TSqlReach::Table("QmSx"), TSqlReach::Rows()}, false, {}, false},
      {"a table of another database", {TSqlReach::Table("qm_other.QmSx")}, false, {}, false},
      {"a table not named", {TSqlReach::Table("")}, false, {}, false},
      {"a text nobody describes", {TSqlReach()}, false, {}, true},
      {"a write, then a text nobody describes",
       {TSqlReach::Table("QmSx"), TSqlReach()},
       false,
       {},
       true},
  };
  TSQLConnection connection;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    const std::vector<SqlColumn> columns = {SqlColumn{"Id", ftInteger}};
    connection.NoteColumns("SELECT Id FROM QmSy", columns);
    const uint64_t schema = connection.SchemaStamp();
    const uint64_t data = connection.DataStamp();
    for (const TSqlReach& reach : c.Reaches) connection.NoteStatement(reach);
    // Every statement is a new moment for the reads, whatever it changed.
    EXPECT_EQ(connection.DataStamp(), data + c.Reaches.size());
    Tables written;
    EXPECT_EQ(connection.TablesWrittenSince(data, written), c.Known);
    EXPECT_EQ(written, c.Written);
    EXPECT_EQ(connection.SchemaStamp() != schema, c.SchemaDropped);
    EXPECT_EQ(connection.KnownColumns("SELECT Id FROM QmSy") == nullptr, c.SchemaDropped);
  }
}

}  // namespace

// The round trips of a session against MariaDB (under both driver names of the MariaDB library,
// since the SQL Server stand-in shares the session): a transaction's START travels with its first
// statement, statements whose answer nobody waits for (ExecuteLater) travel with the next
// statement or with the COMMIT, and a transaction that sent nothing ends without a round trip.
// A held statement that fails stops its text: the statements after it do not run, its error and
// number reach the call that sent it, the session says which held statement it was, and the
// transaction's rollback leaves nothing of it.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/base/Exceptions.h"
#include "platform/sql/SQLQuery.h"
#include "tests/platform/sql/SqlDriverSession.h"

namespace {

constexpr int kDuplicateKey = 1062;
// How a held statement travels with the COMMIT: as one that never waits for a lock.
const std::string kNoWait = "SET STATEMENT innodb_lock_wait_timeout = 0 FOR ";

class SqlSessionRoundTrips : public SqlDriverSession {
 protected:
  SqlSessionRoundTrips() : SqlDriverSession("QmRt (RtId INT NOT NULL PRIMARY KEY, RtValue INT)") {}

  void SetUp() override {
    SqlDriverSession::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    connection_.SetStatementTrace([this](std::string_view sql) { sent_.emplace_back(sql); });
  }

  // The round trips and the statements of `work`.
  uint64_t RoundTripsOf(const std::function<void()>& work) {
    sent_.clear();
    const uint64_t before = connection_.RoundTrips();
    work();
    return connection_.RoundTrips() - before;
  }

  // The first value of a query on the test connection.
  std::string Scalar(const std::string& sql) {
    TSQLQuery query(&connection_);
    query.SetSQL(sql);
    query.Open();
    return query.Value(0).ToString();
  }

  // The rows of QmRt as another session sees them: "id=value" in key order.
  std::string Rows() {
    std::string text;
    for (const auto& row : other_->Query("SELECT RtId, RtValue FROM QmRt ORDER BY RtId")) {
      if (!text.empty()) text += ' ';
      text += row[0].value_or("NULL") + "=" + row[1].value_or("NULL");
    }
    return text;
  }

  std::vector<std::string> sent_;
};

INSTANTIATE_TEST_SUITE_P(DriverNames, SqlSessionRoundTrips, ::testing::Values("MySQL", "MSSQL"));

TEST_P(SqlSessionRoundTrips, ATransactionsStatementsTravelTogether) {
  using Strings = std::vector<std::string>;
  const std::string one = "INSERT INTO QmRt VALUES (1, 1)";
  const std::string two = "INSERT INTO QmRt VALUES (2, 2)";
  const std::string three = "UPDATE QmRt SET RtValue = 3 WHERE RtId = 1";
  struct Case {
    const char* Name;
    std::function<void(TSQLConnection&)> Run;
    uint64_t RoundTrips;
    Strings Sent;
    const char* Kept;
  };
  const Case cases[] = {
      {"nothing sent: no round trip at all",
       [](TSQLConnection& c) {
         c.StartTransaction();
         c.Commit();
         c.StartTransaction();
         c.Rollback();
       },
       0,
       {},
       ""},
      {"the START with the first statement, the held one with the COMMIT",
       [&](TSQLConnection& c) {
         c.StartTransaction();
         c.ExecuteDirect(one);
         c.ExecuteLater(two);
         c.Commit();
       },
       2,
       {"START TRANSACTION", one, kNoWait + two, "COMMIT"},
       "1=1 2=2"},
      {"held statements travel in front of the next one, in their order",
       [&](TSQLConnection& c) {
         c.StartTransaction();
         c.ExecuteLater(one);
         c.ExecuteLater(three);
         EXPECT_EQ(c.ExecuteDirect(two), 1);
         c.Commit();
       },
       2,
       {"START TRANSACTION", one, three, two, "COMMIT"},
       "1=3 2=2"},
      {"a read carries them too, and sees them",
       [&](TSQLConnection& c) {
         c.StartTransaction();
         c.ExecuteLater(one);
         TSQLQuery query(&c);
         query.SetSQL("SELECT RtValue FROM QmRt WHERE RtId = 1");
         query.Open();
         EXPECT_EQ(query.Value(0).ToString(), "1");
         query.Close();
         c.Commit();
       },
       2,
       {"START TRANSACTION", one, "SELECT RtValue FROM QmRt WHERE RtId = 1", "COMMIT"},
       "1=1"},
      {"SendHeld sends them at once",
       [&](TSQLConnection& c) {
         c.StartTransaction();
         const uint64_t ticket = c.ExecuteLater(one);
         c.SendHeld(ticket);
         c.SendHeld(ticket);                                           // sent already: nothing more
         EXPECT_EQ(other_->Scalar("SELECT COUNT(*) FROM QmRt"), "0");  // not committed yet
         c.Commit();
       },
       2,
       {"START TRANSACTION", one, "COMMIT"},
       "1=1"},
      {"a rollback drops what is held",
       [&](TSQLConnection& c) {
         c.StartTransaction();
         c.ExecuteDirect(one);
         c.ExecuteLater(two);
         c.Rollback();
       },
       2,
       {"START TRANSACTION", one, "ROLLBACK"},
       ""},
      {"outside a transaction it runs at once",
       [&](TSQLConnection& c) {
         c.ExecuteLater(one);
         EXPECT_EQ(other_->Scalar("SELECT COUNT(*) FROM QmRt"), "1");
       },
       1,
       {one},
       "1=1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Exec("DELETE FROM QmRt");
    EXPECT_EQ(RoundTripsOf([&] { c.Run(connection_); }), c.RoundTrips);
    EXPECT_EQ(sent_, c.Sent);
    EXPECT_FALSE(connection_.InTransaction());
    EXPECT_EQ(Rows(), c.Kept);
    // Autocommit again afterwards.
    EXPECT_EQ(Scalar("SELECT @@autocommit"), "1");
    EXPECT_EQ(Scalar("SELECT @@in_transaction"), "0");
  }
}

TEST_P(SqlSessionRoundTrips, AHeldStatementsFailureReachesTheCallThatSentItAndStopsTheText) {
  Exec("INSERT INTO QmRt VALUES (1, 1)");
  struct Case {
    const char* Name;
    bool ByCommit;  // the COMMIT carries the failing statement, else the next statement
  };
  for (const Case c : {Case{"the next statement", false}, Case{"the commit", true}}) {
    SCOPED_TRACE(c.Name);
    connection_.StartTransaction();
    const uint64_t good = connection_.ExecuteLater("INSERT INTO QmRt VALUES (2, 2)");
    const uint64_t bad = connection_.ExecuteLater("INSERT INTO QmRt VALUES (1, 9)");
    const uint64_t after = connection_.ExecuteLater("INSERT INTO QmRt VALUES (3, 3)");
    int number = 0;
    try {
      if (c.ByCommit) {
        connection_.Commit();
      } else {
        connection_.ExecuteDirect("INSERT INTO QmRt VALUES (4, 4)");
      }
    } catch (const EDatabaseError& e) {
      number = SqlServerError(e);
    }
    EXPECT_EQ(number, kDuplicateKey);
    EXPECT_TRUE(connection_.HeldFailed(bad));
    EXPECT_FALSE(connection_.HeldFailed(good));
    EXPECT_FALSE(connection_.HeldFailed(after));
    if (!c.ByCommit) {
      // The transaction goes on with what ran before the failure; the rest did not run.
      EXPECT_TRUE(connection_.InTransaction());
      EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(RtId ORDER BY RtId) FROM QmRt"), "1,2");
      connection_.Rollback();
    }
    EXPECT_FALSE(connection_.InTransaction());
    EXPECT_EQ(Rows(), "1=1");
    EXPECT_EQ(Scalar("SELECT @@in_transaction"), "0");
  }
}

// A held statement's found rows are known once the text that carried it is answered, also a
// guard's that sets a column to itself (found, not changed), and also when it ends the text
// (SendHeld); before that the answer is unknown (-1).
TEST_P(SqlSessionRoundTrips, AHeldStatementsRowsAreKnownOnceItsTextIsAnswered) {
  Exec("INSERT INTO QmRt VALUES (1, 1), (2, 2)");
  connection_.StartTransaction();
  const uint64_t guard = connection_.ExecuteLater(
      "UPDATE QmRt SET RtValue = RtValue WHERE RtId IN (1, 2)", TSqlReach::Nothing());
  const uint64_t none = connection_.ExecuteLater("UPDATE QmRt SET RtValue = 5 WHERE RtId = 9");
  EXPECT_EQ(connection_.HeldRows(guard), -1);
  connection_.ExecuteDirect("UPDATE QmRt SET RtValue = 7 WHERE RtId = 1");
  EXPECT_EQ(connection_.HeldRows(guard), 2);
  EXPECT_EQ(connection_.HeldRows(none), 0);
  const uint64_t last = connection_.ExecuteLater("UPDATE QmRt SET RtValue = 8 WHERE RtId = 2");
  connection_.SendHeld(last);
  EXPECT_EQ(connection_.HeldRows(last), 1);
  connection_.Rollback();
  EXPECT_EQ(Rows(), "1=1 2=2");
}

// A COMMIT never waits in the server behind a held statement that waits for a lock (the server
// would commit for a program killed while it waited): the held statement that would wait fails
// at once in the COMMIT's text, goes again alone and waits there, and the COMMIT follows.
TEST_P(SqlSessionRoundTrips, AHeldStatementThatWouldWaitGoesAloneBeforeTheCommit) {
  Exec("INSERT INTO QmRt VALUES (1, 1)");
  const std::string id = Scalar("SELECT CONNECTION_ID()");
  other_->Execute("START TRANSACTION");
  other_->Query("SELECT * FROM QmRt WHERE RtId = 1 FOR UPDATE");
  const std::string insert = "INSERT INTO QmRt VALUES (2, 2)";
  const std::string update = "UPDATE QmRt SET RtValue = 5 WHERE RtId = 1";
  sent_.clear();
  connection_.StartTransaction();
  connection_.ExecuteDirect(insert);
  connection_.ExecuteLater(update);
  std::string failure;
  std::thread commit([&] {
    try {
      connection_.Commit();
    } catch (const std::exception& e) {
      failure = e.what();
    }
  });
  // The commit waits for the row: its update alone, behind the lock.
  TestDbConnection watcher(database_);
  bool waiting = false;
  for (int i = 0; i < 500 && !waiting; ++i) {
    waiting =
        watcher.Scalar("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = " + id +
                       " AND INFO = '" + update + "'") == "1";
    if (!waiting) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(waiting);
  EXPECT_EQ(Rows(), "1=1");  // nothing committed while it waits
  other_->Execute("ROLLBACK");
  commit.join();
  EXPECT_EQ(failure, "");
  // The session asks whether the timeout left its transaction open before it goes on.
  EXPECT_EQ(sent_,
            (std::vector<std::string>{"START TRANSACTION", insert, kNoWait + update, "COMMIT",
                                      "SELECT @@in_transaction", update, "COMMIT"}));
  EXPECT_EQ(Rows(), "1=5 2=2");
  EXPECT_FALSE(connection_.InTransaction());
}

// A counter raised and read in one step (a key draw) needs its answer, but not a round trip of
// its own for what waits: the START and the held statements travel in front of it, also in SQL
// Server's form, which the stand-in answers with one statement on the session's own link.
TEST_P(SqlSessionRoundTrips, ACounterRaisedTakesTheStartAndTheHeldStatementsAlong) {
  const bool sqlServer = std::string(GetParam()) == "MSSQL";
  const std::string held = "INSERT INTO QmRt VALUES (2, 20)";
  Exec("INSERT INTO QmRt VALUES (1, 10)");
  std::string value;
  const uint64_t trips = RoundTripsOf([&] {
    connection_.StartTransaction();
    connection_.ExecuteLater(held);
    TSQLQuery query(&connection_);
    if (sqlServer) {
      query.SetSQL(
          "DECLARE @v INT\r\nUPDATE QmRt\r\nSET @v = RtValue = COALESCE(RtValue, 0) + 5\r\n"
          "WHERE RtId = 1\r\nSELECT @v AS RtValue");
      query.Open();
      value = query.Value(0).ToString();
    } else {
      query.SetSQL(
          "UPDATE QmRt SET RtValue = LAST_INSERT_ID(COALESCE(RtValue, 0) + 5) WHERE RtId = 1");
      EXPECT_EQ(query.ExecSQL(), 1);
      value = std::to_string(connection_.LastInsertId());
    }
  });
  EXPECT_EQ(trips, 1u);
  EXPECT_EQ(value, "15");
  ASSERT_EQ(sent_.size(), 3u);
  EXPECT_EQ(sent_[0], "START TRANSACTION");
  EXPECT_EQ(sent_[1], held);
  connection_.Commit();
  EXPECT_EQ(Rows(), "1=15 2=20");
}

// A prepared statement's execution cannot travel in a text: what waits goes first, alone.
TEST_P(SqlSessionRoundTrips, APreparedReadSeesTheHeldStatements) {
  connection_.StartTransaction();
  connection_.ExecuteLater("INSERT INTO QmRt VALUES (5, 50)");
  SqlParam key;
  key.Type = SqlParam::Kind::Integer;
  key.Integer = 5;
  std::unique_ptr<ISqlResult> rows =
      connection_.ExecutePrepared("SELECT RtValue FROM QmRt WHERE RtId = ?", {key});
  ASSERT_NE(rows, nullptr);
  SqlRowView row;
  ASSERT_TRUE(rows->Next(row));
  EXPECT_EQ(std::string(row.Values[0], row.Lengths[0]), "50");
  rows.reset();
  connection_.Rollback();
  EXPECT_EQ(Rows(), "");
}

}  // namespace

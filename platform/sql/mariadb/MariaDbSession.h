// A session of the MariaDB driver library on MariaDB Connector/C.
#pragma once

#include <mysql.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sql/SqlDriver.h"

// Owners of the client library's result sets and prepared statements: whatever leaves a scope
// early (an error of the server, an allocation that fails) frees them with the library's call,
// and a prepared statement that is not closed would stay on the server as long as the session.
struct MariaDbResultFree {
  void operator()(MYSQL_RES* result) const noexcept { mysql_free_result(result); }
};
struct MariaDbStatementClose {
  void operator()(MYSQL_STMT* statement) const noexcept { mysql_stmt_close(statement); }
};
using MariaDbResultPtr = std::unique_ptr<MYSQL_RES, MariaDbResultFree>;
using MariaDbStatementPtr = std::unique_ptr<MYSQL_STMT, MariaDbStatementClose>;

class MariaDbPreparedStatements;

class MariaDbSession final : public ISqlConnection {
 public:
  // Connects with the parameters of `info` (SqlDriver.h). EDatabaseError with the server's
  // message when that fails.
  explicit MariaDbSession(const SqlConnectInfo& info);
  ~MariaDbSession() override;

  SqlDateStyle DateStyle() const override { return SqlDateStyle::Iso; }
  SqlDialect Dialect() const override { return SqlDialect::MariaDb; }
  uint64_t LastInsertId() const override { return mysql_insert_id(mysql_); }
  std::string ServerVersion() const override;
  std::unique_ptr<ISqlResult> Execute(std::string_view sql, int64_t& affectedRows) override;
  std::unique_ptr<ISqlResult> ExecuteForward(std::string_view sql) override;
  bool Describe(std::string_view sql, std::vector<SqlColumn>& columns) override;
  // MariaDbPrepared.cpp.
  std::unique_ptr<ISqlResult> ExecutePrepared(std::string_view sql,
                                              const std::vector<SqlParam>& params) override;
  void ExecuteLater(std::string_view sql) override;
  size_t Held() const override { return held_.size(); }
  void SendHeld() override;
  void BeginTransaction() override;
  void CommitTransaction() override;
  void RollbackTransaction() override;

  // The same, straight to MariaDB (for the stand-in, which builds its answers from MariaDB's
  // catalogue).
  std::unique_ptr<ISqlResult> ExecuteOnServer(std::string_view sql, int64_t& affectedRows);
  bool DescribeOnServer(std::string_view sql, std::vector<SqlColumn>& columns);

  const SqlConnectInfo& ConnectInfo() const { return info_; }
  MYSQL* Handle() const { return mysql_; }

  // Throws the session's current error as ESqlError (and notes a transaction that the server
  // rolled back with it).
  [[noreturn]] void Fail();
  // The same for `error`, an error of this session (a prepared statement's).
  [[noreturn]] void Fail(const ESqlError& error);

  // The forward result whose rows the session is still reading (ExecuteForward, ExecutePrepared):
  // noted when it opens, forgotten when its rows end, it fails or it is freed. Until then the
  // session takes no other statement (CheckNoOpenRows): the client library would drop the rows
  // not yet read when the same prepared statement ran again, so that the result ended early as if
  // whole, and a prepared statement created or closed meanwhile leaves the session unable to read
  // any answer once the result is freed.
  void OpenRows(const void* rows) { openRows_ = rows; }
  void CloseRows(const void* rows) {
    if (openRows_ == rows) openRows_ = nullptr;
  }
  // EDatabaseError while a forward result's rows are still being read.
  void CheckNoOpenRows() const;

 private:
  // Sends one statement (traced), in one text behind what waits (the transaction's start and the
  // held statements, each traced and sent in their order, their answers read and dropped); false
  // when the server or the client library reports an error, of a waiting statement (then `sql`
  // did not run) or of `sql`. Afterwards the session stands at the answer of `sql`.
  bool Query(std::string_view sql);
  // Keeps the answer of the held statement that ended the text just sent (Query without a
  // statement of the caller's), which the caller reads.
  void NoteLastHeldRows() {
    if (lastHeld_ != 0) NoteHeldRows(lastHeld_, static_cast<int64_t>(mysql_affected_rows(mysql_)));
    lastHeld_ = 0;
  }
  // Whether the transaction's start or held statements wait to be sent.
  bool Waiting() const { return beginHeld_ || !held_.empty(); }
  // Sends what waits, also the transaction's start alone (before a statement that cannot travel
  // in a text: a prepared statement's execution). Throws the error of the first that fails.
  void SendWaiting();
  // Whether the server holds the session's transaction open (@@in_transaction); false when it
  // does not answer.
  bool StillInTransaction();
  // Tells the connection of one round trip.
  void NoteRoundTrip() const {
    if (info_.RoundTrip) info_.RoundTrip();
  }
  // The session's current error with its number and SQLSTATE (a number of the client library's
  // own when the client library has none).
  ESqlError Error() const;
  // The same for a prepared statement of this session (the session's when the statement has none).
  ESqlError Error(MYSQL_STMT* statement) const;
  // Refuses statements of a transaction that the server has rolled back already.
  void CheckTransaction() const;
  // Forgets the transaction after it ended (either way).
  void EndTransaction();
  // Prepares `sql` and keeps the statement; nullptr when the session sends the text instead
  // (the server refuses to prepare it, or it has no rows), which it then remembers.
  MYSQL_STMT* Prepare(std::string_view sql);
  // Every row of the prepared statement just executed.
  std::unique_ptr<ISqlResult> FetchPrepared(MYSQL_STMT* statement);

  SqlConnectInfo info_;
  MYSQL* mysql_ = nullptr;
  bool inTransaction_ = false;
  bool beginHeld_ = false;         // START TRANSACTION waits for the first statement
  std::vector<std::string> held_;  // ExecuteLater's statements, in their order
  uint64_t lastHeld_ = 0;          // the number of the held statement that ended the last text
  bool transactionLost_ = false;
  int lostError_ = 0;  // the number of the error with which the server rolled it back
  std::unique_ptr<MariaDbPreparedStatements> prepared_;
  const void* openRows_ = nullptr;  // the forward result being read (OpenRows)
};

// The field definition of a MariaDB result column (the map is in SQLQuery.h).
SqlColumn DescribeMariaDbField(const MYSQL_FIELD& field);

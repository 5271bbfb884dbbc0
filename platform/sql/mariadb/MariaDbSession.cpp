#include "platform/sql/mariadb/MariaDbSession.h"

#include <errmsg.h>
#include <mysqld_error.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>
#include <optional>

#include "platform/sql/kit/SqlDriverKit.h"
#include "platform/sql/mariadb/MariaDbPrepared.h"
#include "platform/sql/mariadb/SessionSqlMode.h"
#include "platform/sql/standin/MariaDbStandIn.h"

namespace {

// Makes a statement end at once with error 1205 where it would wait for a row lock.
constexpr const char* kNoLockWait = "SET STATEMENT innodb_lock_wait_timeout = 0 FOR ";

const std::string kSetSessionSqlMode =
    "SET SESSION sql_mode = '" + std::string(kSessionSqlMode) + "'";

// The session's settings in one statement: its sql_mode, and how long a statement waits for a
// row lock when the connection says so.
std::string SessionSettings(std::optional<unsigned> lockTimeout) {
  if (!lockTimeout) return kSetSessionSqlMode;
  return kSetSessionSqlMode + ", innodb_lock_wait_timeout = " + std::to_string(*lockTimeout);
}

constexpr unsigned kBinaryCharset = 63;
constexpr unsigned kDefaultConnectTimeout = 30;

class MariaDbResult final : public ISqlResult {
 public:
  explicit MariaDbResult(MariaDbResultPtr result) : result_(std::move(result)) {
    const unsigned count = mysql_num_fields(result_.get());
    const MYSQL_FIELD* fields = mysql_fetch_fields(result_.get());
    columns_.reserve(count);
    for (unsigned i = 0; i < count; ++i) columns_.push_back(DescribeMariaDbField(fields[i]));
  }

  const std::vector<SqlColumn>& Columns() const override { return columns_; }
  int64_t RowCount() const override { return static_cast<int64_t>(mysql_num_rows(result_.get())); }
  void Rewind() override { mysql_data_seek(result_.get(), 0); }
  bool Next(SqlRowView& row) override {
    MYSQL_ROW values = mysql_fetch_row(result_.get());
    if (values == nullptr) return false;
    row.Values = values;
    row.Lengths = mysql_fetch_lengths(result_.get());
    return true;
  }

 private:
  MariaDbResultPtr result_;
  std::vector<SqlColumn> columns_;
};

// Rows read from the server as it sends them (mysql_use_result): nothing of the result is held
// beyond the current row. The session is busy until the last row is read, and refuses other
// statements until then (MariaDbSession::OpenRows); destroying the result earlier (an exception
// leaving the read) reads and drops the rest, and any further results of a procedure, so that the
// session can take the next statement.
class MariaDbStreamResult final : public SqlForwardResult {
 public:
  MariaDbStreamResult(MariaDbSession& session, MariaDbResultPtr result)
      : session_(session), result_(std::move(result)) {
    const unsigned count = mysql_num_fields(result_.get());
    const MYSQL_FIELD* fields = mysql_fetch_fields(result_.get());
    columns_.reserve(count);
    for (unsigned i = 0; i < count; ++i) columns_.push_back(DescribeMariaDbField(fields[i]));
    session_.OpenRows(this);
  }
  ~MariaDbStreamResult() override { Release(); }
  MariaDbStreamResult(const MariaDbStreamResult&) = delete;
  MariaDbStreamResult& operator=(const MariaDbStreamResult&) = delete;

  const std::vector<SqlColumn>& Columns() const override { return columns_; }
  bool Next(SqlRowView& row) override {
    if (ended_) return false;
    MYSQL_ROW values = mysql_fetch_row(result_.get());
    if (values == nullptr) {
      ended_ = true;
      // The end of the rows and a result cut off by the server (an error in a later row, a
      // killed query) or by the network look the same here; only the error state tells them.
      // The session is free again either way, also for the questions of its failure.
      if (mysql_errno(session_.Handle()) != 0) {
        session_.CloseRows(this);
        session_.Fail();
      }
      Release();
      return false;
    }
    row.Values = values;
    row.Lengths = mysql_fetch_lengths(result_.get());
    return true;
  }

 private:
  // Frees the rows (skipping those not read yet) and drops any further results, so that the
  // session can take the next statement.
  void Release() noexcept {
    if (result_) {
      result_.reset();
      MYSQL* mysql = session_.Handle();
      while (mysql_more_results(mysql) && mysql_next_result(mysql) == 0) {
        const MariaDbResultPtr dropped{mysql_store_result(mysql)};
      }
    }
    session_.CloseRows(this);
  }

  MariaDbSession& session_;
  MariaDbResultPtr result_;
  std::vector<SqlColumn> columns_;
  bool ended_ = false;
};

int CharsPerByteLength(const MYSQL_FIELD& field) {
  const MARIADB_CHARSET_INFO* charset = mariadb_get_charset_by_nr(field.charsetnr);
  const unsigned maxLength =
      charset != nullptr && charset->char_maxlen > 0 ? charset->char_maxlen : 1;
  return static_cast<int>(field.length / maxLength);
}

}  // namespace

SqlColumn DescribeMariaDbField(const MYSQL_FIELD& field) {
  SqlColumn column;
  column.Name.assign(field.name, field.name_length);
  column.Required = (field.flags & NOT_NULL_FLAG) != 0;
  const bool isUnsigned = (field.flags & UNSIGNED_FLAG) != 0;
  const bool isBinary = field.charsetnr == kBinaryCharset;
  switch (field.type) {
    case MYSQL_TYPE_TINY:
    case MYSQL_TYPE_YEAR:
      column.Type = ftSmallint;
      break;
    case MYSQL_TYPE_SHORT:
      column.Type = isUnsigned ? ftWord : ftSmallint;
      break;
    case MYSQL_TYPE_INT24:
      column.Type = ftInteger;
      break;
    case MYSQL_TYPE_LONG:
      column.Type = isUnsigned ? ftLargeint : ftInteger;
      break;
    case MYSQL_TYPE_LONGLONG:
      column.Type = ftLargeint;
      break;
    case MYSQL_TYPE_FLOAT:
    case MYSQL_TYPE_DOUBLE:
      column.Type = ftFloat;
      break;
    case MYSQL_TYPE_DECIMAL:
    case MYSQL_TYPE_NEWDECIMAL:
      column.Type = ftFMTBcd;
      column.Scale = static_cast<int>(field.decimals);
      // The display length counts the sign and the decimal point.
      column.Precision =
          static_cast<int>(field.length) - (field.decimals > 0 ? 1 : 0) - (isUnsigned ? 0 : 1);
      break;
    case MYSQL_TYPE_DATE:
    case MYSQL_TYPE_NEWDATE:
      column.Type = ftDate;
      break;
    case MYSQL_TYPE_TIME:
    case MYSQL_TYPE_TIME2:
      column.Type = ftTime;
      break;
    case MYSQL_TYPE_DATETIME:
    case MYSQL_TYPE_DATETIME2:
      column.Type = ftDateTime;
      break;
    case MYSQL_TYPE_TIMESTAMP:
    case MYSQL_TYPE_TIMESTAMP2:
      column.Type = ftTimeStamp;
      break;
    case MYSQL_TYPE_BIT:
      if (field.length == 1) {
        column.Type = ftBoolean;
      } else {
        column.Type = ftBytes;
        column.Size = static_cast<int>((field.length + 7) / 8);
      }
      break;
    case MYSQL_TYPE_TINY_BLOB:
    case MYSQL_TYPE_MEDIUM_BLOB:
    case MYSQL_TYPE_LONG_BLOB:
    case MYSQL_TYPE_BLOB:
    case MYSQL_TYPE_GEOMETRY:
      column.Type = isBinary ? ftBlob : ftMemo;
      break;
    case MYSQL_TYPE_STRING:
      column.Type = isBinary ? ftBytes : ftString;
      column.Size = isBinary ? static_cast<int>(field.length) : CharsPerByteLength(field);
      break;
    default:  // VARCHAR, ENUM, SET, NULL and anything newer: text
      column.Type = isBinary ? ftVarBytes : ftString;
      column.Size = isBinary ? static_cast<int>(field.length) : CharsPerByteLength(field);
      break;
  }
  return column;
}

MariaDbSession::MariaDbSession(const SqlConnectInfo& info)
    : info_(info), prepared_(std::make_unique<MariaDbPreparedStatements>()) {
  static std::once_flag libraryInit;
  std::call_once(libraryInit, [] { mysql_library_init(0, nullptr, nullptr); });

  const SqlParams params(info.Params);
  const SqlHost host = SplitSqlHost(params.Host());
  const std::string socket = params.Socket();
  const unsigned port = params.Port();
  const unsigned timeout = params.ConnectTimeout(kDefaultConnectTimeout);
  const std::string user = params.User();
  const std::string password = params.Password();
  const std::string database = StandInDatabase(info, params.Database());
  if (user.empty()) {
    // The client library would sign in as the operating system's user instead: over the socket
    // that is whoever runs the program, root included.
    const std::string osLogin = params.Find({"OSAuthentication"}).value_or("");
    if (osLogin != "1" && !EqualsNoCase(osLogin, "True")) {
      // SQLSTATE 28000, invalid authorization: the caller can tell this refusal from a library
      // that does not load or a server that does not answer, which carry no such state.
      throw ESqlError(
          "Kein Datenbankbenutzer angegeben (User_Name). Eine Anmeldung als Benutzer des "
          "Betriebssystems muss die Verbindung ausdrücklich verlangen (OSAuthentication=1).",
          0, "28000");
    }
    if (socket.empty() && !(host.Local && port == 0)) {
      throw EDatabaseError(
          "Die Anmeldung als Benutzer des Betriebssystems (OSAuthentication=1) ist nur über den "
          "lokalen Socket möglich (Socket, oder ein lokaler Server ohne Port).");
    }
  }

  mysql_ = mysql_init(nullptr);
  if (mysql_ == nullptr) throw EDatabaseError("MariaDB: Verbindung kann nicht angelegt werden.");
  mysql_optionsv(mysql_, MYSQL_SET_CHARSET_NAME, "utf8mb4");
  mysql_optionsv(mysql_, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
  if (port != 0 && socket.empty()) {
    // A port asks for TCP, also to localhost (where the client would take its default socket).
    const unsigned protocol = MYSQL_PROTOCOL_TCP;
    mysql_optionsv(mysql_, MYSQL_OPT_PROTOCOL, &protocol);
  }
  if (mysql_real_connect(mysql_, host.Host.c_str(), user.c_str(), password.c_str(),
                         database.empty() ? nullptr : database.c_str(), port,
                         socket.empty() ? nullptr : socket.c_str(),
                         CLIENT_FOUND_ROWS | CLIENT_MULTI_RESULTS | CLIENT_MULTI_STATEMENTS) ==
          nullptr ||
      !Query(SessionSettings(params.LockTimeout()))) {
    ESqlError error = Error();
    mysql_close(mysql_);
    mysql_ = nullptr;
    throw error;
  }
}

void MariaDbSession::CheckNoOpenRows() const {
  if (openRows_ != nullptr) {
    throw EDatabaseError(
        "Die Verbindung liest noch die Zeilen einer Abfrage; eine weitere Anweisung nimmt sie erst "
        "an, wenn diese gelesen oder freigegeben sind.");
  }
}

MariaDbSession::~MariaDbSession() {
  prepared_.reset();  // closes them on the server while the connection is still there
  if (mysql_ != nullptr) mysql_close(mysql_);
}

namespace {

// A statement as one of several in a text: without the semicolons and blanks at its end (an empty
// statement between two semicolons is an error), and ended by a line break, so that a comment to
// the end of its line does not swallow the statement after it.
void AppendStatement(std::string& text, std::string_view sql) {
  size_t end = sql.size();
  while (end > 0 &&
         (sql[end - 1] == ';' || std::isspace(static_cast<unsigned char>(sql[end - 1])))) {
    --end;
  }
  if (!text.empty()) text += ";\n";
  text.append(sql.data(), end);
}

}  // namespace

bool MariaDbSession::Query(std::string_view sql) {
  CheckNoOpenRows();
  if (!Waiting()) {
    if (info_.Trace) info_.Trace(sql);
    NoteRoundTrip();
    return mysql_real_query(mysql_, sql.data(), sql.size()) == 0;
  }
  // What waits goes first, in the same round trip; it is gone from the session whatever the
  // answer (what the server did not run is undone by the rollback that follows a failure).
  std::vector<std::string> all = std::move(held_);
  held_.clear();
  const size_t heldCount = all.size();
  // The held statement all[i] has the number firstHeld + i - startCount (the START none).
  const uint64_t firstHeld = heldCount_ + 1 - heldCount;
  const size_t startCount = beginHeld_ ? 1 : 0;
  if (beginHeld_) all.insert(all.begin(), "START TRANSACTION");
  beginHeld_ = false;
  if (!sql.empty()) all.emplace_back(sql);
  // Without a statement of the caller's the last held one ends the text, and its answer is read
  // by the caller (NoteLastHeldRows).
  lastHeld_ = sql.empty() && heldCount > 0 ? heldCount_ : 0;
  std::string text;
  for (const std::string& statement : all) {
    if (info_.Trace) info_.Trace(statement);
    AppendStatement(text, statement);
  }
  NoteRoundTrip();
  const auto failed = [&](size_t i) {
    if (i >= startCount && i < startCount + heldCount) heldFailed_ = firstHeld + (i - startCount);
    return false;
  };
  if (mysql_real_query(mysql_, text.data(), text.size()) != 0) return failed(0);
  // The answers before the last: one each, in order, dropped; the first error ends the text.
  for (size_t i = 0; i + 1 < all.size(); ++i) {
    const MariaDbResultPtr dropped{mysql_store_result(mysql_)};
    if (!dropped && mysql_field_count(mysql_) != 0) return failed(i);
    if (!dropped && i >= startCount && i < startCount + heldCount) {
      NoteHeldRows(firstHeld + (i - startCount), static_cast<int64_t>(mysql_affected_rows(mysql_)));
    }
    const int status = mysql_next_result(mysql_);
    if (status > 0) return failed(i + 1);
    if (status < 0) return false;
  }
  return true;
}

void MariaDbSession::SendWaiting() {
  if (!Waiting()) return;
  CheckNoOpenRows();
  // The last of what waits is the statement whose answer is read here.
  std::string_view last;
  if (held_.empty()) {
    beginHeld_ = false;
    last = "START TRANSACTION";
  }
  if (!Query(last)) Fail();
  if (const MariaDbResultPtr dropped{mysql_store_result(mysql_)}; !dropped) {
    if (mysql_field_count(mysql_) != 0) Fail();
    NoteLastHeldRows();
  }
  while (mysql_more_results(mysql_)) {
    const int status = mysql_next_result(mysql_);
    if (status > 0) Fail();
    if (status < 0) break;
    const MariaDbResultPtr dropped{mysql_store_result(mysql_)};
  }
}

void MariaDbSession::SendHeld() {
  CheckTransaction();
  if (!held_.empty()) SendWaiting();
}

void MariaDbSession::ExecuteLater(std::string_view sql) {
  // Outside a transaction a held statement could be lost with the session; and a statement the
  // stand-in answers itself runs at once, behind what waits.
  if (!inTransaction_ || StandInAnswers(*this, sql)) {
    ISqlConnection::ExecuteLater(sql);
    return;
  }
  CheckTransaction();
  held_.emplace_back(sql);
  ++heldCount_;
}

ESqlError MariaDbSession::Error() const {
  const int number = static_cast<int>(mysql_errno(mysql_));
  if (number == 0) {
    // A call that failed without saying why: never an error without a number, which a caller
    // could not tell from one of its own.
    return ESqlError("MariaDB: Fehler ohne Meldung des Servers oder der Client-Bibliothek",
                     CR_UNKNOWN_ERROR, "HY000");
  }
  std::string message = mysql_error(mysql_);
  if (message.empty()) message = "MariaDB-Fehler " + std::to_string(number);
  return ESqlError(std::move(message), number, mysql_sqlstate(mysql_));
}

ESqlError MariaDbSession::Error(MYSQL_STMT* statement) const {
  const int number = static_cast<int>(mysql_stmt_errno(statement));
  // Some failures of a prepared statement's fetch land on the connection, not on the statement.
  if (number == 0) return Error();
  std::string message = mysql_stmt_error(statement);
  if (message.empty()) message = "MariaDB-Fehler " + std::to_string(number);
  return ESqlError(std::move(message), number, mysql_stmt_sqlstate(statement));
}

void MariaDbSession::Fail() { Fail(Error()); }

void MariaDbSession::Fail(const ESqlError& error) {
  if (inTransaction_ && !transactionLost_) {
    // Most errors undo only their own statement; some (a deadlock) make the server roll back the
    // whole transaction, and an error packet does not say which. The server's flag does.
    transactionLost_ = !StillInTransaction();
    lostError_ = error.ServerError();
  }
  throw error;
}

void MariaDbSession::CheckTransaction() const {
  if (transactionLost_) throw ESqlError(kSqlTransactionLostMessage, lostError_);
}

void MariaDbSession::EndTransaction() {
  inTransaction_ = false;
  beginHeld_ = false;
  held_.clear();
  transactionLost_ = false;
  lostError_ = 0;
}

void MariaDbSession::BeginTransaction() {
  if (inTransaction_) throw EDatabaseError("Die Verbindung hat bereits eine offene Transaktion.");
  // START TRANSACTION suspends autocommit until COMMIT or ROLLBACK and marks the transaction open
  // at the server from the start, so that its loss can be told (@@in_transaction). Autocommit
  // stays on for the session: it is back by itself when the transaction ends, without a round
  // trip of its own. Statements after a rollback by the server would then be written one by one,
  // which is why a lost transaction refuses them (CheckTransaction).
  // The START waits for the transaction's first statement and travels in its text.
  beginHeld_ = true;
  held_.clear();
  inTransaction_ = true;
  transactionLost_ = false;
  lostError_ = 0;
}

void MariaDbSession::CommitTransaction() {
  if (!inTransaction_) throw EDatabaseError("Die Verbindung hat keine offene Transaktion.");
  // Refused before the transaction's state changes; a transaction the server never saw ends
  // without a word to it.
  if (!beginHeld_ || !held_.empty()) CheckNoOpenRows();
  if (transactionLost_) {
    const ESqlError lost(kSqlTransactionLostMessage, lostError_);
    held_.clear();
    Query("ROLLBACK");
    EndTransaction();
    throw lost;
  }
  if (beginHeld_ && held_.empty()) {
    // Nothing was sent: the server never saw the transaction.
    EndTransaction();
    return;
  }
  // The held statements travel with the COMMIT; when one fails, the COMMIT does not run. But a
  // COMMIT must never wait in the server behind a statement that waits for a lock: the server
  // would commit once the lock comes, also for a program killed or given up while it waited.
  // So they travel with it only as statements that do not wait (a lock wait ends them at once,
  // error 1205); one that would wait is sent again with those after it, alone, and the COMMIT
  // follows once they are through. A held statement that cannot be told so goes alone first.
  std::vector<std::string> held = held_;
  const bool noWait = std::all_of(held.begin(), held.end(), [](const std::string& sql) {
    const size_t start = sql.find_first_not_of(" \t\r\n");
    if (start == std::string::npos) return false;
    const std::string_view text(sql.data() + start, sql.size() - start);
    for (const char* word : {"UPDATE ", "INSERT ", "DELETE ", "REPLACE "}) {
      if (EqualsNoCase(text.substr(0, std::strlen(word)), word)) return true;
    }
    return false;
  });
  const uint64_t firstHeld = heldCount_ + 1 - held.size();
  const auto fail = [this](const ESqlError& error) {
    Query("ROLLBACK");  // whatever the server may still hold of it
    EndTransaction();
    throw error;
  };
  size_t resend = held.size();  // the held statements from here on go alone first
  if (!noWait) {
    resend = 0;
  } else {
    for (std::string& sql : held_) sql = kNoLockWait + sql;
    if (Query("COMMIT")) {
      EndTransaction();
      return;
    }
    const ESqlError error = Error();
    const bool ownFailure = heldFailed_ >= firstHeld && heldFailed_ < firstHeld + held.size();
    if (error.ServerError() != ER_LOCK_WAIT_TIMEOUT || !ownFailure) fail(error);
    // Only the statement that would have waited is undone; the transaction goes on, unless the
    // server rolled it back whole with the timeout (innodb_rollback_on_timeout).
    if (!StillInTransaction()) {
      EndTransaction();
      throw ESqlError(kSqlTransactionLostMessage, error.ServerError());
    }
    resend = static_cast<size_t>(heldFailed_ - firstHeld);
  }
  held_.assign(held.begin() + static_cast<std::ptrdiff_t>(resend), held.end());
  if (!held_.empty()) {
    // Numbered as the statements they are (the last ones handed over).
    if (!Query(std::string_view())) fail(Error());
    if (const MariaDbResultPtr dropped{mysql_store_result(mysql_)}; !dropped) NoteLastHeldRows();
  }
  if (!Query("COMMIT")) fail(Error());
  EndTransaction();
}

bool MariaDbSession::StillInTransaction() {
  if (!Query("SELECT @@in_transaction")) return false;
  const MariaDbResultPtr rows{mysql_store_result(mysql_)};
  if (!rows) return false;
  const MYSQL_ROW row = mysql_fetch_row(rows.get());
  return row != nullptr && row[0] != nullptr && row[0][0] == '1';
}

void MariaDbSession::RollbackTransaction() {
  if (!inTransaction_) return;
  // What is still held is dropped unsent; a transaction the server never saw needs no ROLLBACK.
  held_.clear();
  if (beginHeld_) {
    EndTransaction();
    return;
  }
  CheckNoOpenRows();
  const bool failed = !Query("ROLLBACK");
  EndTransaction();
  if (failed) throw Error();
}

std::string MariaDbSession::ServerVersion() const { return mysql_get_server_info(mysql_); }

std::unique_ptr<ISqlResult> MariaDbSession::Execute(std::string_view sql, int64_t& affectedRows) {
  CheckNoOpenRows();
  CheckTransaction();
  // The stand-in's own answers may use other links to the server: what waits goes first, unless
  // the answer is one statement on this session's own link, which it travels with.
  if (Waiting() && StandInAnswers(*this, sql) && !StandInAnswersInSession(*this, sql)) {
    SendWaiting();
  }
  std::unique_ptr<ISqlResult> result;
  if (StandInExecute(*this, sql, result, affectedRows)) return result;
  return ExecuteOnServer(sql, affectedRows);
}

std::unique_ptr<ISqlResult> MariaDbSession::ExecuteForward(std::string_view sql) {
  CheckNoOpenRows();
  CheckTransaction();
  if (Waiting() && StandInAnswers(*this, sql) && !StandInAnswersInSession(*this, sql)) {
    SendWaiting();
  }
  std::unique_ptr<ISqlResult> result;
  int64_t affectedRows = 0;
  if (StandInExecute(*this, sql, result, affectedRows)) return result;
  if (!Query(sql)) Fail();
  if (MariaDbResultPtr rows{mysql_use_result(mysql_)}) {
    return std::make_unique<MariaDbStreamResult>(*this, std::move(rows));
  }
  if (mysql_field_count(mysql_) != 0) Fail();
  while (mysql_more_results(mysql_)) {
    const int status = mysql_next_result(mysql_);
    if (status > 0) Fail();
    if (status < 0) break;
    const MariaDbResultPtr dropped{mysql_store_result(mysql_)};
  }
  return nullptr;
}

bool MariaDbSession::Describe(std::string_view sql, std::vector<SqlColumn>& columns) {
  CheckTransaction();
  if (StandInDescribe(*this, sql, columns)) return true;
  return DescribeOnServer(sql, columns);
}

std::unique_ptr<ISqlResult> MariaDbSession::ExecuteOnServer(std::string_view sql,
                                                            int64_t& affectedRows) {
  affectedRows = 0;
  if (!Query(sql)) Fail();
  std::unique_ptr<ISqlResult> result;
  if (MariaDbResultPtr rows{mysql_store_result(mysql_)}) {
    result = std::make_unique<MariaDbResult>(std::move(rows));
  } else if (mysql_field_count(mysql_) != 0) {
    Fail();
  } else {
    affectedRows = static_cast<int64_t>(mysql_affected_rows(mysql_));
  }
  // Further results (the status of a procedure) are read and dropped.
  while (mysql_more_results(mysql_)) {
    const int status = mysql_next_result(mysql_);
    if (status > 0) Fail();
    if (status < 0) break;
    const MariaDbResultPtr dropped{mysql_store_result(mysql_)};
  }
  return result;
}

bool MariaDbSession::DescribeOnServer(std::string_view sql, std::vector<SqlColumn>& columns) {
  // Its statement, created and closed here, would break the session while rows are pending.
  CheckNoOpenRows();
  columns.clear();
  // A procedure's rows are known only when it runs.
  const size_t start = sql.find_first_not_of(" \t\r\n(");
  if (start != std::string_view::npos && EqualsNoCase(sql.substr(start, 5), "CALL ")) return false;
  const MariaDbStatementPtr statement{mysql_stmt_init(mysql_)};
  if (!statement) Fail();
  if (info_.Trace) info_.Trace(sql);
  NoteRoundTrip();
  if (mysql_stmt_prepare(statement.get(), sql.data(), sql.size()) != 0) {
    const unsigned number = mysql_stmt_errno(statement.get());
    if (number == ER_UNSUPPORTED_PS) return false;
    throw Error(statement.get());
  }
  if (const MariaDbResultPtr metadata{mysql_stmt_result_metadata(statement.get())}) {
    const unsigned count = mysql_num_fields(metadata.get());
    const MYSQL_FIELD* fields = mysql_fetch_fields(metadata.get());
    for (unsigned i = 0; i < count; ++i) columns.push_back(DescribeMariaDbField(fields[i]));
  }
  return true;
}

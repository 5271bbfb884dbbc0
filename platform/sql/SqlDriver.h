// The interface between the SQL access layer and its driver libraries.
//
// A driver library is a shared library that the connection (`TSQLConnection`) loads by name with
// dlopen when it opens: first from the programs' folder, then through the system's search. Its
// entry function, named by the connection's driver function, is a C function without arguments
// that returns the library's driver (`SqlDriverEntry`); the driver stays valid as long as the
// process runs. Both sides are built by this project with one compiler, so the interface is a set
// of abstract C++ classes.
//
// Calling a function that is not a driver's entry would crash the process, so every driver
// library exports a marker, `qmSqlDriverMarker`, with its interface version and the name of its
// entry function. Before it calls anything in a library, the connection checks that the library
// itself defines the marker, that the version is its own, and that the configured driver function
// is the one the marker names and the library defines (not a function of a library it links,
// such as the C library's getpid). The driver's first virtual function repeats the version.
//
// Driver libraries of this project:
//
//   library         entry function          server
//   libqmdbxmda.so  getSQLDriverMARIADB     MariaDB / MySQL (MariaDB Connector/C)
//   libqmdbxmss.so  getSQLDriverMSSQL       Microsoft SQL Server (FreeTDS db-lib)
//
// Connection parameters are the connection's "key=value" lines; names are read without regard to
// case, blanks around names and values are dropped, and the first line of a name wins. A driver
// recognises these names (any other line is ignored):
//
//   host       HostName, Host, Server        "host", "host\instance", "." or "(local)"
//   port       Port                          TCP port
//   socket     Socket                        Unix socket file (MariaDB only)
//   database   Database (DataBase), DBName   default database
//   user       User_Name, UserName, User, UID
//   password   Password, PWD
//   timeout    ConnectTimeout                seconds to wait for the server (default 30)
//   lock wait  LockTimeout                   seconds a statement waits for a row lock (default:
//                                            the server's; MariaDB innodb_lock_wait_timeout,
//                                            SQL Server SET LOCK_TIMEOUT)
//   os login   OSAuthentication              "1" or "True": sign in as the operating system's
//                                            user (MariaDB only, see below)
//
// MariaDB: a HOST written host\instance connects to host (the instance part is SQL Server's and
// means nothing here); "." and "(local)" mean the local server, reached through Socket when one
// is given, else through localhost. A port without a socket connects over TCP even to localhost.
// The session runs with character set utf8mb4, sql_mode with STRICT_ALL_TABLES and
// NO_BACKSLASH_ESCAPES, and counts the rows an UPDATE finds (not only those it changes), as SQL
// Server does. Dates go into statements in ISO form. An empty user name is refused: the client
// library would sign in as the operating system's user instead (over the socket, whoever runs the
// program), which a configuration whose user could not be read must never do. A connection that
// wants exactly that says so with OSAuthentication=1 and goes over the local socket (Socket, or a
// local host without Port); the server then decides by its socket authentication.
// SQL Server: the HOST is given to FreeTDS as written (host\instance finds the named instance;
// with a port and no instance it connects to host:port); "." and "(local)" mean localhost. The
// session runs with DATEFORMAT dmy, so dates go into statements in the German form. An empty
// user name is FreeTDS's integrated login; OSAuthentication means nothing here. db-lib takes a
// statement as a C string, so a statement with a NUL byte (in a text literal) is refused rather
// than cut there; MariaDB keeps NUL bytes in text literals as they are.
//
// Values travel as text in one form per field type, whatever the server; the SQL layer turns
// them into variants (SqlValues.h):
//
//   ftSmallint, ftInteger, ftWord, ftLargeint, ftAutoInc   decimal digits, "-" for negatives
//   ftBoolean     "0"/"1", or the bytes of a bit column; false when "0" or all bytes are zero
//   ftFloat       decimal text with a point and optional exponent ("1.5", "-2.5e-07")
//   ftCurrency, ftBCD, ftFMTBcd   decimal text with a point ("1234.50", "-0.0001")
//   ftDate        "YYYY-MM-DD"
//   ftTime        "HH:MM:SS" with optional fraction ".ffffff"; hours may exceed 23, "-" allowed
//   ftDateTime, ftTimeStamp   "YYYY-MM-DD HH:MM:SS" with optional fraction
//                 (an all-zero date "0000-00-00" reads as NULL)
//   ftString, ftFixedChar, ftWideString, ftMemo, ftGuid   UTF-8 text
//   ftBlob, ftBytes, ftVarBytes   the raw bytes
//
// Server transactions: a session runs every statement on its own (autocommit) until
// BeginTransaction; the statements up to CommitTransaction or RollbackTransaction then count
// together or not at all. MariaDB sessions send START TRANSACTION (which holds autocommit off
// until the transaction ends, so the session never switches it), COMMIT and ROLLBACK; SQL Server
// sessions send BEGIN TRANSACTION, COMMIT TRANSACTION and ROLLBACK TRANSACTION.
//
// Round trips: a MariaDB session takes several statements in one text (the connection accepts
// multi-statement texts), so the steps of a transaction need no round trip of their own. A text
// therefore never carries anything from outside but as a literal the statement builder wrote
// (quotes doubled; the session reads no backslash escapes), or it could carry a statement too. Its
// START TRANSACTION waits and travels in front of the transaction's first statement; statements
// whose answer nobody waits for (ExecuteLater) travel in front of the next statement or with the
// COMMIT; a transaction in which nothing was sent ends without a round trip. The server runs such
// a text in order and stops at the first error: the statements after it do not run, and the
// error reaches the call that sent the text, with its number. Every statement is traced on its
// own all the same. SQL Server sessions (FreeTDS) send each statement and step on its own.
// When the server ends the transaction itself after an
// error (a deadlock victim is rolled back whole), the session refuses every further statement and
// the commit with kSqlTransactionLostMessage (and the number of the error that lost it) until the
// transaction is rolled back, so that nothing of it is written without the part that was lost.
//
// Errors are thrown as ESqlError with the server's (or client library's) own message and its
// number: MariaDB's error number (mysql_errno: 1205 lock wait timeout, 1213 deadlock, 2006 and
// 2013 for a connection the server or the network has lost), SQL Server's message number (1205
// deadlock victim, 1222 lock request timeout) or db-lib's error number (20003 timeout; 20004,
// 20006 and 20047 for a lost connection). Errors that the driver finds itself carry 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/Exceptions.h"
#include "platform/base/FormatSettings.h"
#include "platform/dataset/FieldType.h"

// The version of these classes. A driver built against another version is refused.
inline constexpr int kSqlDriverInterfaceVersion = 7;

inline constexpr const char* kSqlTransactionLostMessage =
    "Der Datenbankserver hat die Transaktion nach einem Fehler zurückgesetzt; ihre Änderungen "
    "sind verworfen.";

// An error of the server or of its client library, with their number for it (see above; 0 when
// there is none) and the SQLSTATE the server sent with it. The SQL layer passes it on as it is,
// and the layers above that pass it on with a message of their own keep both (the exception's
// Code, PassedOn), so a caller can tell a lock wait, a deadlock or a lost connection by
// SqlServerError instead of by text.
class ESqlError : public EDatabaseError {
 public:
  ESqlError(std::string message, int serverError, std::string sqlState = {})
      : EDatabaseError(std::move(message), ErrorCode{serverError, std::move(sqlState)}) {}
  int ServerError() const noexcept { return Code().Number; }
};

// The server's number of an error, also when a layer above passed it on (Exception::Code); 0 for
// an exception that carries none.
inline int SqlServerError(const std::exception& error) noexcept {
  const auto* own = dynamic_cast<const Exception*>(&error);
  return own != nullptr ? own->Code().Number : 0;
}

// Whether the number says that the server did not answer: not running, not yet listening, its
// host unknown, the connection lost (MariaDB's client library and FreeTDS). A program that waits
// for its server waits these out; any other failure (a wrong account, a missing database) is not
// the server's absence.
inline bool SqlServerUnreachable(int serverError) noexcept {
  switch (serverError) {
    case 2002:   // can't connect (socket)
    case 2003:   // can't connect (TCP)
    case 2005:   // unknown server host
    case 2006:   // server has gone away
    case 2013:   // lost connection
    case 2055:   // lost connection at reading the handshake
    case 20009:  // FreeTDS: unable to connect
    case 20003:  // FreeTDS: the server did not answer in time
      return true;
    default:
      return false;
  }
}

// One column of a result: the field definition of the SQL layer.
struct SqlColumn {
  std::string Name;
  TFieldType Type = ftUnknown;
  int Size = 0;           // characters of a text column, bytes of a binary one; else 0
  int Precision = 0;      // digits of an exact decimal (ftBCD, ftFMTBcd); else 0
  int Scale = 0;          // decimal places of an exact decimal; else 0
  bool Required = false;  // NOT NULL

  friend bool operator==(const SqlColumn&, const SqlColumn&) = default;
};

// The cells of one row, in the text forms above: Values[i] is nullptr for NULL, else points to
// Lengths[i] bytes (not necessarily followed by a zero byte). Valid until the next call on the
// result.
struct SqlRowView {
  const char* const* Values = nullptr;
  const unsigned long* Lengths = nullptr;
};

// The rows of one statement: all fetched into client memory (Execute), or read from the server
// as they come (ExecuteForward).
class ISqlResult {
 public:
  virtual ~ISqlResult() = default;
  virtual const std::vector<SqlColumn>& Columns() const = 0;
  // Rows of a result fetched into client memory; a forward-only result cannot tell.
  virtual int64_t RowCount() const = 0;
  // Back before the first row (a result fetched into client memory only).
  virtual void Rewind() = 0;
  // The next row; false after the last one. A result that the server or the network cut off
  // raises EDatabaseError instead of ending early, so that a part never looks like the whole.
  virtual bool Next(SqlRowView& row) = 0;
};

// One value for a ? mark of a prepared statement (ISqlConnection::ExecutePrepared) or of a
// bound statement (TSQLQuery::SetBoundSQL): NULL, an integer, a decimal number as text (read as
// a number: a literal without quotes), or text that the server reads as a literal of the column
// it is compared with (dates in the form the session reads).
struct SqlParam {
  enum class Kind { Null, Integer, Text, Number };
  Kind Type = Kind::Null;
  int64_t Integer = 0;
  std::string Text;
};

// What the connection hands to the driver when it opens.
struct SqlConnectInfo {
  std::string DriverName;           // the configured driver name ("MSSQL", "MySQL")
  std::vector<std::string> Params;  // "key=value" lines
  std::string VendorLib;            // the configured client library; informational
  // Called with the text of every statement the session sends to the server, also those it
  // sends of its own accord (the transaction's, the question after an error); may be empty.
  std::function<void(std::string_view)> Trace;
  // Called once for every text sent to the server (a round trip), which may hold several
  // statements (see above); may be empty.
  std::function<void()> RoundTrip;
};

// One open session with a server. Used by one thread at a time.
// The SQL a session speaks where the servers differ (savepoints, a counter's update): MariaDB's,
// the stand-in's included (it passes what it does not answer itself on to MariaDB), or SQL
// Server's Transact-SQL.
enum class SqlDialect { MariaDb, TransactSql };

class ISqlConnection {
 public:
  virtual ~ISqlConnection() = default;
  // The form in which this server reads date and time literals.
  virtual SqlDateStyle DateStyle() const = 0;
  virtual SqlDialect Dialect() const = 0;
  // The value the last statement of this session kept with LAST_INSERT_ID(x) or generated for an
  // AUTO_INCREMENT column, as the server sends it with the statement's answer (no round trip of
  // its own); 0 when there is none or the server has no such value (SQL Server).
  virtual uint64_t LastInsertId() const { return 0; }
  virtual std::string ServerVersion() const = 0;
  // Runs one statement. A statement with rows gives them (all fetched); any other gives nullptr.
  // `affectedRows` receives the number of rows an INSERT, UPDATE or DELETE touched, else 0.
  virtual std::unique_ptr<ISqlResult> Execute(std::string_view sql, int64_t& affectedRows) = 0;
  // Runs one statement with rows and gives them forward only, read from the server while it is
  // still sending (nullptr for a statement without rows): neither RowCount nor Rewind, and the
  // session is busy until the result is read to its end or destroyed (destroying it reads and
  // drops the rest): meanwhile it refuses any other statement, and its transaction's end, with
  // EDatabaseError, before anything reaches the server. A driver that cannot stream gives its rows
  // fetched, as Execute does.
  virtual std::unique_ptr<ISqlResult> ExecuteForward(std::string_view sql) {
    int64_t affectedRows = 0;
    return Execute(sql, affectedRows);
  }
  // The columns a statement would give, without running it (an empty list for a statement
  // without rows). False when the server cannot tell without running the statement.
  virtual bool Describe(std::string_view sql, std::vector<SqlColumn>& columns) = 0;
  // Runs one statement with rows through a server-side prepared statement, with `params` in
  // place of its ? marks, and gives its rows in the text forms above, as Execute does (a
  // floating-point value in the shortest decimal form that reads back to the same value), read
  // forward as the server sends them: the caller reads them (or frees the result, which drops the
  // rest) before the session runs another statement, which it refuses until then (as for
  // ExecuteForward; the same statement again among them). The session prepares a text on first use
  // and keeps it for later calls with the same text (a bounded number of texts; the least
  // recently used goes first), so the server parses it once.
  // nullptr when this session cannot run the text so: a driver without prepared statements (the
  // default), a statement that the session answers itself (the stand-in), one without rows, or
  // one the server refuses to prepare; the caller then sends it as text. EDatabaseError when the
  // number of `params` is not the statement's number of ? marks; server errors as for Execute.
  virtual std::unique_ptr<ISqlResult> ExecutePrepared(std::string_view /*sql*/,
                                                      const std::vector<SqlParam>& /*params*/) {
    return nullptr;
  }

  // Runs a statement without rows whose answer (its rows touched) the caller does not need,
  // inside the open transaction: a session that takes several statements in one text holds it
  // and sends it in front of its next statement, or with the COMMIT; its failure then reaches
  // that call (ESqlError with its number), and the statements after it in the text do not run.
  // A rollback drops what is still held. Outside a transaction, and in a session that sends each
  // statement on its own (the default), it runs at once, as Execute.
  virtual void ExecuteLater(std::string_view sql) {
    int64_t affectedRows = 0;
    ++heldCount_;
    try {
      Execute(sql, affectedRows);
    } catch (...) {
      heldFailed_ = heldCount_;
      throw;
    }
    NoteHeldRows(heldCount_, affectedRows);
  }
  // The rows (found, as every count of this layer) that the statement handed to ExecuteLater as
  // number `number` (HeldFailed's count) touched, once its text has been answered; -1 while it
  // waits, or when it is no longer known (only the latest are kept).
  int64_t HeldRows(uint64_t number) const {
    for (auto it = heldRows_.rbegin(); it != heldRows_.rend(); ++it) {
      if (it->first == number) return it->second;
    }
    return -1;
  }
  // The statements ExecuteLater holds now (a transaction's waiting start not counted).
  virtual size_t Held() const { return 0; }
  // Which statement handed to ExecuteLater failed last: its number, counting the session's
  // ExecuteLater calls from 1 (0: none failed), so that its caller can tell its own statement's
  // failure from that of the statement whose text carried it.
  virtual uint64_t HeldFailed() const { return heldFailed_; }
  // Sends what the session holds (the transaction's start with the held statements) in one
  // round trip; nothing when it holds no statement.
  virtual void SendHeld() {}

  // The server transaction (see above). Begin while one is open, and Commit without one, are
  // the caller's errors; Rollback without one does nothing. After a failed Commit or Rollback the
  // session is back in autocommit and the server has discarded the transaction.
  virtual void BeginTransaction() = 0;
  virtual void CommitTransaction() = 0;
  virtual void RollbackTransaction() = 0;

 protected:
  uint64_t heldCount_ = 0;   // ExecuteLater's calls so far
  uint64_t heldFailed_ = 0;  // the number of the last of them that failed (HeldFailed)

  // Keeps the answer of the held statement `number` for HeldRows.
  void NoteHeldRows(uint64_t number, int64_t rows) {
    // The older half goes when the list is full: a caller asks for its answers before its
    // transaction's COMMIT, after at most a few thousand further statements.
    if (heldRows_.size() >= kKeptHeldRows) {
      heldRows_.erase(heldRows_.begin(),
                      heldRows_.begin() + static_cast<std::ptrdiff_t>(kKeptHeldRows / 2));
    }
    heldRows_.emplace_back(number, rows);
  }

 private:
  static constexpr size_t kKeptHeldRows = 4096;
  std::vector<std::pair<uint64_t, int64_t>> heldRows_;  // (number, rows), the latest last
};

class ISqlDriver {
 public:
  // Always the first virtual function, so that any driver can be asked.
  virtual int InterfaceVersion() const = 0;
  virtual const char* Name() const = 0;
  virtual std::unique_ptr<ISqlConnection> Connect(const SqlConnectInfo& info) = 0;

 protected:
  ~ISqlDriver() = default;  // the driver belongs to its library
};

extern "C" {
using SqlDriverEntry = ISqlDriver* (*)();

// The marker every driver library defines (see above). InterfaceVersion stays the first member
// in every version, so that a library of another version can be told and refused.
struct SqlDriverMarker {
  int InterfaceVersion;
  const char* EntryName;
};
extern __attribute__((visibility("default"))) const SqlDriverMarker qmSqlDriverMarker;
}
inline constexpr const char* kSqlDriverMarkerName = "qmSqlDriverMarker";

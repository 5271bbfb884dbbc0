// TSQLConnection: one database connection of the SQL access layer.
//
// The connection is configured by its driver name, its parameter lines ("key=value"; the names
// that the drivers read are listed in SqlDriver.h), the driver library (LibraryName), the
// library's entry function (GetDriverFunc) and the vendor's client library (VendorLib, kept for
// the configuration's sake: each driver library links its client library itself). Open loads
// the driver library with dlopen, from the programs' folder first and then through the system's
// search, asks it for a connection with the parameter lines, and tells the process in which form
// this server reads date literals (SetSqlDateStyle: ISO for MariaDB, German for SQL Server).
// Loaded libraries stay loaded until the process ends.
//
// Queries (TSQLQuery) attach themselves to a connection; closing the connection closes and
// unprepares them, and a query that runs on a closed connection opens it. A connection is used by
// one thread at a time.
//
// Statements are written one by one (autocommit) unless a server transaction is open: between
// StartTransaction and Commit or Rollback they count together or not at all. Closing the
// connection discards an open transaction. TSQLTransactionGuard ends one on every path.
//
// Work that belongs to the open transaction but is best done last (statements that several
// writes of the transaction share, written once) waits in the transaction's before-commit work
// (BeforeCommit): Commit runs it inside the transaction, just before the COMMIT, and a rollback
// drops it with the rest.
//
// What the server said about the schema is kept for the connection's session: the columns of a
// statement described once (TSQLQuery::Prepare) are not asked for again, and callers keep their
// own knowledge of tables (keys) under the connection's SchemaStamp. The schema of this system
// changes at run time only by a restore, which replaces the database; so the knowledge is
// dropped whenever the connection opens or closes and whenever it runs a statement that may
// change the schema (a text whose sender states no other reach: TSqlReach), each time with a new
// stamp. A program that knows of a change made elsewhere calls ForgetSchema.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/sql/SqlDriver.h"
#include "platform/sql/SqlReach.h"

class TSQLQuery;
class TSQLConnection;

// One kind of before-commit work of a server transaction (see TSQLConnection::BeforeCommit).
class TSQLBeforeCommit {
 public:
  virtual ~TSQLBeforeCommit() = default;
  // Runs inside the transaction, on its connection; an exception fails the commit.
  virtual void Run(TSQLConnection& connection) = 0;
};

class TSQLConnection {
 public:
  TSQLConnection();
  ~TSQLConnection();
  TSQLConnection(const TSQLConnection&) = delete;
  TSQLConnection& operator=(const TSQLConnection&) = delete;

  const std::string& ConnectionName() const { return connectionName_; }
  void SetConnectionName(std::string value) { connectionName_ = std::move(value); }
  const std::string& DriverName() const { return driverName_; }
  void SetDriverName(std::string value) { driverName_ = std::move(value); }
  const std::string& LibraryName() const { return libraryName_; }
  void SetLibraryName(std::string value) { libraryName_ = std::move(value); }
  const std::string& GetDriverFunc() const { return getDriverFunc_; }
  void SetGetDriverFunc(std::string value) { getDriverFunc_ = std::move(value); }
  const std::string& VendorLib() const { return vendorLib_; }
  void SetVendorLib(std::string value) { vendorLib_ = std::move(value); }

  // The parameter lines; changes take effect at the next Open.
  std::vector<std::string>& Params() { return params_; }
  const std::vector<std::string>& Params() const { return params_; }
  // The value of the first line named `name` (compared without regard to case); "" when none.
  std::string ParamValue(std::string_view name) const;
  // Replaces the parameter lines by those of the section named ConnectionName in the INI file
  // `fileName`. EDatabaseError when the file does not exist, the connection name is empty or the
  // file has no such section.
  void LoadParamsFromIniFile(const std::string& fileName);

  // Settings the configuration code sets; none of them changes how this layer works here (there
  // is no login dialog, parameters are loaded only by LoadParamsFromIniFile, and a connection
  // stays open until it is closed).
  bool LoginPrompt() const { return loginPrompt_; }
  void SetLoginPrompt(bool value) { loginPrompt_ = value; }
  bool LoadParamsOnConnect() const { return loadParamsOnConnect_; }
  void SetLoadParamsOnConnect(bool value) { loadParamsOnConnect_ = value; }
  bool KeepConnection() const { return keepConnection_; }
  void SetKeepConnection(bool value) { keepConnection_ = value; }
  bool AutoClone() const { return autoClone_; }
  void SetAutoClone(bool value) { autoClone_ = value; }

  // Open does nothing when the connection is open. Errors: EDatabaseError (library or entry
  // function missing, the server's message when it refuses).
  void Open();
  void Close();
  bool Connected() const { return session_ != nullptr; }
  void SetConnected(bool value) { value ? Open() : Close(); }

  // Runs one statement without rows that changes what `reach` says (NoteStatement); returns the
  // rows it touched.
  int64_t ExecuteDirect(std::string_view sql, const TSqlReach& reach = {});
  // Runs one statement without rows whose answer the caller does not need, inside the open
  // transaction (ISqlConnection::ExecuteLater): a session that takes several statements in one
  // text holds it and sends it in front of the next statement or with the COMMIT, so that it
  // costs no round trip of its own; its failure reaches the call that sends it, and the
  // transaction is then rolled back by its owner as after any failure. Outside a transaction it
  // runs at once. Returns its ticket for SendHeld. Counted as a statement when it is handed over.
  // `reach` as for ExecuteDirect.
  uint64_t ExecuteLater(std::string_view sql, const TSqlReach& reach = {});
  // Sends the held statements now (in one round trip) when the one of `ticket` is among them, so
  // that its failure is known before the caller goes on; nothing when it was sent already.
  void SendHeld(uint64_t ticket);
  // The ticket of the latest statement handed to ExecuteLater (0: none on this session).
  uint64_t LaterTicket() const { return laterTickets_; }
  // The rows the statement of `ticket` touched (found rows), once the text that carried it has
  // been answered; -1 while it waits (SendHeld sends it) or when it is no longer known.
  int64_t HeldRows(uint64_t ticket) const {
    return ticket != 0 && session_ != nullptr ? session_->HeldRows(ticket) : -1;
  }
  // Whether the statement of `ticket` is the one handed to ExecuteLater that failed last.
  bool HeldFailed(uint64_t ticket) const {
    return ticket != 0 && session_ != nullptr && session_->HeldFailed() == ticket;
  }
  // Runs one statement with rows as the session's prepared statement of its text, with `params`
  // in place of its ? marks (ISqlConnection::ExecutePrepared), and gives its rows read forward
  // (read them, or free the result, before the next statement); nullptr when the session cannot
  // run it so, and the caller sends the text with its values instead.
  // Counted as a statement (SqlStatementCount) unless the session leaves it to the caller; a
  // statement with rows changes no data, so DataStamp stays.
  std::unique_ptr<ISqlResult> ExecutePrepared(std::string_view sql,
                                              const std::vector<SqlParam>& params);

  // The server transaction. StartTransaction opens the connection when it is closed;
  // EDatabaseError when a transaction is open already. Commit: EDatabaseError when none is
  // open, or with the server's message when the commit fails (the transaction is then rolled
  // back and ended all the same). Rollback does nothing when none is open; it ends the
  // transaction even when the server reports an error (EDatabaseError afterwards).
  // Commit runs the transaction's before-commit work first; when that fails, the transaction is
  // rolled back and its exception reaches the caller.
  void StartTransaction();
  void Commit();
  void Rollback();
  bool InTransaction() const { return inTransaction_; }

  // The open transaction's before-commit work of kind T, created on first use: one object per
  // kind and transaction, which the callers fill and Commit runs (in the order the kinds were
  // first asked for; work added while it runs is run too). EDatabaseError when no transaction
  // is open.
  template <class T>
  T& BeforeCommit() {
    RequireTransaction();
    for (const auto& work : beforeCommit_) {
      if (auto* found = dynamic_cast<T*>(work.get())) return *found;
    }
    auto created = std::make_unique<T>();
    T& work = *created;
    beforeCommit_.push_back(std::move(created));
    return work;
  }
  // Runs the before-commit work queued so far, inside the open transaction (a caller that wants
  // its failure before it goes on); what is queued afterwards waits for Commit. A failure leaves
  // the transaction open for its owner to roll back.
  void RunBeforeCommit();
  // Forgets the open transaction's before-commit work, for a caller that has rolled the
  // transaction back to a savepoint it took before any work was queued.
  void DropBeforeCommit() { beforeCommit_.clear(); }
  std::string ServerVersion() const;
  // The dialect of the session (a closed connection is opened first), and the statements of a
  // savepoint `name` in it: keep the state of the open transaction, and return to it.
  SqlDialect Dialect();
  // ISqlConnection::LastInsertId of the session; 0 when the connection is closed.
  uint64_t LastInsertId() const;
  std::string SavepointSql(std::string_view name);
  std::string RollbackToSavepointSql(std::string_view name);

  // The open session; a closed connection is opened first.
  ISqlConnection& Session();

  // Called with the text of every statement the session sends to the server (SqlConnectInfo's
  // Trace), for tests and measurements; empty: none.
  void SetStatementTrace(std::function<void(std::string_view)> trace) { trace_ = std::move(trace); }
  // The texts this connection has sent to the server (round trips), each of which may hold
  // several statements (SqlDriver.h), for tests and measurements.
  uint64_t RoundTrips() const { return roundTrips_; }

  // The process-wide unique number of what this connection knows of the schema now: it changes
  // whenever that knowledge is dropped (see above), never returns to an earlier value, and no two
  // connections share one.
  uint64_t SchemaStamp() const { return schemaStamp_; }
  // Drops what the connection knows of the schema (a new SchemaStamp).
  void ForgetSchema();
  // The columns of `sql` as the server described them on this session; nullptr when unknown.
  const std::vector<SqlColumn>* KnownColumns(const std::string& sql) const;
  void NoteColumns(const std::string& sql, const std::vector<SqlColumn>& columns);
  // Counts a statement without rows as the change its sender states: a new DataStamp, with the
  // one table it writes kept for TablesWrittenSince (rows read ahead of other tables stand),
  // nothing kept for a change of nothing a read sees (a savepoint), every read spoilt for rows of
  // tables not named, and the schema's knowledge dropped as well for a reach of anything.
  void NoteStatement(const TSqlReach& reach);
  // A number that changes whenever this connection may have changed what its reads see: a
  // statement without rows, the start or end of a transaction, a new session. Rows read ahead
  // stand for a statement's rows only while it stays the same.
  uint64_t DataStamp() const { return dataStamp_; }
  // The tables (names in lower case) that the statements since `stamp` (a DataStamp) wrote, when
  // each of them was stated to write one table (TSqlReach::Table) or nothing a read sees; false
  // when anything else may have changed what a read sees (another statement, a transaction's
  // start or end, a new session). Rows read ahead of a table none of them wrote still stand.
  bool TablesWrittenSince(uint64_t stamp, std::vector<std::string>& tables) const;

 private:
  friend class TSQLQuery;
  void Attach(TSQLQuery* query);
  void Detach(TSQLQuery* query);
  void RequireTransaction() const;
  // A change of the data whose reach is not known (see TablesWrittenSince).
  void ChangedUnknown();

  std::string connectionName_;
  std::string driverName_;
  std::string libraryName_;
  std::string getDriverFunc_;
  std::string vendorLib_;
  std::vector<std::string> params_;
  bool loginPrompt_ = true;
  bool loadParamsOnConnect_ = false;
  bool keepConnection_ = true;
  bool autoClone_ = true;
  std::unique_ptr<ISqlConnection> session_;
  std::vector<TSQLQuery*> queries_;
  bool inTransaction_ = false;
  std::vector<std::unique_ptr<TSQLBeforeCommit>> beforeCommit_;
  std::function<void(std::string_view)> trace_;
  uint64_t roundTrips_ = 0;
  uint64_t laterTickets_ = 0;  // statements handed to ExecuteLater on this session
  uint64_t schemaStamp_;
  uint64_t dataStamp_ = 0;
  uint64_t lastUnknown_ = 0;                              // DataStamp of the last such change
  std::vector<std::pair<uint64_t, std::string>> writes_;  // known writes since, with their stamp
  std::map<std::string, std::vector<SqlColumn>, std::less<>> knownColumns_;
};

// The statements this process has sent to a server through this layer (every execution and every
// request to describe a statement), for measuring what an operation costs; CountSqlStatement
// adds one.
uint64_t SqlStatementCount();
void CountSqlStatement();

// Ends an open server transaction on every path: the destructor rolls it back (and never
// throws) unless Commit ran. When the connection is in a transaction already, the guard opens
// none and belongs to the outer one: its Commit and its destructor then do nothing, and the
// transaction's owner decides.
class TSQLTransactionGuard {
 public:
  explicit TSQLTransactionGuard(TSQLConnection& connection);
  ~TSQLTransactionGuard();
  TSQLTransactionGuard(const TSQLTransactionGuard&) = delete;
  TSQLTransactionGuard& operator=(const TSQLTransactionGuard&) = delete;

  // Commits the transaction the guard opened (TSQLConnection::Commit); nothing when it opened
  // none or has committed already.
  void Commit();
  // Whether the guard opened the transaction.
  bool Owns() const { return owns_; }

 private:
  TSQLConnection& connection_;
  bool owns_ = false;
  bool done_ = false;
};

// Loads the driver library `libraryName` (programs' folder first, then the system's search) and
// returns the driver of its entry function `entryName`. EDatabaseError naming the library or
// function and the loader's message when that fails.
ISqlDriver& LoadSqlDriver(const std::string& libraryName, const std::string& entryName);

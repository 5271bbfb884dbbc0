// The SQL Server driver library on FreeTDS db-lib: its entry function getSQLDriverMSSQL.
//
// Sessions read German date literals (SET DATEFORMAT dmy). Every result is read completely into
// memory, its values turned into the text forms of SqlDriver.h (FreeTdsValues.h reads db-lib's
// binary layouts).

// db-lib's documented order, sybfront.h before sybdb.h, kept by hand: the formatter would sort
// them.
// clang-format off
#include <sybfront.h>
#include <sybdb.h>
// clang-format on

#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/sql/freetds/FreeTdsValues.h"
#include "platform/sql/kit/SqlDriverKit.h"

namespace {

// Server column types that db-lib reports in DBCOL2::ServerType (the client type folds them).
constexpr int kUniqueIdentifier = 36;
constexpr int kBigBinary = 173;
constexpr int kNVarChar = 231;
constexpr int kNChar = 239;
constexpr int kMaxInRowLength = 8000;  // longer (max) columns are large objects

constexpr unsigned kDefaultConnectTimeout = 30;

// Messages of the call that runs on this thread (db-lib reports through global handlers, during
// the login before there is a process to attach them to). One text per thread, kept in a map
// rather than in thread-local storage: this library is loaded with dlopen, and its dynamic
// thread-local block is what the address sanitizer's leak check misreads at exit.
struct ThreadReport {
  std::string Text;
  int Number = 0;  // of the first message that has one: the error's number
};

ThreadReport& ThreadMessages() {
  static std::mutex mutex;
  static std::map<std::thread::id, ThreadReport> messages;
  std::lock_guard<std::mutex> lock(mutex);
  // Nodes of a map stay where they are: the text is used after the lock, by its own thread only.
  return messages[std::this_thread::get_id()];
}

void AddMessage(const char* text, int number) {
  if (text == nullptr || *text == '\0') return;
  ThreadReport& report = ThreadMessages();
  if (!report.Text.empty()) report.Text += "\n";
  report.Text += text;
  if (report.Number == 0) report.Number = number;
}

int ErrorHandler(DBPROCESS* /*process*/, int /*severity*/, int error, int osError, char* errorText,
                 char* osErrorText) {
  // "Check messages from the server": the server's own messages have been collected already.
  if (error != SYBESMSG) {
    AddMessage(errorText, error);
    if (osError > 0) AddMessage(osErrorText, 0);  // 0 and DBNOERR: no system error
  }
  return INT_CANCEL;
}

int MessageHandler(DBPROCESS* /*process*/, DBINT number, int /*state*/, int severity, char* text,
                   char* /*server*/, char* /*procedure*/, int /*line*/) {
  // Severity 10 and below are information ("Changed database context to ...").
  if (severity > 10) AddMessage(text, static_cast<int>(number));
  return 0;
}

template <typename T>
T Load(const BYTE* data) {
  T value;
  std::memcpy(&value, data, sizeof(T));
  return value;
}

struct TdsColumn {
  SqlColumn Column;
  int ClientType = 0;
};

class TdsSession final : public ISqlConnection {
 public:
  explicit TdsSession(const SqlConnectInfo& info) : trace_(info.Trace), roundTrip_(info.RoundTrip) {
    static std::once_flag libraryInit;
    std::call_once(libraryInit, [] {
      dbinit();
      dberrhandle(ErrorHandler);
      dbmsghandle(MessageHandler);
    });
    const SqlParams params(info.Params);
    const SqlHost host = SplitSqlHost(params.Host());
    std::string server = host.Host;
    const unsigned port = params.Port();
    if (!host.Instance.empty()) {
      server += "\\" + host.Instance;
    } else if (port != 0) {
      server += ":" + std::to_string(port);
    }
    const std::string user = params.User();
    const std::string password = params.Password();
    const std::string database = params.Database();

    LOGINREC* login = dblogin();
    if (login == nullptr) throw EDatabaseError("FreeTDS: Anmeldung kann nicht angelegt werden.");
    DBSETLUSER(login, user.c_str());
    DBSETLPWD(login, password.c_str());
    DBSETLAPP(login, "Quillmark");
    DBSETLCHARSET(login, "UTF-8");
    DBSETLVERSION(login, DBVERSION_74);
    if (!database.empty()) DBSETLDBNAME(login, database.c_str());
    dbsetlogintime(static_cast<int>(params.ConnectTimeout(kDefaultConnectTimeout)));
    ThreadMessages() = ThreadReport{};
    process_ = dbopen(login, server.c_str());
    dbloginfree(login);
    if (process_ == nullptr) {
      const ThreadReport& report = ThreadMessages();
      throw ESqlError(report.Text.empty() ? "Keine Verbindung zu " + server : report.Text,
                      report.Number);
    }
    try {
      int64_t affected = 0;
      // German dates in literals; large objects are not cut at the client's default size.
      std::string settings = "SET DATEFORMAT dmy SET TEXTSIZE 2147483647";
      if (const std::optional<unsigned> lockTimeout = params.LockTimeout()) {
        settings += " SET LOCK_TIMEOUT " + std::to_string(*lockTimeout * 1000ull);
      }
      Execute(settings, affected);
      // The product version, e.g. "9.00.1399".
      std::unique_ptr<ISqlResult> version =
          Execute("SELECT CAST(SERVERPROPERTY('ProductVersion') AS varchar(64))", affected);
      SqlRowView row;
      if (version != nullptr && version->Next(row) && row.Values[0] != nullptr) {
        serverVersion_.assign(row.Values[0], row.Lengths[0]);
      }
    } catch (...) {
      dbclose(process_);
      throw;
    }
  }

  ~TdsSession() override { dbclose(process_); }
  TdsSession(const TdsSession&) = delete;
  TdsSession& operator=(const TdsSession&) = delete;

  SqlDateStyle DateStyle() const override { return SqlDateStyle::German; }
  SqlDialect Dialect() const override { return SqlDialect::TransactSql; }

  std::string ServerVersion() const override { return serverVersion_; }

  std::unique_ptr<ISqlResult> Execute(std::string_view sql, int64_t& affectedRows) override {
    if (transactionLost_) throw ESqlError(kSqlTransactionLostMessage, lostError_);
    affectedRows = 0;
    Send(sql);
    std::unique_ptr<ISqlResult> result;
    RETCODE status;
    while ((status = dbresults(process_)) != NO_MORE_RESULTS) {
      if (status == FAIL) Fail();
      if (dbnumcols(process_) > 0) {
        if (result == nullptr) {
          result = ReadRows();
        } else {
          dbcanquery(process_);
        }
      } else if (dbcount(process_) > 0) {
        affectedRows += dbcount(process_);
      }
    }
    return result;
  }

  bool Describe(std::string_view sql, std::vector<SqlColumn>& columns) override {
    if (transactionLost_) throw ESqlError(kSqlTransactionLostMessage, lostError_);
    // The server describes the result without running the statement.
    columns.clear();
    try {
      Send("SET FMTONLY ON " + std::string(sql) + " SET FMTONLY OFF");
      RETCODE status;
      bool found = false;
      while ((status = dbresults(process_)) != NO_MORE_RESULTS) {
        if (status == FAIL) Fail();
        if (dbnumcols(process_) > 0 && !found) {
          for (const TdsColumn& column : DescribeColumns()) columns.push_back(column.Column);
          found = true;
        }
        dbcanquery(process_);
      }
    } catch (const EDatabaseError&) {
      // A batch that stopped half-way may have left the session describing only.
      const ThreadReport messages = ThreadMessages();
      Traced("SET FMTONLY OFF");
      if (dbcmd(process_, "SET FMTONLY OFF") == SUCCEED && dbsqlexec(process_) == SUCCEED) {
        while (dbresults(process_) != NO_MORE_RESULTS) dbcanquery(process_);
      }
      ThreadMessages() = messages;
      throw;
    }
    return true;
  }

  void BeginTransaction() override {
    if (inTransaction_) {
      throw EDatabaseError("Die Verbindung hat bereits eine offene Transaktion.");
    }
    Run("BEGIN TRANSACTION");
    inTransaction_ = true;
    transactionLost_ = false;
  }

  void CommitTransaction() override {
    if (!inTransaction_) throw EDatabaseError("Die Verbindung hat keine offene Transaktion.");
    if (transactionLost_) {
      const ESqlError lost(kSqlTransactionLostMessage, lostError_);
      EndTransaction();
      throw lost;
    }
    try {
      Run("COMMIT TRANSACTION");
    } catch (const EDatabaseError&) {
      EndTransaction();
      throw;
    }
    inTransaction_ = false;
  }

  void RollbackTransaction() override {
    if (!inTransaction_) return;
    EndTransaction();
  }

 private:
  // Runs a statement of the transaction's own, its results dropped.
  void Run(const char* sql) {
    Send(sql);
    RETCODE status;
    while ((status = dbresults(process_)) != NO_MORE_RESULTS) {
      if (status == FAIL) Fail();
      dbcanquery(process_);
    }
  }

  // Rolls back what the server still holds of the transaction (after a batch-aborting error it
  // holds nothing, and a ROLLBACK without a transaction would fail) and ends it.
  void EndTransaction() {
    inTransaction_ = false;
    transactionLost_ = false;
    lostError_ = 0;
    Run("IF @@TRANCOUNT > 0 ROLLBACK TRANSACTION");
  }

  // Whether the server still holds the transaction after an error.
  bool TransactionOpen() {
    Traced("SELECT @@TRANCOUNT");
    if (dbcmd(process_, "SELECT @@TRANCOUNT") == FAIL || dbsqlexec(process_) == FAIL) return false;
    bool open = false;
    while (dbresults(process_) == SUCCEED) {
      while (dbnextrow(process_) == REG_ROW) {
        const BYTE* data = dbdata(process_, 1);
        open = data != nullptr && dbdatlen(process_, 1) == 4 && Load<int32_t>(data) > 0;
      }
    }
    return open;
  }

  void Send(std::string_view sql) {
    // db-lib takes the statement as a C string: a NUL byte (inside a text literal) would cut it
    // there without a word.
    if (sql.find('\0') != std::string_view::npos) {
      throw EDatabaseError(
          "Die Anweisung enthält ein NUL-Zeichen, das der SQL-Server-Treiber nicht übertragen "
          "kann.");
    }
    ThreadMessages() = ThreadReport{};
    Traced(sql);
    const std::string text(sql);
    if (dbcmd(process_, text.c_str()) == FAIL || dbsqlexec(process_) == FAIL) Fail();
  }

  // Each statement is a round trip of its own.
  void Traced(std::string_view sql) const {
    if (trace_) trace_(sql);
    if (roundTrip_) roundTrip_();
  }

  [[noreturn]] void Fail() {
    const ThreadReport report = ThreadMessages();
    const ESqlError error(report.Text.empty() ? "SQL-Server-Fehler" : report.Text, report.Number);
    // Leave the session ready for the next statement.
    dbcancel(process_);
    // Some errors (a deadlock victim, a batch-aborting error) make the server roll back the
    // whole transaction; the statements after it would then be written on their own.
    if (inTransaction_ && !transactionLost_) {
      transactionLost_ = !TransactionOpen();
      lostError_ = error.ServerError();
    }
    throw error;
  }

  std::vector<TdsColumn> DescribeColumns() {
    std::vector<TdsColumn> columns;
    const int count = dbnumcols(process_);
    for (int i = 1; i <= count; ++i) {
      DBCOL2 info{};
      info.SizeOfStruct = sizeof(info);
      dbcolinfo(process_, CI_REGULAR, i, 0, reinterpret_cast<DBCOL*>(&info));
      TdsColumn column;
      column.ClientType = dbcoltype(process_, i);
      column.Column.Name = dbcolname(process_, i);
      column.Column.Required = info.Null == 0;
      const int serverType = info.ServerType != 0 ? info.ServerType : column.ClientType;
      const int length = dbcollen(process_, i);
      const int serverLength = info.ServerMaxLength;
      const bool large = serverLength < 0 || serverLength > kMaxInRowLength;
      SqlColumn& c = column.Column;
      switch (column.ClientType) {
        case SYBINT1:
        case SYBINT2:
          c.Type = ftSmallint;
          break;
        case SYBINT4:
          c.Type = ftInteger;
          break;
        case SYBINT8:
          c.Type = ftLargeint;
          break;
        case SYBINTN:
          c.Type = length >= 8 ? ftLargeint : length == 4 ? ftInteger : ftSmallint;
          break;
        case SYBBIT:
        case SYBBITN:
          c.Type = ftBoolean;
          break;
        case SYBFLT8:
        case SYBREAL:
        case SYBFLTN:
          c.Type = ftFloat;
          break;
        case SYBMONEY:
        case SYBMONEY4:
        case SYBMONEYN:
          c.Type = ftBCD;
          c.Precision = 19;
          c.Scale = 4;
          break;
        case SYBDECIMAL:
        case SYBNUMERIC:
          c.Type = ftFMTBcd;
          c.Precision = info.Precision;
          c.Scale = info.Scale;
          break;
        case SYBDATETIME:
        case SYBDATETIME4:
        case SYBDATETIMN:
        case SYBMSDATETIME2:
        case SYBMSDATETIMEOFFSET:
          c.Type = ftTimeStamp;
          break;
        case SYBMSDATE:
          c.Type = ftDate;
          break;
        case SYBMSTIME:
          c.Type = ftTime;
          break;
        case SYBTEXT:
        case SYBNTEXT:
          c.Type = ftMemo;
          break;
        case SYBIMAGE:
          c.Type = ftBlob;
          break;
        case SYBBINARY:
        case SYBVARBINARY:
          if (large) {
            c.Type = ftBlob;
          } else {
            c.Type =
                serverType == kBigBinary || column.ClientType == SYBBINARY ? ftBytes : ftVarBytes;
            c.Size = length;
          }
          break;
        default:
          if (large) {
            c.Type = ftMemo;
          } else if (serverType == kNVarChar || serverType == kNChar || serverType == SYBNVARCHAR) {
            c.Type = ftWideString;
            c.Size = serverLength > 0 ? serverLength / 2 : length;
          } else {
            c.Type = ftString;
            c.Size =
                serverType == kUniqueIdentifier ? 36 : (serverLength > 0 ? serverLength : length);
          }
          break;
      }
      columns.push_back(std::move(column));
    }
    return columns;
  }

  std::unique_ptr<ISqlResult> ReadRows() {
    const std::vector<TdsColumn> columns = DescribeColumns();
    std::vector<SqlColumn> plain;
    for (const TdsColumn& column : columns) plain.push_back(column.Column);
    auto result = std::make_unique<SqlMemoryResult>(std::move(plain));
    STATUS status;
    while ((status = dbnextrow(process_)) != NO_MORE_ROWS) {
      if (status == FAIL) Fail();
      if (status != REG_ROW) continue;  // compute rows
      result->AddRow();
      for (size_t i = 0; i < columns.size(); ++i) {
        const int index = static_cast<int>(i) + 1;
        const BYTE* data = dbdata(process_, index);
        const DBINT length = dbdatlen(process_, index);
        if (data == nullptr) {  // db-lib gives no address for NULL only
          result->AddNull();
        } else {
          result->AddCell(CellText(columns[i], data, length));
        }
      }
    }
    return result;
  }

  std::string CellText(const TdsColumn& column, const BYTE* data, DBINT length) {
    std::optional<std::string> value;
    try {
      value = TdsValueText(column.ClientType, data, static_cast<size_t>(length));
    } catch (const EDatabaseError&) {
      dbcancel(process_);  // the rest of the result would block the session's next statement
      throw;
    }
    if (value) return *std::move(value);
    // Anything else (unique identifiers): the library's own text.
    char text[256];
    const DBINT written = dbconvert(process_, column.ClientType, data, length, SYBCHAR,
                                    reinterpret_cast<BYTE*>(text), sizeof(text) - 1);
    if (written < 0) Fail();
    std::string_view result(text, static_cast<size_t>(written));
    while (!result.empty() && result.front() == ' ') result.remove_prefix(1);
    while (!result.empty() && result.back() == ' ') result.remove_suffix(1);
    return std::string(result);
  }

  DBPROCESS* process_ = nullptr;
  std::string serverVersion_;
  bool inTransaction_ = false;
  bool transactionLost_ = false;
  int lostError_ = 0;  // the number of the error with which the server rolled it back
  std::function<void(std::string_view)> trace_;
  std::function<void()> roundTrip_;
};

class TdsDriver final : public ISqlDriver {
 public:
  int InterfaceVersion() const override { return kSqlDriverInterfaceVersion; }
  const char* Name() const override { return "MSSQL"; }
  std::unique_ptr<ISqlConnection> Connect(const SqlConnectInfo& info) override {
    return std::make_unique<TdsSession>(info);
  }
};

}  // namespace

// Tells the connection that this library is one of its drivers, before it calls the entry.
const SqlDriverMarker qmSqlDriverMarker = {kSqlDriverInterfaceVersion, "getSQLDriverMSSQL"};

extern "C" __attribute__((visibility("default"))) ISqlDriver* getSQLDriverMSSQL() {
  static TdsDriver driver;
  return &driver;
}

#include "platform/sql/SQLConnection.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <fstream>
#include <map>
#include <mutex>

#include "platform/base/AsciiText.h"
#include "platform/sql/SQLQuery.h"
#include "platform/sql/kit/SqlDriverKit.h"

namespace {

std::mutex g_librariesMutex;
std::map<std::string, void*>& LoadedLibraries() {
  static std::map<std::string, void*> libraries;  // by configured name; never unloaded
  return libraries;
}

std::string ProgramsFolder() {
  char path[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (length <= 0) return {};
  const std::string exe(path, static_cast<size_t>(length));
  const size_t slash = exe.rfind('/');
  return slash == std::string::npos ? std::string() : exe.substr(0, slash);
}

std::string LoaderMessage() {
  const char* message = dlerror();
  return message != nullptr ? message : "unbekannter Fehler";
}

// The loaded object (its link map) that defines the symbol at `address`; nullptr when none.
const void* ObjectOfSymbol(const void* address) {
  Dl_info info;
  link_map* map = nullptr;
  if (dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0) return nullptr;
  return map;
}

const void* ObjectOfLibrary(void* handle) {
  link_map* map = nullptr;
  if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0) return nullptr;
  return map;
}

}  // namespace

ISqlDriver& LoadSqlDriver(const std::string& libraryName, const std::string& entryName) {
  if (libraryName.empty()) {
    throw EDatabaseError("Keine Treiberbibliothek angegeben (LibraryName).");
  }
  if (entryName.empty()) {
    throw EDatabaseError("Keine Treiberfunktion angegeben (GetDriverFunc).");
  }
  std::lock_guard<std::mutex> lock(g_librariesMutex);
  void*& handle = LoadedLibraries()[libraryName];
  if (handle == nullptr) {
    std::string path = libraryName;
    if (libraryName.find('/') == std::string::npos) {
      const std::string local = ProgramsFolder() + "/" + libraryName;
      if (access(local.c_str(), F_OK) == 0) path = local;
    }
    dlerror();
    handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      throw EDatabaseError("Die Treiberbibliothek \"" + libraryName +
                           "\" kann nicht geladen werden: " + LoaderMessage());
    }
  }
  dlerror();
  void* symbol = dlsym(handle, entryName.c_str());
  if (symbol == nullptr) {
    throw EDatabaseError("Die Treiberfunktion \"" + entryName +
                         "\" fehlt in der Treiberbibliothek \"" + libraryName +
                         "\": " + LoaderMessage());
  }
  // dlsym also finds the functions of the libraries this one links (getpid of the C library):
  // only the entry that the library's own marker names is called.
  const void* library = ObjectOfLibrary(handle);
  const void* markerSymbol = dlsym(handle, kSqlDriverMarkerName);
  if (markerSymbol == nullptr || library == nullptr || ObjectOfSymbol(markerSymbol) != library) {
    throw EDatabaseError("Die Bibliothek \"" + libraryName +
                         "\" ist keine Treiberbibliothek dieses Systems.");
  }
  const auto* marker = static_cast<const SqlDriverMarker*>(markerSymbol);
  if (marker->InterfaceVersion != kSqlDriverInterfaceVersion) {
    throw EDatabaseError("Die Treiberbibliothek \"" + libraryName +
                         "\" hat die Schnittstellenversion " +
                         std::to_string(marker->InterfaceVersion) + ", erwartet wird " +
                         std::to_string(kSqlDriverInterfaceVersion) + ".");
  }
  if (marker->EntryName == nullptr || entryName != marker->EntryName ||
      ObjectOfSymbol(symbol) != library) {
    throw EDatabaseError("\"" + entryName +
                         "\" ist nicht die Treiberfunktion der Treiberbibliothek \"" + libraryName +
                         "\" (" + (marker->EntryName != nullptr ? marker->EntryName : "") + ").");
  }
  ISqlDriver* driver = reinterpret_cast<SqlDriverEntry>(symbol)();
  if (driver == nullptr) {
    throw EDatabaseError("Die Treiberfunktion \"" + entryName + "\" der Treiberbibliothek \"" +
                         libraryName + "\" liefert keinen Treiber.");
  }
  if (driver->InterfaceVersion() != kSqlDriverInterfaceVersion) {
    throw EDatabaseError("Die Treiberbibliothek \"" + libraryName +
                         "\" hat die Schnittstellenversion " +
                         std::to_string(driver->InterfaceVersion()) + ", erwartet wird " +
                         std::to_string(kSqlDriverInterfaceVersion) + ".");
  }
  return *driver;
}

namespace {

std::atomic<uint64_t> g_lastSchemaStamp{0};

uint64_t NewSchemaStamp() { return g_lastSchemaStamp.fetch_add(1, std::memory_order_relaxed) + 1; }

// Statements described on a session are kept up to this many; statements that differ only in
// their values are not described, so a program's set is small, and a larger one starts over.
constexpr size_t kKnownStatements = 1024;

// Known writes kept for TablesWrittenSince; more count as a change of unknown reach.
constexpr size_t kKnownWrites = 256;

}  // namespace

TSQLConnection::TSQLConnection() : schemaStamp_(NewSchemaStamp()) {}

void TSQLConnection::ChangedUnknown() {
  ++dataStamp_;
  lastUnknown_ = dataStamp_;
  writes_.clear();
}

void TSQLConnection::ForgetSchema() {
  ChangedUnknown();
  knownColumns_.clear();
  schemaStamp_ = NewSchemaStamp();
}

const std::vector<SqlColumn>* TSQLConnection::KnownColumns(const std::string& sql) const {
  const auto found = knownColumns_.find(sql);
  return found != knownColumns_.end() ? &found->second : nullptr;
}

void TSQLConnection::NoteColumns(const std::string& sql, const std::vector<SqlColumn>& columns) {
  if (knownColumns_.size() >= kKnownStatements) knownColumns_.clear();
  knownColumns_.insert_or_assign(sql, columns);
}

void TSQLConnection::NoteStatement(const TSqlReach& reach) {
  if (reach.MayChangeSchema()) {
    ForgetSchema();
    return;
  }
  if (reach.What() == TSqlReach::Kind::Rows || writes_.size() >= kKnownWrites) {
    ChangedUnknown();
    return;
  }
  ++dataStamp_;
  if (reach.What() == TSqlReach::Kind::Table) writes_.emplace_back(dataStamp_, reach.TableName());
}

bool TSQLConnection::TablesWrittenSince(uint64_t stamp, std::vector<std::string>& tables) const {
  tables.clear();
  if (stamp < lastUnknown_ || stamp > dataStamp_) return false;
  for (const auto& [at, table] : writes_) {
    if (at > stamp) tables.push_back(table);
  }
  return true;
}

TSQLConnection::~TSQLConnection() {
  Close();
  for (TSQLQuery* query : queries_) query->connection_ = nullptr;
}

std::string TSQLConnection::ParamValue(std::string_view name) const {
  return SqlParams(params_).Find({name}).value_or("");
}

void TSQLConnection::LoadParamsFromIniFile(const std::string& fileName) {
  std::ifstream file(fileName, std::ios::binary);
  if (!file) {
    throw EDatabaseError("Die Verbindungsdatei \"" + fileName + "\" existiert nicht.");
  }
  if (connectionName_.empty()) {
    throw EDatabaseError("Kein Verbindungsname angegeben.");
  }
  std::vector<std::string> lines;
  bool inSection = false;
  bool found = false;
  std::string line;
  bool first = true;
  while (std::getline(file, line)) {
    if (first && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
    first = false;
    line = Trimmed(line);
    if (line.empty() || line[0] == ';') continue;
    if (line.front() == '[' && line.back() == ']') {
      inSection = EqualsNoCase(Trimmed(line.substr(1, line.size() - 2)), connectionName_);
      found = found || inSection;
      continue;
    }
    if (inSection && line.find('=') != std::string::npos) lines.push_back(line);
  }
  if (!found) {
    throw EDatabaseError("Die Verbindung \"" + connectionName_ + "\" ist in \"" + fileName +
                         "\" nicht definiert.");
  }
  params_ = std::move(lines);
}

void TSQLConnection::Open() {
  if (session_ != nullptr) return;
  ISqlDriver& driver = LoadSqlDriver(libraryName_, getDriverFunc_);
  SqlConnectInfo info;
  info.DriverName = driverName_;
  info.Params = params_;
  info.VendorLib = vendorLib_;
  info.Trace = [this](std::string_view sql) {
    if (trace_) trace_(sql);
  };
  info.RoundTrip = [this] { ++roundTrips_; };
  laterTickets_ = 0;
  ForgetSchema();
  session_ = driver.Connect(info);
  if (session_ == nullptr) {
    throw EDatabaseError("Der Treiber \"" + std::string(driver.Name()) +
                         "\" liefert keine Verbindung.");
  }
  // Literals written from now on take the form this server reads.
  SetSqlDateStyle(session_->DateStyle());
}

void TSQLConnection::Close() {
  if (session_ == nullptr) return;
  for (TSQLQuery* query : queries_) query->Unprepare();
  // The server discards an open transaction with its session.
  inTransaction_ = false;
  beforeCommit_.clear();
  session_.reset();
  ForgetSchema();
}

namespace {
std::atomic<uint64_t> sqlStatementCount{0};
}  // namespace

uint64_t SqlStatementCount() { return sqlStatementCount.load(std::memory_order_relaxed); }

void CountSqlStatement() { sqlStatementCount.fetch_add(1, std::memory_order_relaxed); }

int64_t TSQLConnection::ExecuteDirect(std::string_view sql, const TSqlReach& reach) {
  int64_t affected = 0;
  CountSqlStatement();
  ISqlConnection& session = Session();
  NoteStatement(reach);
  session.Execute(sql, affected);
  return affected;
}

uint64_t TSQLConnection::ExecuteLater(std::string_view sql, const TSqlReach& reach) {
  CountSqlStatement();
  ISqlConnection& session = Session();
  NoteStatement(reach);
  session.ExecuteLater(sql);
  return ++laterTickets_;
}

void TSQLConnection::SendHeld(uint64_t ticket) {
  if (session_ == nullptr) return;
  // The session holds the last Held() of the statements handed to it.
  if (ticket + session_->Held() > laterTickets_) session_->SendHeld();
}

std::unique_ptr<ISqlResult> TSQLConnection::ExecutePrepared(std::string_view sql,
                                                            const std::vector<SqlParam>& params) {
  std::unique_ptr<ISqlResult> result;
  try {
    result = Session().ExecutePrepared(sql, params);
  } catch (...) {
    CountSqlStatement();  // as a statement sent as text counts when it fails
    throw;
  }
  // nullptr: the caller sends the text, which counts then.
  if (result != nullptr) CountSqlStatement();
  return result;
}

void TSQLConnection::StartTransaction() {
  if (inTransaction_) throw EDatabaseError("Die Verbindung hat bereits eine offene Transaktion.");
  Session().BeginTransaction();
  ChangedUnknown();
  inTransaction_ = true;
}

void TSQLConnection::RequireTransaction() const {
  if (!inTransaction_ || session_ == nullptr) {
    throw EDatabaseError("Die Verbindung hat keine offene Transaktion.");
  }
}

void TSQLConnection::RunBeforeCommit() {
  // Work may add work (a write it does may leave some of its own): round by round until none.
  while (!beforeCommit_.empty()) {
    std::vector<std::unique_ptr<TSQLBeforeCommit>> round = std::move(beforeCommit_);
    beforeCommit_.clear();
    for (const auto& work : round) work->Run(*this);
  }
}

void TSQLConnection::Commit() {
  RequireTransaction();
  try {
    RunBeforeCommit();
  } catch (...) {
    // The transaction's work is part of it: without it nothing of the transaction is kept.
    try {
      Rollback();
    } catch (...) {
      // The session is broken; the server discards the transaction with it.
    }
    throw;
  }
  // Ended whatever the outcome: the session rolls back a commit that fails.
  inTransaction_ = false;
  ChangedUnknown();
  session_->CommitTransaction();
}

void TSQLConnection::Rollback() {
  beforeCommit_.clear();
  if (!inTransaction_ || session_ == nullptr) return;
  inTransaction_ = false;
  ChangedUnknown();
  session_->RollbackTransaction();
}

TSQLTransactionGuard::TSQLTransactionGuard(TSQLConnection& connection)
    : connection_(connection), owns_(!connection.InTransaction()) {
  if (owns_) connection_.StartTransaction();
}

TSQLTransactionGuard::~TSQLTransactionGuard() {
  if (!owns_ || done_) return;
  try {
    connection_.Rollback();
  } catch (...) {
    // Nothing more can be done here: a session whose rollback fails is broken, and the server
    // discards the transaction when the session ends.
  }
}

void TSQLTransactionGuard::Commit() {
  if (!owns_ || done_) return;
  done_ = true;
  connection_.Commit();
}

std::string TSQLConnection::ServerVersion() const {
  return session_ != nullptr ? session_->ServerVersion() : std::string();
}

SqlDialect TSQLConnection::Dialect() { return Session().Dialect(); }

uint64_t TSQLConnection::LastInsertId() const {
  return session_ != nullptr ? session_->LastInsertId() : 0;
}

std::string TSQLConnection::SavepointSql(std::string_view name) {
  return (Dialect() == SqlDialect::TransactSql ? "SAVE TRANSACTION " : "SAVEPOINT ") +
         std::string(name);
}

std::string TSQLConnection::RollbackToSavepointSql(std::string_view name) {
  return (Dialect() == SqlDialect::TransactSql ? "ROLLBACK TRANSACTION "
                                               : "ROLLBACK TO SAVEPOINT ") +
         std::string(name);
}

ISqlConnection& TSQLConnection::Session() {
  // A query on a closed connection needs no connect step of its own.
  if (session_ == nullptr) Open();
  return *session_;
}

void TSQLConnection::Attach(TSQLQuery* query) { queries_.push_back(query); }

void TSQLConnection::Detach(TSQLQuery* query) {
  queries_.erase(std::remove(queries_.begin(), queries_.end(), query), queries_.end());
}

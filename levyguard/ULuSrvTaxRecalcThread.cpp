#include "levyguard/ULuSrvTaxRecalcThread.h"

#include <cctype>
#include <iostream>

#include "domain/LuEStMarks.h"
#include "domain/LuGlobalFunctions.h"
#include "domain/LuTableClasses.h"
#include "framework/CAppManaging.h"
#include "framework/CDbObjects.h"
#include "framework/CDbReadAhead.h"
#include "framework/CStatementDefinition.h"
#include "framework/GlobalFunctions.h"
#include "platform/base/Exceptions.h"
#include "platform/os/Application.h"
#include "platform/sql/SQLConnection.h"
#include "platform/sql/SqlDriver.h"
#include "taxengine/LuPersEstVeranlagungen.h"

#ifdef QM_LEVYGUARD_PAUSE_POINTS
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>
#endif

namespace {

constexpr const char* kServiceName = "SrvLevyguard";

bool IsEditing(const TDataSet& dataSet) {
  return dataSet.State() == TDataSetState::dsEdit || dataSet.State() == TDataSetState::dsInsert;
}

std::string MessageOf(const std::exception& error) {
  const std::string text = error.what();
  return text.empty() ? std::string("Abbruch ohne Meldung") : text;
}

#ifdef QM_LEVYGUARD_PAUSE_POINTS
// Only in the copy of the service that the process tests build: QM_LEVYGUARD_PAUSE names a moment
// ("queue", "claimed", "loaded", "written", "committed"), optionally with ":key" for one
// assessment. The first time the moment comes, the process writes "moment key" into the file
// QM_LEVYGUARD_PAUSE_FILE and holds until the test removes the file (or kills the process).
void PausePoint(const char* moment, int key) {
  static bool paused = false;
  const char* wanted = std::getenv("QM_LEVYGUARD_PAUSE");
  const char* file = std::getenv("QM_LEVYGUARD_PAUSE_FILE");
  if (paused || wanted == nullptr || file == nullptr) return;
  const std::string here = moment;
  const std::string want = wanted;
  if (want != here && want != here + ":" + std::to_string(key)) return;
  paused = true;
  { std::ofstream(std::string(file) + ".tmp") << here << " " << key << "\n"; }
  std::rename((std::string(file) + ".tmp").c_str(), file);
  struct stat info {};
  while (stat(file, &info) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}
#else
void PausePoint(const char*, int) {}
#endif

}  // namespace

void LevyguardReport(const std::string& message) {
  const std::string text = std::string(kServiceName) + ": " + message;
  std::cerr << text << std::endl;
  try {
    WriteTrace(text);
  } catch (const std::exception& e) {
    std::cerr << kServiceName << ": " << e.what() << std::endl;
  }
}

LuRecalcFault ClassifyRecalcFailure(int serverError, const std::string& message) {
  if (serverError != 0) {
    switch (serverError) {
      case 1205:  // MariaDB: lock wait timeout; SQL Server: chosen as a deadlock victim
      case 1213:  // MariaDB: deadlock
      case 1222:  // SQL Server: lock request time out
      case 1062:  // MariaDB: a row another program inserted at the same moment
      case 2601:  // SQL Server: the same, by a unique index
      case 2627:  // SQL Server: the same, by a unique constraint
        return LuRecalcFault::Conflict;
      case 1040:   // too many connections
      case 1053:   // server shutdown in progress
      case 1317:   // query execution was interrupted (the server is going down)
      case 1927:   // connection was killed
      case 2002:   // can't connect (socket)
      case 2003:   // can't connect (TCP)
      case 2006:   // server has gone away
      case 2013:   // lost connection during a query
      case 2055:   // lost connection at reading the handshake
      case 20003:  // FreeTDS: the server did not answer in time
      case 20004:  // FreeTDS: read from the server failed
      case 20006:  // FreeTDS: write to the server failed
      case 20009:  // FreeTDS: unable to connect
      case 20047:  // FreeTDS: the connection is dead
        return LuRecalcFault::Connection;
      default:
        return LuRecalcFault::Assessment;
    }
  }
  // MariaDB's and its client library's messages (the server's messages in English, as it sends
  // them unless told otherwise), then SQL Server's and FreeTDS's.
  static const char* const kConflict[] = {
      "Lock wait timeout exceeded",  // 1205
      "Deadlock found",              // 1213
      "Lock request time out",       // SQL Server 1222
      "was deadlocked on",           // SQL Server 1205
      kSqlTransactionLostMessage,    // the server rolled the transaction back itself
      "Duplicate entry",             // 1062: a row another inserted at the same moment
      "duplicate key",               // SQL Server 2601, 2627
  };
  static const char* const kConnection[] = {
      "server has gone away",             // 2006
      "Lost connection to",               // 2013
      "Can't connect to",                 // 2002, 2003
      "Connection was killed",            // 1927
      "Server shutdown in progress",      // 1053
      "Query execution was interrupted",  // 1317
      "Too many connections",             // 1040
      "MariaDB-Fehler 20",                // a client error without its text
      "DBPROCESS is dead",                // FreeTDS
      "Read from the server failed",      // FreeTDS
      "Write to the server failed",       // FreeTDS
      "Adaptive Server connection",       // FreeTDS
  };
  for (const char* part : kConflict) {
    if (message.find(part) != std::string::npos) return LuRecalcFault::Conflict;
  }
  for (const char* part : kConnection) {
    if (message.find(part) != std::string::npos) return LuRecalcFault::Connection;
  }
  return LuRecalcFault::Assessment;
}

LuRecalcFault ClassifyRecalcFailure(const std::exception& error) {
  return ClassifyRecalcFailure(SqlServerError(error), MessageOf(error));
}

LuSrvTaxRecalcThread::LuSrvTaxRecalcThread(bool createSuspended, const std::string& appDirOverride)
    : TThread(createSuspended) {
  // The assessments create their details and the asset manager its holdings by class name.
  LuRegisterTableClasses();
  LuPersEstVeranlagungenRegisterClasses();
  try {
    GetAppManager(appDirOverride)
        ->Init(CAppManager::kOptConnectNow | CAppManager::kOptAppDatabase |
                   CAppManager::kOptDefineUsers | CAppManager::kOptArchive |
                   CAppManager::kOptLoadMetadata,
               1);
    queue_ = CDbTable::CreateForTable("LuEStVeranlagung", true, true);
    queue_->AddAllFieldsToStmt(true);
    assessment_ = std::make_unique<LuEStVeranlagung>();
    assessment_->StructureView = false;
    assessment_->AddAllFieldsToStmt(true);
  } catch (...) {
    if (assessment_) {
      std::unique_ptr<CDbTable> table = std::move(assessment_);
      FreeDbTable(table);
    }
    if (queue_) FreeDbTable(queue_);
    FreeAppManager();
    throw;
  }
}

LuSrvTaxRecalcThread::~LuSrvTaxRecalcThread() {
  if (queue_) FreeDbTable(queue_);
  if (assessment_) {
    std::unique_ptr<CDbTable> table = std::move(assessment_);
    FreeDbTable(table);
  }
  FreeAppManager();
}

std::string LuSrvTaxRecalcThread::SavepointSql(bool transactSql) {
  return transactSql ? "SAVE TRANSACTION LuRecalc" : "SAVEPOINT LuRecalc";
}

std::string LuSrvTaxRecalcThread::RollbackToSavepointSql(bool transactSql) {
  return transactSql ? "ROLLBACK TRANSACTION LuRecalc" : "ROLLBACK TO SAVEPOINT LuRecalc";
}

bool LuSrvTaxRecalcThread::ServerSpeaksTransactSql() {
  // The driver name "MSSQL" over the MariaDB library is the SQL Server stand-in, which passes
  // the statements it does not know to MariaDB; only a real SQL Server needs its own words.
  const TSQLConnection& connection = *GetAppManager()->Connection;
  std::string driver = connection.DriverName();
  for (char& c : driver) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return driver == "MSSQL" && connection.ServerVersion().find("MariaDB") == std::string::npos;
}

// --- the steps on the main thread ----------------------------------------------------------------

void LuSrvTaxRecalcThread::RefreshQueue() {
  if (!queue_) return;
  queue_->ClearRestrictions();
  LuRestrictToMarked(*queue_->Stmt);
  queue_->Reopen();
}

bool LuSrvTaxRecalcThread::ClearChangedFlag(int assessmentId) {
  return assessment_->Claim(assessmentId);
}

void LuSrvTaxRecalcThread::LoadAssessment(int assessmentId) {
  if (!assessment_) return;
  assessment_->ClearRestrictions();
  assessment_->Stmt->AddLiteralCondition("LuEStVeranlagungId", "=", Variant(assessmentId));
  // The persons and positions are read with the row also when it is the one loaded last.
  assessment_->CloseDetails();
  // The row, its persons and positions in one statement.
  if (!loadAhead_) loadAhead_ = std::make_unique<CDbReadAhead>();
  loadAhead_->Read({assessment_.get()});
  assessment_->Reopen();
}

void LuSrvTaxRecalcThread::CancelPendingEdits() {
  // The server has undone the writes: what the objects hold of them goes too, and the next load
  // reads the rows afresh.
  try {
    for (CDbTable* table : {static_cast<CDbTable*>(assessment_.get()),
                            static_cast<CDbTable*>(&assessment_->GetPersons()),
                            static_cast<CDbTable*>(&assessment_->GetPositions())}) {
      if (table->InTransaction && table->TransactionOwner) table->Rollback();
      if (IsEditing(*table)) table->Cancel();
    }
    LuPersEStVeranlagungPos& personPositions = assessment_->GetPersons().GetPositions();
    if (IsEditing(personPositions)) personPositions.Cancel();
    assessment_->CloseDetails();
    assessment_->Close();
  } catch (const std::exception& e) {
    LevyguardReport("Offene Änderungen konnten nicht verworfen werden: " + MessageOf(e));
  }
}

LuSrvTaxRecalcThread::Outcome LuSrvTaxRecalcThread::RecalculateRow(int assessmentId) {
  const std::string which = "Die Veranlagung " + std::to_string(assessmentId);
  try {
    TSQLTransactionGuard transaction(*GetAppManager()->Connection);
    if (!ClearChangedFlag(assessmentId)) return Outcome::PassedOver;  // rolled back
    PausePoint("claimed", assessmentId);
    const bool transactSql = ServerSpeaksTransactSql();
    LuExecuteTraced(*queue_, SavepointSql(transactSql));
    try {
      LoadAssessment(assessmentId);
      PausePoint("loaded", assessmentId);
      if (!assessment_->IsEmpty()) assessment_->Recalculate();
      PausePoint("written", assessmentId);
    } catch (const std::exception& e) {
      if (ClassifyRecalcFailure(e) != LuRecalcFault::Assessment) throw;
      CancelPendingEdits();
      // Back to the claim, which alone is committed: the assessment keeps what it had, its mark
      // is cleared, and a change that marks it anew brings it back. A server that fails here
      // rolls the claim back too (the outer handler): the row is then tried again.
      LuExecuteTraced(*queue_, RollbackToSavepointSql(transactSql));
      // What the undone writes left to be done before the commit (the marks of a catch-up) goes
      // with them.
      GetAppManager()->Connection->DropBeforeCommit();
      transaction.Commit();
      failing_.insert(assessmentId);
      LevyguardReport(which + " konnte nicht berechnet werden: " + MessageOf(e));
      return Outcome::AssessmentFailed;
    }
    transaction.Commit();
    PausePoint("committed", assessmentId);
    return Outcome::Recalculated;
  } catch (const std::exception& e) {
    // The guard has rolled everything back: the mark is set as before.
    CancelPendingEdits();
    const std::string message = MessageOf(e);
    if (ClassifyRecalcFailure(e) == LuRecalcFault::Conflict) {
      LevyguardReport(which + " wird später berechnet: " + message);
      return Outcome::ConflictFailed;
    }
    ConnectionFailed(which + " wird später berechnet", e);
    return Outcome::ServerFailed;
  }
}

void LuSrvTaxRecalcThread::ConnectionFailed(const std::string& step, const std::exception& error) {
  LevyguardReport(step + ": " + MessageOf(error));
  // A connection that has failed stays failed; the next statement opens a new one.
  if (CAppManager* manager = GetAppManager(); manager != nullptr && manager->Connection) {
    try {
      manager->Connection->Close();
    } catch (const std::exception&) {
    }
  }
}

// --- the polling loop on the worker --------------------------------------------------------------

void LuSrvTaxRecalcThread::Step(const std::function<void()>& call) {
  if (Application().IsMainThread()) {
    call();
  } else {
    Synchronize(call);
  }
}

void LuSrvTaxRecalcThread::RunPass() {
  // Options, rates and templates are read once per pass; a pass starts with fresh ones.
  LuPassCache constants;
  bool refreshed = false;
  try {
    Step([this, &refreshed] {
      try {
        RefreshQueue();
        refreshed = true;
      } catch (const std::exception& e) {
        ConnectionFailed("Die geänderten Veranlagungen konnten nicht gelesen werden", e);
      }
    });
  } catch (const EAbort&) {
    return;  // the main thread takes no more calls: the service is ending
  }
  if (!refreshed || !queue_) return;
  PausePoint("queue", 0);
  queue_->First();
  while (!queue_->Eof()) {
    if (Terminated()) return;
    const int key = queue_->FieldByName("LuEStVeranlagungId").AsInteger();
    // Marked again after it failed: a change has come since, and it is tried again.
    failing_.erase(key);
    Sleep(kRowSleepMs);
    if (Terminated()) return;
    Outcome outcome = Outcome::PassedOver;
    try {
      Step([this, key, &outcome] { outcome = RecalculateRow(key); });
    } catch (const EAbort&) {
      return;
    }
    // Without a connection the rest of the pass would fail row by row.
    if (outcome == Outcome::ServerFailed) return;
    queue_->Next();
  }
}

void LuSrvTaxRecalcThread::Execute() {
  Sleep(kFirstSleepMs);
  while (!Terminated()) {
    Sleep(kPassSleepMs);
    if (Terminated()) break;
    RunPass();
  }
}

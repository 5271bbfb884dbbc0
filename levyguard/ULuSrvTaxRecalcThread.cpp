#include "levyguard/ULuSrvTaxRecalcThread.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <iostream>
#include <map>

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
#include "platform/sql/SQLQuery.h"
#include "platform/sql/SqlDriver.h"
#include "taxengine/LuGroupWrites.h"
#include "taxengine/LuPersEstAssetManager.h"
#include "taxengine/LuPersEstVeranlagungen.h"
#include "taxengine/LuRecalcGroup.h"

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
// The point a group's transaction returns to, right after its claims.
constexpr const char* kSavepoint = "LuRecalc";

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

LuRecalcFault ClassifyRecalcFailure(const std::exception& error) {
  // A holding another program changed after the group read it (a catch-up's guard).
  if (dynamic_cast<const ERowChanged*>(&error) != nullptr) return LuRecalcFault::Conflict;
  switch (SqlServerError(error)) {
    case 0:
      break;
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
    case 1054:  // MariaDB: unknown column
    case 1146:  // MariaDB: no such table
    case 1412:  // MariaDB: table definition has changed (rebuilt after the snapshot began)
    case 1615:  // MariaDB: a prepared statement needs to be prepared anew
    case 2057:  // Connector/C: the statement's columns changed since it was prepared
    case 207:   // SQL Server: invalid column name
    case 208:   // SQL Server: invalid object name
      return LuRecalcFault::Schema;
    default:
      return LuRecalcFault::Server;
  }
  // Only the engine's and the holdings' own refusals of the data are the assessment's; anything
  // else nobody recognises may pass by itself and is tried again.
  if (dynamic_cast<const EDataRefused*>(&error) != nullptr ||
      dynamic_cast<const EConvertError*>(&error) != nullptr) {
    return LuRecalcFault::Assessment;
  }
  return LuRecalcFault::Server;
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
    // A row another session holds delays only the statement that meets it, not the pass: the
    // session waits a short time for a row lock (unless the configuration says otherwise), and
    // the assessment at fault is tried again later. The next statement opens the session so.
    TSQLConnection& connection = *GetAppManager()->Connection;
    connection.Params().push_back("LockTimeout=" + std::to_string(kLockWaitSeconds));
    connection.Close();
    OpenTables();
  } catch (...) {
    FreeTables();
    FreeAppManager();
    throw;
  }
}

LuSrvTaxRecalcThread::~LuSrvTaxRecalcThread() {
  FreeTables();
  FreeAppManager();
}

void LuSrvTaxRecalcThread::OpenTables() {
  queue_ = CDbTable::CreateForTable("LuEStVeranlagung", true, true);
  queue_->AddAllFieldsToStmt(true);
  assessment_ = std::make_unique<LuEStVeranlagung>();
  assessment_->StructureView = false;
  assessment_->AddAllFieldsToStmt(true);
}

void LuSrvTaxRecalcThread::FreeTables() {
  loadAhead_.reset();
  if (assessment_) {
    std::unique_ptr<CDbTable> table = std::move(assessment_);
    FreeDbTable(table);
  }
  if (queue_) FreeDbTable(queue_);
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

namespace {

void RestrictToKey(CDbTable& assessment, int key) {
  // Once the statement's only condition compares the key with its literal, a later key takes the
  // literal's new value alone: the statement keeps its template (and what its opens kept of it)
  // instead of being built anew for every assessment.
  CStmt& stmt = *assessment.Stmt;
  const CStmtAttribute* literal = stmt.ReadAttribute("Val_LuEStVeranlagungId");
  const CStmtAttribute* column = stmt.ReadAttribute("LuEStVeranlagungId");
  if (literal != nullptr && column != nullptr && stmt.Conditions.size() == 1 &&
      stmt.Conditions.front().Left == column && stmt.Conditions.front().Right == literal &&
      stmt.Conditions.front().Operator == opEqual && stmt.Conditions.front().Kind == ckCompare &&
      !stmt.Conditions.front().Fixed) {
    stmt.SetLiteral("Val_LuEStVeranlagungId", Variant(key));
    return;
  }
  assessment.ClearRestrictions();
  stmt.AddLiteralCondition("LuEStVeranlagungId", "=", Variant(key));
}

}  // namespace

void LuSrvTaxRecalcThread::ReadGroupAhead(const std::vector<int>& keys) {
  if (!assessment_ || keys.empty()) return;
  assessment_->CloseDetails();
  if (!loadAhead_) loadAhead_ = std::make_unique<CDbReadAhead>();
  // Each key's statement a member of its own, served to the load of that key; the persons and
  // positions of them all read once.
  RestrictToKey(*assessment_, keys.front());
  loadAhead_->Read({assessment_.get()}, nullptr, [this, &keys](CDbTable&, size_t j) {
    if (j >= keys.size()) return false;
    RestrictToKey(*assessment_, keys[j]);
    return true;
  });
  if (group_) group_->NoteAssessmentsReadAhead(true);
}

void LuSrvTaxRecalcThread::LoadAssessment(int assessmentId) {
  if (!assessment_) return;
  RestrictToKey(*assessment_, assessmentId);
  // The persons and positions are read with the row also when it is the one loaded last.
  assessment_->CloseDetails();
  // The row, its persons and positions in one statement: the group's, while its rows stand (an
  // assessment of the group writes nothing before the group's end), else its own.
  if (!loadAhead_) loadAhead_ = std::make_unique<CDbReadAhead>();
  if (!group_ || !group_->AssessmentsReadAhead() || !loadAhead_->Holds()) {
    if (group_) group_->NoteAssessmentsReadAhead(false);
    loadAhead_->Read({assessment_.get()});
  }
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

void LuSrvTaxRecalcThread::ResetSession(const std::string& cause) {
  if (!schemaReported_) {
    LevyguardReport("Die Tabellen der Datenbank haben sich geändert (" + cause +
                    "); ihre Beschreibungen werden neu gelesen.");
    schemaReported_ = true;
  }
  // A new session forgets the columns it described and the statements it prepared; new table
  // objects take the columns the tables have now, and nothing read before stays.
  if (CAppManager* manager = GetAppManager(); manager != nullptr && manager->Connection) {
    try {
      manager->Connection->Close();
    } catch (const std::exception&) {
    }
  }
  FreeTables();
  try {
    OpenTables();
  } catch (const std::exception& e) {
    // The next pass opens them (RunPass); without them it reads nothing.
    FreeTables();
    if (ClassifyRecalcFailure(e) == LuRecalcFault::Connection) {
      ConnectionFailed(ClassifyRecalcFailure(e), MessageOf(e));
    } else {
      LevyguardReport("Die Tabellen konnten nicht neu gelesen werden: " + MessageOf(e));
    }
  }
}

std::vector<size_t> LuSrvTaxRecalcThread::ClaimPending(const std::vector<int>& keys,
                                                       const std::vector<size_t>& pending,
                                                       bool together, GroupTry& attempt) {
  std::vector<size_t> claimed;
  if (together) {
    // The marked rows among them locked by one read that passes over rows another session
    // holds (they stay marked for a later pass), then cleared by one UPDATE.
    std::vector<int> ids;
    for (size_t i : pending) ids.push_back(keys[i]);
    attempt.ClaimingTogether = true;
    const std::vector<int> got = assessment_->ClaimAll(ids);
    attempt.ClaimingTogether = false;
    for (size_t i : pending) {
      if (std::find(got.begin(), got.end(), keys[i]) == got.end()) continue;
      claimed.push_back(i);
      PausePoint("claimed", keys[i]);
    }
    return claimed;
  }
  for (size_t i : pending) {
    attempt.At = i;
    if (!ClearChangedFlag(keys[i])) continue;
    claimed.push_back(i);
    PausePoint("claimed", keys[i]);
  }
  return claimed;
}

void LuSrvTaxRecalcThread::ComputeClaimed(const std::vector<int>& keys,
                                          const std::vector<size_t>& claimed,
                                          std::vector<Outcome>& outcomes, GroupTry& attempt) {
  TSQLConnection& connection = *GetAppManager()->Connection;
  LuRecalcGroup& group = *group_;
  for (size_t n = 0; n < claimed.size();) {
    if (n == 0) {
      // The assessments still to do, read together before the first of them loads.
      std::vector<int> ahead;
      for (size_t c : claimed) {
        if (outcomes[c] != Outcome::AssessmentFailed) ahead.push_back(keys[c]);
      }
      ReadGroupAhead(ahead);
    }
    const size_t i = claimed[n];
    if (outcomes[i] == Outcome::AssessmentFailed) {
      ++n;
      continue;
    }
    attempt.At = i;
    // How many are still to come: the first that inserts new positions draws their keys for all.
    group.Writes().ExpectRecalculations(static_cast<int>(claimed.size() - n));
    try {
      LoadAssessment(keys[i]);
      PausePoint("loaded", keys[i]);
      if (!assessment_->IsEmpty()) assessment_->Recalculate();
      PausePoint("written", keys[i]);
      outcomes[i] = Outcome::Recalculated;
      ++n;
    } catch (const std::exception& e) {
      if (ClassifyRecalcFailure(e) != LuRecalcFault::Assessment) throw;
      // A catch-up run ahead for another person refused: not this assessment's failure. The
      // group begins again, and each person catches up at its own opening.
      const bool othersFailure = group.CatchUpAheadFailed();
      CancelPendingEdits();
      // Back to the claims, which alone are kept of it: the assessment keeps what it had, its
      // mark is cleared, and a change that marks it anew brings it back. A server that fails
      // here rolls the claims back too (the caller): the rows are then tried again.
      LuExecuteTraced(*queue_, connection.RollbackToSavepointSql(kSavepoint), TSqlReach::Rows());
      // What the undone writes left to be done before the commit goes with them, so do the
      // writes kept for the group's end, and the rows read since the claims are read anew.
      connection.DropBeforeCommit();
      group.Restart();
      if (!othersFailure) {
        outcomes[i] = Outcome::AssessmentFailed;
        attempt.OwnFailures.emplace_back(i, MessageOf(e));
      }
      // Those done before it were undone with it: from the first again.
      for (size_t m = 0; m < n; ++m) {
        if (outcomes[claimed[m]] == Outcome::Recalculated)
          outcomes[claimed[m]] = Outcome::PassedOver;
      }
      n = 0;
    }
  }
}

bool LuSrvTaxRecalcThread::TryGroup(const std::vector<int>& keys,
                                    const std::vector<size_t>& pending, bool claimTogether,
                                    bool writeTogether, std::vector<Outcome>& outcomes,
                                    GroupTry& attempt) {
  attempt = GroupTry{};
  attempt.At = pending.front();
  for (size_t i : pending) outcomes[i] = Outcome::PassedOver;
  // The group's pieces in the order they work: its rows read in its snapshot after the claims,
  // the tax engine working on them (the assessment and its asset manager hold the group), its
  // changes written at its end, before the COMMIT. The group is gone after this try: a next one
  // reads everything anew.
  struct GroupScope {
    LuSrvTaxRecalcThread& Worker;
    bool Joined = false;  // the assessment holds the group
    ~GroupScope() {
      try {
        if (Joined && Worker.assessment_) Worker.assessment_->JoinGroup(nullptr, false);
      } catch (const std::exception&) {
        // Handing back the pointers does not fail in practice; an error here must not replace
        // the one that may be unwinding.
      }
      Worker.group_.reset();
    }
  } scope{*this};
  try {
    // The persons whose holdings the group reads (as the queue saw them: each recalculation
    // loads its own).
    std::vector<int> persons;
    for (size_t i : pending) {
      auto person = personsOf_.find(keys[i]);
      if (person != personsOf_.end()) persons.push_back(person->second);
    }
    // What the recalculations read besides the holdings (options, rates, templates, position
    // kinds, catalogue rows) is kept by the group only and read, at its first use, after the
    // claims: in the snapshot of the group, like the holdings. A change committed later with
    // its marks is then read by the transaction that recalculates what it marked.
    group_ = std::make_unique<LuRecalcGroup>(std::move(persons));
    TSQLConnection& connection = *GetAppManager()->Connection;
    TSQLTransactionGuard transaction(connection);
    // Claims together are MariaDB's (a locking read that passes over held rows).
    const bool mariaDb = connection.Dialect() == SqlDialect::MariaDb;
    // Every claim comes before the first read: the snapshot the group reads then holds every
    // change committed before any of them.
    const std::vector<size_t> claimed =
        ClaimPending(keys, pending, claimTogether && mariaDb && pending.size() > 2, attempt);
    if (claimed.empty()) return true;  // the guard rolls back
    // The claimed assessments' persons: their catch-ups may run ahead of their recalculations.
    std::vector<int> claimedPersons;
    for (size_t i : claimed) {
      auto person = personsOf_.find(keys[i]);
      if (person != personsOf_.end()) claimedPersons.push_back(person->second);
    }
    group_->NoteClaimedPersons(std::move(claimedPersons));
    // One point to return to, right after the claims: an assessment that fails for its own data
    // takes the transaction back to it, and those done before it are done again.
    LuExecuteTraced(*queue_, connection.SavepointSql(kSavepoint), TSqlReach::Nothing());
    // The recalculations' writes are kept and written together at the end, before the work the
    // COMMIT runs first (the marks a catch-up queued, which must come after the results).
    // The catalogues every recalculation asks for, in one statement in the group's snapshot.
    group_->ReadCatalogues(*queue_);
    scope.Joined = true;
    assessment_->JoinGroup(group_.get(), writeTogether);
    ComputeClaimed(keys, claimed, outcomes, attempt);
    LuGroupWrites& writes = group_->Writes();
    // Of one assessment the write is its own (attempt.At), of several the server does not say.
    attempt.WritingTogether =
        !writes.Empty() && std::count(outcomes.begin(), outcomes.end(), Outcome::Recalculated) > 1;
    writes.Flush(*queue_);
    attempt.WritingTogether = false;
    transaction.Commit();
    for (const auto& [i, message] : attempt.OwnFailures) {
      failing_.insert(keys[i]);
      LevyguardReport("Die Veranlagung " + std::to_string(keys[i]) +
                      " konnte nicht berechnet werden: " + message);
    }
    for (size_t i : claimed) {
      if (outcomes[i] != Outcome::Recalculated) continue;
      deferred_.erase(keys[i]);
      PausePoint("committed", keys[i]);
    }
    return true;
  } catch (const std::exception& e) {
    // The guard has rolled everything back: every mark of the group is set as before.
    CancelPendingEdits();
    attempt.Fault = ClassifyRecalcFailure(e);
    attempt.RowChanged = dynamic_cast<const ERowChanged*>(&e) != nullptr;
    attempt.Message = MessageOf(e);
    return false;
  }
}

std::vector<LuSrvTaxRecalcThread::Outcome> LuSrvTaxRecalcThread::RecalculateGroup(
    const std::vector<int>& keys) {
  std::vector<Outcome> outcomes(keys.size(), Outcome::PassedOver);
  std::vector<size_t> pending;
  for (size_t i = 0; i < keys.size(); ++i) pending.push_back(i);
  // More than two are claimed together (two statements) on MariaDB; after a failure among them,
  // one by one, which tells which row it was.
  bool claimTogether = true;
  // The writes of the group together at its end; after a failure there, each assessment's own,
  // which tells whose write it was.
  bool writeTogether = true;
  bool sessionReset = false;
  bool readAgain = false;
  GroupTry attempt;
  while (!pending.empty()) {
    if (TryGroup(keys, pending, claimTogether, writeTogether, outcomes, attempt)) return outcomes;
    switch (attempt.Fault) {
      case LuRecalcFault::Connection:
        ConnectionFailed(attempt.Fault, attempt.Message);
        for (size_t i : pending) outcomes[i] = Outcome::ServerFailed;
        return outcomes;
      case LuRecalcFault::Schema:
        // The tables changed under the session: described anew and tried again once, in a new
        // transaction whose snapshot is younger than the change.
        if (!sessionReset) {
          sessionReset = true;
          ResetSession(attempt.Message);
          continue;
        }
        break;
      case LuRecalcFault::Conflict:
        // A holding that another program caught up after the group's snapshot began: the group
        // again at once, in a snapshot that holds what the other wrote.
        if (attempt.RowChanged && !readAgain) {
          readAgain = true;
          continue;
        }
        break;
      default:
        break;
    }
    if (attempt.ClaimingTogether) {
      claimTogether = false;  // again one by one: the row at fault is then named
      continue;
    }
    if (attempt.WritingTogether) {
      writeTogether = false;  // again, each writing its own: the row at fault is then named
      continue;
    }
    // Not the assessment's own fault: rolled back with its mark, left for a later pass, and the
    // others are done again without it.
    Defer(keys[attempt.At], attempt.Message);
    outcomes[attempt.At] = Outcome::ConflictFailed;
    pending.erase(std::find(pending.begin(), pending.end(), attempt.At));
  }
  return outcomes;
}

void LuSrvTaxRecalcThread::Defer(int key, const std::string& message) {
  Deferral& deferral = deferred_[key];
  ++deferral.Failures;
  // Tried again at the next pass, then after 1, 3, 7, 15 and at most 31 passes left out: a row
  // that keeps failing costs little, and its failure is told once, not at every pass.
  deferral.PassesLeft = (1 << std::min(deferral.Failures - 1, 5)) - 1;
  if (deferral.Failures == 1) {
    LevyguardReport("Die Veranlagung " + std::to_string(key) +
                    " wird später berechnet: " + message);
  }
}

void LuSrvTaxRecalcThread::ConnectionFailed(LuRecalcFault fault, const std::string& message) {
  // Told once when it is lost, once when it is back (RunPass), not at every pass between.
  if (!connectionLost_) {
    LevyguardReport(std::string(fault == LuRecalcFault::Connection
                                    ? "Die Verbindung zur Datenbank ist unterbrochen"
                                    : "Die geänderten Veranlagungen konnten nicht gelesen werden") +
                    "; der Dienst versucht es später wieder: " + message);
  }
  connectionLost_ = true;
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
  bool refreshed = false;
  try {
    Step([this, &refreshed] {
      try {
        if (!queue_ || !assessment_) {
          FreeTables();
          OpenTables();
        }
        RefreshQueue();
        refreshed = true;
        if (connectionLost_) {
          LevyguardReport("Die Datenbank antwortet wieder; der Dienst arbeitet weiter.");
          connectionLost_ = false;
        }
      } catch (const std::exception& e) {
        if (ClassifyRecalcFailure(e) == LuRecalcFault::Schema) {
          ResetSession(MessageOf(e));
        } else {
          ConnectionFailed(ClassifyRecalcFailure(e), MessageOf(e));
        }
      }
    });
  } catch (const EAbort&) {
    return;  // the main thread takes no more calls: the service is ending
  }
  if (!refreshed || !queue_) return;
  PausePoint("queue", 0);
  schemaReported_ = false;
  std::vector<int> keys;
  std::set<int> queued;
  for (queue_->First(); !queue_->Eof(); queue_->Next()) {
    const int key = queue_->FieldByName("LuEStVeranlagungId").AsInteger();
    queued.insert(key);
    // A row that failed for the server's sake waits the passes its back-off says.
    auto deferral = deferred_.find(key);
    if (deferral != deferred_.end() && deferral->second.PassesLeft > 0) {
      --deferral->second.PassesLeft;
      continue;
    }
    keys.push_back(key);
  }
  // A deferred row that is no longer marked was recalculated elsewhere.
  std::erase_if(deferred_, [&queued](const auto& entry) { return queued.count(entry.first) == 0; });
  if (keys.empty()) return;  // an idle pass: the one statement that found nothing
  std::vector<std::vector<int>> groups;
  bool grouped = false;
  try {
    Step([this, &keys, &groups, &grouped] {
      try {
        groups = GroupByPersons(keys);
        grouped = true;
      } catch (const std::exception& e) {
        ConnectionFailed(ClassifyRecalcFailure(e), MessageOf(e));
      }
    });
  } catch (const EAbort&) {
    return;
  }
  if (!grouped) return;
  for (const std::vector<int>& group : groups) {
    for (int key : group) {
      if (Terminated()) return;
      // Marked again after it failed: a change has come since, and it is tried again.
      failing_.erase(key);
      Sleep(kRowSleepMs);
    }
    if (Terminated()) return;
    std::vector<Outcome> outcomes;
    try {
      Step([this, &group, &outcomes] { outcomes = RecalculateGroup(group); });
    } catch (const EAbort&) {
      return;
    }
    // Without a connection the rest of the pass would fail row by row.
    if (std::find(outcomes.begin(), outcomes.end(), Outcome::ServerFailed) != outcomes.end()) {
      return;
    }
  }
}

std::vector<std::vector<int>> LuSrvTaxRecalcThread::GroupByPersons(const std::vector<int>& keys) {
  std::vector<std::vector<int>> groups;
  if (keys.empty()) return groups;
  // The persons of the marked assessments, as the queue saw them: a hint only (each
  // recalculation loads its assessment afresh), so a failure leaves every row on its own.
  std::map<int, std::string> persons;
  try {
    TSQLQuery query(GetAppManager()->Connection.get());
    query.SetSQL(LuEStMarkedPersonsSql());
    query.ReadForward([&persons](const SqlRowView& row) {
      if (row.Values[0] == nullptr || row.Values[1] == nullptr) return;
      std::string& list = persons[std::atoi(std::string(row.Values[0], row.Lengths[0]).c_str())];
      list.append(row.Values[1], row.Lengths[1]).push_back(',');
    });
  } catch (const std::exception& e) {
    if (ClassifyRecalcFailure(e) == LuRecalcFault::Connection) throw;
    persons.clear();
  }
  // The assessments of the same persons go together, in the order their first one is queued;
  // then the assessments of up to kMaxPersons such sets of persons, one transaction, whose first
  // read of the holdings reads them all.
  std::vector<std::vector<int>> samePersons;
  std::map<std::string, size_t> open;
  personsOf_.clear();
  for (int key : keys) {
    auto found = persons.find(key);
    if (found == persons.end()) {
      samePersons.push_back({key});
      continue;
    }
    personsOf_[key] = std::atoi(found->second.c_str());
    auto group = open.find(found->second);
    if (group == open.end() || samePersons[group->second].size() >= kMaxGroup) {
      open[found->second] = samePersons.size();
      samePersons.push_back({key});
    } else {
      samePersons[group->second].push_back(key);
    }
  }
  size_t sets = 0;
  for (const std::vector<int>& same : samePersons) {
    if (groups.empty() || sets >= kMaxPersons || groups.back().size() + same.size() > kMaxGroup) {
      groups.emplace_back();
      sets = 0;
    }
    groups.back().insert(groups.back().end(), same.begin(), same.end());
    ++sets;
  }
  return groups;
}

void LuSrvTaxRecalcThread::Execute() {
  Sleep(kFirstSleepMs);
  int lostWaitMs = 0;
  while (!Terminated()) {
    // Without the server the waits grow (2, 4, 8 ... 60 s), as the wait for it at the start.
    lostWaitMs = connectionLost_ ? std::clamp(lostWaitMs * 2, kFirstLostWaitMs, kMaxLostWaitMs) : 0;
    Sleep(connectionLost_ ? lostWaitMs : kPassSleepMs);
    if (Terminated()) break;
    RunPass();
  }
}

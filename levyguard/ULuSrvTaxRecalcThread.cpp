#include "levyguard/ULuSrvTaxRecalcThread.h"

#include <iostream>

#include "domain/LuGlobalFunctions.h"
#include "domain/LuTableClasses.h"
#include "framework/CAppManaging.h"
#include "framework/CDbObjects.h"
#include "framework/CStatementDefinition.h"
#include "framework/GlobalFunctions.h"
#include "platform/Application.h"
#include "platform/Exceptions.h"
#include "platform/sql/SQLConnection.h"
#include "taxengine/LuPersEstVeranlagungen.h"

namespace {

constexpr const char* kServiceName = "SrvLevyguard";

bool IsEditing(const TDataSet& dataSet) {
  return dataSet.State() == TDataSetState::dsEdit || dataSet.State() == TDataSetState::dsInsert;
}

std::string MessageOf(const std::exception& error) {
  const std::string text = error.what();
  return text.empty() ? std::string("Abbruch ohne Meldung") : text;
}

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

std::string LuSrvTaxRecalcThread::RestoreMarkSql(int assessmentId) {
  return "UPDATE LuEStVeranlagung SET LuEStVeranlagungGeaendert = 1 WHERE LuEStVeranlagungId = " +
         std::to_string(assessmentId);
}

// --- the steps on the main thread ----------------------------------------------------------------

void LuSrvTaxRecalcThread::RefreshQueue() {
  if (!queue_) return;
  queue_->ClearRestrictions();
  queue_->Stmt->SetLiteral("Val_LuEStVeranlagungGeaendert", Variant(1));
  queue_->Stmt->SetLiteral("Val_LuEStVeranlagungAutoBerech", Variant(1));
  queue_->Stmt->AddCondition("LuEStVeranlagungGeaendert", "=", "Val_LuEStVeranlagungGeaendert");
  queue_->Stmt->AddCondition("LuEStVeranlagungAutoBerech", "=", "Val_LuEStVeranlagungAutoBerech");
  queue_->Reopen();
}

void LuSrvTaxRecalcThread::RefreshCurrentRow() {
  queue_->RefreshRecord("LuEStVeranlagungId", false);
}

void LuSrvTaxRecalcThread::ClearChangedFlag() {
  queue_->Edit();
  queue_->FieldByName("LuEStVeranlagungGeaendert").SetAsInteger(0);
  queue_->Post();
}

void LuSrvTaxRecalcThread::LoadAssessment() {
  if (!queue_ || !assessment_ || queue_->IsEmpty()) return;
  assessment_->ClearRestrictions();
  assessment_->Stmt->SetLiteral("Val_LuEStVeranlagungId",
                                Variant(queue_->FieldByName("LuEStVeranlagungId").AsInteger()));
  assessment_->Stmt->AddCondition("LuEStVeranlagungId", "=", "Val_LuEStVeranlagungId");
  // The persons and positions are read with the row also when it is the one loaded last.
  assessment_->CloseDetails();
  assessment_->Reopen();
}

void LuSrvTaxRecalcThread::RestorePendingMarks() {
  while (!pendingRestore_.empty()) {
    const int key = *pendingRestore_.begin();
    queue_->ExecSQL(RestoreMarkSql(key), true);
    pendingRestore_.erase(key);
  }
}

void LuSrvTaxRecalcThread::CancelPendingEdits() {
  // Whatever the recalculation left half done goes; what it had written stays (each of its rows
  // is written on its own), and the next recalculation writes it again from the start.
  try {
    for (CDbTable* table : {static_cast<CDbTable*>(assessment_.get()),
                            static_cast<CDbTable*>(&assessment_->GetPersons()),
                            static_cast<CDbTable*>(&assessment_->GetPositions())}) {
      if (table->InTransaction && table->TransactionOwner) table->Rollback();
      if (IsEditing(*table)) table->Cancel();
    }
    LuPersEStVeranlagungPos& personPositions = assessment_->GetPersons().GetPositions();
    if (IsEditing(personPositions)) personPositions.Cancel();
  } catch (const std::exception& e) {
    LevyguardReport("Offene Änderungen konnten nicht verworfen werden: " + MessageOf(e));
  }
}

bool LuSrvTaxRecalcThread::RecalculateCurrentRow(int assessmentId) {
  try {
    ClearChangedFlag();
  } catch (const std::exception& e) {
    if (IsEditing(*queue_)) queue_->Cancel();
    QueueFailed("Die Änderungsmarke der Veranlagung " + std::to_string(assessmentId) +
                    " konnte nicht zurückgesetzt werden",
                e);
    return false;
  }
  try {
    LoadAssessment();
    if (!assessment_->IsEmpty()) assessment_->Recalculate();
    return true;
  } catch (const std::exception& e) {
    CancelPendingEdits();
    LevyguardReport("Die Veranlagung " + std::to_string(assessmentId) +
                    " konnte nicht berechnet werden: " + MessageOf(e));
    try {
      queue_->ExecSQL(RestoreMarkSql(assessmentId), true);
    } catch (const std::exception& restore) {
      // The database itself failed: the mark is set at the next pass, and the assessment is
      // tried again then.
      pendingRestore_.insert(assessmentId);
      QueueFailed("Die Änderungsmarke der Veranlagung " + std::to_string(assessmentId) +
                      " konnte nicht wieder gesetzt werden",
                  restore);
      return false;
    }
    failing_.insert(assessmentId);
    return true;
  }
}

void LuSrvTaxRecalcThread::QueueFailed(const std::string& step, const std::exception& error) {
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
        RestorePendingMarks();
        RefreshQueue();
        refreshed = true;
      } catch (const std::exception& e) {
        QueueFailed("Die geänderten Veranlagungen konnten nicht gelesen werden", e);
      }
    });
  } catch (const EAbort&) {
    return;  // the main thread takes no more calls: the service is ending
  }
  if (!refreshed || !queue_) return;
  queue_->First();
  while (!queue_->Eof()) {
    if (Terminated()) return;
    const int key = queue_->FieldByName("LuEStVeranlagungId").AsInteger();
    if (failing_.count(key) == 0) {
      Sleep(kRowSleepMs);
      if (Terminated()) return;
      bool ok = true;
      try {
        Step([this, &ok] {
          try {
            RefreshCurrentRow();
          } catch (const std::exception& e) {
            ok = false;
            QueueFailed("Die Veranlagung konnte nicht neu gelesen werden", e);
          }
        });
        if (!ok) return;
        if (queue_->FieldByName("LuEStVeranlagungGeaendert").AsInteger() == 1 &&
            queue_->FieldByName("LuEStVeranlagungAutoBerech").AsInteger() == 1) {
          Step([this, key, &ok] { ok = RecalculateCurrentRow(key); });
          if (!ok) return;
        }
      } catch (const EAbort&) {
        return;
      }
    }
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

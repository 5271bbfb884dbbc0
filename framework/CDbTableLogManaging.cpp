#include "framework/CDbTableLogManaging.h"

#include <algorithm>
#include <string_view>

#include "framework/CAppManaging.h"
#include "framework/CDbObjects.h"
#include "framework/CDriverInfos.h"
#include "framework/CStatementDefinition.h"
#include "framework/CVersion.h"
#include "framework/GlobalFunctions.h"
#include "platform/base/AsciiText.h"
#include "platform/base/ScopeGuard.h"
#include "platform/sql/SQLConnection.h"
#include "platform/sql/SQLQuery.h"

namespace {

std::string FirstKeyColumn(const CDbTable& table) {
  if (table.TableName.empty() || table.KeyFields.empty()) return {};
  return table.KeyFields.front();
}

bool ContainsNoCase(const std::string& text, std::string_view part) {
  return std::search(text.begin(), text.end(), part.begin(), part.end(),
                     [](char a, char b) { return LowerAscii(a) == LowerAscii(b); }) != text.end();
}

// Whether a failed INSERT collided with an existing key: MariaDB says "Duplicate entry '5' for
// key 'PRIMARY'", SQL Server "Violation of PRIMARY KEY constraint ..." (in German "Verletzung
// der PRIMARY KEY-Einschränkung ...").
bool IsDuplicateKey(const std::string& message) {
  return ContainsNoCase(message, "for key 'PRIMARY'") || ContainsNoCase(message, "PRIMARY KEY");
}

// Whether a failed INSERT collided with an existing key, by the server's number: MariaDB's
// duplicate entry, SQL Server's violated primary key or unique index.
bool IsDuplicateKeyError(const std::exception& error) {
  const int number = SqlServerError(error);
  return number == 1062 || number == 2627 || number == 2601;
}

// The walk from a taken id to a free one ends at the highest existing id; the bound only keeps
// an error that merely reads like a collision from repeating for ever.
constexpr int kMaxIdAttempts = 100000;

}  // namespace

bool ChangeLogWanted() {
  CAppManager* app = GetAppManager();
  bool onlyLocal = false;
  if (!GetChangeLogSettings("\\" + app->VersionInfo->GetProductName(), onlyLocal)) return false;
  // Without a driver description nothing says the server is local.
  return !onlyLocal || (app->DriverInfo && app->DriverInfo->IsLocalServer());
}

void WriteChangeLogRows(const std::vector<CDbChangeLogRow>& rows) {
  if (rows.empty()) return;
  std::unique_ptr<CDbTable> runner = CDbTable::CreateForTable("BsChangeLog", false, false);
  TScopeExit release([&runner] { FreeDbTable(runner); });
  int first = 1;
  {
    runner->OpenQuery("SELECT MAX(BsChangeLogId) FROM BsChangeLog", true);
    TScopeExit close([&runner] { runner->CloseQuery(); });
    const Variant top = runner->Query->Value(0);
    first = (top.IsNull() ? 0 : top.ToInt()) + 1;
  }
  // Inside a server transaction the highest id read again could be that of the transaction's
  // start, so the walk goes on from the ids that were taken rather than from a new read.
  for (int attempt = 1;; ++attempt, ++first) {
    std::string sql =
        "INSERT INTO BsChangeLog (BsChangeLogId, BsChangeLogTable, BsChangeLogState, "
        "BsChangeLogTableId) VALUES ";
    for (size_t i = 0; i < rows.size(); ++i) {
      if (i > 0) sql += ", ";
      sql += "(" + std::to_string(first + static_cast<int>(i)) + ", " +
             CStmt::FormatValue(Variant(rows[i].Table)) + ", " +
             std::to_string(static_cast<int>(rows[i].State)) + ", " +
             CStmt::FormatValue(rows[i].KeyValue) + ")";
    }
    try {
      runner->ExecSQL(sql, true, TSqlReach::Table("BsChangeLog"));
      return;
    } catch (const std::exception& e) {
      if (!IsDuplicateKeyError(e) || attempt >= kMaxIdAttempts) throw;
    }
  }
}

CDbTableLog::CDbTableLog(CDbTable& table) : table_(table), keyColumn_(FirstKeyColumn(table)) {
  // The log's own writes are never logged, and it has no rows to read: the columns are enough.
  logTable_ = CDbTable::CreateForTable("BsChangeLog", false, false);
  logTable_->DefineFieldsFromStmt();
}

CDbTableLog::~CDbTableLog() {
  cache_.clear();
  FreeDbTable(logTable_);
}

std::string CDbTableLog::GetKeyColumn() const { return keyColumn_; }

bool CDbTableLog::CanLog() const {
  return !table_.TableName.empty() && !keyColumn_.empty() &&
         table_.FindField(keyColumn_) != nullptr;
}

void CDbTableLog::LogRow(uint8_t state) {
  if (!CanLog()) return;
  WriteRow(state, table_.FieldByName(keyColumn_).Value());
}

void CDbTableLog::CacheRow(uint8_t state) {
  if (!CanLog()) return;
  auto entry = std::make_unique<CDbTableLogCache>();
  entry->KeyValue = table_.FieldByName(keyColumn_).Value();
  entry->State = state;
  cache_.push_back(std::move(entry));
}

void CDbTableLog::FlushCache() {
  // Entries that were written are gone even when a later one fails: a second flush must not log
  // them twice.
  while (!cache_.empty()) {
    std::unique_ptr<CDbTableLogCache> entry = std::move(cache_.front());
    cache_.erase(cache_.begin());
    WriteRow(entry->State, entry->KeyValue);
  }
}

void CDbTableLog::WriteCache() {
  for (const auto& entry : cache_) WriteRow(entry->State, entry->KeyValue);
}

void CDbTableLog::ClearCache() { cache_.clear(); }

void CDbTableLog::TrimCache(size_t count) {
  if (cache_.size() > count) cache_.resize(count);
}

void CDbTableLog::WriteRow(uint8_t state, const Variant& keyValue) {
  int id = NextLogId();
  if (!logTable_->Active()) logTable_->Open();
  logTable_->Append();
  try {
    logTable_->FieldByName("BsChangeLogTable").SetValue(Variant(table_.TableName));
    logTable_->FieldByName("BsChangeLogState").SetValue(Variant(static_cast<int>(state)));
    logTable_->FieldByName("BsChangeLogTableId").SetValue(keyValue);
    // Another process may have written the id between the SELECT of the highest and this
    // INSERT. The refused row stays in insert state and tries the next id; inside a server
    // transaction the highest id read again could be that of the transaction's start, so the
    // walk goes on from the id that was taken rather than from a new SELECT.
    for (int attempt = 1;; ++attempt) {
      logTable_->FieldByName("BsChangeLogId").SetValue(Variant(id));
      try {
        logTable_->Post();
        break;
      } catch (const Exception& e) {
        if (!IsDuplicateKey(e.Message()) || attempt >= kMaxIdAttempts) throw;
      }
      ++id;
    }
  } catch (...) {
    if (logTable_->State() == TDataSetState::dsInsert) logTable_->Cancel();
    throw;
  }
}

int CDbTableLog::NextLogId() {
  std::unique_ptr<CDbTable> max = CDbTable::CreateForTable("BsChangeLog", false, false);
  int result = 1;
  // Freeing closes the table, whose failure the caller sees on the normal path.
  TScopeExit release([&max] { FreeDbTable(max); });
  CStmtAttribute& newId = max->Stmt->AddAttribute("NewId", false);
  newId.AddItem(itMax, "", Variant());
  newId.AddItem(itOpenParen, "", Variant());
  newId.AddItem(itColumn, max->TableAlias, Variant("BsChangeLogId"));
  newId.AddItem(itCloseParen, "", Variant());
  max->Reopen();
  if (!max->IsEmpty()) {
    TField& field = max->FieldByName("NewId");
    result = (field.IsNull() ? 0 : field.AsInteger()) + 1;
  }
  release.Run();
  return result;
}

void CDbTableLog::LogDeleteAll() {
  if (table_.TableName.empty() || !table_.Stmt) return;
  std::string sql = table_.Stmt->GetSelectSQL();
  CStmt::InlineParams(table_.Stmt->GetParams(), sql);
  // The rows go into a list first: writing a log row runs statements on the same connection.
  std::vector<Variant> keys;
  {
    TSQLQuery query(GetAppManager()->Connection.get());
    query.SetSQL(sql);
    query.Open();
    const int index = keyColumn_.empty() ? -1 : query.FindField(keyColumn_);
    if (index >= 0) {
      for (query.First(); !query.Eof(); query.Next()) keys.push_back(query.Value(index));
    }
  }
  for (const Variant& key : keys) WriteRow(2, key);
}

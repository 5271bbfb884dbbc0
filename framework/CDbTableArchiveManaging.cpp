#include "framework/CDbTableArchiveManaging.h"

#include "framework/BsNumbers.h"
#include "framework/CAppManaging.h"
#include "framework/CDbObjects.h"
#include "framework/CObjectInfos.h"
#include "framework/CStatementDefinition.h"
#include "platform/sql/SQLConnection.h"
#include "platform/sql/SQLQuery.h"

namespace {

// A value attribute naming a column of the statement's main table (unless one of that name
// exists already).
void AddColumnAttribute(CStmt& stmt, const std::string& alias, const std::string& column) {
  if (stmt.FindAttribute(column) != nullptr) return;
  stmt.AddAttribute(column, true).AddItem(itColumn, alias, Variant(column));
}

CObjectInfoMgr* ObjectInfos() { return GetAppManager()->GetObjectInfoMgr(); }

// The rows of a SELECT text, run on a bare query on the application connection: the values of
// column `column` as integers. The query is closed before the caller writes anything.
std::vector<int> SelectKeys(const std::string& sql, const std::string& column) {
  std::vector<int> keys;
  TSQLQuery query(GetAppManager()->Connection.get());
  query.SetSQL(sql);
  query.Open();
  const int index = query.FieldIndex(column);
  for (query.First(); !query.Eof(); query.Next()) keys.push_back(query.Value(index).ToInt());
  return keys;
}

}  // namespace

CDbTableArchiveMgr::CDbTableArchiveMgr(CDbTable& table)
    : table_(table), keyColumn_(GetKeyColumn(&table)) {}

CDbTable& CDbTableArchiveMgr::ArchiveTable() {
  // Bound on first use: every table object of an application that allows archiving gets an
  // archive manager, but only the archivable ones ever read or write BsArchive.
  if (!archiveTable_) {
    // The archive's own rows are change-logged like any other table's, but never archived.
    auto table = CDbTable::CreateForTable("BsArchive", true, false);
    table->AddAllFieldsToStmt(true);
    archiveTable_ = std::move(table);
  }
  return *archiveTable_;
}

CDbTableArchiveMgr::~CDbTableArchiveMgr() {
  cache_.clear();
  FreeDbTable(archiveTable_);
}

std::string CDbTableArchiveMgr::GetKeyColumn(const CDbTable* table) {
  if (table == nullptr || table->TableName.empty() || table->KeyFields.empty()) return {};
  return table->KeyFields.front();
}

void CDbTableArchiveMgr::Request(uint8_t kind) {
  if (keyColumn_.empty()) return;
  TField* key = table_.FindField(keyColumn_);
  if (key == nullptr || key->IsNull()) return;
  const int id = key->AsInteger();
  if (table_.InTransaction) {
    auto entry = std::make_unique<CDbTableArchiveCache>();
    entry->Kind = kind;
    entry->ObjId = id;
    entry->TableName = table_.TableName;
    cache_.push_back(std::move(entry));
  } else if (kind == 1) {
    ArchiveObject(table_.TableName, id, Variant::Null());
  } else {
    UnarchiveObject(table_.TableName, id);
  }
}

void CDbTableArchiveMgr::RequestArchive() { Request(1); }
void CDbTableArchiveMgr::RequestUnarchive() { Request(0); }

void CDbTableArchiveMgr::FlushRequests() {
  // A request that ran is gone even when a later one fails, so that it does not run twice.
  while (!cache_.empty()) {
    std::unique_ptr<CDbTableArchiveCache> entry = std::move(cache_.front());
    cache_.erase(cache_.begin());
    if (entry->Kind == 1) {
      ArchiveObject(entry->TableName, entry->ObjId, Variant::Null());
    } else {
      UnarchiveObject(entry->TableName, entry->ObjId);
    }
  }
}

void CDbTableArchiveMgr::WriteRequests() {
  for (const auto& entry : cache_) {
    if (entry->Kind == 1) {
      ArchiveObject(entry->TableName, entry->ObjId, Variant::Null());
    } else {
      UnarchiveObject(entry->TableName, entry->ObjId);
    }
  }
}

void CDbTableArchiveMgr::ClearRequests() { cache_.clear(); }

void CDbTableArchiveMgr::SelectArchiveRows(const std::string& tableName, const Variant& objId,
                                           const Variant& root) {
  ArchiveTable();
  CStmt& stmt = *archiveTable_->Stmt;
  archiveTable_->ClearRestrictions();
  stmt.SetLiteral("Val_ObjName", Variant(tableName));
  stmt.SetLiteral("Val_ObjId", objId);
  stmt.AddCondition("BsArchiveObjName", "=", "Val_ObjName");
  stmt.AddCondition("BsArchiveObjId", "=", "Val_ObjId");
  if (root.IsNull()) {
    stmt.AddCondition("BsArchiveRootId", "", "", ckIsNull);
  } else if (!root.IsEmpty()) {
    stmt.SetLiteral("Val_RootId", root);
    stmt.AddCondition("BsArchiveRootId", "=", "Val_RootId");
  }
  archiveTable_->Reopen();
}

void CDbTableArchiveMgr::ArchiveObject(const std::string& tableName, int id,
                                       const Variant& rootId) {
  ArchivedObjects visited;
  ArchiveObject(tableName, id, rootId, visited);
}

void CDbTableArchiveMgr::ArchiveObject(const std::string& tableName, int id, const Variant& rootId,
                                       ArchivedObjects& visited) {
  CObjectInfoMgr* infos = ObjectInfos();
  if (!infos->IsArchivable(tableName)) return;
  // Cascading relations may lead back to a row of this archiving (rows that refer to each other,
  // a row that refers to itself): each row is archived once, or the recursion would never end.
  if (!visited.emplace(tableName, id).second) return;
  int newId = 0;
  {
    BsNumberInc numbers;
    newId = numbers.NextNumber("BsArchive", false);
  }
  const bool isRoot = rootId.IsNullOrEmpty();
  Variant childRoot = isRoot ? Variant(newId) : rootId;
  if (isRoot) {
    // An object archived again keeps its root: its dependents (also ones added since) go under
    // the existing root row, so that unarchiving that root releases all of them. Under a new
    // number they would belong to a root row that is never written and stay archived for good.
    SelectArchiveRows(tableName, Variant(id), Variant::Null());
    if (!archiveTable_->IsEmpty()) childRoot = archiveTable_->FieldByName("BsArchiveId").Value();
  }

  if (std::unique_ptr<CObjectInfoRelList> children = infos->GetReferencingRelations(tableName)) {
    for (const CObjectInfoRel* rel : *children) {
      if (!rel->DeleteCascade || !infos->IsArchivable(rel->DestObj)) continue;
      std::vector<int> keys;
      std::string key;
      {
        std::unique_ptr<CDbTable> child = CDbTable::CreateForTable(rel->DestObj, true, true);
        key = GetKeyColumn(child.get());
        if (key.empty()) continue;
        CStmt& stmt = *child->Stmt;
        const std::string alias = child->TableAlias;
        stmt.AddAttribute(key, false).AddItem(itColumn, alias, Variant(key));
        for (const auto& item : rel->Items) {
          if (item->DESTTYP != "1") continue;
          AddColumnAttribute(stmt, alias, item->DESTVAL);
          stmt.SetLiteral("Val_" + item->DESTVAL,
                          item->SRCTYP == "1" ? Variant(id) : Variant(item->SRCVAL));
          stmt.AddCondition(item->DESTVAL, "=", "Val_" + item->DESTVAL);
        }
        // Without a restriction the child table's every row would follow.
        if (!stmt.HasConditions()) continue;
        std::string sql = stmt.GetSelectSQL();
        CStmt::InlineParams(stmt.GetParams(), sql);
        keys = SelectKeys(sql, key);
      }
      for (int childId : keys) ArchiveObject(rel->DestObj, childId, childRoot, visited);
    }
  }

  SelectArchiveRows(tableName, Variant(id), isRoot ? Variant::Null() : rootId);
  if (!archiveTable_->IsEmpty()) return;
  archiveTable_->Append();
  try {
    archiveTable_->FieldByName("BsArchiveId").SetValue(Variant(newId));
    archiveTable_->FieldByName("BsArchiveObjName").SetValue(Variant(tableName));
    archiveTable_->FieldByName("BsArchiveObjId").SetValue(Variant(id));
    archiveTable_->FieldByName("BsArchiveRootId").SetValue(isRoot ? Variant::Null() : rootId);
    archiveTable_->Post();
  } catch (...) {
    if (archiveTable_->State() == TDataSetState::dsInsert) archiveTable_->Cancel();
    throw;
  }
}

void CDbTableArchiveMgr::UnarchiveObject(const std::string& tableName, int id) {
  SelectArchiveRows(tableName, Variant(id), Variant::Null());
  if (archiveTable_->IsEmpty()) return;
  const Variant root = archiveTable_->FieldByName("BsArchiveId").Value();
  archiveTable_->Delete();
  CStmt& stmt = *archiveTable_->Stmt;
  stmt.ClearConditions(false);
  stmt.SetLiteral("Val_RootId", root);
  stmt.AddCondition("BsArchiveRootId", "=", "Val_RootId");
  archiveTable_->DeleteAll();
}

bool CDbTableArchiveMgr::IsObjectArchived(const Variant& objName, const Variant& objId) {
  if (objName.IsNullOrEmpty() || objId.IsNullOrEmpty()) return false;
  SelectArchiveRows(objName.ToString(), objId, Variant());
  return !archiveTable_->IsEmpty();
}

std::unique_ptr<CStmt> CDbTableArchiveMgr::GetArchiveStmt() {
  if (table_.TableName.empty() || keyColumn_.empty()) return nullptr;
  CObjectInfoMgr* infos = ObjectInfos();
  if (const CStmt* kept = infos->GetArchiveStmt(table_.TableName)) {
    return kept->Clone(nullptr, true, true);
  }
  if (!infos->IsArchivable(table_.TableName)) return nullptr;
  std::unique_ptr<CStmt> stmt = BuildArchiveStmt(table_.TableName);
  if (!stmt) return nullptr;
  infos->SetArchiveStmt(table_.TableName, stmt->Clone(nullptr, true, true));
  return stmt;
}

std::unique_ptr<CStmt> CDbTableArchiveMgr::BuildArchiveStmt(const std::string& tableName) {
  std::string key;
  {
    std::unique_ptr<CDbTable> probe = CDbTable::CreateForTable(tableName, false, false);
    key = GetKeyColumn(probe.get());
  }
  if (key.empty()) return nullptr;

  auto make = [&](int direct) {
    auto stmt = std::make_unique<CStmt>(skSelect);
    stmt->SetTable("BsArchive", "t1");
    stmt->AddAttribute(key, false).AddItem(itColumn, "t1", Variant("BsArchiveObjId"));
    stmt->AddAttribute("DbTableRowArchived", false).AddItem(itValue, "", Variant(1));
    stmt->AddAttribute("DbTableRowArchivedDirect", false).AddItem(itValue, "", Variant(direct));
    stmt->AddAttribute("BsArchiveObjName", true)
        .AddItem(itColumn, "t1", Variant("BsArchiveObjName"));
    stmt->AddAttribute("BsArchiveRootId", true).AddItem(itColumn, "t1", Variant("BsArchiveRootId"));
    stmt->AddAttribute("Val_ObjName", true).AddItem(itValue, "", Variant(tableName));
    stmt->AddCondition("BsArchiveObjName", "=", "Val_ObjName");
    return stmt;
  };

  // Rows archived as dependents of a root.
  std::unique_ptr<CStmt> dependents = make(0);
  dependents->AddCondition("BsArchiveRootId", "", "", ckIsNotNull);

  // Root rows.
  std::unique_ptr<CStmt> roots = make(1);
  roots->AddCondition("BsArchiveRootId", "", "", ckIsNull);
  std::unique_ptr<CStmt> below = dependents->Clone(nullptr, true, true);
  below->Table->SetAlias("t1a");
  below->AddOuterRelation(roots.get(), "t1a", "t1", Variant("BsArchiveId"), Variant("BsArchiveId"));
  roots->AddAttribute("Stmt_ArchiveBelow", true).AddItem("", std::move(below));
  roots->AddCondition("", "NOT EXISTS", "Stmt_ArchiveBelow");

  // An object that is a root of its own and also a dependent of another root is reported once,
  // as archived directly, so that a table object joining the statement gets one row for it and
  // can unarchive it.
  auto ownRoot = std::make_unique<CStmt>(skSelect);
  ownRoot->SetTable("BsArchive", "t1b");
  ownRoot->AddAttribute("BsArchiveId", false).AddItem(itColumn, "t1b", Variant("BsArchiveId"));
  ownRoot->AddAttribute("BsArchiveRootId", true)
      .AddItem(itColumn, "t1b", Variant("BsArchiveRootId"));
  ownRoot->AddCondition("BsArchiveRootId", "", "", ckIsNull);
  ownRoot->AddOuterRelation(
      dependents.get(), "t1b", "t1",
      Variant::Array({Variant("BsArchiveObjName"), Variant("BsArchiveObjId")}),
      Variant::Array({Variant("BsArchiveObjName"), Variant("BsArchiveObjId")}));
  dependents->AddAttribute("Stmt_ArchiveOwnRoot", true).AddItem("", std::move(ownRoot));
  dependents->AddCondition("", "NOT EXISTS", "Stmt_ArchiveOwnRoot");

  std::unique_ptr<CStmt> result = dependents->Clone(nullptr, true, true);
  result->AppendUnion(roots->Clone(nullptr, true, true));
  return result;
}

#include "framework/CDbTableInstances.h"

#include <mutex>
#include <type_traits>

#include "framework/CAppManaging.h"
#include "framework/CDbObjects.h"
#include "framework/CDbTableArchiveManaging.h"
#include "framework/CDbTableLogManaging.h"
#include "framework/CDriverInfos.h"
#include "framework/CStatementDefinition.h"
#include "framework/CVersion.h"
#include "framework/GlobalFunctions.h"

namespace {

// The registries that exist, so that a table object freed after its registry (or while the
// application manager is being released) finds none instead of a freed one. The list runs through
// the registries themselves from a head and a lock that are set before any code runs and are never
// destroyed: when the process ends, its static objects go in an order nobody chooses (the
// application manager among them, or freed by an exit handler), and whichever goes last may still
// free a table object or a registry.
constinit CDbTableInstanceMgr* g_firstLiveRegistry = nullptr;
constinit std::mutex g_liveRegistriesLock;
static_assert(std::is_trivially_destructible_v<std::mutex>);

}  // namespace

CDbTableInstanceItem::CDbTableInstanceItem() = default;
CDbTableInstanceItem::~CDbTableInstanceItem() = default;

CDbTableInstanceMgr::CDbTableInstanceMgr(void* owner) : owner_(owner) {
  std::lock_guard<std::mutex> guard(g_liveRegistriesLock);
  nextLive_ = g_firstLiveRegistry;
  g_firstLiveRegistry = this;
}

CDbTableInstanceMgr::~CDbTableInstanceMgr() {
  destroying_ = true;
  // The logs and archive managers own table objects of their own, which tell the registry when
  // they go: the list is taken out first, so that they find nothing to remove.
  std::vector<std::unique_ptr<CDbTableInstanceItem>> items;
  items.swap(items_);
  byTable_.clear();
  items.clear();
  std::lock_guard<std::mutex> guard(g_liveRegistriesLock);
  for (CDbTableInstanceMgr** link = &g_firstLiveRegistry; *link != nullptr;
       link = &(*link)->nextLive_) {
    if (*link == this) {
      *link = nextLive_;
      break;
    }
  }
}

void CDbTableInstanceMgr::TableFreed(CDbTable* table) {
  // Told outside the lock: a registry that drops an item frees table objects that come back here.
  std::vector<CDbTableInstanceMgr*> registries;
  {
    std::lock_guard<std::mutex> guard(g_liveRegistriesLock);
    for (CDbTableInstanceMgr* r = g_firstLiveRegistry; r != nullptr; r = r->nextLive_) {
      registries.push_back(r);
    }
  }
  for (CDbTableInstanceMgr* registry : registries) registry->Notification(table, opRemove);
}

void CDbTableInstanceMgr::Register(CDbTable* table) {
  if (table == nullptr || destroying_ || FindItem(table) != nullptr) return;
  auto item = std::make_unique<CDbTableInstanceItem>();
  item->Table = table;
  if (table->AllowArchive) item->ArchiveMgr = std::make_unique<CDbTableArchiveMgr>(*table);
  if (table->LogChanges && ChangeLogWanted()) item->Log = std::make_unique<CDbTableLog>(*table);
  // Creating the log and the archive manager registers their own table objects first; the
  // table object itself may not have been registered by them meanwhile.
  if (FindItem(table) != nullptr) return;
  byTable_[table] = item.get();
  items_.push_back(std::move(item));
}

void CDbTableInstanceMgr::Notification(CDbTable* component, TOperation operation) {
  if (operation == opRemove) Unregister(component);
}

void CDbTableInstanceMgr::Unregister(CDbTable* component) {
  for (auto it = items_.begin(); it != items_.end(); ++it) {
    if ((*it)->Table == component) {
      // Out of the list before it is freed: freeing it frees table objects that unregister.
      std::unique_ptr<CDbTableInstanceItem> item = std::move(*it);
      items_.erase(it);
      byTable_.erase(component);
      item.reset();
      return;
    }
  }
}

CDbTableInstanceItem* CDbTableInstanceMgr::FindItem(const CDbTable* component) const {
  // Asked at every open and write of every table object: a worker registers hundreds.
  const auto found = byTable_.find(component);
  return found != byTable_.end() ? found->second : nullptr;
}

void CDbTableInstanceMgr::NotifyChange(CDbTable* table, uint8_t state, bool inTransaction) {
  CDbTableInstanceItem* item = FindItem(table);
  if (item == nullptr || !item->Log) return;
  if (inTransaction) {
    item->Log->CacheRow(state);
  } else {
    item->Log->LogRow(state);
  }
}

void CDbTableInstanceMgr::CommitTable(CDbTable* table) {
  CDbTableInstanceItem* item = FindItem(table);
  if (item == nullptr) return;
  if (item->Log) item->Log->FlushCache();
  if (item->ArchiveMgr) item->ArchiveMgr->FlushRequests();
}

void CDbTableInstanceMgr::RollbackTable(CDbTable* table) {
  CDbTableInstanceItem* item = FindItem(table);
  if (item == nullptr) return;
  if (item->Log) item->Log->ClearCache();
  if (item->ArchiveMgr) item->ArchiveMgr->ClearRequests();
}

void CDbTableInstanceMgr::LogDeleteAll(CDbTable* table) {
  CDbTableInstanceItem* item = FindItem(table);
  if (item != nullptr && item->Log) item->Log->LogDeleteAll();
}

void CDbTableInstanceMgr::ArchiveCurrent(CDbTable* table) {
  CDbTableInstanceItem* item = FindItem(table);
  if (item != nullptr && item->ArchiveMgr) item->ArchiveMgr->RequestArchive();
}

void CDbTableInstanceMgr::UnarchiveCurrent(CDbTable* table) {
  CDbTableInstanceItem* item = FindItem(table);
  if (item != nullptr && item->ArchiveMgr) item->ArchiveMgr->RequestUnarchive();
}

void CDbTableInstanceMgr::GetArchiveStmt(CDbTable* table, std::unique_ptr<CStmt>& stmt) {
  CDbTableInstanceItem* item = FindItem(table);
  if (item != nullptr && item->ArchiveMgr) stmt = item->ArchiveMgr->GetArchiveStmt();
}

void CDbTableInstanceMgr::IsReferenceArchived(CDbTable* table, const Variant& objName,
                                              const Variant& objId, bool& archived) {
  if (objName.IsNullOrEmpty() || objId.IsNullOrEmpty()) return;
  CDbTableInstanceItem* item = FindItem(table);
  if (item != nullptr && item->ArchiveMgr) {
    archived = item->ArchiveMgr->IsObjectArchived(objName, objId);
  }
}

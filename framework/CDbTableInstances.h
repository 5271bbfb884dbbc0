// CDbTableInstanceMgr: the registry of the process's table objects.
//
// Every table object that binds to a table registers here. The registry decides at registration
// whether the table object gets a change log (its LogChanges flag, the registry settings
// ChangeLogActive and ChangeLogOnlyLocal, and whether the database server runs on this computer)
// and an archive manager (its AllowArchive flag), owns both, and routes the table object's change,
// commit, rollback, delete-all and archive requests to them. A table object that is not
// registered is simply not served. A table object tells the registry when it is freed
// (CDbTableInstanceMgr::TableFreed), which drops its item with its log and archive manager.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/base/Variant.h"

class CDbTable;
class CDbTableArchiveMgr;
class CDbTableLog;
class CStmt;

// The operations a registry is told of.
enum TOperation : uint8_t { opInsert = 0, opRemove = 1 };

struct CDbTableInstanceItem {
  CDbTableInstanceItem();
  ~CDbTableInstanceItem();
  CDbTableInstanceItem(const CDbTableInstanceItem&) = delete;
  CDbTableInstanceItem& operator=(const CDbTableInstanceItem&) = delete;

  CDbTable* Table = nullptr;  // not owned
  std::unique_ptr<CDbTableArchiveMgr> ArchiveMgr;
  std::unique_ptr<CDbTableLog> Log;
};

class CDbTableInstanceMgr {
 public:
  explicit CDbTableInstanceMgr(void* owner = nullptr);
  ~CDbTableInstanceMgr();
  CDbTableInstanceMgr(const CDbTableInstanceMgr&) = delete;
  CDbTableInstanceMgr& operator=(const CDbTableInstanceMgr&) = delete;

  // Tells every registry that exists that `table` is being freed. Safe when there is none (the
  // application manager may be gone already) and at any point of the process's end.
  static void TableFreed(CDbTable* table);

  void Register(CDbTable* table);
  // On the removal of a registered table object: Unregister.
  void Notification(CDbTable* component, TOperation operation);
  void Unregister(CDbTable* component);
  CDbTableInstanceItem* FindItem(const CDbTable* component) const;

  // State 0 insert, 1 update, 2 delete: cached inside a transaction, else logged now.
  void NotifyChange(CDbTable* table, uint8_t state, bool inTransaction);
  // At the table object's commit (after its cached statements ran): the change log's rows, then
  // the archive requests.
  void CommitTable(CDbTable* table);
  void RollbackTable(CDbTable* table);
  // At the start of DeleteAll, before the DELETE runs.
  void LogDeleteAll(CDbTable* table);
  void ArchiveCurrent(CDbTable* table);
  void UnarchiveCurrent(CDbTable* table);
  // `stmt` := the archive-state statement; left as it is without archive manager.
  void GetArchiveStmt(CDbTable* table, std::unique_ptr<CStmt>& stmt);
  // `archived` := whether the object is archived, when both values are set and the table object
  // has an archive manager; otherwise left as it is.
  void IsReferenceArchived(CDbTable* table, const Variant& objName, const Variant& objId,
                           bool& archived);

  int Count() const { return static_cast<int>(items_.size()); }

 private:
  void* owner_;
  std::vector<std::unique_ptr<CDbTableInstanceItem>> items_;
  // The items by their table object.
  std::unordered_map<const CDbTable*, CDbTableInstanceItem*> byTable_;
  bool destroying_ = false;
  CDbTableInstanceMgr* nextLive_ = nullptr;  // the list of registries that exist
};

// CDbTableArchiveMgr: archiving and unarchiving the rows of one table object.
//
// Archiving an object (a row of an archivable table, by its first key column) writes a row into
// BsArchive and never touches the row itself. The rows of archivable child tables that refer to
// the object through a relation that deletes in cascade are archived with it, recursively, under
// the same root: their BsArchive rows carry the root row's BsArchiveId and are written before the
// root's own row (BsArchiveRootId NULL). Unarchiving a root removes its row and every row
// archived under it; an object archived only as a dependent cannot be unarchived by itself.
//
// Table objects read the archive state of their rows by joining the statement of GetArchiveStmt
// (columns DbTableRowArchived and DbTableRowArchivedDirect per key), built once per table and kept
// by the table metadata. Requests made inside the table object's client-side transaction wait for
// its commit, which runs them inside its server transaction (WriteRequests), and are dropped at its
// rollback (ClearRequests). Outside a client-side transaction the table object's ArchiveRecord
// and UnarchiveRecord run the archiving, with what their hooks write, in a server transaction of
// their own; called by itself outside any transaction, the manager's rows written before an error
// stay.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/Variant.h"

class CDbTable;
class CStmt;

// One request made inside a transaction: archive (1) or unarchive (0) the object.
struct CDbTableArchiveCache {
  uint8_t Kind = 1;
  int ObjId = 0;
  std::string TableName;
};

class CDbTableArchiveMgr {
 public:
  // Watches `table` (not owned); takes its first key column now.
  explicit CDbTableArchiveMgr(CDbTable& table);
  ~CDbTableArchiveMgr();
  CDbTableArchiveMgr(const CDbTableArchiveMgr&) = delete;
  CDbTableArchiveMgr& operator=(const CDbTableArchiveMgr&) = delete;

  // Archive or unarchive the watched table object's current row: at once, or at the commit when
  // the table object is in its client-side transaction.
  void RequestArchive();
  void RequestUnarchive();
  // Archives the object `id` of `tableName` and its dependent rows; `rootId` Null for a root.
  // Each row once, also where cascading relations lead back to a row already reached. Nothing
  // when the table is not archivable.
  void ArchiveObject(const std::string& tableName, int id, const Variant& rootId);
  // Removes the object's root row and every row archived under it; nothing without root row.
  void UnarchiveObject(const std::string& tableName, int id);
  // Whether the object has any BsArchive row; false when either value is Null.
  bool IsObjectArchived(const Variant& objName, const Variant& objId);
  void FlushRequests();
  // Runs the requests in their order and keeps them: the table object's commit runs them inside
  // its server transaction and forgets them (ClearRequests) only once the server has committed,
  // so that a commit that failed can run again.
  void WriteRequests();
  void ClearRequests();
  // The archive-state statement for the watched table (the caller's to free); nullptr when the
  // table has no key column or is not archivable.
  std::unique_ptr<CStmt> GetArchiveStmt();
  // The archive-state statement for a table; nullptr when the table has no key column.
  static std::unique_ptr<CStmt> BuildArchiveStmt(const std::string& tableName);
  // The first primary-key column of a bound table object; empty otherwise.
  static std::string GetKeyColumn(const CDbTable* table);

  const std::string& KeyColumn() const { return keyColumn_; }
  const std::vector<std::unique_ptr<CDbTableArchiveCache>>& Requests() const { return cache_; }

 private:
  // The objects (table name, key) one archiving has reached so far.
  using ArchivedObjects = std::set<std::pair<std::string, int>>;

  void ArchiveObject(const std::string& tableName, int id, const Variant& rootId,
                     ArchivedObjects& visited);
  // The archive table object, bound on first use.
  CDbTable& ArchiveTable();
  void Request(uint8_t kind);
  // Restricts the archive table object to the object (and root: Null IS NULL, Empty any root)
  // and reopens it.
  void SelectArchiveRows(const std::string& tableName, const Variant& objId, const Variant& root);

  CDbTable& table_;
  std::string keyColumn_;
  std::unique_ptr<CDbTable> archiveTable_;
  std::vector<std::unique_ptr<CDbTableArchiveCache>> cache_;
};

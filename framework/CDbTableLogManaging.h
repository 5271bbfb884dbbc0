// CDbTableLog: the change log of one table object. Every insert (state 0), update (1) and delete
// (2) the table object executes becomes one row of table BsChangeLog naming the table, the kind of
// change and the value of the row's first key column. Changes made inside the table object's
// client-side transaction are remembered and written at its commit, inside the commit's server
// transaction (WriteCache; forgotten once the server has committed), or dropped at its rollback
// (ClearCache). The table registry creates one per registered table object for which logging is
// on, owns it and forwards the table object's notifications to it.
//
// A new BsChangeLogId is the highest existing one plus 1, read right before the INSERT and not
// locked: two processes logging at the same moment can compute the same id. The INSERT that
// finds its id taken by another process tries the next one, so that no change goes unlogged and
// no caller sees the collision.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/Variant.h"

class CDbTable;

// Whether the settings ask for the change log now: ChangeLogActive under the product's key, and
// with ChangeLogOnlyLocal only on a local server. The table registry gives a logging table
// object its log by it; writers of rows that bypass the table objects ask it too.
bool ChangeLogWanted();

// One row of the change log: a table, the kind of change (0 insert, 1 update, 2 delete) and the
// value of the row's first key column.
struct CDbChangeLogRow {
  std::string Table;
  uint8_t State = 0;
  Variant KeyValue;
};

// Writes `rows` into BsChangeLog, in their order, with one INSERT of them all: their ids
// follow the highest existing one. When another process took one of the ids meanwhile, the
// block moves on by one id and tries again (as a single row does). Nothing for no rows.
void WriteChangeLogRows(const std::vector<CDbChangeLogRow>& rows);

// One change made inside a transaction: the row's key value and the kind of change.
struct CDbTableLogCache {
  Variant KeyValue;
  uint8_t State = 0;
};

class CDbTableLog {
 public:
  // Watches `table` (not owned); takes its first key column now.
  explicit CDbTableLog(CDbTable& table);
  ~CDbTableLog();
  CDbTableLog(const CDbTableLog&) = delete;
  CDbTableLog& operator=(const CDbTableLog&) = delete;

  // One BsChangeLog row for the watched table object's current row, written now.
  void LogRow(uint8_t state);
  // Remembers the current row's key and `state` for the commit.
  void CacheRow(uint8_t state);
  // Writes the remembered changes in their order and forgets them.
  void FlushCache();
  // Writes the remembered changes in their order and keeps them: the table object's commit
  // writes them inside its server transaction and forgets them (ClearCache) only once the
  // server has committed, so that a commit that failed can run again.
  void WriteCache();
  // Forgets the remembered changes.
  void ClearCache();
  // Forgets the changes remembered after the first `count` (those of a post that was refused).
  void TrimCache(size_t count);
  // One delete row for every row the watched table object's statement selects, read before the
  // DELETE runs.
  void LogDeleteAll();
  // The next BsChangeLogId: the highest plus 1, 1 for an empty table.
  int NextLogId();
  // The first primary-key column of the watched table; empty without key or table name.
  std::string GetKeyColumn() const;

  const std::vector<std::unique_ptr<CDbTableLogCache>>& Cache() const { return cache_; }

 private:
  // Whether the watched object is bound and has the key column among its fields.
  bool CanLog() const;
  void WriteRow(uint8_t state, const Variant& keyValue);

  CDbTable& table_;
  std::string keyColumn_;
  std::vector<std::unique_ptr<CDbTableLogCache>> cache_;
  std::unique_ptr<CDbTable> logTable_;
};

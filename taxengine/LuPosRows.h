// The position rows of an assessment or of one of its persons (LuPosRows), and the writes of their
// computed values (LuPosWertWrites), deferred while a recalculation runs.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "framework/CDbObjects.h"

class LuGroupWrites;
class LuPosRows;

// The values of the position rows of one table object as a recalculation sees them.
//
// Outside a recalculation a new computed value (Wert) is edited and posted at once. While one runs
// (Defer), the rows are read once into an index by (link row, position number), so that the many
// reads of one position neither search nor move the table object, and a new Wert is kept by the
// row's key: the reads see it, and Flush writes it once when the recalculation is done, and not at
// all when it equals the stored value. So a position that a recalculation passes through several
// values (a sum of the persons first, its lump sum after) costs one statement at most, and an
// unchanged one none.
class LuPosWertWrites {
 public:
  struct Row {
    int Key = 0;
    int Link = 0;  // the link row; 0 for the household rows
    int Number = 0;
    int RecNo = 0;
    double Wert = 0;  // as stored, Null as 0
    bool WertNull = false;
    double Benutzer = 0;  // WertBenutzer, Null as 0
  };

  // linkColumn is nullptr for the household rows, which all belong to one assessment.
  LuPosWertWrites(const char* keyColumn, const char* linkColumn, const char* numberColumn,
                  const char* wertColumn, const char* benutzerColumn)
      : keyColumn_(keyColumn),
        linkColumn_(linkColumn),
        numberColumn_(numberColumn),
        wertColumn_(wertColumn),
        benutzerColumn_(benutzerColumn) {}

  const char* KeyColumn() const { return keyColumn_; }
  const char* LinkColumn() const { return linkColumn_; }
  const char* NumberColumn() const { return numberColumn_; }
  const char* WertColumn() const { return wertColumn_; }

  bool Deferring() const { return deferring_; }
  void Defer();
  // The table object's rows were read anew or changed: the index is built again when needed.
  void RowsChanged() { indexed_ = false; }
  // While deferring: the row of position `number` of link row `link` (0 for household rows);
  // nullptr without one. `known` is false when the rows held do not tell (not deferring, or the
  // rows of another person): the caller then searches the table object itself.
  const Row* Find(CDbTable& rows, int link, int number, bool& known);
  // While deferring: the rows of link row `link` in position order; `known` as for Find.
  std::vector<const Row*> RowsOf(CDbTable& rows, int link, bool& known);
  // The Wert of `row`: the one kept when there is one, else the stored one.
  double Wert(const Row& row) const;
  // Keeps a new Wert of `row` (while deferring).
  void Keep(const Row& row, double value) { KeepByKey(row.Key, value); }
  // The current row's Wert: the one kept when there is one, else the stored one (Null as 0).
  double Wert(const CDbTable& rows) const;
  // Sets the current row's Wert: kept while deferring, otherwise edited and posted at once.
  void Set(CDbTable& rows, double value);
  // Writes each kept value that differs from the stored one (all in one statement, see
  // LuPosRows::WriteWerte) and ends the deferral; a row that is no longer there is skipped.
  void Flush(LuPosRows& rows);
  // Ends the deferral and forgets the values kept.
  void Discard();

 private:
  void Index(CDbTable& rows);
  // The value kept for the row with key `key`; nullptr when there is none.
  const double* Pending(int key) const;
  void KeepByKey(int key, double value);

  const char* keyColumn_;
  const char* linkColumn_;
  const char* numberColumn_;
  const char* wertColumn_;
  const char* benutzerColumn_;
  bool deferring_ = false;
  bool indexed_ = false;
  // In (link row, number) order, each pair once: a recalculation looks rows up many times and
  // flat, sorted arrays are searched without a node per row.
  std::vector<Row> rows_;
  std::vector<int> links_;  // sorted, each once
  // The kept values by row key, sorted by key (the order Flush writes them in).
  std::vector<std::pair<int, double>> pending_;
};

// The position rows of an assessment or of one of its persons, with the writes of their
// computed values; rows read anew or changed are indexed again when next needed.
//
// New rows and new values of many rows reach the database together: the keys of the new rows are
// drawn as one block and the rows inserted with one statement, the values of many rows written
// with one UPDATE; the object's rows are then set to match without statements of their own (the
// change log hears of each row as it would of its own post). Inside a client-side transaction,
// whose statements wait for its commit, each row is posted on its own as before.
//
// Handed a LuGroupWrites (Levyguard's group of recalculations), the object keeps its new rows and
// values there instead of writing them: the group writes them with those of the other assessments
// at its end, new rows with their values in one INSERT.
class LuPosRows : public CDbTable {
 public:
  LuPosWertWrites Writes;
  // Where new rows and values are kept until the group's end; nullptr: written at once.
  LuGroupWrites* GroupWrites = nullptr;

  // Inserts a row for each of `numbers` that `parent` (the assessment, or the person's link row)
  // has no row of yet, each placed where the sorted rows put its number.
  void InsertPositions(int parent, const std::vector<int>& numbers);
  // Whether the object holds the rows of `master`'s current row already and found none there: a
  // synchronisation, which compares the master with the detail's current row, would read them
  // again only for want of a row to compare.
  bool EmptyFor(const CDbTable& master) const;
  // Sets the computed value (Wert) of the rows with these keys; `recNos` (optional, same order)
  // tells where each row stands.
  void WriteWerte(const std::vector<std::pair<int, double>>& values,
                  const std::vector<int>& recNos = {});
  // A recalculation begins: what the object kept in GroupWrites before is of other assessments,
  // whose rows it does not read again (see DoBeforeOpen).
  void ForgetKeptRows() { keptRows_ = false; }

 protected:
  LuPosRows(LuPosWertWrites writes, const char* parentColumn)
      : Writes(std::move(writes)), parentColumn_(parentColumn) {}

  void DoBeforeOpen() override;
  void DoAfterOpen() override;
  void DoAfterClose() override;
  void DoAfterPost() override;
  void DoAfterDelete() override;

 private:
  // The master's key for which the last read found no row (EmptyFor); Null when not known.
  Variant emptyFor_ = Variant::Null();
  // The sort of the rows and the values of `parent` and `number` in it, for FindSortedPosition.
  void SortKey(int parent, int number, Variant& fields, Variant& values) const;

  const char* parentColumn_;
  // Rows of the running recalculation kept in GroupWrites: a read of them from the server (the
  // persons' positions of a joint assessment read anew) must find them written.
  bool keptRows_ = false;
};

namespace luest {

// Brings the positions detail to `master`'s current row, without reading again rows it has just
// found to be none.
inline void SyncPositions(CDbTable& master, LuPosRows& pos) {
  if (!pos.EmptyFor(master)) master.SyncDetail(pos);
}

}  // namespace luest

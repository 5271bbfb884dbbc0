// The running account's catch-up: the postings in memory (the ledger), the savings and interest
// steps that generate postings up to today, and their writes in one server transaction.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "domain/LuGlobalFunctions.h"
#include "domain/LuPersLaufkonten.h"
#include "domain/LuRowHelpers.h"
#include "domain/LuStmtHelpers.h"
#include "framework/BsNumbers.h"
#include "framework/CAppManaging.h"
#include "framework/CStatementDefinition.h"
#include "framework/GlobalFunctions.h"
#include "platform/base/AsciiText.h"
#include "platform/base/Clock.h"
#include "platform/base/Exceptions.h"
#include "platform/base/ScopeGuard.h"
#include "platform/sql/SQLConnection.h"
#include "platform/sql/SQLQuery.h"
#include "platform/sql/SqlDriver.h"
#include "platform/sql/SqlValues.h"

// --- keys of new postings ------------------------------------------------------------------------

namespace {

// Keys of postings drawn in the open server transaction and not taken yet, by table. It lives as
// long as the draws it holds: its connection drops it with the transaction's end and with a
// rollback to a savepoint taken before it (Levyguard's group), which also takes the counter's
// raise back. A group of recalculations catches up the holdings of up to sixteen persons one
// after the other; so the second draw of a table in one transaction takes keys for as many catch-
// ups of that size more, and the rest of the group takes them from here instead of a statement
// each. Keys left over stay unused.
//
// A lone catch-up draws its keys before it knows how many it needs, with its read (Bound): as
// many as its steps can make at most. What it leaves of them goes back to the counter just before
// the COMMIT, while the transaction still holds the counter's row: nobody else can have drawn
// since, and the counter ends where the keys written end. The UPDATE gives back only when the
// counter still stands at the block's end (a draw of our own after it: the keys stay unused).
class LuPostingKeyReserve : public TSQLBeforeCommit {
 public:
  void Run(TSQLConnection& connection) override {
    for (const auto& [table, block] : blocks_) {
      if (!block.Bounded || block.Left <= 0) continue;
      const std::string end = std::to_string(block.Next + block.Left - 1);
      connection.ExecuteLater("UPDATE BsNumberInc SET BsNumberIncValue = BsNumberIncValue - " +
                                  std::to_string(block.Left) +
                                  " WHERE BsNumberIncName = " + CStmt::FormatValue(Variant(table)) +
                                  " AND BsNumberIncSys = 0 AND BsNumberIncValue = " + end,
                              TSqlReach::Table("BsNumberInc"));
    }
  }

  // The first of `count` consecutive keys of `table`; `draw(n)` takes n numbers and returns the
  // first of them.
  template <class Draw>
  int Take(const std::string& table, int count, Draw draw) {
    Block& block = blocks_[table];
    if (block.Left < count) {
      // Catch-ups announced to follow (Expect) take their keys with the table's first draw; a
      // lone catch-up whose bound fell short draws what it needs (the bound's keys stay unused).
      const int more = block.Bounded ? 0 : block.Draws == 0 ? expected_ - 1 : kMoreCatchUps;
      const int extra = more <= 0 ? 0 : std::min(count * more, kMostExtra);
      block.Next = draw(count + extra);
      block.Left = count + extra;
      ++block.Draws;
    }
    const int first = block.Next;
    block.Next += count;
    block.Left -= count;
    return first;
  }

  // The keys `first` .. `last` of `table`, drawn ahead for the open transaction's one catch-up;
  // what it does not take goes back before the COMMIT.
  void Bound(const std::string& table, int first, int last) {
    Block& block = blocks_[table];
    block.Next = first;
    block.Left = last - first + 1;
    block.Bounded = true;
    ++block.Draws;
  }

  // `count` catch-ups of holdings of each table are about to run.
  void Expect(int count) { expected_ = std::max(expected_, count); }

 private:
  static constexpr int kMoreCatchUps = 15;
  static constexpr int kMostExtra = 2000;
  int expected_ = 0;
  struct Block {
    int Next = 0;
    int Left = 0;
    int Draws = 0;
    bool Bounded = false;  // drawn ahead by a bound: the rest goes back (Run)
  };
  std::map<std::string, Block> blocks_;
};

// The holdings whose catch-ups wrote postings in the open server transaction, each with its guard:
// a statement held in front of the catch-up's first write that finds the holding's row only with
// the next dates the catch-up started from (and locks it). Another program that caught the holding
// up meanwhile moved them; its postings are then in the database already, and these would be
// there twice. So the transaction commits only when every guard found its row; otherwise it is
// rolled back with ERowChanged, to be done again on what the other wrote. The guard travels with
// the catch-up's next statement (its key draw, else the group's read); only one not sent by the
// COMMIT goes alone.
class LuCatchUpGuards : public TSQLBeforeCommit {
 public:
  void Run(TSQLConnection& connection) override {
    for (const Guard& guard : guards_) {
      if (connection.HeldRows(guard.Ticket) < 0) connection.SendHeld(guard.Ticket);
      if (connection.HeldRows(guard.Ticket) != guard.Rows) {
        throw ERowChanged("Ein Datensatz in " + guard.Table + " (" + guard.Keys +
                          ") wurde inzwischen von einem anderen Programm fortgeschrieben.");
      }
    }
  }
  // The guard statement of `ticket` must find `rows` rows, of the keys `keys` (for the message).
  void Add(uint64_t ticket, const std::string& table, int64_t rows, std::string keys) {
    guards_.push_back(Guard{ticket, table, rows, std::move(keys)});
  }

 private:
  struct Guard {
    uint64_t Ticket = 0;
    std::string Table;
    int64_t Rows = 0;
    std::string Keys;
  };
  std::vector<Guard> guards_;
};

// Hands the guard over `table`'s rows of `where` to the connection, held for its next
// statement: each row's `column` set to itself, which changes no value and leaves rows read ahead
// standing. Its ticket, for LuCatchUpGuards.
uint64_t HoldGuard(const std::string& table, const std::string& column, const std::string& where) {
  return GetAppManager()->Connection->ExecuteLater(
      "UPDATE " + table + " SET " + column + " = " + column + " WHERE " + where,
      TSqlReach::Nothing());
}

}  // namespace

int LuTakeNewKeys(const std::string& table, int count) {
  const auto draw = [&table](int n) {
    BsNumberInc numbers;
    const int last = numbers.NextNumbers(table, false, n);
    if (last <= 0) throw EPlain("Für " + table + " gibt es keinen Nummernkreis.");
    return last - n + 1;
  };
  TSQLConnection& connection = *GetAppManager()->Connection;
  if (!connection.InTransaction()) return draw(count);
  return connection.BeforeCommit<LuPostingKeyReserve>().Take(table, count, draw);
}

void LuExpectCatchUps(int count) {
  TSQLConnection& connection = *GetAppManager()->Connection;
  if (connection.InTransaction()) connection.BeforeCommit<LuPostingKeyReserve>().Expect(count);
}

// --- the writes of a group's catch-ups -----------------------------------------------------------

// What is kept of one table: a postings table's rows, or a holdings table's next dates.
struct LuLaufkontoGroupWrites::Table {
  CDbTable* Tracer = nullptr;
  std::string Name;
  bool Postings = false;
  LuLaufkontoUmsatzSpalten Columns;  // a postings table's
  std::string Key;                   // a holdings table's key column
  std::vector<LuPersLaufkontoUmsatz::HeldPosting> Inserts;
  std::vector<LuPersLaufkontoUmsatz::HeldPosting> Updates;
  // A holdings table's rows: the key and its columns' new values.
  std::vector<std::pair<int, std::vector<std::pair<std::string, TDateTime>>>> Dates;
  // A holdings table's guards: the key and the condition; the column the guard sets to itself.
  std::vector<std::pair<int, std::string>> Guards;
  std::string GuardColumn;
};

LuLaufkontoGroupWrites::LuLaufkontoGroupWrites() = default;
LuLaufkontoGroupWrites::~LuLaufkontoGroupWrites() = default;

bool LuLaufkontoGroupWrites::Empty() const {
  for (const auto& table : tables_) {
    if (!table->Inserts.empty() || !table->Updates.empty() || !table->Dates.empty()) return false;
  }
  return true;
}

LuLaufkontoGroupWrites::Table& LuLaufkontoGroupWrites::TableOf(CDbTable& tracer,
                                                               const std::string& name,
                                                               bool postings) {
  for (const auto& table : tables_) {
    if (table->Name == name && table->Postings == postings) return *table;
  }
  auto table = std::make_unique<Table>();
  table->Tracer = &tracer;
  table->Name = name;
  table->Postings = postings;
  // The postings tables first: a holding's dates are written after its rows, as its post is.
  const auto at = postings ? std::find_if(tables_.begin(), tables_.end(),
                                          [](const auto& t) { return !t->Postings; })
                           : tables_.end();
  return **tables_.insert(at, std::move(table));
}

void LuLaufkontoGroupWrites::KeepPostings(
    LuPersLaufkontoUmsatz& postings, int parentId,
    const std::vector<LuPersLaufkontoUmsatz::ComputedPosting>& account) {
  Table& table = TableOf(postings, postings.Spalten().Table, true);
  table.Columns = postings.Spalten();
  LuPersLaufkontoUmsatz::SplitComputed(parentId, account, table.Inserts, table.Updates);
}

void LuLaufkontoGroupWrites::KeepDates(
    LuPersLaufkonto& holding, int key,
    const std::vector<std::pair<std::string, TDateTime>>& dates) {
  if (dates.empty()) return;
  Table& table = TableOf(holding, holding.Spalten().Table, false);
  table.Key = holding.Spalten().Key;
  table.Dates.emplace_back(key, dates);
}

void LuLaufkontoGroupWrites::KeepGuard(LuPersLaufkonto& holding, int key, std::string condition) {
  Table& table = TableOf(holding, holding.Spalten().Table, false);
  table.Key = holding.Spalten().Key;
  table.GuardColumn = holding.Spalten().InterestDate;
  table.Guards.emplace_back(key, std::move(condition));
}

std::vector<std::string> LuLaufkontoGroupWrites::StatementsOf(const Table& table) {
  if (table.Postings) {
    return LuPersLaufkontoUmsatz::ComputedStatements(table.Columns, table.Inserts, table.Updates);
  }
  // The holdings' dates: each column by the row's key, a row without a new value of a column
  // keeping its own.
  std::vector<std::string> statements;
  constexpr size_t kRows = LuPersLaufkontoUmsatz::kComputedRowsPerStatement;
  const auto& rows = table.Dates;
  for (size_t from = 0; from < rows.size(); from += kRows) {
    const size_t to = std::min(rows.size(), from + kRows);
    std::vector<std::string> columns;
    for (size_t i = from; i < to; ++i) {
      for (const auto& [column, value] : rows[i].second) {
        if (std::find(columns.begin(), columns.end(), column) == columns.end()) {
          columns.push_back(column);
        }
      }
    }
    std::string sql = "UPDATE " + table.Name + " SET ";
    for (size_t c = 0; c < columns.size(); ++c) {
      sql += (c > 0 ? ", " : "") + columns[c] + " = CASE " + table.Key;
      for (size_t i = from; i < to; ++i) {
        for (const auto& [column, value] : rows[i].second) {
          if (column != columns[c]) continue;
          sql += " WHEN " + std::to_string(rows[i].first) + " THEN " +
                 (value > 0 ? CStmt::FormatValue(Variant::FromDateTime(DateOf(value)))
                            : std::string("NULL"));
        }
      }
      sql += " ELSE " + columns[c] + " END";
    }
    sql += " WHERE " + table.Key + " IN (";
    for (size_t i = from; i < to; ++i) {
      sql += (i > from ? ", " : "") + std::to_string(rows[i].first);
    }
    statements.push_back(sql + ")");
  }
  return statements;
}

void LuLaufkontoGroupWrites::Send() {
  // Each statement is traced by an object of its table, and the connection takes that table as
  // the one it writes.
  std::vector<std::unique_ptr<Table>> tables = std::move(tables_);
  tables_.clear();
  TSQLConnection& connection = *GetAppManager()->Connection;
  constexpr size_t kRows = LuPersLaufkontoUmsatz::kComputedRowsPerStatement;
  for (const auto& table : tables) {
    const auto& guards = table->Guards;
    for (size_t from = 0; from < guards.size(); from += kRows) {
      const size_t to = std::min(guards.size(), from + kRows);
      std::string where;
      std::string keys;
      for (size_t i = from; i < to; ++i) {
        where += (i > from ? " OR (" : "(") + guards[i].second + ")";
        keys += (i > from ? ", " : "") + std::to_string(guards[i].first);
      }
      const uint64_t ticket = HoldGuard(table->Name, table->GuardColumn, where);
      connection.BeforeCommit<LuCatchUpGuards>().Add(ticket, table->Name,
                                                     static_cast<int64_t>(to - from), keys);
    }
  }
  for (const auto& table : tables) {
    for (const std::string& sql : StatementsOf(*table)) {
      table->Tracer->ExecLater(sql, TSqlReach::Table(table->Name));
    }
  }
}

// --- the catch-up --------------------------------------------------------------------------------

// The postings of the current holding in memory, in the order of the account: by date, then by
// key. The rows a catch-up makes follow every stored row of their date, in the order they were
// made, which is the order of the keys they are given when they are written (instalments before
// interest postings, as when each took its key on its post). Besides the rows: what the steps
// deleted, the holding's interest date as the interest step moves it, the marks and the server
// transaction the writes run in.
struct LuPersLaufkonto::Ledger {
  struct Row : LuLaufkontoPosting {
    int64_t Order = 0;  // the key of a stored row; a made row's comes after every key
    bool Stored = false;
    bool KindKnown = true;      // a stored row's kind was not Null
    LuLaufkontoPosting Before;  // the stored values
  };
  static constexpr int64_t kMadeRows = int64_t{1} << 40;
  static constexpr size_t kNone = static_cast<size_t>(-1);

  bool Loaded = false;
  std::vector<Row> Rows;
  // The rows from DirtyFrom (kNone: none) up to DirtyEnd (a user row, or the end) wait for a
  // re-post (Repost).
  size_t DirtyFrom = kNone;
  size_t DirtyEnd = 0;
  int64_t Made = 0;
  // The generated instalments and interest postings deleted from these dates on (0: none), each
  // with one DELETE; stored rows deleted one by one.
  TDateTime SavingsDeletedFrom = 0;
  TDateTime InterestDeletedFrom = 0;
  std::vector<int> DeletedKeys;
  // The holding's next interest date as the interest step reads it; the next dates the steps
  // leave, written at the end.
  TDateTime InterestDate = 0;
  std::optional<TDateTime> NewSavingsDate;
  std::optional<TDateTime> NewInterestDate;
  // The interest series from the interest date: its start and the date it was stepped to last.
  TDateTime SeriesStart = 0;
  TDateTime SeriesReached = 0;
  // The months between interest dates (InterestMonths), asked once for the series.
  bool MonthsKnown = false;
  bool MonthsExist = false;
  int Months = 0;
  // The end date before the last edit that the interest step took (0: none); a failed catch-up
  // puts it back for the next one.
  TDateTime OldEndDate = 0;
  // The year ranges to mark, in the order the steps found them.
  std::vector<std::pair<int, int>> Marks;
  std::optional<TSQLTransactionGuard> Transaction;
  uint64_t Guard = 0;  // the ticket of the holding's guard (LuCatchUpGuards), held at Begin

  // The server transaction of the catch-up's writes, opened before the first one (BeginWrites).
  void Begin() {
    if (!Transaction) Transaction.emplace(*GetAppManager()->Connection);
  }

  // The first row at or after (date, order).
  size_t LowerBound(TDateTime date, int64_t order = INT64_MIN) const {
    return static_cast<size_t>(
        std::lower_bound(Rows.begin(), Rows.end(), std::make_pair(date, order),
                         [](const Row& row, const std::pair<TDateTime, int64_t>& at) {
                           return row.Date < at.first ||
                                  (row.Date == at.first && row.Order < at.second);
                         }) -
        Rows.begin());
  }
  double BalanceBefore(size_t i) {
    Settle(i);
    return i == 0 ? 0 : Rows[i - 1].Balance;
  }
  // The balance after the last posting on or before the date; 0 without one.
  double BalanceAt(TDateTime date) { return BalanceBefore(LowerBound(date + 1)); }

  // A made row, placed after every row of its date; its index.
  size_t Insert(Row row) {
    row.Order = kMadeRows + ++Made;
    const size_t at = LowerBound(row.Date, row.Order);
    Rows.insert(Rows.begin() + static_cast<std::ptrdiff_t>(at), row);
    if (DirtyFrom != kNone) {
      if (at <= DirtyFrom) {
        ++DirtyFrom;
        ++DirtyEnd;
      } else if (at <= DirtyEnd) {
        ++DirtyEnd;
      }
    }
    return at;
  }
  void Remove(size_t i) {
    if (Rows[i].Stored) DeletedKeys.push_back(Rows[i].Key);
    Rows.erase(Rows.begin() + static_cast<std::ptrdiff_t>(i));
    if (DirtyFrom == kNone) return;
    if (i < DirtyFrom) {
      --DirtyFrom;
      --DirtyEnd;
    } else if (i < DirtyEnd) {
      --DirtyEnd;
      if (DirtyFrom >= DirtyEnd) DirtyFrom = kNone;
    }
  }
  // Re-posts the rows from row i on up to the first user row, which keeps its balance as all
  // after it do: each balance is its predecessor's plus its own amount, rounded to cents. The
  // re-post waits until a balance it reaches is read, and is carried out only as far as it is
  // read: the interest step re-posts the rest of the account after each period's posting and
  // reads the balances up to the next period's end, so that its re-posts walk the account once
  // instead of once per period.
  void Repost(size_t i) {
    if (i >= Rows.size() || Rows[i].UserDef) return;
    if (DirtyFrom == kNone) {
      DirtyFrom = i;
      DirtyEnd = FirstUserRow(i, Rows.size());
    } else if (i >= DirtyFrom) {
      // Within the waiting rows it asks for nothing more; beyond their user row it is a run of
      // its own.
      if (i < DirtyEnd) return;
      Settle(Rows.size());
      DirtyFrom = i;
      DirtyEnd = FirstUserRow(i, Rows.size());
    } else {
      const size_t end = FirstUserRow(i, DirtyFrom);
      if (end == DirtyFrom) {
        DirtyFrom = i;
        return;
      }
      Settle(Rows.size());
      DirtyFrom = i;
      DirtyEnd = end;
    }
  }
  // Carries the waiting re-post out for the rows before `upTo`.
  void Settle(size_t upTo) {
    if (DirtyFrom == kNone) return;
    for (const size_t end = std::min(upTo, DirtyEnd); DirtyFrom < end; ++DirtyFrom) {
      const double before = DirtyFrom == 0 ? 0 : Rows[DirtyFrom - 1].Balance;
      Rows[DirtyFrom].Balance = LuRoundTo(before + Rows[DirtyFrom].Amount, 2);
    }
    if (DirtyFrom >= DirtyEnd) DirtyFrom = kNone;
  }
  // The first user row from i on before `end`; `end` without one.
  size_t FirstUserRow(size_t i, size_t end) const {
    while (i < end && !Rows[i].UserDef) ++i;
    return i;
  }

  // The earliest and the latest date on or after `date` of the rows that `match` (0: none), and
  // their removal (their DELETE is the caller's).
  template <class Match>
  TDateTime FirstDateFrom(TDateTime date, Match match) const {
    for (size_t i = LowerBound(date); i < Rows.size(); ++i) {
      if (match(Rows[i])) return Rows[i].Date;
    }
    return 0;
  }
  template <class Match>
  TDateTime LastDateFrom(TDateTime date, Match match) const {
    const size_t from = LowerBound(date);
    for (size_t i = Rows.size(); i > from; --i) {
      if (match(Rows[i - 1])) return Rows[i - 1].Date;
    }
    return 0;
  }
  template <class Match>
  void RemoveFrom(TDateTime date, Match match) {
    Settle(Rows.size());
    const auto from = Rows.begin() + static_cast<std::ptrdiff_t>(LowerBound(date));
    Rows.erase(std::remove_if(from, Rows.end(), match), Rows.end());
  }

  // The latest interest posting before the date, else the first posting's date; 0 without
  // postings.
  TDateTime LastInterestDateBefore(TDateTime date) const {
    for (size_t i = LowerBound(date); i > 0; --i) {
      const Row& row = Rows[i - 1];
      if (row.Interest && row.Date > 0) return row.Date;
    }
    for (const Row& row : Rows) {
      if (row.Date > 0) return row.Date;
    }
    return 0;
  }
  // The first interest posting after the date; 0 without one.
  TDateTime InterestPostingAfter(TDateTime date) const {
    for (size_t i = LowerBound(date + 1); i < Rows.size(); ++i) {
      if (Rows[i].Interest) return Rows[i].Date;
    }
    return 0;
  }
  // The interest posting of the date that comes first; kNone without one.
  size_t FindInterest(TDateTime date) const {
    for (size_t i = LowerBound(date); i < Rows.size() && Rows[i].Date == date; ++i) {
      if (Rows[i].Interest) return i;
    }
    return kNone;
  }
};

void LuPersLaufkonto::ReadLedger(Ledger& ledger) {
  LuPersLaufkontoUmsatz& postings = GetUmsaetze();
  const auto& p = c_.Postings;
  ledger.Rows.clear();
  ledger.DirtyFrom = Ledger::kNone;
  if (!postings.Active()) return;
  const std::vector<Variant> keys = LuColumnValues(postings, p.Key);
  const std::vector<Variant> dates = LuColumnValues(postings, p.Date);
  const std::vector<Variant> amounts = LuColumnValues(postings, p.Amount);
  const std::vector<Variant> balances = LuColumnValues(postings, p.Balance);
  const std::vector<Variant> kinds = LuColumnValues(postings, p.Kind);
  const std::vector<Variant> savings = LuColumnValues(postings, p.Savings);
  const std::vector<Variant> interest = LuColumnValues(postings, p.Interest);
  const std::vector<Variant> userDef = LuColumnValues(postings, p.UserDef);
  auto number = [](const std::vector<Variant>& values, size_t i) {
    return i < values.size() && !values[i].IsNullOrEmpty() ? values[i].ToDouble() : 0.0;
  };
  ledger.Rows.reserve(keys.size());
  for (size_t i = 0; i < keys.size(); ++i) {
    Ledger::Row row;
    row.Key = static_cast<int>(number(keys, i));
    row.Date = i < dates.size() ? LuDateOf(dates[i]) : 0;
    row.Amount = number(amounts, i);
    row.Balance = number(balances, i);
    row.Kind = static_cast<int>(number(kinds, i));
    row.KindKnown = i < kinds.size() && !kinds[i].IsNullOrEmpty();
    row.Savings = number(savings, i) != 0;
    row.Interest = number(interest, i) != 0;
    row.UserDef = number(userDef, i) != 0;
    row.Order = row.Key;
    row.Stored = true;
    row.Before = row;
    ledger.Rows.push_back(row);
  }
  std::sort(ledger.Rows.begin(), ledger.Rows.end(), [](const Ledger::Row& a, const Ledger::Row& b) {
    return a.Date < b.Date || (a.Date == b.Date && a.Order < b.Order);
  });
}

void LuPersLaufkonto::LoadLedger(Ledger& ledger) {
  if (ledger.Loaded) return;
  ledger.Loaded = true;
  // The postings as the database holds them now: read again unless the rows the holding's move
  // (or the postings object's creation) read just now are still what a read would give.
  LuPersLaufkontoUmsatz& postings = GetUmsaetze();
  if (!postings.HoldsReadRowsOf(CurrentKey())) postings.Reopen();
  ReadLedger(ledger);
}

namespace {

// The columns of the catch-up's one read (ReadDue): a member's letter, then each value at a place
// of its own type, so that the union gives every value in the text a read of its table gives.
// 'P' an option (its user, name and value), 'I' an interval (id, months), 'R' a rate period (key,
// start, end, rate), 'U' a posting (key, kind, date, amount, balance, the three flags).
enum DueColumn : int {
  kDueTag,
  kDueKey,    // INT: interval, rate period or posting; BIGINT with the key draw's value
  kDueCount,  // INT: an interval's months, a posting's kind, an option's user
  kDueDate,   // DATE: a posting's date, a rate period's start
  kDueAmount,
  kDueBalance,
  kDueSavings,
  kDueInterest,
  kDueUserDef,
  kDueTo,     // DATE: a rate period's end
  kDueRate,   // the rate, in its own type
  kDueName,   // an option's name
  kDueValue,  // an option's value
  kDueColumns
};

// The keys a catch-up due from these dates (0: that step is not due) up to `limit` can need at
// most: each step makes a row a month at most (28 days), a one-off plan one, and the period
// around its first date counts once more. Only a bound to draw by: a catch-up that needs more
// draws again what it needs.
int KeysBound(TDateTime savingsFrom, TDateTime interestFrom, TDateTime limit) {
  constexpr int64_t kMostKeys = 5000;
  int64_t keys = 0;
  for (const TDateTime from : {savingsFrom, interestFrom}) {
    if (from > 0) keys += static_cast<int64_t>(std::max(0.0, limit - from) / 28) + 3;
  }
  return static_cast<int>(std::min(keys, kMostKeys));
}

std::string DueMember(char tag, const std::vector<std::pair<DueColumn, std::string>>& values,
                      const std::string& from) {
  std::vector<std::string> cells(kDueColumns, "NULL");
  cells[kDueTag] = std::string("'") + tag + "'";
  for (const auto& [column, value] : values) cells[column] = value;
  std::string sql = "SELECT ";
  for (size_t i = 0; i < cells.size(); ++i) sql += (i > 0 ? ", " : "") + cells[i];
  return sql + " FROM " + from;
}

}  // namespace

void LuPersLaufkonto::ReadDue(Ledger& ledger) {
  // Objects that a group's read serves (the recalculation's) take their rows from there; a
  // holding in a client-side transaction, a postings object's companion, a row being edited and
  // postings being edited read as the steps ask.
  if (ledger.Loaded || TaxValuesOnly() || ReadAhead.Get() != nullptr || Generating ||
      InTransaction || IsPostingCompanion() || State() != TDataSetState::dsBrowse) {
    return;
  }
  if (umsaetze_ != nullptr && (LuIsEditing(*umsaetze_) || umsaetze_->InTransaction)) return;
  const int key = CurrentKey();
  if (key <= 0) return;
  // Due as the steps find it; anything else reads as the steps ask (nothing when nothing is
  // due).
  const TDateTime limit = GetLimit();
  const TDateTime savingsDate = DateColumn(c_.SavingsDate);
  const TDateTime interestDate = DateColumn(c_.InterestDate);
  const bool savingsDue =
      FieldByName(c_.GenSavings).AsInteger() != 0 && savingsDate > 0 && savingsDate <= limit;
  const bool interestDue =
      interestDate > 0 && (interestDate <= limit || RecalcFromDate(key) > 0) && InterestEnabled();
  if (!savingsDue && !interestDue) return;
  TSQLConnection& connection = *GetAppManager()->Connection;
  if (connection.Dialect() != SqlDialect::MariaDb) return;

  const auto& p = c_.Postings;
  const std::string holding = std::to_string(key);
  std::vector<std::string> members;
  Variant kept;
  // The user's options, which the catch-up's marks and its post ask for (the pass cache's read of
  // them, LuGetParam).
  const int userId = GetAppManager()->GetCurrentUserId();
  const std::string user = std::to_string(userId);
  const bool options = LuPassCache::IsOpen() && !LuPassCache::Find("options of " + user, kept);
  if (options) {
    members.push_back(DueMember(
        'P',
        {{kDueCount, "LuParamMitarbId"}, {kDueName, "LuParamName"}, {kDueValue, "LuParamWert"}},
        "LuParam WHERE LuParamMitarbId = " + user + " OR LuParamMitarbId IS NULL"));
  }
  const bool intervals = LuPassCache::IsOpen() && !LuPassCache::Find("intervals", kept);
  if (intervals) {
    members.push_back(DueMember('I', {{kDueKey, "LuIntervallId"}, {kDueCount, "LuIntervallAnzMon"}},
                                "LuIntervall"));
  }
  RatesTable rates;
  const bool withRates = interestDate > 0 && RatesToRead(rates);
  if (withRates) {
    members.push_back(DueMember(
        'R',
        {{kDueKey, rates.Key}, {kDueDate, rates.From}, {kDueTo, rates.To}, {kDueRate, rates.Rate}},
        rates.Table + " WHERE " + rates.Parent + " = " + holding));
  }
  // The postings object to be made, unless its reads join the archive (which this read does
  // not).
  std::unique_ptr<CDbTable> made;
  if (umsaetze_ == nullptr) {
    made = CreateDbTableByClassName(p.Table);
    if (dynamic_cast<LuPersLaufkontoUmsatz*>(made.get()) == nullptr) LuThrowNotRegistered(p.Table);
    if (made->ReadsArchive()) made.reset();
  }
  const bool postings = made != nullptr;
  if (postings) {
    members.push_back(DueMember('U',
                                {{kDueKey, p.Key},
                                 {kDueCount, p.Kind},
                                 {kDueDate, p.Date},
                                 {kDueAmount, p.Amount},
                                 {kDueBalance, p.Balance},
                                 {kDueSavings, p.Savings},
                                 {kDueInterest, p.Interest},
                                 {kDueUserDef, p.UserDef}},
                                p.Table + " WHERE " + p.Parent + " = " + holding));
  }
  if (members.empty()) return;
  // A catch-up in a server transaction of its own that reads its postings here begins the
  // transaction with this read: the START, the holding's guard and the draw of as many keys as
  // its steps can make travel with it, instead of in a round trip of their own in front of the
  // writes. The draw's new value comes back as the read's last row (LAST_INSERT_ID of the
  // session, valid when the draw found its counter). Postings read before stay out of it: the
  // START would have them read again. So does a holding with a savings target, which may be
  // stuck at it and, due day after day, write nothing: it writes nothing then.
  uint64_t draw = 0;
  int bound = 0;
  const TField* target = c_.Target.empty() ? nullptr : FindField(c_.Target);
  if (postings && !connection.InTransaction() && (target == nullptr || target->IsNull())) {
    const TDateTime recalcFrom = RecalcFromDate(key);
    bound = KeysBound(savingsDue ? savingsDate : 0,
                      !interestDue     ? 0
                      : recalcFrom > 0 ? std::min(interestDate, recalcFrom)
                                       : interestDate,
                      limit);
    BeginWrites(ledger);
    const std::string raise =
        "UPDATE BsNumberInc\r\nSET BsNumberIncValue = LAST_INSERT_ID(COALESCE(BsNumberIncValue, "
        "0) + " +
        std::to_string(bound) +
        ")\r\nWHERE BsNumberIncName = " + CStmt::FormatValue(Variant(p.Table)) +
        " AND BsNumberIncSys = 0";
    if (TraceLevel >= 1) WriteTrace(raise);
    draw = connection.ExecuteLater(raise, TSqlReach::Table("BsNumberInc"));
    members.push_back(DueMember('K', {{kDueKey, "CAST(LAST_INSERT_ID() AS SIGNED)"}}, "DUAL"));
  }
  std::string sql;
  for (const std::string& member : members) {
    sql += (sql.empty() ? "" : "\r\nUNION ALL\r\n") + member;
  }

  // A posting's cells as they came, in the columns of kDueKey..kDueUserDef.
  using Cells = std::vector<std::optional<std::string>>;
  std::vector<Cells> postingRows;
  std::vector<std::pair<int, RateRow>> rateRows;
  std::vector<std::pair<int, int>> intervalMonths;
  std::map<std::string, std::pair<bool, Variant>> optionValues;  // name -> (own row, value)
  std::vector<TFieldType> types;
  int64_t drawnLast = 0;  // the counter's value after the draw
  int64_t start = 0;
  if (TraceLevel >= 1) {
    WriteTrace(sql);
    start = TraceTick();
  }
  TSQLQuery query(&connection);
  query.SetSQL(sql);
  const auto cell = [](const SqlRowView& row, int column) -> std::optional<std::string> {
    if (row.Values[column] == nullptr) return std::nullopt;
    return std::string(row.Values[column], row.Lengths[column]);
  };
  const auto value = [&types](const SqlRowView& row, int column) {
    Variant v;
    CellToVariant(types[static_cast<size_t>(column)], row.Values[column], row.Lengths[column], v);
    return v;
  };
  query.ReadForward(
      [&](const SqlRowView& row) {
        const char tag = row.Values[kDueTag] != nullptr && row.Lengths[kDueTag] > 0
                             ? row.Values[kDueTag][0]
                             : ' ';
        if (tag == 'U') {
          Cells cells;
          cells.reserve(kDueUserDef - kDueKey + 1);
          for (int c = kDueKey; c <= kDueUserDef; ++c) cells.push_back(cell(row, c));
          postingRows.push_back(std::move(cells));
        } else if (tag == 'R') {
          const Variant id = value(row, kDueKey);
          rateRows.emplace_back(
              id.IsNullOrEmpty() ? 0 : id.ToInt(),
              RateRow{value(row, kDueDate), value(row, kDueTo), value(row, kDueRate)});
        } else if (tag == 'P') {
          // As the options' own read chooses: the user's row, else the first global one.
          const Variant owner = value(row, kDueCount);
          const bool own = !owner.IsNullOrEmpty() && owner.ToInt() == userId;
          Variant text(cell(row, kDueValue).value_or(std::string()));
          auto [entry, added] = optionValues.try_emplace(
              LowerAscii(cell(row, kDueName).value_or(std::string())), own, text);
          if (!added && own && !entry->second.first) entry->second = {true, std::move(text)};
        } else if (tag == 'K') {
          if (row.Values[kDueKey] != nullptr) {
            std::from_chars(row.Values[kDueKey], row.Values[kDueKey] + row.Lengths[kDueKey],
                            drawnLast);
          }
        } else if (tag == 'I') {
          const Variant id = value(row, kDueKey);
          const Variant months = value(row, kDueCount);
          if (!id.IsNullOrEmpty()) {
            intervalMonths.emplace_back(id.ToInt(), months.IsNullOrEmpty() ? 0 : months.ToInt());
          }
        }
      },
      [&types](TSQLQuery& q) {
        types.clear();
        for (const TFieldDef& def : q.FieldDefs()) types.push_back(def.DataType);
      });
  if (TraceLevel >= 1) TraceElapsed(start);
  if (draw != 0 && connection.HeldRows(draw) == 1 && drawnLast >= bound && drawnLast <= INT32_MAX) {
    connection.BeforeCommit<LuPostingKeyReserve>().Bound(
        p.Table, static_cast<int>(drawnLast) - bound + 1, static_cast<int>(drawnLast));
  }

  if (options) {
    for (const auto& [name, found] : optionValues) {
      LuPassCache::Keep("option " + user + " " + name, found.second);
    }
    LuPassCache::Keep("options of " + user, Variant(1));
  }
  if (intervals) {
    for (const auto& [id, months] : intervalMonths) {
      LuPassCache::Keep("interval months " + std::to_string(id), Variant(months));
    }
    LuPassCache::Keep("intervals", Variant(1));
  }
  if (withRates) {
    // In the order of their keys, as a read of the kind's detail gives them.
    std::stable_sort(rateRows.begin(), rateRows.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<RateRow> taken;
    taken.reserve(rateRows.size());
    for (auto& [id, row] : rateRows) taken.push_back(std::move(row));
    TakeRates(key, std::move(taken));
  }
  if (!postings) return;

  // The postings object, made without a read of its own: its columns as the session described
  // them, its rows those just read, in the order of the account (date, then key), each value
  // converted as a read of the table converts it.
  made->DefineFieldsFromStmt();
  if (!made->Active()) return;
  const std::string* const names[] = {&p.Key,     &p.Kind,    &p.Date,     &p.Amount,
                                      &p.Balance, &p.Savings, &p.Interest, &p.UserDef};
  std::vector<std::pair<int, TFieldType>> fields;  // index and type of each column read
  for (const std::string* name : names) {
    TField* field = made->FindField(*name);
    if (field == nullptr) return;
    fields.emplace_back(field->Index(), field->DataType());
  }
  TField* const parent = made->FindField(p.Parent);
  if (parent == nullptr) return;
  Variant parentValue;
  CellToVariant(parent->DataType(), holding.data(), holding.size(), parentValue);
  std::vector<std::vector<Variant>> rows;
  rows.reserve(postingRows.size());
  for (const Cells& cells : postingRows) {
    std::vector<Variant> values(static_cast<size_t>(made->FieldCount()));
    values[static_cast<size_t>(parent->Index())] = parentValue;
    for (size_t c = 0; c < fields.size(); ++c) {
      const std::optional<std::string>& text = cells[c];
      CellToVariant(fields[c].second, text ? text->data() : nullptr, text ? text->size() : 0,
                    values[static_cast<size_t>(fields[c].first)]);
    }
    rows.push_back(std::move(values));
  }
  const size_t keyAt = static_cast<size_t>(fields[0].first);
  const size_t dateAt = static_cast<size_t>(fields[2].first);
  std::stable_sort(rows.begin(), rows.end(), [&](const auto& a, const auto& b) {
    const TDateTime da = LuDateOf(a[dateAt]);
    const TDateTime db = LuDateOf(b[dateAt]);
    if (da != db) return da < db;
    return (a[keyAt].IsNullOrEmpty() ? 0 : a[keyAt].ToInt()) <
           (b[keyAt].IsNullOrEmpty() ? 0 : b[keyAt].ToInt());
  });
  CDbTable& detail = *made;
  Details.erase(std::remove(Details.begin(), Details.end(), nullptr), Details.end());
  FreeNotification(detail);
  Details.push_back(std::move(made));
  {
    // Internal: the relation's reopen keeps the object as it is.
    TValueRestorer internal(detail.Internal, true);
    AddRelation(detail, Variant(p.Parent), Variant(c_.Key), p.Table);
    for (std::vector<Variant>& values : rows) detail.AppendRecordDirect(std::move(values));
    detail.First();
  }
  umsaetze_ = &detail;
  GetUmsaetze().NoteRowsReadFor(key);
  ReadLedger(ledger);
  ledger.Loaded = true;
}

TDateTime LuPersLaufkonto::LedgerNextInterestDateAfter(Ledger& ledger, TDateTime date) {
  date = DateOf(date);
  const TDateTime next = ledger.InterestPostingAfter(date);
  if (next > 0) return next;
  const TDateTime interestDate = ledger.InterestDate;
  if (interestDate > 0 && date <= interestDate) return interestDate;
  if (!ledger.MonthsKnown) {
    ledger.Months = InterestMonths(ledger.MonthsExist);
    ledger.MonthsKnown = true;
  }
  const int months = ledger.Months;
  if (interestDate <= 0 || !ledger.MonthsExist || months <= 0) return 0;
  // The periods are asked for in the order of their dates: the series goes on from where the
  // last question left it, instead of from its start each time.
  TDateTime step = interestDate;
  if (ledger.SeriesStart == interestDate && ledger.SeriesReached <= date) {
    step = ledger.SeriesReached;
  }
  const int day = InterestDay();
  while (step < date) step = IncMonthKeepDay(step, months, day);
  ledger.SeriesStart = interestDate;
  ledger.SeriesReached = step;
  return step;
}

double LuPersLaufkonto::LedgerInterest(Ledger& ledger, TDateTime from, TDateTime to) {
  // Balance segments: the balance of the last posting of a date holds from the next day up to
  // and including the date of the next later posting, the latest one up to today. The segments
  // that can touch from..to start with the last posting before `from`; they are summed in the
  // order of their start.
  ledger.Settle(ledger.LowerBound(to + 1));
  const std::vector<Ledger::Row>& rows = ledger.Rows;
  size_t i = ledger.LowerBound(from);
  if (i > 0) --i;
  double interest = 0;
  for (; i < rows.size(); ++i) {
    const bool lastOfDate = i + 1 == rows.size() || rows[i + 1].Date != rows[i].Date;
    if (!lastOfDate) continue;
    const TDateTime von = rows[i].Date + 1;
    if (von > to) break;
    const TDateTime bis = i + 1 == rows.size() ? Date() : rows[i + 1].Date;
    if (bis < from) continue;
    interest += SegmentInterest(std::max(von, from), std::min(bis, to), rows[i].Balance);
  }
  return interest;
}

void LuPersLaufkonto::RunLedger(const std::function<void(Ledger&)>& steps) {
  // In a transaction of its own, a catch-up that finds its holding caught up by another program
  // meanwhile (ERowChanged: the transaction is rolled back, the row and its postings read again)
  // runs once more, on what the other wrote. Inside someone else's transaction a read would still
  // show the holding as before: the owner starts again.
  const bool own = !GetAppManager()->Connection->InTransaction();
  for (int attempt = 0;; ++attempt) {
    try {
      RunLedgerOnce(steps);
      return;
    } catch (const ERowChanged&) {
      if (!own || attempt > 0) throw;
      if (TraceLevel >= 1) WriteTrace("Fortschreibung nach Änderung durch ein anderes Programm");
    }
  }
}

void LuPersLaufkonto::RunLedgerOnce(const std::function<void(Ledger&)>& steps) {
  // An object that serves the tax values reads its postings in any case: now, while the rows read
  // ahead for it stand. Any other reads them only when something is due.
  if (TaxValuesOnly()) GetUmsaetze();
  Ledger ledger;
  // Rates read for this catch-up serve it alone.
  TScopeExit dropRates([this] { TakeRates(0, {}); });
  try {
    ReadDue(ledger);
    steps(ledger);
    WriteLedger(ledger);
  } catch (...) {
    // The server undoes the catch-up's writes; the holding row and its postings show again
    // what the database holds. Inside a transaction someone else opened, the writes are still
    // there until its owner undoes them, and the rows are not read again. A failure while
    // re-reading them leaves the first failure to report.
    const bool wrote = ledger.Transaction && ledger.Transaction->Owns();
    ledger.Transaction.reset();
    if (ledger.OldEndDate > 0) oldEndDate_.emplace(CurrentKey(), ledger.OldEndDate);
    try {
      if (LuIsEditing(*this)) Cancel();
      if (wrote) {
        RefreshRecord(c_.Key, false);
        LuPersLaufkontoUmsatz& postings = GetUmsaetze();
        if (LuIsEditing(postings)) postings.Cancel();
        postings.Reopen();
      }
    } catch (const std::exception&) {
    }
    throw;
  }
}

void LuPersLaufkonto::CatchUpPostings() {
  // The generators post this object's row, which runs the catch-up again: the running one does
  // all there is to do.
  if (catchingUp_) return;
  if (State() != TDataSetState::dsBrowse || InTransaction || IsPostingCompanion() ||
      !LuHasCurrentRow(*this)) {
    return;
  }
  // Postings being edited or held in a transaction of their own are left to their owner.
  if (umsaetze_ != nullptr && (LuIsEditing(*umsaetze_) || umsaetze_->InTransaction)) return;
  TValueRestorer running(catchingUp_, true);
  // One unit of work: the options and the intervals it asks for are read once.
  LuPassCache pass;
  wrotePostings_ = false;
  if (OnBeforeCatchUp) OnBeforeCatchUp(*this);
  const int key = CurrentKey();
  RunLedger([&](Ledger& ledger) {
    const TDateTime savedFrom = SavingsStep(ledger);
    TDateTime from = savedFrom;
    const TDateTime requested = RecalcFromDate(key);
    if (requested > 0 && (requested < savedFrom || savedFrom <= 0)) from = requested;
    InterestStep(ledger, from);
  });
  recalcFrom_.erase(key);
  // The balance and the sum paid in were computed before the new postings.
  if (wrotePostings_) RecalcFields();
  if (OnAfterCatchUp) OnAfterCatchUp(*this);
}

TDateTime LuPersLaufkonto::GenerateSavingsPostings() {
  TDateTime savedFrom = 0;
  RunLedger([&](Ledger& ledger) { savedFrom = SavingsStep(ledger); });
  return savedFrom;
}

void LuPersLaufkonto::GenerateInterestPostings(TDateTime recalcFrom) {
  RunLedger([&](Ledger& ledger) { InterestStep(ledger, recalcFrom); });
}

void LuPersLaufkonto::StoreDate(const std::string& column, TDateTime value) {
  Edit();
  SetDateColumn(column, value);
  Post();
}

TDateTime LuPersLaufkonto::SavingsStep(Ledger& ledger) {
  const bool repostFollowing = InstalmentsRepostFollowing();
  if (repostFollowing && Generating) return 0;
  if (FieldByName(c_.GenSavings).AsInteger() == 0) return 0;
  // Nothing due: neither the interval nor the postings are read.
  const TDateTime savingsDate = DateColumn(c_.SavingsDate);
  const TDateTime limit = GetLimit();
  if (savingsDate <= 0 || savingsDate > limit) return 0;
  int months = 0;
  if (!IntervalMonths(
          c_.SavingsInterval, [this]() -> CDbTable& { return GetSparIntervall(); }, months)) {
    return 0;
  }
  LoadLedger(ledger);

  // The generated instalments from the next savings date on are made again.
  auto generated = [](const Ledger::Row& row) { return row.Savings && !row.UserDef; };
  const TDateTime lastGenerated = ledger.LastDateFrom(savingsDate, generated);
  if (lastGenerated > 0) {
    ledger.RemoveFrom(savingsDate, generated);
    ledger.SavingsDeletedFrom = savingsDate;
  }

  int posted = 0;
  int lastYear = lastGenerated > 0 ? YearOf(lastGenerated) : 0;
  {
    TValueRestorer generating(Generating, true);
    const int key = CurrentKey();
    const double amount = FieldByName(c_.SavingsAmount).AsFloat();
    const TField& target = FieldByName(c_.Target);
    const int day = FieldByName(c_.SavingsDay).AsInteger();
    TDateTime next = savingsDate;
    while (next > 0 && next <= limit) {
      // The balance is the one the account has before this step's interest: an instalment that
      // would lift it above the target is not made (not even a key is taken for it); a balance
      // equal to the target is.
      const double balance = LuRoundTo(ledger.BalanceAt(next) + amount, 2);
      if (!target.IsNull() && target.AsFloat() < balance) break;
      Ledger::Row row;
      row.Date = next;
      row.Amount = amount;
      row.Balance = balance;
      row.Kind = 1;
      row.Savings = true;
      const size_t at = ledger.Insert(row);
      // Instalments that re-post their successors carry the new balance on at once, and ask
      // for the interest to be recomputed from their date.
      if (repostFollowing && at + 1 < ledger.Rows.size()) {
        ledger.Repost(at + 1);
        LowerRecalcFromDate(key, next);
      }
      ++posted;
      lastYear = std::max(lastYear, YearOf(next));
      // A one-off plan makes one instalment and has no next date.
      next = months >= 1 ? IncMonthKeepDay(next, months, day) : 0;
    }
    if (next != savingsDate) {
      // Written with the interest date in one post; without an interest date the post comes
      // first, since a holding may take its default interest date when its row is posted and the
      // interest step reads it.
      if (DateColumn(c_.InterestDate) > 0) {
        ledger.NewSavingsDate = next;
      } else {
        BeginWrites(ledger);
        StoreDate(c_.SavingsDate, next);
      }
    }
  }
  if (posted == 0 && lastGenerated <= 0) return 0;
  wrotePostings_ = true;
  ledger.Marks.emplace_back(YearOf(savingsDate), lastYear);
  return savingsDate;
}

void LuPersLaufkonto::InterestStep(Ledger& ledger, TDateTime recalcFrom) {
  if (Generating || !InterestEnabled()) return;
  const TDateTime interestDate = DateColumn(c_.InterestDate);
  if (interestDate <= 0) return;
  if (umsaetze_ != nullptr && LuIsEditing(*umsaetze_)) return;

  int firstYear = 0;
  int lastYear = 0;
  auto touched = [&](TDateTime date) {
    const int year = YearOf(date);
    if (firstYear == 0 || year < firstYear) firstYear = year;
    lastYear = std::max(lastYear, year);
  };
  auto generatedInterest = [](const Ledger::Row& row) { return row.Interest && !row.UserDef; };
  {
    TValueRestorer generating(Generating, true);
    const TDateTime limit = GetLimit();
    if (interestDate > limit && recalcFrom <= 0) return;
    const TDateTime oldEnd = TakeOldEndDate();
    ledger.OldEndDate = oldEnd;
    LoadLedger(ledger);
    ledger.InterestDate = interestDate;

    TDateTime start = ledger.LastInterestDateBefore(interestDate);
    if (recalcFrom > 0) {
      const TDateTime earlier = ledger.LastInterestDateBefore(DateOf(recalcFrom));
      if (earlier > 0 && earlier < start) start = earlier;
    }
    TDateTime next = interestDate;
    if (start > 0) {
      const TDateTime end = DateColumn(c_.EndDate);
      TDateTime deleteFrom = 0;
      if (oldEnd > 0 && (end > oldEnd || end <= 0)) {
        next = LedgerNextInterestDateAfter(ledger, oldEnd);
        deleteFrom = IsInterestDate(oldEnd) ? oldEnd + 1 : oldEnd;
      } else if (interestDate > limit) {
        next = IsInterestDate(limit) ? limit : LedgerNextInterestDateAfter(ledger, limit);
        if (oldEnd > 0 && !IsInterestDate(oldEnd) && oldEnd == next) next = interestDate;
        // Only what lies beyond the limit goes: the period that ends on the limit (at the
        // maturity, or today) is recomputed in place when anything before it changed, and kept
        // as it is otherwise.
        deleteFrom = limit + 1;
      } else {
        deleteFrom = interestDate;
      }
      const TDateTime firstDeleted = ledger.FirstDateFrom(deleteFrom, generatedInterest);
      if (firstDeleted > 0) {
        // The interest of a deleted period is posted again: the recomputation starts before the
        // first deleted posting.
        if (start >= firstDeleted) start = ledger.LastInterestDateBefore(firstDeleted);
        touched(firstDeleted);
        touched(ledger.LastDateFrom(deleteFrom, generatedInterest));
        ledger.RemoveFrom(deleteFrom, generatedInterest);
        ledger.InterestDeletedFrom = deleteFrom;
        // The balances after the deleted rows held their interest.
        ledger.Repost(ledger.LowerBound(firstDeleted));
      }
      ledger.InterestDate = next;
    }

    bool exists = false;
    const int months = InterestMonths(exists);
    const int day = InterestDay();
    std::optional<bool> ratesReady;
    TDateTime from = start;
    while (from > 0 && from <= limit) {
      next = LedgerNextInterestDateAfter(ledger, from);
      if (next <= 0 || next == from) {
        next = exists && months >= 1 ? IncMonthKeepDay(from, months, day) : limit + 1;
      }
      TDateTime periodEnd = next;
      if (next > limit && DateColumn(c_.EndDate) == limit) periodEnd = limit;
      // A period beyond the limit is not due; one that starts on the limit (the last period
      // ended there already) has no days.
      if (periodEnd > limit || periodEnd <= from) break;
      // Without postings or rates nothing earns interest.
      if (!ratesReady) ratesReady = !ledger.Rows.empty() && PrepareRates();
      const double interest = *ratesReady ? LedgerInterest(ledger, from + 1, periodEnd) : 0;
      // The interest row of the period end, when there is one.
      const size_t found = ledger.FindInterest(periodEnd);
      if (interest > 0) {
        const double amount = LuRoundTo(interest, 2);
        size_t at = Ledger::kNone;
        if (found == Ledger::kNone) {
          Ledger::Row row;
          row.Date = periodEnd;
          row.Interest = true;
          at = ledger.Insert(row);
        } else if (!ledger.Rows[found].UserDef &&
                   LuRoundTo(ledger.Rows[found].Amount, 2) != amount) {
          at = found;
        }
        if (at != Ledger::kNone) {
          Ledger::Row& row = ledger.Rows[at];
          row.Kind = 4;
          row.Amount = amount;
          row.Balance = LuRoundTo(ledger.BalanceBefore(at) + amount, 2);
          ledger.Repost(at + 1);
          touched(periodEnd);
        }
      } else if (found != Ledger::kNone && !ledger.Rows[found].UserDef) {
        // No interest any more: the generated row goes, the rows after it follow.
        ledger.Remove(found);
        ledger.Repost(ledger.LowerBound(periodEnd));
        touched(periodEnd);
      }
      from = next;
    }
    if (next != interestDate) ledger.NewInterestDate = next;
  }
  if (firstYear > 0 && lastYear > 0) {
    wrotePostings_ = true;
    ledger.Marks.emplace_back(firstYear, lastYear);
  }
}

void LuPersLaufkonto::WriteLedger(Ledger& ledger) {
  ledger.Settle(ledger.Rows.size());
  std::vector<size_t> made;
  std::vector<size_t> changed;
  for (size_t i = 0; i < ledger.Rows.size(); ++i) {
    const Ledger::Row& row = ledger.Rows[i];
    if (!row.Stored) {
      made.push_back(i);
    } else if (row.Amount != row.Before.Amount || row.Balance != row.Before.Balance ||
               row.Kind != row.Before.Kind) {
      changed.push_back(i);
    }
  }
  const bool rowsWritten = ledger.SavingsDeletedFrom > 0 || ledger.InterestDeletedFrom > 0 ||
                           !ledger.DeletedKeys.empty() || !made.empty() || !changed.empty();
  const bool interestDateMoved =
      ledger.NewInterestDate && *ledger.NewInterestDate != DateColumn(c_.InterestDate);
  const bool datesMoved = ledger.NewSavingsDate || interestDateMoved;
  if (!rowsWritten && !datesMoved && ledger.Marks.empty()) {
    if (ledger.Transaction) {
      // A transaction begun with the read and left without a write (its keys given back) changes
      // nothing: the postings read in it stand as read.
      const int key = CurrentKey();
      const bool stand =
          ledger.Transaction->Owns() && umsaetze_ != nullptr && GetUmsaetze().HoldsReadRowsOf(key);
      ledger.Transaction->Commit();
      if (stand) GetUmsaetze().NoteRowsReadFor(key);
    }
    return;
  }
  LuPersLaufkontoUmsatz& postings = GetUmsaetze();
  const auto& p = c_.Postings;
  // Kept for the group's one write (KeepWritesIn) when nothing was deleted: a DELETE goes at
  // once, and the rows after it go as they always went. A row the post would refuse (no right
  // to edit it, an archive that may hold it) goes through its post as well, which refuses it;
  // so does a row without an interest date, which a holding's post may fill in (a contract's
  // first year end).
  LuLaufkontoGroupWrites* const keep =
      keptWrites_ != nullptr && TaxValuesOnly() && !UsesEndReminder() && !InTransaction &&
              DateColumn(c_.InterestDate) > 0 && !postings.InTransaction &&
              (Rights & drEdit) != 0 && !ArchiveActive && ledger.SavingsDeletedFrom <= 0 &&
              ledger.InterestDeletedFrom <= 0 && ledger.DeletedKeys.empty()
          ? keptWrites_
          : nullptr;
  // The keys are drawn inside the transaction: a draw of its own would be a commit of its own.
  // The holding's guard goes in front of the first write: with the group's kept writes, else
  // with the catch-up's next statement.
  if (keep != nullptr && ledger.Guard == 0) {
    ledger.Begin();
    if (rowsWritten) keep->KeepGuard(*this, CurrentKey(), GuardCondition());
  } else {
    BeginWrites(ledger);
    if (rowsWritten && ledger.Guard != 0) {
      GetAppManager()->Connection->BeforeCommit<LuCatchUpGuards>().Add(
          ledger.Guard, c_.Table, 1, std::to_string(CurrentKey()));
    }
  }
  if (ledger.SavingsDeletedFrom > 0) DeleteGenerated(p.Savings, ledger.SavingsDeletedFrom);
  if (ledger.InterestDeletedFrom > 0) DeleteGenerated(p.Interest, ledger.InterestDeletedFrom);
  for (int key : ledger.DeletedKeys) postings.DeleteComputed(key);
  if (!made.empty()) {
    // One block of keys, handed out in the order the rows were made.
    std::sort(made.begin(), made.end(),
              [&](size_t a, size_t b) { return ledger.Rows[a].Order < ledger.Rows[b].Order; });
    const int count = static_cast<int>(made.size());
    const int first = LuTakeNewKeys(p.Table, count);
    for (int k = 0; k < count; ++k) ledger.Rows[made[static_cast<size_t>(k)]].Key = first + k;
  }
  // The rows' statements are held: they travel with the holding's next dates, else with the
  // COMMIT of the catch-up's own transaction, or they go at the end of the catch-up.
  uint64_t held = 0;
  if (rowsWritten) {
    // The whole account in its order, each row with its write: new rows inserted, changed ones
    // updated, kept ones as they are, and those that went no longer there.
    using Write = LuPersLaufkontoUmsatz::ComputedWrite;
    std::vector<LuPersLaufkontoUmsatz::ComputedPosting> account(ledger.Rows.size());
    for (size_t i = 0; i < ledger.Rows.size(); ++i) account[i].Posting = ledger.Rows[i];
    for (size_t i : made) account[i].Write = Write::kInsert;
    for (size_t i : changed) account[i].Write = Write::kUpdate;
    held = postings.WriteComputed(CurrentKey(), account, keep);
  }
  // The dates after the rows: a post of the holding before them would read its postings again.
  if (datesMoved && keep != nullptr) {
    KeepDates(*keep, ledger.NewSavingsDate,
              interestDateMoved ? ledger.NewInterestDate : std::optional<TDateTime>());
  } else if (datesMoved) {
    TValueRestorer generating(Generating, true);
    // In the catch-up's own transaction the row's UPDATE travels with the COMMIT (and the rows'
    // statements before it); its failure reaches the COMMIT, which undoes the catch-up whole.
    TValueRestorer mayWait(RowStatementMayWait, ledger.Transaction->Owns());
    Edit();
    if (ledger.NewSavingsDate) SetDateColumn(c_.SavingsDate, *ledger.NewSavingsDate);
    if (interestDateMoved) SetDateColumn(c_.InterestDate, *ledger.NewInterestDate);
    Post();
  }
  if (held != 0 && !ledger.Transaction->Owns()) postings.SendComputed(held);
  try {
    // The account's person only when there is something to mark.
    if (!ledger.Marks.empty() && MarksAssessments()) {
      const int person = GetAccountPersonId();
      for (const auto& [firstYear, lastYear] : ledger.Marks) {
        MarkTaxYearRange(person, firstYear, lastYear);
      }
    }
    ledger.Transaction->Commit();
  } catch (const ESqlError& e) {
    // The rows' and the dates' statements went with these (the COMMIT at the latest): their
    // failure is passed on as a post passes on its own, with the server's number.
    if (TraceLevel >= 1) WriteTrace(e.Message());
    PassOn(e);
  }
  if (rowsWritten) KeepShown(ledger);
}

void LuPersLaufkonto::BeginWrites(Ledger& ledger) {
  if (ledger.Transaction) return;
  ledger.Begin();
  ledger.Guard = HoldGuard(c_.Table, c_.InterestDate, GuardCondition());
}

std::string LuPersLaufkonto::GuardCondition() const {
  std::string condition = c_.Key + " = " + std::to_string(CurrentKey());
  for (const std::string* column : {&c_.InterestDate, &c_.SavingsDate}) {
    if (column->empty()) continue;
    const TField& field = FieldByName(*column);
    condition +=
        " AND " + *column +
        (field.IsNull() ? std::string(" IS NULL") : " = " + CStmt::FormatValue(field.Value()));
  }
  return condition;
}

void LuPersLaufkonto::KeepDates(LuLaufkontoGroupWrites& writes,
                                const std::optional<TDateTime>& savingsDate,
                                const std::optional<TDateTime>& interestDate) {
  // The row takes its new dates as its post would store them, without a statement of its own:
  // the post of a generated date runs no rule and writes nothing else (no follow-up is kept).
  std::vector<std::pair<std::string, TDateTime>> dates;
  if (savingsDate) dates.emplace_back(c_.SavingsDate, *savingsDate);
  if (interestDate) dates.emplace_back(c_.InterestDate, *interestDate);
  TValueRestorer generating(Generating, true);
  AsInternal([&] {
    Edit();
    for (const auto& [column, value] : dates) SetDateColumn(column, value);
    Post();
  });
  NotifyChange(ckUpdateRow, InTransaction);
  writes.KeepDates(*this, CurrentKey(), dates);
}

void LuPersLaufkonto::KeepShown(const Ledger& ledger) {
  // Inside a client-side transaction the rows wait for its commit: what the holding shows is
  // read from the database at its next use.
  if (GetUmsaetze().InTransaction) {
    ForgetShown();
    return;
  }
  // The account as written is what the kind's view and the sum paid in would read now: the
  // latest posting by date, then key, and the amounts of the kinds other than interest (4, 7)
  // and 3, a Null kind counting as none.
  const Ledger::Row* latest = nullptr;
  double paidIn = 0;
  for (const Ledger::Row& row : ledger.Rows) {
    if (latest == nullptr || row.Date > latest->Date ||
        (row.Date == latest->Date && row.Key > latest->Key)) {
      latest = &row;
    }
    if (row.KindKnown && row.Kind != 4 && row.Kind != 7 && row.Kind != 3) paidIn += row.Amount;
  }
  const int key = CurrentKey();
  shownBalance_ = {key, true, latest != nullptr ? latest->Balance : 0.0};
  shownPaidIn_ = {key, true, LuRoundTo(paidIn, 2)};
}

void LuPersLaufkonto::DeleteGenerated(const std::string& flagColumn, TDateTime from) {
  const auto& p = c_.Postings;
  std::unique_ptr<CDbTable> rows = PostingsQuery();
  CStmt& stmt = *rows->Stmt;
  LuAddLiteralCondition(stmt, rows->TableAlias, p.Date, ">=", Variant::FromDateTime(DateOf(from)));
  LuAddLiteralCondition(stmt, rows->TableAlias, flagColumn, "=", Variant(1));
  LuAddLiteralCondition(stmt, rows->TableAlias, p.UserDef, "=", Variant(0));
  rows->DeleteAll();
}

double LuPersLaufkonto::CalcInterest(TDateTime from, TDateTime to) {
  LuPersLaufkontoUmsatz& postings = GetUmsaetze();
  if (!postings.Active() || postings.IsEmpty()) return 0;
  if (!PrepareRates()) return 0;
  Ledger ledger;
  ReadLedger(ledger);
  return LedgerInterest(ledger, DateOf(from), DateOf(to));
}

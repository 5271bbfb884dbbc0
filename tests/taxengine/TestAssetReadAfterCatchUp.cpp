// A group's first recalculation, whose holdings catch up (deposits and building-savings contracts
// write their postings in the group's transaction): the holdings are still read ahead in one
// statement per person, never detail by detail, and they sum to what a later recalculation with
// nothing to catch up reads. The trace shows the read-ahead's statement as the server ran it, and
// the objects' SELECTs served from its rows as served from memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "domain/LuGlobalFunctions.h"
#include "framework/CAppManaging.h"
#include "framework/CDbReadAhead.h"
#include "framework/GlobalFunctions.h"
#include "platform/base/ScopeGuard.h"
#include "platform/sql/SQLConnection.h"
#include "platform/sql/SQLQuery.h"
#include "platform/sql/SqlDriver.h"
#include "taxengine/LuPersEstAssetManager.h"
#include "taxengine/LuRecalcGroup.h"
#include "tests/domain/TestDomainFixture.h"
#include "tests/support/AllKindsPersons.h"

namespace {

constexpr int kPersons = 3;
// The tables of the holdings' details (and of the holdings, which a detail may read as well).
constexpr const char* kDetailTables[] = {
    "FROM LuPersKto ",   "FROM LuPersBankanlage",        "FROM LuPersBSV",
    "FROM LuPersKredit", "FROM LuPersVersicherungAusz ", "FROM LuPersVersZuPersKredit ",
    "FROM LuPersGFonds", "FROM LuPersImmoZuPersKredit ", "FROM LuPersWertpapierUmsatz "};

class AssetReadAfterCatchUpTest : public DomainFixture {
 protected:
  static void SetUpTestSuite() { SetUpPersons("assetcatchup"); }

  // The catalogues and the persons with their holdings of every kind, in the database `name`.
  static void SetUpPersons(const char* name) {
    SetUpSuite(name);
    if (!TestDatabaseAnswers()) return;
    Db().Execute(kAllKindsCatalogueSql);
    for (const std::string& sql :
         AllKindsPersonsSql(1, kPersons, [](int p) { return 30000 + 170LL * p; })) {
      Db().Execute(sql);
    }
    Db().Execute(
        "UPDATE BsNumberInc SET BsNumberIncValue = GREATEST(COALESCE(BsNumberIncValue, 0), "
        "1000000)");
  }

  void SetUp() override {
    DomainFixture::SetUp();
    if (IsSkipped() || HasFailure()) return;
    connection_ = GetAppManager()->Connection.get();
    connection_->SetStatementTrace([this](std::string_view sql) { sent_.emplace_back(sql); });
  }

  void TearDown() override {
    if (connection_ != nullptr) connection_->SetStatementTrace(nullptr);
    DomainFixture::TearDown();
  }

  // One group of every person in one server transaction, as Levyguard's worker runs it with the
  // asset manager it keeps: every position of 2009 for each person, by person; committed, or
  // rolled back with what the catch-ups wrote.
  // With `claimed` the worker has claimed every person's assessment: their catch-ups may run
  // ahead of their rounds.
  // `beforeEnd` runs just before the COMMIT or ROLLBACK, inside the group's transaction.
  std::map<int, std::vector<double>> RecalculateGroup(
      LuPersEstAssetManager& manager, bool commit = true, bool claimed = false,
      const std::function<void()>& beforeEnd = nullptr) {
    std::map<int, std::vector<double>> sums;
    std::vector<int> persons;
    for (int p = 1; p <= kPersons; ++p) persons.push_back(p);
    LuRecalcGroup group(persons);
    if (claimed) group.NoteClaimedPersons(persons);
    manager.JoinGroup(&group);
    connection_->StartTransaction();
    for (int p : persons) {
      manager.SetPerson(0);
      manager.SetPerson(p);
      for (int position = 0; position < 256; ++position) {
        sums[p].push_back(manager.GetTaxValue(position, 2009));
      }
    }
    if (beforeEnd) beforeEnd();
    commit ? connection_->Commit() : connection_->Rollback();
    manager.JoinGroup(nullptr);
    return sums;
  }

  // The statements sent that read the holdings ahead, and the SELECTs of a single holding's
  // details by key.
  std::pair<int, std::vector<std::string>> Reads() const {
    int ahead = 0;
    std::vector<std::string> byKey;
    for (const std::string& sql : sent_) {
      if (sql.find("qm_node") != std::string::npos) {
        // The holdings' read, which begins with a root's member, joined with the other persons
        // when it reads for several (not that of a detail made later, which joins its holding).
        if ((sql.rfind("SELECT 0 AS qm_node", 0) == 0 ||
             sql.rfind("SELECT qm_v.n AS qm_node", 0) == 0) &&
            sql.find("LuPersEASonst") != std::string::npos) {
          ++ahead;
        }
        continue;
      }
      if (sql.rfind("SELECT", 0) != 0) continue;
      for (const char* table : kDetailTables) {
        if (sql.find(table) != std::string::npos) byKey.push_back(sql);
      }
    }
    return {ahead, byKey};
  }

  // The SELECTs of the kinds themselves (not of their details) in the trace, in their order, each
  // from its first line to what follows it (a blank line, its time or that it was served).
  static std::vector<std::string> KindSelects(const std::string& trace) {
    std::vector<std::string> selects;
    const std::string served = std::string("\r\n") + CDbReadAhead::kServedTraceLine;
    for (size_t at = trace.find("\r\nSELECT "); at != std::string::npos;
         at = trace.find("\r\nSELECT ", at + 1)) {
      const size_t end = std::min(
          {trace.find("\r\n\r\n", at + 2), trace.find(served, at), trace.find("\r\nTime=", at)});
      const std::string sql = trace.substr(at + 2, end - at - 2);
      if (sql.find("qm_node") != std::string::npos) continue;
      for (const std::string& name : LuPersEstAssetManager::KindClassNames()) {
        if (sql.find("\r\nFROM " + name + " ") != std::string::npos) selects.push_back(sql);
      }
    }
    return selects;
  }

  TSQLConnection* connection_ = nullptr;
  std::vector<std::string> sent_;
};

TEST_F(AssetReadAfterCatchUpTest, CatchUpsLeaveOneReadPerPersonAndTheSameSums) {
  // The postings the catch-up writes: none yet, so the first group writes them.
  const auto postings = [] {
    return Db().Scalar(
        "SELECT (SELECT COUNT(*) FROM LuPersBankanlageUmsatz) + (SELECT COUNT(*) "
        "FROM LuPersBSVUmsatz)");
  };
  const auto before = postings();
  // A worker's manager has made the objects the holdings create on first use, and learnt the
  // columns of their statements, in passes before: here one rolled back.
  LuPersEstAssetManager manager;
  RecalculateGroup(manager, /*commit=*/false);
  ASSERT_EQ(postings(), before);
  sent_.clear();
  const std::map<int, std::vector<double>> first = RecalculateGroup(manager);
  ASSERT_NE(postings(), before) << "the fixture's holdings did not catch up";
  const auto [ahead, byKey] = Reads();
  // The group's read; after the first person's catch-up wrote, each other person's holdings
  // once more, each in one statement.
  EXPECT_GE(ahead, 1) << ahead;
  EXPECT_LE(ahead, kPersons) << ahead;
  EXPECT_TRUE(byKey.empty()) << byKey.size() << " detail reads, the first: " << byKey.front();

  // Nothing left to catch up: the group's one read serves every person, and the sums are those
  // the catch-up's own recalculation found.
  sent_.clear();
  const std::map<int, std::vector<double>> again = RecalculateGroup(manager);
  const auto [steadyAhead, steadyByKey] = Reads();
  EXPECT_EQ(steadyAhead, 1);
  EXPECT_TRUE(steadyByKey.empty()) << steadyByKey.front();
  EXPECT_EQ(first, again);
}

// The statements sent that begin with `head`.
int Sent(const std::vector<std::string>& sent, const std::string& head) {
  return static_cast<int>(std::count_if(
      sent.begin(), sent.end(), [&](const std::string& sql) { return sql.rfind(head, 0) == 0; }));
}

// A catch-up's guard: "UPDATE t SET c = c WHERE ...", which changes no value.
bool IsGuard(const std::string& sql) {
  const size_t set = sql.find(" SET ");
  if (sql.rfind("UPDATE ", 0) != 0 || set == std::string::npos) return false;
  const size_t at = set + 5;
  const std::string column = sql.substr(at, sql.find(' ', at) - at);
  return sql.compare(at, 2 * column.size() + 10, column + " = " + column + " WHERE ") == 0;
}

// The same persons in a database of their own, whose holdings no other test catches up.
class CatchUpAheadTest : public AssetReadAfterCatchUpTest {
 protected:
  static void SetUpTestSuite() { SetUpPersons("assetcatchupahead"); }
};

TEST_F(CatchUpAheadTest, ClaimedPersonsCatchUpFirstAndTheirRoundsReadOnce) {
  // The catch-ups' writes of a group, and whether a holding or a detail is read after the last of
  // them other than by the group's one read of every person.
  struct Seen {
    std::vector<std::string> Writes;
    int AheadAfter = 0;
    std::vector<std::string> ReadAfter;
  };
  const auto seen = [this] {
    Seen out;
    size_t last = 0;
    for (size_t i = 0; i < sent_.size(); ++i) {
      const std::string& sql = sent_[i];
      if ((sql.rfind("INSERT INTO LuPers", 0) == 0 || sql.rfind("UPDATE LuPers", 0) == 0) &&
          !IsGuard(sql)) {
        out.Writes.push_back(sql);
        last = i + 1;
      }
    }
    for (size_t i = last; i < sent_.size(); ++i) {
      const std::string& sql = sent_[i];
      if (sql.find("qm_node") != std::string::npos) {
        if (sql.find("LuPersEASonst") != std::string::npos) ++out.AheadAfter;
        continue;
      }
      if (sql.rfind("SELECT", 0) != 0) continue;
      for (const char* table : kDetailTables) {
        if (sql.find(table) != std::string::npos) out.ReadAfter.push_back(sql);
      }
      for (const std::string& name : LuPersEstAssetManager::KindClassNames()) {
        if (sql.find("FROM " + name + " ") != std::string::npos) out.ReadAfter.push_back(sql);
      }
    }
    return out;
  };
  LuPersEstAssetManager manager;
  RecalculateGroup(manager, /*commit=*/false);
  // Each person catching up at its own opening, and every person's catch-up ahead of the rounds:
  // the same writes and the same sums, both rolled back.
  sent_.clear();
  const std::map<int, std::vector<double>> own = RecalculateGroup(manager, /*commit=*/false);
  const Seen atOwnOpening = seen();
  ASSERT_FALSE(atOwnOpening.Writes.empty()) << "the fixture's holdings did not catch up";
  sent_.clear();
  const std::map<int, std::vector<double>> ahead =
      RecalculateGroup(manager, /*commit=*/false, /*claimed=*/true);
  const Seen runAhead = seen();
  // Written together: each table the catch-ups at their own openings wrote, once.
  const auto tablesOf = [](const std::vector<std::string>& writes) {
    std::vector<std::string> tables;
    for (const std::string& sql : writes) {
      tables.push_back(sql.substr(0, sql.find_first_of("( \r", 12)));
    }
    std::sort(tables.begin(), tables.end());
    return tables;
  };
  std::vector<std::string> written = tablesOf(atOwnOpening.Writes);
  written.erase(std::unique(written.begin(), written.end()), written.end());
  EXPECT_EQ(tablesOf(runAhead.Writes), written);
  EXPECT_EQ(own, ahead);
  // After the last catch-up one read of every person's holdings serves all the rounds.
  EXPECT_EQ(runAhead.AheadAfter, 1);
  EXPECT_TRUE(runAhead.ReadAfter.empty())
      << runAhead.ReadAfter.size() << " reads, the first: " << runAhead.ReadAfter.front();
}

// The rows of the running accounts and their holdings' dates as the group's transaction sees
// them (read on its own connection), each posting with its holding, date, amount, balance, kind
// and flags in the order of the account; and the keys of the postings new since `below`, each
// with its table.
struct StoredAccounts {
  std::vector<std::string> Rows;
  std::vector<std::string> NewKeys;
};

StoredAccounts ReadAccounts(TSQLConnection& connection, int below) {
  StoredAccounts stored;
  // `columns` values of each row, the first a posting's key (not listed: keys differ with their
  // draws) when `posting`.
  std::string table;
  const auto read = [&](const std::string& sql, size_t columns, bool posting) {
    TSQLQuery query(&connection);
    query.SetSQL(sql);
    query.ReadForward([&](const SqlRowView& row) {
      std::string line;
      for (size_t c = posting ? 1 : 0; c < columns; ++c) {
        if (!line.empty()) line += ' ';
        line += row.Values[c] == nullptr ? std::string("NULL")
                                         : std::string(row.Values[c], row.Lengths[c]);
      }
      stored.Rows.push_back(line);
      if (posting && row.Values[0] != nullptr) {
        const std::string key(row.Values[0], row.Lengths[0]);
        if (std::stoi(key) > below) stored.NewKeys.push_back(table + " " + key);
      }
    });
  };
  for (const char* name : {"LuPersBankanlageUmsatz", "LuPersBSVUmsatz"}) {
    table = name;
    // The key, the holding, date, amount, balance, kind and the three flags, then the table.
    read("SELECT u.*, '" + table + "' FROM " + table + " u ORDER BY 2, 3, 1", 10, true);
  }
  read(
      "SELECT 'D', LuPersBankAnlId, LuPersBankAnlSpardatum, LuPersBankAnlZinsdatum FROM "
      "LuPersBankanlage ORDER BY 2",
      4, false);
  read("SELECT 'B', LuPersBSVId, LuPersBSVZinsdatum FROM LuPersBSV ORDER BY 2", 3, false);
  return stored;
}

TEST_F(CatchUpAheadTest, TheGroupsOneWriteStoresWhatEachPersonsOwnCatchUpStored) {
  constexpr int kCounterStart = 1000000;
  LuPersEstAssetManager manager;
  RecalculateGroup(manager, /*commit=*/false);
  const StoredAccounts before = ReadAccounts(*connection_, kCounterStart);
  StoredAccounts own;
  StoredAccounts ahead;
  RecalculateGroup(manager, /*commit=*/false, /*claimed=*/false,
                   [&] { own = ReadAccounts(*connection_, kCounterStart); });
  ASSERT_FALSE(own.NewKeys.empty()) << "the fixture's holdings did not catch up";
  sent_.clear();
  RecalculateGroup(manager, /*commit=*/false, /*claimed=*/true,
                   [&] { ahead = ReadAccounts(*connection_, kCounterStart); });
  // Every posting with its balance, and every holding's next dates, as each person's own
  // catch-up stored them; the keys new, from the counter, each once.
  EXPECT_EQ(ahead.Rows, own.Rows);
  EXPECT_NE(own.Rows, before.Rows);
  EXPECT_EQ(ahead.NewKeys.size(), own.NewKeys.size());
  std::vector<std::string> keys = ahead.NewKeys;
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(std::adjacent_find(keys.begin(), keys.end()), keys.end());
  // In one statement per table: the postings of every person's holdings in one INSERT, the
  // holdings' next dates in one UPDATE, in front of them one guard per holdings table for every
  // holding whose catch-up wrote postings; their keys from one draw per postings table.
  std::vector<std::string> guards;
  std::copy_if(sent_.begin(), sent_.end(), std::back_inserter(guards), IsGuard);
  for (const char* head : {"INSERT INTO LuPersBankanlageUmsatz ", "INSERT INTO LuPersBSVUmsatz ",
                           "UPDATE LuPersBankanlage SET ", "UPDATE LuPersBSV SET "}) {
    EXPECT_EQ(Sent(sent_, head) - Sent(guards, head), 1) << head;
  }
  EXPECT_EQ(Sent(guards,
                 "UPDATE LuPersBankanlage SET LuPersBankAnlZinsdatum = "
                 "LuPersBankAnlZinsdatum WHERE (LuPersBankAnlId = "),
            1);
  EXPECT_EQ(Sent(guards,
                 "UPDATE LuPersBSV SET LuPersBSVZinsdatum = LuPersBSVZinsdatum WHERE "
                 "(LuPersBSVId = "),
            1);
  EXPECT_EQ(guards.size(), 2u);
  EXPECT_EQ(std::count_if(sent_.begin(), sent_.end(),
                          [](const std::string& sql) {
                            return sql.rfind("UPDATE", 0) == 0 &&
                                   sql.find("BsNumberInc") != std::string::npos;
                          }),
            2);
}

TEST_F(CatchUpAheadTest, AFailedGroupWriteReachesTheCallerWithItsNumberAndLeavesNothing) {
  LuPersEstAssetManager manager;
  RecalculateGroup(manager, /*commit=*/false);
  const StoredAccounts before = ReadAccounts(*connection_, 0);
  // The building-savings postings' counter hands out keys the fixture's rows hold: the group's
  // INSERT of them fails, after every person's catch-up.
  Db().Execute(
      "UPDATE BsNumberInc SET BsNumberIncValue = 0 WHERE BsNumberIncName = 'LuPersBSVUmsatz'");
  int number = 0;
  sent_.clear();
  try {
    RecalculateGroup(manager, /*commit=*/true, /*claimed=*/true);
  } catch (const Exception& e) {
    number = e.Code().Number;
    connection_->Rollback();
    manager.JoinGroup(nullptr);
  }
  const std::string counter =
      Db().Scalar(
              "SELECT BsNumberIncValue FROM BsNumberInc WHERE BsNumberIncName = 'LuPersBSVUmsatz'")
          .value_or("");
  Db().Execute(
      "UPDATE BsNumberInc SET BsNumberIncValue = 1000000 WHERE BsNumberIncName = "
      "'LuPersBSVUmsatz'");
  EXPECT_EQ(number, 1062);
  EXPECT_EQ(Sent(sent_, "INSERT INTO LuPersBSVUmsatz "), 1);
  // Nothing of any person's catch-up stayed, nor the counter's raise.
  EXPECT_EQ(ReadAccounts(*connection_, 0).Rows, before.Rows);
  EXPECT_EQ(counter, "0");
}

TEST_F(CatchUpAheadTest, WithTheChangeLogOnTheGroupsWriteLogsEachRowAsItsPostWould) {
  constexpr int kCounterStart = 1000000;
  TScopeExit restore([] {
    WriteTextFile(folder_->File("registry.ini"), "[Software\\Quillmark]\nTraceLevel=1\n");
    ResetChangeLogSettings();
  });
  WriteTextFile(folder_->File("registry.ini"),
                "[Software\\Quillmark]\nTraceLevel=1\nChangeLogActive=1\n");
  ResetChangeLogSettings();
  // The rows the change log holds in the group's transaction: table, kind of change and key, a
  // posting's new key as "new" (the keys differ with their draws), in order.
  const auto logged = [this] {
    std::vector<std::string> rows;
    TSQLQuery query(connection_);
    query.SetSQL(
        "SELECT BsChangeLogTable, BsChangeLogState, BsChangeLogTableId FROM BsChangeLog WHERE "
        "BsChangeLogTable LIKE 'LuPersB%'");
    query.ReadForward([&](const SqlRowView& row) {
      std::string line;
      for (int c = 0; c < 3; ++c) {
        std::string value =
            row.Values[c] == nullptr ? "NULL" : std::string(row.Values[c], row.Lengths[c]);
        if (c == 2 && std::stoll(value) > kCounterStart) value = "new";
        line += (c > 0 ? " " : "") + value;
      }
      rows.push_back(line);
    });
    std::sort(rows.begin(), rows.end());
    return rows;
  };
  Db().Execute("DELETE FROM BsChangeLog");
  LuPersEstAssetManager manager;
  RecalculateGroup(manager, /*commit=*/false);
  std::vector<std::string> own;
  std::vector<std::string> ahead;
  RecalculateGroup(manager, /*commit=*/false, /*claimed=*/false, [&] { own = logged(); });
  RecalculateGroup(manager, /*commit=*/false, /*claimed=*/true, [&] { ahead = logged(); });
  // Each new posting inserted and each holding updated, as each person's own catch-up logs them.
  ASSERT_FALSE(own.empty());
  EXPECT_EQ(ahead, own);
  EXPECT_NE(std::find(own.begin(), own.end(), "LuPersBSV 1 1"), own.end()) << own.front();
}

TEST_F(AssetReadAfterCatchUpTest, ANewManagersFirstGroupReadsNoDetailByKey) {
  // The holdings make their details on first use, after the group's read: each detail is then
  // read once for every holding of the group, never holding by holding. The trace tells the
  // objects' SELECTs the server ran (a time follows) from those served.
  LuPersEstAssetManager manager;
  ClearTrace();
  sent_.clear();
  RecalculateGroup(manager, /*commit=*/false);
  EXPECT_EQ(Reads().first, 1);
  const std::string trace = Trace();
  std::vector<std::string> byKey;
  for (size_t at = trace.find("\r\n\r\nTime="); at != std::string::npos;
       at = trace.find("\r\n\r\nTime=", at + 1)) {
    const size_t start = trace.rfind("SELECT ", at);
    const std::string sql = trace.substr(start, at - start);
    if (sql.find("qm_node") != std::string::npos || sql.find("\r\nWHERE ") == std::string::npos) {
      continue;
    }
    for (const char* table : kDetailTables) {
      if (sql.find(table) != std::string::npos) byKey.push_back(sql);
    }
  }
  EXPECT_TRUE(byKey.empty()) << byKey.size() << " detail reads, the first: " << byKey.front();
}

TEST_F(AssetReadAfterCatchUpTest, TheTraceShowsTheReadTheServerRanAndWhatCameFromMemory) {
  LuPersEstAssetManager manager;
  manager.SetPerson(0);
  manager.SetPerson(1);
  ClearTrace();
  manager.GetTaxValue(7, 2009);  // other income: the first use reads every kind ahead
  const std::string trace = Trace();
  // The statement the server received, with its values and its time.
  const size_t read = trace.find("SELECT 0 AS qm_node, ");
  ASSERT_NE(read, std::string::npos) << trace;
  const size_t values = trace.find("\r\nWerte: ", read);
  ASSERT_NE(values, std::string::npos) << trace;
  EXPECT_EQ(trace.find("\r\n", values + 2), trace.find("\r\nTime=", values + 2)) << trace;
  // The kind's own SELECT, served from those rows: marked as such, not timed as if it ran.
  const std::string own =
      "FROM LuPersEASonst LuPersEASonst\r\nWHERE LuPersEASonst.LuPersEASonstPersId = 1\r\n\r\n";
  EXPECT_EQ(CountOccurrences(own + CDbReadAhead::kServedTraceLine, trace), 1) << trace;
  EXPECT_EQ(CountOccurrences(own + "Time=", trace), 0) << trace;
  // Every line that says "Time=" follows a statement the server got: the read, the reads of the
  // details the holdings make on first use (each once, for all of its masters' rows), and the
  // objects' own SELECTs that were not served (the rows that are no holding's).
  // (A derived table of several restrictions has UNION ALLs of its own, on one line.)
  const int reads =
      CountOccurrences(" AS qm_node, ", trace) - CountOccurrences("\r\nUNION ALL\r\n", trace);
  const int ownSelects = CountOccurrences("\r\nSELECT LuParam.", trace) +
                         CountOccurrences("\r\nSELECT * \r\n", trace) +
                         CountOccurrences("\r\nSELECT LuPers", trace);
  EXPECT_GE(reads, 1);
  EXPECT_EQ(CountOccurrences("\r\nTime=", trace),
            reads + ownSelects - CountOccurrences(CDbReadAhead::kServedTraceLine, trace))
      << trace;
}

// The group as an object: what a group read stands for the group's own persons while it lasts and
// for nobody else; a next group, a group begun again after its rollback and a group of another
// thread read anew.
class RecalcGroupTest : public AssetReadAfterCatchUpTest {
 protected:
  void SetUp() override {
    AssetReadAfterCatchUpTest::SetUp();
    if (IsSkipped() || HasFailure()) return;
    // The holdings' catch-ups written and committed before: a catch-up that writes would make
    // the others' rows read again, which is not what these tests look at.
    LuPersEstAssetManager manager;
    RecalculateGroup(manager);
  }
  // Person `person`'s holdings summed as a recalculation of the manager's group asks for them;
  // the holdings' reads ahead this sent.
  int ReadsFor(LuPersEstAssetManager& manager, int person) {
    sent_.clear();
    manager.SetPerson(0);
    manager.SetPerson(person);
    for (int position = 0; position < 256; ++position) manager.GetTaxValue(position, 2009);
    manager.SetPerson(0);
    return Reads().first;
  }
};

TEST_F(RecalcGroupTest, AGroupReadsItsPersonsOnceAndAnyOtherGroupReadsAnew) {
  LuPersEstAssetManager manager;
  connection_->StartTransaction();
  // Two groups in a row: each reads its persons' holdings once, at its first person.
  for (int round = 0; round < 2; ++round) {
    LuRecalcGroup group({1, 2});
    manager.JoinGroup(&group);
    EXPECT_EQ(ReadsFor(manager, 1), 1) << "group " << round;
    EXPECT_EQ(ReadsFor(manager, 2), 0) << "group " << round;
    EXPECT_EQ(ReadsFor(manager, 1), 0) << "group " << round;  // the person's next assessment
    // Begun again after a rollback to its savepoint: nothing read before stands.
    group.Restart();
    EXPECT_EQ(ReadsFor(manager, 2), 1) << "group " << round;
    EXPECT_EQ(ReadsFor(manager, 1), 0) << "group " << round;
    manager.JoinGroup(nullptr);
  }
  // Outside a group every round reads anew.
  EXPECT_GE(ReadsFor(manager, 1), 1);
  EXPECT_GE(ReadsFor(manager, 1), 1);
  connection_->Rollback();
}

TEST_F(RecalcGroupTest, EachPersonsKindsOpenWithTheStatementsBuiltForThatPersonAlone) {
  // A manager of its own for each person: the statements its kinds build for that person.
  std::map<int, std::vector<std::string>> alone;
  for (int person = 1; person <= kPersons; ++person) {
    LuPersEstAssetManager fresh;
    ClearTrace();
    ReadsFor(fresh, person);
    alone[person] = KindSelects(Trace());
    ASSERT_EQ(alone[person].size(), LuPersEstAssetManager::KindClassNames().size()) << Trace();
  }
  // One manager through a group and then outside it, beginning with person 2, whose key is also
  // the securities' account type in the same statement: only the person's value changes from
  // one person to the next.
  LuPersEstAssetManager manager;
  LuRecalcGroup group({2, 3, 1});
  manager.JoinGroup(&group);
  connection_->StartTransaction();
  for (int person : {2, 3, 1}) {
    ClearTrace();
    ReadsFor(manager, person);
    EXPECT_EQ(KindSelects(Trace()), alone[person]) << "in the group, person " << person;
  }
  connection_->Rollback();
  manager.JoinGroup(nullptr);
  for (int person : {3, 2}) {
    ClearTrace();
    ReadsFor(manager, person);
    EXPECT_EQ(KindSelects(Trace()), alone[person]) << "alone, person " << person;
  }
}

TEST_F(RecalcGroupTest, TheCatalogueRowsBelowACatalogueAreReadOncePerGroup) {
  // Every person holds a share of property 1: its yearly income and costs are read at the
  // group's first person and stay for the others, but not for the next group.
  LuPersEstAssetManager manager;
  for (int round = 0; round < 2; ++round) {
    LuRecalcGroup group({1, 2, 3});
    manager.JoinGroup(&group);
    connection_->StartTransaction();
    LuPassCache pass;
    ClearTrace();
    for (int person = 1; person <= kPersons; ++person) ReadsFor(manager, person);
    EXPECT_EQ(CountOccurrences("\r\nFROM LuImmoEinnahmeAusgabe ", Trace()), 1) << round;
    connection_->Rollback();
    manager.JoinGroup(nullptr);
  }
}

TEST_F(RecalcGroupTest, GroupsOnTwoThreadsKeepTheirOwnPersons) {
  // A worker creates its group on its thread and runs the group's steps on the main thread: the
  // manager works in the group it was handed, wherever it runs, and a group on another thread
  // with other persons neither sees this one's reads nor lends it its own.
  LuPersEstAssetManager first;
  LuPersEstAssetManager second;
  std::unique_ptr<LuRecalcGroup> firstGroup;
  std::unique_ptr<LuRecalcGroup> secondGroup;
  std::thread([&] { firstGroup = std::make_unique<LuRecalcGroup>(std::vector<int>{1, 2}); }).join();
  std::thread([&] { secondGroup = std::make_unique<LuRecalcGroup>(std::vector<int>{3}); }).join();
  first.JoinGroup(firstGroup.get());
  second.JoinGroup(secondGroup.get());
  connection_->StartTransaction();
  int reads[4] = {};
  std::thread([&] { reads[0] = ReadsFor(first, 1); }).join();
  std::thread([&] { reads[1] = ReadsFor(second, 3); }).join();
  reads[2] = ReadsFor(first, 2);
  reads[3] = ReadsFor(second, 1);
  connection_->Rollback();
  EXPECT_EQ(reads[0], 1);  // persons 1 and 2
  EXPECT_EQ(reads[1], 1);  // person 3, the second group's own
  EXPECT_EQ(reads[2], 0);  // from the first group's read, though the second read since
  EXPECT_EQ(reads[3], 1);  // not of the second group: the first group's read serves it not
  first.JoinGroup(nullptr);
  second.JoinGroup(nullptr);
}

}  // namespace

// Reading a tree of table objects ahead in one statement against the private MariaDB server: the
// statement it sends, the rows the objects then take from memory (the same as the server gives
// them, in the same order), and everything that sends an object to the server again.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/CAppManaging.h"
#include "framework/CDbObjects.h"
#include "framework/CDbReadAhead.h"
#include "framework/CStatementDefinition.h"
#include "platform/sql/SQLConnection.h"
#include "platform/sql/kit/SqlDriverKit.h"
#include "tests/framework/TestCDbObjectsFixture.h"
#include "tests/support/SessionStatements.h"

namespace {

class DbReadAheadTest : public DbObjectsFixture {
 protected:
  void SetUp() override {
    DbObjectsFixture::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    Db().Execute(
        "INSERT INTO TC VALUES (11, 1, 'elf', NULL), (12, 1, 'zwoelf', 'm'), (21, 2, NULL, NULL)");
    connection_ = GetAppManager()->Connection.get();
    connection_->SetStatementTrace([this](std::string_view sql) { sent_.emplace_back(sql); });
    // Persons (TP) with their contracts (TC), the latest contract first.
    master_ = CDbTable::CreateForTable("TP", true, true);
    RestrictMaster("<=", 2);
    detail_ = CDbTable::CreateForTable("TC", true, true);
    detail_->Stmt->AddAttribute("TCId", true).AddItem(itColumn, "TC", Variant("TCId"));
    detail_->Stmt->AddSort("TCId", 1);
    master_->AddRelation(*detail_, Variant("TPId"), Variant("TPId"), "TC");
  }

  // The persons up to (or exactly) number n.
  void RestrictMaster(const char* op, int n) {
    master_->ClearRestrictions();
    if (master_->Stmt->FindAttribute("TPId") == nullptr) {
      master_->Stmt->AddAttribute("TPId", true).AddItem(itColumn, "TP", Variant("TPId"));
    }
    master_->Stmt->AddLiteralCondition("TPId", op, Variant(n));
  }

  void TearDown() override {
    if (connection_ != nullptr) connection_->SetStatementTrace(nullptr);
  }

  // Every row of the master and, for each, of the detail, as text.
  std::string Walk() {
    std::string rows;
    master_->Reopen();
    for (master_->First(); !master_->Eof(); master_->Next()) {
      rows += master_->FieldByName("TPName").AsString() + ":";
      for (detail_->First(); !detail_->Eof(); detail_->Next()) {
        rows += " " + detail_->FieldByName("TCId").AsString() + "/" +
                detail_->FieldByName("TCText").AsString() + "/" +
                detail_->FieldByName("TCMemo").AsString();
      }
      rows += ";";
    }
    return rows;
  }

  TSQLConnection* connection_ = nullptr;
  std::vector<std::string> sent_;
  std::unique_ptr<CDbTable> master_;
  std::unique_ptr<CDbTable> detail_;
};

TEST_F(DbReadAheadTest, OneStatementReadsTheTreeAndTheObjectsTakeTheSameRowsFromMemory) {
  const std::string direct = Walk();
  EXPECT_EQ(direct, "Erster: 12/zwoelf/m 11/elf/ 10/zehn/memo;Zweiter: 21// 20/zwanzig/;");
  master_->Close();
  detail_->Close();
  CDbReadAhead ahead;
  ahead.Read({master_.get()});
  EXPECT_EQ(ahead.NodeCount(), 2);
  sent_.clear();
  EXPECT_EQ(Walk(), direct);
  EXPECT_TRUE(sent_.empty()) << sent_.front();
}

TEST_F(DbReadAheadTest, TheStatementIsOneUnionOfTheObjectsOwnSelects) {
  // The columns are described once per statement form; the read itself is the union of the
  // values as text, each detail joined with its masters (a self relation, whose aliases would
  // clash, takes the master's keys through a sub-select instead: see the 64-bit case below). Its
  // compared numbers are parameters of a statement the session prepares once: reading other rows
  // sends the same text again.
  CDbReadAhead ahead;
  ahead.Read({master_.get()});
  const std::string text =
      "SELECT 0 AS qm_node, CAST(TP.TPId AS CHAR), CAST(TP.TPName AS CHAR), NULL, NULL "
      "FROM TP TP WHERE (TP.TPId <= ?)\r\n"
      "UNION ALL\r\n"
      "SELECT 1 AS qm_node, CAST(TC.TCId AS CHAR), CAST(TC.TPId AS CHAR), CAST(TC.TCText AS "
      "CHAR), CAST(TC.TCMemo AS CHAR) FROM TC TC, TP TP WHERE (TP.TPId <= ?) AND (TC.TPId = "
      "TP.TPId)";
  for (int n : {2, 1}) {
    SCOPED_TRACE(n);
    RestrictMaster("<=", n);
    sent_.clear();
    ahead.Read({master_.get()});
    ASSERT_EQ(sent_.size(), 1u);
    EXPECT_EQ(sent_[0], text);
    EXPECT_EQ(Walk(), n == 2 ? "Erster: 12/zwoelf/m 11/elf/ 10/zehn/memo;Zweiter: 21// 20/zwanzig/;"
                             : "Erster: 12/zwoelf/m 11/elf/ 10/zehn/memo;");
    EXPECT_EQ(sent_.size(), 1u) << sent_.back();
  }
  // What a statement gives apart from its WHERE is worked out once per object and form; a statement
  // that selects more is worked out anew (its columns, and the union's member with them).
  master_->AddAllFieldsToStmt(true);
  master_->Stmt->AddAttribute("TPName2", false).AddItem(itColumn, "TP", Variant("TPName"));
  master_->Close();
  sent_.clear();
  ahead.Read({master_.get()});
  ASSERT_FALSE(sent_.empty());
  EXPECT_NE(
      sent_.back().find("SELECT 0 AS qm_node, CAST(TP.TPId AS CHAR), CAST(TP.TPName AS CHAR), "
                        "CAST(TP.TPName AS CHAR), NULL FROM TP TP WHERE (TP.TPId <= ?)"),
      std::string::npos)
      << sent_.back();
  EXPECT_EQ(Walk(), "Erster: 12/zwoelf/m 11/elf/ 10/zehn/memo;");
  EXPECT_EQ(master_->FieldByName("TPName2").AsString(), "Erster");
  // A detail ordered by text (the server's collation decides) reads its rows itself.
  detail_->Stmt->ClearSorts();
  detail_->Stmt->AddAttribute("TCText", true).AddItem(itColumn, "TC", Variant("TCText"));
  detail_->Stmt->AddSort("TCText", 0);
  ahead.Read({master_.get()});
  EXPECT_EQ(ahead.NodeCount(), 1);
}

TEST_F(DbReadAheadTest, AnythingThatMayChangeWhatAReadSeesSendsTheObjectsToTheServer) {
  struct Case {
    const char* What;
    std::function<void()> Between;
    const char* Expected;
  };
  const std::vector<Case> cases = {
      {"a write on the connection",
       [this] { connection_->ExecuteDirect("UPDATE TC SET TCText = 'neu' WHERE TCId = 21"); },
       "Erster: 12/zwoelf/m 11/elf/ 10/zehn/memo;Zweiter: 21/neu/ 20/zwanzig/;"},
      {"a transaction started",
       [this] {
         Db().Execute("UPDATE TC SET TCText = 'neu' WHERE TCId = 21");
         connection_->StartTransaction();
       },
       "Erster: 12/zwoelf/m 11/elf/ 10/zehn/memo;Zweiter: 21/neu/ 20/zwanzig/;"},
      {"the master's statement changed", [this] { RestrictMaster("=", 2); },
       "Zweiter: 21// 20/zwanzig/;"},
      {"a delete elsewhere (its foreign keys may cascade)",
       [this] {
         Db().Execute("UPDATE TC SET TCText = 'neu' WHERE TCId = 21");
         connection_->ExecuteDirect("DELETE FROM TA WHERE A = 99");
       },
       "Erster: 12/zwoelf/m 11/elf/ 10/zehn/memo;Zweiter: 21/neu/ 20/zwanzig/;"},
      {"a write to a table whose trigger writes another",
       [this] {
         Db().Execute(
             "CREATE TRIGGER TstCarry AFTER UPDATE ON TA FOR EACH ROW UPDATE TC SET TCText = "
             "'neu' WHERE TCId = 21");
         connection_->ExecuteDirect("UPDATE TA SET C = 'x' WHERE A = 1");
       },
       "Erster: 12/zwoelf/m 11/elf/ 10/zehn/memo;Zweiter: 21/neu/ 20/zwanzig/;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    RestrictMaster("<=", 2);
    master_->Close();
    detail_->Close();
    CDbReadAhead ahead;
    ahead.Read({master_.get()});
    c.Between();
    sent_.clear();
    EXPECT_EQ(Walk(), c.Expected);
    EXPECT_FALSE(sent_.empty());
    if (connection_->InTransaction()) connection_->Rollback();
    Db().Execute("DROP TRIGGER IF EXISTS TstCarry");
    ResetRows();
    Db().Execute(
        "INSERT INTO TC VALUES (11, 1, 'elf', NULL), (12, 1, 'zwoelf', 'm'), (21, 2, NULL, NULL)");
  }
}

TEST_F(DbReadAheadTest, WritesToOtherTablesLeaveTheRowsStanding) {
  // What the connection knows of its writes since a moment: the table of each plain UPDATE or
  // INSERT, nothing for a savepoint, and no answer for anything whose reach it cannot tell.
  struct Case {
    std::vector<std::string> Statements;
    bool Known;
    std::vector<std::string> Tables;
  };
  const std::vector<Case> cases = {
      {{"UPDATE TA SET C = 'x' WHERE A = 1", "INSERT INTO TB (Id) VALUES (9)", "SAVEPOINT Sp",
        "RELEASE SAVEPOINT Sp", "UPDATE  TA\r\nSET C = 'y' WHERE A = 1"},
       true,
       {"ta", "tb", "ta"}},
      {{"UPDATE TA SET C = 'x' WHERE A = 1", "DELETE FROM TB WHERE Id = 9"}, false, {}},
      {{"ROLLBACK TO SAVEPOINT Sp"}, false, {}},
      {{"UPDATE TA JOIN TB ON TB.Id = TA.A SET C = 'x'"}, false, {}},
      {{"UPDATE TA, TB SET C = 'x' WHERE TB.Id = TA.A"}, false, {}},
      {{"INSERT INTO TB SELECT * FROM TB WHERE Id = 0"}, true, {"tb"}},
      {{"REPLACE INTO TB (Id) VALUES (9)"}, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Statements.front());
    connection_->StartTransaction();
    connection_->ExecuteDirect("SAVEPOINT Sp");
    const uint64_t stamp = connection_->DataStamp();
    for (const std::string& sql : c.Statements) connection_->ExecuteDirect(sql);
    std::vector<std::string> tables;
    EXPECT_EQ(connection_->TablesWrittenSince(stamp, tables), c.Known);
    if (c.Known) {
      EXPECT_EQ(tables, c.Tables);
    }
    connection_->Rollback();
    EXPECT_FALSE(connection_->TablesWrittenSince(stamp, tables));
  }

  // The rows read ahead stand through writes to tables the read does not name (a recalculation's
  // results between two assessments of one person), and go with a write to one it names.
  CDbReadAhead ahead;
  ahead.Read({master_.get()});
  connection_->ExecuteDirect("UPDATE TA SET C = 'x' WHERE A = 1");
  connection_->ExecuteDirect("INSERT INTO TB (Id, Name) VALUES (9, 'neu')");
  sent_.clear();
  const std::string rows = "Erster: 12/zwoelf/m 11/elf/ 10/zehn/memo;Zweiter: 21// 20/zwanzig/;";
  EXPECT_EQ(Walk(), rows);
  // Only the schema's views and the tables whose writes spread are asked, once.
  for (const std::string& sql : sent_) {
    EXPECT_NE(sql.find("information_schema"), std::string::npos) << sql;
  }
  EXPECT_LE(sent_.size(), 2u);
  ahead.Read({master_.get()});
  connection_->ExecuteDirect("UPDATE TC SET TCText = 'neu' WHERE TCId = 21");
  sent_.clear();
  EXPECT_EQ(Walk(), "Erster: 12/zwoelf/m 11/elf/ 10/zehn/memo;Zweiter: 21/neu/ 20/zwanzig/;");
  EXPECT_FALSE(sent_.empty());
}

TEST_F(DbReadAheadTest, AWriteDropsOnlyTheRowsOfTheObjectsWhoseStatementNamesItsTable) {
  // A holding's catch-up writes its postings between two kinds' openings: the objects that do not
  // read the written table are still served, the others read from the server, and the read says
  // that rows of the root's tree are gone (the caller may read ahead again in one statement).
  struct Case {
    const char* What;
    const char* Write;
    const char* Expected;
    int MasterReads, DetailReads;
  };
  const Case cases[] = {
      {"a contract (the detail's table)", "UPDATE TC SET TCText = 'neu' WHERE TCId = 21",
       "Erster: 12/zwoelf/m 11/elf/ 10/zehn/memo;Zweiter: 21/neu/ 20/zwanzig/;", 0, 2},
      {"a person (the master's table)", "UPDATE TP SET TPName = 'Zweite' WHERE TPId = 2",
       "Erster: 12/zwoelf/m 11/elf/ 10/zehn/memo;Zweite: 21// 20/zwanzig/;", 1, 0},
      {"a contract added: its person's other contracts stay served",
       "INSERT INTO TC VALUES (13, 1, 'dreizehn', NULL)",
       "Erster: 13/dreizehn/ 12/zwoelf/m 11/elf/ 10/zehn/memo;Zweiter: 21// 20/zwanzig/;", 0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    RestrictMaster("<=", 2);
    master_->Close();
    detail_->Close();
    CDbReadAhead ahead;
    ahead.Read({master_.get()});
    EXPECT_FALSE(ahead.Spoiled(*master_));
    connection_->ExecuteDirect(c.Write);
    EXPECT_TRUE(ahead.Spoiled(*master_));
    EXPECT_FALSE(ahead.Holds());
    sent_.clear();
    EXPECT_EQ(Walk(), c.Expected);
    int master = 0;
    int detail = 0;
    for (const std::string& sql : sent_) {
      if (sql.find("information_schema") != std::string::npos) continue;
      master += sql.find("FROM TP") != std::string::npos ? 1 : 0;
      detail += sql.find("FROM TC") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(master, c.MasterReads);
    EXPECT_EQ(detail, c.DetailReads);
    ResetRows();
    Db().Execute(
        "INSERT INTO TC VALUES (11, 1, 'elf', NULL), (12, 1, 'zwoelf', 'm'), (21, 2, NULL, "
        "NULL)");
  }
  // A root that was not read has nothing to lose.
  CDbReadAhead ahead;
  auto other = CDbTable::CreateForTable("TC", true, true);
  EXPECT_FALSE(ahead.Spoiled(*other));
}

TEST_F(DbReadAheadTest, ARootReadForSeveralRestrictionsServesEachAndItsDetailsOnce) {
  // The persons one by one, their contracts as details: one statement reads both persons' rows,
  // each person's own SELECT a member of its own, the contracts once for both (the person's key
  // compared by = becomes one IN list).
  const auto walkEach = [this] {
    std::string rows;
    for (int person : {1, 2}) {
      RestrictMaster("=", person);
      rows += Walk();
    }
    return rows;
  };
  const std::string direct = walkEach();
  EXPECT_EQ(direct, "Erster: 12/zwoelf/m 11/elf/ 10/zehn/memo;Zweiter: 21// 20/zwanzig/;");
  master_->Close();
  detail_->Close();
  const auto variant = [this](CDbTable&, size_t j) {
    if (j > 1) return false;
    RestrictMaster("=", 2);
    return true;
  };
  CDbReadAhead ahead;
  RestrictMaster("=", 1);
  ahead.Read({master_.get()}, nullptr, variant);
  RestrictMaster("=", 1);
  sent_.clear();
  ahead.Read({master_.get()}, nullptr, variant);
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(
      sent_[0],
      "SELECT 0 AS qm_node, CAST(TP.TPId AS CHAR), CAST(TP.TPName AS CHAR), NULL, NULL "
      "FROM TP TP WHERE (TP.TPId = ?)\r\n"
      "UNION ALL\r\n"
      "SELECT 1 AS qm_node, CAST(TC.TCId AS CHAR), CAST(TC.TPId AS CHAR), CAST(TC.TCText AS "
      "CHAR), CAST(TC.TCMemo AS CHAR) FROM TC TC, TP TP WHERE (TP.TPId IN (?, ?)) AND (TC.TPId "
      "= TP.TPId)\r\n"
      "UNION ALL\r\n"
      "SELECT 2 AS qm_node, CAST(TP.TPId AS CHAR), CAST(TP.TPName AS CHAR), NULL, NULL "
      "FROM TP TP WHERE (TP.TPId = ?)");
  sent_.clear();
  EXPECT_EQ(walkEach(), direct);
  EXPECT_TRUE(sent_.empty()) << sent_.front();
  // A restriction that differs in more than a number compared by = is not read with the other:
  // its object reads as usual.
  const auto other = [this](CDbTable&, size_t j) {
    if (j > 1) return false;
    RestrictMaster("<=", 2);
    return true;
  };
  RestrictMaster("=", 1);
  ahead.Read({master_.get()}, nullptr, other);
  EXPECT_EQ(ahead.NodeCount(), 2);
}

TEST_F(DbReadAheadTest, AMasterKeyChangedInMemoryIsReadFromTheServer) {
  // A contract (TC 10, person 1) with its person as the detail; the contract is moved to person 2
  // in memory, not yet written: the read had no rows for person 2, the server has.
  auto contract = CDbTable::CreateForTable("TC", true, true);
  contract->Stmt->AddAttribute("TCId", true).AddItem(itColumn, "TC", Variant("TCId"));
  contract->Stmt->AddLiteralCondition("TCId", "=", Variant(10));
  auto person = CDbTable::CreateForTable("TP", true, true);
  contract->AddRelation(*person, Variant("TPId"), Variant("TPId"), "TP");
  CDbReadAhead ahead;
  ahead.Read({contract.get()});
  ASSERT_EQ(ahead.NodeCount(), 2);
  sent_.clear();
  contract->Reopen();
  EXPECT_EQ(person->FieldByName("TPName").AsString(), "Erster");
  EXPECT_TRUE(sent_.empty());
  contract->Edit();
  contract->FieldByName("TPId").SetValue(Variant(2));
  contract->SyncDetail(*person);
  EXPECT_EQ(person->FieldByName("TPName").AsString(), "Zweiter");
  EXPECT_EQ(sent_.size(), 1u);
  contract->Cancel();
}

TEST_F(DbReadAheadTest, AnObjectOutsideTheTreeOrAForgottenReadGoesToTheServer) {
  CDbReadAhead ahead;
  ahead.Read({master_.get()});
  auto other = CDbTable::CreateForTable("TC", true, true);
  sent_.clear();
  other->Open();
  EXPECT_EQ(sent_.size(), 1u);
  ahead.Forget();
  sent_.clear();
  Walk();
  EXPECT_EQ(sent_.size(), 3u);  // the master and the detail for each of its two rows
}

TEST_F(DbReadAheadTest, ARowThatSeveralMastersShareIsReadOnceAndServedToEach) {
  // Contracts with their person as a detail (a catalogue row that several masters point to): the
  // join gives person 1 once per contract of hers; the server is not asked to make the rows one
  // (no temporary table per member), the client drops the repeats.
  auto contracts = CDbTable::CreateForTable("TC", true, true);
  contracts->Stmt->AddAttribute("TCId", true).AddItem(itColumn, "TC", Variant("TCId"));
  contracts->Stmt->AddLiteralCondition("TCId", "<", Variant(20));
  auto person = CDbTable::CreateForTable("TP", true, true);
  contracts->AddRelation(*person, Variant("TPId"), Variant("TPId"), "TP");
  const auto walk = [&] {
    std::string rows;
    contracts->Reopen();
    for (contracts->First(); !contracts->Eof(); contracts->Next()) {
      rows += contracts->FieldByName("TCId").AsString() + ":";
      for (person->First(); !person->Eof(); person->Next()) {
        rows += " " + person->FieldByName("TPName").AsString();
      }
      rows += ";";
    }
    return rows;
  };
  const std::string direct = walk();
  EXPECT_EQ(direct, "10: Erster;11: Erster;12: Erster;");
  contracts->Close();
  person->Close();
  CDbReadAhead ahead;
  ahead.Read({contracts.get()});  // asks the server for the objects' columns first
  sent_.clear();
  ahead.Read({contracts.get()});
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_NE(sent_[0].find("\r\nUNION ALL\r\nSELECT 1 AS qm_node, CAST(TP.TPId AS CHAR), CAST("
                          "TP.TPName AS CHAR), NULL, NULL FROM TP TP, TC TC WHERE (TC.TCId < ?) "
                          "AND (TP.TPId = TC.TPId)"),
            std::string::npos)
      << sent_[0];
  EXPECT_EQ(walk(), direct);
  EXPECT_EQ(sent_.size(), 1u) << sent_.back();
}

TEST_F(DbReadAheadTest, KeysAbove32BitsAreServedAndATableWithoutKeyIsNotReadAhead) {
  Db().Execute(
      "CREATE TABLE IF NOT EXISTS TR (Id BIGINT NOT NULL PRIMARY KEY, ParentId BIGINT NULL, "
      "Name VARCHAR(20) NULL) ENGINE=InnoDB");
  Db().Execute("DELETE FROM TR");
  Db().Execute(
      "INSERT INTO TR VALUES (5000000000, NULL, 'gross'), (5000000001, 5000000000, 'kind'), "
      "(7, NULL, 'klein'), (8, 7, 'klein kind')");
  auto master = CDbTable::CreateForTable("TR", true, true);
  auto detail = CDbTable::CreateForTable("TR", true, true);
  master->AddRelation(*detail, Variant("ParentId"), Variant("Id"), "TR");
  const auto walk = [&] {
    std::string rows;
    master->Reopen();
    for (master->First(); !master->Eof(); master->Next()) {
      rows += master->FieldByName("Id").AsString() + ":";
      for (detail->First(); !detail->Eof(); detail->Next()) {
        rows += " " + detail->FieldByName("Name").AsString();
      }
      rows += ";";
    }
    return rows;
  };
  const std::string direct = walk();
  EXPECT_EQ(direct, "7: klein kind;8:;5000000000: kind;5000000001:;");
  master->Close();
  detail->Close();
  CDbReadAhead ahead;
  ahead.Read({master.get()});
  sent_.clear();
  EXPECT_EQ(walk(), direct);
  EXPECT_TRUE(sent_.empty());
  // Without a primary key the order of the rows is not known: such a table is not read ahead.
  auto keyless = CDbTable::CreateForTable("TN", true, true);
  ahead.Read({keyless.get()});
  EXPECT_EQ(ahead.NodeCount(), 0);
}

TEST_F(DbReadAheadTest, EveryTypeComesBackAsTheServerSendsIt) {
  Db().Execute(
      "CREATE TABLE IF NOT EXISTS TV (Id INT NOT NULL PRIMARY KEY, Dbl DOUBLE NULL, "
      "Dcm DECIMAL(15,4) NULL, Dt DATE NULL, Dtm DATETIME NULL, Tm TIME NULL, Big BIGINT NULL, "
      "Tiny TINYINT NULL, Txt TEXT NULL) ENGINE=InnoDB");
  Db().Execute("DELETE FROM TV");
  Db().Execute(
      "INSERT INTO TV VALUES (1, 0.1, 1234567.8900, '2009-12-31', '2009-12-31 23:59:58', "
      "'12:34:56', 9007199254740993, -1, 'ä'), (2, 1e20, -0.0001, '1900-01-01', NULL, "
      "'-01:00:00', -5000000000, 127, ''), (3, -3.14159265358979, 0, NULL, '2010-01-15 "
      "00:00:00', NULL, NULL, 0, NULL), (4, 19.8526113425184, NULL, '2010-02-28', NULL, NULL, 0, "
      "NULL, 'x')");
  auto table = CDbTable::CreateForTable("TV", true, true);
  const auto read = [&] {
    std::vector<std::string> rows;
    table->Reopen();
    for (table->First(); !table->Eof(); table->Next()) {
      std::string row;
      for (int i = 0; i < table->FieldCount(); ++i) {
        const Variant value = table->Field(i).Value();
        row += std::to_string(static_cast<int>(value.Type())) + ":" +
               (value.IsNull() ? "null" : table->Field(i).AsString()) + "|";
        if (value.Type() == VarType::Double) {
          char exact[40];
          std::snprintf(exact, sizeof exact, "%.17g|", value.ToDouble());
          row += exact;
        }
      }
      rows.push_back(row);
    }
    return rows;
  };
  const std::vector<std::string> direct = read();
  ASSERT_EQ(direct.size(), 4u);
  table->Close();
  CDbReadAhead ahead;
  ahead.Read({table.get()});
  ASSERT_EQ(ahead.NodeCount(), 1);
  sent_.clear();
  EXPECT_EQ(read(), direct);
  EXPECT_TRUE(sent_.empty());
}

// The statements the server counted for the application's session while `work` ran.
int ServerStatements(const std::function<void()>& work) { return SessionStatements(work); }

TEST_F(DbReadAheadTest, TheObjectsReadAreAttachedUntilTheReadIsForgottenOrFreed) {
  {
    CDbReadAhead ahead;
    ahead.Read({master_.get()});
    EXPECT_EQ(master_->ReadAhead.Get(), &ahead);
    EXPECT_EQ(detail_->ReadAhead.Get(), &ahead);
    // Another read takes the objects over; the first one no longer knows them.
    CDbReadAhead other;
    other.Read({master_.get()});
    EXPECT_EQ(detail_->ReadAhead.Get(), &other);
    EXPECT_EQ(ahead.RefusalOf(*detail_), TReadAheadRefusal::kNotRead);
    ahead.Read({master_.get()});
    other.Forget();  // lets go of nothing it no longer holds
    EXPECT_EQ(detail_->ReadAhead.Get(), &ahead);
  }
  // The read-ahead went first: the objects read from the server again.
  EXPECT_EQ(master_->ReadAhead.Get(), nullptr);
  EXPECT_EQ(detail_->ReadAhead.Get(), nullptr);
  sent_.clear();
  EXPECT_EQ(Walk(), "Erster: 12/zwoelf/m 11/elf/ 10/zehn/memo;Zweiter: 21// 20/zwanzig/;");
  EXPECT_EQ(sent_.size(), 3u);

  // The objects go first: the read-ahead neither serves nor looks at them again, and a root
  // freed leaves the rest of what was read to the others.
  CDbReadAhead ahead;
  auto persons = CDbTable::CreateForTable("TP", true, true);
  ahead.Read({master_.get(), persons.get()});
  EXPECT_EQ(ahead.NodeCount(), 3);
  detail_.reset();
  sent_.clear();
  master_->Reopen();
  EXPECT_EQ(master_->RecordCount(), 2);
  EXPECT_TRUE(sent_.empty());
  master_.reset();
  EXPECT_FALSE(ahead.Holds());
  EXPECT_FALSE(ahead.Spoiled(*persons));
  persons->Open();
  EXPECT_EQ(ahead.RefusalOf(*persons), TReadAheadRefusal::kNone);
  EXPECT_TRUE(sent_.empty());
  ahead.Forget();
  EXPECT_EQ(persons->ReadAhead.Get(), nullptr);
}

TEST_F(DbReadAheadTest, ADetailMadeOrLinkedAfterTheReadIsReadOnceForAllItsMastersRows) {
  // A holding makes its details on first use, after its rows were read: each such detail is read
  // in one statement for every master row read, not once per master row.
  const auto walk = [this](CDbTable& contracts) {
    std::string rows;
    for (master_->First(); !master_->Eof(); master_->Next()) {
      rows += master_->FieldByName("TPName").AsString() + ":";
      for (contracts.First(); !contracts.Eof(); contracts.Next()) {
        rows += " " + contracts.FieldByName("TCId").AsString();
      }
      rows += ";";
    }
    return rows;
  };
  const std::string expected = "Erster: 10 11 12;Zweiter: 20 21;";
  struct Case {
    const char* What;
    bool ReadAhead;
    bool Linked;  // an object of its own linked later, else made by the master
    int Statements;
  };
  const Case cases[] = {
      {"made, without a read-ahead", false, false, 2},
      {"made after the read", true, false, 1},
      {"linked after the read", true, true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    master_ = CDbTable::CreateForTable("TP", true, true);
    RestrictMaster("<=", 2);
    CDbReadAhead ahead;
    if (c.ReadAhead) ahead.Read({master_.get()});
    // Once to learn the detail's columns (a new worker's first group does the same).
    for (int round = 0; round < 2; ++round) {
      master_->Reopen();
      std::unique_ptr<CDbTable> own;
      CDbTable* contracts = nullptr;
      std::string rows;
      const int statements = ServerStatements([&] {
        if (c.Linked) {
          own = CDbTable::CreateForTable("TC", true, true);
          contracts = own.get();
          master_->AddRelation(*contracts, Variant("TPId"), Variant("TPId"), "TC");
        } else {
          contracts = &master_->AddDetail("", Variant("TPId"), Variant("TPId"), "TC");
        }
        rows = walk(*contracts);
      });
      EXPECT_EQ(rows, expected);
      if (round == 1) {
        EXPECT_EQ(statements, c.Statements);
      }
      if (c.ReadAhead) {
        EXPECT_EQ(contracts->ReadAhead.Get(), &ahead);
        EXPECT_EQ(ahead.RefusalOf(*contracts), TReadAheadRefusal::kNone);
      }
      if (!c.Linked) master_->FreeDetail(*contracts);
      if (c.ReadAhead) ahead.Read({master_.get()});
    }
  }
}

TEST_F(DbReadAheadTest, AnObjectThatReadsFromTheServerSaysWhy) {
  using R = TReadAheadRefusal;
  auto keyless = CDbTable::CreateForTable("TN", true, true);
  auto blobs = CDbTable::CreateForTable("TB", true, true);
  CDbReadAhead ahead;
  EXPECT_EQ(ahead.RefusalOf(*master_), R::kNotRead);
  ahead.Read({master_.get(), keyless.get(), blobs.get(), detail_.get()});
  EXPECT_EQ(ahead.RefusalOf(*keyless), R::kOrderUnknown);  // no key: the order is the server's
  EXPECT_EQ(ahead.RefusalOf(*blobs), R::kColumnNotPlain);  // bytes do not come back as text
  EXPECT_EQ(ahead.RefusalOf(*detail_), R::kNone);          // read below its master
  // What happens to the objects read decides per open.
  struct Case {
    const char* What;
    std::function<void()> Between;
    CDbTable* Object;
    R Refusal;
  };
  const Case cases[] = {
      {"served", [] {}, detail_.get(), R::kNone},
      {"another restriction", [this] { RestrictMaster("=", 1); }, master_.get(),
       R::kStatementChanged},
      {"its table written",
       [this] { connection_->ExecuteDirect("UPDATE TC SET TCText = 'neu' WHERE TCId = 99"); },
       detail_.get(), R::kTableWritten},
      {"a transaction begun", [this] { connection_->StartTransaction(); }, detail_.get(),
       R::kNotHeld},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    RestrictMaster("<=", 2);
    ahead.Read({master_.get()});
    c.Between();
    Walk();
    EXPECT_EQ(ahead.RefusalOf(*c.Object), c.Refusal);
    if (connection_->InTransaction()) connection_->Rollback();
  }
  // A master row moved in memory to a key the read did not see.
  RestrictMaster("=", 1);
  ahead.Read({master_.get()});
  master_->Reopen();
  master_->Edit();
  master_->FieldByName("TPId").SetValue(Variant(2));
  master_->SyncDetail(*detail_);
  EXPECT_EQ(ahead.RefusalOf(*detail_), R::kKeyNotRead);
  master_->Cancel();
  // Left out by the caller, and a detail given as a root.
  ahead.Read({master_.get()}, [this](const CDbTable& table) { return &table != detail_.get(); });
  EXPECT_EQ(ahead.RefusalOf(*detail_), R::kLeftOut);
  ahead.Read({detail_.get()});
  EXPECT_EQ(ahead.RefusalOf(*detail_), R::kRootIsDetail);
  ahead.Forget();
  EXPECT_EQ(ahead.RefusalOf(*detail_), R::kNotRead);
}

// The parts the read's members are made of come from the statement builder, bound: its FROM and
// the body of its WHERE as templates with their values apart, and none for raw text with marks of
// its own.
TEST(StatementBoundPartsTest, FromAndWhereComeAsTemplatesWithTheirValues) {
  CStmt stmt;
  stmt.SetTable("TP", "TP");
  stmt.AddAttribute("TPId", false).AddItem(itColumn, "TP", Variant("TPId"));
  stmt.AddAttribute("TPName", false).AddItem(itColumn, "TP", Variant("TPName"));
  stmt.AddLiteralCondition("TPId", "<=", Variant(2));
  stmt.AddLiteralCondition("TPName", "=", Variant("it's"));
  TBoundSql from;
  TBoundSql where;
  ASSERT_TRUE(stmt.GetBoundParts(from, where));
  EXPECT_EQ(from.Text, "TP TP");
  EXPECT_TRUE(from.Values.empty());
  EXPECT_EQ(where.Text, "TP.TPId <= ? AND TP.TPName = ?");
  ASSERT_EQ(where.Values.size(), 2u);
  EXPECT_EQ(where.Values[0].Type, SqlParam::Kind::Integer);
  EXPECT_EQ(where.Values[0].Integer, 2);
  EXPECT_EQ(where.Values[1].Type, SqlParam::Kind::Text);
  EXPECT_EQ(where.Values[1].Text, "it's");
  std::string literal;
  ASSERT_TRUE(stmt.GetWhereBody(literal));
  EXPECT_EQ(RenderBoundSql(where.Text, where.Values), literal);
  stmt.AddAttribute("Raw", true).AddItem(itRaw, "", Variant("?"));
  stmt.AddCondition("TPId", "<>", "Raw");
  EXPECT_FALSE(stmt.GetBoundParts(from, where));
}

}  // namespace

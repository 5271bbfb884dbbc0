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
       [this] {
         connection_->ExecuteDirect("UPDATE TC SET TCText = 'neu' WHERE TCId = 21",
                                    TSqlReach::Table("TC"));
       },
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
         connection_->ExecuteDirect("DELETE FROM TA WHERE A = 99", TSqlReach::Rows());
       },
       "Erster: 12/zwoelf/m 11/elf/ 10/zehn/memo;Zweiter: 21/neu/ 20/zwanzig/;"},
      {"a text nobody describes, however plain it reads",
       [this] {
         Db().Execute("UPDATE TC SET TCText = 'neu' WHERE TCId = 21");
         connection_->ExecuteDirect("UPDATE TA SET C = 'x' WHERE A = 1");
       },
       "Erster: 12/zwoelf/m 11/elf/ 10/zehn/memo;Zweiter: 21/neu/ 20/zwanzig/;"},
      {"a write to a table whose trigger writes another",
       [this] {
         Db().Execute(
             "CREATE TRIGGER TstCarry AFTER UPDATE ON TA FOR EACH ROW UPDATE TC SET TCText = "
             "'neu' WHERE TCId = 21");
         connection_->ExecuteDirect("UPDATE TA SET C = 'x' WHERE A = 1", TSqlReach::Table("TA"));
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
  // What the connection knows of its writes since a moment: the table of each write its sender
  // says writes one table, nothing for a savepoint, and no answer for anything else.
  using Sent = std::pair<std::string, TSqlReach>;
  struct Case {
    std::vector<Sent> Statements;
    bool Known;
    std::vector<std::string> Tables;
  };
  const TSqlReach ta = TSqlReach::Table("TA");
  const TSqlReach tb = TSqlReach::Table("TB");
  const std::vector<Case> cases = {
      {{{"UPDATE TA SET C = 'x' WHERE A = 1", ta},
        {"INSERT INTO TB (Id) VALUES (9)", tb},
        {"SAVEPOINT Sp", TSqlReach::Nothing()},
        {"RELEASE SAVEPOINT Sp", TSqlReach::Nothing()},
        {"UPDATE  TA\r\nSET C = 'y' WHERE A = 1", ta}},
       true,
       {"ta", "tb", "ta"}},
      {{{"UPDATE TA SET C = 'x' WHERE A = 1", ta},
        {"DELETE FROM TB WHERE Id = 9", TSqlReach::Rows()}},
       false,
       {}},
      {{{"ROLLBACK TO SAVEPOINT Sp", TSqlReach::Rows()}}, false, {}},
      {{{"UPDATE TA JOIN TB ON TB.Id = TA.A SET C = 'x'", TSqlReach::Rows()}}, false, {}},
      {{{"INSERT INTO TB SELECT * FROM TB WHERE Id = 0", tb}}, true, {"tb"}},
      {{{"REPLACE INTO TB (Id) VALUES (9)", TSqlReach()}}, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Statements.front().first);
    connection_->StartTransaction();
    connection_->ExecuteDirect("SAVEPOINT Sp", TSqlReach::Nothing());
    const uint64_t stamp = connection_->DataStamp();
    for (const auto& [sql, reach] : c.Statements) connection_->ExecuteDirect(sql, reach);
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
  connection_->ExecuteDirect("UPDATE TA SET C = 'x' WHERE A = 1", ta);
  connection_->ExecuteDirect("INSERT INTO TB (Id, Name) VALUES (9, 'neu')", tb);
  sent_.clear();
  const std::string rows = "Erster: 12/zwoelf/m 11/elf/ 10/zehn/memo;Zweiter: 21// 20/zwanzig/;";
  EXPECT_EQ(Walk(), rows);
  // Only the schema's views and the tables whose writes spread are asked, once.
  for (const std::string& sql : sent_) {
    EXPECT_NE(sql.find("information_schema"), std::string::npos) << sql;
  }
  EXPECT_LE(sent_.size(), 2u);
  ahead.Read({master_.get()});
  connection_->ExecuteDirect("UPDATE TC SET TCText = 'neu' WHERE TCId = 21",
                             TSqlReach::Table("TC"));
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
    const char* Table;  // the one it writes
    const char* Expected;
    int MasterReads, DetailReads;
  };
  const Case cases[] = {
      {"a contract (the detail's table)", "UPDATE TC SET TCText = 'neu' WHERE TCId = 21", "TC",
       "Erster: 12/zwoelf/m 11/elf/ 10/zehn/memo;Zweiter: 21/neu/ 20/zwanzig/;", 0, 2},
      {"a person (the master's table)", "UPDATE TP SET TPName = 'Zweite' WHERE TPId = 2", "TP",
       "Erster: 12/zwoelf/m 11/elf/ 10/zehn/memo;Zweite: 21// 20/zwanzig/;", 1, 0},
      {"a contract added: its person's other contracts stay served",
       "INSERT INTO TC VALUES (13, 1, 'dreizehn', NULL)", "TC",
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
    connection_->ExecuteDirect(c.Write, TSqlReach::Table(c.Table));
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
  // the persons in one member joined with a derived table of each one's node and key (each row
  // comes tagged with the person's node), the contracts once for both (the person's key
  // compared by = becomes one IN list, which the contracts' own person column is compared with:
  // the persons are restricted by nothing but their key, their table is not joined).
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
  EXPECT_EQ(sent_[0],
            "SELECT qm_v.n AS qm_node, CAST(TP.TPId AS CHAR), CAST(TP.TPName AS CHAR), NULL, NULL "
            "FROM TP TP CROSS JOIN (SELECT 0 AS n, CAST(? AS SIGNED) AS p1 UNION ALL SELECT 2, "
            "CAST(? AS SIGNED)) qm_v WHERE (TP.TPId = qm_v.p1)\r\n"
            "UNION ALL\r\n"
            "SELECT 1 AS qm_node, CAST(TC.TCId AS CHAR), CAST(TC.TPId AS CHAR), CAST(TC.TCText AS "
            "CHAR), CAST(TC.TCMemo AS CHAR) FROM TC TC WHERE (TC.TPId IN (?, ?))");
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

TEST_F(DbReadAheadTest, ADetailOfARootRestrictedByItsKeyAloneComparesItsOwnColumn) {
  // The person's key compared with one value: the contracts compare their person column with it
  // and the persons' table is not joined. Any other restriction of the root keeps the join.
  const std::string contracts =
      "SELECT 1 AS qm_node, CAST(TC.TCId AS CHAR), CAST(TC.TPId AS CHAR), CAST(TC.TCText AS "
      "CHAR), CAST(TC.TCMemo AS CHAR) FROM TC TC";
  struct Case {
    const char* Name;
    std::function<void()> Restrict;
    std::string Member;  // the contracts' member of the union
  };
  const Case cases[] = {
      {"the key = a value", [this] { RestrictMaster("=", 1); }, contracts + " WHERE (TC.TPId = ?)"},
      {"the key <= a value", [this] { RestrictMaster("<=", 1); },
       contracts + ", TP TP WHERE (TP.TPId <= ?) AND (TC.TPId = TP.TPId)"},
      {"the key and a name",
       [this] {
         RestrictMaster("=", 1);
         if (master_->Stmt->FindAttribute("TPName") == nullptr) {
           master_->Stmt->AddAttribute("TPName", true).AddItem(itColumn, "TP", Variant("TPName"));
         }
         master_->Stmt->AddLiteralCondition("TPName", "=", Variant("Erster"));
       },
       contracts + ", TP TP WHERE (TP.TPId = ? AND TP.TPName = ?) AND (TC.TPId = TP.TPId)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    c.Restrict();
    const std::string direct = Walk();
    EXPECT_EQ(direct, "Erster: 12/zwoelf/m 11/elf/ 10/zehn/memo;");
    master_->Close();
    detail_->Close();
    CDbReadAhead ahead;
    c.Restrict();
    ahead.Read({master_.get()});  // asks the server for the columns first
    c.Restrict();
    sent_.clear();
    ahead.Read({master_.get()});
    ASSERT_EQ(sent_.size(), 1u);
    const size_t member = sent_[0].find("SELECT 1 AS qm_node");
    ASSERT_NE(member, std::string::npos) << sent_[0];
    EXPECT_EQ(sent_[0].substr(member), c.Member);
    sent_.clear();
    EXPECT_EQ(Walk(), direct);
    EXPECT_TRUE(sent_.empty()) << sent_.front();
  }
}

TEST_F(DbReadAheadTest, EachRestrictionIsServedTheRowsItsOwnSelectReads) {
  // Policies (TPol) with their payouts (TPay) read for the persons 1, 3 and 2 at once, the first
  // the root's own restriction, the others its variants. Policy 1 belongs to person 1 as holder and
  // to person 2 as beneficiary; person 3 has none. Compared integers are read by one member joined
  // with a derived table of the persons, whose node tags each row; a differing text keeps a member
  // per restriction. Each person must be served what its own SELECT reads from the server.
  Db().Execute(
      "CREATE TABLE IF NOT EXISTS TPol (PolId INT NOT NULL PRIMARY KEY, Holder INT NOT NULL, "
      "Beneficiary INT NULL, PolName VARCHAR(20) NULL, AccId INT NOT NULL, KEY (Holder), "
      "KEY (Beneficiary)) ENGINE=InnoDB");
  Db().Execute(
      "CREATE TABLE IF NOT EXISTS TPay (PayId INT NOT NULL PRIMARY KEY, PolId INT NOT NULL, "
      "Amount INT NULL) ENGINE=InnoDB");
  Db().Execute(
      "CREATE TABLE IF NOT EXISTS TAcc (AccId INT NOT NULL PRIMARY KEY, AccPers INT NOT NULL, "
      "AccType INT NOT NULL) ENGINE=InnoDB");
  for (const char* table : {"TPol", "TPay", "TAcc"})
    Db().Execute(std::string("DELETE FROM ") + table);
  Db().Execute(
      "INSERT INTO TPol VALUES (1, 1, 2, 'eins', 101), (2, 2, NULL, 'zwei', 102), "
      "(3, 1, NULL, 'eins', 103), (4, 9, 1, 'neun', 109)");
  Db().Execute("INSERT INTO TPay VALUES (11, 1, 100), (12, 1, 200), (21, 2, 300), (31, 3, NULL)");
  Db().Execute("INSERT INTO TAcc VALUES (101, 1, 2), (102, 2, 2), (103, 1, 3), (109, 9, 2)");
  auto policies = CDbTable::CreateForTable("TPol", true, true);
  auto payouts = CDbTable::CreateForTable("TPay", true, true);
  policies->AddRelation(*payouts, Variant("PolId"), Variant("PolId"), "TPay");
  const auto column = [&policies](const char* name) {
    if (policies->Stmt->FindAttribute(name) == nullptr) {
      policies->Stmt->AddAttribute(name, true).AddItem(itColumn, "TPol", Variant(name));
    }
  };
  // The members' common parts: the policies' columns, the derived table of the persons (node 0
  // the root's own restriction, 2 and 3 its variants, 1 the payouts), the payouts' member.
  const std::string policy =
      "CAST(TPol.PolId AS CHAR), CAST(TPol.Holder AS CHAR), CAST(TPol.Beneficiary AS CHAR), "
      "CAST(TPol.PolName AS CHAR), CAST(TPol.AccId AS CHAR) FROM TPol TPol";
  const std::string joined = "SELECT qm_v.n AS qm_node, " + policy +
                             " CROSS JOIN (SELECT 0 AS n, CAST(? AS SIGNED) AS p1 UNION ALL "
                             "SELECT 2, CAST(? AS SIGNED) UNION ALL SELECT 3, CAST(? AS SIGNED)) "
                             "qm_v WHERE (";
  const std::string payout =
      "\r\nUNION ALL\r\nSELECT 1 AS qm_node, CAST(TPay.PayId AS CHAR), CAST(TPay.PolId AS CHAR), "
      "CAST(TPay.Amount AS CHAR), NULL, NULL FROM TPay TPay, TPol TPol WHERE (";
  const std::string account =
      " EXISTS \r\n(SELECT t1a.AccId as AccId \r\nFROM TAcc t1a\r\nWHERE   t1a.AccId=TPol.AccId "
      "AND t1a.AccPers ";
  // A person's restriction as it stands, for the details of restrictions that one OR the other
  // selects exactly.
  const std::string noAccount =
      " NOT EXISTS \r\n(SELECT t1a.AccId as AccId \r\nFROM TAcc t1a\r\nWHERE   "
      "t1a.AccId=TPol.AccId AND t1a.AccPers = ";
  const std::string restricted =
      "(( TPol.Holder = ? OR TPol.Beneficiary = ? ) AND " + noAccount + "?\r\n))";
  struct Case {
    const char* Name;
    std::function<void(int person)> Restrict;
    const char* Rows;   // each person's, read without the read-ahead
    std::string Union;  // the statement's text; empty: any statement that reads the rows
  };
  const Case cases[] = {
      {"holder or beneficiary (a row for two persons)",
       [&](int person) {
         CStmt& stmt = *policies->Stmt;
         column("Holder");
         column("Beneficiary");
         stmt.SetLiteral("Val_Pers", Variant(person));
         stmt.AddCondition("Holder", "=", "Val_Pers");
         stmt.AddCondition("", "", "", ckOr);
         stmt.AddCondition("Beneficiary", "=", "Val_Pers");
       },
       "1: 1(11 12) 3(31) 4();3:;2: 1(11 12) 2(21);",
       joined +
           "TPol.Holder = qm_v.p1 OR TPol.Beneficiary = qm_v.p1) AND (TPol.Holder IN (?, ?, ?) "
           "OR TPol.Beneficiary IN (?, ?, ?))" +
           payout +
           "TPol.Holder IN (?, ?, ?) OR TPol.Beneficiary IN (?, ?, ?)) AND (TPay.PolId = "
           "TPol.PolId)"},
      {"an account of the person's of one type (a correlated sub-select)",
       [&](int person) {
         auto sub = std::make_unique<CStmt>(skSelect);
         sub->SetTable("TAcc", "t1a");
         sub->AddAttribute("AccId", false).AddItem(itColumn, "t1a", Variant("AccId"));
         for (const char* name : {"AccPers", "AccType"}) {
           sub->AddAttribute(name, true).AddItem(itColumn, "t1a", Variant(name));
         }
         sub->AddLiteralCondition("AccPers", "=", Variant(person));
         sub->AddLiteralCondition("AccType", "=", Variant(2));
         CStmt& stmt = *policies->Stmt;
         sub->AddOuterRelation(&stmt, "t1a", "TPol", Variant("AccId"), Variant("AccId"));
         CStmtAttribute& restriction = stmt.AddAttribute("Stmt_TAcc", true);
         restriction.Items.clear();
         restriction.AddItem("", std::move(sub));
         stmt.AddCondition("", "EXISTS", "Stmt_TAcc");
       },
       "1: 1(11 12);3:;2: 2(21);",
       joined + account + "= qm_v.p1 AND t1a.AccType = ?\r\n))" + payout + account +
           "IN (?, ?, ?) AND t1a.AccType = ?\r\n)) AND (TPay.PolId = TPol.PolId)"},
      {"holder or beneficiary without an account of the person's (NOT EXISTS)",
       [&](int person) {
         auto sub = std::make_unique<CStmt>(skSelect);
         sub->SetTable("TAcc", "t1a");
         sub->AddAttribute("AccId", false).AddItem(itColumn, "t1a", Variant("AccId"));
         sub->AddAttribute("AccPers", true).AddItem(itColumn, "t1a", Variant("AccPers"));
         sub->AddLiteralCondition("AccPers", "=", Variant(person));
         CStmt& stmt = *policies->Stmt;
         sub->AddOuterRelation(&stmt, "t1a", "TPol", Variant("AccId"), Variant("AccId"));
         column("Holder");
         column("Beneficiary");
         stmt.SetLiteral("Val_Pers", Variant(person));
         stmt.AddCondition("", "", "", ckOpenParen);
         stmt.AddCondition("Holder", "=", "Val_Pers");
         stmt.AddCondition("", "", "", ckOr);
         stmt.AddCondition("Beneficiary", "=", "Val_Pers");
         stmt.AddCondition("", "", "", ckCloseParen);
         CStmtAttribute& restriction = stmt.AddAttribute("Stmt_TAcc", true);
         restriction.Items.clear();
         restriction.AddItem("", std::move(sub));
         stmt.AddCondition("", "NOT EXISTS", "Stmt_TAcc");
       },
       // Policy 1 (holder 1, beneficiary 2) is in person 1's account: person 2's, not person 1's.
       // The restriction is no plain = of the person: the persons' IN list read in its place
       // (NOT EXISTS an account of any of them) would leave policy 1 out for person 2 as well.
       "1: 4();3:;2: 1(11 12);",
       joined + "( TPol.Holder = qm_v.p1 OR TPol.Beneficiary = qm_v.p1 ) AND " + noAccount +
           "qm_v.p1\r\n))" + payout + "(" + restricted + " OR " + restricted + " OR " + restricted +
           ")) AND (TPay.PolId = TPol.PolId)"},
      {"a name (text: a member per restriction)",
       [&](int person) {
         column("PolName");
         policies->Stmt->AddLiteralCondition("PolName", "=",
                                             Variant(person == 1   ? "eins"
                                                     : person == 2 ? "zwei"
                                                                   : "drei"));
       },
       "1: 1(11 12) 3(31);3:;2: 2(21);",
       "SELECT 0 AS qm_node, " + policy + " WHERE (TPol.PolName = ?)" + payout +
           "TPol.PolName IN (?, ?, ?)) AND (TPay.PolId = TPol.PolId)\r\nUNION ALL\r\nSELECT 2 AS "
           "qm_node, " +
           policy + " WHERE (TPol.PolName = ?)\r\nUNION ALL\r\nSELECT 3 AS qm_node, " + policy +
           " WHERE (TPol.PolName = ?)"},
  };
  const std::vector<int> persons{1, 3, 2};
  const auto restrictTo = [&](const Case& c, int person) {
    policies->ClearRestrictions();
    c.Restrict(person);
  };
  const auto walk = [&](const Case& c) {
    std::string rows;
    for (int person : persons) {
      restrictTo(c, person);
      policies->Reopen();
      rows += std::to_string(person) + ":";
      for (policies->First(); !policies->Eof(); policies->Next()) {
        rows += " " + policies->FieldByName("PolId").AsString() + "(";
        for (payouts->First(); !payouts->Eof(); payouts->Next()) {
          rows += (payouts->RecNo() > 1 ? " " : "") + payouts->FieldByName("PayId").AsString();
        }
        rows += ")";
      }
      rows += ";";
    }
    return rows;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string direct = walk(c);
    EXPECT_EQ(direct, c.Rows);
    policies->Close();
    payouts->Close();
    const auto variant = [&](CDbTable&, size_t j) {
      if (j >= persons.size()) return false;
      restrictTo(c, persons[j]);
      return true;
    };
    CDbReadAhead ahead;
    restrictTo(c, persons.front());
    ahead.Read({policies.get()}, nullptr, variant);  // asks the server for the columns first
    restrictTo(c, persons.front());
    sent_.clear();
    ahead.Read({policies.get()}, nullptr, variant);
    EXPECT_EQ(ahead.NodeCount(), 4);
    ASSERT_EQ(sent_.size(), 1u);
    if (!c.Union.empty()) {
      EXPECT_EQ(sent_[0], c.Union);
    }
    sent_.clear();
    EXPECT_EQ(walk(c), direct);
    // Nothing read is asked again; only the payouts below person 3's policies, who has none, may
    // ask the server (as they do below any master without a row).
    for (const std::string& sql : sent_) {
      EXPECT_NE(sql.find("WHERE TPay.PolId  IS NULL"), std::string::npos) << sql;
    }
    for (CDbTable* table : {policies.get(), payouts.get()}) {
      EXPECT_EQ(ahead.RefusalOf(*table), TReadAheadRefusal::kNone);
    }
  }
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

TEST_F(DbReadAheadTest, KeysBeyond32BitsAreServedAndATableWithoutKeyIsNotReadAhead) {
  Db().Execute(
      "CREATE TABLE IF NOT EXISTS TR (Id BIGINT NOT NULL PRIMARY KEY, ParentId BIGINT NULL, "
      "Name VARCHAR(20) NULL) ENGINE=InnoDB");
  Db().Execute("DELETE FROM TR");
  Db().Execute(
      "INSERT INTO TR VALUES (5000000000, NULL, 'gross'), (5000000001, 5000000000, 'kind'), "
      "(7, NULL, 'klein'), (8, 7, 'klein kind'), (-5000000000, NULL, 'minus'), "
      "(-4999999999, -5000000000, 'minus kind')");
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
  EXPECT_EQ(direct,
            "-5000000000: minus kind;-4999999999:;7: klein kind;8:;5000000000: kind;"
            "5000000001:;");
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

TEST_F(DbReadAheadTest, TheRowsComeInTheOrderOfTheObjectsOwnStatement) {
  // The rows of one table sorted by each kind of column the client orders itself: integers
  // (negative, NULL, equal values that the key then orders, the ends of 64 bits), decimals,
  // dates; ascending and descending. The server's order of the rows by key differs from
  // every sort's, so the client has to sort them.
  Db().Execute(
      "CREATE TABLE IF NOT EXISTS TO1 (Id INT NOT NULL PRIMARY KEY, Num INT NULL, "
      "Dcm DECIMAL(12,2) NULL, Big BIGINT NULL, Day DATE NULL) ENGINE=InnoDB");
  Db().Execute("DELETE FROM TO1");
  Db().Execute(
      "INSERT INTO TO1 VALUES (1, 5, 2.50, 9223372036854775807, '2010-01-02'), "
      "(2, -7, -1.00, 5, '2009-12-31'), (3, NULL, 10.00, NULL, NULL), "
      "(4, 12, NULL, 10, '2010-01-02'), (5, 5, 2.05, -9223372036854775808, '2009-12-31'), "
      "(6, -10, -1.50, 0, '2010-01-01')");
  struct Case {
    const char* Sorts;  // column and direction (1: descending), in their order
    std::vector<std::pair<const char*, int>> By;
    const char* Ids;  // as the server gives them
  };
  const Case cases[] = {
      {"Num", {{"Num", 0}}, "3 6 2 1 5 4"},
      {"Num desc", {{"Num", 1}}, "4 1 5 2 6 3"},
      {"Dcm", {{"Dcm", 0}}, "4 6 2 5 1 3"},
      {"Dcm desc", {{"Dcm", 1}}, "3 1 5 2 6 4"},
      {"Big", {{"Big", 0}}, "3 5 6 2 4 1"},
      {"Big desc", {{"Big", 1}}, "1 4 2 6 5 3"},
      {"Day desc, Num", {{"Day", 1}, {"Num", 0}}, "1 4 6 2 5 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Sorts);
    auto table = CDbTable::CreateForTable("TO1", true, true);
    table->Stmt->AddAttribute("Id", true).AddItem(itColumn, "TO1", Variant("Id"));
    table->Stmt->AddLiteralCondition("Id", ">", Variant(0));
    for (const auto& [column, direction] : c.By) {
      table->Stmt->AddAttribute(column, true).AddItem(itColumn, "TO1", Variant(column));
      table->Stmt->AddSort(column, direction);
    }
    const auto ids = [&table] {
      std::string rows;
      table->Reopen();
      for (table->First(); !table->Eof(); table->Next()) {
        rows += (rows.empty() ? "" : " ") + table->FieldByName("Id").AsString();
      }
      return rows;
    };
    EXPECT_EQ(ids(), c.Ids);
    table->Close();
    CDbReadAhead ahead;
    ahead.Read({table.get()});
    ASSERT_EQ(ahead.NodeCount(), 1);
    sent_.clear();
    EXPECT_EQ(ids(), c.Ids);
    EXPECT_TRUE(sent_.empty()) << sent_.front();
  }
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
       [this] {
         connection_->ExecuteDirect("UPDATE TC SET TCText = 'neu' WHERE TCId = 99",
                                    TSqlReach::Table("TC"));
       },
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

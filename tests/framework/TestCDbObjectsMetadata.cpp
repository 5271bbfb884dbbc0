// What a table object asks the server about its table: the primary key and the columns once per
// table for what the connection knows of the schema, so that further table objects of the table
// send only their own statements; asked again once the connection has forgotten the schema.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/CAppManaging.h"
#include "framework/CDbObjects.h"
#include "platform/sql/SQLConnection.h"
#include "tests/framework/TestCDbObjectsFixture.h"

namespace {

class DbObjectsMetadataTest : public DbObjectsFixture {
 protected:
  void SetUp() override {
    DbObjectsFixture::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    connection_ = GetAppManager()->Connection.get();
    connection_->SetStatementTrace([this](std::string_view sql) { sent_.emplace_back(sql); });
  }
  void TearDown() override {
    if (connection_ != nullptr) connection_->SetStatementTrace(nullptr);
  }

  // The statements sent while a table object of `table` is created: its key columns.
  std::vector<std::string> Bind(const std::string& table) {
    sent_.clear();
    std::unique_ptr<CDbTable> t = CDbTable::CreateForTable(table, false, false);
    sentForBinding_ = sent_;
    return t->KeyFields;
  }

  TSQLConnection* connection_ = nullptr;
  std::vector<std::string> sent_;
  std::vector<std::string> sentForBinding_;
};

TEST_F(DbObjectsMetadataTest, ASecondTableObjectOfATableAsksTheServerNothingAboutIt) {
  using Strings = std::vector<std::string>;
  connection_->ForgetSchema();
  EXPECT_EQ(Bind("TA"), (Strings{"A", "B"}));
  // The key from the catalogue, the columns from a description of the table's SELECT.
  EXPECT_EQ(sentForBinding_.size(), 2U);
  EXPECT_EQ(Bind("TA"), (Strings{"A", "B"}));
  EXPECT_EQ(sentForBinding_, Strings{});
  EXPECT_EQ(Bind("TC"), (Strings{"TCId"}));
  EXPECT_EQ(sentForBinding_.size(), 2U);
  EXPECT_EQ(Bind("TA"), (Strings{"A", "B"}));
  EXPECT_EQ(sentForBinding_, Strings{});

  // Opened, the object sends its SELECT and nothing else.
  std::unique_ptr<CDbTable> t = CDbTable::CreateForTable("TA", false, false);
  t->AddAllFieldsToStmt(false);
  sent_.clear();
  t->Reopen();
  EXPECT_EQ(sent_.size(), 1U);
  EXPECT_EQ(t->RecordCount(), 3);

  // Forgotten (a reconnect, a restore), the schema is asked for again.
  connection_->ForgetSchema();
  EXPECT_EQ(Bind("TA"), (Strings{"A", "B"}));
  EXPECT_EQ(sentForBinding_.size(), 2U);
  connection_->Close();
  connection_->Open();
  EXPECT_EQ(Bind("TA"), (Strings{"A", "B"}));
  EXPECT_EQ(sentForBinding_.size(), 2U);
}

}  // namespace

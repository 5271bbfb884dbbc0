// The demo's rows (scripts/demo-data, which scripts/demo runs) leave the key counters past their
// own keys: what the system adds afterwards (a person, the rows a holding's change creates) gets
// a fresh key instead of "Duplicate entry '1' for key 'PRIMARY'". The script reaches the server
// the test reaches, wherever the run's server lives (QM_DB_PORT, .run/db.env; QM_DB_DIR not
// needed).
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "domain/LuPersonen.h"
#include "framework/BsNumbers.h"
#include "framework/CStatementDefinition.h"
#include "tests/domain/TestDomainFixture.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/TestDatabase.h"

namespace fs = std::filesystem;

namespace {

// The source tree: QM_SOURCE_DIR (ctest sets it), else the folder this file was compiled from.
std::string SourceDir() {
  if (const char* dir = std::getenv("QM_SOURCE_DIR"); dir != nullptr && *dir != '\0') return dir;
  return fs::path(__FILE__).parent_path().parent_path().parent_path().string();
}

class DemoData : public DomainFixture {
 protected:
  static void SetUpTestSuite() {
    SetUpSuite("demo");
    if (!db_) return;
    // As scripts/demo fills the database db-create has just made, on the server of this run: the
    // script is handed the facts the test used, as scripts/test hands them to ctest.
    const auto& facts = GetTestDatabaseFacts();
    EnvGuard host("QM_DB_HOST", facts.Host);
    EnvGuard port("QM_DB_PORT", std::to_string(facts.Port));
    EnvGuard socket("QM_DB_SOCKET",
                    facts.Socket.empty() ? std::nullopt : std::optional<std::string>(facts.Socket));
    EnvGuard user("QM_DB_USER", facts.User);
    EnvGuard password("QM_DB_PASSWORD", facts.Password);
    ScratchFolder out;
    const std::string command = "'" + SourceDir() + "/scripts/demo-data' " + db_->Name() + " >'" +
                                out.File("log") + "' 2>&1";
    const int status = std::system(command.c_str());
    demoStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    demoLog_ = ReadTextFile(out.File("log"));
  }

  static inline int demoStatus_ = -1;
  static inline std::string demoLog_;
};

TEST_F(DemoData, NewRowsAfterTheDemoGetFreshKeys) {
  ASSERT_EQ(demoStatus_, 0) << demoLog_;
  ASSERT_EQ(Db().Scalar("SELECT COUNT(*) FROM LuPerson"), "4");

  // A person added through the person's table object: the demo used 1 to 4.
  LuPerson person;
  person.AddAllFieldsToStmt(false);
  person.Stmt->SetLiteral("Val_LuPersonId", Variant(0));
  person.Stmt->AddCondition("LuPersonId", "=", "Val_LuPersonId");
  person.Reopen();
  person.Append();
  person.FieldByName("LuPersonName").SetValue(Variant("Neu"));
  person.Post();
  EXPECT_EQ(Db().Scalar("SELECT MAX(LuPersonId) FROM LuPerson"), "5");
  EXPECT_EQ(Db().Scalar("SELECT LuPersonName FROM LuPerson WHERE LuPersonId = 5"), "Neu");

  // Every counter of a table the demo filled hands out a key above the table's highest.
  const auto counters = Db().Query(
      "SELECT n.BsNumberIncName, k.COLUMN_NAME FROM BsNumberInc n JOIN "
      "information_schema.KEY_COLUMN_USAGE k ON k.TABLE_SCHEMA = DATABASE() AND k.TABLE_NAME = "
      "n.BsNumberIncName AND k.CONSTRAINT_NAME = 'PRIMARY' WHERE n.BsNumberIncSys = 0");
  int filled = 0;
  BsNumberInc numbers;
  for (const auto& row : counters) {
    const std::string table = row[0].value();
    const std::string column = row[1].value();
    const int highest = std::stoi(
        Db().Scalar("SELECT COALESCE(MAX(`" + column + "`), 0) FROM `" + table + "`").value());
    if (highest == 0) continue;
    ++filled;
    EXPECT_GT(numbers.NextNumber(table, false), highest) << table;
  }
  // The persons, assessments, their links and positions, the accounts, the deposit and its
  // postings, the flat, its income and its owner, the security, the depot's holding and its
  // dividend; the seeded options and currency as well.
  EXPECT_GE(filled, 14);
}

}  // namespace

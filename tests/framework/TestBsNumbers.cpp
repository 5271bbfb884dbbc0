// The number counters against the private MariaDB server: increasing numbers per counter, the
// system flag, a missing counter, the statement a number costs in each server's form, and unique
// numbers when several processes draw from one counter at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "framework/BsNumbers.h"
#include "framework/CDbTableColumns.h"
#include "framework/CDbTableInstances.h"
#include "framework/CDriverInfos.h"
#include "platform/sql/SQLConnection.h"
#include "tests/framework/TestBsFixture.h"

namespace {

// The application's connection and driver description use another driver name until the end
// of the scope (the suite's configuration uses "MSSQL", which the MariaDB library's SQL Server
// stand-in serves).
class DriverNameScope {
 public:
  explicit DriverNameScope(const std::string& driverName)
      : app_(*GetAppManager()),
        savedName_(app_.Connection->DriverName()),
        savedInfo_(std::move(app_.DriverInfo)) {
    Switch(driverName);
    app_.DriverInfo = CDriverInfo::CreateDriverInfo(app_.Connection.get(), driverName);
  }
  ~DriverNameScope() {
    Switch(savedName_);
    app_.DriverInfo = std::move(savedInfo_);
  }
  DriverNameScope(const DriverNameScope&) = delete;
  DriverNameScope& operator=(const DriverNameScope&) = delete;

 private:
  void Switch(const std::string& driverName) {
    app_.Connection->Close();
    app_.Connection->SetDriverName(driverName);
    app_.Connection->Open();
  }

  CAppManager& app_;
  std::string savedName_;
  std::unique_ptr<CDriverInfo> savedInfo_;
};

// Draws `count` numbers of counter LuPerson in a child process, the numbers into the pipe.
ForkedChild StartDrawer(const std::string& driverName, int count) {
  return StartForkedChild(driverName, [count](int fd) {
    BsNumberInc counter;
    for (int i = 0; i < count; ++i) {
      const int number = counter.NextNumber("LuPerson", false);
      if (write(fd, &number, sizeof number) != sizeof number) throw std::runtime_error("pipe");
    }
  });
}

std::vector<int> Finish(const ForkedChild& drawer, int& status) {
  const std::string bytes = FinishForkedChild(drawer, status);
  std::vector<int> numbers(bytes.size() / sizeof(int));
  std::memcpy(numbers.data(), bytes.data(), numbers.size() * sizeof(int));
  return numbers;
}

class BsNumbersTest : public BsTablesFixture {
 protected:
  static void SetUpTestSuite() { SetUpSuite("bsnum"); }

  void SetUp() override {
    QM_REQUIRE_DATABASE();
    Db().Execute(
        "DELETE FROM BsNumberInc; INSERT INTO BsNumberInc VALUES ('LuPerson', 0, 41), "
        "('LuPerson', 1, 100), ('LuWhrg', 0, 7), ('LuLeer', 0, NULL)");
    ClearTrace();
  }

  static std::string Stored(const std::string& name, int sys) {
    return Db()
        .Scalar(
            "SELECT COALESCE(BsNumberIncValue, 'NULL') FROM BsNumberInc WHERE "
            "BsNumberIncName = '" +
            name + "' AND BsNumberIncSys = " + std::to_string(sys))
        .value_or("(no row)");
  }
};

TEST_F(BsNumbersTest, NextNumberCountsUpAndStoresTheNumberItHandsOut) {
  BsNumberInc counter;
  EXPECT_EQ(counter.NextNumber("LuPerson", false), 42);
  EXPECT_EQ(Stored("LuPerson", 0), "42");
  // The same object again, then a fresh one: nothing is cached between calls.
  EXPECT_EQ(counter.NextNumber("LuPerson", false), 43);
  BsNumberInc other;
  EXPECT_EQ(other.NextNumber("LuPerson", false), 44);
  EXPECT_EQ(Stored("LuPerson", 0), "44");
  // Each counter counts on its own; the system counter of the same name is untouched.
  EXPECT_EQ(counter.NextNumber("LuWhrg", false), 8);
  EXPECT_EQ(counter.NextNumber("LuPerson", false), 45);
  EXPECT_EQ(Stored("LuWhrg", 0), "8");
  EXPECT_EQ(Stored("LuPerson", 1), "100");
}

// One statement raises the counter and hands its value to this session alone, in the form of the
// connection's server; the stand-in runs SQL Server's form on MariaDB.
TEST_F(BsNumbersTest, ANumberIsTakenWithOneUpdateInTheServersForm) {
  struct Case {
    const char* DriverName;
    std::vector<std::string> Statements;
  };
  const Case cases[] = {
      {"MySQL",
       {CrLfLines({"UPDATE BsNumberInc",
                   "SET BsNumberIncValue = LAST_INSERT_ID(COALESCE(BsNumberIncValue, 0) + 1)",
                   "WHERE BsNumberIncName = 'Lu''Quote' AND BsNumberIncSys = 0"})}},
      {"MSSQL",
       {CrLfLines({"DECLARE @BsNumberIncValue INT", "UPDATE BsNumberInc",
                   "SET @BsNumberIncValue = BsNumberIncValue = COALESCE(BsNumberIncValue, 0) + 1",
                   "WHERE BsNumberIncName = 'Lu''Quote' AND BsNumberIncSys = 0",
                   "SELECT @BsNumberIncValue AS BsNumberIncValue"})}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.DriverName);
    DriverNameScope scope(c.DriverName);
    Db().Execute("DELETE FROM BsNumberInc WHERE BsNumberIncName = 'Lu''Quote'");
    Db().Execute("INSERT INTO BsNumberInc VALUES ('Lu''Quote', 0, 41)");
    ClearTrace();
    BsNumberInc counter;
    EXPECT_EQ(counter.NextNumber("Lu'Quote", false), 42);
    EXPECT_EQ(Stored("Lu''Quote", 0), "42");
    for (const std::string& statement : c.Statements) EXPECT_TRUE(Traced(statement));
    // Nothing else: no SELECT of the row before it is written, and no second round trip for the
    // value, which the server sends with the UPDATE's answer.
    EXPECT_EQ(Trace().find("FROM BsNumberInc"), std::string::npos) << Trace();
    EXPECT_EQ(Trace().find("SELECT LAST_INSERT_ID()"), std::string::npos) << Trace();

    // Without a counter row the UPDATE finds nothing: 0, and no value of an earlier call.
    ClearTrace();
    EXPECT_EQ(counter.NextNumber("LuNirgends", false), 0);
    EXPECT_EQ(Trace().find("SELECT LAST_INSERT_ID()"), std::string::npos) << Trace();
    // A counter without a value has handed out nothing yet.
    EXPECT_EQ(counter.NextNumber("LuLeer", false), 1);
    Db().Execute("UPDATE BsNumberInc SET BsNumberIncValue = NULL WHERE BsNumberIncName = 'LuLeer'");
  }
}

// The number belongs to the server transaction it is drawn in: it opens and ends none of its
// own, so a rolled-back commit takes its numbers back with it.
TEST_F(BsNumbersTest, ANumberDrawnInsideATransactionStaysInIt) {
  for (const char* driverName : {"MySQL", "MSSQL"}) {
    SCOPED_TRACE(driverName);
    DriverNameScope scope(driverName);
    TSQLConnection& connection = *GetAppManager()->Connection;
    BsNumberInc counter;
    connection.StartTransaction();
    EXPECT_EQ(counter.NextNumber("LuPerson", false), 42);
    EXPECT_EQ(counter.NextNumber("LuPerson", false), 43);
    EXPECT_TRUE(connection.InTransaction());
    EXPECT_EQ(Stored("LuPerson", 0), "41");  // as another session sees it
    connection.Rollback();
    EXPECT_EQ(Stored("LuPerson", 0), "41");
  }
}

// Two processes drawing from one counter at the same moment get different numbers, and the
// counter ends at the number of draws; also when one draws in SQL Server's form and the other in
// MariaDB's.
TEST_F(BsNumbersTest, TwoProcessesDrawingAtOnceGetDistinctNumbers) {
  constexpr int kEach = 500;
  const std::pair<const char*, const char*> pairs[] = {
      {"MySQL", "MySQL"}, {"MSSQL", "MSSQL"}, {"MySQL", "MSSQL"}};
  for (const auto& [first, second] : pairs) {
    SCOPED_TRACE(std::string(first) + " + " + second);
    Db().Execute(
        "UPDATE BsNumberInc SET BsNumberIncValue = 41 WHERE BsNumberIncName = 'LuPerson' AND "
        "BsNumberIncSys = 0");
    const ForkedChild a = StartDrawer(first, kEach);
    const ForkedChild b = StartDrawer(second, kEach);
    ASSERT_GT(a.Pid, 0);
    ASSERT_GT(b.Pid, 0);
    int statusA = 0;
    int statusB = 0;
    std::vector<int> numbers = Finish(a, statusA);
    const std::vector<int> fromB = Finish(b, statusB);
    EXPECT_EQ(statusA, 0);
    EXPECT_EQ(statusB, 0);
    numbers.insert(numbers.end(), fromB.begin(), fromB.end());
    ASSERT_EQ(numbers.size(), 2u * kEach);
    const std::set<int> distinct(numbers.begin(), numbers.end());
    EXPECT_EQ(distinct.size(), 2u * kEach);
    EXPECT_EQ(*distinct.begin(), 42);
    EXPECT_EQ(*distinct.rbegin(), 41 + 2 * kEach);
    EXPECT_EQ(Stored("LuPerson", 0), std::to_string(41 + 2 * kEach));
  }
}

TEST_F(BsNumbersTest, TheSystemFlagSelectsTheSystemCounter) {
  BsNumberInc counter;
  EXPECT_EQ(counter.NextNumber("LuPerson", true), 101);
  EXPECT_EQ(Stored("LuPerson", 1), "101");
  EXPECT_EQ(Stored("LuPerson", 0), "41");
  EXPECT_NE(Trace().find("AND BsNumberIncSys = 1\r\n"), std::string::npos) << Trace();
  // No system counter of that name: nothing to hand out.
  EXPECT_EQ(counter.NextNumber("LuWhrg", true), 0);
}

TEST_F(BsNumbersTest, AMissingCounterGivesZeroAndCreatesNothing) {
  BsNumberInc counter;
  EXPECT_EQ(counter.NextNumber("LuPerson", false), 42);  // a number taken before does not leak
  for (int i = 0; i < 2; ++i) EXPECT_EQ(counter.NextNumber("LuNirgends", false), 0);
  EXPECT_EQ(Db().Scalar("SELECT COUNT(*) FROM BsNumberInc"), "4");
  EXPECT_EQ(Trace().find("INSERT"), std::string::npos);
}

TEST_F(BsNumbersTest, ACounterWithoutValueStartsAtOne) {
  BsNumberInc counter;
  EXPECT_EQ(counter.NextNumber("LuLeer", false), 1);
  EXPECT_EQ(Stored("LuLeer", 0), "1");
}

// Every insert of every table draws a number: the counter writes no change-log row, also where
// the log is switched on and a table object on BsNumberInc would get one.
TEST_F(BsNumbersTest, CountersStayOutOfTheChangeLogAndTheClassRegistry) {
  struct ChangeLogOn {
    explicit ChangeLogOn(std::string file) : File(std::move(file)) {
      WriteTextFile(File, "[Software\\Quillmark]\nTraceLevel=1\nChangeLogActive=1\n");
      ResetChangeLogSettings();
    }
    ~ChangeLogOn() {
      WriteTextFile(File, "[Software\\Quillmark]\nTraceLevel=1\n");
      ResetChangeLogSettings();
    }
    std::string File;
  } logOn(folder_->File("registry.ini"));
  Db().Execute("DELETE FROM BsChangeLog");
  {
    auto logged = CDbTable::CreateForTable("BsNumberInc", true, false);
    CDbTableInstanceItem* item = GetAppManager()->GetTableInstanceMgr()->FindItem(logged.get());
    ASSERT_NE(item, nullptr);
    EXPECT_NE(item->Log, nullptr);
    BsNumberInc counter;
    EXPECT_EQ(counter.NextNumber("LuPerson", false), 42);
    EXPECT_EQ(counter.NextNumber("LuPerson", true), 101);
  }
  EXPECT_EQ(Db().Scalar("SELECT COUNT(*) FROM BsChangeLog"), "0");
  EXPECT_FALSE(FindDbTableClass("BsNumberInc"));
}

// The schema seeds the archive's counter, so archive rows get keys from 1 on.
TEST_F(BsNumbersTest, TheSchemaSeedsTheArchiveCounter) {
  ScratchDatabase fresh("bsnumseed", /*loadSchema=*/true);
  EXPECT_EQ(TestDbConnection(fresh.Name())
                .Scalar("SELECT BsNumberIncValue FROM BsNumberInc WHERE BsNumberIncName = "
                        "'BsArchive' AND BsNumberIncSys = 0"),
            "0");
}

}  // namespace

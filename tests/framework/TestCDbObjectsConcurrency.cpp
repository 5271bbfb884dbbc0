// Table objects of two processes writing logged rows into one database at the same moment. Each
// process takes a BsChangeLogId as the highest plus one, so the two collide; neither may see an
// error, and every change gets its log row. The processes are forked children with application
// managers and connections of their own; the test process itself holds none, so that nothing of
// it is shared with them.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/CAppManaging.h"
#include "framework/CDbObjects.h"
#include "framework/GlobalFunctions.h"
#include "tests/support/ScratchApplicationTest.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/TestAppConfig.h"
#include "tests/support/TestDatabase.h"

namespace {
class TableObjectConcurrencyTest : public ScratchApplicationTest {
 protected:
  static void SetUpTestSuite() {
    if (!TestDatabaseAnswers()) return;
    StartScratch("conc", /*loadSchema=*/true, "ChangeLogActive=1\n");
    Db().Execute(
        "CREATE TABLE CcRow (CcRowId INT NOT NULL PRIMARY KEY, CcRowProc INT NULL) "
        "ENGINE=InnoDB");
    Configure(-1);
  }

  void SetUp() override {
    QM_REQUIRE_DATABASE();
    Db().Execute("DELETE FROM CcRow; DELETE FROM BsChangeLog");
  }

  static TestDbConnection Db() { return TestDbConnection(db_->Name()); }

  // Runs `work` in two child processes (numbers 1 and 2), released together once both are
  // connected; the exit status of each (0: no exception).
  static std::vector<int> RunTwice(const std::function<void(int process)>& work) {
    int ready[2];
    int go[2];
    if (pipe(ready) != 0 || pipe(go) != 0) return {};
    std::fflush(nullptr);
    std::vector<pid_t> children;
    for (int process = 1; process <= 2; ++process) {
      const pid_t pid = fork();
      if (pid == 0) {
        close(ready[0]);
        close(go[1]);
        int status = 0;
        try {
          GetAppManager(app_->AppDir())->Init(6, 1);
          const char byte = 1;
          char none = 0;
          if (write(ready[1], &byte, 1) != 1 || read(go[0], &none, 1) != 0) status = 2;
          work(process);
        } catch (const std::exception& e) {
          std::fprintf(stderr, "process %d: %s\n", process, e.what());
          status = 1;
        }
        _exit(status);
      }
      children.push_back(pid);
    }
    close(ready[1]);
    close(go[0]);
    char byte = 0;
    for (size_t i = 0; i < children.size(); ++i) {
      if (read(ready[0], &byte, 1) != 1) break;
    }
    close(go[1]);  // both read the end of the pipe at once
    close(ready[0]);
    std::vector<int> statuses;
    for (pid_t pid : children) {
      int status = -1;
      if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
        status = WEXITSTATUS(status);
      }
      statuses.push_back(status);
    }
    return statuses;
  }

  // A row of CcRow with a key of the process's own range, posted through the table object.
  static void AppendRow(CDbTable& t, int process, int number) {
    t.Append();
    t.FieldByName("CcRowId").SetValue(Variant(process * 10000 + number));
    t.FieldByName("CcRowProc").SetValue(Variant(process));
    t.Post();
  }

  // Rows of CcRow, log rows, and rows with exactly one insert log row each.
  static std::string Counts() {
    TestDbConnection db(db_->Name());
    return db.Scalar("SELECT COUNT(*) FROM CcRow").value_or("") + "," +
           db.Scalar("SELECT COUNT(*) FROM BsChangeLog").value_or("") + "," +
           db.Scalar(
                 "SELECT COUNT(*) FROM CcRow r WHERE (SELECT COUNT(*) FROM BsChangeLog l WHERE "
                 "l.BsChangeLogTable = 'CcRow' AND l.BsChangeLogState = 0 AND "
                 "l.BsChangeLogTableId = r.CcRowId) = 1")
               .value_or("");
  }
};

TEST_F(TableObjectConcurrencyTest, TwoProcessesLoggingInsertsAtOnceRaiseNothingAndLogEveryRow) {
  const std::vector<int> statuses = RunTwice([](int process) {
    auto t = CDbTable::CreateForTable("CcRow", true, false);
    t->Open();
    for (int i = 1; i <= 300; ++i) AppendRow(*t, process, i);
  });
  EXPECT_EQ(statuses, (std::vector<int>{0, 0}));
  EXPECT_EQ(Counts(), "600,600,600");
}

// Each process commits ten client-side transactions of twenty rows: the rows and their log rows
// of one commit go into one server transaction, which the other process's commits overlap.
TEST_F(TableObjectConcurrencyTest, TwoProcessesCommittingLoggedTransactionsAtOnceBothSucceed) {
  const std::vector<int> statuses = RunTwice([](int process) {
    auto t = CDbTable::CreateForTable("CcRow", true, false);
    t->Open();
    for (int transaction = 0; transaction < 10; ++transaction) {
      t->StartTransaction();
      for (int i = 1; i <= 20; ++i) AppendRow(*t, process, transaction * 100 + i);
      t->Commit();
    }
  });
  EXPECT_EQ(statuses, (std::vector<int>{0, 0}));
  EXPECT_EQ(Counts(), "400,400,400");
}

}  // namespace

// The scratch database of the base-table tests: the schema loaded, an application folder pointing
// at it, a registry with TraceLevel 1 and a temp folder of its own for the trace file, so that
// the statements the table objects send can be read back.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "framework/CAppManaging.h"
#include "framework/CDriverInfos.h"
#include "framework/GlobalFunctions.h"
#include "platform/sql/SQLConnection.h"
#include "tests/support/ScratchApplicationTest.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/TestAppConfig.h"
#include "tests/support/TestDatabase.h"
#include "tests/support/TestHelpers.h"

// A second process working on the suite's database at the same time as others: a child of this
// one with a session of its own under `driverName` (and that driver's description), which runs
// `work` with the write end of a pipe for its results and ends with _exit (status 0, or 1 when
// `work` threw; the message goes to standard error), so that none of the parent's objects is
// destroyed there. The parent's session shares its socket with the child and is neither used nor
// closed in it.
struct ForkedChild {
  pid_t Pid = -1;
  int Pipe = -1;
};

inline ForkedChild StartForkedChild(const std::string& driverName,
                                    const std::function<void(int)>& work) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid != 0) {
    close(fds[1]);
    return {pid, fds[0]};
  }
  close(fds[0]);
  int status = 0;
  try {
    CAppManager& app = *GetAppManager();
    const TSQLConnection* inherited = app.Connection.release();
    auto own = std::make_unique<TSQLConnection>();
    own->SetDriverName(driverName);
    own->SetLibraryName(inherited->LibraryName());
    own->SetGetDriverFunc(inherited->GetDriverFunc());
    own->Params() = inherited->Params();
    own->Open();
    app.Connection = std::move(own);
    static_cast<void>(app.DriverInfo.release());
    app.DriverInfo = CDriverInfo::CreateDriverInfo(app.Connection.get(), driverName);
    work(fds[1]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "child (%s): %s\n", driverName.c_str(), e.what());
    status = 1;
  }
  close(fds[1]);
  _exit(status);
}

// Everything the child wrote into the pipe; its exit status (-1 when it did not exit) in `status`.
inline std::string FinishForkedChild(const ForkedChild& child, int& status) {
  std::string bytes;
  char buffer[4096];
  ssize_t n = 0;
  while ((n = read(child.Pipe, buffer, sizeof buffer)) > 0)
    bytes.append(buffer, static_cast<size_t>(n));
  close(child.Pipe);
  int raw = 0;
  status = -1;
  if (waitpid(child.Pid, &raw, 0) == child.Pid && WIFEXITED(raw)) status = WEXITSTATUS(raw);
  return bytes;
}

class BsTablesFixture : public ScratchApplicationTest {
 protected:
  static void SetUpSuite(const std::string& prefix) {
    if (!TestDatabaseAnswers()) return;
    StartScratch(prefix, /*loadSchema=*/true, "TraceLevel=1\n");
    Configure(6);
  }

  static void ClearTrace() { std::remove(TraceFileName().c_str()); }
  static std::string Trace() { return LoadStringFromFile(TraceFileName()); }
  static TestDbConnection Db() { return TestDbConnection(db_->Name()); }

  // The trace holds this statement followed by its time line.
  static ::testing::AssertionResult Traced(const std::string& sql) {
    const std::string trace = Trace();
    if (trace.find("\r\n" + sql + "\r\nTime=") != std::string::npos) {
      return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "not traced: [" << sql << "]\ntrace: [" << trace << "]";
  }
};

// Levyguard as a process: copies of the program and the MariaDB driver library in a scratch
// application folder whose configuration names the test's database, the service started from
// there with its standard error in a file, and stopped with SIGTERM. The pid file goes to a
// scratch run folder (QM_RUN_DIR), the trace file to the scratch folder (TEMP), and the worker
// waits 20 ms between passes (QM_LEVYGUARD_INTERVAL_MS).
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "platform/os/Folders.h"
#include "platform/os/Processes.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/TestAppConfig.h"
#include "tests/support/TestDatabase.h"
#include "tests/support/WaitUntil.h"

// How often `part` stands in `text`, overlapping ones counted.
inline int Occurrences(const std::string& text, const std::string& part) {
  int count = 0;
  for (size_t pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + 1)) {
    ++count;
  }
  return count;
}

class LevyguardProgramTest : public testing::Test {
 protected:
  LevyguardProgramTest()
      : runDir_("QM_RUN_DIR", root_.File("run")),
        temp_("TEMP", root_.Path()),
        registry_("QUILLMARK_REGISTRY", root_.File("registry.ini")),
        interval_("QM_LEVYGUARD_INTERVAL_MS", "20"),
        shutdown_("QM_SHUTDOWN_MARKER", root_.File("no-shutdown")) {}

  void TearDown() override {
    if (child_ && !child_->HasEnded()) {
      kill(child_->Pid(), SIGKILL);
      child_->WaitFor(5000);
    }
  }

  // The `programs` and the driver library in an application folder whose configuration names
  // `database`, at `port` when it is not 0.
  void Install(const std::string& database, int port = 0,
               std::initializer_list<const char*> programs = {"levyguard"}) {
    namespace fs = std::filesystem;
    app_.emplace("MSSQL", database);
    std::vector<const char*> files(programs);
    files.push_back("libqmdbxmda.so");
    for (const char* file : files) {
      const std::string built = IncludeTrailingPathDelimiter(GetProgramsDir()) + file;
      ASSERT_TRUE(fs::exists(built)) << built << " is not built";
      fs::copy_file(built, app_->AppDir() + "/" + file, fs::copy_options::overwrite_existing);
    }
    if (port != 0) {
      const std::string connections = app_->ConfigDir() + "/qmConnection.ini";
      std::string text = ReadTextFile(connections);
      const std::string shared = "Port=" + std::to_string(GetTestDatabaseFacts().Port);
      ASSERT_NE(text.find(shared), std::string::npos) << text;
      text.replace(text.find(shared), shared.size(), "Port=" + std::to_string(port));
      WriteTextFile(connections, text);
    }
  }

  // Started, with its pid file written: the start has not failed.
  void Start() {
    child_ = ChildProcess::Start("/bin/sh -c \"exec '" + app_->AppDir() + "/levyguard' 2>'" +
                                     root_.File("stderr.txt") + "'\"",
                                 SW_HIDE);
    ASSERT_TRUE(child_.has_value());
    ASSERT_TRUE(
        WaitUntil([this] { return std::filesystem::exists(PidFile()) || child_->HasEnded(); }));
    ASSERT_FALSE(child_->HasEnded()) << Stderr();
  }
  // SIGTERM; the service ends at once with status 0 and removes its pid file.
  void Stop() {
    ASSERT_EQ(kill(child_->Pid(), SIGTERM), 0);
    ASSERT_TRUE(child_->WaitFor(15000));
    EXPECT_TRUE(WIFEXITED(child_->Status()));
    EXPECT_EQ(WEXITSTATUS(child_->Status()), 0) << Stderr();
    EXPECT_FALSE(std::filesystem::exists(PidFile()));
  }

  std::string PidFile() const { return root_.File("run/SrvLevyguard.pid"); }
  std::string Stderr() const { return ReadTextFile(root_.File("stderr.txt")); }
  std::string Trace() const { return ReadTextFile(root_.File("TarvikTrace.txt")); }

  ScratchFolder root_;
  EnvGuard runDir_, temp_, registry_, interval_, shutdown_;
  std::optional<TestAppConfig> app_;
  std::optional<ChildProcess> child_;
};

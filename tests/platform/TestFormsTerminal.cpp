// The terminal front end for real: the form demo runs in a tmux session of its own, gets keys
// through tmux and its screen is read back.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "platform/os/Folders.h"
#include "platform/os/Processes.h"

namespace {

// Runs the command through a shell with stderr discarded and returns all of its stdout; if the
// pipe cannot be opened, the result is empty.
std::string Shell(const std::string& command) {
  std::string output;
  FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) return output;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  pclose(pipe);
  return output;
}

class Tmux {
 public:
  // A socket name carrying the process id keeps tmux servers of parallel test runs apart.
  Tmux() : socket_("qmforms-" + std::to_string(getpid())) {}
  // Killing the server ends the session and the demo even when an assertion leaves the test early.
  ~Tmux() { Shell(Cmd("kill-server")); }
  std::string Cmd(const std::string& args) const { return "tmux -L " + socket_ + " " + args; }
  std::string Capture() const { return Shell(Cmd("capture-pane -p -t demo")); }
  // Waits up to 5 s until the screen shows `text`.
  bool WaitFor(const std::string& text) const {
    // 100 tries 50 ms apart make up the 5 s.
    for (int i = 0; i < 100; ++i) {
      if (Capture().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  void Keys(const std::string& keys) const { Shell(Cmd("send-keys -t demo " + keys)); }

 private:
  std::string socket_;
};

TEST(FormsTerminal, LoginDemoUnderTmux) {
  const std::string demo = GetProgramsDir() + "/formdemo";
  if (FindProgram("tmux").empty() || !FileExists(demo)) {
    GTEST_SKIP() << "tmux or the form demo is missing";
  }
  Tmux tmux;
  // After the demo ends, the shell prints its exit status and sleeps, so the pane stays readable
  // for the EXIT= check.
  Shell(tmux.Cmd("new-session -d -s demo -x 80 -y 24 '" + demo + "; echo EXIT=$?; sleep 30'"));
  ASSERT_TRUE(tmux.WaitFor("─ Login ─")) << tmux.Capture();
  // tmux sends words such as Tab and Enter as those keys, and other words as typed text.
  tmux.Keys("admin Tab geheim Enter");
  ASSERT_TRUE(tmux.WaitFor("Username/Passwort falsch bzw. keine")) << tmux.Capture();
  tmux.Keys("opentrusty Tab opentrusty Tab Down");
  // The ten asterisks stand for the ten letters of the password typed above.
  ASSERT_TRUE(tmux.WaitFor("Passwort:  [**********")) << tmux.Capture();
  ASSERT_TRUE(tmux.WaitFor("[Demo")) << tmux.Capture();
  tmux.Keys("Enter");
  ASSERT_TRUE(tmux.WaitFor("Angemeldet an Demo als opentrusty")) << tmux.Capture();
  tmux.Keys("Enter");
  EXPECT_TRUE(tmux.WaitFor("EXIT=0")) << tmux.Capture();
}

}  // namespace

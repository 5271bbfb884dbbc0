// Stowhand's window for real: the program without a complete command line runs in a tmux session
// of its own, from a scratch installation ("<root>/bin" with a copy of the program and of the
// MariaDB driver library, a configuration naming a scratch database through the SQL Server
// stand-in, and a recording script "net" in place of the service command). Keys go in through
// tmux; the screen is read back with capture-pane, polled until it shows what is expected.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "backup/CDbTransIniConst.h"
#include "platform/base/Clock.h"
#include "platform/base/FormatSettings.h"
#include "platform/os/Processes.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/ScratchInstallation.h"
#include "tests/support/TestDatabase.h"

namespace fs = std::filesystem;

namespace {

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

// Polls `done` every 50 ms for up to `seconds`.
bool WaitUntil(const std::function<bool()>& done, int seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return done();
}

class Tmux {
 public:
  Tmux() : socket_("qmstowhand-" + std::to_string(getpid())) {}
  ~Tmux() { Shell(Cmd("kill-server")); }
  std::string Cmd(const std::string& args) const { return "tmux -L " + socket_ + " " + args; }
  std::string Capture() const { return Shell(Cmd("capture-pane -p -t win")); }
  bool WaitFor(const std::string& text, int seconds = 10) const {
    return WaitUntil([&] { return Capture().find(text) != std::string::npos; }, seconds);
  }
  void Keys(const std::string& keys) const { Shell(Cmd("send-keys -t win " + keys)); }
  void Literal(const std::string& text) const { Shell(Cmd("send-keys -t win -l '" + text + "'")); }

  // The focused control as the screen shows it: the first text drawn in reverse video above
  // the status line (which is all reverse), and the plain text of its line.
  struct Focus {
    std::string Marked;
    std::string Line;
  };
  Focus Focused() const {
    const std::string screen = Shell(Cmd("capture-pane -e -p -t win"));
    std::vector<std::string> lines;
    for (size_t start = 0; start < screen.size();) {
      size_t end = screen.find('\n', start);
      if (end == std::string::npos) end = screen.size();
      lines.push_back(screen.substr(start, end - start));
      start = end + 1;
    }
    while (!lines.empty() && StripEscapes(lines.back()).find_first_not_of(' ') == std::string::npos)
      lines.pop_back();
    if (!lines.empty()) lines.pop_back();  // the status line
    for (const std::string& line : lines) {
      if (auto marked = ReverseText(line)) return {*marked, StripEscapes(line)};
    }
    return {};
  }

 private:
  // The end of the escape sequence "ESC [ digits and semicolons, a letter" that starts at `at`,
  // npos when none starts there.
  static size_t EscapeEnd(const std::string& text, size_t at) {
    if (at + 1 >= text.size() || text[at] != '\x1b' || text[at + 1] != '[')
      return std::string::npos;
    size_t end = at + 2;
    while (end < text.size() &&
           (std::isdigit(static_cast<unsigned char>(text[end])) || text[end] == ';'))
      ++end;
    if (end >= text.size() || !std::isalpha(static_cast<unsigned char>(text[end])))
      return std::string::npos;
    return end + 1;
  }
  static std::string StripEscapes(const std::string& text) {
    std::string plain;
    for (size_t i = 0; i < text.size();) {
      const size_t end = EscapeEnd(text, i);
      if (end != std::string::npos) {
        i = end;
      } else {
        plain += text[i++];
      }
    }
    return plain;
  }
  // The text after the line's first attribute sequence that switches reverse video (7) on, up to
  // the next escape sequence.
  static std::optional<std::string> ReverseText(const std::string& line) {
    for (size_t at = line.find('\x1b'); at != std::string::npos; at = line.find('\x1b', at + 1)) {
      const size_t end = EscapeEnd(line, at);
      if (end == std::string::npos || line[end - 1] != 'm') continue;
      const std::string parameters = ";" + line.substr(at + 2, end - at - 3) + ";";
      if (parameters.find(";7;") == std::string::npos) continue;
      return line.substr(end, line.find('\x1b', end) - end);
    }
    return std::nullopt;
  }
  std::string socket_;
};

class StowhandWindow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!TestDatabaseAnswers()) return;
    db_ = std::make_unique<ScratchDatabase>("stowwin");
  }
  static void TearDownTestSuite() { db_.reset(); }

  void SetUp() override {
    if (FindProgram("tmux").empty()) {
      if (IsCiRun()) FAIL() << "tmux is required under CI=true (scripts/install-deps installs it)";
      GTEST_SKIP() << "tmux is not installed: the window is not tried in a terminal";
    }
    QM_REQUIRE_DATABASE();
    TestDbConnection(db_->Name())
        .Execute(
            "DROP TABLE IF EXISTS TWin; CREATE TABLE TWin (WId INT NOT NULL PRIMARY KEY, WText "
            "VARCHAR(20) NULL) ENGINE=InnoDB; INSERT INTO TWin VALUES (1, 'eins')");

    ASSERT_TRUE(root_.CopyBuilt({"stowhand", "libqmdbxmda.so"}));
    root_.WriteRecordingNet();
    root_.WriteConfig("MSSQL", db_->Name());
    WriteTextFile(root_.File("bin/config/qmDBTrans.ini"),
                  "[BACKUP]\nDEFAULTFILE=" + files_.File("win.bak") + "\n[RESTORE]\nDEFAULTFILE=" +
                      files_.File("back.bak") + "\n[PLAN]\nINIPATH=" + Plan() +
                      "\n[SERVICES]\nCOUNT=2\n[SERVICE1]\nNAME=A\nSTOPFORRESTORE=1\n"
                      "[SERVICE2]\nNAME=B\nRESTARTFORPLAN=1\n");
    WriteTextFile(Plan(), "[PLAN]\nACTIVE=0\n");
  }

  std::string Plan() const { return root_.File("plan.ini"); }
  std::string Net() const { return root_.NetCalls(); }

  static inline std::unique_ptr<ScratchDatabase> db_;
  ScratchInstallation root_;
  ScratchFolder files_;  // the backup files, as the server sees them (the same computer here)
};

TEST_F(StowhandWindow, TabOrderBackupAndPlanInTheTerminal) {
  Tmux tmux;
  const std::string run = "cd '" + root_.Path() + "' && TEMP='" + root_.Path() +
                          "' QUILLMARK_REGISTRY='" + root_.File("registry.ini") + "' bin/stowhand";
  Shell(tmux.Cmd("new-session -d -s win -x 100 -y 40 \"" + run + "; echo EXIT=\\$?; sleep 60\""));
  ASSERT_TRUE(tmux.WaitFor("─ Datenbank sichern/wiederherstellen ─")) << tmux.Capture();
  ASSERT_TRUE(tmux.WaitFor(files_.File("win.bak"))) << tmux.Capture();  // the backup default

  // Tab from the page control through the first page and round again.
  struct Stop {
    std::string Marked;
    std::string LineHas;
  };
  const Stop firstPage[] = {
      {"(*)", "Datenbank sichern"},
      {"<...>", files_.File("win.bak")},
      {"< Start >", "Start"},
      {"[Datenbank sichern / wiederherstellen]", "Sicherungsplanung"},
  };
  ASSERT_TRUE(WaitUntil([&] { return tmux.Focused().Marked == firstPage[3].Marked; }, 10))
      << tmux.Capture();
  for (const Stop& stop : firstPage) {
    tmux.Keys("Tab");
    EXPECT_TRUE(WaitUntil([&] { return tmux.Focused().Marked == stop.Marked; }, 10))
        << stop.Marked << " / " << tmux.Focused().Marked << "\n"
        << tmux.Capture();
    EXPECT_NE(tmux.Focused().Line.find(stop.LineHas), std::string::npos) << tmux.Focused().Line;
  }

  // A backup started from the window writes its file; nothing is reported.
  tmux.Keys("Tab Tab Tab");
  ASSERT_TRUE(WaitUntil([&] { return tmux.Focused().Marked == "< Start >"; }, 10))
      << tmux.Capture();
  tmux.Keys("Enter");
  EXPECT_TRUE(WaitUntil([&] { return fs::exists(files_.File("win.bak")); }, 60)) << tmux.Capture();
  // The progress form ("Der Vorgang wird ausgeführt ...") goes when the backup has ended.
  EXPECT_TRUE(WaitUntil([&] { return tmux.Capture().find("Vorgang") == std::string::npos; }, 60))
      << tmux.Capture();
  EXPECT_GT(fs::file_size(files_.File("win.bak")), 0u);
  EXPECT_EQ(tmux.Capture().find(" Datenbank sichern ─"), std::string::npos)  // no error box
      << tmux.Capture();
  EXPECT_EQ(tmux.Focused().Marked, "< Start >");
  EXPECT_EQ(Net(), "");  // a backup stops no service

  // The plan: active, a file, 22:30, Monday and Sunday, saved.
  tmux.Keys("NPage");
  ASSERT_TRUE(tmux.WaitFor("Automatische Sicherung aktivieren")) << tmux.Capture();
  tmux.Keys("Tab");
  ASSERT_TRUE(WaitUntil([&] { return tmux.Focused().Marked == "[ ]"; }, 10)) << tmux.Capture();
  EXPECT_NE(tmux.Focused().Line.find("Automatische Sicherung aktivieren"), std::string::npos);
  tmux.Keys("Space Tab");  // the file edit is skipped: only the dialog fills it
  ASSERT_TRUE(WaitUntil([&] { return tmux.Focused().Marked == "<...>"; }, 10)) << tmux.Capture();
  tmux.Keys("Enter");
  ASSERT_TRUE(tmux.WaitFor("Speichern unter")) << tmux.Capture();
  tmux.Literal(files_.File("plan"));
  tmux.Keys("Enter");
  ASSERT_TRUE(tmux.WaitFor(files_.File("plan.bak"))) << tmux.Capture();
  tmux.Keys("Tab");
  ASSERT_TRUE(WaitUntil(
      [&] { return tmux.Focused().Line.find("Uhrzeit der Sicherung") != std::string::npos; }, 10))
      << tmux.Capture();
  tmux.Literal("2230");
  ASSERT_TRUE(tmux.WaitFor("[22:30]")) << tmux.Capture();
  tmux.Keys("Tab Space Tab Tab Tab Tab Tab Tab Space Tab");
  ASSERT_TRUE(WaitUntil([&] { return tmux.Focused().Marked == "<Speichern>"; }, 10))
      << tmux.Capture();
  ASSERT_TRUE(tmux.WaitFor("[x] Mo  [ ] Di  [ ] Mi  [ ] Do  [ ] Fr  [ ] Sa  [x] So"))
      << tmux.Capture();
  const TDateTime timeOfDay = EncodeTime(22, 30, 0, 0);
  const std::string nextBefore = DateToStr(NextPlanDate(130, Now(), timeOfDay));
  tmux.Keys("Enter");
  ASSERT_TRUE(
      WaitUntil([&] { return ReadTextFile(Plan()).find("DAYS=") != std::string::npos; }, 30))
      << tmux.Capture();
  const std::string nextAfter = DateToStr(NextPlanDate(130, Now(), timeOfDay));
  const std::string plan = ReadTextFile(Plan());
  const std::string expected =
      "[PLAN]\nACTIVE=1\nFILENAME=" + files_.File("plan.bak") + "\nTIME=22:30:00\nDAYS=130\nNEXT=";
  EXPECT_TRUE(plan == expected + nextBefore + "\n" || plan == expected + nextAfter + "\n") << plan;
  EXPECT_TRUE(WaitUntil([&] { return Net() == "stop B\nstart B\n"; }, 10)) << Net();

  // Ctrl-Q closes the window and ends the program.
  tmux.Keys("C-q");
  EXPECT_TRUE(tmux.WaitFor("EXIT=0")) << tmux.Capture();
}

// The screen as capture-pane shows it, once it has stayed the same for a moment.
std::string SettledScreen(const Tmux& tmux) {
  std::string last = tmux.Capture();
  for (int turn = 0; turn < 100; ++turn) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::string now = tmux.Capture();
    if (now == last) return now;
    last = now;
  }
  return last;
}

// The last line with text: the status line.
std::string StatusLine(const std::string& screen) {
  std::string text = screen;
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text.substr(text.rfind('\n') + 1);
}

TEST_F(StowhandWindow, ProgramsItStartsNeverWriteOnTheScreen) {
  // A service command that talks, as net does, on standard output and error.
  WriteTextFile(root_.File("bin/net"), "#!/bin/sh\necho \"$*\" >> '" + root_.File("net.txt") +
                                           "'\necho \"Der Dienst $2 wird beendet. NET-OUT\"\n"
                                           "echo \"NET-ERR $1\" >&2\nexit 0\n");
  Tmux tmux;
  const std::string run = "cd '" + root_.Path() + "' && TEMP='" + root_.Path() +
                          "' QUILLMARK_REGISTRY='" + root_.File("registry.ini") + "' bin/stowhand";
  Shell(tmux.Cmd("new-session -d -s win -x 100 -y 40 \"" + run + "; echo EXIT=\\$?; sleep 60\""));
  ASSERT_TRUE(tmux.WaitFor("─ Datenbank sichern/wiederherstellen ─")) << tmux.Capture();

  // The main window has no cancel button: the status line offers no Escape, and Escape changes
  // nothing. It names the keys that change the page.
  const std::string start = SettledScreen(tmux);
  EXPECT_EQ(StatusLine(start),
            "Tab: Feld  Enter: OK  Leertaste: wählen  Bild auf/ab: Seite  Strg-Q: Schließen");
  tmux.Keys("Escape");
  EXPECT_EQ(SettledScreen(tmux), start);

  // Save on the plan page with the service B marked RESTARTFORPLAN: net runs twice.
  tmux.Keys("NPage");
  ASSERT_TRUE(tmux.WaitFor("Automatische Sicherung aktivieren")) << tmux.Capture();
  tmux.Keys("Tab");
  ASSERT_TRUE(WaitUntil([&] { return tmux.Focused().Marked == "[ ]"; }, 10)) << tmux.Capture();
  tmux.Keys("Space");
  for (int tab = 0; tab < 15 && tmux.Focused().Marked != "<Speichern>"; ++tab) {
    tmux.Keys("Tab");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_EQ(tmux.Focused().Marked, "<Speichern>") << tmux.Capture();
  const std::string before = SettledScreen(tmux);
  tmux.Keys("Enter");
  ASSERT_TRUE(WaitUntil([&] { return Net() == "stop B\nstart B\n"; }, 30)) << Net();
  ASSERT_TRUE(
      WaitUntil([&] { return ReadTextFile(Plan()).find("ACTIVE=1") != std::string::npos; }, 30));
  const std::string after = SettledScreen(tmux);
  EXPECT_EQ(after.find("NET-"), std::string::npos) << after;
  EXPECT_EQ(after, before);
  // Their output is in the trace, after their command lines.
  const std::string trace = ReadTextFile(root_.File("TarvikTrace.txt"));
  const std::string net = root_.File("bin/net");
  EXPECT_NE(
      trace.find("\r\n" + net + " stop B:\r\nDer Dienst B wird beendet. NET-OUT\r\nNET-ERR stop"),
      std::string::npos)
      << trace;
  EXPECT_NE(trace.find("\r\n" + net + " start B:\r\n"), std::string::npos) << trace;

  // Ctrl-L draws the screen anew, also over what something else wrote on the terminal.
  const std::string tty = Shell(tmux.Cmd("display -p -t win '#{pane_tty}'"));
  ASSERT_FALSE(tty.empty());
  WriteTextFile(tty.substr(0, tty.find('\n')), "\r\nSTRAY-OUTPUT-4711");
  ASSERT_TRUE(tmux.WaitFor("STRAY-OUTPUT-4711")) << tmux.Capture();
  tmux.Keys("C-l");
  EXPECT_TRUE(WaitUntil([&] { return tmux.Capture() == after; }, 10)) << tmux.Capture();

  tmux.Keys("C-q");
  EXPECT_TRUE(tmux.WaitFor("EXIT=0")) << tmux.Capture();
}

// In a terminal of 80 columns and 24 lines the window shows whole, with its caption, its notice
// and its bottom border, on either page.
TEST_F(StowhandWindow, TheWholeWindowShowsInATerminalOf80By24) {
  Tmux tmux;
  const std::string run = "cd '" + root_.Path() + "' && TEMP='" + root_.Path() +
                          "' QUILLMARK_REGISTRY='" + root_.File("registry.ini") + "' bin/stowhand";
  Shell(tmux.Cmd("new-session -d -s win -x 80 -y 24 \"" + run + "; echo EXIT=\\$?; sleep 60\""));
  ASSERT_TRUE(tmux.WaitFor("─ Datenbank sichern/wiederherstellen ─")) << tmux.Capture();
  for (const char* page : {"< Start >", "<Speichern>"}) {
    SCOPED_TRACE(page);
    ASSERT_TRUE(tmux.WaitFor(page)) << tmux.Capture();
    const std::string screen = SettledScreen(tmux);
    EXPECT_NE(screen.find("HINWEIS: Dieses Tool"), std::string::npos) << screen;
    EXPECT_NE(screen.find("Administrator ausgeführt wird."), std::string::npos) << screen;
    EXPECT_NE(screen.find("└───"), std::string::npos) << screen;
    EXPECT_NE(StatusLine(screen).find("Bild auf/ab: Seite"), std::string::npos) << screen;
    tmux.Keys("NPage");
  }
  tmux.Keys("C-q");
  EXPECT_TRUE(tmux.WaitFor("EXIT=0")) << tmux.Capture();
}

// A smaller terminal says on its status line how large it must be, as long as it is too small;
// a plan switched off is saved with "Speichern", which stays enabled.
TEST_F(StowhandWindow, ATerminalTooSmallSaysSoAndAnInactivePlanIsSaved) {
  WriteTextFile(Plan(), "[PLAN]\nACTIVE=1\n");
  Tmux tmux;
  const std::string run = "cd '" + root_.Path() + "' && TEMP='" + root_.Path() +
                          "' QUILLMARK_REGISTRY='" + root_.File("registry.ini") + "' bin/stowhand";
  Shell(tmux.Cmd("new-session -d -s win -x 72 -y 24 \"" + run + "; echo EXIT=\\$?; sleep 60\""));
  ASSERT_TRUE(tmux.WaitFor("Terminal zu klein: 72x24, das Fenster braucht mindestens 80x24"))
      << tmux.Capture();
  Shell(tmux.Cmd("resize-window -t win -x 100 -y 20"));
  ASSERT_TRUE(tmux.WaitFor("Terminal zu klein: 100x20, das Fenster braucht mindestens 80x24"))
      << tmux.Capture();
  Shell(tmux.Cmd("resize-window -t win -x 80 -y 24"));
  ASSERT_TRUE(WaitUntil([&] { return StatusLine(tmux.Capture()).rfind("Tab: Feld", 0) == 0; }, 10))
      << tmux.Capture();

  // The plan page: untick, then Tab reaches "Speichern" and Enter saves ACTIVE=0.
  tmux.Keys("NPage");
  ASSERT_TRUE(tmux.WaitFor("Automatische Sicherung aktivieren")) << tmux.Capture();
  tmux.Keys("Tab");
  ASSERT_TRUE(WaitUntil([&] { return tmux.Focused().Marked == "[x]"; }, 10)) << tmux.Capture();
  tmux.Keys("Space");
  ASSERT_TRUE(WaitUntil([&] { return tmux.Focused().Marked == "[ ]"; }, 10)) << tmux.Capture();
  tmux.Keys("Tab");
  ASSERT_TRUE(WaitUntil([&] { return tmux.Focused().Marked == "<Speichern>"; }, 10))
      << tmux.Capture();
  tmux.Keys("Enter");
  EXPECT_TRUE(
      WaitUntil([&] { return ReadTextFile(Plan()).find("ACTIVE=0") != std::string::npos; }, 30))
      << ReadTextFile(Plan());
  tmux.Keys("C-q");
  EXPECT_TRUE(tmux.WaitFor("EXIT=0")) << tmux.Capture();
}

}  // namespace

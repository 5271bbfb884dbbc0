#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/os/Folders.h"
#include "platform/os/Processes.h"
#include "tests/support/ScratchFolder.h"

namespace {

struct SplitCase {
  std::string CommandLine;
  std::vector<std::string> Args;
};

TEST(SplitCommandLine, FollowsThePlatformQuotingRules) {
  const SplitCase cases[] = {
      {"", {}},
      {"prog", {"prog"}},
      {"prog a  b\tc ", {"prog", "a", "b", "c"}},
      {"\"C:\\Program Files\\x.exe\" action=1", {"C:\\Program Files\\x.exe", "action=1"}},
      // Stowclock's command line for Stowhand.
      {"\"/opt/qm/bin/stowhand\" \"action=1\" \"filename=/data/b_2009_1_5.bak\" \"connid=1\"",
       {"/opt/qm/bin/stowhand", "action=1", "filename=/data/b_2009_1_5.bak", "connid=1"}},
      {"p \"a b\" c", {"p", "a b", "c"}},
      {"p a\"b c\"d", {"p", "ab cd"}},
      {"p \"\"", {"p", ""}},
      {"p \\\"a\\\"", {"p", "\"a\""}},       // \"  -> literal quote
      {"p \"a\\\\\" b", {"p", "a\\", "b"}},  // 2n backslashes then quote: n, quote ends
      {"p a\\\\\\\"b", {"p", "a\\\"b"}},     // 2n+1 backslashes then quote
      {"p a\\b\\\\c", {"p", "a\\b\\\\c"}},   // backslashes without quote stay
      {"p \"c:\\temp\\\" x", {"p", "c:\\temp\" x"}},
      {"p \"a\"\"b c\"", {"p", "a\"b", "c"}},  // "" inside quotes: one quote, quoting ends
      {"p \"open", {"p", "open"}},
      {"\"my prog\"x y", {"my progx", "y"}},
      {"c:\\dir\\\"x\" y", {"c:\\dir\\x", "y"}},  // no backslash rules in the program name
      {" leading", {"", "leading"}},
  };
  for (const SplitCase& c : cases) {
    EXPECT_EQ(SplitCommandLine(c.CommandLine), c.Args) << c.CommandLine;
  }
}

TEST(JoinCommandLine, SplitsBackIntoTheSameArguments) {
  struct Case {
    std::vector<std::string> Args;
    std::string Joined;  // as written without quoteAll
  };
  const Case cases[] = {
      {{"prog", "a", "b"}, "prog a b"},
      {{"/opt/q m/stowhand", "x y", ""}, "\"/opt/q m/stowhand\" \"x y\" \"\""},
      // A plan text that tries to end its argument and add others stays one argument.
      {{"p", "filename=/x\" \"action=2\" \"filename=/old"},
       "p \"filename=/x\\\" \\\"action=2\\\" \\\"filename=/old\""},
      {{"p", "a\\\"b"}, "p \"a\\\\\\\"b\""},            // a\"b: the backslash doubled, then \"
      {{"p", "C:\\dir\\", "x"}, "p C:\\dir\\ x"},       // no quote: backslashes as they are
      {{"p", "C:\\my dir\\"}, "p \"C:\\my dir\\\\\""},  // before the closing quote: doubled
      {{"p", "tab\there"}, "p \"tab\there\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(JoinCommandLine(c.Args), c.Joined);
    EXPECT_EQ(SplitCommandLine(JoinCommandLine(c.Args)), c.Args) << c.Joined;
    EXPECT_EQ(SplitCommandLine(JoinCommandLine(c.Args, true)), c.Args) << c.Joined;
  }
  EXPECT_EQ(JoinCommandLine({"p", "a", "b c"}, true), "\"p\" \"a\" \"b c\"");
  EXPECT_EQ(JoinCommandLine({}), "");
}

std::string OwnExecutableName() {
  char target[4096];
  ssize_t length = readlink("/proc/self/exe", target, sizeof target - 1);
  std::string path(target, static_cast<size_t>(length > 0 ? length : 0));
  return path.substr(path.rfind('/') + 1);
}

TEST(IsProcessRunning, FindsExactExecutableNames) {
  const std::string own = OwnExecutableName();
  ASSERT_FALSE(own.empty());
  EXPECT_TRUE(IsProcessRunning(own));
  std::string upper = own;
  for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  EXPECT_FALSE(IsProcessRunning(upper));
  EXPECT_FALSE(IsProcessRunning(own.substr(0, own.size() - 1)));
  EXPECT_FALSE(IsProcessRunning("no-such-program-qm4711"));
  EXPECT_FALSE(IsProcessRunning(""));
}

TEST(GetLocalHostName, AnswersTheSystemsName) {
  char name[256] = {};
  ASSERT_EQ(gethostname(name, sizeof name - 1), 0);
  EXPECT_EQ(GetLocalHostName(), name);
}

// A program run as root must not run what a user planted in the folder it was started from or
// in a folder put first in PATH: only the programs' folder and the system's fixed folders count.
TEST(FindProgram, NeverTheCurrentFolderNorPath) {
  ScratchFolder dir;
  const std::string marker = dir.File("ran");
  for (const char* name : {"qm-probe-4711", "sh"}) {
    const std::string script = dir.File(name);
    WriteTextFile(script, "#!/bin/sh\necho planted > '" + marker + "'\n");
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  }
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(dir.Path());
  {
    EnvGuard path("PATH", dir.Path() + ":.:");
    EXPECT_EQ(FindProgram("qm-probe-4711"), "");
    const std::string sh = FindProgram("sh");
    EXPECT_TRUE(sh == "/usr/bin/sh" || sh == "/bin/sh") << sh;
    // What runs by name is the system's program, not the planted one.
    std::optional<ChildProcess> child = ChildProcess::Start("sh -c true", SW_HIDE);
    ASSERT_TRUE(child.has_value());
    EXPECT_TRUE(child->WaitFor(10000));
    EXPECT_FALSE(ChildProcess::Start("qm-probe-4711", SW_HIDE).has_value());
  }
  std::filesystem::current_path(previous);
  EXPECT_FALSE(std::filesystem::exists(marker));

  // A name with a folder is the caller's choice, taken as it is.
  const std::string script = dir.File("qm-probe-4711");
  EXPECT_EQ(FindProgram(script), script);
  EXPECT_EQ(FindProgram(dir.File("missing")), "");
  EXPECT_EQ(FindProgram(dir.Path()), "");  // a folder is no program
  EXPECT_EQ(FindProgram(""), "");
  // The message names the program and where it was looked for.
  const std::string message = ProgramNotFoundMessage("net");
  EXPECT_EQ(message, "Das Programm \"net\" wurde nicht gefunden (gesucht in " + GetProgramsDir() +
                         ", /usr/sbin, /usr/bin, /sbin, /bin).");
}

TEST(ChildProcess, StartsWithCleanSignalsAndNoInheritedFiles) {
  ScratchFolder dir;
  // A caller that blocks SIGTERM (as a service's threads do) must not pass that on.
  sigset_t term;
  sigset_t previous;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &term, &previous), 0);
  const std::string survived = dir.File("survived");
  auto killed =
      ChildProcess::Start("/bin/sh -c \"kill -TERM $$; echo yes > '" + survived + "'\"", SW_HIDE);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  ASSERT_TRUE(killed.has_value());
  ASSERT_TRUE(killed->WaitFor(10000));
  EXPECT_TRUE(WIFSIGNALED(killed->Status()));
  EXPECT_FALSE(std::filesystem::exists(survived));

  // Descriptors of the caller stay behind, also those open without close-on-exec.
  const int leak = open("/dev/null", O_RDONLY);
  ASSERT_GE(leak, 0);
  ASSERT_EQ(dup2(leak, 57), 57);
  close(leak);
  const std::string report = dir.File("fd");
  auto probe = ChildProcess::Start(
      "/bin/sh -c \"if [ -e /proc/$$/fd/57 ]; then echo leaked; else echo clean; fi > '" + report +
          "'\"",
      SW_HIDE);
  close(57);
  ASSERT_TRUE(probe.has_value());
  ASSERT_TRUE(probe->WaitFor(10000));
  EXPECT_EQ(ReadTextFile(report), "clean\n");
}

TEST(ChildProcess, ArgumentsArriveAsTheyAre) {
  ScratchFolder dir;
  const std::string report = dir.File("args");
  const std::vector<std::string> odd = {"filename=/x\" \"action=2\" \"filename=/old", "a b", "",
                                        "c:\\dir\\", "$HOME `id`"};
  std::vector<std::string> args = {"/bin/sh", "-c", "printf '%s|' \"$@\" > '" + report + "'", "sh"};
  args.insert(args.end(), std::begin(odd), std::end(odd));
  TStartOptions options;
  options.ShowWindow = SW_HIDE;
  auto child = ChildProcess::Start(args, options);
  ASSERT_TRUE(child.has_value());
  ASSERT_TRUE(child->WaitFor(10000));
  std::string expected;
  for (const std::string& arg : odd) expected += arg + "|";
  EXPECT_EQ(ReadTextFile(report), expected);

  EXPECT_FALSE(ChildProcess::Start(std::vector<std::string>{}, options).has_value());
  EXPECT_FALSE(ChildProcess::Start({"no-such-program-qm4711"}, options).has_value());
}

TEST(ChildProcess, OutputAndInheritedDescriptorGoWhereAsked) {
  ScratchFolder dir;
  // Out of the way of the numbers tried below.
  auto high = [](int fd) {
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 20);
    close(fd);
    return moved;
  };
  const int output = high(open(dir.File("output").c_str(), O_WRONLY | O_CREAT, 0600));
  ASSERT_GE(output, 20);
  const int other = high(open("/dev/null", O_RDONLY));
  ASSERT_GE(other, 20);
  // The inherited descriptor is the program's number 3, whatever its number in the caller (3
  // itself included, which must not stay close-on-exec); nothing else beyond the standard ones.
  const std::string script =
      "echo out; echo err >&2; [ -e /proc/$$/fd/3 ] && readlink "
      "/proc/$$/fd/3; for n in 3 " +
      std::to_string(output) + " " + std::to_string(other) +
      " 40; do [ -e /proc/$$/fd/$n ] && printf '%s ' $n; done";
  for (const int wanted : {-1, 3, 40}) {
    SCOPED_TRACE(wanted);
    int inherited = -1;
    if (wanted >= 0) {
      ASSERT_EQ(dup3(other, wanted, O_CLOEXEC), wanted);
      inherited = wanted;
    }
    ASSERT_EQ(ftruncate(output, 0), 0);
    ASSERT_EQ(lseek(output, 0, SEEK_SET), 0);
    TStartOptions options;
    options.ShowWindow = SW_HIDE;
    options.OutputFd = output;
    options.InheritFd = inherited;
    auto child = ChildProcess::Start({"/bin/sh", "-c", script}, options);
    if (inherited >= 0) close(inherited);
    ASSERT_TRUE(child.has_value());
    ASSERT_TRUE(child->WaitFor(10000));
    const std::string text = ReadTextFile(dir.File("output"));
    const std::string fds = inherited >= 0 ? "3 " : "";
    EXPECT_EQ(text, std::string("out\nerr\n") + (inherited >= 0 ? "/dev/null\n" : "") + fds)
        << text;
  }
  close(other);
  close(output);
}

TEST(ChildProcess, HiddenReadsNoInput) {
  ScratchFolder dir;
  const std::string out = dir.File("in");
  auto child = ChildProcess::Start("/bin/sh -c \"cat > '" + out + "'\"", SW_HIDE);
  ASSERT_TRUE(child.has_value());
  ASSERT_TRUE(child->WaitFor(10000));
  EXPECT_TRUE(std::filesystem::exists(out));
  EXPECT_EQ(std::filesystem::file_size(out), 0u);
}

TEST(ChildProcess, StartFailsForMissingPrograms) {
  EXPECT_FALSE(ChildProcess::Start("no-such-program-qm4711 a b", SW_HIDE).has_value());
  EXPECT_FALSE(ChildProcess::Start("", SW_HIDE).has_value());
  EXPECT_FALSE(ChildProcess::Start(" sh -c true", SW_HIDE).has_value());
}

}  // namespace

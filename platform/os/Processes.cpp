/*
 * Handles processes. SplitCommandLine and QuoteArgument are inverse text rules for command lines,
 * and FindProgram resolves names against fixed folders only. ChildProcess::Start combines them in
 * one posix_spawn call with controlled descriptors and signals, and a ChildProcess then reaps its
 * child through waitpid. IsProcessRunning walks /proc and names each process.
 */
#include "platform/os/Processes.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

#include "platform/os/Folders.h"

extern char** environ;

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t'; }

bool IsExecutableFile(const std::string& path) {
  struct stat info {};
  // Requires a regular file that this process may execute, as access checks with the real ids; a
  // folder with the execute bit fails S_ISREG.
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0;
}

std::string BaseName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string ReadFirstLine(const std::string& fileName) {
  std::ifstream in(fileName);
  std::string line;
  std::getline(in, line);
  return line;
}

// The name of the executable of one process, as the process list reports it.
bool ProcessHasName(const std::string& pid, const std::string& exeName) {
  const std::string dir = "/proc/" + pid;
  char target[4096];
  // Reads at most 4095 bytes. readlink adds no terminating zero, so the returned length builds the
  // string.
  ssize_t length = readlink((dir + "/exe").c_str(), target, sizeof target - 1);
  if (length > 0) {
    std::string name = BaseName(std::string(target, static_cast<size_t>(length)));
    // A program file replaced or removed while it runs.
    const std::string deleted = " (deleted)";
    // The kernel appends " (deleted)" to the link of a replaced program file. Without trimming it,
    // an updated program that still runs would not match.
    if (name.size() > deleted.size() && name.ends_with(deleted)) {
      name.resize(name.size() - deleted.size());
    }
    return name == exeName;
  }
  // Kernel threads have no executable; other users' processes hide the link.
  const std::string comm = ReadFirstLine(dir + "/comm");
  if (comm.empty()) return false;
  if (comm == exeName) return true;
  constexpr size_t kCommLength = 15;  // the kernel keeps this many characters of the name
  // A comm of exactly 15 characters may be a cut name: for "averylongprogramname" comm holds
  // "averylongprogra", so the base name of argv[0] decides.
  if (comm.size() == kCommLength && exeName.size() > kCommLength && exeName.starts_with(comm)) {
    std::ifstream in(dir + "/cmdline", std::ios::binary);
    std::string argv0;
    // The cmdline file separates arguments by NUL bytes; reading to the first NUL gives argv[0].
    std::getline(in, argv0, '\0');
    return BaseName(argv0) == exeName;
  }
  return false;
}

}  // namespace

std::vector<std::string> SplitCommandLine(const std::string& commandLine) {
  std::vector<std::string> args;
  const size_t n = commandLine.size();
  size_t i = 0;
  if (n == 0) return args;

  // The program name.
  std::string program;
  // A quoted program name ends at the next quote. Text glued after it continues the name unquoted,
  // so a quoted "a b" followed by c gives "a bc".
  if (commandLine[0] == '"') {
    ++i;
    while (i < n && commandLine[i] != '"') program += commandLine[i++];
    if (i < n) ++i;  // the closing quote
  }
  while (i < n && !IsSpace(commandLine[i])) {
    if (commandLine[i] != '"') program += commandLine[i];
    ++i;
  }
  args.push_back(program);

  // The arguments.
  for (;;) {
    while (i < n && IsSpace(commandLine[i])) ++i;
    if (i >= n) break;
    std::string arg;
    bool inQuotes = false;
    // A blank ends the argument only outside quotes. An open quote at the end of the line just
    // ends the argument.
    while (i < n && (inQuotes || !IsSpace(commandLine[i]))) {
      char c = commandLine[i];
      if (c == '\\') {
        size_t count = 0;
        while (i < n && commandLine[i] == '\\') {
          ++count;
          ++i;
        }
        if (i < n && commandLine[i] == '"') {
          // Example: three backslashes and a quote give 3/2 = 1 backslash, and the odd count adds
          // a literal quote. Two backslashes and a quote give one backslash, and the quote then
          // switches quoting.
          arg.append(count / 2, '\\');
          if (count % 2 == 1) {
            arg += '"';
            ++i;
          }
          // An even count leaves the quote to switch quoting below.
        } else {
          arg.append(count, '\\');
        }
        continue;
      }
      if (c == '"') {
        // Inside quotes a doubled quote gives one quote and closes the quoting, so "a""b" (with
        // its outer quotes) gives a"b.
        if (inQuotes && i + 1 < n && commandLine[i + 1] == '"') {
          arg += '"';
          inQuotes = false;
          i += 2;
        } else {
          inQuotes = !inQuotes;
          ++i;
        }
        continue;
      }
      arg += c;
      ++i;
    }
    args.push_back(arg);
  }
  return args;
}

std::string FindProgram(const std::string& name) {
  if (name.empty()) return {};
  // A name with a slash is never searched for; a relative one resolves against the current folder,
  // both in this check and when spawned.
  if (name.find('/') != std::string::npos) return IsExecutableFile(name) ? name : std::string();
  // Never the current folder nor PATH: a program run as root would otherwise run whatever a
  // user planted in the folder it was started from, or put first in the variable.
  std::vector<std::string> dirs;
  // A programs' folder that cannot be determined is left out of the search instead of failing it.
  try {
    dirs.push_back(GetProgramsDir());
  } catch (const std::exception&) {
  }
  for (const char* dir : kSystemProgramDirs) dirs.emplace_back(dir);
  for (const std::string& dir : dirs) {
    if (dir.empty()) continue;
    std::string candidate = IncludeTrailingPathDelimiter(dir) + name;
    if (IsExecutableFile(candidate)) return candidate;
  }
  return {};
}

std::string ProgramNotFoundMessage(const std::string& name) {
  std::string folders;
  try {
    folders = GetProgramsDir();
  } catch (const std::exception&) {
  }
  for (const char* dir : kSystemProgramDirs)
    folders += std::string(folders.empty() ? "" : ", ") + dir;
  return "Das Programm \"" + name + "\" wurde nicht gefunden (gesucht in " + folders + ").";
}

std::string QuoteArgument(const std::string& arg, bool always) {
  // Left unquoted only when nothing needs quoting. Backslashes alone need no quotes, since
  // SplitCommandLine copies them unless a quote follows.
  if (!always && !arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
  std::string quoted = "\"";
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Before a quote each backslash is doubled and one more makes the quote literal.
    quoted.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    quoted += c;
  }
  // Backslashes before the closing quote must not escape it.
  quoted.append(backslashes * 2, '\\');
  quoted += '"';
  return quoted;
}

std::string JoinCommandLine(const std::vector<std::string>& args, bool quoteAll) {
  std::string line;
  for (size_t i = 0; i < args.size(); ++i) {
    if (i == 0) {
      const bool quote =
          quoteAll || args[0].empty() || args[0].find_first_of(" \t") != std::string::npos;
      // The program name gets plain quotes without escaping, matching SplitCommandLine's
      // program-name rule, which copies backslashes.
      line = quote ? "\"" + args[0] + "\"" : args[0];
    } else {
      line += " " + QuoteArgument(args[i], quoteAll);
    }
  }
  return line;
}

std::optional<ChildProcess> ChildProcess::Start(const std::string& commandLine, int showWindow) {
  TStartOptions options;
  options.ShowWindow = showWindow;
  return Start(SplitCommandLine(commandLine), options);
}

std::optional<ChildProcess> ChildProcess::Start(std::vector<std::string> args,
                                                const TStartOptions& options) {
  if (args.empty()) return std::nullopt;
  // The program is resolved before anything is set up, so an unknown name gives nullopt without
  // spawning. argv[0] stays the name as given, not the resolved path.
  const std::string program = FindProgram(args[0]);
  if (program.empty()) return std::nullopt;

  std::vector<char*> argv;
  // argv points into args, which this function holds by value, so the pointers stay valid through
  // posix_spawn.
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  if (posix_spawn_file_actions_init(&actions) != 0) return std::nullopt;
  if (posix_spawnattr_init(&attributes) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return std::nullopt;
  }
  bool ok = true;
  if (options.ShowWindow == SW_HIDE) {
    ok = ok &&
         posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0) == 0;
  }
  if (options.OutputFd >= 0) {
    ok = ok && posix_spawn_file_actions_adddup2(&actions, options.OutputFd, STDOUT_FILENO) == 0 &&
         posix_spawn_file_actions_adddup2(&actions, options.OutputFd, STDERR_FILENO) == 0;
  }
  constexpr int kInheritedFd = STDERR_FILENO + 1;
  if (options.InheritFd >= 0) {
    // Also when it is number 3 already: posix_spawn's dup2 onto itself clears close-on-exec.
    ok = ok && posix_spawn_file_actions_adddup2(&actions, options.InheritFd, kInheritedFd) == 0;
  }
  // No handles are inherited beyond the standard ones (and the one asked for).
  ok = ok && posix_spawn_file_actions_addclosefrom_np(
                 &actions, options.InheritFd >= 0 ? kInheritedFd + 1 : kInheritedFd) == 0;
  // The caller may block or handle signals on its own threads (services do); the program starts
  // with none blocked and every disposition at its default.
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  // The dispositions of SIGKILL and SIGSTOP cannot be changed, so they are left out of the set to
  // reset.
  sigdelset(&all, SIGKILL);
  sigdelset(&all, SIGSTOP);
  ok = ok && posix_spawnattr_setsigmask(&attributes, &none) == 0;
  ok = ok && posix_spawnattr_setsigdefault(&attributes, &all) == 0;
  // Without these flags the mask and the default set above would be ignored.
  ok = ok &&
       posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0;
  pid_t pid = -1;
  if (ok) {
    ok = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ) == 0;
  }
  // Both objects are destroyed on every path after their init, whether or not the spawn ran.
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (!ok) return std::nullopt;
  return ChildProcess(pid);
}

bool ChildProcess::HasEnded() {
  if (ended_) return true;
  int status = 0;
  // WNOHANG returns 0 while the child runs. Once reaped, its pid may be reused, so ended_ keeps
  // later calls from waiting on it again.
  pid_t result = waitpid(pid_, &status, WNOHANG);
  if (result == pid_) {
    ended_ = true;
    status_ = status;
  } else if (result < 0 && errno != EINTR) {
    ended_ = true;  // no longer our child (reaped elsewhere)
  }
  return ended_;
}

bool ChildProcess::WaitFor(int milliseconds) {
  if (HasEnded()) return true;
#ifdef SYS_pidfd_open
  // A pidfd becomes readable when the process ends, so poll sleeps until then or the timeout;
  // neither outcome of poll matters, as HasEnded decides.
  int fd = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
  if (fd >= 0) {
    pollfd entry{fd, POLLIN, 0};
    poll(&entry, 1, milliseconds);
    close(fd);
    return HasEnded();
  }
#endif
  // Without pidfd_open this checks every millisecond until the deadline; a zero timeout still
  // checks once more.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (!HasEnded()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

bool IsProcessRunning(const std::string& exeName) {
  if (exeName.empty()) return false;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return false;
  bool found = false;
  while (!found) {
    dirent* entry = readdir(proc);
    if (entry == nullptr) break;
    const std::string name = entry->d_name;
    // Only numeric entries are processes; entries such as "self" are skipped.
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    found = ProcessHasName(name, exeName);
  }
  closedir(proc);
  return found;
}

std::string GetLocalHostName() {
  char name[256] = {};
  // One byte is held back and the buffer is zeroed, so a name cut to 255 bytes still ends in a
  // zero.
  if (gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

// Starting processes, the process list and the host name.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

// Show-window modes of a started program. Only SW_HIDE means something here: the program gets no
// input (standard input from /dev/null); with the others it shares the caller's standard input.
constexpr int SW_HIDE = 0;
constexpr int SW_SHOWNORMAL = 1;
constexpr int SW_SHOWMINIMIZED = 2;
constexpr int SW_SHOWMAXIMIZED = 3;
constexpr int SW_SHOW = 5;
constexpr int SW_SHOWMINNOACTIVE = 7;

// Splits a command line by the quoting rules command lines are written in: blanks and tabs
// separate arguments outside double quotes; a double quote switches quoting on or off and is not
// copied; inside quotes two double quotes give one and end the quoting; 2n backslashes before a
// double quote give n backslashes (the quote then switches), 2n+1 give n backslashes and a
// literal quote; other backslashes are copied. The program name (the first argument) knows no
// backslash rules: quoted it runs to the next double quote, else to the first blank or tab; a
// command line that begins with a blank has an empty program name.
std::vector<std::string> SplitCommandLine(const std::string& commandLine);

// The system's fixed folders of programs, searched after the programs' own folder.
inline constexpr const char* kSystemProgramDirs[] = {"/usr/sbin", "/usr/bin", "/sbin", "/bin"};

// The file a program name denotes: a name with a "/" as it is (relative to the current folder);
// else the first executable file of that name in the programs' folder and the system's fixed
// folders (kSystemProgramDirs), in this order; never the current folder nor the folders of PATH.
// Empty when there is none.
std::string FindProgram(const std::string& name);
// The message for a program FindProgram does not find: its name and the folders searched.
std::string ProgramNotFoundMessage(const std::string& name);

// An argument written so that SplitCommandLine gives it back: in double quotes when it is empty
// or holds a blank, a tab or a double quote (always with `always`), a double quote as \" and the
// backslashes before a double quote (and before the closing one) doubled.
std::string QuoteArgument(const std::string& arg, bool always = false);
// The arguments joined by blanks, each written by QuoteArgument, for messages and traces. The
// program name (the first) is quoted whole, without backslash rules; it cannot hold a double
// quote.
std::string JoinCommandLine(const std::vector<std::string>& args, bool quoteAll = false);

// How a program is started, besides its arguments.
struct TStartOptions {
  int ShowWindow = SW_SHOWNORMAL;
  // Standard output and error of the program; -1: the caller's.
  int OutputFd = -1;
  // A descriptor of the caller that the program gets as its descriptor 3 (e.g. to hold a lock
  // for as long as it runs); -1: none.
  int InheritFd = -1;
};

// A started child process.
class ChildProcess {
 public:
  // Starts the command line (split by SplitCommandLine, the program found by FindProgram) with
  // the caller's environment and current folder, no inherited file descriptors beyond standard
  // input, output and error, the default signal dispositions and an empty signal mask. Empty
  // when the program cannot be found or started.
  static std::optional<ChildProcess> Start(const std::string& commandLine, int showWindow);
  // Starts the program args[0] (found by FindProgram) with exactly these arguments: none of them
  // is split or unquoted, so no text in one can add another. As above otherwise.
  static std::optional<ChildProcess> Start(std::vector<std::string> args,
                                           const TStartOptions& options);

  pid_t Pid() const { return pid_; }
  // True once the process has ended (it is then reaped; the exit status is kept).
  bool HasEnded();
  // Waits up to `milliseconds` for the end; true when the process has ended.
  bool WaitFor(int milliseconds);
  // The exit status as waitpid reports it; meaningful once HasEnded.
  int Status() const { return status_; }

 private:
  explicit ChildProcess(pid_t pid) : pid_(pid) {}
  pid_t pid_;
  bool ended_ = false;
  int status_ = 0;
};

// True when a process of the system has exactly (case-sensitively) that executable file name:
// the name of the file /proc/<pid>/exe points to, or, when that link cannot be read (another
// user's process), the process's command name (and, when that was cut to 15 characters, the
// name of the program its command line starts).
bool IsProcessRunning(const std::string& exeName);

// The host name, empty when it cannot be had.
std::string GetLocalHostName();

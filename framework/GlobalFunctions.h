// The framework's free routines: installation folders, the trace file, password scrambling, a
// quote-aware tokenizer, key=value splitting, starting programs, normalising typed dates and
// times, month and year arithmetic, placeholders in paths and the registry-backed settings.
//
// Positions in texts count from 1. Folders use "/" as separator. IsProcessRunning and
// GetLocalHostName come from the platform (Processes.h, included here).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/DateTime.h"
#include "platform/base/Variant.h"
#include "platform/os/Processes.h"

// --- folders and files -----------------------------------------------------------------------
// The installation root: the programs' folder ("/opt/qm/bin") less its last three characters
// ("/opt/qm/"); it ends with the separator.
std::string GetRootDir();
std::string GetPrintDir();    // root + "print"
std::string GetToolsDir();    // root + "Tools"
std::string GetSamplesDir();  // root + "Beispiele"
std::string GetAppTempDir();  // root + "Temp"
std::string GetAviDir();      // root + "src/Avi", no trailing separator

// Replaces a leading placeholder (case-sensitive, first match in this order): "[TMP]" TEMP,
// "[USER]" USERPROFILE, "[PROGRAMS]" PROGRAMFILES, "[APPDATA]" APPDATA (the environment
// variables with their Linux meaning, see GetEnvironmentVariable), "[ROOT]" GetRootDir,
// "[PRINT]" GetPrintDir, "[TOOLS]" GetToolsDir, "[BSP]" GetSamplesDir, "[APPTMP]"
// GetAppTempDir. No separator is added or removed.
std::string ExpandPathPlaceholders(const std::string& path);

// The whole file; empty when it does not exist. EOSError when it exists but cannot be read.
std::string LoadStringFromFile(const std::string& fileName);
// Creates or truncates the file and writes the text. EOSError when that fails.
void SaveStringToFile(const std::string& text, const std::string& fileName);

// The trace file: "TarvikTrace.txt" in the temp folder (TEMP, else TMPDIR, else /tmp).
std::string TraceFileName();
// Appends CR LF and the text to the trace file in one write, so that the cost of an entry does
// not grow with the file and entries of concurrent processes do not overwrite each other.
// The file is created readable and writable by its owner only (it holds statements' values),
// and is never written through a symbolic link, nor when it is no regular file, belongs to
// another user or has more than one name (a hard link). EOSError (naming the file and the
// reason) when the file cannot be opened or written.
void WriteTrace(const std::string& text);

// --- text ------------------------------------------------------------------------------------
// The keyless reversible scrambling of stored passwords: digits, upper-case and lower-case
// letters are each rotated within their class by the sum of their class's character codes
// (mod 10, 26, 26); with appendKey, "?" and the three shifts as "0"+kD, "A"+kU, "a"+kL follow.
std::string ScrambleString(const std::string& text, bool appendKey);
// The inverse; empty when the text has no valid key part ("?" and three characters: a digit, an
// upper-case and a lower-case letter) after its last "?".
std::string DescrambleString(const std::string& text);

// The token that starts at `pos` (from 1) and ends before the next `delimiter` outside double
// quotes; the quotes are not copied. Afterwards `pos` is the position of that delimiter, or the
// length + 1; the caller steps over the delimiter. Only a one-character delimiter can match.
std::string NextToken(const std::string& text, const std::string& delimiter, int& pos);
// key := the text before the first "=", value := the text after it; both empty without "=".
void SplitKeyValue(const std::string& text, std::string& value, std::string& key);
// The position (from 1) of the last occurrence of sub in text; 0 when none (or sub is empty).
int LastPos(const std::string& text, const std::string& sub);
// Occurrences of sub in text, overlapping ones included; 0 for an empty sub.
int CountOccurrences(const std::string& sub, const std::string& text);

// Typed dates and times without separators get the separators of the process's short date
// format (long time format): "01012009" -> "01.01.2009" with German settings. Text that already
// holds as many separators as the format is returned as it is.
std::string NormalizeDateText(const std::string& text);
std::string NormalizeTimeText(const std::string& text);
// The part before the first blank as a date, the part after it as a time, joined by one blank;
// without a blank the whole text as a date.
std::string NormalizeDateTimeText(const std::string& text);

// --- dates -----------------------------------------------------------------------------------
// date plus months (the day clamped to the target month); then, when day > 0 and differs from
// the result's day, that day of the result's month (clamped to its length), time of day 0.
TDateTime IncMonthKeepDay(TDateTime date, int months, int day);
// Completed years between the two values.
int WholeYearsBetween(TDateTime startDate, TDateTime endDate);
// The monthly dates after startDate, on its day of month, that do not lie after endDate.
int WholeMonthsBetween(TDateTime startDate, TDateTime endDate);

// --- processes -------------------------------------------------------------------------------
// Starts the command line (see ChildProcess::Start) and waits for its end while the application
// processes its messages; stops waiting when the application is told to terminate. False when
// the program cannot be started; the exit code is not looked at.
//
// While a window owns the terminal (a form driver is installed on the screen), the program's
// standard output and error do not reach the terminal: they are written to the trace file, after
// its command line, once it has ended.
bool RunAndWait(const std::string& commandLine, int showWindow);
// The same, with the program's wait status (as waitpid gives it); nullopt when the program could
// not be started (`started` false) or the application was told to terminate before it ended.
std::optional<int> RunAndWaitStatus(const std::string& commandLine, int showWindow, bool& started);
// The same for the program args[0] with exactly these arguments: nothing in them is split or
// unquoted, so that text taken from a file cannot add an argument. `inheritFd` (-1: none) is
// handed to the program as its descriptor 3.
bool RunAndWait(const std::vector<std::string>& args, int showWindow);
std::optional<int> RunAndWaitStatus(const std::vector<std::string>& args, int showWindow,
                                    bool& started, int inheritFd = -1);

// --- lists and variant arrays ----------------------------------------------------------------
// Frees every object the list holds; the list keeps its (now empty) slots.
template <class List>
void FreeListObjects(List& list) {
  for (auto& item : list) item.reset();
}

// A new variant array: the elements of `array` (the value itself when it is no array, nothing
// when it is Null or Empty) with `value` put at `index` (0 <= index < new length; later elements
// move up) or else at the end. A Null value returns `array` unchanged.
Variant VarArrayInsert(const Variant& value, const Variant& array, int index);

// BsTFDesc of the BsTrueFalse row with that key; empty when there is none.
std::string GetTrueFalseDesc(int id);

// --- registry-backed settings ----------------------------------------------------------------
// TraceLevel below "\Software\Quillmark" + subKey: 0 when missing or empty, else its integer
// value (EConvertError for a text that is no integer).
int ReadTraceLevel(const std::string& subKey);
// ReadTraceLevel below "\" + the product name of the application manager's version information.
int GetTraceLevel();
// ChangeLogActive != 0; onlyLocal: ChangeLogOnlyLocal != 0 (read only when active). The first
// call that succeeds reads the registry; later calls answer the kept values.
bool GetChangeLogSettings(const std::string& subKey, bool& onlyLocal);
// For tests: forget the kept change-log settings.
void ResetChangeLogSettings();

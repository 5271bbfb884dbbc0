#include "framework/GlobalFunctions.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

#include "framework/CAppManaging.h"
#include "framework/CDbObjects.h"
#include "framework/CRegistry.h"
#include "framework/CStatementDefinition.h"
#include "framework/CVersion.h"
#include "platform/base/Exceptions.h"
#include "platform/base/FormatSettings.h"
#include "platform/base/SystemErrorText.h"
#include "platform/forms/Forms.h"
#include "platform/os/Application.h"
#include "platform/os/Folders.h"

namespace {

// German, as the messages it ends are.
std::string SystemError(int error) { return SystemErrorText(error); }

// A file descriptor closed with its owner.
class FileHandle {
 public:
  FileHandle() = default;
  ~FileHandle() { Reset(-1); }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  void Reset(int fd) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }
  int Get() const { return fd_; }
  // Gives the descriptor up without closing it.
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// The trace keeps this much of a program's output; a program that writes more is not what a
// trace entry is for.
constexpr size_t kMaxTracedOutput = 64 * 1024;

// What the program wrote into `fd` (from its start), as one trace entry after its command line,
// in the trace's line ends. Nothing when it wrote nothing; a trace that cannot be written loses
// the output but does not fail the run, which has ended as it did.
void TraceProgramOutput(const std::vector<std::string>& args, int fd) {
  std::string output;
  char buffer[4096];
  for (off_t offset = 0; output.size() < kMaxTracedOutput;) {
    const ssize_t n = pread(fd, buffer, sizeof buffer, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    output.append(buffer, static_cast<size_t>(n));
    offset += n;
  }
  const bool cut = output.size() > kMaxTracedOutput;
  if (cut) output.resize(kMaxTracedOutput);
  while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) output.pop_back();
  if (output.empty()) return;
  std::string text = JoinCommandLine(args) + ":";
  text.reserve(text.size() + output.size() + 16);
  text += "\r\n";
  for (size_t i = 0; i < output.size(); ++i) {
    if (output[i] == '\n' && (i == 0 || output[i - 1] != '\r')) text += '\r';
    text += output[i];
  }
  if (cut) text += " ...";
  try {
    WriteTrace(text);
  } catch (const std::exception&) {
  }
}

// Scrambling shifts of one text: digits, upper-case and lower-case letters.
struct Shifts {
  int Digit = 0;
  int Upper = 0;
  int Lower = 0;
};

char Rotate(char c, char first, int range, int shift) {
  return static_cast<char>(first + ((c - first) + shift) % range);
}

char RotateBack(char c, char first, int range, int shift) {
  int offset = (c - first) - shift;
  if (offset < 0) offset += range;
  return static_cast<char>(first + offset);
}

// Walks the format and puts in the separators the text lacks (see NormalizeDateText).
std::string NormalizeBy(const std::string& text, const std::string& format, char separator,
                        char formatSeparator) {
  if (text.empty()) return text;
  auto isSeparatorInFormat = [&](char c) { return c == separator || c == formatSeparator; };
  const auto textCount = std::count(text.begin(), text.end(), separator);
  const auto formatCount = std::count_if(format.begin(), format.end(), isSeparatorInFormat);
  if (textCount == formatCount) return text;
  std::string result;
  size_t next = 0;
  for (char f : format) {
    if (isSeparatorInFormat(f) && (next >= text.size() || text[next] != separator)) {
      result += separator;
    } else if (next < text.size()) {
      result += text[next++];
    }
  }
  return result;
}

void WriteAll(int fd, const std::string& data, const std::string& fileName) {
  size_t written = 0;
  while (written < data.size()) {
    ssize_t n = write(fd, data.data() + written, data.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      close(fd);
      throw EOSError("Die Datei \"" + fileName + "\" kann nicht geschrieben werden (" +
                     SystemError(error) + ").");
    }
    written += static_cast<size_t>(n);
  }
}

struct ChangeLogSettings {
  std::mutex Lock;
  bool Read = false;
  int Active = 0;
  int OnlyLocal = 0;
};

ChangeLogSettings& KeptChangeLogSettings() {
  static ChangeLogSettings settings;
  return settings;
}

int RegistryInteger(const CRegistryManager& registry, const std::string& name) {
  const std::string value = registry.ReadValue(name);
  return value.empty() ? 0 : StrToInt(value);
}

}  // namespace

// --- folders and files -----------------------------------------------------------------------

std::string GetRootDir() {
  std::string dir = GetProgramsDir();
  dir.resize(dir.size() >= 3 ? dir.size() - 3 : 0);
  return dir;
}

std::string GetPrintDir() { return GetRootDir() + "print"; }
std::string GetToolsDir() { return GetRootDir() + "Tools"; }
std::string GetSamplesDir() { return GetRootDir() + "Beispiele"; }
std::string GetAppTempDir() { return GetRootDir() + "Temp"; }
std::string GetAviDir() { return GetRootDir() + "src/Avi"; }

std::string ExpandPathPlaceholders(const std::string& path) {
  struct Placeholder {
    const char* Name;
    std::string (*Value)();
  };
  static const Placeholder kPlaceholders[] = {
      {"[TMP]", [] { return GetEnvironmentVariable("TEMP"); }},
      {"[USER]", [] { return GetEnvironmentVariable("USERPROFILE"); }},
      {"[PROGRAMS]", [] { return GetEnvironmentVariable("PROGRAMFILES"); }},
      {"[APPDATA]", [] { return GetEnvironmentVariable("APPDATA"); }},
      {"[ROOT]", GetRootDir},
      {"[PRINT]", GetPrintDir},
      {"[TOOLS]", GetToolsDir},
      {"[BSP]", GetSamplesDir},
      {"[APPTMP]", GetAppTempDir},
  };
  for (const Placeholder& placeholder : kPlaceholders) {
    const std::string name = placeholder.Name;
    if (path.compare(0, name.size(), name) == 0) {
      return placeholder.Value() + path.substr(name.size());
    }
  }
  return path;
}

std::string LoadStringFromFile(const std::string& fileName) {
  if (!FileExists(fileName)) return {};
  std::ifstream in(fileName, std::ios::binary);
  if (!in) {
    throw EOSError("Die Datei \"" + fileName + "\" kann nicht geöffnet werden (" +
                   SystemError(errno) + ").");
  }
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

void SaveStringToFile(const std::string& text, const std::string& fileName) {
  std::ofstream out(fileName, std::ios::binary | std::ios::trunc);
  if (!out) {
    throw EOSError("Die Datei \"" + fileName + "\" kann nicht erstellt werden (" +
                   SystemError(errno) + ").");
  }
  out << text;
  out.flush();
  if (!out) throw EOSError("Die Datei \"" + fileName + "\" kann nicht geschrieben werden.");
}

std::string TraceFileName() {
  return IncludeTrailingPathDelimiter(GetTempDir()) + "TarvikTrace.txt";
}

namespace {

// The trace file's name, built again only when the variables that choose the temp folder have
// changed since; every entry would otherwise build it anew. Each thread keeps its own, so that
// no entry waits for another's.
const std::string& CurrentTraceFileName() {
  struct Built {
    bool Valid = false;
    std::string Temp;
    std::string TmpDir;
    std::string Name;
  };
  thread_local Built built;
  const char* temp = std::getenv("TEMP");
  const char* tmpDir = std::getenv("TMPDIR");
  if (temp == nullptr) temp = "";
  if (tmpDir == nullptr) tmpDir = "";
  if (!built.Valid || built.Temp != temp || built.TmpDir != tmpDir) {
    built.Temp = temp;
    built.TmpDir = tmpDir;
    built.Name = TraceFileName();
    built.Valid = true;
  }
  return built.Name;
}

// The user the process writes as, asked once: the programs never change their user while they
// run.
uid_t OwnUserId() {
  static const uid_t id = geteuid();
  return id;
}

}  // namespace

void WriteTrace(const std::string& text) {
  const std::string& fileName = CurrentTraceFileName();
  // At trace level 1 the file holds every statement's values: it is created readable by its
  // owner only, and never opened through a link (a link planted in a shared temporary folder
  // would send the entries, or the appending, elsewhere). Not blocking: a FIFO in its place
  // would wait for a reader.
  const int fd = open(fileName.c_str(),
                      O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (fd < 0) {
    const int error = errno;
    throw EOSError("Die Datei \"" + fileName + "\" kann nicht geöffnet werden (" +
                   (error == ELOOP   ? std::string("sie ist ein symbolischer Verweis")
                    : error == ENXIO ? std::string("sie ist keine gewöhnliche Datei")
                                     : SystemError(error)) +
                   ").");
  }
  FileHandle file;
  file.Reset(fd);
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    throw EOSError("Die Datei \"" + fileName +
                   "\" kann nicht geöffnet werden (sie ist keine gewöhnliche Datei).");
  }
  const uid_t owner = OwnUserId();
  if (info.st_uid != owner) {
    // Someone else's file: its owner reads the entries (every statement with its values at
    // trace level 1), whatever its mode says now, since the owner may change the mode later.
    throw EOSError("Die Datei \"" + fileName +
                   "\" gehört einem anderen Benutzer; sie wird nicht beschrieben.");
  }
  if (info.st_nlink != 1) {
    // A second name (a hard link someone made, perhaps in a folder of theirs) would let the
    // entries be read, or the appending reach a file that is no trace, under another name.
    throw EOSError("Die Datei \"" + fileName +
                   "\" hat mehr als einen Namen (harter Verweis); sie wird nicht beschrieben.");
  }
  // A file of ours left readable for others (by an earlier version) is closed to them.
  if (info.st_uid == owner && (info.st_mode & 077) != 0) fchmod(fd, info.st_mode & 0700);
  WriteAll(fd, "\r\n" + text, fileName);
  if (close(file.Release()) != 0) {
    throw EOSError("Die Datei \"" + fileName + "\" kann nicht geschrieben werden (" +
                   SystemError(errno) + ").");
  }
}

// --- text ------------------------------------------------------------------------------------

std::string ScrambleString(const std::string& text, bool appendKey) {
  int sumDigits = 0;
  int sumUpper = 0;
  int sumLower = 0;
  for (char c : text) {
    if (c >= '0' && c <= '9') sumDigits += c;
    if (c >= 'A' && c <= 'Z') sumUpper += c;
    if (c >= 'a' && c <= 'z') sumLower += c;
  }
  const Shifts shifts{sumDigits % 10, sumUpper % 26, sumLower % 26};
  std::string result;
  result.reserve(text.size() + 4);
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      result += Rotate(c, '0', 10, shifts.Digit);
    } else if (c >= 'A' && c <= 'Z') {
      result += Rotate(c, 'A', 26, shifts.Upper);
    } else if (c >= 'a' && c <= 'z') {
      result += Rotate(c, 'a', 26, shifts.Lower);
    } else {
      result += c;
    }
  }
  if (appendKey) {
    result += '?';
    result += static_cast<char>('0' + shifts.Digit);
    result += static_cast<char>('A' + shifts.Upper);
    result += static_cast<char>('a' + shifts.Lower);
  }
  return result;
}

std::string DescrambleString(const std::string& text) {
  const size_t mark = text.rfind('?');
  if (mark == std::string::npos || text.size() - mark - 1 < 3) return {};
  const char d = text[mark + 1];
  const char u = text[mark + 2];
  const char l = text[mark + 3];
  // Only shifts that scrambling can have written make a key part.
  if (d < '0' || d > '9' || u < 'A' || u > 'Z' || l < 'a' || l > 'z') return {};
  const Shifts shifts{d - '0', u - 'A', l - 'a'};
  std::string result;
  result.reserve(mark);
  for (size_t i = 0; i < mark; ++i) {
    const char c = text[i];
    if (c >= '0' && c <= '9') {
      result += RotateBack(c, '0', 10, shifts.Digit);
    } else if (c >= 'A' && c <= 'Z') {
      result += RotateBack(c, 'A', 26, shifts.Upper);
    } else if (c >= 'a' && c <= 'z') {
      result += RotateBack(c, 'a', 26, shifts.Lower);
    } else {
      result += c;
    }
  }
  return result;
}

std::string NextToken(const std::string& text, const std::string& delimiter, int& pos) {
  std::string token;
  if (pos < 1) pos = 1;
  const int length = static_cast<int>(text.size());
  bool inQuotes = false;
  while (pos <= length) {
    const char c = text[static_cast<size_t>(pos - 1)];
    if (c == '"') {
      inQuotes = !inQuotes;
    } else if (!inQuotes && delimiter.size() == 1 && c == delimiter[0]) {
      return token;
    } else {
      token += c;
    }
    ++pos;
  }
  return token;
}

void SplitKeyValue(const std::string& text, std::string& value, std::string& key) {
  const size_t eq = text.find('=');
  if (eq == std::string::npos) {
    value.clear();
    key.clear();
    return;
  }
  key = text.substr(0, eq);
  value = text.substr(eq + 1);
}

int LastPos(const std::string& text, const std::string& sub) {
  if (sub.empty() || sub.size() > text.size()) return 0;
  const size_t found = text.rfind(sub);
  return found == std::string::npos ? 0 : static_cast<int>(found) + 1;
}

int CountOccurrences(const std::string& sub, const std::string& text) {
  if (sub.empty()) return 0;
  int count = 0;
  for (size_t found = text.find(sub); found != std::string::npos;
       found = text.find(sub, found + 1)) {
    ++count;
  }
  return count;
}

std::string NormalizeDateText(const std::string& text) {
  const TFormatSettings& settings = FormatSettings();
  return NormalizeBy(text, settings.ShortDateFormat, settings.DateSeparator, '/');
}

std::string NormalizeTimeText(const std::string& text) {
  const TFormatSettings& settings = FormatSettings();
  return NormalizeBy(text, settings.LongTimeFormat, settings.TimeSeparator, ':');
}

std::string NormalizeDateTimeText(const std::string& text) {
  const size_t blank = text.find(' ');
  if (blank == std::string::npos) return NormalizeDateText(text);
  return NormalizeDateText(text.substr(0, blank)) + " " + NormalizeTimeText(text.substr(blank + 1));
}

// --- dates -----------------------------------------------------------------------------------

TDateTime IncMonthKeepDay(TDateTime date, int months, int day) {
  const TDateTime moved = IncMonth(date, months);
  int year = 0;
  int month = 0;
  int movedDay = 0;
  DecodeDate(moved, year, month, movedDay);
  if (day <= 0 || day == movedDay) return moved;
  return EncodeDate(year, month, std::min(day, DaysInAMonth(year, month)));
}

int WholeYearsBetween(TDateTime startDate, TDateTime endDate) {
  int years = static_cast<int>(std::trunc(std::fabs(endDate - startDate) / 365.25));
  if (years > 0 && DateOf(endDate) < DateOf(IncMonth(startDate, years * 12))) --years;
  return years;
}

namespace {

// WholeMonthsBetween by stepping month by month from the start: the rule itself, for dates before
// the epoch.
int WholeMonthsStepped(TDateTime startDate, TDateTime endDate) {
  const int day = DayOf(startDate);
  const TDateTime endDay = DateOf(endDate);
  int count = 0;
  TDateTime d = startDate;
  while (d <= endDate) {
    d = IncMonthKeepDay(d, 1, day);
    if (endDay >= DateOf(d)) ++count;
  }
  return count;
}

}  // namespace

int WholeMonthsBetween(TDateTime startDate, TDateTime endDate) {
  // The month steps from the start keep its day, clamped to shorter months, and only grow: they
  // count up to the step into the end's month when that step's day is not after the end's, else
  // up to the one before. Dates before the epoch go the long way.
  if (startDate <= 0 || endDate <= 0) return WholeMonthsStepped(startDate, endDate);
  if (startDate > endDate) return 0;
  int startYear = 0;
  int startMonth = 0;
  int startDay = 0;
  DecodeDate(startDate, startYear, startMonth, startDay);
  int year = 0;
  int month = 0;
  int day = 0;
  DecodeDate(endDate, year, month, day);
  const int steps = (year - startYear) * 12 + (month - startMonth);
  const int lastDay = std::min(startDay, DaysInAMonth(year, month));
  return std::max(lastDay <= day ? steps : steps - 1, 0);
}

// --- processes -------------------------------------------------------------------------------

bool RunAndWait(const std::string& commandLine, int showWindow) {
  bool started = false;
  RunAndWaitStatus(commandLine, showWindow, started);
  return started;
}

std::optional<int> RunAndWaitStatus(const std::string& commandLine, int showWindow, bool& started) {
  return RunAndWaitStatus(SplitCommandLine(commandLine), showWindow, started);
}

bool RunAndWait(const std::vector<std::string>& args, int showWindow) {
  bool started = false;
  RunAndWaitStatus(args, showWindow, started);
  return started;
}

std::optional<int> RunAndWaitStatus(const std::vector<std::string>& args, int showWindow,
                                    bool& started, int inheritFd) {
  TStartOptions options;
  options.ShowWindow = showWindow;
  options.InheritFd = inheritFd;
  // A window draws on the terminal: what a program writes there would shift and mix its screen.
  // The output is kept in an anonymous file instead (a pipe would block a program that writes
  // much, or end one that writes after the wait) and goes to the trace.
  FileHandle output;
  if (Screen().Driver() != nullptr) {
    output.Reset(memfd_create("qm-program-output", MFD_CLOEXEC));
    if (!output) output.Reset(open("/dev/null", O_WRONLY | O_CLOEXEC));
    if (!output) {
      started = false;
      return std::nullopt;
    }
    options.OutputFd = output.Get();
  }
  std::optional<ChildProcess> child = ChildProcess::Start(args, options);
  started = child.has_value();
  if (!child) return std::nullopt;
  // The window (the main thread's queue) stays served while the program runs; between two
  // turns the wait sleeps on the process instead of spinning.
  while (!child->HasEnded() && !Application().Terminated()) {
    Application().ProcessMessages();
    child->WaitFor(10);
  }
  if (output) TraceProgramOutput(args, output.Get());
  if (!child->HasEnded()) return std::nullopt;
  return child->Status();
}

// --- variant arrays --------------------------------------------------------------------------

Variant VarArrayInsert(const Variant& value, const Variant& array, int index) {
  if (value.IsNull()) return array;
  std::vector<Variant> items;
  if (array.IsArray()) {
    items = array.Items();
  } else if (!array.IsNullOrEmpty()) {
    items.push_back(array);
  }
  const int length = static_cast<int>(items.size()) + 1;
  if (index >= 0 && index < length) {
    items.insert(items.begin() + index, value);
  } else {
    items.push_back(value);
  }
  return Variant::Array(std::move(items));
}

// --- registry-backed settings ----------------------------------------------------------------

int ReadTraceLevel(const std::string& subKey) {
  CRegistryManager registry(subKey, false, false);
  return RegistryInteger(registry, "TraceLevel");
}

std::string GetTrueFalseDesc(int id) {
  // All columns (SELECT *); the key column is named by a value attribute, which stays out of the
  // select list, so that the condition on it has its attribute and the row is really selected.
  std::unique_ptr<CDbTable> table = CDbTable::CreateForTable("BsTrueFalse", true, true);
  table->Stmt->AddAttribute("BsTFId", true).AddItem(itColumn, table->TableAlias, Variant("BsTFId"));
  table->Stmt->AddLiteralCondition("BsTFId", "=", Variant(id));
  table->Open();
  std::string text = table->IsEmpty() ? "" : table->FieldByName("BsTFDesc").AsString();
  FreeDbTable(table);
  return text;
}

int GetTraceLevel() {
  return ReadTraceLevel("\\" + GetAppManager()->VersionInfo->GetProductName());
}

bool GetChangeLogSettings(const std::string& subKey, bool& onlyLocal) {
  ChangeLogSettings& kept = KeptChangeLogSettings();
  std::lock_guard<std::mutex> guard(kept.Lock);
  if (!kept.Read) {
    CRegistryManager registry(subKey, false, false);
    const int active = RegistryInteger(registry, "ChangeLogActive");
    const int local = active != 0 ? RegistryInteger(registry, "ChangeLogOnlyLocal") : 0;
    kept.Active = active;
    kept.OnlyLocal = local;
    kept.Read = true;
  }
  onlyLocal = kept.OnlyLocal != 0;
  return kept.Active != 0;
}

void ResetChangeLogSettings() {
  ChangeLogSettings& kept = KeptChangeLogSettings();
  std::lock_guard<std::mutex> guard(kept.Lock);
  kept.Read = false;
  kept.Active = 0;
  kept.OnlyLocal = 0;
}

#include "stowclock/UBsDBBackupThread.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>

#include "backup/CDbTransIniConst.h"
#include "framework/CAppManaging.h"
#include "framework/CIniManaging.h"
#include "framework/GlobalFunctions.h"
#include "platform/base/Clock.h"
#include "platform/base/Exceptions.h"
#include "platform/base/FormatSettings.h"
#include "platform/base/SystemErrorText.h"
#include "platform/os/Folders.h"
#include "platform/service/Service.h"
#include "platform/sql/SqlDriver.h"

namespace {

std::string LowerCase(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

void Report(const std::string& message) { StowclockReport(message); }

// Whether the server of database 1 does not answer (not running, not listening, its host
// unknown, the connection lost while it starts), told by the client library's number. A backup
// started then would fail and the plan would move on to its next day without one; any other
// failure of the connection (a wrong account, a missing database) is Stowhand's to report.
bool ServerUnreachable(std::string& reason) {
  try {
    // The connection alone, as a backup's first step opens it; its error keeps the number.
    CAppManager manager("");
    manager.OpenConnection(true, 1);
  } catch (const std::exception& error) {
    if (!SqlServerUnreachable(SqlServerError(error))) return false;
    reason = error.what();
    return true;
  }
  return false;
}

}  // namespace

void StowclockReport(const std::string& message) {
  const std::string text = "SvcBsDBBackup: " + message;
  std::cerr << text << std::endl;
  try {
    WriteTrace(text);
  } catch (const std::exception& e) {
    std::cerr << "SvcBsDBBackup: " << e.what() << std::endl;
  }
}

std::string PlanBackupFileName(const std::string& fileName, TDateTime now) {
  if (fileName.size() >= 4 && LowerCase(fileName.substr(fileName.size() - 4)) == ".bak") {
    // Zero-padded, so that every day names a file of its own (15 January is not 5 November).
    return fileName.substr(0, fileName.size() - 4) + "_" + FormatDateTime("yyyymmdd", now) + ".bak";
  }
  return fileName + ".bak";
}

std::vector<std::string> PlanArguments(const std::string& app, const std::string& fileName) {
  return {app, "action=1", "filename=" + fileName, "connid=1"};
}

std::string PlanCommandLine(const std::string& app, const std::string& fileName) {
  return JoinCommandLine(PlanArguments(app, fileName), true);
}

std::string PlanIniPath(const CIniManager& transIni) {
  return ResolveTransPath(
      GetRootDir(), transIni.GetValue(Variant::Array({Variant(std::string(DBTRANS_SEC_PLAN)),
                                                      Variant(std::string(DBTRANS_KEY_INIPATH))})));
}

std::string PlanRunLockFile() {
  return IncludeTrailingPathDelimiter(ServiceRunDir()) + "SvcBsDBBackup.run.lock";
}

void BsDBBackupThread::CheckPlan() {
  nextWaitMs_ = kCheckIntervalMs;
  CIniManager transIni(GetRootDir() + DBTRANS_INI_FILE);
  const std::string planPath = PlanIniPath(transIni);
  if (planPath.empty() || !FileExists(planPath)) return;

  auto key = [](const char* name) {
    return Variant::Array({Variant(std::string(PLAN_SEC_PLAN)), Variant(std::string(name))});
  };
  TDateTime now = 0;
  TDateTime time = 0;
  std::vector<std::string> arguments;
  std::string commandLine;
  std::string backupFile;
  {
    CIniManager plan(planPath);
    if (plan.GetValue(key(PLAN_KEY_ACTIVE)) != PLAN_ACTIVE_ON) return;
    const std::string nextText = plan.GetValue(key(PLAN_KEY_NEXT));
    const std::string timeText = plan.GetValue(key(PLAN_KEY_TIME));
    const TDateTime next = nextText.empty() ? 0 : DateOf(StrToDate(nextText));
    time = timeText.empty() ? 0 : StrToTime(timeText);
    if (!(next > 0)) return;
    int hour = 0, minute = 0, second = 0, ms = 0;
    DecodeTime(time, hour, minute, second, ms);
    const TDateTime due = next + EncodeTime(hour, minute, 0, 0);
    now = Now();
    if (due > now) return;
    const std::string app = transIni.GetValue(Variant::Array(
        {Variant(std::string(DBTRANS_SEC_DBTRANS)), Variant(std::string(DBTRANS_KEY_TRANSAPP))}));
    const std::string file = plan.GetValue(key(PLAN_KEY_FILENAME));
    if (app.empty() || file.empty()) return;
    // A DAYS text that does not convert is found before the backup runs, not after it.
    const std::string daysText = plan.GetValue(key(PLAN_KEY_DAYS));
    if (!daysText.empty()) StrToInt(daysText);
    backupFile = PlanBackupFileName(file, now);
    arguments = PlanArguments(app, backupFile);
    commandLine = PlanCommandLine(app, backupFile);
  }

  // A due backup waits for its database server: one line when it is lost, one when it is back,
  // and the checks meanwhile after 2 s, then twice as long each time up to a minute.
  std::string unreachable;
  if (ServerUnreachable(unreachable)) {
    if (serverLostWaitMs_ == 0) {
      Report("Die Datenbank ist nicht erreichbar: " + unreachable + " Die geplante Sicherung " +
             commandLine + " wartet auf sie (nächster Versuch in " +
             std::to_string(kFirstRetryMs / 1000) + " s, dann in wachsenden Abständen bis zu " +
             std::to_string(kMaxRetryMs / 1000) + " s).");
      serverLostWaitMs_ = kFirstRetryMs;
    } else {
      serverLostWaitMs_ = std::min(serverLostWaitMs_ * 2, kMaxRetryMs);
    }
    nextWaitMs_ = serverLostWaitMs_;
    return;
  }
  if (serverLostWaitMs_ != 0) {
    Report("Die Datenbank ist wieder erreichbar; die geplante Sicherung " + commandLine +
           " beginnt.");
    serverLostWaitMs_ = 0;
  }

  // No second run beside one still going (started before this service last ended): the backup
  // stays due and runs at the first check after that run has ended.
  const std::string lockFile = PlanRunLockFile();
  mkdir(ServiceRunDir().c_str(), 0755);  // there already when the service has written its pid file
  int lock = open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  int lockError = lock < 0 ? errno : 0;
  if (lock >= 0 && flock(lock, LOCK_EX | LOCK_NB) != 0) {
    lockError = errno;
    close(lock);
    lock = -1;
    if (lockError == EWOULDBLOCK) {
      if (!waitReported_) {
        Report("Eine Sicherung läuft noch; die geplante Sicherung " + commandLine +
               " wartet, bis sie beendet ist.");
        waitReported_ = true;
      }
      return;
    }
  }
  waitReported_ = false;
  if (lock < 0) {
    // Without the lock the backup runs all the same: a missing backup is worse than a second
    // run that might overlap.
    Report("Die Datei " + lockFile + " kann nicht gesperrt werden (" + SystemErrorText(lockError) +
           "); die Sicherung läuft ohne Sperre.");
  }

  bool started = false;
  const std::optional<int> status = RunAndWaitStatus(arguments, SW_HIDE, started, lock);
  // Stowhand holds the lock on until it ends, also when this wait was cut short.
  if (lock >= 0) close(lock);
  if (!started) {
    Report("Das Programm konnte nicht gestartet werden: " + commandLine);
  } else if (status) {
    if (WIFEXITED(*status) && WEXITSTATUS(*status) == 0) {
      // A planned backup that worked leaves its line in the journal (not in the trace file,
      // which keeps the failures).
      std::cerr << "SvcBsDBBackup: Die geplante Sicherung ist gelungen: " << backupFile << "."
                << std::endl;
    } else if (WIFEXITED(*status) && WEXITSTATUS(*status) != 0) {
      Report(commandLine + " endete mit dem Exitcode " + IntToStr(WEXITSTATUS(*status)) + ".");
    } else if (WIFSIGNALED(*status)) {
      Report(commandLine + " wurde durch das Signal " + IntToStr(WTERMSIG(*status)) + " beendet.");
    }
  }

  // The plan as it is now: a plan saved while the backup ran keeps everything but NEXT, which
  // follows from its own days and time.
  CIniManager plan(planPath);
  const std::string daysText = plan.GetValue(key(PLAN_KEY_DAYS));
  if (!daysText.empty()) {
    const int days = StrToInt(daysText);
    const std::string timeText = plan.GetValue(key(PLAN_KEY_TIME));
    const TDateTime planTime = timeText.empty() ? 0 : StrToTime(timeText);
    const TDateTime nextDate = NextPlanDate(days, now, planTime);
    plan.SetValue(key(PLAN_KEY_NEXT), nextDate > 0 ? DateToStr(nextDate) : std::string());
  }
  plan.Close();
}

void BsDBBackupThread::Execute() {
  Sleep(kFirstSleepMs);
  while (!Terminated()) {
    Sleep(nextWaitMs_);
    nextWaitMs_ = kCheckIntervalMs;
    try {
      Synchronize([this] { CheckPlan(); });
    } catch (const EAbort&) {
      throw;  // the application ends: the main thread takes no more calls
    } catch (const std::exception& e) {
      // Tried again at the next check; the plan may have been mended by then.
      Report("Fehler bei der Prüfung des Sicherungsplans: " + std::string(e.what()));
    }
  }
}

#include "UBsDBBackupThread.h"

#include <sys/wait.h>

#include <cctype>
#include <iostream>
#include <memory>
#include <optional>

#include "CDbTransIniConst.h"
#include "CIniManaging.h"
#include "Clock.h"
#include "Exceptions.h"
#include "Folders.h"
#include "FormatSettings.h"
#include "GlobalFunctions.h"

namespace {

constexpr int kFirstSleepMs = 5000;
constexpr int kCheckIntervalMs = 60000;

std::string LowerCase(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Written to the trace file and to standard error (the journal of the service); a trace file that
// cannot be written does not hide the message on standard error.
void Report(const std::string& message) {
  const std::string text = "SvcBsDBBackup: " + message;
  std::cerr << text << std::endl;
  try {
    WriteTrace(text);
  } catch (const std::exception& e) {
    std::cerr << "SvcBsDBBackup: " << e.what() << std::endl;
  }
}

}  // namespace

std::string PlanBackupFileName(const std::string& fileName, TDateTime now) {
  if (fileName.size() >= 4 && LowerCase(fileName.substr(fileName.size() - 4)) == ".bak") {
    // Zero-padded, so that every day names a file of its own (15 January is not 5 November).
    return fileName.substr(0, fileName.size() - 4) + "_" + FormatDateTime("yyyymmdd", now) + ".bak";
  }
  return fileName + ".bak";
}

std::string PlanCommandLine(const std::string& app, const std::string& fileName) {
  return "\"" + app + "\" \"action=1\" \"filename=" + fileName + "\" \"connid=1\"";
}

void BsDBBackupThread::CheckPlan() {
  CIniManager transIni(GetRootDir() + DBTRANS_INI_FILE);
  const std::string planPath = transIni.GetValue(Variant::Array(
      {Variant(std::string(DBTRANS_SEC_PLAN)), Variant(std::string(DBTRANS_KEY_INIPATH))}));
  if (planPath.empty() || !FileExists(planPath)) return;

  auto key = [](const char* name) {
    return Variant::Array({Variant(std::string(PLAN_SEC_PLAN)), Variant(std::string(name))});
  };
  TDateTime now = 0;
  TDateTime time = 0;
  std::string commandLine;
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
    commandLine = PlanCommandLine(app, PlanBackupFileName(file, now));
  }

  bool started = false;
  const std::optional<int> status = RunAndWaitStatus(commandLine, SW_HIDE, started);
  if (!started) {
    Report("Das Programm konnte nicht gestartet werden: " + commandLine);
  } else if (status) {
    if (WIFEXITED(*status) && WEXITSTATUS(*status) != 0) {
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
    Sleep(kCheckIntervalMs);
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

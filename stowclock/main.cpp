// Stowclock, the automatic backup service.
//
// Runs in the foreground (systemd: deploy/stowclock.service; by hand: ./stowclock); stop with
// SIGTERM or "net stop SvcBsDBBackup", pause with SIGUSR1, continue with SIGUSR2.
// QM_STOWCLOCK_INTERVAL_MS, when set to a whole number, makes every wait of the worker (5 s at
// first, 60 s between checks) last that many milliseconds instead: for tests and trials only.
#include <cstdlib>
#include <memory>

#include "platform/base/FormatSettings.h"
#include "platform/os/CommandLine.h"
#include "platform/os/ProgramOptions.h"
#include "platform/service/Service.h"
#include "platform/service/ServiceThread.h"
#include "stowclock/USvcBsDBBackup.h"

#ifndef QM_VERSION
#define QM_VERSION "(ohne Versionsangabe)"
#endif

namespace {

constexpr const char* kUsage =
    "Aufruf: stowclock [--help | --version]\n"
    "\n"
    "Stowclock, der Dienst SvcBsDBBackup, führt den Wochenplan der Datensicherung aus: er prüft\n"
    "einmal in der Minute den Plan, den [PLAN] INIPATH in config/qmDBTrans.ini im Ordner des\n"
    "Programms nennt, und startet zur geplanten Zeit \"stowhand action=1 filename=<Datei> "
    "connid=1\"\n"
    "(die Datei mit dem Datum des Tages). Er läuft im Vordergrund (systemd: stowclock.service)\n"
    "und schreibt beim Start und beim Ende eine Zeile auf die Standardfehlerausgabe. SIGTERM "
    "(oder\n"
    "\"net stop SvcBsDBBackup\") beendet ihn, SIGUSR1 hält ihn an, SIGUSR2 setzt fort.\n"
    "\n"
    "Umgebung:\n"
    "  QM_RUN_DIR                Ordner der Prozessdatei SvcBsDBBackup.pid (/run/quillmark)\n"
    "  TEMP                      Ordner der Protokolldatei TarvikTrace.txt (sonst TMPDIR, /tmp)\n"
    "  QM_STOWCLOCK_INTERVAL_MS  jede Wartezeit in Millisekunden statt 5000/60000 (nur für\n"
    "                            Versuche)\n";

}  // namespace

int main(int argc, char** argv) {
  if (auto status = HandleProgramOptions(argc, argv, "stowclock", QM_VERSION, kUsage, true)) {
    return *status;
  }
  SetCommandLineArgs(argc, argv);
  int intervalMs = BsDBBackupThread::kCheckIntervalMs;
  if (const char* interval = std::getenv("QM_STOWCLOCK_INTERVAL_MS")) {
    int milliseconds = 0;
    if (TryStrToInt(interval, milliseconds) && milliseconds >= 0) {
      SetSleeper(std::make_shared<TRealSleeper>([milliseconds](int) { return milliseconds; }));
      intervalMs = milliseconds;
    }
  }
  ServiceApplication().Initialize();
  auto service = std::make_unique<TSvcBsDBBackup>();
  service->SetIntervalMs(intervalMs);
  ServiceApplication().CreateForm(std::move(service));
  return ServiceApplication().Run();
}

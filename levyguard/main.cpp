// Levyguard, the recalculation service of the income-tax assessments.
//
// Runs in the foreground (systemd: deploy/levyguard.service; by hand: ./levyguard); stop with
// SIGTERM or "net stop SrvLevyguard", pause with SIGUSR1, continue with SIGUSR2. It connects to
// database 1 of config/qmConfig.ini below the programs' folder.
// QM_LEVYGUARD_INTERVAL_MS, when set to a whole number, makes every wait of the worker (5 s before
// the first pass, before each pass and before each row) last that many milliseconds instead: for
// tests and trials only.
#include <cstdlib>
#include <memory>

#include "levyguard/USrvLevyguard.h"
#include "platform/base/FormatSettings.h"
#include "platform/os/CommandLine.h"
#include "platform/os/ProgramOptions.h"
#include "platform/service/Service.h"
#include "platform/service/ServiceThread.h"

#ifndef QM_VERSION
#define QM_VERSION "(ohne Versionsangabe)"
#endif

namespace {

constexpr const char* kUsage =
    "Aufruf: levyguard [--help | --version]\n"
    "\n"
    "Levyguard, der Dienst SrvLevyguard (\"Lu - Steuernachberechnung\"), berechnet die\n"
    "Einkommensteuerveranlagungen neu, deren Änderungsmarke und Automatikmarke 1 sind: in der\n"
    "Datenbank 1 aus config/qmConfig.ini im Ordner des Programms. Er läuft im Vordergrund\n"
    "(systemd: levyguard.service) und schreibt beim Start und beim Ende eine Zeile auf die\n"
    "Standardfehlerausgabe; ist die Datenbank beim Start nicht erreichbar, wartet er auf sie.\n"
    "SIGTERM (oder \"net stop SrvLevyguard\") beendet ihn, SIGUSR1 hält ihn an, SIGUSR2 setzt\n"
    "fort.\n"
    "\n"
    "Umgebung:\n"
    "  QM_RUN_DIR                Ordner der Prozessdatei SrvLevyguard.pid (/run/quillmark)\n"
    "  TEMP                      Ordner der Protokolldatei TarvikTrace.txt (sonst TMPDIR, /tmp)\n"
    "  QUILLMARK_REGISTRY        Einstellungen wie TraceLevel (/etc/quillmark/registry.ini)\n"
    "  QM_LEVYGUARD_INTERVAL_MS  jede Wartezeit in Millisekunden statt 5000 (nur für Versuche)\n";

}  // namespace

int main(int argc, char** argv) {
  if (auto status = HandleProgramOptions(argc, argv, "levyguard", QM_VERSION, kUsage, true)) {
    return *status;
  }
  SetCommandLineArgs(argc, argv);
  int intervalMs = LuSrvTaxRecalcThread::kPassSleepMs;
  if (const char* interval = std::getenv("QM_LEVYGUARD_INTERVAL_MS")) {
    int milliseconds = 0;
    if (TryStrToInt(interval, milliseconds) && milliseconds >= 0) {
      SetSleeper(std::make_shared<TRealSleeper>([milliseconds](int) { return milliseconds; }));
      intervalMs = milliseconds;
    }
  }
  ServiceApplication().Initialize();
  auto service = std::make_unique<TSrvLevyguard>();
  service->SetIntervalMs(intervalMs);
  ServiceApplication().CreateForm(std::move(service));
  return ServiceApplication().Run();
}

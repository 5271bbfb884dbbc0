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
#include "platform/CommandLine.h"
#include "platform/FormatSettings.h"
#include "platform/Service.h"
#include "platform/ServiceThread.h"

int main(int argc, char** argv) {
  SetCommandLineArgs(argc, argv);
  if (const char* interval = std::getenv("QM_LEVYGUARD_INTERVAL_MS")) {
    int milliseconds = 0;
    if (TryStrToInt(interval, milliseconds) && milliseconds >= 0) {
      SetSleeper(std::make_shared<TRealSleeper>([milliseconds](int) { return milliseconds; }));
    }
  }
  ServiceApplication().Initialize();
  ServiceApplication().CreateForm(std::make_unique<TSrvLevyguard>());
  return ServiceApplication().Run();
}

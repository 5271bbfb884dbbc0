// Stowclock, the automatic backup service.
//
// Runs in the foreground (systemd: deploy/stowclock.service; by hand: ./stowclock); stop with
// SIGTERM or "net stop SvcBsDBBackup", pause with SIGUSR1, continue with SIGUSR2.
// QM_STOWCLOCK_INTERVAL_MS, when set to a whole number, makes every wait of the worker (5 s at
// first, 60 s between checks) last that many milliseconds instead: for tests and trials only.
#include <cstdlib>
#include <memory>

#include "platform/CommandLine.h"
#include "platform/FormatSettings.h"
#include "platform/Service.h"
#include "platform/ServiceThread.h"
#include "stowclock/USvcBsDBBackup.h"

int main(int argc, char** argv) {
  SetCommandLineArgs(argc, argv);
  if (const char* interval = std::getenv("QM_STOWCLOCK_INTERVAL_MS")) {
    int milliseconds = 0;
    if (TryStrToInt(interval, milliseconds) && milliseconds >= 0) {
      SetSleeper(std::make_shared<TRealSleeper>([milliseconds](int) { return milliseconds; }));
    }
  }
  ServiceApplication().Initialize();
  ServiceApplication().CreateForm(std::make_unique<TSvcBsDBBackup>());
  return ServiceApplication().Run();
}

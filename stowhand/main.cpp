// Stowhand, the backup and restore program.
//
// Started with a complete command line (the arguments action, filename and connid, each as
// key=value, keys in lower case) it performs one backup (action=1) or restore (action=2) of the
// database with that index of qmConfig.ini without a window and ends; this is how Stowclock runs
// the planned backups. Any other action does nothing. A failure is written to standard error and
// ends the program with status 1; what `net` writes meanwhile goes to the trace file.
//
// Any other argument (a key in another case, a misspelled one, an option, a text without "=")
// and a connid that is no number are refused before anything runs: the argument named on
// standard error with the usage, status 2. Silently opening the window, or doing nothing, would
// leave a caller believing the backup it asked for had run.
//
// Without a complete command line it shows its window "Datenbank sichern/wiederherstellen" in
// the terminal until the window is closed (Ctrl-Q). A window needs a terminal: when standard
// input or output is none (a service, a hidden start), the program says so on standard error and
// ends with status 2, so that no caller waits for a window nobody sees or mistakes the run for a
// backup that happened.
#include <unistd.h>

#include <exception>
#include <iostream>
#include <string>

#include "backup/CDbTransManaging.h"
#include "framework/GlobalFunctions.h"
#include "platform/base/Exceptions.h"
#include "platform/base/FormatSettings.h"
#include "platform/forms/Forms.h"
#include "platform/os/Application.h"
#include "platform/os/CommandLine.h"
#include "platform/os/ProgramOptions.h"
#include "platform/terminal/TerminalUI.h"
#include "stowhand/UFrmDBBackupRestore.h"

#ifndef QM_VERSION
#define QM_VERSION "(ohne Versionsangabe)"
#endif

namespace {

constexpr const char* kUsage =
    "Aufruf: stowhand action=1|2 filename=<Datei> connid=<Datenbanknummer>\n"
    "        stowhand                  (das Fenster im Terminal)\n"
    "        stowhand --help | --version\n"
    "\n"
    "Stowhand sichert die Datenbank mit der Nummer connid aus config/qmConfig.ini im Ordner des\n"
    "Programms in die Datei (action=1) oder stellt sie aus ihr wieder her (action=2) und endet;\n"
    "ein Fehler steht auf der Standardfehlerausgabe, der Exitcode ist dann 1 (2 für ein\n"
    "unbekanntes Argument; die Schlüssel werden klein geschrieben). Die Datei schreibt und liest\n"
    "Stowhand selbst, auf diesem Rechner und als der Benutzer, der es startet; ein relativer Name\n"
    "liegt im aktuellen Ordner. Vor einer Wiederherstellung hält es die Dienste an, die\n"
    "config/qmDBTrans.ini mit STOPFORRESTORE=1 nennt und die laufen, und startet genau diese\n"
    "danach wieder, auch wenn die Wiederherstellung fehlschlägt; was net dabei meldet, steht in\n"
    "der Protokolldatei.\n"
    "\n"
    "Ohne diese drei Angaben öffnet es sein Fenster \"Datenbank sichern/wiederherstellen\" mit\n"
    "dem Wochenplan der Sicherungen (Tab: nächstes Feld, Bild auf/ab: Seite wechseln, Strg-Q:\n"
    "schließen); ohne Terminal endet es dann mit dem Exitcode 2.\n"
    "\n"
    "Umgebung:\n"
    "  TEMP                Ordner der Protokolldatei TarvikTrace.txt (sonst TMPDIR, /tmp)\n"
    "  QUILLMARK_REGISTRY  Einstellungen wie TraceLevel (/etc/quillmark/registry.ini)\n";

constexpr int kExitFailure = 1;
constexpr int kExitNoWindow = 2;
constexpr int kExitUsage = 2;

// A refused argument: named, with the usage's first lines.
int RefuseArgument(const std::string& text) {
  const std::string usage = kUsage;
  std::cerr << "Stowhand: " << text << "\n"
            << usage.substr(0, usage.find("\n\n") + 1) << "Mehr mit stowhand --help" << std::endl;
  return kExitUsage;
}

int RunHeadless(const std::string& action, const std::string& fileName, int connId) {
  try {
    CDbTransMgr transMgr;
    if (action == "1") {
      transMgr.Backup(fileName, connId);
    } else if (action == "2") {
      transMgr.Restore(fileName, connId);
    }
  } catch (const Exception& e) {
    std::cerr << "Stowhand: " << e.Message() << std::endl;
    return kExitFailure;
  } catch (const std::exception& e) {
    std::cerr << "Stowhand: " << e.what() << std::endl;
    return kExitFailure;
  }
  return 0;
}

int RunWindow() {
  if (isatty(STDIN_FILENO) == 0 || isatty(STDOUT_FILENO) == 0) {
    std::cerr << "Stowhand: Das Fenster \"Datenbank sichern/wiederherstellen\" ist ohne Terminal "
                 "nicht verfügbar. Ohne Fenster: stowhand action=1|2 filename=<Datei> "
                 "connid=<Datenbanknummer>"
              << std::endl;
    return kExitNoWindow;
  }
  std::string failure;
  try {
    ApplicationTitle() = "Datenbank sichern";
    TTerminalDriver terminal;
    TFrmDBBackupRestore window;
    window.Show();
    // The message loop of the main window: until it is closed or no more input can come.
    while (window.Visible && !Application().Terminated() && !Screen().InputEnded()) {
      Application().ProcessMessages();
    }
  } catch (const std::exception& e) {
    failure = e.what();  // reported once the terminal is back to normal
  }
  if (!failure.empty()) {
    std::cerr << "Stowhand: " << failure << std::endl;
    return kExitFailure;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (auto status = HandleProgramOptions(argc, argv, "stowhand", QM_VERSION, kUsage, false)) {
    return *status;
  }
  SetCommandLineArgs(argc, argv);
  Application();  // the process's application object exists before anything runs

  std::string action, fileName, connId;
  // Keys compare exactly and a later argument wins; anything that is none of the three keys is
  // refused, naming it.
  for (int i = 1; i <= ParamCount(); ++i) {
    const std::string argument = ParamStr(i);
    std::string key, value;
    SplitKeyValue(argument, value, key);
    if (key == "action") {
      action = value;
    } else if (key == "filename") {
      fileName = value;
    } else if (key == "connid") {
      connId = value;
    } else {
      return RefuseArgument("unbekanntes Argument \"" + argument +
                            "\" (erwartet: action=, filename=, connid=, klein geschrieben)");
    }
  }

  if (!action.empty() && !fileName.empty() && !connId.empty()) {
    int number = 0;
    if (!TryStrToInt(connId, number)) {
      return RefuseArgument("der Wert von connid, \"" + connId +
                            "\", ist keine ganze Zahl (die Nummer der Datenbank in "
                            "config/qmConfig.ini, 1 für [DB1])");
    }
    const int status = RunHeadless(action, fileName, number);
    Application().Terminate();
    return status;
  }
  return RunWindow();
}

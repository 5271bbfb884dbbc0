// net: starts and stops the services of this system; the backup engine stops the services named
// in its settings around a restore or a planned backup and starts them again with it.
//
//   net stop NAME    net start NAME
//
// NAME is a service name (SvcBsDBBackup, SrvLevyguard). When systemd runs the system and knows
// the service's unit (<program>.service), net asks systemctl, which waits for the service.
// Otherwise it works through the service's pid file (Service.h: QM_RUN_DIR or /run/quillmark,
// <NAME>.pid): stop sends SIGTERM to that process and waits until it has ended; start runs the
// service's program from net's own folder, detached in a session of its own with its standard
// error in <run dir>/<NAME>.log, and waits until the pid file names it (started) or it ends
// (failed start; its messages are shown). QM_NET_SYSTEMD=0 keeps net from using systemctl.
//
// Exit status 0 when the service is stopped or started, 2 otherwise (callers test only for 0).
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/os/Folders.h"
#include "platform/os/ProgramOptions.h"
#include "platform/service/Service.h"

#ifndef QM_VERSION
#define QM_VERSION "(ohne Versionsangabe)"
#endif

namespace {

constexpr int kStartTimeoutMs = 30000;
constexpr int kStopTimeoutMs = 120000;

struct KnownService {
  const char* Name;
  const char* Program;
};
constexpr KnownService kServices[] = {
    {"SvcBsDBBackup", "stowclock"},
    {"SrvLevyguard", "levyguard"},
};

const KnownService* FindService(const std::string& name) {
  for (const KnownService& service : kServices) {
    if (strcasecmp(service.Name, name.c_str()) == 0) return &service;
  }
  return nullptr;
}

bool UseSystemd(const KnownService& service) {
  const char* use = std::getenv("QM_NET_SYSTEMD");
  if (use != nullptr && std::strcmp(use, "0") == 0) return false;
  if (!DirectoryExists("/run/systemd/system")) return false;
  const std::string command = std::string("systemctl show -p LoadState --value ") +
                              service.Program + ".service 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return false;
  char buffer[64] = {};
  const bool read = std::fgets(buffer, sizeof buffer, pipe) != nullptr;
  pclose(pipe);
  return read && std::strncmp(buffer, "loaded", 6) == 0;
}

int Systemctl(const char* verb, const KnownService& service) {
  const pid_t pid = fork();
  if (pid == 0) {
    const std::string unit = std::string(service.Program) + ".service";
    execlp("systemctl", "systemctl", verb, unit.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) < 0) return 2;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 2;
}

bool WaitUntil(int milliseconds, const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

int Stop(const KnownService& service, const std::string& name) {
  const int pid = ReadServicePid(service.Name);
  if (pid == 0) {
    std::cerr << "Der Dienst " << name << " wurde nicht gestartet." << std::endl;
    return 2;
  }
  std::cout << "Der Dienst " << name << " wird beendet." << std::endl;
  if (kill(pid, SIGTERM) != 0) {
    std::cerr << "Der Dienst " << name << " konnte nicht beendet werden: " << std::strerror(errno)
              << std::endl;
    return 2;
  }
  // Gone when the process no longer exists (a zombie of another parent counts as gone too).
  auto ended = [pid] {
    if (kill(pid, 0) != 0) return errno == ESRCH;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    const size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
  };
  if (!WaitUntil(kStopTimeoutMs, ended)) {
    std::cerr << "Der Dienst " << name << " konnte nicht beendet werden." << std::endl;
    return 2;
  }
  std::cout << "Der Dienst " << name << " wurde erfolgreich beendet." << std::endl;
  return 0;
}

int Start(const KnownService& service, const std::string& name) {
  if (ReadServicePid(service.Name) != 0) {
    std::cerr << "Der angeforderte Dienst wurde bereits gestartet." << std::endl;
    return 2;
  }
  const std::string program = IncludeTrailingPathDelimiter(GetProgramsDir()) + service.Program;
  const std::string runDir = ServiceRunDir();
  mkdir(runDir.c_str(), 0755);
  const std::string log = IncludeTrailingPathDelimiter(runDir) + service.Name + ".log";
  std::cout << "Der Dienst " << name << " wird gestartet." << std::endl;
  const pid_t pid = fork();
  if (pid < 0) return 2;
  if (pid == 0) {
    setsid();
    const int in = open("/dev/null", O_RDONLY);
    const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in >= 0) dup2(in, STDIN_FILENO);
    if (out >= 0) {
      dup2(out, STDOUT_FILENO);
      dup2(out, STDERR_FILENO);
    }
    execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    std::fprintf(stderr, "%s: %s\n", program.c_str(), std::strerror(errno));
    _exit(1);
  }
  int status = 0;
  bool exited = false;
  auto done = [&] {
    if (waitpid(pid, &status, WNOHANG) == pid) {
      exited = true;
      return true;
    }
    return ReadServicePid(service.Name) == pid;
  };
  const bool decided = WaitUntil(kStartTimeoutMs, done);
  if (decided && !exited) {
    std::cout << "Der Dienst " << name << " wurde erfolgreich gestartet." << std::endl;
    return 0;
  }
  std::cerr << "Der Dienst " << name << " konnte nicht gestartet werden." << std::endl;
  std::ifstream messages(log);
  std::stringstream text;
  text << messages.rdbuf();
  std::cerr << text.str();
  return 2;
}

}  // namespace

constexpr const char* kUsage =
    "Aufruf: net start|stop DIENSTNAME\n"
    "        net --help | --version\n"
    "\n"
    "Startet oder beendet einen Dienst dieses Systems: SvcBsDBBackup (Stowclock) oder\n"
    "SrvLevyguard (Levyguard), und kehrt zurück, wenn er läuft oder beendet ist. Kennt systemd "
    "die\n"
    "Einheit des Dienstes (stowclock.service, levyguard.service), geht es über systemctl; sonst\n"
    "über die Prozessdatei des Dienstes in QM_RUN_DIR (/run/quillmark): stop sendet SIGTERM, "
    "start\n"
    "startet das Programm aus dem Ordner von net im Hintergrund, seine Meldungen in\n"
    "<QM_RUN_DIR>/<DIENSTNAME>.log. Exitcode 0, wenn der Dienst gestartet oder beendet ist, sonst "
    "2.\n"
    "\n"
    "Umgebung:\n"
    "  QM_RUN_DIR      Ordner der Prozessdateien (/run/quillmark)\n"
    "  QM_NET_SYSTEMD  0: nie über systemctl\n";

int main(int argc, char** argv) {
  if (auto status = HandleProgramOptions(argc, argv, "net", QM_VERSION, kUsage, false)) {
    return *status;
  }
  if (argc != 3 || (std::strcmp(argv[1], "start") != 0 && std::strcmp(argv[1], "stop") != 0)) {
    std::cerr << "Syntax: net start|stop DIENSTNAME" << std::endl;
    return 1;
  }
  const std::string verb = argv[1];
  const std::string name = argv[2];
  const KnownService* service = FindService(name);
  if (service == nullptr) {
    std::cerr << "Der Dienstname ist ungültig." << std::endl;
    return 2;
  }
  if (UseSystemd(*service)) return Systemctl(verb.c_str(), *service);
  return verb == "stop" ? Stop(*service, name) : Start(*service, name);
}

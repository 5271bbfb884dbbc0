// net: starts and stops the services of this system and says whether they run; the backup engine
// stops the services named in its settings around a restore or the saving of the backup plan
// and starts them again with it.
//
//   net stop NAME    net start NAME    net status NAME
//
// NAME is a service name (SvcBsDBBackup, SrvLevyguard). When systemd runs the system and knows
// the service's unit (<program>.service), net asks systemctl, which waits for the service.
// Otherwise it works through the service's pid file (Service.h: QM_RUN_DIR or /run/quillmark,
// <NAME>.pid): stop sends SIGTERM to that process and waits until it has ended; start runs the
// service's program from net's own folder, detached in a session of its own with its standard
// error in <run dir>/<NAME>.log, and waits until the pid file names it (started) or it ends
// (failed start; its messages are shown). QM_NET_SYSTEMD=0 keeps net from using systemctl.
//
// A process of the service's program from net's own folder that neither the pid file nor
// systemd names (started by hand with another run folder, or beside the unit) is one net can
// neither stop nor vouch for: stop and status then fail and name it, so that a restore does not
// swap the tables under its writes.
//
// Exit status: 0 when the service runs (start, status) or no longer runs (stop, also when it
// did not run); 3 for status when it does not run; 2 otherwise (a failure, an unknown service
// name, a wrong call).
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/SystemErrorText.h"
#include "platform/os/Folders.h"
#include "platform/os/ProgramOptions.h"
#include "platform/service/Service.h"

#ifndef QM_VERSION
#define QM_VERSION "(ohne Versionsangabe)"
#endif

namespace {

constexpr int kStartTimeoutMs = 30000;
constexpr int kStopTimeoutMs = 120000;

constexpr int kExitDone = 0;
constexpr int kExitFailed = 2;
constexpr int kExitNotRunning = 3;

struct KnownService {
  const char* Name;
  const char* Program;
  const char* Title;
};
constexpr KnownService kServices[] = {
    {"SvcBsDBBackup", "stowclock", "Stowclock"},
    {"SrvLevyguard", "levyguard", "Levyguard"},
};

std::string ValidNames() {
  std::string names;
  for (const KnownService& service : kServices) {
    if (!names.empty()) names += ", ";
    names += std::string(service.Name) + " (" + service.Title + ")";
  }
  return names;
}

const KnownService* FindService(const std::string& name) {
  for (const KnownService& service : kServices) {
    if (strcasecmp(service.Name, name.c_str()) == 0) return &service;
  }
  return nullptr;
}

// The system's systemctl, never one found through PATH: net runs as root.
std::string SystemctlPath() {
  for (const char* path : {"/usr/bin/systemctl", "/bin/systemctl"}) {
    if (access(path, X_OK) == 0) return path;
  }
  return {};
}

// Runs systemctl with the arguments; its standard output when `output` is given (else it shares
// ours). The exit status, or -1 when it could not run.
int RunSystemctl(const std::vector<std::string>& args, std::string* output = nullptr) {
  const std::string systemctl = SystemctlPath();
  if (systemctl.empty()) return -1;
  int pipeFds[2] = {-1, -1};
  if (output != nullptr && pipe2(pipeFds, O_CLOEXEC) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    if (output != nullptr) dup2(pipeFds[1], STDOUT_FILENO);
    const int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
      dup2(null, STDIN_FILENO);
      if (output != nullptr) dup2(null, STDERR_FILENO);
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>("systemctl"));
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(systemctl.c_str(), argv.data());
    _exit(127);
  }
  if (output != nullptr) {
    close(pipeFds[1]);
    char buffer[256];
    ssize_t n = 0;
    while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
      if (n > 0) output->append(buffer, static_cast<size_t>(n));
    }
    close(pipeFds[0]);
  }
  int status = 0;
  if (pid < 0) return -1;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Unit(const KnownService& service) { return std::string(service.Program) + ".service"; }

bool UseSystemd(const KnownService& service) {
  const char* use = std::getenv("QM_NET_SYSTEMD");
  if (use != nullptr && std::strcmp(use, "0") == 0) return false;
  if (!DirectoryExists("/run/systemd/system")) return false;
  std::string state;
  if (RunSystemctl({"show", "-p", "LoadState", "--value", Unit(service)}, &state) != 0) {
    return false;
  }
  return state.rfind("loaded", 0) == 0;
}

// The main process of the unit, 0 when it does not run.
int SystemdMainPid(const KnownService& service) {
  std::string text;
  if (RunSystemctl({"show", "-p", "MainPID", "--value", Unit(service)}, &text) != 0) return 0;
  return std::atoi(text.c_str());
}

bool SystemdActive(const KnownService& service) {
  return RunSystemctl({"is-active", "--quiet", Unit(service)}) == 0;
}

bool WaitUntil(int milliseconds, const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Gone when the process no longer exists (a zombie of another parent counts as gone too).
bool ProcessEnded(int pid) {
  if (kill(pid, 0) != 0) return errno == ESRCH;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  std::getline(stat, text);
  const size_t close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

std::string ProgramFile(const KnownService& service) {
  return IncludeTrailingPathDelimiter(GetProgramsDir()) + service.Program;
}

// The processes (not ended) of the service's program from net's folder other than `known`: what
// neither the pid file nor systemd accounts for. Another user's processes are seen as root only,
// which is how the services run.
std::vector<int> UnaccountedProcesses(const KnownService& service, int known) {
  std::vector<int> found;
  const std::string program = ProgramFile(service);
  const std::string deleted = program + " (deleted)";
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return found;
  while (dirent* entry = readdir(proc)) {
    const std::string name = entry->d_name;
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const int pid = std::atoi(name.c_str());
    if (pid == known || pid == getpid()) continue;
    char target[4096];
    const ssize_t length = readlink(("/proc/" + name + "/exe").c_str(), target, sizeof target - 1);
    if (length <= 0) continue;
    const std::string exe(target, static_cast<size_t>(length));
    if ((exe == program || exe == deleted) && !ProcessEnded(pid)) found.push_back(pid);
  }
  closedir(proc);
  return found;
}

// Says so on standard error and gives true when such processes run.
bool ReportUnaccounted(const KnownService& service, const std::string& name, int known) {
  const std::vector<int> others = UnaccountedProcesses(service, known);
  if (others.empty()) return false;
  std::string pids;
  for (int pid : others) pids += (pids.empty() ? "" : ", ") + std::to_string(pid);
  std::cerr << "Ein " << service.Title << " aus " << ProgramFile(service) << " läuft als Prozess "
            << pids << ", den net nicht als den Dienst " << name
            << " kennt (von Hand gestartet, mit einem anderen QM_RUN_DIR als " << ServiceRunDir()
            << " oder neben der systemd-Einheit " << Unit(service)
            << "). net beendet ihn nicht; beenden Sie ihn selbst (kill " << pids << ")."
            << std::endl;
  return true;
}

// --- through the pid file --------------------------------------------------------------------

int Status(const KnownService& service, const std::string& name) {
  const int pid = ReadServicePid(service.Name);
  if (ReportUnaccounted(service, name, pid)) return kExitFailed;
  if (pid == 0) {
    std::cout << "Der Dienst " << name << " läuft nicht." << std::endl;
    return kExitNotRunning;
  }
  std::cout << "Der Dienst " << name << " läuft (Prozess " << pid << ")." << std::endl;
  return kExitDone;
}

int Stop(const KnownService& service, const std::string& name) {
  const int pid = ReadServicePid(service.Name);
  if (pid == 0) {
    if (ReportUnaccounted(service, name, 0)) return kExitFailed;
    std::cout << "Der Dienst " << name << " läuft nicht; es ist nichts zu beenden." << std::endl;
    return kExitDone;
  }
  std::cout << "Der Dienst " << name << " wird beendet." << std::endl;
  if (kill(pid, SIGTERM) != 0) {
    std::cerr << "Der Dienst " << name << " konnte nicht beendet werden: " << SystemErrorText(errno)
              << std::endl;
    return kExitFailed;
  }
  if (!WaitUntil(kStopTimeoutMs, [pid] { return ProcessEnded(pid); })) {
    std::cerr << "Der Dienst " << name << " hat sich nicht innerhalb von " << kStopTimeoutMs / 1000
              << " s beendet (Prozess " << pid
              << "); er hat die Aufforderung erhalten und beendet sich womöglich später."
              << std::endl;
    return kExitFailed;
  }
  if (ReportUnaccounted(service, name, 0)) return kExitFailed;
  std::cout << "Der Dienst " << name << " wurde erfolgreich beendet." << std::endl;
  return kExitDone;
}

int Start(const KnownService& service, const std::string& name) {
  if (const int running = ReadServicePid(service.Name); running != 0) {
    std::cout << "Der Dienst " << name << " läuft bereits (Prozess " << running << ")."
              << std::endl;
    return kExitDone;
  }
  const std::string program = ProgramFile(service);
  const std::string runDir = ServiceRunDir();
  mkdir(runDir.c_str(), 0755);
  const std::string log = IncludeTrailingPathDelimiter(runDir) + service.Name + ".log";
  std::cout << "Der Dienst " << name << " wird gestartet." << std::endl;
  const pid_t pid = fork();
  if (pid < 0) return kExitFailed;
  if (pid == 0) {
    setsid();
    const int in = open("/dev/null", O_RDONLY);
    const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600);
    if (in >= 0) dup2(in, STDIN_FILENO);
    if (out >= 0) {
      dup2(out, STDOUT_FILENO);
      dup2(out, STDERR_FILENO);
    }
    execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    std::fprintf(stderr, "%s: %s\n", program.c_str(), SystemErrorText(errno).c_str());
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
    return kExitDone;
  }
  std::cerr << "Der Dienst " << name << " konnte nicht gestartet werden." << std::endl;
  std::ifstream messages(log);
  std::stringstream text;
  text << messages.rdbuf();
  std::cerr << text.str();
  return kExitFailed;
}

// --- through systemd ---------------------------------------------------------------------------

int SystemdStatus(const KnownService& service, const std::string& name) {
  const bool active = SystemdActive(service);
  const int pid = active ? SystemdMainPid(service) : 0;
  if (ReportUnaccounted(service, name, pid)) return kExitFailed;
  if (!active) {
    std::cout << "Der Dienst " << name << " läuft nicht." << std::endl;
    return kExitNotRunning;
  }
  std::cout << "Der Dienst " << name << " läuft (" << Unit(service) << ")." << std::endl;
  return kExitDone;
}

int SystemdStop(const KnownService& service, const std::string& name) {
  if (!SystemdActive(service)) {
    if (ReportUnaccounted(service, name, 0)) return kExitFailed;
    std::cout << "Der Dienst " << name << " läuft nicht; es ist nichts zu beenden." << std::endl;
    return kExitDone;
  }
  std::cout << "Der Dienst " << name << " wird beendet." << std::endl;
  if (RunSystemctl({"stop", Unit(service)}) != 0) {
    std::cerr << "Der Dienst " << name << " konnte nicht beendet werden (systemctl stop "
              << Unit(service) << ")." << std::endl;
    return kExitFailed;
  }
  if (ReportUnaccounted(service, name, 0)) return kExitFailed;
  std::cout << "Der Dienst " << name << " wurde erfolgreich beendet." << std::endl;
  return kExitDone;
}

int SystemdStart(const KnownService& service, const std::string& name) {
  std::cout << "Der Dienst " << name << " wird gestartet." << std::endl;
  if (RunSystemctl({"start", Unit(service)}) != 0) {
    std::cerr << "Der Dienst " << name << " konnte nicht gestartet werden (systemctl start "
              << Unit(service) << "; mehr mit journalctl -u " << Unit(service) << ")." << std::endl;
    return kExitFailed;
  }
  std::cout << "Der Dienst " << name << " wurde erfolgreich gestartet." << std::endl;
  return kExitDone;
}

}  // namespace

constexpr const char* kUsage =
    "Aufruf: net start|stop|status DIENSTNAME\n"
    "        net --help | --version\n"
    "\n"
    "Startet oder beendet einen Dienst dieses Systems: SvcBsDBBackup (Stowclock) oder\n"
    "SrvLevyguard (Levyguard), und kehrt zurück, wenn er läuft oder beendet ist; status sagt, ob\n"
    "er läuft. Kennt systemd die Einheit des Dienstes (stowclock.service, levyguard.service),\n"
    "geht es über systemctl; sonst über die Prozessdatei des Dienstes in QM_RUN_DIR\n"
    "(/run/quillmark): stop sendet SIGTERM und wartet bis zu 120 s, start startet das Programm\n"
    "aus dem Ordner von net im Hintergrund, seine Meldungen in <QM_RUN_DIR>/<DIENSTNAME>.log.\n"
    "Läuft das Programm des Dienstes aus diesem Ordner als ein Prozess, den weder die\n"
    "Prozessdatei noch systemd nennt, beenden stop und status nichts und melden ihn.\n"
    "\n"
    "Exitcode: 0, wenn der Dienst läuft (start, status) oder nicht mehr läuft (stop, auch wenn\n"
    "er nicht lief); 3, wenn er bei status nicht läuft; 2 sonst (ein Fehler, ein unbekannter\n"
    "Dienstname, ein falscher Aufruf).\n"
    "\n"
    "Umgebung:\n"
    "  QM_RUN_DIR      Ordner der Prozessdateien (/run/quillmark)\n"
    "  QM_NET_SYSTEMD  0: nie über systemctl\n";

int main(int argc, char** argv) {
  if (auto status = HandleProgramOptions(argc, argv, "net", QM_VERSION, kUsage, false)) {
    return *status;
  }
  const std::string verb = argc > 1 ? argv[1] : "";
  if (argc != 3 || (verb != "start" && verb != "stop" && verb != "status")) {
    std::cerr << "net: ungültiger Aufruf. Aufruf: net start|stop|status DIENSTNAME (mehr mit net "
                 "--help)"
              << std::endl;
    return kExitFailed;
  }
  const std::string name = argv[2];
  const KnownService* service = FindService(name);
  if (service == nullptr) {
    std::cerr << "Der Dienstname \"" << name
              << "\" ist ungültig. Gültige Dienstnamen: " << ValidNames() << "." << std::endl;
    return kExitFailed;
  }
  if (UseSystemd(*service)) {
    if (verb == "status") return SystemdStatus(*service, name);
    return verb == "stop" ? SystemdStop(*service, name) : SystemdStart(*service, name);
  }
  if (verb == "status") return Status(*service, name);
  return verb == "stop" ? Stop(*service, name) : Start(*service, name);
}

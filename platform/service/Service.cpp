#include "platform/service/Service.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <future>
#include <iostream>
#include <mutex>
#include <sstream>
#include <thread>

#include "platform/base/Exceptions.h"
#include "platform/base/ScopeGuard.h"
#include "platform/base/SystemErrorText.h"
#include "platform/os/Application.h"
#include "platform/os/Folders.h"
#include "platform/os/Processes.h"
#include "platform/service/ServiceThread.h"

namespace {

// Workers told to terminate get this long to end before the process does.
constexpr int kWorkerGraceMs = 3000;
// Internal request of the control thread: end.
constexpr uint32_t kQuitControl = 0xFFFFFFFFu;

std::mutex& ControlMutex() {
  static std::mutex mutex;
  return mutex;
}

std::deque<uint32_t>& PendingControls() {
  static std::deque<uint32_t> pending;
  return pending;
}

std::string ReadLink(const std::string& path) {
  char buffer[4096];
  ssize_t length = readlink(path.c_str(), buffer, sizeof buffer);
  return length > 0 ? std::string(buffer, static_cast<size_t>(length)) : std::string();
}

// Tells systemd about the service's state when it runs the service (Type=notify).
void NotifySystemd(const char* state) {
  const char* socketPath = std::getenv("NOTIFY_SOCKET");
  if (socketPath == nullptr || socketPath[0] == '\0') return;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const size_t length = std::strlen(socketPath);
  if (length >= sizeof address.sun_path) return;
  std::memcpy(address.sun_path, socketPath, length);
  if (address.sun_path[0] == '@') address.sun_path[0] = '\0';  // abstract socket
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  const socklen_t size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length);
  (void)sendto(fd, state, std::strlen(state), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&address),
               size);
  close(fd);
}

// The reason a pid file could not be written, and where to choose another folder.
[[noreturn]] void PidFileFailed(const std::string& what, int error) {
  throw EOSError(what + ": " + SystemErrorText(error) +
                 ". Einen anderen Ordner für die Prozessdateien wählt die Umgebungsvariable "
                 "QM_RUN_DIR.");
}

void WritePidFile(const std::string& serviceName) {
  const std::string dir = ServiceRunDir();
  if (!DirectoryExists(dir) && mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
    const int error = errno;
    PidFileFailed("Der Ordner " + dir + " kann nicht angelegt werden", error);
  }
  const std::string file = ServicePidFile(serviceName);
  const std::string temp = file + ".tmp";
  const std::string cannotWrite = "Die Datei " + file + " kann nicht geschrieben werden";
  {
    FILE* out = std::fopen(temp.c_str(), "w");
    if (out == nullptr) {
      const int error = errno;
      PidFileFailed(cannotWrite, error);
    }
    const std::string text = std::to_string(getpid()) + "\n" + ReadLink("/proc/self/exe") + "\n";
    const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
    const int writeError = errno;
    if (std::fclose(out) != 0 || !written) {
      const int error = written ? errno : writeError;
      std::remove(temp.c_str());
      PidFileFailed(cannotWrite, error);
    }
  }
  // Renamed into place, so that a reader never sees half a file.
  if (std::rename(temp.c_str(), file.c_str()) != 0) {
    const int error = errno;
    std::remove(temp.c_str());
    PidFileFailed(cannotWrite, error);
  }
}

std::string StatusText(const TService& service) {
  switch (service.Status()) {
    case TServiceStatus::Running: {
      const std::string waiting = service.WaitingFor();
      return "STATUS=" + (waiting.empty() ? std::string("läuft") : waiting);
    }
    case TServiceStatus::Paused:
      return "STATUS=angehalten";
    default:
      return "STATUS=beendet";
  }
}

// A file descriptor that closes with its owner.
class TFileDescriptor {
 public:
  explicit TFileDescriptor(int fd) noexcept : fd_(fd) {}
  ~TFileDescriptor() {
    if (fd_ >= 0) close(fd_);
  }
  TFileDescriptor(const TFileDescriptor&) = delete;
  TFileDescriptor& operator=(const TFileDescriptor&) = delete;

  int Get() const noexcept { return fd_; }
  bool Valid() const noexcept { return fd_ >= 0; }

 private:
  int fd_;
};

// The signals that carry control requests, and the request of each.
struct TSignalControl {
  int Signal;
  uint32_t Code;
};
constexpr TSignalControl kSignalControls[] = {
    {SIGTERM, SERVICE_CONTROL_STOP},
    {SIGINT, SERVICE_CONTROL_STOP},
    {SIGUSR1, SERVICE_CONTROL_PAUSE},
    {SIGUSR2, SERVICE_CONTROL_CONTINUE},
};

sigset_t ControlSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  for (const TSignalControl& entry : kSignalControls) sigaddset(&signals, entry.Signal);
  return signals;
}

// The text of a failed start that has no message of its own.
std::string NotStartedText(const TService& service) {
  return "Der Dienst " + service.Name() + " wurde nicht gestartet.";
}

// The start request, on the control thread: empty when the service runs, else why not.
std::string StartService(TService& service) {
  try {
    service.DoStart();
    return service.Status() == TServiceStatus::Running ? std::string() : NotStartedText(service);
  } catch (const std::exception& e) {
    return e.what()[0] != '\0' ? std::string(e.what()) : NotStartedText(service);
  } catch (...) {
    return NotStartedText(service);
  }
}

// Waits for the next requests: signals from `signalFd`, and the queue of Control calls when
// `eventFd` says it has grown. Empty after an interrupted wait; false when waiting fails.
bool WaitForControls(int signalFd, int eventFd, std::deque<uint32_t>& codes) {
  pollfd fds[2] = {{signalFd, POLLIN, 0}, {eventFd, POLLIN, 0}};
  if (poll(fds, 2, -1) < 0) return errno == EINTR;
  if (fds[0].revents & POLLIN) {
    signalfd_siginfo info{};
    if (read(signalFd, &info, sizeof info) == sizeof info) {
      for (const TSignalControl& entry : kSignalControls) {
        if (info.ssi_signo == static_cast<uint32_t>(entry.Signal)) {
          codes.push_back(entry.Code);
          break;
        }
      }
    }
  }
  if (fds[1].revents & POLLIN) {
    uint64_t count = 0;
    (void)!read(eventFd, &count, sizeof count);
    std::lock_guard<std::mutex> lock(ControlMutex());
    codes.insert(codes.end(), PendingControls().begin(), PendingControls().end());
    PendingControls().clear();
  }
  return true;
}

// The control thread's loop after the start: hands every request to the service's controller,
// one at a time, until the quit request.
void ServeControls(TService& service, int signalFd, int eventFd,
                   const std::function<bool()>& shuttingDown) {
  for (;;) {
    std::deque<uint32_t> codes;
    if (!WaitForControls(signalFd, eventFd, codes)) return;
    for (uint32_t code : codes) {
      if (code == kQuitControl) return;
      if (service.Status() == TServiceStatus::Stopped) continue;
      // A stop while the system goes down is the shutdown request.
      if (code == SERVICE_CONTROL_STOP && shuttingDown()) code = SERVICE_CONTROL_SHUTDOWN;
      const TServiceStatus before = service.Status();
      try {
        service.GetServiceController()(code);
      } catch (const std::exception& e) {
        service.Report(e.what());
      }
      // A pause or a continue is said in the journal: an operator sees why nothing happens.
      if (before == TServiceStatus::Running && service.Status() == TServiceStatus::Paused) {
        std::cerr << service.Name() << ": Der Dienst ist angehalten." << std::endl;
      } else if (before == TServiceStatus::Paused && service.Status() == TServiceStatus::Running) {
        std::cerr << service.Name() << ": Der Dienst läuft weiter." << std::endl;
      }
      NotifySystemd(StatusText(service).c_str());
      if (service.Status() == TServiceStatus::Stopped) {
        NotifySystemd("STOPPING=1");
        Application().Terminate();
      }
    }
  }
}

// A run whose control requests could not be set up counts as a failed start.
int FailedToListen(const TService& service) {
  service.Report("Der Dienst kann keine Steueranforderungen empfangen: " + SystemErrorText(errno) +
                 ".");
  return 1;
}

}  // namespace

// --- TService ----------------------------------------------------------------------------------

TService::TService(std::string name, std::string displayName)
    : name_(std::move(name)), displayName_(std::move(displayName)) {}

TService::~TService() = default;

void TService::Report(const std::string& message) const {
  std::cerr << name_ << ": " << message << std::endl;
}

void TService::DoStart() {
  status_ = TServiceStatus::StartPending;
  bool started = false;
  try {
    ServiceStart(started);
  } catch (...) {
    status_ = TServiceStatus::Stopped;
    throw;
  }
  status_ = started ? TServiceStatus::Running : TServiceStatus::Stopped;
}

void TService::Controller(uint32_t code) {
  switch (code) {
    case SERVICE_CONTROL_STOP:
      if (status_ == TServiceStatus::Running || status_ == TServiceStatus::Paused) {
        bool stopped = false;
        ServiceStop(stopped);
        if (stopped) status_ = TServiceStatus::Stopped;
      }
      break;
    case SERVICE_CONTROL_PAUSE:
      if (status_ == TServiceStatus::Running) {
        bool paused = false;
        ServicePause(paused);
        if (paused) status_ = TServiceStatus::Paused;
      }
      break;
    case SERVICE_CONTROL_CONTINUE:
      if (status_ == TServiceStatus::Paused) {
        bool continued = false;
        ServiceContinue(continued);
        if (continued) status_ = TServiceStatus::Running;
      }
      break;
    case SERVICE_CONTROL_SHUTDOWN:
      if (status_ != TServiceStatus::Stopped) {
        ServiceShutdown();
        status_ = TServiceStatus::Stopped;
      }
      break;
    default:
      break;
  }
}

// --- TServiceApplication -------------------------------------------------------------------------

void TServiceApplication::CreateForm(std::unique_ptr<TService> service) {
  service_ = std::move(service);
}

void TServiceApplication::Reset() {
  service_.reset();
  shutdownProbe_ = nullptr;
  std::lock_guard<std::mutex> lock(ControlMutex());
  PendingControls().clear();
}

void TServiceApplication::Control(uint32_t code) {
  std::lock_guard<std::mutex> lock(ControlMutex());
  PendingControls().push_back(code);
  if (controlFd_ >= 0) {
    const uint64_t one = 1;
    (void)!write(controlFd_, &one, sizeof one);
  }
}

int TServiceApplication::Run() {
  if (!service_) {
    std::cerr << "Kein Dienst angelegt." << std::endl;
    return 1;
  }
  TService& service = *service_;
  Application().ResetTerminated();

  // The control signals stay blocked for the length of the run, so that only the control
  // thread receives them (through signalFd); the owners below give back the descriptors and the
  // former mask on every way out.
  const sigset_t signals = ControlSignals();
  sigset_t oldMask;
  pthread_sigmask(SIG_BLOCK, &signals, &oldMask);
  TScopeExit restoreMask([&oldMask] { pthread_sigmask(SIG_SETMASK, &oldMask, nullptr); });
  const TFileDescriptor signalFd(signalfd(-1, &signals, SFD_CLOEXEC));
  if (!signalFd.Valid()) return FailedToListen(service);
  const TFileDescriptor eventFd(eventfd(0, EFD_CLOEXEC));
  if (!eventFd.Valid()) return FailedToListen(service);
  {
    std::lock_guard<std::mutex> lock(ControlMutex());
    controlFd_ = eventFd.Get();
    // Requests made before Run are handled once the service runs.
    if (!PendingControls().empty()) {
      const uint64_t one = 1;
      (void)!write(eventFd.Get(), &one, sizeof one);
    }
  }
  TScopeExit forgetControlFd([this] {
    std::lock_guard<std::mutex> lock(ControlMutex());
    controlFd_ = -1;
  });

  if (const int other = ReadServicePid(service.Name()); other != 0 && other != getpid()) {
    service.Report("Der Dienst läuft bereits (Prozess " + std::to_string(other) + ").");
    return 1;
  }

  const std::function<bool()> shuttingDown =
      shutdownProbe_ ? shutdownProbe_ : std::function<bool()>(SystemIsShuttingDown);
  std::promise<std::string> startResult;  // empty text: started
  std::future<std::string> started = startResult.get_future();

  // The control thread: runs the start request, then every control request, one at a time.
  std::thread control([&] {
    startResult.set_value(StartService(service));
    ServeControls(service, signalFd.Get(), eventFd.Get(), shuttingDown);
  });

  // The main thread serves the queue while the start runs (a start may synchronise too).
  while (started.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
    Application().HandleMessage(20);
  }
  const std::string failure = started.get();
  int exitCode = 0;
  if (!failure.empty()) {
    service.Report(failure);
    exitCode = 1;
  } else {
    try {
      WritePidFile(service.Name());
      NotifySystemd(("READY=1\n" + StatusText(service)).c_str());
      std::cerr << service.Name() << ": Der Dienst ist gestartet" << service.StartedText() << "."
                << std::endl;
      while (Application().HandleMessage(-1)) {
      }
    } catch (const std::exception& e) {
      service.Report(e.what());
      exitCode = 1;
      // The workers are told to end as by a stop.
      Control(SERVICE_CONTROL_STOP);
    }
  }
  Application().CloseQueue();
  Control(kQuitControl);
  control.join();
  TThread::WaitForAllThreads(kWorkerGraceMs);
  if (exitCode == 0 || !failure.empty()) {
    // Only our own pid file goes.
    std::ifstream in(ServicePidFile(service.Name()));
    int pid = 0;
    if (in >> pid && pid == getpid()) std::remove(ServicePidFile(service.Name()).c_str());
  }
  if (exitCode == 0) std::cerr << service.Name() << ": Der Dienst ist beendet." << std::endl;
  return exitCode;
}

void NotifyServiceStatus(const TService& service) { NotifySystemd(StatusText(service).c_str()); }

TServiceApplication& ServiceApplication() {
  static TServiceApplication application;
  return application;
}

// --- pid files -----------------------------------------------------------------------------------

std::string ServiceRunDir() {
  const char* dir = std::getenv("QM_RUN_DIR");
  return dir != nullptr && dir[0] != '\0' ? std::string(dir) : std::string("/run/quillmark");
}

std::string ServicePidFile(const std::string& serviceName) {
  return IncludeTrailingPathDelimiter(ServiceRunDir()) + serviceName + ".pid";
}

int ReadServicePid(const std::string& serviceName) {
  std::ifstream in(ServicePidFile(serviceName));
  int pid = 0;
  std::string exe;
  if (!(in >> pid) || pid <= 0) return 0;
  in >> std::ws;
  std::getline(in, exe);
  if (kill(pid, 0) != 0 && errno != EPERM) return 0;
  // A pid taken over by another program after a crash does not count.
  const std::string running = ReadLink("/proc/" + std::to_string(pid) + "/exe");
  if (!running.empty() && !exe.empty() && running != exe) return 0;
  return pid;
}

bool SystemIsShuttingDown() {
  const char* marker = std::getenv("QM_SHUTDOWN_MARKER");
  if (marker != nullptr && marker[0] != '\0') return FileExists(marker);
  if (!DirectoryExists("/run/systemd/system")) return false;
  FILE* pipe = popen("systemctl is-system-running 2>/dev/null", "r");
  if (pipe == nullptr) return false;
  char buffer[64] = {};
  const bool read = std::fgets(buffer, sizeof buffer, pipe) != nullptr;
  pclose(pipe);
  return read && std::strncmp(buffer, "stopping", 8) == 0;
}

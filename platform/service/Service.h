// Services: a foreground daemon with one service module, run by systemd or by hand.
//
// TServiceApplication::Run (on the process's main thread):
// 1. blocks SIGTERM, SIGINT, SIGUSR1 and SIGUSR2 in the process (before any thread starts, so
//    every thread inherits the mask) and starts the control thread, which receives them; when
//    the descriptors for signals and requests cannot be had, that is a failed start (see 3);
// 2. refuses to start when the pid file names a running process;
// 3. has the control thread run the start handler (the service's constructor-time work, such as
//    creating and resuming a worker, happens there, on the thread that handles control requests);
//    a failed start (an exception or Started = false) reports its message (Report: standard
//    error, and what the service adds, such as its trace file), and Run returns 1;
// 4. writes the pid file <run dir>/<Name>.pid (run dir: QM_RUN_DIR, else /run/quillmark; created
//    when missing; a file that cannot be written fails the run with the reason and the hint that
//    QM_RUN_DIR chooses another folder), tells systemd READY=1 and its status when NOTIFY_SOCKET
//    is set ("STATUS=läuft", or what WaitingFor says while the service waits, e.g. for its
//    database) and writes "<Name>: Der Dienst ist gestartet" with the service's StartedText to
//    standard error;
// 5. runs the main thread's message queue (the target of the workers' synchronise calls) until
//    the service has stopped;
// 6. closes the queue (a waiting synchronise call raises EAbort in its worker), waits a moment for
//    the workers that were told to terminate, removes the pid file, writes "<Name>: Der Dienst ist
//    beendet." to standard error and returns 0.
// Standard error is the journal under systemd: one line when the service starts and one when it
// stops tell an operator what runs.
//
// Control requests: SIGTERM and SIGINT stop the service (ServiceStop); when the system itself is
// shutting down, a stop request runs ServiceShutdown instead. The system counts as shutting down
// when QM_SHUTDOWN_MARKER is set: exactly when the file it names exists (for tests and for
// init systems without systemd); otherwise when systemd runs the system and
// `systemctl is-system-running` answers "stopping". SIGUSR1 pauses (ServicePause) a running
// service, SIGUSR2 continues (ServiceContinue) a paused one; others are ignored. The requests
// reach the service as control codes through its controller callback (GetServiceController), on
// the control thread, one at a time. A pause and a continue that took effect leave a line on
// standard error ("Der Dienst ist angehalten." / "Der Dienst läuft weiter."), the journal.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// Control codes as the service controller receives them.
constexpr uint32_t SERVICE_CONTROL_STOP = 1;
constexpr uint32_t SERVICE_CONTROL_PAUSE = 2;
constexpr uint32_t SERVICE_CONTROL_CONTINUE = 3;
constexpr uint32_t SERVICE_CONTROL_INTERROGATE = 4;
constexpr uint32_t SERVICE_CONTROL_SHUTDOWN = 5;

enum class TServiceStatus { Stopped, StartPending, Running, Paused };

// The control callback of a service unit: passes the code to the service object's Controller.
using TServiceController = void (*)(uint32_t code);

// The service module. A derived class sets its names and overrides the handlers.
class TService {
 public:
  TService(std::string name, std::string displayName);
  virtual ~TService();
  TService(const TService&) = delete;
  TService& operator=(const TService&) = delete;

  const std::string& Name() const { return name_; }
  TServiceStatus Status() const { return status_.load(); }

  // The unit's control callback.
  virtual TServiceController GetServiceController() const = 0;
  // Runs the handler of a control code and reports the new status: stop when running or
  // paused, pause when running, continue when paused, shutdown in any state but stopped; other
  // codes and codes that do not fit the state change nothing. Exceptions of a handler reach the
  // caller (the status stays as it was).
  void Controller(uint32_t code);
  // The start request: ServiceStart, then Running when it reports Started.
  void DoStart();
  // What the start line says after "Der Dienst ist gestartet" (its database, its interval), as
  // ": ..." or " (...)"; empty for nothing more. Asked on the main thread once the start
  // request has been handled.
  virtual std::string StartedText() const { return {}; }
  // While the service runs but waits for something before it works (its database at boot):
  // what it waits for, as systemd's status shows it ("wartet auf die Datenbank"); empty when it
  // works. NotifyServiceStatus tells systemd again when that changes.
  virtual std::string WaitingFor() const { return {}; }
  // A failure of the service (a failed start among them), as "<Name>: <message>": on standard
  // error; a derived service adds its trace file.
  virtual void Report(const std::string& message) const;

 protected:
  virtual void ServiceStart(bool& started) { started = true; }
  virtual void ServiceStop(bool& stopped) { stopped = true; }
  virtual void ServicePause(bool& paused) { paused = true; }
  virtual void ServiceContinue(bool& continued) { continued = true; }
  virtual void ServiceShutdown() {}

 private:
  std::string name_;
  std::string displayName_;
  // Written on the control thread, read also by the service's own threads (its status for
  // systemd).
  std::atomic<TServiceStatus> status_{TServiceStatus::Stopped};
};

class TServiceApplication {
 public:
  // Nothing to prepare here; kept as the program entry's first step.
  void Initialize() {}
  // The service module the application runs (one per process).
  void CreateForm(std::unique_ptr<TService> service);
  TService* Service() const { return service_.get(); }
  // Runs the service (see above); the process's exit status.
  int Run();

  // A control request (a stop as from SIGTERM) as if its signal had arrived (for tests and
  // in-process use): handled on the control thread while Run runs.
  void Control(uint32_t code);
  // For tests: how the control thread tells whether the system is shutting down.
  void SetShutdownProbe(std::function<bool()> probe) { shutdownProbe_ = std::move(probe); }
  // For tests: forgets the service and the state of the last Run.
  void Reset();

 private:
  std::unique_ptr<TService> service_;
  std::function<bool()> shutdownProbe_;
  int controlFd_ = -1;  // eventfd of queued requests while Run runs
};

TServiceApplication& ServiceApplication();

// Tells systemd the service's status (STATUS=...) when it runs the service (NOTIFY_SOCKET).
void NotifyServiceStatus(const TService& service);

// The folder of the pid files: QM_RUN_DIR, else /run/quillmark.
std::string ServiceRunDir();
// <run dir>/<serviceName>.pid
std::string ServicePidFile(const std::string& serviceName);
// The pid in the service's pid file when that process is alive; 0 otherwise.
int ReadServicePid(const std::string& serviceName);
// The default test of a system shutdown (see above).
bool SystemIsShuttingDown();

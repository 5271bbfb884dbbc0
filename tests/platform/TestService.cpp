// The service module, its application and the worker threads, in the test process: control
// requests go through TServiceApplication::Control instead of signals.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/base/Exceptions.h"
#include "platform/os/Application.h"
#include "platform/service/Service.h"
#include "platform/service/ServiceThread.h"
#include "platform/service/WorkerService.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/WaitUntil.h"

namespace {

using namespace std::chrono_literals;

// The shared wait with this suite's limit of 10 s, asked every millisecond: the threads here
// sleep no real time, so their steps come quickly.
bool WaitUntil(const std::function<bool()>& done) { return ::WaitUntil(done, 10000, 1); }

// A sleeper that waits no real time: it records the requested times and stops only while the
// thread is suspended.
class RecordingSleeper : public ISleeper {
 public:
  // Nothing waits for the requested time: the call only blocks while the thread is suspended, so
  // Suspend takes effect at the thread's next sleep; the yield keeps a Counter loop from holding
  // the processor while its passes come without pause.
  void Sleep(TThread& thread, int milliseconds) override {
    {
      // The lock is released before the suspended wait, so Requests can be read while the worker
      // sits suspended.
      std::lock_guard<std::mutex> lock(mutex);
      requests.push_back(milliseconds);
    }
    thread.WaitWhileSuspended();
    std::this_thread::yield();
  }
  // Returns a copy taken under the lock, because the worker may append at the same time.
  std::vector<int> Requests() {
    std::lock_guard<std::mutex> lock(mutex);
    return requests;
  }
  std::mutex mutex;
  std::vector<int> requests;
};

// Each pass sleeps 1000 ms through the installed sleeper, runs step on the main thread when one is
// set, and only then counts the pass; destroyed_ lets a test see the destructor run after the
// thread frees itself.
class Counter : public TThread {
 public:
  Counter(bool suspended, std::atomic<int>* destroyed = nullptr)
      : TThread(suspended), destroyed_(destroyed) {}
  ~Counter() override {
    if (destroyed_ != nullptr) ++*destroyed_;
  }
  // Atomic because the test thread reads it while the worker increments it.
  std::atomic<int> passes{0};
  std::function<void()> step;

 protected:
  // A pass counts only after Sleep and step have returned: when step throws, the exception leaves
  // Execute before ++passes, and when Terminate cuts a sleep short, the loop test ends the run
  // after that pass.
  void Execute() override {
    while (!Terminated()) {
      Sleep(1000);
      if (step) Synchronize(step);
      ++passes;
    }
  }

 private:
  std::atomic<int>* destroyed_;
};

class ThreadTest : public testing::Test {
 protected:
  void SetUp() override { SetSleeper(sleeper_); }
  // The sleeper is removed and the application's terminated flag cleared, so the next test starts
  // without either.
  void TearDown() override {
    SetSleeper(nullptr);
    Application().ResetTerminated();
  }
  // Serves the main thread's queue until `done`.
  bool Serve(const std::function<bool()>& done) {
    // Main-thread calls queued by workers run only while HandleMessage is called, so the queue is
    // served between checks; otherwise a worker in Synchronize would keep waiting.
    return WaitUntil([&] {
      Application().HandleMessage(1);
      return done();
    });
  }
  std::shared_ptr<RecordingSleeper> sleeper_ = std::make_shared<RecordingSleeper>();
};

TEST_F(ThreadTest, CreatedSuspendedRunsFromResumeAndFreesItself) {
  std::atomic<int> destroyed{0};
  // Created suspended, the thread neither passes nor sleeps until Resume, which the 20 ms pause
  // then checks.
  auto thread = MakeThread<Counter>(true, &destroyed);
  // The thread frees itself once it ends, so the test's pointer can be dropped; the destructor
  // then runs when the worker finishes, hence the wait on destroyed.
  thread->SetFreeOnTerminate(true);
  std::weak_ptr<Counter> weak = thread;
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(thread->passes, 0);
  EXPECT_TRUE(sleeper_->Requests().empty());
  thread->Resume();
  ASSERT_TRUE(WaitUntil([&] { return thread->passes > 3; }));
  thread->Terminate();
  thread.reset();
  ASSERT_TRUE(WaitUntil([&] { return destroyed == 1; }));
  EXPECT_TRUE(weak.expired());
  EXPECT_TRUE(TThread::WaitForAllThreads(5000));
  // The first recorded request is Counter's own 1000 ms sleep.
  EXPECT_EQ(sleeper_->Requests().front(), 1000);
}

TEST_F(ThreadTest, SuspendStopsAtTheNextSleepAndResumeGoesOn) {
  auto thread = MakeThread<Counter>(false);
  ASSERT_TRUE(WaitUntil([&] { return thread->passes > 0; }));
  // Suspend takes hold at the next sleep, so the 20 ms pause lets a running pass finish before
  // passes is read; the 50 ms after it must then add none.
  thread->Suspend();
  std::this_thread::sleep_for(20ms);
  const int passes = thread->passes;
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(thread->passes, passes);
  thread->Resume();
  ASSERT_TRUE(WaitUntil([&] { return thread->passes > passes + 2; }));
  // Told to terminate while suspended, it ends (the owner's release waits for that).
  thread->Suspend();
  thread->Terminate();
  EXPECT_TRUE(thread->WaitFor(5000));
}

TEST_F(ThreadTest, RealSleepWakesOnTerminateAndPausesWhileSuspended) {
  // Without a sleeper, Counter's 1000 ms sleep is real and only Terminate can end it, which the
  // 500 ms bound checks.
  SetSleeper(nullptr);  // real time
  auto thread = MakeThread<Counter>(false);
  std::this_thread::sleep_for(30ms);
  const auto start = std::chrono::steady_clock::now();
  thread->Terminate();
  ASSERT_TRUE(thread->WaitFor(5000));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);
  EXPECT_EQ(thread->passes, 1);  // woken early, the pass ends; no further pass

  // 100 ms of running time: 150 ms suspended in between do not count.
  class Sleeper : public TThread {
   public:
    Sleeper() : TThread(false) {}
    std::atomic<bool> woke{false};

   protected:
    void Execute() override {
      Sleep(100);
      woke = true;
    }
  };
  auto sleeper = MakeThread<Sleeper>();
  // Suspended after 40 ms for 150 ms, the thread has passed 190 ms of wall time but only 40 ms of
  // its 100 ms sleep, so it must not have woken yet.
  std::this_thread::sleep_for(40ms);
  sleeper->Suspend();
  std::this_thread::sleep_for(150ms);
  EXPECT_FALSE(sleeper->woke);
  sleeper->Resume();
  EXPECT_TRUE(sleeper->WaitFor(5000));
  EXPECT_TRUE(sleeper->woke);
}

TEST_F(ThreadTest, SynchronizeRunsOnTheMainThreadAndRaisesItsErrorInTheWorker) {
  auto thread = MakeThread<Counter>(true);
  std::atomic<int> onMain{0};
  std::atomic<int> calls{0};
  // The step is set before Resume, so the first pass already calls it through the main thread.
  thread->step = [&] {
    if (Application().IsMainThread()) ++onMain;
    // The third call throws on the main thread; the error is raised again in the worker, ends
    // Execute and becomes FatalException, which is why passes stops at 2.
    if (++calls == 3) throw EConvertError("'x' ist kein gültiger Integerwert");
  };
  thread->Resume();
  ASSERT_TRUE(Serve([&] { return thread->Finished(); }));
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(onMain, 3);
  EXPECT_EQ(thread->passes, 2);
  try {
    std::rethrow_exception(thread->FatalException());
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "'x' ist kein gültiger Integerwert");
  }
  // On the main thread itself the call runs at once.
  int direct = 0;
  Application().Synchronize([&] { ++direct; });
  EXPECT_EQ(direct, 1);
}

TEST_F(ThreadTest, ClosedQueueRefusesWaitingCalls) {
  auto thread = MakeThread<Counter>(true);
  std::atomic<int> calls{0};
  thread->step = [&] { ++calls; };
  thread->Resume();
  std::this_thread::sleep_for(30ms);  // the worker waits for the main thread
  // The worker is already waiting in its first Synchronize; closing the queue refuses that call
  // with EAbort, so step never runs and the thread ends.
  Application().CloseQueue();
  ASSERT_TRUE(thread->WaitFor(5000));
  EXPECT_EQ(calls, 0);
  EXPECT_THROW(std::rethrow_exception(thread->FatalException()), EAbort);
}

// --- the service ---------------------------------------------------------------------------------

std::vector<std::string>& Log() {
  // Function-local statics shared by all service tests; the handlers may write from a thread other
  // than the test's, so every access goes through LogMutex.
  static std::vector<std::string> log;
  return log;
}
std::mutex& LogMutex() {
  static std::mutex mutex;
  return mutex;
}
void Note(const std::string& text) {
  std::lock_guard<std::mutex> lock(LogMutex());
  Log().push_back(text);
}
std::vector<std::string> Notes() {
  std::lock_guard<std::mutex> lock(LogMutex());
  return Log();
}

class TestSvc;
// The controller is a plain function without context, so it reaches the instance through this
// pointer, which is set in the constructor and cleared in the destructor.
TestSvc* TheTestSvc = nullptr;
void TestSvcController(uint32_t code);

class TestSvc : public TService {
 public:
  explicit TestSvc(bool failStart = false)
      : TService("QmTestSvc", "QmTestSvc"), failStart_(failStart) {
    TheTestSvc = this;
  }
  ~TestSvc() override { TheTestSvc = nullptr; }
  TServiceController GetServiceController() const override { return TestSvcController; }

 protected:
  // The note tells whether the start ran on the main thread; the failed-start test expects
  // "start", so it runs elsewhere.
  void ServiceStart(bool& started) override {
    Note(Application().IsMainThread() ? "start on main" : "start");
    // Throwing before started is set makes the start fail, and Run then returns 1 with this
    // message.
    if (failStart_) throw EPlain("Keine Verbindung zur Datenbank");
    started = true;
  }
  void ServiceStop(bool& stopped) override {
    Note("stop");
    stopped = true;
  }
  void ServicePause(bool& paused) override {
    Note("pause");
    paused = true;
  }
  void ServiceContinue(bool& continued) override {
    Note("continue");
    continued = true;
  }
  void ServiceShutdown() override { Note("shutdown"); }

 private:
  bool failStart_;
};

void TestSvcController(uint32_t code) {
  // A control code that arrives when no TestSvc exists is dropped.
  if (TheTestSvc != nullptr) TheTestSvc->Controller(code);
}

class ServiceTest : public testing::Test {
 protected:
  void SetUp() override {
    std::lock_guard<std::mutex> lock(LogMutex());
    Log().clear();
  }
  void TearDown() override {
    // The service application is reset so the next test can create its own service form.
    ServiceApplication().Reset();
    Application().ResetTerminated();
  }
  ScratchFolder dir_;
  // Declared after dir_, so the scratch folder exists before QM_RUN_DIR points into it and
  // outlives the variable; pid files land in its run folder.
  EnvGuard runDir_{"QM_RUN_DIR", dir_.File("run")};
};

TEST_F(ServiceTest, ControlRequestsReachTheHandlersAndStopEndsTheRun) {
  ServiceApplication().CreateForm(std::make_unique<TestSvc>());
  const std::string pidFile = dir_.File("run/QmTestSvc.pid");
  EXPECT_EQ(ServicePidFile("QmTestSvc"), pidFile);
  // Run blocks this thread until the service stops, so the requests come from a second thread,
  // which sends them only after the pid file shows the start is done.
  std::thread controller([&] {
    ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(pidFile); }));
    EXPECT_EQ(ReadServicePid("QmTestSvc"), getpid());
    // The expected notes hold one pause and one continue, so repeated requests and interrogate
    // reach no handler.
    ServiceApplication().Control(SERVICE_CONTROL_CONTINUE);  // not paused: nothing
    ServiceApplication().Control(SERVICE_CONTROL_PAUSE);
    ServiceApplication().Control(SERVICE_CONTROL_PAUSE);  // already paused: nothing
    ServiceApplication().Control(SERVICE_CONTROL_CONTINUE);
    ServiceApplication().Control(SERVICE_CONTROL_INTERROGATE);
    ServiceApplication().Control(SERVICE_CONTROL_STOP);
  });
  EXPECT_EQ(ServiceApplication().Run(), 0);
  controller.join();
  EXPECT_EQ(Notes(), (std::vector<std::string>{"start", "pause", "continue", "stop"}));
  EXPECT_EQ(ServiceApplication().Service()->Status(), TServiceStatus::Stopped);
  // After the stop the pid file is gone, and ReadServicePid gives 0 when there is no file.
  EXPECT_FALSE(std::filesystem::exists(pidFile));
  EXPECT_EQ(ReadServicePid("QmTestSvc"), 0);
}

TEST_F(ServiceTest, StopDuringSystemShutdownRunsTheShutdownHandler) {
  ServiceApplication().CreateForm(std::make_unique<TestSvc>());
  // The probe reports a system shutdown, so the stop runs ServiceShutdown in place of ServiceStop,
  // and no "stop" note appears.
  ServiceApplication().SetShutdownProbe([] { return true; });
  std::thread controller([&] {
    ASSERT_TRUE(WaitUntil([&] { return ReadServicePid("QmTestSvc") != 0; }));
    ServiceApplication().Control(SERVICE_CONTROL_STOP);
  });
  EXPECT_EQ(ServiceApplication().Run(), 0);
  controller.join();
  EXPECT_EQ(Notes(), (std::vector<std::string>{"start", "shutdown"}));

  ScratchFolder marker;
  {
    // SystemIsShuttingDown follows the file named by QM_SHUTDOWN_MARKER: it is false before the
    // file exists and true as soon as it does, even empty.
    EnvGuard set("QM_SHUTDOWN_MARKER", marker.File("shutdown"));
    EXPECT_FALSE(SystemIsShuttingDown());
    WriteTextFile(marker.File("shutdown"), "");
    EXPECT_TRUE(SystemIsShuttingDown());
  }
}

TEST_F(ServiceTest, FailedStartPrintsItsMessageAndGivesStatus1) {
  ServiceApplication().CreateForm(std::make_unique<TestSvc>(true));
  testing::internal::CaptureStderr();
  EXPECT_EQ(ServiceApplication().Run(), 1);
  const std::string err = testing::internal::GetCapturedStderr();
  // The message is the service name, a colon and the exception's text, followed by a newline.
  EXPECT_EQ(err, "QmTestSvc: Keine Verbindung zur Datenbank\n");
  EXPECT_EQ(Notes(), (std::vector<std::string>{"start"}));  // on the control thread
  EXPECT_FALSE(std::filesystem::exists(dir_.File("run/QmTestSvc.pid")));
}

// Takes every descriptor the process may still open but `spare` of them, by lowering the limit of
// open files; gives them back and the limit with it when it goes.
class DescriptorsTaken {
 public:
  // Finds the highest open descriptor number and lowers the soft limit to 32 above it, so the loop
  // below stops after a few dozen opens; for example, with highest 9 the limit is 41 and
  // descriptors up to 40 are taken, including any lower gaps, since open returns the lowest free
  // number. Then `spare` of them are closed again.
  explicit DescriptorsTaken(int spare) {
    getrlimit(RLIMIT_NOFILE, &saved_);
    int highest = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
      highest = std::max(highest, std::stoi(entry.path().filename().string()));
    }
    rlimit lowered = saved_;
    lowered.rlim_cur = static_cast<rlim_t>(highest + 32);
    setrlimit(RLIMIT_NOFILE, &lowered);
    for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) taken_.push_back(fd);
    for (int i = 0; i < spare && !taken_.empty(); ++i) {
      close(taken_.back());
      taken_.pop_back();
    }
  }
  ~DescriptorsTaken() {
    for (int fd : taken_) close(fd);
    // The saved limit comes back only after the descriptors are closed, so the process is never
    // over its limit.
    setrlimit(RLIMIT_NOFILE, &saved_);
  }
  // A copy would close the same descriptors twice, so copying is not allowed.
  DescriptorsTaken(const DescriptorsTaken&) = delete;
  DescriptorsTaken& operator=(const DescriptorsTaken&) = delete;

 private:
  rlimit saved_{};
  std::vector<int> taken_;
};

// The iterator keeps a descriptor open for the directory while it counts; both counts the test
// compares include it, so it cancels out.
int OpenDescriptors() {
  return static_cast<int>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                        std::filesystem::directory_iterator()));
}

TEST_F(ServiceTest, NoDescriptorsForControlRequestsIsAFailedStart) {
#if defined(__SANITIZE_ADDRESS__)
  // The undefined-behaviour checks of this build open a pipe to look at an object's class, and
  // end the process when they cannot.
  GTEST_SKIP() << "needs descriptors for the sanitizers' own checks";
#endif
  // None left for the signals, then one: the signals get it and the request queue none (the
  // signals' descriptor must not stay open then).
  for (int spare : {0, 1}) {
    SCOPED_TRACE(spare);
    // A fresh service is created in each round, because the failed Run leaves the previous one
    // behind.
    ServiceApplication().CreateForm(std::make_unique<TestSvc>());
    testing::internal::CaptureStderr();
    const int before = OpenDescriptors();
    int status = 0;
    {
      DescriptorsTaken taken(spare);
      status = ServiceApplication().Run();
    }
    // An equal count shows that Run closed every descriptor it had opened, even on a failed start.
    EXPECT_EQ(OpenDescriptors(), before);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 1);
    EXPECT_EQ(err,
              "QmTestSvc: Der Dienst kann keine Steueranforderungen empfangen: Zu viele offene "
              "Dateien.\n");
    EXPECT_TRUE(Notes().empty());  // the start handler never ran
    EXPECT_FALSE(std::filesystem::exists(dir_.File("run/QmTestSvc.pid")));
  }
}

TEST_F(ServiceTest, RunningInstanceBlocksASecondStart) {
  std::filesystem::create_directories(dir_.File("run"));
  // The pid file of a live process of this program.
  WriteTextFile(dir_.File("run/QmTestSvc.pid"),
                std::to_string(getpid()) + "\n" +
                    std::filesystem::read_symlink("/proc/self/exe").string() + "\n");
  // A pid file holds the pid and the executable's path on two lines; it counts only when that
  // process is alive and runs this executable.
  EXPECT_EQ(ReadServicePid("QmTestSvc"), getpid());
  // A stale pid file (process gone, or pid now of another program) does not count.
  WriteTextFile(dir_.File("run/Other.pid"), "999999\n/x/stowclock\n");
  EXPECT_EQ(ReadServicePid("Other"), 0);
  // A live pid whose path names another program also gives 0.
  WriteTextFile(dir_.File("run/Other.pid"), std::to_string(getpid()) + "\n/x/stowclock\n");
  EXPECT_EQ(ReadServicePid("Other"), 0);
}

// The lines an operator reads in the journal: one when the service has started (with what the
// service adds) and one when it has stopped.
class DescribedSvc : public TestSvc {
 public:
  // The text is placed after "gestartet" and before the closing period of the start line.
  std::string StartedText() const override { return ": Datenbank x, Wartezeit 5000 ms"; }
};

TEST_F(ServiceTest, StartAndStopEachWriteOneLineToStandardError) {
  for (bool described : {false, true}) {
    SCOPED_TRACE(described);
    if (described) {
      ServiceApplication().CreateForm(std::make_unique<DescribedSvc>());
    } else {
      ServiceApplication().CreateForm(std::make_unique<TestSvc>());
    }
    std::thread controller([&] {
      ASSERT_TRUE(WaitUntil([&] { return ReadServicePid("QmTestSvc") != 0; }));
      ServiceApplication().Control(SERVICE_CONTROL_STOP);
    });
    testing::internal::CaptureStderr();
    EXPECT_EQ(ServiceApplication().Run(), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    controller.join();
    EXPECT_EQ(err, std::string("QmTestSvc: Der Dienst ist gestartet") +
                       (described ? ": Datenbank x, Wartezeit 5000 ms" : "") +
                       ".\nQmTestSvc: Der Dienst ist beendet.\n");
    // Each round creates its own service, so the application is reset at the end of every round;
    // TearDown runs only once.
    ServiceApplication().Reset();
  }
}

// A pid file that cannot be written ends the run with the reason and the way to another folder.
TEST_F(ServiceTest, APidFileThatCannotBeWrittenSaysWhyAndWhereToChooseAnother) {
  // plain is a regular file, so no run folder can be created below it; taken holds a directory
  // under the pid file's name, so the pid file cannot be written there.
  WriteTextFile(dir_.File("plain"), "");
  std::filesystem::create_directories(dir_.File("taken/QmTestSvc.pid"));
  struct Case {
    std::string RunDir;
    std::string Message;
  };
  const std::string hint =
      ". Einen anderen Ordner für die Prozessdateien wählt die Umgebungsvariable QM_RUN_DIR.\n";
  const Case cases[] = {
      {dir_.File("plain/run"), "QmTestSvc: Der Ordner " + dir_.File("plain/run") +
                                   " kann nicht angelegt werden: Ist kein Verzeichnis" + hint},
      {dir_.File("taken"), "QmTestSvc: Die Datei " + dir_.File("taken/QmTestSvc.pid") +
                               " kann nicht geschrieben werden: Ist ein Verzeichnis" + hint},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.RunDir);
    EnvGuard runDir("QM_RUN_DIR", c.RunDir);
    ServiceApplication().CreateForm(std::make_unique<TestSvc>());
    testing::internal::CaptureStderr();
    EXPECT_EQ(ServiceApplication().Run(), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.Message);
    // The pid file is written after the start handler, so a failure there stops the running
    // service again.
    EXPECT_EQ(Notes().back(), "stop");  // the started service was stopped again
    ServiceApplication().Reset();
  }
  EXPECT_FALSE(std::filesystem::exists(dir_.File("taken/QmTestSvc.pid.tmp")));
}

// --- a worker service that waits for its worker ---------------------------------------------

// Constructions that fail before one succeeds, and what the workers did.
std::atomic<int> flakyFailures{0};
// Global counters, because the worker service constructs the workers itself and the test cannot
// hand them anything; atomic because the constructor, the worker and the test run on different
// threads.
std::atomic<int> flakyCreated{0};
std::atomic<int> flakyPasses{0};

class FlakyWorker : public TThread {
 public:
  // While flakyFailures is above zero each construction throws and counts it down, so with 7 the
  // eighth construction succeeds.
  explicit FlakyWorker(bool suspended) : TThread(suspended) {
    if (flakyFailures > 0) {
      --flakyFailures;
      throw EPlain("Can't connect to server on 'db' (111)");
    }
    ++flakyCreated;
  }

 protected:
  void Execute() override {
    while (!Terminated()) {
      Sleep(1000);
      ++flakyPasses;
    }
  }
};

class WaitingSvc;
WaitingSvc* TheWaitingSvc = nullptr;
void WaitingSvcController(uint32_t code);

class WaitingSvc : public TWorkerService<FlakyWorker> {
 public:
  explicit WaitingSvc(bool waits) : TWorkerService("QmWaitSvc", "QmWaitSvc"), waits_(waits) {
    TheWaitingSvc = this;
  }
  ~WaitingSvc() override { TheWaitingSvc = nullptr; }
  TServiceController GetServiceController() const override { return WaitingSvcController; }

 protected:
  // Tells the service whether to wait and retry after this construction error; false turns the
  // first error into a failed start.
  bool WaitForWorker(const std::exception&) const override { return waits_; }
  void WorkerWaiting(const std::exception& error, int nextDelayMs, bool first) override {
    Note(std::string(first ? "first " : "again ") + error.what() + " " +
         std::to_string(nextDelayMs));
  }
  void WorkerCreated(FlakyWorker&, bool afterWaiting) override {
    Note(afterWaiting ? "created after waiting" : "created");
  }

 private:
  bool waits_;
};

void WaitingSvcController(uint32_t code) {
  if (TheWaitingSvc != nullptr) TheWaitingSvc->Controller(code);
}

class WaitingServiceTest : public ServiceTest {
 protected:
  // The recording sleeper lets the start's retry waits pass without real time, and the counters
  // are reset because they outlive each test.
  void SetUp() override {
    ServiceTest::SetUp();
    SetSleeper(sleeper_);
    flakyFailures = 0;
    flakyCreated = 0;
    flakyPasses = 0;
  }
  void TearDown() override {
    ServiceTest::TearDown();
    SetSleeper(nullptr);
  }
  std::shared_ptr<RecordingSleeper> sleeper_ = std::make_shared<RecordingSleeper>();
};

TEST_F(WaitingServiceTest, AStartThatWaitsRunsAndTriesAgainWithAGrowingWaitUntilTheWorkerIsThere) {
  // Seven failures give the waits 2000, 4000, 8000, 16000 and 32000, then 60000 in place of 64000,
  // and 60000 again; the eighth attempt creates the worker.
  flakyFailures = 7;
  ServiceApplication().CreateForm(std::make_unique<WaitingSvc>(true));
  std::thread controller([&] {
    ASSERT_TRUE(WaitUntil([&] { return ReadServicePid("QmWaitSvc") != 0; }));
    ASSERT_TRUE(WaitUntil([&] { return flakyPasses > 2; }));
    ServiceApplication().Control(SERVICE_CONTROL_STOP);
  });
  EXPECT_EQ(ServiceApplication().Run(), 0);
  controller.join();
  EXPECT_EQ(flakyCreated, 1);
  const std::string error = "Can't connect to server on 'db' (111)";
  EXPECT_EQ(Notes(),
            (std::vector<std::string>{"first " + error + " 2000", "again " + error + " 4000",
                                      "again " + error + " 8000", "again " + error + " 16000",
                                      "again " + error + " 32000", "again " + error + " 60000",
                                      "again " + error + " 60000", "created after waiting"}));
  // The starter's waits: 2 s, then doubled up to a minute; then the worker's own.
  std::vector<int> requests = sleeper_->Requests();
  // Keeps the seven waits of the start and the worker's first sleep; more of the worker's sleeps
  // follow, since it made at least three passes before the stop.
  requests.resize(8);
  EXPECT_EQ(requests, (std::vector<int>{2000, 4000, 8000, 16000, 32000, 60000, 60000, 60000 / 60}));
}

TEST_F(WaitingServiceTest, PauseHoldsTheWaitingAndStopEndsItWithoutAWorker) {
  // So many failures that no worker gets constructed during the test.
  flakyFailures = 1000000;
  ServiceApplication().CreateForm(std::make_unique<WaitingSvc>(true));
  std::thread controller([&] {
    ASSERT_TRUE(WaitUntil([&] { return ReadServicePid("QmWaitSvc") != 0; }));
    ServiceApplication().Control(SERVICE_CONTROL_PAUSE);
    // The first 50 ms let a retry that is already under way finish before the count is read.
    std::this_thread::sleep_for(50ms);
    const int left = flakyFailures;
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(flakyFailures, left);  // no more tries while paused
    ServiceApplication().Control(SERVICE_CONTROL_CONTINUE);
    ASSERT_TRUE(WaitUntil([&] { return flakyFailures < left; }));
    ServiceApplication().Control(SERVICE_CONTROL_STOP);
  });
  EXPECT_EQ(ServiceApplication().Run(), 0);
  controller.join();
  // The stop ends the waiting although no worker exists, and no thread is left behind.
  EXPECT_TRUE(TThread::WaitForAllThreads(5000));
  EXPECT_EQ(flakyCreated, 0);
}

TEST_F(WaitingServiceTest, AnErrorNotToWaitForFailsTheStart) {
  flakyFailures = 1;
  // With waits false, the first construction error ends the start: status 1, the error's text on
  // standard error, and neither a waiting nor a created note.
  ServiceApplication().CreateForm(std::make_unique<WaitingSvc>(false));
  testing::internal::CaptureStderr();
  EXPECT_EQ(ServiceApplication().Run(), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "QmWaitSvc: Can't connect to server on 'db' (111)\n");
  EXPECT_EQ(flakyCreated, 0);
  EXPECT_TRUE(Notes().empty());
}

}  // namespace

/*
 * Runs each TThread's body on its own std::thread from the first Resume. Suspension, termination
 * and the end of Execute are coordinated through one mutex and condition variable per thread, and
 * Sleep, Synchronize and WaitFor all wait on these. A process-wide count of started threads that
 * have not yet left ThreadMain lets WaitForAllThreads wait for all of them. Sleeps go through a
 * replaceable process-wide sleeper guarded by its own mutex. GetSleeper hands out a shared_ptr
 * copy, so a sleep in progress keeps its sleeper even when another is installed meanwhile.
 */
#include "platform/service/ServiceThread.h"

#include <chrono>

#include "platform/os/Application.h"

namespace {

std::mutex& SleeperMutex() {
  static std::mutex mutex;
  return mutex;
}

std::shared_ptr<ISleeper>& CurrentSleeper() {
  static std::shared_ptr<ISleeper> sleeper = std::make_shared<TRealSleeper>();
  return sleeper;
}

struct RunningThreads {
  std::mutex Mutex;
  std::condition_variable Changed;
  int Count = 0;
};

// A thread that frees itself may still be leaving ThreadMain while the process exits and
// destroys its statics: the count and its condition outlive every thread by never being
// destroyed.
RunningThreads& Running() {
  union NeverDestroyed {
    RunningThreads Value;
    NeverDestroyed() : Value() {}
    ~NeverDestroyed() {}
  };
  static NeverDestroyed running;
  return running.Value;
}

}  // namespace

void TRealSleeper::Sleep(TThread& thread, int milliseconds) {
  // An empty map waits the requested time; WaitRunning treats a negative result as zero.
  thread.WaitRunning(map_ ? map_(milliseconds) : milliseconds);
}

void SetSleeper(std::shared_ptr<ISleeper> sleeper) {
  std::lock_guard<std::mutex> lock(SleeperMutex());
  CurrentSleeper() = sleeper ? std::move(sleeper) : std::make_shared<TRealSleeper>();
}

std::shared_ptr<ISleeper> GetSleeper() {
  std::lock_guard<std::mutex> lock(SleeperMutex());
  return CurrentSleeper();
}

TThread::TThread(bool createSuspended)
    : createSuspended_(createSuspended), suspended_(createSuspended) {}

TThread::~TThread() {
  Terminate();
  if (thread_.joinable()) {
    // A thread freeing itself drops its last reference inside ThreadMain, so this destructor then
    // runs on that very thread; joining it would throw, so it is detached.
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();
    } else {
      thread_.join();
    }
  }
}

void TThread::Resume() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    suspended_ = false;
  }
  changed_.notify_all();
  // Only the first call starts the thread; later calls only clear the suspension. The count rises
  // before the thread exists, so WaitForAllThreads cannot see zero while a thread is starting.
  if (started_.exchange(true)) return;
  {
    std::lock_guard<std::mutex> lock(Running().Mutex);
    ++Running().Count;
  }
  // A thread freeing itself keeps its object alive while it runs; the others are held by their
  // owner, whose destruction waits for the thread.
  std::shared_ptr<TThread> self = freeOnTerminate_ ? shared_from_this() : nullptr;
  thread_ = std::thread(&TThread::ThreadMain, this, std::move(self));
  if (freeOnTerminate_) thread_.detach();
}

void TThread::Suspend() {
  std::lock_guard<std::mutex> lock(mutex_);
  suspended_ = true;
}

void TThread::Terminate() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    terminated_ = true;
  }
  changed_.notify_all();
}

bool TThread::WaitFor(int milliseconds) {
  std::unique_lock<std::mutex> lock(mutex_);
  auto ended = [this] { return finished_.load(); };
  if (milliseconds < 0) {
    changed_.wait(lock, ended);
    return true;
  }
  return changed_.wait_for(lock, std::chrono::milliseconds(milliseconds), ended);
}

std::exception_ptr TThread::FatalException() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return fatal_;
}

void TThread::WaitRunning(int milliseconds) {
  using Clock = std::chrono::steady_clock;
  // A negative or zero time makes a running thread return at once, but a suspended thread still
  // waits until it is resumed or terminated.
  auto remaining = std::chrono::milliseconds(milliseconds < 0 ? 0 : milliseconds);
  std::unique_lock<std::mutex> lock(mutex_);
  while (!terminated_) {
    if (suspended_) {
      changed_.wait(lock, [this] { return !suspended_ || terminated_; });
      continue;
    }
    if (remaining <= Clock::duration::zero()) break;
    const auto start = Clock::now();
    changed_.wait_for(lock, remaining, [this] { return suspended_ || terminated_.load(); });
    // Only time waited while running is subtracted. For example, with 1000 ms, a suspension after
    // 300 ms leaves 700 ms for after the Resume.
    remaining -= std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  }
}

void TThread::WaitWhileSuspended() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return !suspended_ || terminated_; });
}

bool TThread::WaitForAllThreads(int milliseconds) {
  std::unique_lock<std::mutex> lock(Running().Mutex);
  return Running().Changed.wait_for(lock, std::chrono::milliseconds(milliseconds),
                                    [] { return Running().Count == 0; });
}

void TThread::Sleep(int milliseconds) { GetSleeper()->Sleep(*this, milliseconds); }

void TThread::Synchronize(const std::function<void()>& call) {
  // Checks before and after the hand-off, so a suspended worker stops before sending work and
  // before going on after it.
  WaitWhileSuspended();
  Application().Synchronize(call);
  WaitWhileSuspended();
}

void TThread::ThreadMain(std::shared_ptr<TThread> self) {
  // Holds the thread when a Suspend comes between Resume and the start of this function.
  WaitWhileSuspended();
  try {
    Execute();
  } catch (...) {
    std::lock_guard<std::mutex> lock(mutex_);
    fatal_ = std::current_exception();
  }
  {
    // Set under the mutex so that a WaitFor checking its predicate cannot miss the notification.
    std::lock_guard<std::mutex> lock(mutex_);
    finished_ = true;
  }
  changed_.notify_all();
  // The last reference of a thread freeing itself: the object goes here, on its own thread.
  self.reset();
  {
    std::lock_guard<std::mutex> lock(Running().Mutex);
    --Running().Count;
  }
  Running().Changed.notify_all();
}

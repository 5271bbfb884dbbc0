// Worker threads of the services: created suspended, resumed, freeing themselves when they end,
// with a termination flag, suspension and a sleep that tests replace.
//
// A thread object lives in a std::shared_ptr (create it with MakeThread). Its body (Execute) runs
// on its own thread from the first Resume on. With FreeOnTerminate the running thread holds the
// object and releases it when Execute returns, so the object is destroyed on its own thread once
// nobody else holds it; holders that must not keep it alive keep a std::weak_ptr.
//
// Suspension is cooperative: a suspended thread stops at its next Sleep or Synchronize (also in
// the middle of a sleep, whose remaining time continues after Resume). The service workers only
// sleep and hand their work to the main thread, so that is wherever they are.
#pragma once

#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class TThread;

// The sleep of worker threads. The real one waits on the thread (waking when it is told to
// terminate, pausing while it is suspended); tests install one that waits no real time.
class ISleeper {
 public:
  virtual ~ISleeper() = default;
  virtual void Sleep(TThread& thread, int milliseconds) = 0;
};

// Waits real time: `map` turns the requested milliseconds into those waited (identity when
// empty), so that a test build of a program can shorten its intervals.
class TRealSleeper : public ISleeper {
 public:
  explicit TRealSleeper(std::function<int(int)> map = {}) : map_(std::move(map)) {}
  void Sleep(TThread& thread, int milliseconds) override;

 private:
  std::function<int(int)> map_;
};

// The process's sleeper (a TRealSleeper at first); an empty pointer restores the real one.
void SetSleeper(std::shared_ptr<ISleeper> sleeper);
std::shared_ptr<ISleeper> GetSleeper();

class TThread : public std::enable_shared_from_this<TThread> {
 public:
  // The thread starts running at the first Resume; a thread not created suspended is resumed
  // by MakeThread right after construction.
  explicit TThread(bool createSuspended);
  // Tells the thread to terminate and waits for it unless it is the thread itself (a thread
  // freeing itself).
  virtual ~TThread();
  TThread(const TThread&) = delete;
  TThread& operator=(const TThread&) = delete;

  bool CreatedSuspended() const { return createSuspended_; }
  void SetFreeOnTerminate(bool value) { freeOnTerminate_ = value; }

  // Starts the thread on the first call, else lets a suspended thread go on.
  void Resume();
  // The thread stops at its next sleep or synchronised call until it is resumed.
  void Suspend();
  bool Suspended() const { return suspended_; }
  // Sets the termination flag and wakes a sleeping or suspended thread; waits for nothing.
  void Terminate();
  bool Terminated() const { return terminated_; }
  // True once Execute has returned (or raised).
  bool Finished() const { return finished_; }
  // Waits until Execute has returned; false when it has not within `milliseconds` (negative:
  // no limit). Not on the thread itself.
  bool WaitFor(int milliseconds = -1);
  // The exception that ended Execute, if any.
  std::exception_ptr FatalException() const;

  // For sleepers: waits up to `milliseconds` of running time (time spent suspended does not
  // count); returns early when the thread is told to terminate.
  void WaitRunning(int milliseconds);
  // For sleepers: waits while the thread is suspended and not told to terminate.
  void WaitWhileSuspended();

  // Waits for the threads whose Execute has not yet ended (process-wide) to end.
  static bool WaitForAllThreads(int milliseconds);

 protected:
  // The thread's body.
  virtual void Execute() = 0;
  // Sleeps through the process's sleeper.
  void Sleep(int milliseconds);
  // Runs `call` on the main thread (TApplication::Synchronize) and stops here while suspended.
  void Synchronize(const std::function<void()>& call);

 private:
  void ThreadMain(std::shared_ptr<TThread> self);

  const bool createSuspended_;
  bool freeOnTerminate_ = false;
  std::atomic<bool> started_{false};
  std::atomic<bool> suspended_;
  std::atomic<bool> terminated_{false};
  std::atomic<bool> finished_{false};
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::exception_ptr fatal_;
  std::thread thread_;
};

// Creates a thread object; one not created suspended starts at once.
template <class T, class... Args>
std::shared_ptr<T> MakeThread(Args&&... args) {
  auto thread = std::make_shared<T>(std::forward<Args>(args)...);
  if (!thread->CreatedSuspended()) thread->Resume();
  return thread;
}

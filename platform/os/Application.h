// The process's application object: the main thread's queue of calls and the termination flag.
//
// Worker threads hand calls to the main thread with Synchronize; the main thread runs them in
// ProcessMessages (also while RunAndWait waits for a program) or in its message loop
// (HandleMessage). Besides the queue, ProcessMessages runs a hook that form layers may install.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class TApplication {
 public:
  TApplication();

  // Runs the calls waiting for the main thread, then the installed hook. On any other thread
  // only the hook runs: queued calls belong to the main thread.
  void ProcessMessages();
  // The hook that ProcessMessages runs; an empty function removes it.
  void SetMessageHook(std::function<void()> hook);

  // The main thread's message loop step: waits up to `milliseconds` (negative: without limit)
  // until a call is queued or the application is told to terminate, then runs what is queued.
  // False once the application is terminated.
  bool HandleMessage(int milliseconds);

  // Runs `call` on the main thread and waits until it has run; an exception of the call is
  // raised again in the caller. Called on the main thread itself, the call runs at once. When
  // the queue is closed (the application is ending), the call does not run and EAbort is raised.
  void Synchronize(std::function<void()> call);

  // Asks the application to end: waits for programs stop waiting, the message loop ends.
  void Terminate();
  bool Terminated() const { return terminated_; }
  // For tests: the flag back to running, the queue open again.
  void ResetTerminated();

  // No more calls are taken: waiting and later Synchronize calls raise EAbort.
  void CloseQueue();

  // The thread the process started on.
  bool IsMainThread() const { return std::this_thread::get_id() == mainThread_; }

 private:
  struct Call {
    std::function<void()> Fn;
    std::exception_ptr Error;
    bool Done = false;
    bool Refused = false;
  };
  void RunQueued();

  std::function<void()> hook_;
  std::atomic<bool> terminated_{false};
  std::thread::id mainThread_;
  std::mutex mutex_;
  std::condition_variable queued_;  // the main thread waits for calls here
  std::condition_variable done_;    // callers wait for their call here
  std::deque<std::shared_ptr<Call>> queue_;
  bool closed_ = false;
};

// The process's application object.
TApplication& Application();

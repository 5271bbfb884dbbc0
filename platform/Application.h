// The process's application object: the main thread's queue of calls and the termination flag.
//
// ProcessMessages runs what is waiting for the main thread. For now that is a hook that the
// service and form layers install; RunAndWait calls it while it waits for a program.
#pragma once

#include <atomic>
#include <functional>

class TApplication {
 public:
  // Runs the calls waiting for the main thread (the installed hook); nothing without a hook.
  void ProcessMessages();
  // The hook that ProcessMessages runs; an empty function removes it.
  void SetMessageHook(std::function<void()> hook);

  // Asks the application to end; waits for programs stop waiting.
  void Terminate() { terminated_ = true; }
  bool Terminated() const { return terminated_; }
  // For tests: the flag back to running.
  void ResetTerminated() { terminated_ = false; }

 private:
  std::function<void()> hook_;
  std::atomic<bool> terminated_{false};
};

// The process's application object.
TApplication& Application();

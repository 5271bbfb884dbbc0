/*
 * Implements the main thread's call queue: Synchronize on a worker queues a shared Call and blocks
 * on done_ until RunQueued, run from ProcessMessages or HandleMessage on the main thread, marks it
 * Done, or CloseQueue marks it Refused. Terminate and queued calls wake HandleMessage through
 * queued_.
 */
#include "platform/os/Application.h"

#include <chrono>
#include <utility>

#include "platform/base/Exceptions.h"

namespace {

// Static initialisation runs on the thread the process starts on.
const std::thread::id kStartThread = std::this_thread::get_id();

}  // namespace

// Taken from static initialisation, not from the constructing thread, so a first Application()
// call on a worker still records the start thread.
TApplication::TApplication() : mainThread_(kStartThread) {}

void TApplication::ProcessMessages() {
  if (IsMainThread()) RunQueued();
  if (hook_) hook_();
}

void TApplication::SetMessageHook(std::function<void()> hook) { hook_ = std::move(hook); }

bool TApplication::HandleMessage(int milliseconds) {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    auto ready = [this] { return !queue_.empty() || terminated_; };
    if (milliseconds < 0) {
      queued_.wait(lock, ready);
    } else {
      queued_.wait_for(lock, std::chrono::milliseconds(milliseconds), ready);
    }
  }
  // Runs after the lock is released; RunQueued takes the mutex itself for each call.
  RunQueued();
  return !terminated_;
}

void TApplication::RunQueued() {
  for (;;) {
    std::shared_ptr<Call> call;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (queue_.empty()) return;
      call = queue_.front();
      queue_.pop_front();
    }
    try {
      // Runs without the mutex, so workers can keep queueing while the call runs.
      call->Fn();
    } catch (...) {
      call->Error = std::current_exception();
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      call->Done = true;
      // The waiting thread keeps the last reference, so the call and the exception it carries
      // end on the thread that handles them, never here while that thread still reads them.
      call.reset();
    }
    done_.notify_all();
  }
}

void TApplication::Synchronize(std::function<void()> call) {
  if (IsMainThread()) {
    call();
    return;
  }
  auto entry = std::make_shared<Call>();
  entry->Fn = std::move(call);
  {
    std::unique_lock<std::mutex> lock(mutex_);
    if (closed_) throw EAbort();
    queue_.push_back(entry);
    queued_.notify_all();
    // done_ is notified after every call, so each waiter checks its own entry's flags.
    done_.wait(lock, [&entry] { return entry->Done || entry->Refused; });
  }
  if (entry->Refused) throw EAbort();
  if (entry->Error) std::rethrow_exception(entry->Error);
}

void TApplication::Terminate() {
  terminated_ = true;
  // Locking before notifying keeps HandleMessage from missing the wakeup between its predicate
  // check and its wait.
  std::lock_guard<std::mutex> lock(mutex_);
  queued_.notify_all();
}

void TApplication::ResetTerminated() {
  std::lock_guard<std::mutex> lock(mutex_);
  terminated_ = false;
  closed_ = false;
}

void TApplication::CloseQueue() {
  std::lock_guard<std::mutex> lock(mutex_);
  closed_ = true;
  // Refused wakes each waiting Synchronize caller, which then raises EAbort.
  for (auto& call : queue_) call->Refused = true;
  queue_.clear();
  done_.notify_all();
}

TApplication& Application() {
  static TApplication application;
  return application;
}

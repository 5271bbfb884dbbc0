// A service that runs one worker thread: start creates the worker (suspended, freeing itself when
// it ends) and lets it run, pause and continue suspend and resume it, stop and shutdown tell it
// to end. The worker is created on the first start, or again after it has ended.
//
// A worker that cannot be created for a passing reason (its database not reachable yet, at
// boot) need not fail the start: when WaitForWorker says the error is one to wait out, the
// service reports itself started and a starter thread tries again after 2 s, then after twice
// the time before, up to a minute between two tries, until the worker is there or the service is
// told to stop. Pause and continue hold and release that waiting as they would the worker.
#pragma once

#include <algorithm>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "platform/service/Service.h"
#include "platform/service/ServiceThread.h"

// Tries `attempt` after a back-off until it succeeds (returns true) or the thread is told to
// terminate. `attempt` gets the wait before the next try, for its report.
class TWorkerStarter : public TThread {
 public:
  static constexpr int kFirstDelayMs = 2000;
  static constexpr int kMaxDelayMs = 60000;

  explicit TWorkerStarter(std::function<bool(int nextDelayMs)> attempt)
      : TThread(true), attempt_(std::move(attempt)) {}

 protected:
  void Execute() override {
    for (int delay = kFirstDelayMs; !Terminated();) {
      Sleep(delay);
      if (Terminated()) return;
      delay = std::min(delay * 2, kMaxDelayMs);
      if (attempt_(delay)) return;
    }
  }

 private:
  std::function<bool(int)> attempt_;
};

template <class TWorker>
class TWorkerService : public TService {
 public:
  TWorkerService(std::string name, std::string displayName)
      : TService(std::move(name), std::move(displayName)) {}
  ~TWorkerService() override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (auto worker = worker_.lock()) worker->Terminate();
    if (auto starter = starter_.lock()) starter->Terminate();
  }

  // The running worker; empty when there is none or it has ended.
  std::shared_ptr<TWorker> Worker() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return worker_.lock();
  }
  // True while the service waits to create its worker.
  bool WaitingForWorker() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return !starter_.expired();
  }

  void ServiceStart(bool& started) override {
    std::unique_lock<std::mutex> lock(mutex_);
    paused_ = false;
    if (!starter_.expired()) {
      started = true;  // still waiting for the worker; the starter goes on
      return;
    }
    std::shared_ptr<TWorker> worker = worker_.lock();
    if (!worker) {
      lock.unlock();
      // A worker that connects in its constructor fails the start on a configuration or
      // connection error, unless the service waits such an error out.
      try {
        worker = CreateWorker(false);
      } catch (const std::exception& error) {
        if (!WaitForWorker(error)) throw;
        WorkerWaiting(error, TWorkerStarter::kFirstDelayMs, true);
        lock.lock();
        auto starter = MakeThread<TWorkerStarter>([this](int next) { return TryCreate(next); });
        starter->SetFreeOnTerminate(true);
        starter_ = starter;
        starter->Resume();
        started = true;
        return;
      }
      lock.lock();
      worker_ = worker;
    }
    worker->Resume();
    started = true;
  }
  void ServiceStop(bool& stopped) override {
    EndWorker();
    stopped = true;
  }
  void ServiceShutdown() override { EndWorker(); }
  // While the starter waits for the worker, what it waits for (WaitingStatus).
  std::string WaitingFor() const override {
    return WaitingForWorker() ? WaitingStatus() : std::string();
  }
  void ServicePause(bool& paused) override {
    std::lock_guard<std::mutex> lock(mutex_);
    paused_ = true;
    if (auto worker = worker_.lock()) worker->Suspend();
    if (auto starter = starter_.lock()) starter->Suspend();
    paused = true;
  }
  void ServiceContinue(bool& continued) override {
    std::lock_guard<std::mutex> lock(mutex_);
    paused_ = false;
    if (auto worker = worker_.lock()) worker->Resume();
    if (auto starter = starter_.lock()) starter->Resume();
    continued = true;
  }

 protected:
  // Whether the start is to wait out this error of the worker's creation; by default no error
  // is.
  virtual bool WaitForWorker(const std::exception&) const { return false; }
  // Reports a creation that failed while the service waits (`first`: the failure of the start
  // itself); the next try follows after `nextDelayMs`.
  virtual void WorkerWaiting(const std::exception&, int /*nextDelayMs*/, bool /*first*/) {}
  // Called on the creating thread when the worker is there, before it runs; `afterWaiting` when
  // the service had waited for it.
  virtual void WorkerCreated(TWorker&, bool /*afterWaiting*/) {}
  // The status while the service waits for its worker (systemd's STATUS).
  virtual std::string WaitingStatus() const { return "wartet auf den Start seiner Arbeit"; }

 private:
  std::shared_ptr<TWorker> CreateWorker(bool afterWaiting) {
    std::shared_ptr<TWorker> worker = MakeThread<TWorker>(true);
    worker->SetFreeOnTerminate(true);
    WorkerCreated(*worker, afterWaiting);
    return worker;
  }

  // One try of the starter thread; true when the waiting is over (the worker runs, or the
  // service no longer wants it).
  bool TryCreate(int nextDelayMs) {
    std::shared_ptr<TWorker> worker;
    try {
      worker = CreateWorker(true);
    } catch (const std::exception& error) {
      // While waiting, every failure is waited out: a server that has just come up may not yet
      // know the database or the account.
      WorkerWaiting(error, nextDelayMs, false);
      return false;
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto starter = starter_.lock();
      if (!starter || starter->Terminated()) return true;  // stopped meanwhile: the worker goes
      worker_ = worker;
      // A paused service lets its worker run at the continue request.
      if (!paused_) worker->Resume();
      starter_.reset();
    }
    // Only now does systemd's status say that the service works.
    NotifyServiceStatus(*this);
    return true;
  }

  void EndWorker() {
    std::lock_guard<std::mutex> lock(mutex_);
    // A suspended worker is let go on, so that it sees the request and ends.
    if (auto worker = worker_.lock()) {
      worker->Terminate();
      worker->Resume();
    }
    if (auto starter = starter_.lock()) {
      starter->Terminate();
      starter->Resume();
    }
    worker_.reset();
    starter_.reset();
  }

  mutable std::mutex mutex_;
  // Not owned: the worker frees itself when it ends, which empties this reference, so that a
  // later pause, continue or stop never acts on an ended worker. The same for the starter.
  std::weak_ptr<TWorker> worker_;
  std::weak_ptr<TWorkerStarter> starter_;
  bool paused_ = false;
};

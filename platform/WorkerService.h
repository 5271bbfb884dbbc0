// A service that runs one worker thread: start creates the worker (suspended, freeing itself when
// it ends) and lets it run, pause and continue suspend and resume it, stop and shutdown tell it
// to end. The worker is created on the first start, or again after it has ended.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "platform/Service.h"
#include "platform/ServiceThread.h"

template <class TWorker>
class TWorkerService : public TService {
 public:
  TWorkerService(std::string name, std::string displayName)
      : TService(std::move(name), std::move(displayName)) {}
  ~TWorkerService() override {
    if (auto worker = worker_.lock()) worker->Terminate();
  }

  // The running worker; empty when there is none or it has ended.
  std::shared_ptr<TWorker> Worker() const { return worker_.lock(); }

  void ServiceStart(bool& started) override {
    std::shared_ptr<TWorker> worker = worker_.lock();
    if (!worker) {
      // A worker that connects in its constructor fails the start on a configuration or
      // connection error.
      worker = MakeThread<TWorker>(true);
      worker->SetFreeOnTerminate(true);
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
  void ServicePause(bool& paused) override {
    if (auto worker = worker_.lock()) worker->Suspend();
    paused = true;
  }
  void ServiceContinue(bool& continued) override {
    if (auto worker = worker_.lock()) worker->Resume();
    continued = true;
  }

 private:
  void EndWorker() {
    // A suspended worker is let go on, so that it sees the request and ends.
    if (auto worker = worker_.lock()) {
      worker->Terminate();
      worker->Resume();
    }
    worker_.reset();
  }

  // Not owned: the worker frees itself when it ends, which empties this reference, so that a
  // later pause, continue or stop never acts on an ended worker.
  std::weak_ptr<TWorker> worker_;
};

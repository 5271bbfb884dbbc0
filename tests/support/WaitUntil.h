// Waiting in a test for what another process or thread does.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

// Whether `done` comes true within `milliseconds`; asked every `pollMilliseconds`.
inline bool WaitUntil(const std::function<bool()>& done, int milliseconds = 30000,
                      int pollMilliseconds = 20) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(pollMilliseconds));
  }
  return true;
}

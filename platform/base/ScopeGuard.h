// Restoring state on every way out of a scope: the normal end, a return and an exception.
//
// A flag or pointer set for the length of a call ("inside an apply", "the row buffer to read")
// must be put back however the call ends; written by hand that is the same restore twice, once
// in a catch block and once after it, and the two drift apart. A guard says it once.
//
// A destructor cannot let an exception out while another one is on its way (the process would
// end), so a cleanup that throws inside the guard's destructor is swallowed: the exception that
// left the scope is the one the caller sees, being the cause. Where a cleanup may fail on the
// normal path and that failure matters to the caller (it fires events, it starts services),
// the scope ends with Run(), which lets the failure through like any statement.
#pragma once

#include <type_traits>
#include <utility>

// Calls `cleanup` when the scope ends, unless it already ran through Run() or was dismissed.
template <class F>
class TScopeExit {
 public:
  explicit TScopeExit(F cleanup) noexcept(std::is_nothrow_move_constructible_v<F>)
      : cleanup_(std::move(cleanup)) {}
  ~TScopeExit() {
    if (!armed_) return;
    try {
      cleanup_();
    } catch (...) {
      // See above: the exception that is leaving the scope wins.
    }
  }
  TScopeExit(const TScopeExit&) = delete;
  TScopeExit& operator=(const TScopeExit&) = delete;

  // Runs the cleanup now, where its exception reaches the caller; it does not run again.
  void Run() {
    if (!armed_) return;
    armed_ = false;
    cleanup_();
  }
  // The scope ends without the cleanup.
  void Dismiss() noexcept { armed_ = false; }

 private:
  F cleanup_;
  bool armed_ = true;
};

// Sets `target` to `value` for the length of the scope and gives it back its former value at
// the end. Meant for flags, counters and pointers, whose assignment cannot fail.
template <class T>
class TValueRestorer {
  static_assert(std::is_nothrow_move_assignable_v<T>, "the restore runs in a destructor");

 public:
  // The type is the target's: `TValueRestorer guard(flag, 1)` for a uint8_t flag.
  TValueRestorer(T& target, std::type_identity_t<T> value)
      : target_(target), saved_(std::move(target)) {
    target_ = std::move(value);
  }
  ~TValueRestorer() { target_ = std::move(saved_); }
  TValueRestorer(const TValueRestorer&) = delete;
  TValueRestorer& operator=(const TValueRestorer&) = delete;

 private:
  T& target_;
  T saved_;
};

// The scope guards: state set for the length of a scope comes back however the scope ends.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "platform/base/ScopeGuard.h"

namespace {

enum class Leave { Normally, ByException };

// Runs `body` inside a scope that is left the given way; the exception does not reach the test.
template <class Body>
void LeaveScope(Leave how, Body body) {
  try {
    [&] {
      body();
      if (how == Leave::ByException) throw std::runtime_error("inside");
    }();
  } catch (const std::runtime_error&) {
  }
}

TEST(ScopeGuard, RestoresOnEveryWayOut) {
  for (Leave how : {Leave::Normally, Leave::ByException}) {
    SCOPED_TRACE(static_cast<int>(how));
    int flag = 7;
    const char* text = "outer";
    std::vector<std::string> ran;
    LeaveScope(how, [&] {
      TValueRestorer flagGuard(flag, 1);
      TValueRestorer textGuard(text, "inner");
      TScopeExit cleanup([&] { ran.push_back("cleanup"); });
      EXPECT_EQ(flag, 1);
      EXPECT_STREQ(text, "inner");
      EXPECT_TRUE(ran.empty());
    });
    EXPECT_EQ(flag, 7);
    EXPECT_STREQ(text, "outer");
    EXPECT_EQ(ran, std::vector<std::string>{"cleanup"});
  }
}

TEST(ScopeGuard, NestedRestorersUnwindInOrder) {
  // A flag set again inside a scope that set it: each level gets back what it found.
  int depth = 0;
  std::vector<int> seen;
  LeaveScope(Leave::ByException, [&] {
    TValueRestorer outer(depth, depth + 1);
    {
      TValueRestorer inner(depth, depth + 1);
      seen.push_back(depth);
    }
    seen.push_back(depth);
    TValueRestorer again(depth, depth + 1);
    seen.push_back(depth);
  });
  seen.push_back(depth);
  EXPECT_EQ(seen, (std::vector<int>{2, 1, 2, 0}));
}

TEST(ScopeGuard, RunCleansUpNowAndLetsItsFailureThrough) {
  int runs = 0;
  {
    TScopeExit cleanup([&] { ++runs; });
    cleanup.Run();
    EXPECT_EQ(runs, 1);
    cleanup.Run();  // once only
  }
  EXPECT_EQ(runs, 1);

  // On the normal path a failing cleanup is the caller's to see, and it is not tried again.
  runs = 0;
  EXPECT_THROW(
      {
        TScopeExit cleanup([&] {
          ++runs;
          throw std::runtime_error("cleanup failed");
        });
        cleanup.Run();
      },
      std::runtime_error);
  EXPECT_EQ(runs, 1);

  runs = 0;
  {
    TScopeExit cleanup([&] { ++runs; });
    cleanup.Dismiss();
  }
  EXPECT_EQ(runs, 0);
}

TEST(ScopeGuard, TheExceptionLeavingTheScopeWinsOverAFailingCleanup) {
  // The destructor must not throw while an exception is on its way: the cleanup's failure is
  // dropped, the cause reaches the caller, and what the cleanup did before failing stands.
  int flag = 1;
  std::string caught;
  try {
    TScopeExit cleanup([&] {
      flag = 0;
      throw std::logic_error("cleanup failed");
    });
    throw std::runtime_error("cause");
  } catch (const std::exception& e) {
    caught = e.what();
  }
  EXPECT_EQ(caught, "cause");
  EXPECT_EQ(flag, 0);

  // The same at the normal end of the scope: nothing escapes the destructor.
  EXPECT_NO_THROW({ TScopeExit cleanup([] { throw std::logic_error("cleanup failed"); }); });
}

}  // namespace

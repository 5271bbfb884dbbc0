/*
 * Tests for CDataSetEventMaps, a list of named event subscriptions created with a subscriber key.
 * Add stores a handler under an event name and records its kind (notify, error or filter) from the
 * handler's type. Fire finds the first entry whose name matches exactly and calls it with the
 * sender and optional pointers to the error, the action and the accept flag. Each test fills the
 * fixture's maps_, and the handlers append to calls_, so comparing calls_ shows which handlers ran
 * and in what order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/CDataSetEventMapping.h"
#include "platform/dataset/ClientDataSet.h"

namespace {

// sender_ is the first Fire argument, and the handlers compare its address with the data set they
// receive; maps_ is built with key 4711 so that SubscriberKey can be checked.
class CDataSetEventMapsTest : public ::testing::Test {
 protected:
  TClientDataSet sender_;
  CDataSetEventMaps maps_{4711};
  std::vector<std::string> calls_;
};

TEST_F(CDataSetEventMapsTest, KeyAndKindsOfSubscriptions) {
  EXPECT_EQ(maps_.SubscriberKey(), 4711);
  maps_.Add("AfterOpen", TDataSet::NotifyEvent([](TDataSet&) {}));
  maps_.Add("OnPostError",
            TDataSet::ErrorEvent([](TDataSet&, const std::exception&, TDataAction&) {}));
  maps_.Add("OnFilterRecord", TDataSet::FilterRecordEvent([](TDataSet&, bool&) {}));
  ASSERT_EQ(maps_.Count(), 3);
  EXPECT_EQ(maps_[0].Kind(), dekNotify);
  EXPECT_EQ(maps_[1].Kind(), dekError);
  EXPECT_EQ(maps_[2].Kind(), dekFilter);
  EXPECT_EQ(maps_[2].EventName(), "OnFilterRecord");
  // Index 3 is one past the three entries, and the indexer throws EListError.
  EXPECT_THROW(maps_[3], EListError);
  maps_.Clear();
  EXPECT_EQ(maps_.Count(), 0);
}

// Fire stops at the first entry with a matching name, so the second AfterScroll subscription never
// runs; its boolean result says whether any handler was called.
TEST_F(CDataSetEventMapsTest, NotifyReachesTheFirstSubscriptionWithThatExactName) {
  maps_.Add("AfterScroll", TDataSet::NotifyEvent([this](TDataSet& ds) {
              EXPECT_EQ(&ds, &sender_);
              calls_.push_back("first");
            }));
  maps_.Add("AfterScroll",
            TDataSet::NotifyEvent([this](TDataSet&) { calls_.push_back("second"); }));
  maps_.Add("AfterOpen", TDataSet::NotifyEvent([this](TDataSet&) { calls_.push_back("open"); }));

  struct Case {
    const char* Event;
    bool Called;
    std::vector<std::string> Calls;
  };
  // The empty name matches no entry and gives false, the same as an unknown name.
  const Case cases[] = {
      {"AfterScroll", true, {"first"}},  // only the first of the two
      {"AfterOpen", true, {"open"}},
      {"afterscroll", false, {}},  // names compare case-sensitively
      {"BeforePost", false, {}},   // nobody subscribed
      {"", false, {}},
  };
  for (const Case& c : cases) {
    calls_.clear();
    // The argument list holds the sender first; the later tests pass the error, the action and the
    // accept flag in the next slots.
    EXPECT_EQ(maps_.Fire(c.Event, {&sender_}), c.Called) << c.Event;
    EXPECT_EQ(calls_, c.Calls) << c.Event;
  }
}

// An unassigned handler still counts as the first match for its name, so Fire returns false
// without moving on to the assigned "later" entry.
TEST_F(CDataSetEventMapsTest, UnsetHandlerCallsNothingAndHidesLaterOnes) {
  maps_.Add("AfterPost", TDataSet::NotifyEvent());
  maps_.Add("AfterPost", TDataSet::NotifyEvent([this](TDataSet&) { calls_.push_back("later"); }));
  EXPECT_FALSE(maps_[0].Assigned());
  EXPECT_TRUE(maps_[1].Assigned());
  EXPECT_FALSE(maps_.Fire("AfterPost", {&sender_}));
  EXPECT_TRUE(calls_.empty());
  // Without a sender nothing can be called either.
  maps_.Clear();
  maps_.Add("AfterPost", TDataSet::NotifyEvent([this](TDataSet&) { calls_.push_back("x"); }));
  // An empty argument list has no sender, so even an assigned handler is skipped and Fire returns
  // false.
  EXPECT_FALSE(maps_.Fire("AfterPost", {}));
  EXPECT_TRUE(calls_.empty());
}

// The error handler gets the exception from slot two and the action from slot three, and the value
// it writes into the action is seen by the caller after Fire.
TEST_F(CDataSetEventMapsTest, ErrorHandlerSeesTheErrorAndItsActionReachesTheFiringCode) {
  maps_.Add("OnDeleteError",
            TDataSet::ErrorEvent([this](TDataSet& ds, const std::exception& e, TDataAction& a) {
              EXPECT_EQ(&ds, &sender_);
              calls_.push_back(e.what());
              a = TDataAction::daAbort;
            }));
  const EDatabaseError error("Datensatz gesperrt");
  TDataAction action = TDataAction::daFail;
  EXPECT_TRUE(maps_.Fire("OnDeleteError", {&sender_, &error, &action}));
  EXPECT_EQ(action, TDataAction::daAbort);
  EXPECT_EQ(calls_, (std::vector<std::string>{"Datensatz gesperrt"}));

  // Without the firing code's variables the handler runs on stand-ins.
  calls_.clear();
  // With only a sender the handler still runs, and the recorded empty text is what e.what() gives
  // here.
  EXPECT_TRUE(maps_.Fire("OnDeleteError", {&sender_}));
  EXPECT_EQ(calls_, (std::vector<std::string>{""}));
}

// The accept flag sits in the fourth slot, and the null slots two and three pass no error and no
// action. Only the first subscription runs, so accept ends false and "second" is never recorded.
TEST_F(CDataSetEventMapsTest, FilterHandlerDecisionReachesTheFiringCode) {
  maps_.Add("OnFilterRecord",
            TDataSet::FilterRecordEvent([](TDataSet&, bool& accept) { accept = false; }));
  maps_.Add("OnFilterRecord", TDataSet::FilterRecordEvent([this](TDataSet&, bool& accept) {
              calls_.push_back("second");
              accept = true;
            }));
  bool accept = true;
  EXPECT_TRUE(maps_.Fire("OnFilterRecord", {&sender_, nullptr, nullptr, &accept}));
  EXPECT_FALSE(accept);
  EXPECT_TRUE(calls_.empty());
}

TEST_F(CDataSetEventMapsTest, HandlerExceptionsPassOn) {
  // Abort throws EAbort inside the handler, and Fire lets it propagate to the caller.
  maps_.Add("BeforePost", TDataSet::NotifyEvent([](TDataSet&) { Abort(); }));
  EXPECT_THROW(maps_.Fire("BeforePost", {&sender_}), EAbort);
}

}  // namespace

// Subscriptions to a table object's data-set events by event name.
//
// A table object keeps its data-set events for itself and lets other objects subscribe to them.
// CDataSetEventMaps holds the subscriptions of one subscriber (identified by SubscriberKey) and
// dispatches a fired event to the first subscription with that exact event name.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/dataset/DataSet.h"

// How a subscription's handler is called.
enum CDataSetEventKind : uint8_t {
  dekNotify = 0,  // Handler(Sender)
  dekError = 1,   // Handler(Sender, E, Action)
  dekFilter = 2,  // Handler(Sender, Accept)
};

// A handler of one of the three kinds; the alternative's index is the kind.
using CDataSetEventHandler =
    std::variant<TDataSet::NotifyEvent, TDataSet::ErrorEvent, TDataSet::FilterRecordEvent>;

// The fired arguments: the firing code's variables. Action and Accept are written back, so what
// a handler decides reaches the firing data set.
struct CDataSetEventArgs {
  TDataSet* Sender = nullptr;
  const std::exception* Error = nullptr;  // kind 1
  TDataAction* Action = nullptr;          // kind 1
  bool* Accept = nullptr;                 // kind 2
};

// One subscription.
class CDataSetEventMap {
 public:
  CDataSetEventMap(std::string eventName, CDataSetEventHandler handler);

  const std::string& EventName() const { return eventName_; }
  const CDataSetEventHandler& Handler() const { return handler_; }
  uint8_t Kind() const { return static_cast<uint8_t>(handler_.index()); }
  // Whether the handler is set (an empty function is not).
  bool Assigned() const;

 private:
  std::string eventName_;
  CDataSetEventHandler handler_;
};

// The subscriptions of one subscriber, in the order added, owned.
class CDataSetEventMaps {
 public:
  explicit CDataSetEventMaps(intptr_t subscriberKey) : subscriberKey_(subscriberKey) {}
  CDataSetEventMaps(const CDataSetEventMaps&) = delete;
  CDataSetEventMaps& operator=(const CDataSetEventMaps&) = delete;

  intptr_t SubscriberKey() const { return subscriberKey_; }

  // Appends a subscription; its kind is the handler's (notify, error or filter).
  CDataSetEventMap& Add(const std::string& eventName, CDataSetEventHandler handler);
  void Clear() { items_.clear(); }
  int Count() const { return static_cast<int>(items_.size()); }
  // EListError for an index out of range.
  CDataSetEventMap& operator[](int index) const;

  // Calls the first subscription whose EventName equals `eventName` exactly (case-sensitive);
  // later ones with the same name are never reached. Nothing is called when there is none, when
  // its handler is not set, or without Sender. An error handler gets the firing code's Action
  // (and E; an unnamed error when Error is null), a filter handler its Accept; a missing Action or
  // Accept variable is replaced by a local one, so the handler's decision is then dropped.
  // Returns whether a handler was called. Exceptions of the handler pass on.
  bool Fire(std::string_view eventName, const CDataSetEventArgs& args) const;

 private:
  intptr_t subscriberKey_;
  std::vector<std::unique_ptr<CDataSetEventMap>> items_;
};

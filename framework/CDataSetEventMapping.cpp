/*
 * Holds one subscriber's subscriptions and dispatches fired events to them. Fire takes the first
 * subscription whose name matches exactly, requires a set handler and a sender, then calls the
 * variant alternative held by that handler. It passes the firing code's variables by reference.
 */
#include "framework/CDataSetEventMapping.h"

#include <type_traits>

CDataSetEventMap::CDataSetEventMap(std::string eventName, CDataSetEventHandler handler)
    : eventName_(std::move(eventName)), handler_(std::move(handler)) {}

bool CDataSetEventMap::Assigned() const {
  // std::visit tests whichever alternative is held, and an empty std::function converts to false.
  return std::visit([](const auto& f) { return static_cast<bool>(f); }, handler_);
}

CDataSetEventMap& CDataSetEventMaps::Add(const std::string& eventName,
                                         CDataSetEventHandler handler) {
  items_.push_back(std::make_unique<CDataSetEventMap>(eventName, std::move(handler)));
  // The returned reference stays valid as more items are added, because each subscription lives in
  // its own unique_ptr.
  return *items_.back();
}

CDataSetEventMap& CDataSetEventMaps::operator[](int index) const {
  if (index < 0 || index >= Count())
    throw EListError("Listenindex überschreitet das Maximum (" + std::to_string(index) + ")");
  return *items_[static_cast<size_t>(index)];
}

bool CDataSetEventMaps::Fire(std::string_view eventName, const CDataSetEventArgs& args) const {
  const CDataSetEventMap* map = nullptr;
  for (const auto& m : items_) {
    if (m->EventName() == eventName) {
      map = m.get();
      break;
    }
  }
  if (map == nullptr || !map->Assigned() || args.Sender == nullptr) return false;
  TDataSet& sender = *args.Sender;
  switch (map->Kind()) {
    case dekNotify:
      std::get<dekNotify>(map->Handler())(sender);
      break;
    case dekError: {
      // Without the firing code's variables the handler still runs, on stand-ins.
      static const Exception kUnnamed("");
      TDataAction localAction = TDataAction::daFail;
      // Binding to the caller's variable lets the action the handler chooses reach the firing data
      // set.
      TDataAction& action = args.Action != nullptr ? *args.Action : localAction;
      const std::exception& error = args.Error != nullptr ? *args.Error : kUnnamed;
      std::get<dekError>(map->Handler())(sender, error, action);
      break;
    }
    case dekFilter: {
      bool localAccept = true;
      bool& accept = args.Accept != nullptr ? *args.Accept : localAccept;
      std::get<dekFilter>(map->Handler())(sender, accept);
      break;
    }
    default:
      return false;
  }
  return true;
}

// A form driver that plays a script: tests and headless runs answer forms, file dialogs and
// message boxes with it.
#pragma once

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/forms/Forms.h"

class TScriptedInput : public TFormDriver {
 public:
  // One step per turn of input; when none is left, the input has ended.
  std::deque<std::function<void()>> Steps;
  // Answers for message boxes in order; without one a box gets its first button's answer.
  std::deque<int> MessageAnswers;
  // Answers for file dialogs in order (nullopt: cancelled); without one a dialog is cancelled.
  std::deque<std::optional<std::string>> PathAnswers;
  // What was shown and asked.
  std::vector<std::string> Messages;
  std::vector<const TFileDialog*> Dialogs;
  int Turns = 0;

  // A step that hands keys (or a text) to the active form.
  void Keys(std::initializer_list<TKey> keys) {
    std::vector<TKey> list(keys);
    Steps.push_back([list] {
      for (TKey key : list) Screen().DeliverKey(key);
    });
  }
  void Text(const std::string& utf8) {
    Steps.push_back([utf8] {
      for (char32_t ch : Utf8ToU32(utf8)) Screen().DeliverChar(ch);
    });
  }

  bool Pump(bool) override {
    ++Turns;
    Screen().TickAnimations();
    if (Steps.empty()) return false;
    std::function<void()> step = std::move(Steps.front());
    Steps.pop_front();
    step();
    return true;
  }
  int MessageBox(const std::string& text, const std::string&, int flags) override {
    Messages.push_back(text);
    if (!MessageAnswers.empty()) {
      int answer = MessageAnswers.front();
      MessageAnswers.pop_front();
      return answer;
    }
    const int buttons = flags & 0xF;
    return buttons == MB_YESNO || buttons == MB_YESNOCANCEL ? IDYES : IDOK;
  }
  std::optional<std::string> PromptPath(const TFileDialog& dialog) override {
    Dialogs.push_back(&dialog);
    if (PathAnswers.empty()) return std::nullopt;
    std::optional<std::string> answer = PathAnswers.front();
    PathAnswers.pop_front();
    return answer;
  }
};

// Installs a driver for as long as it lives.
class TDriverScope {
 public:
  explicit TDriverScope(TFormDriver& driver) { Screen().SetDriver(&driver); }
  ~TDriverScope() { Screen().SetDriver(nullptr); }
  TDriverScope(const TDriverScope&) = delete;
  TDriverScope& operator=(const TDriverScope&) = delete;
};

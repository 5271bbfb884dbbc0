/*
 * Implements forms, the screen and the dialog helpers on top of the control model. TForm owns its
 * controls and remembers the focused one. It builds the tab order and turns keys and characters
 * into focus moves, default or cancel button clicks, or the focused control's
 * HandleKey/HandleChar. TScreen keeps the shown forms in front-to-back order, picks the form that
 * takes input, and pumps the driver through the Application message hook. ShowModal and
 * WaitForModalResult spin on that pump until a modal result is set or input ends. Without a
 * driver, message boxes print to stderr and file dialogs fail.
 */
#include "platform/forms/Forms.h"

#include <algorithm>
#include <chrono>
#include <iostream>

#include "platform/base/Exceptions.h"
#include "platform/base/ScopeGuard.h"
#include "platform/os/Application.h"
#include "platform/os/Processes.h"

namespace {

constexpr int kFrame = 3;     // pixels of the frame on each side
constexpr int kCaption = 19;  // pixels of the caption bar

}  // namespace

// --- TForm -------------------------------------------------------------------------------------

TForm::TForm(std::string name) : TWinControl(std::move(name)) {
  // Forms start hidden, so the first Show runs its full path: centering, registering, OnShow and
  // the initial focus.
  Visible = false;
  TabStop = false;
}

TForm::~TForm() {
  // The screen's list must not keep a pointer to a destroyed form, and the focus must not point at
  // a freed control.
  Screen().Unregister(this);
  active_ = nullptr;
  // Controls go in reverse order of creation, children before their containers.
  while (!components_.empty()) components_.pop_back();
}

// The control is owned before SetParent runs, and it lands on the form when no parent is given. A
// tab sheet adopted into a page control is laid out inside it, and the first such sheet becomes
// the active page.
void TForm::Adopt(std::unique_ptr<TControl> control, TWinControl* parent) {
  TControl* raw = control.get();
  components_.push_back(std::move(control));
  raw->SetParent(parent != nullptr ? parent : this);
  auto* sheet = dynamic_cast<TTabSheet*>(raw);
  auto* pages = dynamic_cast<TPageControl*>(parent);
  if (sheet != nullptr && pages != nullptr) {
    pages->PlaceSheet(*sheet);
    if (pages->ActivePage() == nullptr) pages->SetActivePage(sheet);
  }
}

// Searches every owned control at any depth, not only the form's direct children. With duplicate
// names the first adopted wins.
TControl* TForm::FindComponent(const std::string& name) const {
  for (const auto& control : components_) {
    if (control->Name == name) return control.get();
  }
  return nullptr;
}

// Without a border the client area is the whole form; otherwise a frame on each side (and the
// caption bar for the height) is taken off.
int TForm::ClientWidth() const {
  return BorderStyle == TFormBorderStyle::bsNone ? Width : Width - 2 * kFrame;
}

int TForm::ClientHeight() const {
  return BorderStyle == TFormBorderStyle::bsNone ? Height : Height - 2 * kFrame - kCaption;
}

// Example: a framed client of 200x100 gives a 206x125 form (200+2*3, 100+2*3+19).
void TForm::SetClientSize(int width, int height) {
  const bool framed = BorderStyle != TFormBorderStyle::bsNone;
  Width = width + (framed ? 2 * kFrame : 0);
  Height = height + (framed ? 2 * kFrame + kCaption : 0);
}

void TForm::DoCreate() {
  if (OnCreate) OnCreate(*this);
}

void TForm::DoDestroy() {
  if (OnDestroy) OnDestroy(*this);
}

void TForm::Show() {
  // Showing a visible form again only re-registers it, which moves it to the end of the list, the
  // front.
  if (Visible) {
    Screen().Register(this);  // to the front
    return;
  }
  if (Position == TPosition::poScreenCenter || Position == TPosition::poDesktopCenter ||
      Position == TPosition::poMainFormCenter) {
    // All three centred positions use the screen. Example: a 206x125 form on 800x600 gets Left 297
    // and Top 237.
    Left = (Screen().Width - Width) / 2;
    Top = (Screen().Height - Height) / 2;
  }
  Visible = true;
  Screen().Register(this);
  if (OnShow) OnShow(*this);
  // This runs after OnShow, so a focus the handler set is kept. A remembered control that can no
  // longer take the focus is dropped, and the first tab stop gets the focus with OnEnter.
  if (active_ == nullptr || !active_->CanFocus()) {
    active_ = nullptr;
    std::vector<TWinControl*> list = TabList();
    if (!list.empty()) FocusControl(list.front());
  }
}

void TForm::Hide() {
  // Hiding a hidden form does nothing and runs no OnHide.
  if (!Visible) return;
  Visible = false;
  Screen().Unregister(this);
  if (OnHide) OnHide(*this);
}

// OnClose runs only when OnCloseQuery allowed closing; its default action is caHide. A refusal or
// caNone resets ModalResult to mrNone so the modal loop goes on; caFree only marks the form.
bool TForm::CloseModal() {
  bool canClose = true;
  if (OnCloseQuery) OnCloseQuery(*this, canClose);
  TCloseAction action = TCloseAction::caHide;
  if (canClose && OnClose) OnClose(*this, action);
  if (!canClose || action == TCloseAction::caNone) {
    ModalResult = mrNone;
    return false;
  }
  if (action == TCloseAction::caFree) freeRequested_ = true;
  return true;
}

TModalResult TForm::ShowModal() {
  // The scope guard clears modal_ and hides the form even when a handler throws out of the loop.
  if (Visible || modal_) throw EPlain("Ein sichtbares Fenster kann nicht modal gemacht werden.");
  ModalResult = mrNone;
  modal_ = true;
  TScopeExit reset([this] {
    modal_ = false;
    Hide();
  });
  Show();
  for (;;) {
    // Messages are pumped only while no result is set. Once input has ended the loop leaves even
    // if CloseModal refuses, so it cannot spin forever.
    if (ModalResult == mrNone) Application().ProcessMessages();
    // Without input the form cannot be answered: it counts as closed.
    const bool noInput = Screen().InputEnded();
    if (ModalResult == mrNone && noInput) ModalResult = mrCancel;
    if (ModalResult != mrNone && (CloseModal() || noInput)) break;
  }
  // CloseModal may have reset the result after input ended; the caller then gets mrCancel.
  if (ModalResult == mrNone) ModalResult = mrCancel;
  return ModalResult;
}

void TForm::Close() {
  // A modal form only sets the result; ShowModal's loop then runs the close queries.
  if (modal_) {
    ModalResult = mrCancel;
    return;
  }
  bool canClose = true;
  if (OnCloseQuery) OnCloseQuery(*this, canClose);
  if (!canClose) return;
  TCloseAction action = TCloseAction::caHide;
  if (OnClose) OnClose(*this, action);
  // Only caHide and caFree hide the form; any other action leaves it shown.
  if (action == TCloseAction::caHide) Hide();
  if (action == TCloseAction::caFree) {
    freeRequested_ = true;
    Hide();
  }
}

TModalResult TForm::WaitForModalResult() {
  // For a form shown without ShowModal whose buttons set ModalResult. A result set beforehand
  // returns at once without pumping.
  while (ModalResult == mrNone) {
    if (Screen().InputEnded()) {
      Close();
      if (ModalResult == mrNone) ModalResult = mrCancel;
      break;
    }
    Application().ProcessMessages();
  }
  return ModalResult;
}

void TForm::FocusControl(TWinControl* control) {
  // Focusing the focused control again runs no events. nullptr clears the focus.
  if (control == active_) return;
  if (control != nullptr) {
    if (control->ParentForm() != this) {
      throw EPlain("Das Steuerelement '" + control->Name + "' liegt nicht auf diesem Formular.");
    }
    // A hidden form only remembers the control; Show focuses it when it can take the focus.
    if (Visible && !control->CanFocus()) {
      throw EPlain("Ein deaktiviertes oder unsichtbares Fenster kann nicht den Fokus erhalten.");
    }
  }
  TWinControl* previous = active_;
  active_ = control;
  // OnExit then OnEnter run after active_ changed, so both handlers already see the new focus. A
  // hidden form runs neither.
  if (!Visible) return;
  if (previous != nullptr && previous->OnExit) previous->OnExit(*previous);
  if (control != nullptr && control->OnEnter) control->OnEnter(*control);
}

std::vector<TWinControl*> TForm::TabList() const {
  std::vector<TWinControl*> list;
  // Depth-first, each container's children in tab order, each control's own children listed right
  // after it. Hidden or disabled controls are skipped with their whole subtree, which drops the
  // controls of inactive tab sheets. Group boxes and panels are not stops but are still searched.
  std::function<void(const TWinControl&)> collect = [&](const TWinControl& container) {
    for (TControl* child : container.ChildrenInTabOrder()) {
      auto* win = dynamic_cast<TWinControl*>(child);
      if (win == nullptr || !win->IsShowing() || !win->IsEnabled()) continue;
      bool stop = win->TabStop && win->CanFocus();
      // Of a group of radio buttons only the checked one (else the first) is a tab stop.
      if (auto* radio = dynamic_cast<TRadioButton*>(win); stop && radio != nullptr) {
        std::vector<TRadioButton*> group = radio->Group();
        auto checked = std::find_if(group.begin(), group.end(),
                                    [](TRadioButton* r) { return r->Checked() && r->CanFocus(); });
        if (checked != group.end()) {
          stop = *checked == radio;
        } else {
          auto first = std::find_if(group.begin(), group.end(),
                                    [](TRadioButton* r) { return r->CanFocus(); });
          stop = first != group.end() && *first == radio;
        }
      }
      if (stop) list.push_back(win);
      collect(*win);
    }
  };
  if (Visible) collect(*this);
  return list;
}

void TForm::SelectNext(bool forward) {
  std::vector<TWinControl*> list = TabList();
  if (list.empty()) return;
  const int n = static_cast<int>(list.size());
  // When the focus is not in the list, forward starts at the first stop and backward at the last.
  auto it = std::find(list.begin(), list.end(), active_);
  int index;
  if (it == list.end()) {
    index = forward ? 0 : n - 1;
  } else {
    index = static_cast<int>(it - list.begin());
    // The added n keeps the index non-negative. Backward from 0 with n=3 gives ((0-1)%3+3)%3 = 2.
    index = ((index + (forward ? 1 : -1)) % n + n) % n;
  }
  FocusControl(list[static_cast<size_t>(index)]);
}

// The form previews the character first when KeyPreview is set, and a 0 from it stops the
// control's handler. Either handler may replace the character, which the caller then uses. Returns
// false when it was swallowed.
bool TForm::KeyPress(TWinControl* target, char32_t& ch) {
  if (KeyPreview && OnKeyPress) {
    OnKeyPress(*this, ch);
    if (ch == 0) return false;
  }
  if (target != nullptr && target->OnKeyPress) target->OnKeyPress(*target, ch);
  return ch != 0;
}

TButton* TForm::FindButton(bool wantDefault) const {
  // Only showing, enabled buttons count; the first adopted with the wanted flag wins.
  for (const auto& control : components_) {
    auto* button = dynamic_cast<TButton*>(control.get());
    if (button == nullptr || !button->IsShowing() || !button->IsEnabled()) continue;
    if (wantDefault ? button->Default : button->Cancel) return button;
  }
  return nullptr;
}

void TForm::SendKey(TKey key) {
  // A remembered control that can no longer take the focus receives nothing.
  TWinControl* focused = active_ != nullptr && active_->CanFocus() ? active_ : nullptr;
  char32_t ch = 0;
  switch (key) {
    case TKey::Tab:
      SelectNext(true);
      return;
    case TKey::ShiftTab:
      SelectNext(false);
      return;
    case TKey::CtrlTab:
    case TKey::CtrlShiftTab: {
      TPageControl* pages = nullptr;
      // Ctrl+Tab turns the nearest page control among the focused control's ancestors. Failing
      // that, it turns the first showing page control in adoption order.
      for (TControl* c = focused; c != nullptr && pages == nullptr; c = c->Parent()) {
        pages = dynamic_cast<TPageControl*>(c);
      }
      for (size_t i = 0; pages == nullptr && i < components_.size(); ++i) {
        auto* candidate = dynamic_cast<TPageControl*>(components_[i].get());
        if (candidate != nullptr && candidate->IsShowing()) pages = candidate;
      }
      if (pages != nullptr) pages->SelectNextPage(key == TKey::CtrlTab);
      return;
    }
    case TKey::Close:
      Close();
      return;
    case TKey::Enter: {
      ch = U'\r';
      if (!KeyPress(focused, ch)) return;
      // A focused button takes Enter itself; otherwise the default button gets it. A replaced
      // character matters here only when it is 0.
      if (auto* button = dynamic_cast<TButton*>(focused)) {
        button->Click();
      } else if (TButton* button = FindButton(true)) {
        button->Click();
      }
      return;
    }
    case TKey::Escape: {
      ch = 27;
      if (!KeyPress(focused, ch)) return;
      if (TButton* button = FindButton(false)) button->Click();
      return;
    }
    case TKey::Space:
      ch = U' ';
      if (!KeyPress(focused, ch) || focused == nullptr) return;
      // A handler that replaced the space has the new character typed. Otherwise the control first
      // gets Space as a key (buttons, check boxes) and, if it ignores that, as a typed space.
      if (ch != U' ') {
        focused->HandleChar(ch);
      } else if (!focused->HandleKey(TKey::Space)) {
        focused->HandleChar(U' ');
      }
      return;
    case TKey::Backspace:
      ch = 8;
      if (!KeyPress(focused, ch) || focused == nullptr) return;
      focused->HandleKey(TKey::Backspace);
      return;
    default:
      // Arrows, Home, End and Delete bypass OnKeyPress and go straight to the focused control.
      if (focused != nullptr) focused->HandleKey(key);
      return;
  }
}

void TForm::SendChar(char32_t ch) {
  // Control characters take the key path, so typed text and keys share focus and button handling.
  // Both 8 and 127 mean Backspace.
  switch (ch) {
    case U'\t':
      SendKey(TKey::Tab);
      return;
    case U'\r':
    case U'\n':
      SendKey(TKey::Enter);
      return;
    case 27:
      SendKey(TKey::Escape);
      return;
    case U' ':
      SendKey(TKey::Space);
      return;
    case 8:
    case 127:
      SendKey(TKey::Backspace);
      return;
    default:
      break;
  }
  TWinControl* focused = active_ != nullptr && active_->CanFocus() ? active_ : nullptr;
  if (!KeyPress(focused, ch) || focused == nullptr) return;
  focused->HandleChar(ch);
}

void TForm::SendText(const std::string& utf8) {
  for (char32_t ch : Utf8ToU32(utf8)) SendChar(ch);
}

// --- TScreen -----------------------------------------------------------------------------------

TScreen& Screen() {
  // Created on first use and shared by all forms.
  static TScreen screen;
  return screen;
}

void TScreen::Register(TForm* form) {
  // Removing first keeps each form once and makes the end of the list the front.
  Unregister(form);
  shown_.push_back(form);
}

void TScreen::Unregister(TForm* form) {
  shown_.erase(std::remove(shown_.begin(), shown_.end(), form), shown_.end());
}

std::vector<TForm*> TScreen::Forms() const {
  std::vector<TForm*> forms = shown_;
  // The stable sort keeps the registration order within a rank. Modal forms come after stay-on-top
  // ones, which come after normal ones, so the last is the front-most.
  auto rank = [](const TForm* form) {
    if (form->IsModal()) return 2;
    return form->FormStyle == TFormStyle::fsStayOnTop ? 1 : 0;
  };
  std::stable_sort(forms.begin(), forms.end(),
                   [&](const TForm* a, const TForm* b) { return rank(a) < rank(b); });
  return forms;
}

TForm* TScreen::ActiveForm() const {
  std::vector<TForm*> forms = Forms();
  // A modal form takes the keys; otherwise the front-most form that is not a stay-on-top
  // display without focusable controls.
  for (auto it = forms.rbegin(); it != forms.rend(); ++it) {
    if ((*it)->IsModal() || !(*it)->TabList().empty()) return *it;
  }
  // When no form qualifies, the front-most one still takes input; nullptr only with no form shown.
  return forms.empty() ? nullptr : forms.back();
}

void TScreen::SetDriver(TFormDriver* driver) {
  driver_ = driver;
  // A new driver starts with input open. Its hook makes every ProcessMessages pump input and wait
  // for it.
  inputEnded_ = false;
  if (driver != nullptr) {
    Application().SetMessageHook([this] { ProcessInput(true); });
  } else {
    Application().SetMessageHook({});
  }
}

bool TScreen::ProcessInput(bool wait) {
  if (driver_ == nullptr) return false;
  if (inputHeld_) return true;  // the animation ticker draws; keys wait for its end
  if (depth_ > 4) return true;  // a handler inside a handler inside ...: no deeper input
  bool more = false;
  {
    // depth_ counts nested pumps; a handler that pumps again nests another level, and further
    // pumps stop once depth_ exceeds 4.
    TValueRestorer depth(depth_, depth_ + 1);
    more = driver_->Pump(wait);
  }
  if (!more) {
    inputEnded_ = true;
    // Closing the active form sets mrCancel on a modal one, so its loop ends.
    if (TForm* form = ActiveForm()) form->Close();
  }
  return more;
}

TAnimationTicker::TAnimationTicker(int intervalMs) {
  TFormDriver* driver = Screen().Driver();
  // Without a driver there is no thread and input is not held.
  if (driver == nullptr) return;
  // While held, ProcessInput returns without pumping, so keys wait until the ticker ends.
  Screen().HoldInput(true);
  thread_ = std::thread([this, driver, intervalMs] {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate makes a stop request end the wait at once and never be missed. Each timeout
    // without a stop is one tick and redraw, done under the lock.
    while (!stop_.wait_for(lock, std::chrono::milliseconds(intervalMs),
                           [this] { return stopping_; })) {
      Screen().TickAnimations();
      driver->Redraw();
    }
  });
}

TAnimationTicker::~TAnimationTicker() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set under the mutex so the waiting thread's predicate sees it. Joining before releasing the
    // hold resumes input only after the last redraw.
    stopping_ = true;
  }
  stop_.notify_all();
  thread_.join();
  Screen().HoldInput(false);
}

void TScreen::TickAnimations() {
  for (TForm* form : shown_) {
    for (const auto& control : form->Components()) {
      auto* animation = dynamic_cast<TAnimate*>(control.get());
      // Only animations that are showing step, so one on an inactive tab sheet stays still.
      if (animation != nullptr && animation->IsShowing()) animation->Tick();
    }
  }
}

void TScreen::DeliverKey(TKey key) {
  TForm* form = ActiveForm();
  if (form == nullptr) return;
  // Errors from handlers are reported as a message box instead of escaping into the driver's pump.
  try {
    form->SendKey(key);
  } catch (const std::exception& error) {
    HandleException(error);
  }
}

void TScreen::DeliverChar(char32_t ch) {
  TForm* form = ActiveForm();
  if (form == nullptr) return;
  try {
    form->SendChar(ch);
  } catch (const std::exception& error) {
    HandleException(error);
  }
}

// --- dialogs and message boxes -----------------------------------------------------------------

std::string& ApplicationTitle() {
  static std::string title;
  return title;
}

void HandleException(const std::exception& error) {
  // EAbort ends an action silently; other errors show an error box with the application title.
  if (dynamic_cast<const EAbort*>(&error) != nullptr) return;
  MessageBox(error.what(), ApplicationTitle(), MB_OK | MB_ICONERROR);
}

bool TFileDialog::Execute() {
  TFormDriver* driver = Screen().Driver();
  // FileName changes only when the driver returns a path.
  if (driver == nullptr) return false;
  std::optional<std::string> path = driver->PromptPath(*this);
  if (!path) return false;
  FileName = *path;
  return true;
}

int MessageBox(const std::string& text, const std::string& caption, int flags) {
  if (TFormDriver* driver = Screen().Driver()) return driver->MessageBox(text, caption, flags);
  std::cerr << (caption.empty() ? std::string() : caption + ": ") << text << std::endl;
  // Without a driver the answer is that of the first button: IDYES for the yes/no kinds, IDOK for
  // the rest.
  const int buttons = flags & 0xF;
  return buttons == MB_YESNO || buttons == MB_YESNOCANCEL ? IDYES : IDOK;
}

void ShowMessage(const std::string& text) {
  MessageBox(text, ApplicationTitle(), MB_OK | MB_ICONINFORMATION);
}

namespace {

TShellOpener& Opener() {
  static TShellOpener opener;
  return opener;
}

}  // namespace

void SetShellOpener(TShellOpener opener) { Opener() = std::move(opener); }

bool ShellExecuteOpen(const std::string& file, const std::string& folder) {
  // An opener set through SetShellOpener decides alone.
  if (Opener()) return Opener()(file, folder);
  // The opener returns at once as the shell's would; its children are reaped on later calls.
  static std::vector<ChildProcess> started;
  started.erase(std::remove_if(started.begin(), started.end(),
                               [](ChildProcess& child) { return child.HasEnded(); }),
                started.end());
  std::string path = file;
  // A relative file is joined to the folder with one slash: "a.pdf" with "/tmp" or "/tmp/" gives
  // "/tmp/a.pdf".
  if (!path.empty() && path.front() != '/' && !folder.empty()) {
    path = folder + (folder.back() == '/' ? "" : "/") + path;
  }
  std::optional<ChildProcess> child = ChildProcess::Start("xdg-open \"" + path + "\"", SW_HIDE);
  // False only when the process cannot be started; true does not mean the file was opened.
  if (!child) return false;
  started.push_back(*child);
  return true;
}

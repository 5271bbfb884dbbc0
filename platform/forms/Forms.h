// Forms of the headless form model, the screen, file dialogs and message boxes.
//
// A form owns its controls (Add) and keeps the focus, the tab order, its modal result and its
// events. Input comes from a form driver (TFormDriver): the terminal front end, or a scripted
// one in tests (FormsScript.h). While a driver is installed, Application().ProcessMessages lets
// it draw the forms and deliver waiting keys, so a loop that processes messages until a form's
// modal result is set (and ShowModal) is served. Without a driver there is no input: ShowModal
// closes the form at once (mrCancel), file dialogs are cancelled and message boxes are written to
// standard error and answered with their first button.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/forms/Controls.h"

enum class TCloseAction { caNone, caHide, caFree, caMinimize };
enum class TFormBorderStyle { bsNone, bsSingle, bsSizeable, bsDialog, bsToolWindow };
enum class TPosition { poDesigned, poDefault, poScreenCenter, poDesktopCenter, poMainFormCenter };
enum class TFormStyle { fsNormal, fsStayOnTop };

class TForm : public TWinControl {
 public:
  explicit TForm(std::string name);
  ~TForm() override;
  const char* ClassName() const override { return "TForm"; }
  bool CanFocus() const override { return false; }
  bool IsShowing() const override { return Visible; }

  // Creates a control owned by the form, child of `parent` (the form when null).
  template <class T>
  T* Add(std::string name, TWinControl* parent = nullptr) {
    auto control = std::make_unique<T>(std::move(name));
    T* raw = control.get();
    Adopt(std::move(control), parent);
    return raw;
  }
  // The owned control of that name (nullptr when none).
  TControl* FindComponent(const std::string& name) const;
  const std::vector<std::unique_ptr<TControl>>& Components() const { return components_; }

  // Client area and outer size: the frame adds 3 pixels each side and the caption 19 (none for
  // bsNone). Set BorderStyle first.
  int ClientWidth() const;
  int ClientHeight() const;
  void SetClientSize(int width, int height);

  TFormBorderStyle BorderStyle = TFormBorderStyle::bsSizeable;
  // The terminal (columns, rows with the status line) the form needs to be usable; a smaller
  // one says so on its status line. 0: no rule (a form too tall is drawn compacted, one too wide
  // is cut).
  int MinScreenCols = 0;
  int MinScreenRows = 0;
  bool biSystemMenu = true, biMinimize = true, biMaximize = true;
  TPosition Position = TPosition::poDesigned;
  TFormStyle FormStyle = TFormStyle::fsNormal;
  TModalResult ModalResult = mrNone;
  bool KeyPreview = false;  // the form's OnKeyPress sees characters before the control

  TNotifyEvent OnCreate;
  TNotifyEvent OnShow;
  TNotifyEvent OnHide;
  TNotifyEvent OnDestroy;
  std::function<void(TObject& sender, bool& canClose)> OnCloseQuery;
  std::function<void(TObject& sender, TCloseAction& action)> OnClose;

  // Run OnCreate and OnDestroy: a form calls DoCreate at the end of its constructor, once its
  // controls exist, and DoDestroy at the start of its destructor.
  void DoCreate();
  void DoDestroy();

  // Shows the form (modeless): places it (Position), runs OnShow, focuses the first control in
  // tab order when none has the focus. Showing a shown form only brings it to the front.
  void Show();
  void Hide();
  // Shows the form modally: ModalResult := 0, then processes messages until it is set; the
  // form's close then runs (OnCloseQuery, OnClose; caNone keeps it open) and it hides.
  TModalResult ShowModal();
  bool IsModal() const { return modal_; }
  // The window's close: a modal form gets mrCancel (its loop closes it); otherwise OnCloseQuery
  // and OnClose run and the action is carried out (caFree hides; FreeRequested tells).
  void Close();
  bool FreeRequested() const { return freeRequested_; }
  // Processes messages until the modal result is set (for forms shown modeless that wait for
  // an answer, like the login); without a form driver the form is closed at once.
  TModalResult WaitForModalResult();

  TWinControl* ActiveControl() const { return active_; }
  // Focus to a control of this form (EPlain when it cannot take it); runs OnExit and OnEnter.
  void FocusControl(TWinControl* control);
  // The controls Tab visits, in order: those with TabStop that can take the focus, through
  // containers that show and are enabled.
  std::vector<TWinControl*> TabList() const;
  // Focus to the next (previous) control of the tab list, wrapping around.
  void SelectNext(bool forward);

  // Keyboard input to the focused control, as a user's keys (see the file's notes).
  void SendKey(TKey key);
  void SendChar(char32_t ch);
  void SendText(const std::string& utf8);

 private:
  void Adopt(std::unique_ptr<TControl> control, TWinControl* parent);
  bool CloseModal();
  bool KeyPress(TWinControl* target, char32_t& ch);
  TButton* FindButton(bool wantDefault) const;

  std::vector<std::unique_ptr<TControl>> components_;
  TWinControl* active_ = nullptr;
  bool modal_ = false;
  bool freeRequested_ = false;
  friend class TWinControl;
  friend class TControl;
};

// Message box buttons and answers, as the platform numbers them.
constexpr int MB_OK = 0x0;
constexpr int MB_OKCANCEL = 0x1;
constexpr int MB_YESNOCANCEL = 0x3;
constexpr int MB_YESNO = 0x4;
constexpr int MB_ICONERROR = 0x10;
constexpr int MB_ICONQUESTION = 0x20;
constexpr int MB_ICONWARNING = 0x30;
constexpr int MB_ICONINFORMATION = 0x40;
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

class TFileDialog;

// Where the forms' input comes from and where dialogs are asked.
class TFormDriver {
 public:
  virtual ~TFormDriver() = default;
  // Draws the shown forms and hands waiting input to the active form. With `wait` it may wait a
  // short while for input. False when no more input can come (the forms are then closed).
  virtual bool Pump(bool wait) = 0;
  // Shows a message box and returns the chosen answer (IDOK, IDCANCEL, IDYES, IDNO).
  virtual int MessageBox(const std::string& text, const std::string& caption, int flags) = 0;
  // Asks for a file path for the dialog; nullopt when cancelled.
  virtual std::optional<std::string> PromptPath(const TFileDialog& dialog) = 0;
  // Draws the shown forms anew without taking input (the animations' turn while work runs).
  virtual void Redraw() {}
};

class TScreen {
 public:
  TCursor Cursor = crDefault;
  // The desktop in pixels (the terminal front end sets it from the terminal's size).
  int Width = 1024;
  int Height = 768;

  // The shown forms, back to front (stay-on-top forms after the others).
  std::vector<TForm*> Forms() const;
  // The form that gets keys: the front-most shown form, modal forms first.
  TForm* ActiveForm() const;

  // Installs the driver (nullptr removes it) and with it the message hook of the application.
  void SetDriver(TFormDriver* driver);
  TFormDriver* Driver() const { return driver_; }
  // One turn of input (the message hook's work): false when there is no driver or it has no
  // more input, in which case the active form is closed.
  bool ProcessInput(bool wait);
  // True once the driver has said that no more input comes (or when there is no driver).
  bool InputEnded() const { return driver_ == nullptr || inputEnded_; }
  // A key or character for the active form, as the message loop delivers it: an exception of a
  // handler goes to HandleException (the loop goes on).
  void DeliverKey(TKey key);
  void DeliverChar(char32_t ch);
  // Advances the running animations of the shown forms (the drivers call it on each turn).
  void TickAnimations();
  // While input is held (TAnimationTicker), ProcessInput neither draws nor takes input.
  void HoldInput(bool hold) { inputHeld_ = hold; }

 private:
  friend class TForm;
  void Register(TForm* form);
  void Unregister(TForm* form);
  std::vector<TForm*> shown_;
  TFormDriver* driver_ = nullptr;
  bool inputEnded_ = false;
  int depth_ = 0;
  std::atomic<bool> inputHeld_{false};
};

// While it lives, the shown animations move on their own, as a played animation does: a thread
// advances them and has the driver draw the screen anew every `intervalMs` milliseconds, while
// the creating thread does work that processes no messages (a backup or restore: the progress
// form shows it is working, not hung). Input is held meanwhile and taken once it ends, and the
// work must not change the forms. Nothing happens without a driver.
class TAnimationTicker {
 public:
  explicit TAnimationTicker(int intervalMs = 150);
  ~TAnimationTicker();
  TAnimationTicker(const TAnimationTicker&) = delete;
  TAnimationTicker& operator=(const TAnimationTicker&) = delete;

 private:
  std::mutex mutex_;
  std::condition_variable stop_;
  bool stopping_ = false;
  std::thread thread_;
};

TScreen& Screen();

// Restores the screen cursor when it goes out of scope.
class TCursorGuard {
 public:
  explicit TCursorGuard(TCursor cursor) : saved_(Screen().Cursor) { Screen().Cursor = cursor; }
  ~TCursorGuard() { Screen().Cursor = saved_; }
  TCursorGuard(const TCursorGuard&) = delete;
  TCursorGuard& operator=(const TCursorGuard&) = delete;

 private:
  TCursor saved_;
};

// Open and save dialogs: the driver prompts for a path.
class TFileDialog : public TObject {
 public:
  explicit TFileDialog(bool save) : save_(save) {}
  std::string Name;
  std::string Title;
  std::string Filter;  // "description|pattern|..." as the platform writes it
  std::string InitialDir;
  std::string DefaultExt;
  std::string FileName;
  bool IsSave() const { return save_; }
  // Asks for the path: true and FileName set when confirmed.
  bool Execute();

 private:
  bool save_;
};

class TOpenDialog : public TFileDialog {
 public:
  TOpenDialog() : TFileDialog(false) {}
};

class TSaveDialog : public TFileDialog {
 public:
  TSaveDialog() : TFileDialog(true) {}
};

// The application's title: the caption of message boxes.
std::string& ApplicationTitle();
// The application's default handling of an exception that leaves an event handler: nothing for
// the silent EAbort, else a message box with the message.
void HandleException(const std::exception& error);

// A message box through the driver (without one: standard error, the first button's answer).
int MessageBox(const std::string& text, const std::string& caption, int flags);
// An information box with OK.
void ShowMessage(const std::string& text);

// The shell's "open" of a file: starts `xdg-open` for it without waiting (its output and input
// detached from the terminal). False when it cannot be started. Tests replace the opener.
using TShellOpener = std::function<bool(const std::string& file, const std::string& folder)>;
bool ShellExecuteOpen(const std::string& file, const std::string& folder);
void SetShellOpener(TShellOpener opener);  // empty: back to xdg-open

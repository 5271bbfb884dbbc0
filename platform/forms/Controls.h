// The controls of the headless form model: labels, edits, buttons, check and radio buttons,
// group boxes, panels, page controls with tab sheets, drop-down lists, a time editor, progress
// bars, images and an animation.
//
// A control is data (name, position and size in pixels relative to its parent's client area,
// caption, hint, font, colours, states) plus the events the forms attach as std::function
// members. Forms own their controls (TForm::Add); parents only point at their children. Keys
// reach a control through its form (TForm::SendKey), which does focus, tab order, default and
// cancel buttons; the control's own part is HandleKey/HandleChar. Nothing here draws: the
// terminal front end (FormsRender.h) reads the model.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/base/DateTime.h"

class TForm;
class TWinControl;

// Colours as the platform numbers them (blue in the high byte); system colours have bit 31 set.
using TColor = std::uint32_t;
constexpr TColor clBlack = 0x000000;
constexpr TColor clMaroon = 0x000080;
constexpr TColor clGreen = 0x008000;
constexpr TColor clNavy = 0x800000;
constexpr TColor clGray = 0x808080;
constexpr TColor clRed = 0x0000FF;
constexpr TColor clBlue = 0xFF0000;
constexpr TColor clWhite = 0xFFFFFF;
constexpr TColor clWindow = 0x80000005;
constexpr TColor clWindowText = 0x80000008;
constexpr TColor clBtnFace = 0x8000000F;
constexpr TColor clNone = 0x1FFFFFFF;

// Mouse cursors of the screen and of controls.
using TCursor = int;
constexpr TCursor crDefault = 0;
constexpr TCursor crArrow = -2;
constexpr TCursor crHourGlass = -11;
constexpr TCursor crHandPoint = -21;

// Modal results of forms and buttons.
using TModalResult = int;
constexpr TModalResult mrNone = 0;
constexpr TModalResult mrOk = 1;
constexpr TModalResult mrCancel = 2;
constexpr TModalResult mrAbort = 3;
constexpr TModalResult mrRetry = 4;
constexpr TModalResult mrIgnore = 5;
constexpr TModalResult mrYes = 6;
constexpr TModalResult mrNo = 7;

// The keys a form reacts to besides characters. Close is the window's close button.
enum class TKey {
  Tab,
  ShiftTab,
  Enter,
  Escape,
  Space,
  Backspace,
  Delete,
  Left,
  Right,
  Up,
  Down,
  Home,
  End,
  CtrlTab,       // next page of the page control that holds the focus
  CtrlShiftTab,  // previous page
  Close,
};

struct TFont {
  std::string Name = "MS Sans Serif";
  int Height = 11;  // character height in pixels
  bool Bold = false;
  bool Italic = false;
  bool Underline = false;
  TColor Color = clWindowText;
};

// The sides of its parent a control keeps its distance to when the parent is resized.
enum TAnchorKind : int { akLeft = 1, akTop = 2, akRight = 4, akBottom = 8 };

class TObject {
 public:
  virtual ~TObject() = default;
};

using TNotifyEvent = std::function<void(TObject& sender)>;
// The typed character; a handler may change it, 0 swallows it.
using TKeyPressEvent = std::function<void(TObject& sender, char32_t& key)>;

class TControl : public TObject {
 public:
  explicit TControl(std::string name) : Name(std::move(name)) {}
  ~TControl() override;
  TControl(const TControl&) = delete;
  TControl& operator=(const TControl&) = delete;

  virtual const char* ClassName() const = 0;

  std::string Name;
  int Left = 0, Top = 0, Width = 0, Height = 0;
  std::string Caption;  // the text of labels, buttons, boxes, panels, tab sheets
  std::string Hint;
  bool ShowHint = false;
  TFont Font;
  TColor Color = clBtnFace;
  TCursor Cursor = crDefault;
  bool Visible = true;
  bool Enabled = true;
  int Tag = 0;
  int Anchors = akLeft | akTop;  // TAnchorKind bits
  TNotifyEvent OnClick;

  void SetBounds(int left, int top, int width, int height);

  TWinControl* Parent() const { return parent_; }
  // Moves the control into `parent`'s children (nullptr: none).
  void SetParent(TWinControl* parent);
  // The form the control lies on (through its parents); nullptr when none.
  TForm* ParentForm() const;

  // Visible with all its parents (a tab sheet only while it is the active page).
  virtual bool IsShowing() const;
  // Enabled with all its parents.
  bool IsEnabled() const;
  // Can take the focus: a windowed control that shows and is enabled.
  virtual bool CanFocus() const { return false; }
  bool Focused() const;

  // A click: runs OnClick (buttons also pass their modal result to the form).
  virtual void Click();
  // The control's own reaction to a key or a typed character; false when it has none.
  virtual bool HandleKey(TKey) { return false; }
  virtual bool HandleChar(char32_t) { return false; }

 private:
  friend class TWinControl;
  void DetachFromParent() { parent_ = nullptr; }
  TWinControl* parent_ = nullptr;
};

// A control that can hold the focus and children.
class TWinControl : public TControl {
 public:
  using TControl::TControl;
  ~TWinControl() override;

  int TabOrder = 0;
  bool TabStop = true;
  TKeyPressEvent OnKeyPress;
  TNotifyEvent OnEnter;
  TNotifyEvent OnExit;

  const std::vector<TControl*>& Controls() const { return children_; }
  // The children in tab order (equal tab orders keep the order of insertion).
  std::vector<TControl*> ChildrenInTabOrder() const;
  bool CanFocus() const override { return IsShowing() && IsEnabled(); }
  // Gives this control the focus of its form (EPlain when it cannot take it).
  void SetFocus();

 private:
  friend class TControl;
  std::vector<TControl*> children_;
};

class TLabel : public TControl {
 public:
  using TControl::TControl;
  const char* ClassName() const override { return "TLabel"; }
  bool WordWrap = false;
  bool AutoSize = true;
  bool Transparent = false;
};

class TImage : public TControl {
 public:
  using TControl::TControl;
  const char* ClassName() const override { return "TImage"; }
  std::string Picture;  // the file shown; empty for none
  bool Stretch = false;
  bool Transparent = false;
};

class TEdit : public TWinControl {
 public:
  using TWinControl::TWinControl;
  const char* ClassName() const override { return "TEdit"; }

  const std::string& Text() const { return text_; }
  // Sets the text (caret to its end) and runs OnChange when it changed.
  void SetText(const std::string& text);
  // What the screen shows: the text, or one password character per character.
  std::string DisplayText() const;
  int CaretPos() const { return caret_; }  // in characters, 0 before the first

  char32_t PasswordChar = 0;
  int MaxLength = 0;  // 0: no limit (in characters)
  bool ReadOnly = false;
  TNotifyEvent OnChange;

  bool HandleKey(TKey key) override;
  bool HandleChar(char32_t ch) override;

 private:
  void Changed();
  std::u32string chars_;
  std::string text_;
  int caret_ = 0;
};

class TButton : public TWinControl {
 public:
  using TWinControl::TWinControl;
  const char* ClassName() const override { return "TButton"; }
  TModalResult ModalResult = mrNone;
  bool Default = false;  // Enter clicks it wherever the focus is (unless a button has it)
  bool Cancel = false;   // Escape clicks it
  std::string Glyph;     // the picture shown with the caption, as data
  void Click() override;
  bool HandleKey(TKey key) override;
};

class TCheckBox : public TWinControl {
 public:
  using TWinControl::TWinControl;
  const char* ClassName() const override { return "TCheckBox"; }
  bool Checked() const { return checked_; }
  // Changing the state runs OnClick, as a click would.
  void SetChecked(bool checked);
  void Click() override;  // toggles
  bool HandleKey(TKey key) override;

 private:
  bool checked_ = false;
};

// Radio buttons with the same parent form one group: checking one unchecks the others.
class TRadioButton : public TWinControl {
 public:
  using TWinControl::TWinControl;
  const char* ClassName() const override { return "TRadioButton"; }
  bool Checked() const { return checked_; }
  // Checking unchecks the group's others and runs OnClick; unchecking runs nothing.
  void SetChecked(bool checked);
  void Click() override;  // checks
  // Space checks; arrows move focus and check to the group's next or previous button.
  bool HandleKey(TKey key) override;
  std::vector<TRadioButton*> Group() const;

 private:
  bool checked_ = false;
};

class TGroupBox : public TWinControl {
 public:
  using TWinControl::TWinControl;
  const char* ClassName() const override { return "TGroupBox"; }
  bool CanFocus() const override { return false; }
};

class TPanel : public TWinControl {
 public:
  using TWinControl::TWinControl;
  const char* ClassName() const override { return "TPanel"; }
  bool CanFocus() const override { return false; }
  enum class TAlignment { LeftJustify, Center, RightJustify };
  TAlignment Alignment = TAlignment::Center;
};

class TPageControl;

class TTabSheet : public TWinControl {
 public:
  using TWinControl::TWinControl;
  const char* ClassName() const override { return "TTabSheet"; }
  bool CanFocus() const override { return false; }
  bool IsShowing() const override;
  TPageControl* PageControl() const;
};

class TPageControl : public TWinControl {
 public:
  using TWinControl::TWinControl;
  const char* ClassName() const override { return "TPageControl"; }

  // The sheets (the children that are tab sheets) in their order.
  std::vector<TTabSheet*> Pages() const;
  TTabSheet* ActivePage() const { return active_; }
  int ActivePageIndex() const;
  // Changes the page; runs OnChange when it changed (a sheet of another control: ignored).
  void SetActivePage(TTabSheet* page);
  void SetActivePageIndex(int index);
  // Lays a sheet out inside the control: below the tab row, a small margin each side.
  void PlaceSheet(TTabSheet& sheet) const;
  // Next or previous page, wrapping around.
  void SelectNextPage(bool forward);
  TNotifyEvent OnChange;

  bool HandleKey(TKey key) override;  // Left/Right change the page

 private:
  TTabSheet* active_ = nullptr;
};

class TComboBox : public TWinControl {
 public:
  using TWinControl::TWinControl;
  const char* ClassName() const override { return "TComboBox"; }
  enum class TStyle { DropDown, DropDownList };
  TStyle Style = TStyle::DropDown;

  std::vector<std::string> Items;
  int ItemIndex() const { return itemIndex_; }
  // Selects an item (-1: none; EListError outside the list); the text follows.
  void SetItemIndex(int index);
  std::string Text() const;
  TNotifyEvent OnChange;

  // Up/Down (Left/Right too) move the selection and run OnChange; Home/End go to the ends.
  bool HandleKey(TKey key) override;
  // A character selects the next item that begins with it (without case, ASCII).
  bool HandleChar(char32_t ch) override;

 private:
  bool Select(int index);
  int itemIndex_ = -1;
};

// The time editor: hours and minutes ("hh:mm"). The caret lies on one of the four digits: a
// digit overwrites it and moves on, Up/Down step the hour or the minute it lies in.
class TTimeEdit : public TWinControl {
 public:
  using TWinControl::TWinControl;
  const char* ClassName() const override { return "TTimeEdit"; }

  TDateTime Time() const;        // the time of day (no date part)
  void SetTime(TDateTime time);  // seconds and the date part are dropped
  int Hour() const { return hour_; }
  int Minute() const { return minute_; }
  std::string Text() const;                // "hh:mm"
  int CaretPos() const { return caret_; }  // 0..3: the digit
  TNotifyEvent OnChange;

  bool HandleKey(TKey key) override;
  bool HandleChar(char32_t ch) override;

 private:
  void Set(int hour, int minute);
  int hour_ = 0, minute_ = 0, caret_ = 0;
};

class TProgressBar : public TWinControl {
 public:
  using TWinControl::TWinControl;
  const char* ClassName() const override { return "TProgressBar"; }
  bool CanFocus() const override { return false; }
  int Min = 0, Max = 100, Position = 0, Step = 10;
};

// Plays a file's frames in its rectangle. This layer decodes no video: a file that exists and
// is a RIFF "AVI " file counts as playable and its frames are counted; any other file (or none)
// makes the control show a spinner instead. It never raises for a missing file.
class TAnimate : public TWinControl {
 public:
  using TWinControl::TWinControl;
  const char* ClassName() const override { return "TAnimate"; }
  bool CanFocus() const override { return false; }

  std::string FileName;
  bool AutoSize = true;
  int StartFrame = 1;
  int StopFrame = 0;

  bool Active() const { return active_; }
  void SetActive(bool active);
  void Play() { SetActive(true); }
  void Stop() { SetActive(false); }
  // True when the file is a playable one (checked when the animation starts).
  bool Playable() const { return playable_; }
  // Active without a playable file: the screen shows a spinner.
  bool ShowsSpinner() const { return active_ && !playable_; }
  int Frame() const { return frame_; }
  // One step of the animation (the front end calls it while it serves messages).
  void Tick();

  static bool IsPlayableFile(const std::string& fileName);

 private:
  // Atomic: while work runs, a ticker thread moves the frames (TAnimationTicker) and the working
  // thread may look at them.
  std::atomic<bool> active_{false};
  std::atomic<bool> playable_{false};
  std::atomic<int> frame_{0};
};

// UTF-8 <-> code points (invalid bytes become U+FFFD).
std::u32string Utf8ToU32(const std::string& text);
std::string U32ToUtf8(const std::u32string& text);

/*
 * Implements the controls' behaviour without drawing: a parent-child tree, focus kept on the
 * owning form, and keyboard handling in which HandleKey and HandleChar return whether the control
 * consumed the input. TWinControl keeps raw pointers to its children, and a control takes itself
 * out of that list when it gets a new parent or is destroyed. TEdit stores its text as code points
 * for caret movement and rebuilds a UTF-8 copy on every change, using the conversion helpers at
 * the top. Radio buttons form groups from their siblings, and the page control, combo box, time
 * editor and animation keep small state that their handlers step through.
 */
#include "platform/forms/Controls.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <fstream>

#include "platform/base/Exceptions.h"
#include "platform/forms/Forms.h"

// --- UTF-8 -------------------------------------------------------------------------------------

std::u32string Utf8ToU32(const std::string& text) {
  // Decodes one sequence per step, and the lead byte decides how many continuation bytes follow.
  // For example, C3 A9 decodes as (0x03 << 6) | 0x29 = U+00E9.
  std::u32string result;
  size_t i = 0;
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    int extra = 0;
    char32_t cp = 0;
    if (byte < 0x80) {
      cp = byte;
    } else if ((byte & 0xE0) == 0xC0) {
      extra = 1;
      cp = byte & 0x1F;
    } else if ((byte & 0xF0) == 0xE0) {
      extra = 2;
      cp = byte & 0x0F;
    } else if ((byte & 0xF8) == 0xF0) {
      extra = 3;
      cp = byte & 0x07;
    } else {
      result.push_back(0xFFFD);
      ++i;
      continue;
    }
    // The condition checks that every continuation byte exists before any is read. A cut-off
    // sequence at the end becomes U+FFFD.
    bool valid = i + static_cast<size_t>(extra) < text.size();
    for (int k = 1; valid && k <= extra; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) {
        valid = false;
      } else {
        cp = (cp << 6) | (next & 0x3F);
      }
    }
    if (!valid) {
      result.push_back(0xFFFD);
      // After a bad sequence only the lead byte is skipped, so decoding resumes at the next byte
      // and a damaged character costs at most its own bytes.
      ++i;
      continue;
    }
    result.push_back(cp);
    i += static_cast<size_t>(extra) + 1;
  }
  return result;
}

// Encodes each code point in the shortest length its range allows. U+00E9 gives C3 A9, and
// anything from 0x10000 up takes four bytes.
std::string U32ToUtf8(const std::u32string& text) {
  std::string result;
  for (char32_t cp : text) {
    if (cp < 0x80) {
      result.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      result.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      result.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      result.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      result.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      result.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      result.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      result.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      result.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      result.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return result;
}

// --- TControl ----------------------------------------------------------------------------------

TControl::~TControl() { SetParent(nullptr); }

void TControl::SetBounds(int left, int top, int width, int height) {
  Left = left;
  Top = top;
  Width = width;
  Height = height;
}

// Leaving the old parent comes first, while ParentForm still finds the old form, so the form can
// drop a focus that lies inside this control.
void TControl::SetParent(TWinControl* parent) {
  if (parent == parent_) return;
  if (parent_ != nullptr) {
    auto& siblings = parent_->children_;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
    TForm* form = ParentForm();
    if (form != nullptr && form->active_ != nullptr) {
      // A control that leaves the form takes the focus with it.
      for (TControl* c = form->active_; c != nullptr; c = c->Parent()) {
        if (c == this) {
          form->active_ = nullptr;
          break;
        }
      }
    }
  }
  parent_ = parent;
  if (parent_ != nullptr) parent_->children_.push_back(this);
}

TForm* TControl::ParentForm() const {
  // Starts at the control itself, so a form is its own parent form.
  for (const TControl* c = this; c != nullptr; c = c->Parent()) {
    if (auto* form = dynamic_cast<const TForm*>(c)) return const_cast<TForm*>(form);
  }
  return nullptr;
}

bool TControl::IsShowing() const {
  if (!Visible) return false;
  // A control shows only if it and every ancestor are visible. IsShowing on the parent may be an
  // override, as in TTabSheet.
  return parent_ == nullptr ? true : parent_->IsShowing();
}

bool TControl::IsEnabled() const {
  // A control disabled anywhere up the chain disables everything below it.
  for (const TControl* c = this; c != nullptr; c = c->Parent()) {
    if (!c->Enabled) return false;
  }
  return true;
}

bool TControl::Focused() const {
  TForm* form = ParentForm();
  return form != nullptr && form->ActiveControl() == this;
}

void TControl::Click() {
  if (OnClick) OnClick(*this);
}

// --- TWinControl -------------------------------------------------------------------------------

TWinControl::~TWinControl() {
  for (TControl* child : children_) child->DetachFromParent();
  children_.clear();
}

std::vector<TControl*> TWinControl::ChildrenInTabOrder() const {
  std::vector<TControl*> result = children_;
  // Children that are not TWinControl sort as -1, ahead of all windowed ones. The stable sort
  // keeps the insertion order among equal TabOrders, so tab orders 2, 0, 2 come out as 0, 2, 2
  // with the two 2s in their original order.
  std::stable_sort(result.begin(), result.end(), [](TControl* a, TControl* b) {
    auto* wa = dynamic_cast<TWinControl*>(a);
    auto* wb = dynamic_cast<TWinControl*>(b);
    const int ta = wa != nullptr ? wa->TabOrder : -1;
    const int tb = wb != nullptr ? wb->TabOrder : -1;
    return ta < tb;
  });
  return result;
}

void TWinControl::SetFocus() {
  TForm* form = ParentForm();
  // Focus belongs to a form, so a control with no form above it cannot take focus and throws
  // instead.
  if (form == nullptr) throw EPlain("Das Steuerelement '" + Name + "' liegt auf keinem Formular.");
  form->FocusControl(this);
}

// --- TEdit -------------------------------------------------------------------------------------

void TEdit::SetText(const std::string& text) {
  std::u32string chars = Utf8ToU32(text);
  // The caret always moves to the end, but Changed and OnChange run only when the content differs.
  const bool changed = chars != chars_;
  chars_ = std::move(chars);
  caret_ = static_cast<int>(chars_.size());
  if (changed) Changed();
}

void TEdit::Changed() {
  // text_ is kept as the UTF-8 form of chars_, so every edit to chars_ must go through Changed.
  text_ = U32ToUtf8(chars_);
  if (OnChange) OnChange(*this);
}

std::string TEdit::DisplayText() const {
  if (PasswordChar == 0) return text_;
  // One mask character per code point, not per byte, so "é" shows as a single mask.
  return U32ToUtf8(std::u32string(chars_.size(), PasswordChar));
}

bool TEdit::HandleKey(TKey key) {
  const int length = static_cast<int>(chars_.size());
  switch (key) {
    case TKey::Left:
      caret_ = std::max(0, caret_ - 1);
      return true;
    case TKey::Right:
      caret_ = std::min(length, caret_ + 1);
      return true;
    case TKey::Home:
      caret_ = 0;
      return true;
    case TKey::End:
      caret_ = length;
      return true;
    case TKey::Backspace:
      // Keys that cannot act (read-only, caret at an edge) still count as handled, so they do not
      // reach other controls.
      if (ReadOnly || caret_ == 0) return true;
      chars_.erase(static_cast<size_t>(caret_ - 1), 1);
      --caret_;
      Changed();
      return true;
    case TKey::Delete:
      if (ReadOnly || caret_ >= length) return true;
      chars_.erase(static_cast<size_t>(caret_), 1);
      Changed();
      return true;
    default:
      return false;
  }
}

bool TEdit::HandleChar(char32_t ch) {
  // Control characters and DEL are left to other handlers.
  if (ch < 32 || ch == 127) return false;
  if (ReadOnly) return true;
  // MaxLength counts code points, and 0 or less means no limit. A full edit swallows the
  // character.
  if (MaxLength > 0 && static_cast<int>(chars_.size()) >= MaxLength) return true;
  chars_.insert(chars_.begin() + caret_, ch);
  ++caret_;
  Changed();
  return true;
}

// --- buttons -----------------------------------------------------------------------------------

void TButton::Click() {
  // The form's ModalResult is set before OnClick, so a click handler can still change it.
  if (TForm* form = ParentForm()) form->ModalResult = ModalResult;
  TControl::Click();
}

bool TButton::HandleKey(TKey key) {
  if (key != TKey::Space) return false;
  Click();
  return true;
}

void TCheckBox::SetChecked(bool checked) {
  // OnClick fires only on a real change, and Click toggles through here.
  if (checked == checked_) return;
  checked_ = checked;
  TControl::Click();
}

void TCheckBox::Click() { SetChecked(!checked_); }

bool TCheckBox::HandleKey(TKey key) {
  if (key != TKey::Space) return false;
  Click();
  return true;
}

std::vector<TRadioButton*> TRadioButton::Group() const {
  std::vector<TRadioButton*> group;
  // Without a parent a radio button is a group of one.
  if (Parent() == nullptr) {
    group.push_back(const_cast<TRadioButton*>(this));
    return group;
  }
  for (TControl* c : Parent()->ChildrenInTabOrder()) {
    if (auto* radio = dynamic_cast<TRadioButton*>(c)) group.push_back(radio);
  }
  return group;
}

void TRadioButton::SetChecked(bool checked) {
  // Unchecking is silent and leaves the rest of the group as it is.
  if (!checked) {
    checked_ = false;
    return;
  }
  if (checked_) return;
  for (TRadioButton* other : Group()) {
    // The others are cleared directly, so only the newly checked button fires OnClick.
    if (other != this) other->checked_ = false;
  }
  checked_ = true;
  TControl::Click();
}

void TRadioButton::Click() { SetChecked(true); }

bool TRadioButton::HandleKey(TKey key) {
  if (key == TKey::Space) {
    SetChecked(true);
    return true;
  }
  int step = 0;
  if (key == TKey::Down || key == TKey::Right) step = 1;
  if (key == TKey::Up || key == TKey::Left) step = -1;
  if (step == 0) return false;
  std::vector<TRadioButton*> group = Group();
  const int n = static_cast<int>(group.size());
  int index = static_cast<int>(std::find(group.begin(), group.end(), this) - group.begin());
  for (int k = 1; k < n; ++k) {
    // Wraps in both directions: with n = 3, index 0 and step -1, the first candidate is ((0 - 1) %
    // 3 + 3) % 3 = 2. Buttons that cannot take focus are skipped, and a group of one moves
    // nowhere.
    TRadioButton* next = group[static_cast<size_t>(((index + step * k) % n + n) % n)];
    if (next->CanFocus()) {
      next->SetFocus();
      next->SetChecked(true);
      break;
    }
  }
  return true;
}

// --- page control ------------------------------------------------------------------------------

TPageControl* TTabSheet::PageControl() const { return dynamic_cast<TPageControl*>(Parent()); }

bool TTabSheet::IsShowing() const {
  TPageControl* pages = PageControl();
  // Only the active page of a page control counts as showing, so controls on the other pages do
  // not show either.
  return Visible && pages != nullptr && pages->ActivePage() == this && pages->IsShowing();
}

std::vector<TTabSheet*> TPageControl::Pages() const {
  std::vector<TTabSheet*> pages;
  for (TControl* c : Controls()) {
    if (auto* sheet = dynamic_cast<TTabSheet*>(c)) pages.push_back(sheet);
  }
  return pages;
}

int TPageControl::ActivePageIndex() const {
  std::vector<TTabSheet*> pages = Pages();
  auto it = std::find(pages.begin(), pages.end(), active_);
  return it == pages.end() ? -1 : static_cast<int>(it - pages.begin());
}

void TPageControl::SetActivePage(TTabSheet* page) {
  // Pages that belong to another control are ignored. nullptr is accepted and shows no page.
  if (page != nullptr && page->Parent() != this) return;
  if (page == active_) return;
  active_ = page;
  // The focus may not stay on a control of a page that no longer shows.
  if (TForm* form = ParentForm()) {
    TWinControl* focused = form->ActiveControl();
    // When the focused control can no longer take focus after the switch, focus moves to the page
    // control itself.
    if (focused != nullptr && !focused->CanFocus() && CanFocus()) form->FocusControl(this);
  }
  if (OnChange) OnChange(*this);
}

void TPageControl::SetActivePageIndex(int index) {
  std::vector<TTabSheet*> pages = Pages();
  // An index out of range shows no page rather than throwing.
  if (index < 0 || index >= static_cast<int>(pages.size())) {
    SetActivePage(nullptr);
  } else {
    SetActivePage(pages[static_cast<size_t>(index)]);
  }
}

void TPageControl::PlaceSheet(TTabSheet& sheet) const {
  // The sheet sits 4 in from the sides and bottom and 24 from the top. A 200 × 150 control gives a
  // sheet at (4, 24) sized 192 × 122, and sizes never go below 0.
  sheet.SetBounds(4, 24, std::max(0, Width - 8), std::max(0, Height - 28));
}

void TPageControl::SelectNextPage(bool forward) {
  std::vector<TTabSheet*> pages = Pages();
  const int n = static_cast<int>(pages.size());
  if (n == 0) return;
  const int index = ActivePageIndex();
  // Wraps at both ends, and with no active page it starts at the first. With 3 pages, going
  // backward from index 0 gives 2.
  SetActivePageIndex(index < 0 ? 0 : ((index + (forward ? 1 : -1)) % n + n) % n);
}

bool TPageControl::HandleKey(TKey key) {
  if (key == TKey::Right) {
    SelectNextPage(true);
    return true;
  }
  if (key == TKey::Left) {
    SelectNextPage(false);
    return true;
  }
  return false;
}

// --- combo box ---------------------------------------------------------------------------------

void TComboBox::SetItemIndex(int index) {
  // -1 is allowed and means nothing is selected; any other index out of range throws EListError.
  if (index < -1 || index >= static_cast<int>(Items.size())) {
    throw EListError("Listenindex überschreitet das Maximum (" + std::to_string(index) + ")");
  }
  itemIndex_ = index;
}

std::string TComboBox::Text() const {
  if (itemIndex_ < 0 || itemIndex_ >= static_cast<int>(Items.size())) return {};
  return Items[static_cast<size_t>(itemIndex_)];
}

bool TComboBox::Select(int index) {
  const int n = static_cast<int>(Items.size());
  if (n == 0) return false;
  // Clamping makes stepping past either end a no-op. Down on the last item asks for n and gets n -
  // 1, which is unchanged, so OnChange does not fire.
  index = std::clamp(index, 0, n - 1);
  if (index == itemIndex_) return false;
  itemIndex_ = index;
  if (OnChange) OnChange(*this);
  return true;
}

bool TComboBox::HandleKey(TKey key) {
  switch (key) {
    case TKey::Down:
    case TKey::Right:
      Select(itemIndex_ + 1);
      return true;
    case TKey::Up:
    case TKey::Left:
      // With nothing selected, Up selects the first item instead of asking for -1.
      Select(itemIndex_ < 0 ? 0 : itemIndex_ - 1);
      return true;
    case TKey::Home:
      Select(0);
      return true;
    case TKey::End:
      Select(static_cast<int>(Items.size()) - 1);
      return true;
    default:
      return false;
  }
}

bool TComboBox::HandleChar(char32_t ch) {
  if (ch < 32) return false;
  // Only ASCII letters are folded to lower case; other characters must match exactly.
  auto lower = [](char32_t c) {
    return c < 128 ? static_cast<char32_t>(std::tolower(static_cast<int>(c))) : c;
  };
  const int n = static_cast<int>(Items.size());
  for (int k = 1; k <= n; ++k) {
    // The search starts after the current item and wraps, so pressing a letter repeatedly cycles
    // through the items that start with it. With Apple, Banana, Avocado and Apple selected, 'a'
    // selects Avocado. With nothing selected, the search starts at item 0.
    const int index = (std::max(itemIndex_, -1) + k) % n;
    std::u32string item = Utf8ToU32(Items[static_cast<size_t>(index)]);
    if (!item.empty() && lower(item[0]) == lower(ch)) {
      Select(index);
      break;
    }
  }
  return true;
}

// --- time editor -------------------------------------------------------------------------------

TDateTime TTimeEdit::Time() const { return (hour_ * 60 + minute_) / 1440.0; }

void TTimeEdit::SetTime(TDateTime time) {
  // Only the fraction of the day is used, so any date part is dropped. The result is rounded to
  // the nearest second, and % 86400 makes 23:59:59.6 round to 00:00.
  const double fraction = time - std::floor(time);
  const long long seconds = std::llround(fraction * 86400.0) % 86400;
  hour_ = static_cast<int>(seconds / 3600);
  minute_ = static_cast<int>(seconds / 60 % 60);
}

std::string TTimeEdit::Text() const {
  char buffer[8];
  // Eight bytes hold "HH:MM" and the terminator, because Set keeps both values to two digits.
  std::snprintf(buffer, sizeof buffer, "%02d:%02d", hour_, minute_);
  return buffer;
}

void TTimeEdit::Set(int hour, int minute) {
  // Hour and minute wrap separately with no carry: minute 59 plus 1 gives minute 0 at the same
  // hour, and hour 0 minus 1 gives 23.
  hour = (hour % 24 + 24) % 24;
  minute = (minute % 60 + 60) % 60;
  if (hour == hour_ && minute == minute_) return;
  hour_ = hour;
  minute_ = minute;
  if (OnChange) OnChange(*this);
}

bool TTimeEdit::HandleKey(TKey key) {
  // caret_ is a digit position from 0 to 3: positions 0 and 1 are the hour digits, and 2 and 3 the
  // minute digits.
  const bool onHour = caret_ < 2;
  switch (key) {
    case TKey::Left:
    case TKey::Backspace:
      caret_ = std::max(0, caret_ - 1);
      return true;
    case TKey::Right:
      caret_ = std::min(3, caret_ + 1);
      return true;
    case TKey::Home:
      caret_ = 0;
      return true;
    case TKey::End:
      caret_ = 3;
      return true;
    case TKey::Up:
      onHour ? Set(hour_ + 1, minute_) : Set(hour_, minute_ + 1);
      return true;
    case TKey::Down:
      onHour ? Set(hour_ - 1, minute_) : Set(hour_, minute_ - 1);
      return true;
    default:
      return false;
  }
}

bool TTimeEdit::HandleChar(char32_t ch) {
  // Digits edit the time, other printable characters are swallowed, and control characters are
  // left unhandled.
  if (ch < '0' || ch > '9') return ch >= 32;  // other characters are swallowed
  const int digit = static_cast<int>(ch - '0');
  int hour = hour_, minute = minute_;
  switch (caret_) {
    case 0:
      if (digit > 2) return true;
      // The tens digit of the hour can be at most 2, and the units digit is clamped to 3 when it
      // is 2. Typing 2 over 19 gives 23.
      hour = digit * 10 + std::min(hour % 10, digit == 2 ? 3 : 9);
      break;
    case 1:
      // Rejects hours 24 to 29 without moving the caret.
      if (hour / 10 == 2 && digit > 3) return true;
      hour = hour / 10 * 10 + digit;
      break;
    case 2:
      if (digit > 5) return true;
      minute = digit * 10 + minute % 10;
      break;
    default:
      minute = minute / 10 * 10 + digit;
      break;
  }
  Set(hour, minute);
  // An accepted digit moves the caret on by one and stops at the last position.
  caret_ = std::min(3, caret_ + 1);
  return true;
}

// --- progress bar and animation ----------------------------------------------------------------

bool TAnimate::IsPlayableFile(const std::string& fileName) {
  if (fileName.empty()) return false;
  std::ifstream in(fileName, std::ios::binary);
  char header[12] = {};
  // Files shorter than the 12-byte header are not playable.
  if (!in.read(header, sizeof header)) return false;
  return std::string(header, 4) == "RIFF" && std::string(header + 8, 4) == "AVI ";
}

void TAnimate::SetActive(bool active) {
  if (active) {
    // Activation checks the file again and rewinds to StartFrame. Deactivation keeps the current
    // frame.
    playable_ = IsPlayableFile(FileName);
    frame_ = StartFrame;
  }
  active_ = active;
}

void TAnimate::Tick() {
  if (!active_) return;
  const int next = frame_ + 1;
  // Loops back to StartFrame after StopFrame only for a playable file with StopFrame > 0;
  // otherwise the frame keeps counting up.
  frame_ = playable_ && StopFrame > 0 && next > StopFrame ? StartFrame : next;
}

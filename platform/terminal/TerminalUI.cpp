/*
 * Connects the form model to a curses terminal. The constructor prepares the terminal and installs
 * itself as the screen's driver, and the destructor removes itself and gives the terminal back.
 * Pump advances animations, draws, then delivers the keys waiting in the input, redrawing after
 * each one. ReadInput turns curses input into form keys, characters or a repaint request. Draw
 * renders the forms into a canvas the size of the terminal, and Blit copies it cell by cell.
 * MessageBox and PromptPath run their own blocking loops, drawing a dialog over the forms until a
 * key ends it.
 */
#include "platform/terminal/TerminalUI.h"

#include <curses.h>

#include <clocale>
#include <cstring>
#include <vector>

namespace {

// None means there is nothing to deliver: a timeout, an error, or a key that is only redrawn.
enum class TInputKind { None, Key, Char, Repaint };

struct TInput {
  TInputKind Kind = TInputKind::None;
  // Key is meant only when Kind is Key, and Char only when Kind is Char.
  TKey Key = TKey::Tab;
  char32_t Char = 0;
};

// Reads one key within `timeoutMs` (negative: waits) and maps it to the form model's keys.
TInput ReadInput(int timeoutMs) {
  // 0 makes get_wch return at once, and a negative value makes it block until input arrives.
  timeout(timeoutMs);
  wint_t ch = 0;
  // KEY_CODE_YES means `ch` holds a function-key code, OK means it holds a character, and ERR
  // means a timeout.
  const int result = get_wch(&ch);
  TInput input;
  if (result == ERR) return input;
  auto key = [&input](TKey k) {
    input.Kind = TInputKind::Key;
    input.Key = k;
    return input;
  };
  if (result == KEY_CODE_YES) {
    switch (ch) {
      case KEY_BTAB:
        return key(TKey::ShiftTab);
      case KEY_ENTER:
        return key(TKey::Enter);
      case KEY_BACKSPACE:
        return key(TKey::Backspace);
      case KEY_DC:
        return key(TKey::Delete);
      case KEY_LEFT:
        return key(TKey::Left);
      case KEY_RIGHT:
        return key(TKey::Right);
      case KEY_UP:
        return key(TKey::Up);
      case KEY_DOWN:
        return key(TKey::Down);
      case KEY_HOME:
        return key(TKey::Home);
      case KEY_END:
        return key(TKey::End);
      // Page Down and Page Up arrive as the Ctrl-Tab keys, which move a page control to its next
      // or previous page.
      case KEY_NPAGE:
        return key(TKey::CtrlTab);
      case KEY_PPAGE:
        return key(TKey::CtrlShiftTab);
      default:
        return input;  // KEY_RESIZE and others: a redraw is enough
    }
  }
  switch (ch) {
    case '\t':
      return key(TKey::Tab);
    case '\n':
    case '\r':
      return key(TKey::Enter);
    case 27:
      return key(TKey::Escape);
    case ' ':
      return key(TKey::Space);
    // Terminals send either byte for Backspace.
    case 8:
    case 127:
      return key(TKey::Backspace);
    // raw() makes these arrive as bytes rather than as a signal or flow control.
    case 3:   // Ctrl-C
    case 17:  // Ctrl-Q
      return key(TKey::Close);
    case 12:  // Ctrl-L
      input.Kind = TInputKind::Repaint;
      return input;
    default:
      break;
  }
  // Any other control byte is dropped; Ctrl-A (1), for example, gives None.
  if (ch < 32) return input;
  input.Kind = TInputKind::Char;
  input.Char = static_cast<char32_t>(ch);
  return input;
}

// get_wch decodes multi-byte input by LC_CTYPE, so a non-UTF-8 locale such as "C" is replaced by
// C.UTF-8, while "en_US.UTF-8" is kept.
void SetUtf8Locale() {
  // Only the character type: numbers and dates keep the process's own formats.
  const char* ctype = std::setlocale(LC_CTYPE, "");
  if (ctype == nullptr ||
      (std::strstr(ctype, "UTF-8") == nullptr && std::strstr(ctype, "utf8") == nullptr)) {
    std::setlocale(LC_CTYPE, "C.UTF-8");
  }
}

}  // namespace

TTerminalDriver::TTerminalDriver() {
  SetUtf8Locale();
  // The locale has to be set before initscr, or curses reads and writes single bytes.
  initscr();
  raw();
  noecho();
  keypad(stdscr, TRUE);
  // Escape is delivered after 25 ms instead of curses waiting longer for the rest of an escape
  // sequence.
  set_escdelay(25);
  curs_set(0);
  if (has_colors()) {
    start_color();
    use_default_colors();
    // Blit uses pairs 1 and 2 for red and blue; -1 keeps the terminal's own background.
    init_pair(1, COLOR_RED, -1);
    init_pair(2, COLOR_BLUE, -1);
  }
  // The last terminal line is left out; with cells 8 by 16, an 80 by 25 terminal gives 640 by 384.
  Screen().Width = COLS * renderer_.Options().CellWidth;
  Screen().Height = (LINES - 1) * renderer_.Options().CellHeight;
  Screen().SetDriver(this);
}

TTerminalDriver::~TTerminalDriver() {
  // A driver installed later stays in place.
  if (Screen().Driver() == this) Screen().SetDriver(nullptr);
  endwin();
}

void TTerminalDriver::Blit(const TTextCanvas& canvas) {
  // Cells the canvas leaves out show blank, and refresh sends only what changed.
  erase();
  for (int r = 0; r < canvas.Rows() && r < LINES; ++r) {
    for (int c = 0; c < canvas.Cols() && c < COLS; ++c) {
      const TTextCanvas::Cell& cell = canvas.At(r, c);
      attr_t attr = A_NORMAL;
      if (cell.Attr & kAttrBold) attr |= A_BOLD;
      if (cell.Attr & kAttrUnderline) attr |= A_UNDERLINE;
      if (cell.Attr & kAttrReverse) attr |= A_REVERSE;
      if (cell.Attr & kAttrDim) attr |= A_DIM;
      if (has_colors() && (cell.Attr & kAttrRed)) attr |= COLOR_PAIR(1);
      if (has_colors() && (cell.Attr & kAttrBlue)) attr |= COLOR_PAIR(2);
      // This resets the attributes for every cell, so none carries over from the cell before it.
      attrset(attr);
      mvaddstr(r, c, cell.Glyph.c_str());
    }
  }
  attrset(A_NORMAL);
  refresh();
}

void TTerminalDriver::Draw() {
  const TRenderOptions& options = renderer_.Options();
  // Recomputed on every draw, so a resized terminal counts from the next draw on.
  Screen().Width = COLS * options.CellWidth;
  Screen().Height = (LINES - 1) * options.CellHeight;
  TTextCanvas canvas(LINES, COLS);
  renderer_.RenderScreen(canvas);
  Blit(canvas);
}

void TTerminalDriver::Repaint() {
  // The next refresh clears the terminal and writes every cell, whatever the terminal shows now.
  clearok(curscr, TRUE);
  Draw();
}

bool TTerminalDriver::Pump(bool wait) {
  // Animations advance once per call, before anything is drawn.
  Screen().TickAnimations();
  Draw();
  // The first key may be waited for briefly; what else is typed ahead follows at once.
  for (int turn = 0; turn < 64; ++turn) {
    // Only the first read waits, 80 ms, and only when `wait` is set; the 64-turn limit returns
    // even under a flood of input.
    TInput input = ReadInput(turn == 0 && wait ? 80 : 0);
    if (input.Kind == TInputKind::None) break;
    if (input.Kind == TInputKind::Repaint) {
      Repaint();
      continue;
    }
    if (input.Kind == TInputKind::Key) {
      Screen().DeliverKey(input.Key);
    } else {
      Screen().DeliverChar(input.Char);
    }
    // This draws after each key, so the terminal shows the effect of every key.
    Draw();
  }
  return true;
}

int TTerminalDriver::MessageBox(const std::string& text, const std::string& caption, int flags) {
  std::vector<std::string> buttons;
  std::vector<int> answers;
  int escape;
  // The low four bits choose the button set, and any other value gets OK alone.
  switch (flags & 0xF) {
    case MB_OKCANCEL:
      buttons = {"OK", "Abbrechen"};
      answers = {IDOK, IDCANCEL};
      escape = IDCANCEL;
      break;
    case MB_YESNO:
      buttons = {"Ja", "Nein"};
      answers = {IDYES, IDNO};
      escape = IDNO;
      break;
    case MB_YESNOCANCEL:
      buttons = {"Ja", "Nein", "Abbrechen"};
      answers = {IDYES, IDNO, IDCANCEL};
      escape = IDCANCEL;
      break;
    default:
      buttons = {"OK"};
      answers = {IDOK};
      escape = IDOK;
      break;
  }
  // Every case gives at least one button, so the modulo below never divides by zero.
  const int n = static_cast<int>(buttons.size());
  int selected = 0;
  for (;;) {
    // The forms are rendered again under the dialog on each turn, so a resize or Ctrl-L also
    // redraws them.
    TTextCanvas canvas(LINES, COLS);
    renderer_.RenderScreen(canvas);
    renderer_.RenderDialog(canvas, caption, text, buttons, selected, nullptr);
    Blit(canvas);
    TInput input = ReadInput(-1);
    if (input.Kind == TInputKind::Repaint) clearok(curscr, TRUE);
    if (input.Kind != TInputKind::Key) continue;
    switch (input.Key) {
      case TKey::Enter:
      case TKey::Space:
        return answers[static_cast<size_t>(selected)];
      case TKey::Escape:
      case TKey::Close:
        return escape;
      case TKey::Tab:
      case TKey::Right:
        // Selection wraps: with three buttons, Right from 2 gives 0, and Left from 0 gives
        // (0+3-1)%3 = 2.
        selected = (selected + 1) % n;
        break;
      case TKey::ShiftTab:
      case TKey::Left:
        selected = (selected + n - 1) % n;
        break;
      default:
        break;
    }
  }
}

std::optional<std::string> TTerminalDriver::PromptPath(const TFileDialog& dialog) {
  std::string title = dialog.Title;
  if (title.empty()) title = dialog.IsSave() ? "Speichern unter" : "Öffnen";
  std::string text = "Dateiname";
  if (!dialog.Filter.empty()) text += " (" + dialog.Filter + ")";
  text += ":";
  // The line is edited as UTF-32, so Backspace removes a whole character rather than one byte of
  // its UTF-8 form.
  std::u32string input = Utf8ToU32(dialog.FileName);
  for (;;) {
    TTextCanvas canvas(LINES, COLS);
    renderer_.RenderScreen(canvas);
    const std::string line = U32ToUtf8(input);
    // A selection of -1 highlights no button, and the last argument shows the edited line.
    renderer_.RenderDialog(canvas, title, text, {"Enter: OK", "Esc: Abbrechen"}, -1, &line);
    Blit(canvas);
    TInput key = ReadInput(-1);
    if (key.Kind == TInputKind::Repaint) {
      clearok(curscr, TRUE);
    } else if (key.Kind == TInputKind::Char) {
      input.push_back(key.Char);
    } else if (key.Kind == TInputKind::Key) {
      switch (key.Key) {
        case TKey::Enter:
          return U32ToUtf8(input);
        case TKey::Escape:
        case TKey::Close:
          return std::nullopt;
        // Space comes as a key, not as a character, so it is appended here; arrows and Delete are
        // ignored, and editing happens only at the end.
        case TKey::Space:
          input.push_back(U' ');
          break;
        case TKey::Backspace:
          if (!input.empty()) input.pop_back();
          break;
        default:
          break;
      }
    }
  }
}

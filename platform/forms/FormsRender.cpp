/*
 * Draws the headless forms as text. TTextCanvas is a grid of cells, each holding one glyph and an
 * attribute byte; it is written through Put, Fill and Box and read back as lines trimmed at the
 * right. TFormRenderer turns pixel geometry into cells through options_.CellWidth and CellHeight
 * and draws the shown forms of Screen() back to front, each with its frame and caption. It then
 * walks their children recursively and draws each one according to its type. RenderScreen keeps
 * the canvas's last row for a status line, and RenderDialog draws a centred message box with its
 * buttons over whatever is already on the canvas.
 */
#include "platform/forms/FormsRender.h"

#include <algorithm>

namespace {

// Counts characters after conversion to UTF-32, not bytes, so a multi-byte glyph such as a box
// line counts as one column.
int Length(const std::string& utf8) { return static_cast<int>(Utf8ToU32(utf8).size()); }

std::string Repeat(const std::string& glyph, int count) {
  std::string result;
  for (int i = 0; i < count; ++i) result += glyph;
  return result;
}

// Cuts the text to width characters or pads it with spaces to that width; a negative width gives
// an empty string. Example: "ab" at width 4 becomes "ab  ", and "abcdef" at width 3 becomes "abc".
std::string PadRight(const std::string& utf8, int width) {
  std::u32string chars = Utf8ToU32(utf8);
  if (static_cast<int>(chars.size()) > width) chars.resize(static_cast<size_t>(std::max(0, width)));
  chars.append(static_cast<size_t>(std::max(0, width - static_cast<int>(chars.size()))), U' ');
  return U32ToUtf8(chars);
}

// Only clRed and clBlue have colour bits, so any other font colour is drawn plain; a disabled
// control is dimmed whatever its font.
std::uint8_t FontAttr(const TControl& control) {
  std::uint8_t attr = 0;
  if (control.Font.Bold) attr |= kAttrBold;
  if (control.Font.Underline) attr |= kAttrUnderline;
  if (control.Font.Color == clRed) attr |= kAttrRed;
  if (control.Font.Color == clBlue) attr |= kAttrBlue;
  if (!control.IsEnabled()) attr |= kAttrDim;
  return attr;
}

// The hint the status line shows for the focused control: its own, else that of a control that
// shows its hint beside it (a help button without tab stop in the same row of the same parent),
// which a mouse user would read by pointing at it.
std::string StatusHint(const TWinControl& focused) {
  if (!focused.Hint.empty()) return focused.Hint;
  if (focused.Parent() == nullptr) return {};
  for (const TControl* other : focused.Parent()->Controls()) {
    if (other == &focused || !other->ShowHint || other->Hint.empty() || !other->IsShowing()) {
      continue;
    }
    // The vertical ranges overlap: a focused control at Top 10 with Height 20 shares a row with
    // another at Top 25.
    const bool sameRow =
        other->Top < focused.Top + focused.Height && focused.Top < other->Top + other->Height;
    // Only a control starting at or beyond the focused control's right edge counts. The first such
    // control in Controls order wins.
    if (sameRow && other->Left >= focused.Left + focused.Width) return other->Hint;
  }
  return {};
}

// True when the form shows a page control with more than one page: Page Up and Page Down change
// its page from any control (TForm::SendKey), which the status line must say.
bool HasPages(const TWinControl& parent) {
  for (const TControl* control : parent.Controls()) {
    if (const auto* pages = dynamic_cast<const TPageControl*>(control)) {
      int visible = 0;
      // Hidden sheets are not counted, so a page control with one visible sheet does not offer
      // page keys.
      for (const TTabSheet* sheet : pages->Pages()) visible += sheet->Visible ? 1 : 0;
      if (visible > 1 && pages->IsShowing()) return true;
    }
    // Every nested container is searched, whether or not it shows; only the page control itself
    // must be showing.
    if (const auto* container = dynamic_cast<const TWinControl*>(control)) {
      if (HasPages(*container)) return true;
    }
  }
  return false;
}

// True when Escape does something on the form: it clicks a cancel button that shows and is
// enabled (TForm::SendKey); a window without one ignores the key, so the status line must not
// offer it.
bool EscapeCancels(const TWinControl& parent) {
  for (const TControl* control : parent.Controls()) {
    if (const auto* button = dynamic_cast<const TButton*>(control)) {
      if (button->Cancel && button->IsShowing() && button->IsEnabled()) return true;
    }
    if (const auto* container = dynamic_cast<const TWinControl*>(control)) {
      if (EscapeCancels(*container)) return true;
    }
  }
  return false;
}

}  // namespace

std::vector<std::string> WrapText(const std::string& utf8, int width) {
  std::vector<std::string> lines;
  // A width below 1 is raised to 1 so that cutting long words always makes progress.
  width = std::max(1, width);
  std::u32string text = Utf8ToU32(utf8);
  std::u32string line;
  size_t i = 0;
  while (i < text.size()) {
    size_t end = text.find(U' ', i);
    if (end == std::u32string::npos) end = text.size();
    std::u32string word = text.substr(i, end - i);
    // Skips the space after the word; past the last word i goes beyond the end and the loop stops.
    i = end + 1;
    // A word longer than the width is cut into width-sized pieces, each on its own line, and its
    // rest joins what follows. Example at width 4: "ab cdefghij k" gives "ab", "cdef", "ghij",
    // "k".
    while (static_cast<int>(word.size()) > width) {
      if (!line.empty()) lines.push_back(U32ToUtf8(line)), line.clear();
      lines.push_back(U32ToUtf8(word.substr(0, static_cast<size_t>(width))));
      word.erase(0, static_cast<size_t>(width));
    }
    if (line.empty()) {
      line = word;
    } else if (static_cast<int>(line.size() + 1 + word.size()) <= width) {
      line += U' ';
      line += word;
    } else {
      lines.push_back(U32ToUtf8(line));
      line = word;
    }
  }
  // Empty input still yields one empty line, so callers always get at least one line.
  if (!line.empty() || lines.empty()) lines.push_back(U32ToUtf8(line));
  return lines;
}

// --- TTextCanvas -------------------------------------------------------------------------------

TTextCanvas::TTextCanvas(int rows, int cols)
    : rows_(std::max(1, rows)),
      cols_(std::max(1, cols)),
      cells_(static_cast<size_t>(rows_ * cols_)) {}

void TTextCanvas::Clear() { std::fill(cells_.begin(), cells_.end(), Cell{}); }

// Cells are stored row by row: cell (r, c) sits at r * cols_ + c.
const TTextCanvas::Cell& TTextCanvas::At(int row, int col) const {
  return cells_[static_cast<size_t>(row * cols_ + col)];
}

// Returns the number of characters consumed, including those clipped at the left edge, so callers
// can advance a column by it. A negative maxCols means no limit. Control characters below 32 are
// drawn as spaces, and a row outside the canvas writes nothing and returns 0.
int TTextCanvas::Put(int row, int col, const std::string& utf8, std::uint8_t attr, int maxCols) {
  if (row < 0 || row >= rows_) return 0;
  int written = 0;
  for (char32_t ch : Utf8ToU32(utf8)) {
    if (maxCols >= 0 && written >= maxCols) break;
    const int c = col + written;
    ++written;
    if (c < 0) continue;
    // The first character past the right edge has already been counted: "abcd" at column 8 of a
    // 10-column canvas writes two cells and returns 3.
    if (c >= cols_) break;
    Cell& cell = cells_[static_cast<size_t>(row * cols_ + c)];
    cell.Glyph = U32ToUtf8(std::u32string(1, ch < 32 ? U' ' : ch));
    cell.Attr = attr;
  }
  return written;
}

void TTextCanvas::Fill(int row, int col, int rows, int cols, const std::string& glyph,
                       std::uint8_t attr) {
  // Clipping is left to Put, so a fill reaching past the canvas is simply cut.
  for (int r = row; r < row + rows; ++r) Put(r, col, Repeat(glyph, cols), attr);
}

void TTextCanvas::Box(int row, int col, int rows, int cols, std::uint8_t attr) {
  // A box needs at least 2 by 2 cells; its inside is left as it was.
  if (rows < 2 || cols < 2) return;
  Put(row, col, "┌" + Repeat("─", cols - 2) + "┐", attr);
  for (int r = row + 1; r < row + rows - 1; ++r) {
    Put(r, col, "│", attr);
    Put(r, col + cols - 1, "│", attr);
  }
  Put(row + rows - 1, col, "└" + Repeat("─", cols - 2) + "┘", attr);
}

std::string TTextCanvas::Line(int row) const {
  std::string line;
  for (int c = 0; c < cols_; ++c) line += At(row, c).Glyph;
  // When every glyph is a space, npos + 1 wraps to 0 and the whole line is erased.
  line.erase(line.find_last_not_of(' ') + 1);
  return line;
}

std::string TTextCanvas::Text() const {
  std::string text;
  // Rows are joined with newlines, with none after the last row.
  for (int r = 0; r < rows_; ++r) text += Line(r) + (r + 1 < rows_ ? "\n" : "");
  return text;
}

// --- TFormRenderer -----------------------------------------------------------------------------

int TFormRenderer::FormRows(const TForm& form) const {
  // Rounds the client height up to whole cells and adds the top and bottom frame rows. Example:
  // client height 100 with CellHeight 16 gives 7 + 2 = 9 rows.
  return (form.ClientHeight() + options_.CellHeight - 1) / options_.CellHeight + 2;
}

int TFormRenderer::FormCols(const TForm& form) const {
  return (form.ClientWidth() + options_.CellWidth - 1) / options_.CellWidth + 2;
}

void TFormRenderer::RenderScreen(TTextCanvas& canvas) const {
  canvas.Clear();
  // Each form gets one row less than the canvas, so that no form covers the status line.
  for (const TForm* form : Screen().Forms()) RenderForm(canvas, *form, canvas.Rows() - 1);
  std::string status;
  // While the hourglass cursor is set, a wait message replaces hints and keys.
  if (Screen().Cursor == crHourGlass) {
    status = "Bitte warten ...";
  } else {
    const TForm* form = Screen().ActiveForm();
    const TWinControl* focused = form != nullptr ? form->ActiveControl() : nullptr;
    const std::string hint = focused != nullptr ? StatusHint(*focused) : std::string();
    if (!hint.empty()) {
      status = hint;
    } else {
      status = std::string("Tab: Feld  Enter: OK  ") +
               (form != nullptr && EscapeCancels(*form) ? "Esc: Abbruch  " : "") +
               "Leertaste: wählen  " +
               (form != nullptr && HasPages(*form) ? "Bild auf/ab: Seite  " : "") +
               "Strg-Q: Schließen";
    }
  }
  // A terminal smaller than a shown form asks for cuts it (or squeezes its rows together)
  // without a word otherwise: the status line says how large it must be.
  int needCols = 0;
  int needRows = 0;
  // The largest minimum of all shown forms applies.
  for (const TForm* form : Screen().Forms()) {
    needCols = std::max(needCols, form->MinScreenCols);
    needRows = std::max(needRows, form->MinScreenRows);
  }
  // The size warning replaces any other status text.
  if (canvas.Cols() < needCols || canvas.Rows() < needRows) {
    status = "Terminal zu klein: " + std::to_string(canvas.Cols()) + "x" +
             std::to_string(canvas.Rows()) + ", das Fenster braucht mindestens " +
             std::to_string(needCols) + "x" + std::to_string(needRows);
  }
  const int last = canvas.Rows() - 1;
  // The status text is padded to the full width, so the reverse attribute covers the whole last
  // row.
  canvas.Put(last, 0, PadRight(status, canvas.Cols()), kAttrReverse);
}

// Raises the pixels per row until the form fits in `rows`. Example: client height 400, CellHeight
// 16 and 20 rows: 16 gives 27 rows and 22 gives 21, while 23 gives 18 + 2 = 20 and is returned.
// The cap of max(CellHeight, ClientHeight) ends the loop even when the form cannot fit.
int TFormRenderer::CellHeightToFit(const TForm& form, int rows) const {
  int cellHeight = options_.CellHeight;
  const int most = std::max(cellHeight, form.ClientHeight());
  while (cellHeight < most && (form.ClientHeight() + cellHeight - 1) / cellHeight + 2 > rows) {
    ++cellHeight;
  }
  return cellHeight;
}

void TFormRenderer::RenderForm(TTextCanvas& canvas, const TForm& form, int rows) const {
  // A rows value of zero or less means the whole canvas.
  if (rows <= 0) rows = canvas.Rows();
  const int cellHeight = CellHeightToFit(form, rows);
  if (cellHeight != options_.CellHeight) {
    // Too tall for the screen: drawn with fewer rows per pixel, so that every control, the
    // caption and the frame stay in view; the model (and so the input) does not change.
    TFormRenderer compact({options_.CellWidth, cellHeight});
    // A compacted form always starts at the top row; its columns keep the normal cell width.
    compact.RenderFormAt(canvas, form, 0, form.Left / options_.CellWidth);
    return;
  }
  // A form placed partly above or below the screen (centred on a smaller one) is moved into it.
  const int row = std::clamp(form.Top / options_.CellHeight, 0, std::max(0, rows - FormRows(form)));
  RenderFormAt(canvas, form, row, form.Left / options_.CellWidth);
}

void TFormRenderer::RenderFormAt(TTextCanvas& canvas, const TForm& form, int row, int col) const {
  const int rows = FormRows(form);
  const int cols = FormCols(form);
  // The fill blanks whatever earlier forms drew beneath this one before the frame is drawn.
  canvas.Fill(row, col, rows, cols, " ");
  canvas.Box(row, col, rows, cols);
  if (form.BorderStyle != TFormBorderStyle::bsNone && !form.Caption.empty()) {
    // The caption is cut at cols - 4, so that it leaves the right corner of the frame in place.
    canvas.Put(row, col + 2, " " + form.Caption + " ", kAttrBold, cols - 4);
  }
  // The child area lies inside the frame; maxRow and maxCol are exclusive limits.
  RenderChildren(canvas, form, row + 1, col + 1, row + rows - 1, col + cols - 1);
}

void TFormRenderer::RenderChildren(TTextCanvas& canvas, const TWinControl& parent, int row, int col,
                                   int maxRow, int maxCol) const {
  for (const TControl* child : parent.Controls()) {
    if (!child->Visible) continue;
    // A tab sheet that is not showing is skipped even when its Visible flag is set.
    if (auto* sheet = dynamic_cast<const TTabSheet*>(child); sheet && !sheet->IsShowing()) {
      continue;
    }
    RenderControl(canvas, *child, row + child->Top / options_.CellHeight,
                  col + child->Left / options_.CellWidth, maxRow, maxCol);
  }
}

void TFormRenderer::RenderControl(TTextCanvas& canvas, const TControl& control, int row, int col,
                                  int maxRow, int maxCol) const {
  // A control starting at or past the exclusive limits is not drawn at all.
  if (row >= maxRow || col >= maxCol) return;
  // Width is rounded to the nearest cell and height is cut down; both are at least 1 and clipped
  // to the limits. Example: Width 75 with CellWidth 8 gives (75 + 4) / 8 = 9 cells.
  const int w = std::max(
      1, std::min((control.Width + options_.CellWidth / 2) / options_.CellWidth, maxCol - col));
  const int h = std::max(1, std::min(control.Height / options_.CellHeight, maxRow - row));
  const std::uint8_t attr = FontAttr(control);
  const bool focused = control.Focused();
  const std::uint8_t focus = focused ? kAttrReverse : 0;

  if (auto* label = dynamic_cast<const TLabel*>(&control)) {
    // A wrapped label shows at most h lines; an unwrapped AutoSize label may run on to the
    // parent's right limit.
    if (label->WordWrap) {
      std::vector<std::string> lines = WrapText(label->Caption, w);
      for (int i = 0; i < static_cast<int>(lines.size()) && i < h; ++i) {
        canvas.Put(row + i, col, lines[static_cast<size_t>(i)], attr, w);
      }
    } else {
      canvas.Put(row, col, label->Caption, attr, label->AutoSize ? maxCol - col : w);
    }
  } else if (dynamic_cast<const TImage*>(&control) != nullptr) {
    canvas.Put(row, col, "◆", attr);
  } else if (auto* edit = dynamic_cast<const TEdit*>(&control)) {
    const int inner = std::max(1, w - 2);
    std::u32string shown = Utf8ToU32(edit->DisplayText());
    // Scrolls the text so that the caret stays inside the field. Example: caret 15 with 10 inner
    // cells shows the text from character 6.
    const int first = std::max(0, edit->CaretPos() - inner + 1);
    std::string visible =
        U32ToUtf8(shown.substr(std::min(shown.size(), static_cast<size_t>(first))));
    canvas.Put(row, col, "[", attr);
    canvas.Put(row, col + 1, PadRight(visible, inner), attr | focus | kAttrUnderline);
    canvas.Put(row, col + 1 + inner, "]", attr);
  } else if (auto* button = dynamic_cast<const TButton*>(&control)) {
    std::string caption = button->Caption;
    // An empty caption is drawn as "?" when the button has a hint and as "..." otherwise.
    if (caption.empty()) caption = button->Hint.empty() ? "..." : "?";
    std::string text = "< " + caption + " >";
    // When the spaced form is wider than the control, the brackets are drawn without spaces.
    if (Length(text) > w) text = "<" + caption + ">";
    const int offset = std::max(0, (w - Length(text)) / 2);
    canvas.Put(row, col + offset, text, attr | focus, maxCol - col - offset);
  } else if (auto* check = dynamic_cast<const TCheckBox*>(&control)) {
    canvas.Put(row, col, check->Checked() ? "[x]" : "[ ]", attr | focus);
    canvas.Put(row, col + 3, " " + check->Caption, attr, maxCol - col - 3);
  } else if (auto* radio = dynamic_cast<const TRadioButton*>(&control)) {
    canvas.Put(row, col, radio->Checked() ? "(*)" : "( )", attr | focus);
    canvas.Put(row, col + 3, " " + radio->Caption, attr, maxCol - col - 3);
  } else if (auto* group = dynamic_cast<const TGroupBox*>(&control)) {
    const int boxRows = std::max(2, h);
    // Only the dim bit of the font attribute applies to the frame, so bold or colour do not reach
    // it.
    canvas.Box(row, col, boxRows, w, attr & kAttrDim);
    if (!group->Caption.empty()) canvas.Put(row, col + 1, " " + group->Caption + " ", attr, w - 2);
    // Child positions count from the box's top-left cell, and their limits end at the frame's
    // inner edge.
    RenderChildren(canvas, *group, row, col, std::min(maxRow, row + boxRows - 1),
                   std::min(maxCol, col + w - 1));
  } else if (auto* panel = dynamic_cast<const TPanel*>(&control)) {
    int offset = 0;
    const int length = Length(panel->Caption);
    if (panel->Alignment == TPanel::TAlignment::Center) offset = std::max(0, (w - length) / 2);
    if (panel->Alignment == TPanel::TAlignment::RightJustify) offset = std::max(0, w - length);
    // The caption sits on the middle row; a panel has no frame, so its children may use its full
    // area.
    canvas.Put(row + (h - 1) / 2, col + offset, panel->Caption, attr, w - offset);
    RenderChildren(canvas, *panel, row, col, std::min(maxRow, row + h), std::min(maxCol, col + w));
  } else if (auto* pages = dynamic_cast<const TPageControl*>(&control)) {
    int tabCol = col + 1;
    for (const TTabSheet* sheet : pages->Pages()) {
      if (!sheet->Visible) continue;
      const bool active = sheet == pages->ActivePage();
      std::uint8_t tabAttr = attr | (active ? kAttrBold : 0);
      if (active && focused) tabAttr |= kAttrReverse;
      // Put's return value moves the next tab along, and the extra column leaves a gap between
      // tabs.
      tabCol +=
          canvas.Put(row, tabCol, active ? "[" + sheet->Caption + "]" : " " + sheet->Caption + " ",
                     tabAttr, maxCol - tabCol);
      ++tabCol;
    }
    // The frame starts on the row below the tabs, which is why it is one row shorter.
    const int boxRows = std::max(2, h - 1);
    canvas.Box(row + 1, col, boxRows, w);
    if (const TTabSheet* sheet = pages->ActivePage(); sheet != nullptr && sheet->Visible) {
      // Sheet contents start at least one row below the frame's top edge and one column inside it.
      RenderChildren(canvas, *sheet, std::max(row + 2, row + sheet->Top / options_.CellHeight),
                     col + std::max(1, sheet->Left / options_.CellWidth),
                     std::min(maxRow, row + boxRows), std::min(maxCol, col + w - 1));
    }
  } else if (auto* combo = dynamic_cast<const TComboBox*>(&control)) {
    // Three cells are kept for the opening bracket and the two-cell arrow at the end.
    const int inner = std::max(1, w - 3);
    canvas.Put(row, col, "[", attr);
    canvas.Put(row, col + 1, PadRight(combo->Text(), inner), attr | focus | kAttrUnderline);
    canvas.Put(row, col + 1 + inner, "▾]", attr);
  } else if (auto* time = dynamic_cast<const TTimeEdit*>(&control)) {
    const std::string text = time->Text();
    canvas.Put(row, col, "[" + text + "]", attr);
    if (focused) {
      const int digit = time->CaretPos();
      // The caret counts digits only, so from the third digit on one separator character is
      // skipped: digit 3 is drawn at character offset 4.
      const int offset = digit < 2 ? digit : digit + 1;
      canvas.Put(row, col + 1 + offset, text.substr(static_cast<size_t>(offset), 1),
                 attr | kAttrReverse);
    }
  } else if (auto* bar = dynamic_cast<const TProgressBar*>(&control)) {
    const int inner = std::max(1, w - 2);
    // A range of at least 1 avoids division by zero when Max equals Min. Example: Min 0, Max 200,
    // Position 50 and 10 inner cells fill 2 cells.
    const int range = std::max(1, bar->Max - bar->Min);
    const int filled = std::clamp((bar->Position - bar->Min) * inner / range, 0, inner);
    canvas.Put(row, col, "[" + Repeat("#", filled) + Repeat(".", inner - filled) + "]", attr);
  } else if (auto* animation = dynamic_cast<const TAnimate*>(&control)) {
    if (animation->Active()) {
      static const char* const kSpinner[] = {"|", "/", "-", "\\"};
      // The frame number picks one of four glyphs in turn; a playable animation is drawn between
      // wave marks, any other between parentheses.
      const std::string glyph = kSpinner[animation->Frame() % 4];
      const std::string text = animation->Playable() ? "≈ " + glyph + " ≈" : "( " + glyph + " )";
      canvas.Put(row + (h - 1) / 2, col + std::max(0, (w - 5) / 2), text, attr);
    }
  }
}

void TFormRenderer::RenderDialog(TTextCanvas& canvas, const std::string& caption,
                                 const std::string& text, const std::vector<std::string>& buttons,
                                 int selected, const std::string* input) const {
  // The width is the text's length plus 4, kept between 40 and four columns less than the canvas;
  // the text is wrapped to the width minus frame and margins.
  const int width = std::clamp(Length(text) + 4, 40, std::max(10, canvas.Cols() - 4));
  std::vector<std::string> lines = WrapText(text, width - 4);
  // The height is the text's lines plus the frame, a blank row and the button row, with two more
  // rows when there is an input field.
  const int rows = static_cast<int>(lines.size()) + 4 + (input != nullptr ? 2 : 0);
  const int row = std::max(0, (canvas.Rows() - rows) / 2);
  const int col = std::max(0, (canvas.Cols() - width) / 2);
  canvas.Fill(row, col, rows, width, " ");
  canvas.Box(row, col, rows, width, kAttrBold);
  if (!caption.empty()) canvas.Put(row, col + 2, " " + caption + " ", kAttrBold, width - 4);
  int r = row + 1;
  for (const std::string& line : lines) canvas.Put(r++, col + 2, line);
  if (input != nullptr) {
    ++r;
    std::u32string chars = Utf8ToU32(*input);
    const int inner = width - 6;
    // Only the tail of the input is shown, inner - 1 characters, so that its end stays visible.
    // Example: 34 inner cells and 50 characters show characters 17 to 49.
    const size_t first = chars.size() > static_cast<size_t>(inner - 1)
                             ? chars.size() - static_cast<size_t>(inner - 1)
                             : 0;
    canvas.Put(r, col + 2, "[", 0);
    canvas.Put(r, col + 3, PadRight(U32ToUtf8(chars.substr(first)), inner), kAttrUnderline);
    canvas.Put(r, col + 3 + inner, "]", 0);
    ++r;
  }
  ++r;
  std::string all;
  for (const std::string& button : buttons) all += "< " + button + " >  ";
  // The total counts two spaces after every button, and the + 2 makes up for the pair after the
  // last one when centring the row.
  int c = col + std::max(2, (width - Length(all) + 2) / 2);
  for (int i = 0; i < static_cast<int>(buttons.size()); ++i) {
    // Only the button at `selected` is drawn in reverse; a value outside the list highlights none.
    c += canvas.Put(r, c, "< " + buttons[static_cast<size_t>(i)] + " >",
                    i == selected ? kAttrReverse : 0) +
         2;
  }
}

// Draws the form model into a grid of character cells: the terminal front end shows the grid,
// tests read it as text.
//
// Pixels map to cells by a fixed cell size (7 x 12 pixels by default): a control at (Left, Top)
// in its parent's client area lies at column Left / 7, row Top / 12 of the parent's client cells.
// Every form gets a frame (its caption in the top line); the client area lies inside it. A form
// taller than the screen is drawn with more pixels per row, so that all of it shows (a window of
// 348 pixels fits a terminal of 24 lines); the status line says which keys work, page changes
// included.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/forms/Forms.h"

// Cell attributes.
enum : std::uint8_t {
  kAttrBold = 1,
  kAttrUnderline = 2,
  kAttrReverse = 4,
  kAttrDim = 8,
  kAttrRed = 16,
  kAttrBlue = 32,
};

class TTextCanvas {
 public:
  struct Cell {
    std::string Glyph = " ";  // one character, UTF-8
    std::uint8_t Attr = 0;
  };

  TTextCanvas(int rows, int cols);
  int Rows() const { return rows_; }
  int Cols() const { return cols_; }
  void Clear();
  const Cell& At(int row, int col) const;
  // Writes the text from (row, col), one character per cell, at most maxCols cells (negative:
  // to the right edge); cells outside the canvas are skipped. Returns the cells written.
  int Put(int row, int col, const std::string& utf8, std::uint8_t attr = 0, int maxCols = -1);
  void Fill(int row, int col, int rows, int cols, const std::string& glyph, std::uint8_t attr = 0);
  void Box(int row, int col, int rows, int cols, std::uint8_t attr = 0);
  // A row as text, trailing blanks removed; all rows joined by "\n".
  std::string Line(int row) const;
  std::string Text() const;

 private:
  int rows_, cols_;
  std::vector<Cell> cells_;
};

struct TRenderOptions {
  int CellWidth = 7;
  int CellHeight = 12;
};

class TFormRenderer {
 public:
  explicit TFormRenderer(TRenderOptions options = {}) : options_(options) {}
  // The whole screen: the shown forms back to front and the status line (the focused
  // control's hint, the hourglass, the keys) in the last row.
  void RenderScreen(TTextCanvas& canvas) const;
  // One form with its frame at its position (Left/Top scaled to cells), within the first `rows`
  // rows of the canvas (all of them when 0). A form placed partly above or below them is moved in;
  // one taller than they are is drawn compacted: with as many pixels per row as it takes to fit
  // (CellHeightToFit), at the top.
  void RenderForm(TTextCanvas& canvas, const TForm& form, int rows = 0) const;
  // The pixels per row that fit the form into `rows` rows: the cell height, or more.
  int CellHeightToFit(const TForm& form, int rows) const;
  // Rows and columns of a form's frame.
  int FormRows(const TForm& form) const;
  int FormCols(const TForm& form) const;
  // A message box or path prompt over the screen; `input` is the edited line (prompts) and
  // `selected` the highlighted button.
  void RenderDialog(TTextCanvas& canvas, const std::string& caption, const std::string& text,
                    const std::vector<std::string>& buttons, int selected,
                    const std::string* input) const;
  const TRenderOptions& Options() const { return options_; }

 private:
  void RenderFormAt(TTextCanvas& canvas, const TForm& form, int row, int col) const;
  void RenderChildren(TTextCanvas& canvas, const TWinControl& parent, int row, int col, int maxRow,
                      int maxCol) const;
  void RenderControl(TTextCanvas& canvas, const TControl& control, int row, int col, int maxRow,
                     int maxCol) const;
  TRenderOptions options_;
};

// Splits a text into lines of at most `width` characters at blanks (longer words are cut).
std::vector<std::string> WrapText(const std::string& utf8, int width);

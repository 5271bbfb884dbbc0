/*
 * Tests that TFormRenderer draws forms onto a TTextCanvas of character cells, each cell standing
 * for 7 by 12 pixels of a control's bounds. Each test builds a form and calls Show so that it
 * counts as a form on screen. It then renders, and compares whole lines or the attribute bits of
 * single cells: reverse for focus, bold, red. RenderForm draws one form at the canvas origin.
 * RenderScreen draws every shown form and puts a status line on the last row, whose text follows
 * the focused control's hint, a busy cursor, page controls and cancel buttons. WrapText and
 * RenderDialog are checked on their own.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/forms/FormsRender.h"

namespace {

// A form of one control of each drawn kind, at positions that fall on whole cells (7 x 12).
class TProbeForm : public TForm {
 public:
  // The label is added first but is no tab stop, so the edit becomes the first tab stop and takes
  // focus on Show, as the first test checks.
  TProbeForm() : TForm("Probe") {
    Caption = "Probe";
    BorderStyle = TFormBorderStyle::bsSingle;
    // 210 by 120 pixels are 30 columns by 10 rows of cells; the single border adds a cell on each
    // side, so the drawing is 32 by 12.
    SetClientSize(210, 120);
    label = Add<TLabel>("label");
    label->SetBounds(7, 0, 60, 12);
    label->Caption = "Name:";
    edit = Add<TEdit>("edit");
    // x 56 is cell 8 of the client area, canvas column 9 with the frame, where the '[' sits; width
    // 98 gives 14 cells: the brackets, three masked characters and nine blanks.
    edit->SetBounds(56, 0, 98, 21);
    // With a password character the text "abc" is drawn as three asterisks.
    edit->PasswordChar = U'*';
    edit->SetText("abc");
    check = Add<TCheckBox>("check");
    check->SetBounds(7, 24, 98, 17);
    check->Caption = "Aktiv";
    check->SetChecked(true);
    radio = Add<TRadioButton>("radio");
    radio->SetBounds(105, 24, 98, 17);
    radio->Caption = "Eins";
    group = Add<TGroupBox>("group");
    group->SetBounds(0, 36, 210, 36);
    group->Caption = "Plan";
    // A control added with a parent is placed relative to that parent: the group's frame is at
    // canvas column 1, row 4, so x 7 and y 12 put the time edit's '[' at column 2, row 5.
    time = Add<TTimeEdit>("time", group);
    time->SetBounds(7, 12, 49, 21);
    // The time is a fraction of a day: 0.5 is noon, drawn as 12:00.
    time->SetTime(0.5);
    combo = Add<TComboBox>("combo", group);
    combo->SetBounds(70, 12, 84, 21);
    combo->Items = {"Standard"};
    combo->SetItemIndex(0);
    bar = Add<TProgressBar>("bar");
    bar->SetBounds(0, 72, 84, 12);
    // 84 pixels are 12 cells, two for the brackets and 10 inside; position 50 fills 5 with '#',
    // and position 100 in the second test fills all 10.
    bar->Position = 50;
    button = Add<TButton>("button");
    button->SetBounds(105, 84, 70, 25);
    button->Caption = "OK";
    // The hint replaces the key help on the status line while the button has focus.
    button->Hint = "Speichert die Eingaben";
  }
  TLabel* label;
  TEdit* edit;
  TCheckBox* check;
  TRadioButton* radio;
  TGroupBox* group;
  TTimeEdit* time;
  TComboBox* combo;
  TProgressBar* bar;
  TButton* button;
};

// Collects `count` rows from row `from`, so that a whole block of the drawing is compared at once.
std::vector<std::string> Lines(const TTextCanvas& canvas, int from, int count) {
  std::vector<std::string> lines;
  for (int r = from; r < from + count; ++r) lines.push_back(canvas.Line(r));
  return lines;
}

TEST(FormsRender, DrawsEveryKindOfControlAtItsCell) {
  TProbeForm form;
  form.Show();
  // Rows first, then columns: 14 by 34 holds the 12 by 32 form.
  TTextCanvas canvas(14, 34);
  TFormRenderer().RenderForm(canvas, form);
  EXPECT_EQ(Lines(canvas, 0, 12), (std::vector<std::string>{
                                      "┌─ Probe ──────────────────────┐",
                                      "│ Name:  [***         ]        │",
                                      "│                              │",
                                      "│ [x] Aktiv     ( ) Eins       │",
                                      "│┌ Plan ──────────────────────┐│",
                                      "││[12:00]  [Standard ▾]       ││",
                                      "│└────────────────────────────┘│",
                                      "│[#####.....]                  │",
                                      "│                 < OK >       │",
                                      "│                              │",
                                      "│                              │",
                                      "└──────────────────────────────┘",
                                  }));
  // The focused edit (the first tab stop) is highlighted; the bold caption too.
  EXPECT_EQ(form.ActiveControl(), form.edit);
  // At(row, column): row 1, column 10 is the first masked character of the focused edit.
  EXPECT_TRUE(canvas.At(1, 10).Attr & kAttrReverse);
  // Row 3, column 2 is the check box's '[', which has no focus.
  EXPECT_FALSE(canvas.At(3, 2).Attr & kAttrReverse);
  // Row 0, column 4 lies inside the caption " Probe " of the top frame line.
  EXPECT_TRUE(canvas.At(0, 4).Attr & kAttrBold);
}

TEST(FormsRender, StatesShowInTheDrawing) {
  TProbeForm form;
  form.Show();
  form.check->SetChecked(false);
  form.radio->SetChecked(true);
  form.bar->Position = 100;
  // A password character of 0 shows the text as it is.
  form.edit->PasswordChar = 0;
  form.label->Font.Color = clRed;
  // A hidden group takes its children with it, so row 5 stays blank.
  form.group->Visible = false;
  form.button->SetFocus();
  TTextCanvas canvas(14, 34);
  TFormRenderer().RenderForm(canvas, form);
  EXPECT_EQ(canvas.Line(1), "│ Name:  [abc         ]        │");
  EXPECT_EQ(canvas.Line(3), "│ [ ] Aktiv     (*) Eins       │");
  EXPECT_EQ(canvas.Line(5), "│                              │");
  EXPECT_EQ(canvas.Line(7), "│[##########]                  │");
  // Row 1, column 2 is the 'N' of the label, now drawn in red.
  EXPECT_TRUE(canvas.At(1, 2).Attr & kAttrRed);
  // Row 8, column 19 lies in the OK button, which now has focus.
  EXPECT_TRUE(canvas.At(8, 19).Attr & kAttrReverse);
}

TEST(FormsRender, ScreenShowsFormsBackToFrontAndTheStatusLine) {
  TProbeForm form;
  form.Show();
  // With 16 rows the status line is row 15, the last.
  TTextCanvas canvas(16, 40);
  TFormRenderer renderer;
  renderer.RenderScreen(canvas);
  EXPECT_EQ(canvas.Line(15).substr(0, 10), "Tab: Feld ");
  form.button->SetFocus();
  renderer.RenderScreen(canvas);
  EXPECT_EQ(canvas.Line(15), "Speichert die Eingaben");
  {
    // The wait text shows only while the guard lives; it goes out of scope at the closing brace.
    TCursorGuard busy(crHourGlass);
    renderer.RenderScreen(canvas);
    EXPECT_EQ(canvas.Line(15), "Bitte warten ...");
  }
  // A page control: the tab row, the active page's controls only.
  TForm paged("Paged");
  paged.BorderStyle = TFormBorderStyle::bsNone;
  paged.SetClientSize(140, 60);
  // 140 pixels are 20 columns; bsNone draws no frame around the form.
  paged.Left = 7 * 20;
  auto* pages = paged.Add<TPageControl>("pages");
  pages->SetBounds(0, 0, 140, 60);
  auto* one = paged.Add<TTabSheet>("one", pages);
  one->Caption = "Eins";
  auto* two = paged.Add<TTabSheet>("two", pages);
  two->Caption = "Zwei";
  paged.Add<TLabel>("a", one)->Caption = "auf eins";
  paged.Add<TLabel>("b", two)->Caption = "auf zwei";
  // Shown after the probe form, this form is drawn in front of it.
  paged.Show();
  pages->SetActivePage(two);
  renderer.RenderScreen(canvas);
  // The tab row lists the visible pages, the active one in brackets.
  EXPECT_TRUE(canvas.Line(1).ends_with("│  Eins  [Zwei]")) << canvas.Text();
  EXPECT_NE(canvas.Line(3).find("auf zwei"), std::string::npos);
  // The inactive page's label is drawn nowhere on the screen.
  EXPECT_EQ(canvas.Text().find("auf eins"), std::string::npos);
}

// A form taller than the screen is drawn compacted from the top, its first and last control and
// its frame in view; one that fits but was placed partly below the screen is moved up.
TEST(FormsRender, FormsThatDoNotFitAreCompactedOrMovedIntoTheScreen) {
  TForm tall("Tall");
  tall.Caption = "Hoch";
  tall.SetClientSize(140, 360);  // 30 rows of 12 pixels, the frame makes 32
  tall.Top = -40;                // centred on a screen smaller than it
  auto* first = tall.Add<TLabel>("first");
  first->SetBounds(0, 0, 70, 12);
  first->Caption = "oben";
  auto* last = tall.Add<TLabel>("last");
  last->SetBounds(0, 348, 70, 12);
  last->Caption = "unten";
  tall.Show();
  TTextCanvas canvas(16, 30);
  TFormRenderer renderer;
  // CellHeightToFit gives the pixel height of a cell at which the form fits in the given rows:
  // with 15 rows, 13 are left inside the frame, and 360 / 13 is about 27.7, so 28. With 40 rows
  // the normal 12 already fits.
  EXPECT_EQ(renderer.CellHeightToFit(tall, 15), 28);  // ceil(360 / 28) + 2 = 15 rows
  EXPECT_EQ(renderer.CellHeightToFit(tall, 40), 12);
  // The status line takes row 15, leaving rows 0 to 14 for forms.
  renderer.RenderScreen(canvas);
  EXPECT_EQ(canvas.Line(0), "┌─ Hoch ─────────────┐") << canvas.Text();
  EXPECT_EQ(canvas.Line(1), "│oben                │") << canvas.Text();
  // y 348 at 28 pixels a row is client row 12 (348 / 28 is about 12.4), canvas row 13 below the
  // frame.
  EXPECT_EQ(canvas.Line(13), "│unten               │") << canvas.Text();
  EXPECT_EQ(canvas.Line(14), "└────────────────────┘") << canvas.Text();

  // Fits, but placed so that its lower rows would fall under the status line.
  tall.SetClientSize(140, 120);
  // Row 10 plus 12 rows of form would reach row 21, past the status line; the form is moved up
  // until its bottom frame is on row 14, which puts its top on row 3.
  tall.Top = 12 * 10;
  renderer.RenderScreen(canvas);
  EXPECT_EQ(canvas.Line(14), "└────────────────────┘") << canvas.Text();
  EXPECT_EQ(canvas.Line(3), "┌─ Hoch ─────────────┐") << canvas.Text();
  tall.Hide();
}

// Where a page control has more than one page, the status line says that Page Up and Page Down
// change it (from any control).
TEST(FormsRender, StatusLineNamesThePageKeysWhereThereArePages) {
  TForm paged("Paged");
  paged.SetClientSize(280, 120);
  auto* pages = paged.Add<TPageControl>("pages");
  pages->SetBounds(0, 0, 280, 100);
  auto* one = paged.Add<TTabSheet>("one", pages);
  one->Caption = "Eins";
  paged.Add<TCheckBox>("box", one)->Caption = "x";
  paged.Show();
  TTextCanvas canvas(16, 90);
  TFormRenderer renderer;
  renderer.RenderScreen(canvas);
  // A single page gives no page keys.
  EXPECT_EQ(canvas.Line(15), "Tab: Feld  Enter: OK  Leertaste: wählen  Strg-Q: Schließen");
  // A sheet added after Show counts at the next render.
  auto* two = paged.Add<TTabSheet>("two", pages);
  two->Caption = "Zwei";
  renderer.RenderScreen(canvas);
  EXPECT_EQ(canvas.Line(15),
            "Tab: Feld  Enter: OK  Leertaste: wählen  Bild auf/ab: Seite  Strg-Q: Schließen");
  // An invisible sheet does not count as a page.
  two->Visible = false;
  renderer.RenderScreen(canvas);
  EXPECT_EQ(canvas.Line(15), "Tab: Feld  Enter: OK  Leertaste: wählen  Strg-Q: Schließen");
  paged.Hide();
}

TEST(FormsRender, StatusLineOffersEscapeOnlyWhereItCancels) {
  TProbeForm form;
  form.Show();
  TTextCanvas canvas(16, 80);
  TFormRenderer renderer;
  const std::string without = "Tab: Feld  Enter: OK  Leertaste: wählen  Strg-Q: Schließen";
  const std::string with =
      "Tab: Feld  Enter: OK  Esc: Abbruch  Leertaste: wählen  Strg-Q: Schließen";
  renderer.RenderScreen(canvas);
  EXPECT_EQ(canvas.Line(15), without);                     // no cancel button: Escape does nothing
  // A cancel button counts even when it sits inside the group.
  auto* cancel = form.Add<TButton>("cancel", form.group);  // inside a container
  cancel->Caption = "Abbruch";
  cancel->Cancel = true;
  renderer.RenderScreen(canvas);
  EXPECT_EQ(canvas.Line(15), with);
  // A disabled cancel button takes Esc off the status line again.
  cancel->Enabled = false;
  renderer.RenderScreen(canvas);
  EXPECT_EQ(canvas.Line(15), without);
}

TEST(FormsRender, WrapsLabelsAndDrawsDialogs) {
  // Lines break at spaces within the width: "falsch bzw. keine" is 17 characters, and adding "
  // Datenbank" would make 27, more than 20.
  EXPECT_EQ(WrapText("Username/Passwort falsch bzw. keine Datenbank ausgewählt!", 20),
            (std::vector<std::string>{"Username/Passwort", "falsch bzw. keine", "Datenbank",
                                      "ausgewählt!"}));
  // A word longer than the width is cut into pieces of exactly that width.
  EXPECT_EQ(WrapText("abcdefghij", 4), (std::vector<std::string>{"abcd", "efgh", "ij"}));
  // Empty text still yields one empty line.
  EXPECT_EQ(WrapText("", 4), (std::vector<std::string>{""}));

  TTextCanvas canvas(10, 50);
  std::string input = "/srv/b.bak";
  TFormRenderer().RenderDialog(canvas, "Öffnen", "Dateiname:", {"OK", "Abbrechen"}, 1, &input);
  const std::string text = canvas.Text();
  EXPECT_NE(text.find(" Öffnen "), std::string::npos);
  // The text passed by pointer is drawn in an input field after its '['.
  EXPECT_NE(text.find("[/srv/b.bak"), std::string::npos);
  EXPECT_NE(text.find("< OK >  < Abbrechen >"), std::string::npos);
}

}  // namespace

/*
 * Tests the frameless, stay-on-top progress form TFrmAnimateLoomwork: its layout, how the second
 * constructor argument chooses the visible progress bars, where it looks for its animation file,
 * and how status messages and animation frames reach the screen. Each test builds its own form
 * with a null owner. The last test installs a TScriptedInput through TDriverScope, so each
 * Application().ProcessMessages call advances the spinner by one frame. It then renders the form
 * onto a text canvas to check what shows.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "framework/GlobalFunctions.h"
#include "platform/forms/FormsRender.h"
#include "platform/forms/FormsScript.h"
#include "platform/os/Application.h"
#include "stowhand/UFrmAnimateLoomwork.h"
#include "tests/support/ScratchFolder.h"

namespace {

TEST(UFrmAnimateLoomwork, FormAndControls) {
  TFrmAnimateLoomwork form(nullptr, 0);
  EXPECT_EQ(form.BorderStyle, TFormBorderStyle::bsNone);
  EXPECT_FALSE(form.biSystemMenu || form.biMinimize || form.biMaximize);
  EXPECT_EQ(form.FormStyle, TFormStyle::fsStayOnTop);
  EXPECT_EQ(form.Width, form.ClientWidth());  // no frame
  EXPECT_EQ(form.lblDesc->Caption, "Der Vorgang wird ausgeführt ...");
  EXPECT_TRUE(form.lblDesc->Font.Bold);
  EXPECT_EQ(form.lblDesc->Font.Height, 13);
  EXPECT_TRUE(form.lblDesc->WordWrap);
  EXPECT_FALSE(form.anmLoomwork->AutoSize);
  EXPECT_EQ(form.anmLoomwork->StopFrame, 9);
  EXPECT_TRUE(form.lblPrg->WordWrap);
  // One column from top to bottom, each below the one before, inside the client area: the
  // description, the animation, the status and the two bars, all as wide as the animation.
  const TControl* column[] = {form.lblDesc, form.anmLoomwork, form.lblPrg, form.prgAnimate1,
                              form.prgAnimate2};
  // Starts null so the first control need only have Top at or below 0. Each later control must
  // start at or below the bottom edge of the one before it, so any overlap fails.
  const TControl* above = nullptr;
  for (const TControl* control : column) {
    EXPECT_EQ(control->Left, form.anmLoomwork->Left) << control->Name;
    EXPECT_EQ(control->Width, form.anmLoomwork->Width) << control->Name;
    EXPECT_GT(control->Height, 0) << control->Name;
    EXPECT_GE(control->Left, 0) << control->Name;
    EXPECT_LE(control->Left + control->Width, form.ClientWidth()) << control->Name;
    EXPECT_GE(control->Top, above == nullptr ? 0 : above->Top + above->Height) << control->Name;
    EXPECT_LE(control->Top + control->Height, form.ClientHeight()) << control->Name;
    above = control;
  }
}

TEST(UFrmAnimateLoomwork, BarsDecideWhichProgressBarsShow) {
  struct Case {
    int bars;
    bool first, second;
  };
  // The cases pin down the edges: 5 behaves like 2, and -1 shows the first bar alone, like 1.
  const Case cases[] = {
      {0, false, false}, {1, true, false}, {2, true, true}, {5, true, true}, {-1, true, false}};
  for (const Case& c : cases) {
    TFrmAnimateLoomwork form(nullptr, c.bars);
    EXPECT_EQ(form.prgAnimate1->Visible, c.first) << c.bars;
    EXPECT_EQ(form.prgAnimate2->Visible, c.second) << c.bars;
  }
}

TEST(UFrmAnimateLoomwork, AnimationPlaysLoomworkAviBelowTheRootElseSpins) {
  ScratchFolder root;
  TFrmAnimateLoomwork form(nullptr, 0);
  // With no override, "src/Avi" is appended directly to GetRootDir(), while an override gets a '/'
  // inserted before it.
  EXPECT_EQ(form.AviDir(), GetRootDir() + "src/Avi");
  form.RootDirOverride = root.Path();
  EXPECT_EQ(form.AviDir(), root.Path() + "/src/Avi");

  form.StartAnimation();  // no file: the spinner, no error
  EXPECT_EQ(form.anmLoomwork->FileName, root.Path() + "/src/Avi/Loomwork.avi");
  EXPECT_TRUE(form.anmLoomwork->Active());
  EXPECT_TRUE(form.anmLoomwork->ShowsSpinner());
  form.StopAnimation();
  EXPECT_FALSE(form.anmLoomwork->Active());

  std::filesystem::create_directories(root.Path() + "/src/Avi");
  // The explicit length 16 keeps the embedded zero bytes, where a plain C-string construction
  // would stop at the first one.
  std::ofstream(root.Path() + "/src/Avi/Loomwork.avi", std::ios::binary)
      << std::string("RIFF\x20\0\0\0AVI LIST", 16);
  form.StartAnimation();
  EXPECT_TRUE(form.anmLoomwork->Playable());
  EXPECT_FALSE(form.anmLoomwork->ShowsSpinner());
  form.StopAnimation();
}

TEST(UFrmAnimateLoomwork, MessagesShowInTheStatusLabelWhileMessagesAreProcessed) {
  TFrmAnimateLoomwork form(nullptr, 0);
  const int designedWidth = form.lblPrg->Width;
  // Narrowing the label first shows that SetMessage restores the designed width as well as setting
  // the caption.
  form.lblPrg->Width = 20;
  form.SetMessage("Datenbank sichern...");
  EXPECT_EQ(form.lblPrg->Caption, "Datenbank sichern...");
  EXPECT_EQ(form.lblPrg->Width, designedWidth);

  // Shown and started, the spinner turns with each processing of messages and is drawn.
  TScriptedInput input;
  TDriverScope scope(input);
  // Two empty scripted steps, matching the two ProcessMessages calls below.
  input.Steps = {[] {}, [] {}};
  // A root with no AVI file forces the spinner, whose frame counter the checks rely on.
  form.RootDirOverride = "/nonexistent-root";
  form.Show();
  form.StartAnimation();
  const int frame = form.anmLoomwork->Frame();
  Application().ProcessMessages();
  Application().ProcessMessages();
  EXPECT_EQ(form.anmLoomwork->Frame(), frame + 2);
  form.SetMessage("Datenbank wiederherstellen...");
  TTextCanvas canvas(24, 30);
  TFormRenderer().RenderForm(canvas, form);
  const std::string text = canvas.Text();
  EXPECT_NE(text.find("Der Vorgang wird"), std::string::npos) << text;
  // The status is sought in pieces because lblPrg wraps its words and may split the message across
  // canvas lines.
  EXPECT_NE(text.find("Datenbank"), std::string::npos) << text;
  EXPECT_NE(text.find("wiederherstellen..."), std::string::npos) << text;
  // Frame() % 4 picks the glyph: at frame 6 the index is 2, so the canvas must contain "( - )".
  const std::string spinner = std::string("( ") + "|/-\\"[form.anmLoomwork->Frame() % 4] + " )";
  EXPECT_NE(text.find(spinner), std::string::npos) << text;
  form.StopAnimation();
  form.Hide();
}

}  // namespace

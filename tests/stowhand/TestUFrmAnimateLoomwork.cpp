#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "../platform/ScratchFolder.h"
#include "Application.h"
#include "FormsRender.h"
#include "FormsScript.h"
#include "GlobalFunctions.h"
#include "UFrmAnimateLoomwork.h"

namespace {

TEST(UFrmAnimateLoomwork, FormAndControls) {
  TFrmAnimateLoomwork form(nullptr, 0);
  EXPECT_EQ(form.BorderStyle, TFormBorderStyle::bsNone);
  EXPECT_FALSE(form.biSystemMenu || form.biMinimize || form.biMaximize);
  EXPECT_EQ(form.FormStyle, TFormStyle::fsStayOnTop);
  EXPECT_EQ(form.ClientWidth(), 164);
  EXPECT_EQ(form.ClientHeight(), 232);
  EXPECT_EQ(form.Width, 164);
  EXPECT_EQ(form.lblDesc->Caption, "Der Vorgang wird ausgeführt ...");
  EXPECT_TRUE(form.lblDesc->Font.Bold);
  EXPECT_EQ(form.lblDesc->Font.Height, 13);
  EXPECT_TRUE(form.lblDesc->WordWrap);
  EXPECT_EQ(form.anmLoomwork->Width, 157);
  EXPECT_EQ(form.anmLoomwork->Height, 111);
  EXPECT_FALSE(form.anmLoomwork->AutoSize);
  EXPECT_EQ(form.anmLoomwork->StopFrame, 9);
  EXPECT_TRUE(form.lblPrg->WordWrap);
  EXPECT_EQ(form.prgAnimate1->Width, 157);
  EXPECT_EQ(form.prgAnimate2->Width, 157);
  EXPECT_LT(form.prgAnimate1->Top, form.prgAnimate2->Top);
  EXPECT_LE(form.prgAnimate2->Top + form.prgAnimate2->Height, 232);
}

TEST(UFrmAnimateLoomwork, BarsDecideWhichProgressBarsShow) {
  struct Case {
    int bars;
    bool first, second;
  };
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
  std::ofstream(root.Path() + "/src/Avi/Loomwork.avi", std::ios::binary)
      << std::string("RIFF\x20\0\0\0AVI LIST", 16);
  form.StartAnimation();
  EXPECT_TRUE(form.anmLoomwork->Playable());
  EXPECT_FALSE(form.anmLoomwork->ShowsSpinner());
  form.StopAnimation();
}

TEST(UFrmAnimateLoomwork, MessagesShowInTheStatusLabelWhileMessagesAreProcessed) {
  TFrmAnimateLoomwork form(nullptr, 0);
  form.lblPrg->Width = 20;
  form.SetMessage("Datenbank sichern...");
  EXPECT_EQ(form.lblPrg->Caption, "Datenbank sichern...");
  EXPECT_EQ(form.lblPrg->Width, 157);

  // Shown and started, the spinner turns with each processing of messages and is drawn.
  TScriptedInput input;
  TDriverScope scope(input);
  input.Steps = {[] {}, [] {}};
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
  EXPECT_NE(text.find("Datenbank"), std::string::npos) << text;
  EXPECT_NE(text.find("wiederherstellen..."), std::string::npos) << text;
  const std::string spinner = std::string("( ") + "|/-\\"[form.anmLoomwork->Frame() % 4] + " )";
  EXPECT_NE(text.find(spinner), std::string::npos) << text;
  form.StopAnimation();
  form.Hide();
}

}  // namespace

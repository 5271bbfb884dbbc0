/*
 * Tests the login dialog TFrmLogin, covering its designed controls and layout, keyboard
 * navigation, modal results, the attempt cycle of SetDatabases, PrepareAttempt and ShowError, the
 * ReadMe link, and its drawing on a text canvas. Tests that type into the form install a
 * TScriptedInput through a TDriverScope before PrepareAttempt, and the queued text, keys and steps
 * are played while WaitForModalResult waits for the form's answer. Each test builds its own form.
 * The ReadMe test also swaps the global shell opener and screen cursor and puts them back.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "framework/GlobalFunctions.h"
#include "framework/UFrmLogin.h"
#include "platform/forms/FormsRender.h"
#include "platform/forms/FormsScript.h"
#include "tests/support/ScratchFolder.h"

namespace {

TEST(UFrmLogin, ControlsCaptionsHintsAndLayout) {
  TFrmLogin form;
  EXPECT_EQ(form.Caption, "Login");
  EXPECT_EQ(form.ClientWidth(), 285);
  EXPECT_EQ(form.ClientHeight(), 193);
  EXPECT_EQ(form.BorderStyle, TFormBorderStyle::bsSingle);
  EXPECT_TRUE(form.biSystemMenu);
  EXPECT_TRUE(form.biMinimize);
  EXPECT_FALSE(form.biMaximize);
  EXPECT_EQ(form.Position, TPosition::poScreenCenter);

  struct Expected {
    const char* name;
    const char* kind;
    const char* caption;
    bool bold;
  };
  // Listed from top to bottom on the form, because the loop compares each control's Top with the
  // one before it.
  const Expected controls[] = {
      {"imgLogin", "TImage", "", false},
      {"lblProduct", "TLabel", "", true},
      {"lblReadMe", "TLabel", "Read Me", false},
      {"lblError", "TLabel", "Username/Passwort falsch bzw. keine Datenbank ausgewählt!", false},
      {"lblUsername", "TLabel", "Username:", true},
      {"txtUsername", "TEdit", "", false},
      {"cmdHlpUser", "TButton", "", false},
      {"lblPassword", "TLabel", "Passwort:", true},
      {"txtPassword", "TEdit", "", false},
      {"cmdHelpPwd", "TButton", "", false},
      {"lblDB", "TLabel", "Datenbank:", true},
      {"cboDB", "TComboBox", "", false},
      {"cmdOk", "TButton", "OK", true},
      {"cmdCancel", "TButton", "Abbruch", true},
  };
  // Starting at -1 lets the first control pass with any Top of -7 or more.
  int previousTop = -1;
  for (const Expected& e : controls) {
    TControl* control = form.FindComponent(e.name);
    ASSERT_NE(control, nullptr) << e.name;
    EXPECT_STREQ(control->ClassName(), e.kind) << e.name;
    EXPECT_EQ(control->Caption, e.caption) << e.name;
    EXPECT_EQ(control->Font.Bold, e.bold) << e.name;
    EXPECT_EQ(control->Font.Name, "MS Sans Serif") << e.name;
    // Only the bold controls have their font height pinned, at 13.
    if (e.bold) {
      EXPECT_EQ(control->Font.Height, 13) << e.name;
    }
    // From top to bottom, inside the client area.
    EXPECT_GE(control->Top, previousTop - 6) << e.name;
    EXPECT_GE(control->Left, 0) << e.name;
    EXPECT_LE(control->Left + control->Width, form.ClientWidth()) << e.name;
    EXPECT_LE(control->Top + control->Height, form.ClientHeight()) << e.name;
    previousTop = control->Top;
  }
  EXPECT_EQ(form.cmdHlpUser->Hint,
            "Bitte geben Sie Ihren Benutzernamen ein. Der Benutzername des initialen "
            "adminstrativen Benutzers lautet  \"opentrusty\"");
  EXPECT_EQ(form.cmdHelpPwd->Hint,
            "Bitte geben Sie Ihr Passwort ein. Das Passwort des initialen adminstrativen "
            "Benutzers lautet  \"opentrusty\"");
  EXPECT_FALSE(form.cmdHlpUser->TabStop);
  EXPECT_FALSE(form.cmdHelpPwd->TabStop);
  EXPECT_EQ(form.txtPassword->PasswordChar, U'*');
  EXPECT_EQ(form.cmdOk->ModalResult, mrOk);
  EXPECT_EQ(form.cmdCancel->ModalResult, mrCancel);
  EXPECT_EQ(form.lblReadMe->Font.Color, clBlue);
  EXPECT_TRUE(form.lblReadMe->Font.Underline);
  EXPECT_EQ(form.lblReadMe->Cursor, crHandPoint);
  EXPECT_EQ(form.lblError->Font.Color, clRed);
  EXPECT_TRUE(form.lblError->WordWrap);
  EXPECT_FALSE(form.lblError->Visible);
  // Only the five controls that take tab stops are listed, numbered 1 and 3 to 6.
  const std::vector<std::pair<TWinControl*, int>> tabOrders = {{form.txtUsername, 1},
                                                               {form.txtPassword, 3},
                                                               {form.cboDB, 4},
                                                               {form.cmdOk, 5},
                                                               {form.cmdCancel, 6}};
  for (const auto& [control, order] : tabOrders)
    EXPECT_EQ(control->TabOrder, order) << control->Name;
}

TEST(UFrmLogin, TabMovesThroughTheBoxesAndButtonsSkippingTheHelpButtons) {
  TFrmLogin form;
  form.SetDatabases({"Standard"});
  form.PrepareAttempt();
  std::vector<std::string> forward, backward;
  // Six presses over five stops, so the sixth name shows the wrap back to txtUsername.
  for (int i = 0; i < 6; ++i) {
    forward.push_back(form.ActiveControl()->Name);
    form.SendKey(TKey::Tab);
  }
  // The sixth Tab above moved focus on past txtUsername, so the backward walk needs focus set back
  // here.
  form.txtUsername->SetFocus();
  for (int i = 0; i < 6; ++i) {
    backward.push_back(form.ActiveControl()->Name);
    form.SendKey(TKey::ShiftTab);
  }
  EXPECT_EQ(forward, (std::vector<std::string>{"txtUsername", "txtPassword", "cboDB", "cmdOk",
                                               "cmdCancel", "txtUsername"}));
  EXPECT_EQ(backward, (std::vector<std::string>{"txtUsername", "cmdCancel", "cmdOk", "cboDB",
                                                "txtPassword", "txtUsername"}));
}

TEST(UFrmLogin, EnterInEachBoxClicksOkCloseEscapeAndCancelAnswerCancel) {
  struct Case {
    const char* focus;
    TKey key;
    TModalResult result;
  };
  const Case cases[] = {
      {"txtUsername", TKey::Enter, mrOk},     {"txtPassword", TKey::Enter, mrOk},
      {"cboDB", TKey::Enter, mrOk},           {"cmdOk", TKey::Space, mrOk},
      {"cmdCancel", TKey::Enter, mrCancel},   {"txtPassword", TKey::Escape, mrCancel},
      {"txtUsername", TKey::Close, mrCancel},
  };
  // A fresh form per case, so the clicks and results of one case cannot leak into the next.
  for (const Case& c : cases) {
    TFrmLogin form;
    form.SetDatabases({"Standard"});
    int okClicks = 0;
    // Counting clicks shows that Enter and Space go through cmdOk's click, not only that the
    // result becomes mrOk.
    form.cmdOk->OnClick = [&](TObject&) { ++okClicks; };
    TScriptedInput input;
    TDriverScope scope(input);
    form.PrepareAttempt();
    // Typed into txtUsername, where PrepareAttempt left the focus, before the step moves it, so
    // the user name holds in cancel cases too.
    input.Text("opentrusty");
    // The step runs while the form waits. It moves the focus and delivers the key through the
    // screen, as a user's key press would.
    input.Steps.push_back([&] {
      static_cast<TWinControl*>(form.FindComponent(c.focus))->SetFocus();
      Screen().DeliverKey(c.key);
    });
    EXPECT_EQ(form.WaitForModalResult(), c.result) << c.focus;
    EXPECT_EQ(okClicks, c.result == mrOk ? 1 : 0) << c.focus;
    EXPECT_EQ(form.UserName(), "opentrusty");
  }
}

// Closing turns an earlier mrOk into mrCancel.
TEST(UFrmLogin, FormCloseAnswersCancelEvenAfterOk) {
  TFrmLogin form;
  form.Show();
  form.ModalResult = mrOk;
  form.Close();
  EXPECT_EQ(form.ModalResult, mrCancel);
  EXPECT_FALSE(form.Visible);
}

TEST(UFrmLogin, AttemptsReadTheBoxesAndTheSelectedDatabase) {
  TFrmLogin form;
  form.SetDatabases({"Mandant A", "Mandant B"});
  EXPECT_EQ(form.SelectedIndex(), 0);
  EXPECT_EQ(form.SelectedDatabase(), "Mandant A");
  // The error is shown here so the next call can prove that SetDatabases hides it and replaces the
  // list.
  form.ShowError(true);
  form.SetDatabases({"Standard"});
  EXPECT_FALSE(form.lblError->Visible);
  EXPECT_EQ(form.cboDB->Items, (std::vector<std::string>{"Standard"}));

  form.SetDatabases({"Mandant A", "Mandant B"});
  TScriptedInput input;
  TDriverScope scope(input);
  // First attempt: wrong password; the error shows; the second attempt starts empty.
  form.PrepareAttempt();
  input.Text("admin");
  input.Keys({TKey::Tab});
  input.Text("falsch");
  input.Keys({TKey::Enter});
  // ASSERT, because the checks below read what this attempt typed.
  ASSERT_EQ(form.WaitForModalResult(), mrOk);
  EXPECT_EQ(form.UserName(), "admin");
  EXPECT_EQ(form.Password(), "falsch");
  // Shown as the caller would after a refused login, to check that the next PrepareAttempt keeps
  // it.
  form.ShowError(true);

  // PrepareAttempt empties both boxes, resets ModalResult to mrNone and puts focus on txtUsername,
  // but leaves the error visible.
  form.PrepareAttempt();
  EXPECT_EQ(form.UserName(), "");
  EXPECT_EQ(form.Password(), "");
  EXPECT_EQ(form.ModalResult, mrNone);
  EXPECT_EQ(form.ActiveControl(), form.txtUsername);
  EXPECT_TRUE(form.lblError->Visible);
  input.Text("admin");
  input.Keys({TKey::Tab});
  input.Text("geheim");
  // Tab reaches cboDB, Down moves the selection from index 0 to 1, and Enter ends the attempt.
  input.Keys({TKey::Tab, TKey::Down, TKey::Enter});
  ASSERT_EQ(form.WaitForModalResult(), mrOk);
  EXPECT_EQ(form.Password(), "geheim");
  EXPECT_EQ(form.SelectedIndex(), 1);
  EXPECT_EQ(form.SelectedDatabase(), "Mandant B");
}

TEST(UFrmLogin, ReadMeShowsOnlyWhenTheFileIsInTheRootAndOpensIt) {
  ScratchFolder root;
  // The first pass runs without the file; the second pass creates it first.
  for (bool exists : {false, true}) {
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // form is shown.
    if (exists) std::ofstream(root.File("ReadMe.txt")) << "Hinweise";
    TFrmLogin form;
    // Set before Show, since visibility is checked when the form shows.
    form.RootDirOverride = root.Path();
    form.Show();
    EXPECT_EQ(form.lblReadMe->Visible, exists);
  }
  TFrmLogin form;
  // Without an override, RootDir falls back to GetRootDir.
  EXPECT_EQ(form.RootDir(), GetRootDir());
  form.RootDirOverride = root.Path();
  EXPECT_EQ(form.ReadMeFile(), root.Path() + "/ReadMe.txt");

  std::vector<std::string> opened;
  TCursor during = crDefault;
  SetShellOpener([&](const std::string& file, const std::string& folder) {
    opened.push_back(folder + file);
    // The cursor is recorded while the file opens, to show the hourglass is up during the open.
    during = Screen().Cursor;
    return true;
  });
  Screen().Cursor = crHandPoint;
  form.lblReadMe->Click();
  // Reset before the captured locals go out of scope.
  SetShellOpener({});
  EXPECT_EQ(opened, (std::vector<std::string>{root.Path() + "/ReadMe.txt"}));
  EXPECT_EQ(during, crHourGlass);
  // After the click, the cursor before it is back.
  EXPECT_EQ(Screen().Cursor, crHandPoint);
  Screen().Cursor = crDefault;
}

TEST(UFrmLogin, TerminalDrawingShowsPasswordStarsAndTheError) {
  TFrmLogin form;
  form.SetDatabases({"Standard"});
  form.Left = 0;
  form.Top = 0;
  // poDesigned with Left and Top 0 puts the form at the canvas origin instead of centering it.
  form.Position = TPosition::poDesigned;
  form.PrepareAttempt();
  form.SendText("opentrusty");
  form.SendKey(TKey::Tab);
  form.SendText("geheim");
  form.ShowError(true);
  // 20 rows by 44 columns. The error label wraps in this width, so only its first part is searched
  // below.
  TTextCanvas canvas(20, 44);
  TFormRenderer().RenderForm(canvas, form);
  const std::string text = canvas.Text();
  EXPECT_NE(text.find("─ Login ─"), std::string::npos);
  EXPECT_NE(text.find("Username:  [opentrusty"), std::string::npos) << text;
  EXPECT_NE(text.find("Passwort:  [******  "), std::string::npos) << text;
  // Only stars show for the password, never its text.
  EXPECT_EQ(text.find("geheim"), std::string::npos);
  EXPECT_NE(text.find("Datenbank: [Standard"), std::string::npos) << text;
  EXPECT_NE(text.find("Username/Passwort falsch bzw. keine"), std::string::npos) << text;
  EXPECT_NE(text.find("< OK >"), std::string::npos);
  EXPECT_NE(text.find("< Abbruch >"), std::string::npos);

  // The status line shows the hint of the help button beside the focused box.
  TTextCanvas screen(24, 300);
  TFormRenderer().RenderScreen(screen);
  // Row 23 is the last of 24, the status line. Focus is still on txtPassword after the Tab, so it
  // shows cmdHelpPwd's hint.
  EXPECT_EQ(screen.Line(23), form.cmdHelpPwd->Hint);
  form.cboDB->SetFocus();
  TFormRenderer().RenderScreen(screen);
  // Focus on cboDB shows a key line instead of a help hint, and only its first ten characters are
  // checked.
  EXPECT_EQ(screen.Line(23).substr(0, 10), "Tab: Feld ");
}

}  // namespace

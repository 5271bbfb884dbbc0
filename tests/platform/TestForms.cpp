/*
 * Tests the form toolkit without a real screen: TTestForm builds one form with each kind of
 * control, and keys and text are fed in through the form or the Screen. Focus follows tab stops in
 * TabOrder, descends into group boxes and the active tab sheet, and skips hidden, disabled or
 * non-stop controls. Modal loops, dialogs and message boxes ask whatever input driver a
 * TDriverScope has installed. That driver is a TScriptedInput that runs queued steps one per turn
 * and records messages and dialogs. With no driver installed, modal calls and dialogs end as
 * cancelled. Tests that change shared state, such as the screen size, application title or shell
 * opener, set it back before they end.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/base/Exceptions.h"
#include "platform/forms/Forms.h"
#include "platform/forms/FormsScript.h"
#include "platform/os/Application.h"
#include "tests/support/ScratchFolder.h"

namespace {

// A form with one of each kind of control: edits, a group of radio buttons, a check box, a
// group box holding a combo box and a time editor, a page control with two sheets, and OK and
// cancel buttons (OK the default button).
class TTestForm : public TForm {
 public:
  // TabOrder values are per parent: combo and time are ordered 0 and 1 inside the group, which
  // sits at 5 on the form. Help has TabOrder 7 but TabStop false, so tab passes from the page
  // control straight to ok (8). onSheet2 lives on the second sheet, which is not the active page
  // at first. OK is the default button and cancel the cancel button, which the Enter and Escape
  // tests rely on.
  TTestForm() : TForm("TestForm") {
    Caption = "Test";
    BorderStyle = TFormBorderStyle::bsSingle;
    SetClientSize(300, 240);
    name = Add<TEdit>("name");
    name->SetBounds(10, 10, 140, 21);
    name->TabOrder = 0;
    secret = Add<TEdit>("secret");
    secret->SetBounds(10, 36, 140, 21);
    secret->PasswordChar = U'*';
    secret->TabOrder = 1;
    radioA = Add<TRadioButton>("radioA");
    radioA->SetBounds(10, 60, 100, 17);
    radioA->TabOrder = 2;
    radioB = Add<TRadioButton>("radioB");
    radioB->SetBounds(110, 60, 100, 17);
    radioB->TabOrder = 3;
    check = Add<TCheckBox>("check");
    check->SetBounds(10, 84, 100, 17);
    check->TabOrder = 4;
    group = Add<TGroupBox>("group");
    group->SetBounds(10, 104, 280, 40);
    group->TabOrder = 5;
    combo = Add<TComboBox>("combo", group);
    combo->SetBounds(8, 14, 100, 21);
    combo->Items = {"Alpha", "Beta", "Gamma"};
    combo->TabOrder = 0;
    time = Add<TTimeEdit>("time", group);
    time->SetBounds(120, 14, 50, 21);
    time->TabOrder = 1;
    pages = Add<TPageControl>("pages");
    pages->SetBounds(10, 150, 280, 50);
    pages->TabOrder = 6;
    sheet1 = Add<TTabSheet>("sheet1", pages);
    sheet1->Caption = "Eins";
    sheet2 = Add<TTabSheet>("sheet2", pages);
    sheet2->Caption = "Zwei";
    onSheet2 = Add<TEdit>("onSheet2", sheet2);
    onSheet2->SetBounds(4, 4, 80, 21);
    ok = Add<TButton>("ok");
    ok->SetBounds(100, 210, 75, 25);
    ok->Caption = "OK";
    ok->ModalResult = mrOk;
    ok->Default = true;
    ok->TabOrder = 8;
    cancel = Add<TButton>("cancel");
    cancel->SetBounds(180, 210, 75, 25);
    cancel->Caption = "Abbrechen";
    cancel->ModalResult = mrCancel;
    cancel->Cancel = true;
    cancel->TabOrder = 9;
    help = Add<TButton>("help");
    help->TabStop = false;
    help->TabOrder = 7;
  }
  TEdit *name, *secret, *onSheet2;
  TRadioButton *radioA, *radioB;
  TCheckBox* check;
  TGroupBox* group;
  TComboBox* combo;
  TTimeEdit* time;
  TPageControl* pages;
  TTabSheet *sheet1, *sheet2;
  TButton *ok, *cancel, *help;
};

// Records the focused control's name before each key, so the first entry is where focus started
// and "-" marks a moment with no focus.
std::vector<std::string> FocusWalk(TForm& form, TKey key, int steps) {
  std::vector<std::string> names;
  for (int i = 0; i < steps; ++i) {
    names.push_back(form.ActiveControl() != nullptr ? form.ActiveControl()->Name : "-");
    form.SendKey(key);
  }
  return names;
}

// The first walk also shows that the page control itself is a stop, that only sheet1's controls
// count while it is active, and that focus wraps from cancel back to name.
TEST(Forms, TabVisitsTabStopsInOrderThroughContainersAndWraps) {
  TTestForm form;
  form.Show();
  // Radio group: only the first of an unchecked group is a stop; the help button has none.
  EXPECT_EQ(FocusWalk(form, TKey::Tab, 10),
            (std::vector<std::string>{"name", "secret", "radioA", "check", "combo", "time", "pages",
                                      "ok", "cancel", "name"}));
  form.radioB->SetChecked(true);
  form.pages->SetActivePage(form.sheet2);
  form.group->Enabled = false;
  form.FocusControl(form.name);
  // After checking radioB, activating sheet2 and disabling the group, the reverse walk skips combo
  // and time and stops on radioB. It reaches onSheet2 before the page control because forward
  // order visits the page control first and then its active sheet.
  EXPECT_EQ(FocusWalk(form, TKey::ShiftTab, 8),
            (std::vector<std::string>{"name", "cancel", "ok", "onSheet2", "pages", "check",
                                      "radioB", "secret"}));
}

// With name hidden, Show falls back to the next stop. Focusing a hidden or disabled control, or
// one on an inactive sheet, throws EPlain instead of being ignored.
TEST(Forms, ShowFocusesTheFirstStopAndFocusRefusesHiddenOrDisabledControls) {
  TTestForm form;
  form.name->Visible = false;
  form.Show();
  EXPECT_EQ(form.ActiveControl(), form.secret);
  EXPECT_THROW(form.FocusControl(form.name), EPlain);
  form.check->Enabled = false;
  EXPECT_THROW(form.check->SetFocus(), EPlain);
  EXPECT_THROW(form.onSheet2->SetFocus(), EPlain);  // its sheet is not the active page
  form.pages->SetActivePageIndex(1);
  form.onSheet2->SetFocus();
  EXPECT_TRUE(form.onSheet2->Focused());
  // Leaving the page takes the focus to the page control.
  form.pages->SetActivePageIndex(0);
  // Switching away from the sheet that held the focus hands it to the page control rather than
  // leaving it on a hidden edit.
  EXPECT_EQ(form.ActiveControl(), form.pages);
}

TEST(Forms, KeysReachTheFocusedControl) {
  TTestForm form;
  form.Show();
  std::vector<std::string> changes;
  form.name->OnChange = [&](TObject&) { changes.push_back(form.name->Text()); };
  // Traces the edit buffer: "Ä", "Äb", Left puts the caret before b, x gives "Äxb", Backspace
  // removes the x, End and Space give "Äb ". The caret moves by whole characters even across the
  // umlaut. OnChange fires once per change of text, not on caret moves, giving five entries.
  form.SendText("Äb");
  form.SendKey(TKey::Left);
  form.SendChar(U'x');
  form.SendKey(TKey::Backspace);
  form.SendKey(TKey::End);
  form.SendKey(TKey::Space);
  EXPECT_EQ(form.name->Text(), "Äb ");
  EXPECT_EQ(changes, (std::vector<std::string>{"Ä", "Äb", "Äxb", "Äb", "Äb "}));

  form.secret->SetFocus();
  form.SendText("geheim");
  EXPECT_EQ(form.secret->Text(), "geheim");
  // Text keeps the typed characters while DisplayText shows one PasswordChar per character.
  EXPECT_EQ(form.secret->DisplayText(), "******");

  form.check->SetFocus();
  int clicks = 0;
  form.check->OnClick = [&](TObject&) { ++clicks; };
  form.SendKey(TKey::Space);
  EXPECT_TRUE(form.check->Checked());
  form.SendKey(TKey::Space);
  EXPECT_FALSE(form.check->Checked());
  EXPECT_EQ(clicks, 2);

  form.radioA->SetFocus();
  form.SendKey(TKey::Space);
  EXPECT_TRUE(form.radioA->Checked());
  form.SendKey(TKey::Down);  // moves focus and check to the group's next button
  EXPECT_TRUE(form.radioB->Checked());
  EXPECT_FALSE(form.radioA->Checked());
  EXPECT_TRUE(form.radioB->Focused());

  form.combo->SetFocus();
  int comboChanges = 0;
  form.combo->OnChange = [&](TObject&) { ++comboChanges; };
  form.SendKey(TKey::Down);
  EXPECT_EQ(form.combo->Text(), "Alpha");
  form.SendKey(TKey::Down);
  form.SendKey(TKey::Down);
  form.SendKey(TKey::Down);  // stays on the last
  EXPECT_EQ(form.combo->ItemIndex(), 2);
  form.SendChar(U'b');
  EXPECT_EQ(form.combo->Text(), "Beta");
  form.SendKey(TKey::Up);
  EXPECT_EQ(form.combo->Text(), "Alpha");
  // From no selection the first Down picks Alpha, two more reach Gamma, and the fourth Down at the
  // end changes nothing. Typing 'b' jumps to Beta and Up goes back to Alpha, so 1 + 1 + 1 + 0 + 1
  // + 1 = 5 changes. Index 3 is past the three items.
  EXPECT_EQ(comboChanges, 5);
  EXPECT_THROW(form.combo->SetItemIndex(3), EListError);

  form.pages->SetFocus();
  form.SendKey(TKey::Right);
  EXPECT_EQ(form.pages->ActivePage(), form.sheet2);
  // From the last sheet CtrlTab wraps to the first.
  form.SendKey(TKey::CtrlTab);
  EXPECT_EQ(form.pages->ActivePageIndex(), 0);
}

// Each case uses a fresh form so the caret starts in the hour field. Digits fill hour then minute
// and are refused where they cannot form a valid time. Up steps the field under the caret,
// wrapping within it without carrying into the other field.
TEST(Forms, TimeEditorTakesDigitsAndSteps) {
  struct Case {
    const char* typed;
    int ups;  // Up presses after typing, at the caret's field
    const char* text;
  };
  const Case cases[] = {
      {"1430", 0, "14:30"}, {"2359", 1, "23:00"},  // minute 59 + 1 wraps to 00
      {"9", 0, "00:00"},    {"27", 0, "20:00"},    // 9 and then 7 cannot start or follow a 2
      {"0", 2, "02:00"},
  };
  for (const Case& c : cases) {
    TTestForm form;
    form.Show();
    form.time->SetFocus();
    form.SendText(c.typed);
    for (int i = 0; i < c.ups; ++i) form.SendKey(TKey::Up);
    EXPECT_EQ(form.time->Text(), c.text) << c.typed;
  }
  TTimeEdit edit("t");
  // SetTime drops the whole-day part and the seconds, so Text and Time keep only hours and minutes
  // of the time of day.
  edit.SetTime(45000.0 + (7 * 60 + 5) / 1440.0 + 30 / 86400.0);  // 07:05:30 on some day
  EXPECT_EQ(edit.Text(), "07:05");
  EXPECT_DOUBLE_EQ(edit.Time(), (7 * 60 + 5) / 1440.0);
}

// Each case installs a scripted driver whose single step focuses a control and delivers one key
// while ShowModal waits. ShowModal must return the result and leave the form hidden.
TEST(Forms, EnterEscapeAndTheModalResult) {
  struct Case {
    const char* focus;
    TKey key;
    TModalResult result;
  };
  const Case cases[] = {
      {"name", TKey::Enter, mrOk},        // the default button
      {"cancel", TKey::Enter, mrCancel},  // a focused button is clicked itself
      {"cancel", TKey::Space, mrCancel}, {"name", TKey::Escape, mrCancel},  // the cancel button
      {"name", TKey::Close, mrCancel},  // the window's close button
  };
  for (const Case& c : cases) {
    TTestForm form;
    TScriptedInput input;
    TDriverScope scope(input);
    input.Steps.push_back([&] {
      static_cast<TWinControl*>(form.FindComponent(c.focus))->SetFocus();
      Screen().DeliverKey(c.key);
    });
    EXPECT_EQ(form.ShowModal(), c.result) << c.focus;
    EXPECT_FALSE(form.Visible);
  }
}

// The handler sees each character before the edit does and may replace it or set it to 0 to
// swallow it. Swallowing Enter (13) keeps the default button from being clicked, so ModalResult
// stays mrNone.
TEST(Forms, KeyPressHandlerSeesEnterFirstAndCanSwallowIt) {
  TTestForm form;
  form.Show();
  std::vector<char32_t> seen;
  form.name->OnKeyPress = [&](TObject&, char32_t& key) {
    seen.push_back(key);
    if (key == U'x' || key == 13) key = 0;
    if (key == U'a') key = U'A';
  };
  form.SendText("axb");
  form.SendKey(TKey::Enter);
  EXPECT_EQ(form.name->Text(), "Ab");
  EXPECT_EQ(form.ModalResult, mrNone);
  EXPECT_EQ(seen, (std::vector<char32_t>{U'a', U'x', U'b', 13}));
}

// Steps run one per turn of the modal loop. The first OnClose sets caNone, so Escape leaves the
// form open, and the typed name then closes it through Enter on the default button. ShowModal must
// return after the fourth turn, so the step that fails the test is never run.
TEST(Forms, ShowModalWaitsForTheResultAndOnCloseCanRefuse) {
  TTestForm form;
  TScriptedInput input;
  TDriverScope scope(input);
  int closes = 0;
  form.OnClose = [&](TObject&, TCloseAction& action) {
    if (++closes == 1) action = TCloseAction::caNone;
  };
  input.Steps.push_back([] {});
  input.Keys({TKey::Escape});  // refused by OnClose
  input.Text("Name");
  input.Keys({TKey::Enter});
  input.Steps.push_back([] { FAIL() << "the form should be closed"; });
  EXPECT_EQ(form.ShowModal(), mrOk);
  EXPECT_EQ(closes, 2);
  EXPECT_EQ(form.name->Text(), "Name");
  EXPECT_EQ(input.Turns, 4);
}

// Running out of script counts as cancel but keeps whatever the steps already typed. A modeless
// form left waiting goes through the normal close path, so OnClose still runs.
TEST(Forms, WithoutInputShowModalAndWaitingEndAsCancel) {
  {
    TTestForm form;
    EXPECT_EQ(form.ShowModal(), mrCancel);  // no driver at all
  }
  {
    TTestForm form;
    TScriptedInput input;
    TDriverScope scope(input);
    input.Text("abc");
    EXPECT_EQ(form.ShowModal(), mrCancel);  // the script ran out
    EXPECT_EQ(form.name->Text(), "abc");
  }
  {
    // A modeless form waiting for its answer: running out of input closes it.
    TTestForm form;
    TScriptedInput input;
    TDriverScope scope(input);
    bool closed = false;
    form.OnClose = [&](TObject&, TCloseAction&) { closed = true; };
    form.Show();
    EXPECT_EQ(form.WaitForModalResult(), mrCancel);
    EXPECT_TRUE(closed);
    EXPECT_FALSE(form.Visible);
  }
}

// Each ProcessMessages call gives the driver a turn. A modeless form gets its ModalResult from the
// default button but is not hidden by it.
TEST(Forms, ProcessMessagesServesAModelessFormThroughTheDriver) {
  TTestForm form;
  TScriptedInput input;
  TDriverScope scope(input);
  form.Show();
  input.Text("x");
  input.Keys({TKey::Enter});
  while (form.ModalResult == mrNone) Application().ProcessMessages();
  EXPECT_EQ(form.ModalResult, mrOk);
  EXPECT_TRUE(form.Visible);  // a modeless form stays shown
  EXPECT_EQ(form.name->Text(), "x");
}

// Enter with name focused clicks ok, whose EPlain message is shown in a message box recorded by
// the driver. EAbort from cancel is swallowed without a message. The title is shared application
// state and is cleared at the end.
TEST(Forms, HandlerExceptionsGoToTheMessageBoxSilentAbortsNot) {
  TTestForm form;
  TScriptedInput input;
  TDriverScope scope(input);
  ApplicationTitle() = "Titel";
  form.ok->OnClick = [](TObject&) { throw EPlain("Es wurde keine Datei angegeben"); };
  form.cancel->OnClick = [](TObject&) { throw EAbort(); };
  form.Show();
  Screen().DeliverKey(TKey::Enter);
  form.cancel->SetFocus();
  Screen().DeliverKey(TKey::Enter);
  EXPECT_EQ(input.Messages, (std::vector<std::string>{"Es wurde keine Datei angegeben"}));
  ApplicationTitle().clear();
}

// Path answers are used in order by the dialogs: a string accepts and sets FileName, nullopt
// cancels and keeps the old FileName. Every dialog shown and every message text is recorded, in
// order.
TEST(Forms, DialogsAndMessageBoxesAskTheDriver) {
  TOpenDialog open;
  open.Filter = "*.bak|*.bak";
  EXPECT_FALSE(open.Execute());  // no driver: cancelled
  EXPECT_EQ(MessageBox("Frage?", "", MB_YESNO), IDYES);

  TScriptedInput input;
  TDriverScope scope(input);
  input.PathAnswers = {std::string("/srv/b.bak"), std::nullopt};
  input.MessageAnswers = {IDNO};
  EXPECT_TRUE(open.Execute());
  EXPECT_EQ(open.FileName, "/srv/b.bak");
  TSaveDialog save;
  save.FileName = "alt.bak";
  EXPECT_FALSE(save.Execute());
  EXPECT_EQ(save.FileName, "alt.bak");
  ASSERT_EQ(input.Dialogs.size(), 2u);
  EXPECT_FALSE(input.Dialogs[0]->IsSave());
  EXPECT_TRUE(input.Dialogs[1]->IsSave());
  EXPECT_EQ(MessageBox("Löschen?", "Frage", MB_YESNO), IDNO);
  ShowMessage("Fertig");
  EXPECT_EQ(input.Messages, (std::vector<std::string>{"Löschen?", "Fertig"}));
}

// A stay-on-top form is listed after a normal one even though it was shown first. Centring uses
// the outer size, frame included, not the 300 by 240 client area.
TEST(Forms, ScreenOrderPositionAndCursor) {
  TTestForm main;
  TTestForm top;
  top.FormStyle = TFormStyle::fsStayOnTop;
  top.Position = TPosition::poScreenCenter;
  Screen().Width = 1000;
  Screen().Height = 700;
  top.Show();
  main.Show();
  EXPECT_EQ(Screen().Forms(), (std::vector<TForm*>{&main, &top}));
  EXPECT_EQ(top.Left, (1000 - top.Width) / 2);
  EXPECT_EQ(top.Top, (700 - top.Height) / 2);
  // The client area the form was given, and a frame around it that the centring counts.
  EXPECT_EQ(top.ClientWidth(), 300);
  EXPECT_EQ(top.ClientHeight(), 240);
  EXPECT_GT(top.Width, top.ClientWidth());
  EXPECT_GT(top.Height, top.ClientHeight());
  top.Hide();
  EXPECT_EQ(Screen().Forms(), (std::vector<TForm*>{&main}));
  {
    TCursorGuard busy(crHourGlass);
    EXPECT_EQ(Screen().Cursor, crHourGlass);
  }
  EXPECT_EQ(Screen().Cursor, crDefault);
  // Screen is shared process state, so the size is set back after the test.
  Screen().Width = 1024;
  Screen().Height = 768;
}

// a.avi starts with a RIFF header of type AVI, while b.avi holds plain text. Play makes the
// animation active in every case, and only a readable file counts as playable. After three ticks
// the played file has wrapped at stop frame 3 and stands on frame 1. The spinner frame is not
// bounded by StopFrame and reaches 4.
TEST(Forms, AnimationPlaysAnAviFileElseSpins) {
  ScratchFolder folder;
  {
    std::ofstream avi(folder.File("a.avi"), std::ios::binary);
    avi << std::string("RIFF\x10\0\0\0AVI LIST", 16);
    std::ofstream other(folder.File("b.avi"), std::ios::binary);
    other << "not a video";
  }
  struct Case {
    std::string file;
    bool playable;
  };
  const Case cases[] = {{folder.File("a.avi"), true},
                        {folder.File("b.avi"), false},
                        {folder.File("missing.avi"), false},
                        {"", false}};
  for (const Case& c : cases) {
    TAnimate animation("anm");
    animation.StopFrame = 3;
    animation.FileName = c.file;
    animation.Play();
    EXPECT_TRUE(animation.Active());
    EXPECT_EQ(animation.Playable(), c.playable) << c.file;
    EXPECT_EQ(animation.ShowsSpinner(), !c.playable) << c.file;
    for (int i = 0; i < 3; ++i) animation.Tick();
    // A played file loops over its frames up to the stop frame.
    EXPECT_EQ(animation.Frame(), c.playable ? 1 : 4);
    animation.Stop();
    EXPECT_FALSE(animation.ShowsSpinner());
  }
}

// The replacement receives the file and the folder separately. Passing an empty function
// afterwards removes it so later tests do not call a lambda holding a dead reference.
TEST(Forms, ShellOpenCanBeReplaced) {
  std::vector<std::string> calls;
  SetShellOpener([&](const std::string& file, const std::string& folder) {
    calls.push_back(folder + "|" + file);
    return true;
  });
  EXPECT_TRUE(ShellExecuteOpen("ReadMe.txt", "/opt/qm/"));
  SetShellOpener({});
  EXPECT_EQ(calls, (std::vector<std::string>{"/opt/qm/|ReadMe.txt"}));
}

}  // namespace

// Stowhand's main window as a model: its controls, the default paths of the two operations, the
// file dialogs, Start with the progress form (backups and restores against the private MariaDB
// through the SQL Server stand-in, on a scratch installation root), and loading and saving the
// weekly plan.
//
// Input comes from a scripted driver. Start processes the pending messages once before the
// operation, which plays the next scripted step: the tests use that step to look at the screen
// while the progress form is up.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "backup/CDbTransIniConst.h"
#include "backup/CDbTransManaging.h"
#include "framework/CAppManaging.h"
#include "platform/base/Clock.h"
#include "platform/base/FormatSettings.h"
#include "platform/base/ScopeGuard.h"
#include "platform/forms/FormsRender.h"
#include "platform/forms/FormsScript.h"
#include "platform/os/Application.h"
#include "stowhand/UFrmAnimateLoomwork.h"
#include "stowhand/UFrmDBBackupRestore.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/ScratchInstallation.h"
#include "tests/support/TestDatabase.h"

namespace fs = std::filesystem;

namespace {

// The progress form on the screen, nullptr when none is shown.
TFrmAnimateLoomwork* ShownProgressForm() {
  for (TForm* form : Screen().Forms()) {
    if (auto* progress = dynamic_cast<TFrmAnimateLoomwork*>(form)) return progress;
  }
  return nullptr;
}

// Also notes how many forms were on the screen when a message box came up.
class RecordingInput : public TScriptedInput {
 public:
  int MessageBox(const std::string& text, const std::string& caption, int flags) override {
    FormsAtMessage.push_back(static_cast<int>(Screen().Forms().size()));
    Captions.push_back(caption);
    return TScriptedInput::MessageBox(text, caption, flags);
  }
  std::vector<int> FormsAtMessage;
  std::vector<std::string> Captions;
};

// Runs the statements of the engine and notes what the screen showed while each ran.
class RecordingTransMgr : public CDbTransMgr {
 public:
  using CDbTransMgr::CDbTransMgr;
  void ExecSQL(const std::string& sql, int connId) override {
    TFrmAnimateLoomwork* progress = ShownProgressForm();
    Seen.push_back(progress != nullptr ? progress->lblPrg->Caption : std::string("-"));
    CDbTransMgr::ExecSQL(sql, connId);
  }
  std::vector<std::string> Seen;
};

// Notes the service calls around the writing of the plan, with the plan file as it was then.
class PlanWindow : public TFrmDBBackupRestore {
 public:
  using TFrmDBBackupRestore::TFrmDBBackupRestore;
  std::vector<std::string> Calls;

 protected:
  void StopPlanServices() override { Calls.push_back("stop:" + PlanNow()); }
  void StartPlanServices() override { Calls.push_back("start:" + PlanNow()); }

 private:
  std::string PlanNow() const { return ReadTextFile(TransMgr().GetPlanIniPath()); }
};

class DBBackupRestoreWindow : public ::testing::Test {
 protected:
  void SetUp() override { WriteTrans(root_.File("plan.ini")); }
  void TearDown() override {
    ResetClock();
    Screen().Cursor = crDefault;
  }

  void WriteTrans(const std::string& planPath, const std::string& backupDefault = "/s/db.bak",
                  const std::string& restoreDefault = "/r/db.bak") {
    WriteTextFile(root_.File("bin/config/qmDBTrans.ini"),
                  "[BACKUP]\nDEFAULTFILE=" + backupDefault + "\n[RESTORE]\nDEFAULTFILE=" +
                      restoreDefault + "\n[PLAN]\nINIPATH=" + planPath + "\n[SERVICES]\nCOUNT=0\n");
  }
  std::string Root() const { return root_.Path() + "/"; }
  std::string Plan() const { return root_.File("plan.ini"); }

  // A key for the focused-or-given control, as the message loop hands it over.
  static void Press(TWinControl& control, TKey key = TKey::Enter) {
    control.SetFocus();
    Screen().DeliverKey(key);
  }
  // Plays the scripted steps (each processing of messages takes one).
  static void Play(RecordingInput& input) {
    while (!input.Steps.empty()) Application().ProcessMessages();
  }

  ScratchInstallation root_;
};

TEST_F(DBBackupRestoreWindow, ControlsAndTheirStartState) {
  TFrmDBBackupRestore form(Root());
  EXPECT_EQ(form.Caption, "Datenbank sichern/wiederherstellen");
  // The window's own size is part of its design; the controls' places are checked by relation.
  EXPECT_EQ(form.Width, 497);
  EXPECT_EQ(form.Height, 348);

  struct Expected {
    const char* Name;
    const char* Kind;
    const char* Parent;
    const char* Caption;
  };
  const Expected controls[] = {
      {"Label1", "TLabel", "FrmDBBackupRestore",
       "HINWEIS: Dieses Tool funktioniert unter Windows Vista nur dann in vollem Umfang, wenn es "
       "explizit als Administrator ausgeführt wird."},
      {"pcBackupRestore", "TPageControl", "FrmDBBackupRestore", ""},
      {"tsBackupRestore", "TTabSheet", "pcBackupRestore", "Datenbank sichern / wiederherstellen"},
      {"pnlBackupRestore", "TPanel", "tsBackupRestore", " Datenbank sichern / wiederherstellen"},
      {"rdbBackup", "TRadioButton", "tsBackupRestore", "Datenbank sichern"},
      {"rdbRestore", "TRadioButton", "tsBackupRestore", "Datenbank wiederherstellen"},
      {"lblPath", "TLabel", "tsBackupRestore", "Sichern nach / Wiederherstellen von:"},
      {"txtPath", "TEdit", "tsBackupRestore", ""},
      {"cmdSearchPath", "TButton", "tsBackupRestore", ""},
      {"cmdStart", "TButton", "tsBackupRestore", "Start"},
      {"tsBackupPlan", "TTabSheet", "pcBackupRestore", "Sicherungsplanung"},
      {"pnlBackupPlan", "TPanel", "tsBackupPlan", " Automatische Datenbanksicherung"},
      {"chkAutoBackupActive", "TCheckBox", "tsBackupPlan", "Automatische Sicherung aktivieren"},
      {"grpBackupPlan", "TGroupBox", "tsBackupPlan", "Sicherungplanung"},
      {"lblBackupFile", "TLabel", "grpBackupPlan", "Name der Sicherungsdateien"},
      {"txtBackupFile", "TEdit", "grpBackupPlan", ""},
      {"cmdBackupFileSearch", "TButton", "grpBackupPlan", ""},
      {"lblBackupTime", "TLabel", "grpBackupPlan", "Uhrzeit der Sicherung"},
      {"txtBackupTime", "TTimeEdit", "grpBackupPlan", ""},
      {"lblBackupTimeDesc", "TLabel", "grpBackupPlan", "Uhr"},
      {"lblBackupDays", "TLabel", "grpBackupPlan", "An folgenden Wochentagen:"},
      {"chkBackupDayMo", "TCheckBox", "grpBackupPlan", "Mo"},
      {"chkBackupDayTu", "TCheckBox", "grpBackupPlan", "Di"},
      {"chkBackupDayWe", "TCheckBox", "grpBackupPlan", "Mi"},
      {"chkBackupDayTh", "TCheckBox", "grpBackupPlan", "Do"},
      {"chkBackupDayFr", "TCheckBox", "grpBackupPlan", "Fr"},
      {"chkBackupDaySa", "TCheckBox", "grpBackupPlan", "Sa"},
      {"chkBackupDaySu", "TCheckBox", "grpBackupPlan", "So"},
      {"cmdBackupPlanSave", "TButton", "grpBackupPlan", "Speichern"},
  };
  for (const Expected& e : controls) {
    TControl* control = form.FindComponent(e.Name);
    ASSERT_NE(control, nullptr) << e.Name;
    EXPECT_STREQ(control->ClassName(), e.Kind) << e.Name;
    ASSERT_NE(control->Parent(), nullptr) << e.Name;
    EXPECT_EQ(control->Parent()->Name, e.Parent) << e.Name;
    EXPECT_EQ(control->Caption, e.Caption) << e.Name;
    // Every control lies inside its parent.
    const TControl* parent = control->Parent();
    const int parentWidth = parent == &form ? form.ClientWidth() : parent->Width;
    const int parentHeight = parent == &form ? form.ClientHeight() : parent->Height;
    EXPECT_GE(control->Left, 0) << e.Name;
    EXPECT_GE(control->Top, 0) << e.Name;
    EXPECT_LE(control->Left + control->Width, parentWidth) << e.Name;
    EXPECT_LE(control->Top + control->Height, parentHeight) << e.Name;
  }

  EXPECT_TRUE(form.Label1->WordWrap);
  EXPECT_EQ(form.Label1->Font.Height, 13);
  EXPECT_EQ(form.pcBackupRestore->Anchors, akLeft | akTop | akRight | akBottom);
  EXPECT_EQ(form.pcBackupRestore->ActivePage(), form.tsBackupRestore);
  EXPECT_TRUE(form.pnlBackupRestore->Font.Bold);
  EXPECT_TRUE(form.pnlBackupPlan->Font.Bold);
  EXPECT_TRUE(form.rdbBackup->Checked());
  EXPECT_FALSE(form.rdbRestore->Checked());
  EXPECT_FALSE(form.txtPath->Enabled);
  EXPECT_FALSE(form.txtBackupFile->Enabled);
  // An inactive plan: its settings greyed out, "Speichern" not.
  EXPECT_FALSE(form.chkBackupDayMo->IsEnabled());
  EXPECT_FALSE(form.txtBackupTime->IsEnabled());
  EXPECT_TRUE(form.cmdBackupPlanSave->IsEnabled());
  EXPECT_FALSE(form.chkAutoBackupActive->Checked());
  EXPECT_FALSE(form.cmdSearchPath->Glyph.empty());
  EXPECT_FALSE(form.cmdBackupFileSearch->Glyph.empty());
  EXPECT_EQ(form.dlgPathSearch->Filter, "*.bak|*.bak");
  EXPECT_EQ(form.dlgPathSave->Filter, "*.bak|*.bak");
  EXPECT_FALSE(form.dlgPathSearch->IsSave());
  EXPECT_TRUE(form.dlgPathSave->IsSave());
  // The seven weekday boxes stand in one row, Monday first.
  for (int day = 2; day <= 7; ++day) {
    EXPECT_EQ(form.DayBox(day)->Top, form.DayBox(1)->Top);
    EXPECT_GT(form.DayBox(day)->Left, form.DayBox(day - 1)->Left);
  }
}

// On a terminal of 80 columns and 24 lines the whole window shows: its caption, both lines of the
// notice, every control of either page and its bottom border, and the status line says how the
// pages change.
TEST_F(DBBackupRestoreWindow, TheWholeWindowShowsOnATerminalOf80By24) {
  TValueRestorer width(Screen().Width, 80 * 7);  // as the terminal front end sets them
  TValueRestorer height(Screen().Height, 23 * 12);
  TFrmDBBackupRestore form(Root());
  form.Show();
  TTextCanvas canvas(24, 80);
  TFormRenderer renderer;
  auto screen = [&] {
    renderer.RenderScreen(canvas);
    return canvas.Text();
  };
  auto lastFormLine = [&] {
    int row = 22;
    while (row > 0 && canvas.Line(row).empty()) --row;
    return canvas.Line(row);
  };
  std::string text = screen();
  EXPECT_NE(canvas.Line(0).find("┌─ Datenbank sichern/wiederherstellen "), std::string::npos)
      << text;
  for (const char* part :
       {"HINWEIS: Dieses Tool funktioniert", "Administrator ausgeführt wird.",
        "[Datenbank sichern / wiederherstellen]", " Sicherungsplanung ", "(*) Datenbank sichern",
        "( ) Datenbank wiederherstellen", "Sichern nach / Wiederherstellen von:", "< Start >"}) {
    EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
  }
  EXPECT_EQ(lastFormLine().rfind("    └", 0), 0u) << text;
  EXPECT_NE(canvas.Line(23).find("Bild auf/ab: Seite"), std::string::npos) << canvas.Line(23);

  form.pcBackupRestore->SetActivePage(form.tsBackupPlan);
  text = screen();
  for (const char* part :
       {"Automatische Datenbanksicherung", "[ ] Automatische Sicherung aktivieren",
        "Sicherungplanung", "Name der Sicherungsdateien", "Uhrzeit der Sicherung", "Uhr",
        "An folgenden Wochentagen:", "[ ] Mo", "[ ] Di", "[ ] Mi", "[ ] Do", "[ ] Fr", "[ ] Sa",
        "[ ] So", "<Speichern>"}) {
    EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
  }
  EXPECT_EQ(lastFormLine().rfind("    └", 0), 0u) << text;
}

TEST_F(DBBackupRestoreWindow, TabVisitsTheControlsInTabOrder) {
  TFrmDBBackupRestore form(Root());
  form.Show();
  auto names = [&form] {
    std::string list;
    for (TWinControl* control : form.TabList()) list += (list.empty() ? "" : " ") + control->Name;
    return list;
  };
  // The disabled path edit is skipped; of the radio buttons only the checked one is a stop.
  EXPECT_EQ(names(), "pcBackupRestore rdbBackup cmdSearchPath cmdStart");
  EXPECT_EQ(form.ActiveControl(), form.pcBackupRestore);
  std::vector<std::string> visited;
  for (int i = 0; i < 4; ++i) {
    form.SendKey(TKey::Tab);
    visited.push_back(form.ActiveControl()->Name);
  }
  EXPECT_EQ(visited, (std::vector<std::string>{"rdbBackup", "cmdSearchPath", "cmdStart",
                                               "pcBackupRestore"}));
  form.rdbRestore->Click();
  EXPECT_EQ(names(), "pcBackupRestore rdbRestore cmdSearchPath cmdStart");

  form.pcBackupRestore->SetActivePage(form.tsBackupPlan);
  EXPECT_EQ(names(), "pcBackupRestore chkAutoBackupActive cmdBackupPlanSave");
  form.chkAutoBackupActive->SetChecked(true);
  EXPECT_EQ(names(),
            "pcBackupRestore chkAutoBackupActive cmdBackupFileSearch txtBackupTime chkBackupDayMo "
            "chkBackupDayTu chkBackupDayWe chkBackupDayTh chkBackupDayFr chkBackupDaySa "
            "chkBackupDaySu cmdBackupPlanSave");
}

TEST_F(DBBackupRestoreWindow, TheRadioButtonsReplaceThePathWithTheOperationsDefault) {
  RecordingInput input;
  TDriverScope scope(input);
  TFrmDBBackupRestore form(Root());
  form.Show();
  struct Step {
    const char* What;
    std::function<void()> Do;
    const char* Path;
  };
  const Step steps[] = {
      {"at start: the backup default", [] {}, "/s/db.bak"},
      {"a chosen file",
       [&] {
         input.PathAnswers.push_back("/mine/x.bak");
         Press(*form.cmdSearchPath);
       },
       "/mine/x.bak"},
      {"restore replaces even a chosen file", [&] { Press(*form.rdbRestore, TKey::Space); },
       "/r/db.bak"},
      {"back to backup", [&] { Press(*form.rdbBackup, TKey::Space); }, "/s/db.bak"},
      {"arrow keys switch the group too", [&] { Press(*form.rdbBackup, TKey::Down); }, "/r/db.bak"},
  };
  for (const Step& step : steps) {
    step.Do();
    EXPECT_EQ(form.txtPath->Text(), step.Path) << step.What;
  }
  EXPECT_TRUE(form.rdbRestore->Checked());
  EXPECT_TRUE(input.Messages.empty());
}

TEST_F(DBBackupRestoreWindow, ChosenFilesEndInBak) {
  struct Case {
    const char* Chosen;
    const char* Result;
  };
  const Case cases[] = {
      {"/b/x.BaK", "/b/x.BaK"},
      {"/b/x.bak.old", "/b/x.bak.old.bak"},
      {"/b/x", "/b/x.bak"},
      {"/b/x.bk", "/b/x.bk.bak"},
      {"bak", "bak.bak"},
      {".bak", ".bak"},
      {"/b/Sicherung März", "/b/Sicherung März.bak"},
  };
  for (const Case& c : cases) EXPECT_EQ(TFrmDBBackupRestore::WithBakExtension(c.Chosen), c.Result);

  RecordingInput input;
  TDriverScope scope(input);
  TFrmDBBackupRestore form(Root());
  form.Show();
  // Backup: the save dialog; restore: the open dialog; the plan file: the save dialog.
  input.PathAnswers = {"/b/one", "/b/two.BAK", std::nullopt, "/b/plan"};
  Press(*form.cmdSearchPath);
  EXPECT_EQ(form.txtPath->Text(), "/b/one.bak");
  form.rdbRestore->Click();
  Press(*form.cmdSearchPath);
  EXPECT_EQ(form.txtPath->Text(), "/b/two.BAK");
  Press(*form.cmdSearchPath);  // cancelled: the path stays
  EXPECT_EQ(form.txtPath->Text(), "/b/two.BAK");
  form.pcBackupRestore->SetActivePage(form.tsBackupPlan);
  form.chkAutoBackupActive->SetChecked(true);
  Press(*form.cmdBackupFileSearch);
  EXPECT_EQ(form.txtBackupFile->Text(), "/b/plan.bak");
  ASSERT_EQ(input.Dialogs.size(), 4u);
  EXPECT_EQ(input.Dialogs[0], form.dlgPathSave);
  EXPECT_EQ(input.Dialogs[1], form.dlgPathSearch);
  EXPECT_EQ(input.Dialogs[2], form.dlgPathSearch);
  EXPECT_EQ(input.Dialogs[3], form.dlgPathSave);
  EXPECT_TRUE(input.Messages.empty());
}

TEST_F(DBBackupRestoreWindow, StartWithoutAFileShowsTheMessageAndNoProgressForm) {
  WriteTrans(Plan(), "", "");
  RecordingInput input;
  TDriverScope scope(input);
  RecordingTransMgr* mgr = nullptr;
  TFrmDBBackupRestore form(Root(), [&mgr](const std::string& root) {
    auto created = std::make_unique<RecordingTransMgr>(root);
    mgr = created.get();
    return created;
  });
  ApplicationTitle() = "Datenbank sichern";
  form.Show();
  ASSERT_EQ(form.txtPath->Text(), "");
  bool progressSeen = false;
  input.Steps.push_back([&] { Press(*form.cmdStart); });
  input.Steps.push_back([&] { progressSeen = ShownProgressForm() != nullptr; });
  Application().ProcessMessages();
  EXPECT_EQ(input.Messages, std::vector<std::string>{"Es wurde keine Datei angegeben"});
  EXPECT_EQ(input.Captions, std::vector<std::string>{"Datenbank sichern"});
  EXPECT_EQ(input.FormsAtMessage, std::vector<int>{1});
  Play(input);
  EXPECT_FALSE(progressSeen);
  EXPECT_TRUE(mgr->Seen.empty());
  ApplicationTitle().clear();
}

// --- Start against the server
// ---------------------------------------------------------------------

class DBBackupRestoreStart : public DBBackupRestoreWindow {
 protected:
  static void SetUpTestSuite() {
    if (!TestDatabaseAnswers()) return;
    db_ = std::make_unique<ScratchDatabase>("stowwin");
  }
  static void TearDownTestSuite() { db_.reset(); }

  void SetUp() override {
    QM_REQUIRE_DATABASE();
    DBBackupRestoreWindow::SetUp();
    TestDbConnection(db_->Name())
        .Execute(
            "DROP TABLE IF EXISTS TWin; CREATE TABLE TWin (WId INT NOT NULL PRIMARY KEY, WText "
            "VARCHAR(20) NULL) ENGINE=InnoDB; INSERT INTO TWin VALUES (1, 'eins'), (2, NULL)");
    root_.WriteConfig("MSSQL", db_->Name());
    WriteTrans(Plan(), files_.File("win.bak"), files_.File("missing.bak"));
    registry_ = std::make_unique<EnvGuard>("QUILLMARK_REGISTRY", root_.File("registry.ini"));
    temp_ = std::make_unique<EnvGuard>("TEMP", root_.Path());
  }
  void TearDown() override {
    FreeAppManager();
    DBBackupRestoreWindow::TearDown();
  }

  static inline std::unique_ptr<ScratchDatabase> db_;
  ScratchFolder files_;  // the backup files, as the server sees them (the same computer here)
  std::unique_ptr<EnvGuard> registry_, temp_;
};

TEST_F(DBBackupRestoreStart, StartRunsTheOperationUnderTheProgressFormAndFreesIt) {
  struct Case {
    const char* What;
    bool Restore;
    const char* Message;
    bool Fails;
  };
  const Case cases[] = {
      {"backup", false, "Datenbank sichern...", false},
      {"restore from a missing file", true, "Datenbank wiederherstellen...", true},
  };
  for (const Case& c : cases) {
    RecordingInput input;
    TDriverScope scope(input);
    RecordingTransMgr* mgr = nullptr;
    TFrmDBBackupRestore form(Root(), [&mgr](const std::string& root) {
      auto created = std::make_unique<RecordingTransMgr>(root);
      mgr = created.get();
      return created;
    });
    form.Position = TPosition::poDesigned;
    form.Left = 100;
    form.Top = 50;
    form.Show();
    if (c.Restore) form.rdbRestore->Click();

    struct {
      bool Shown = false;
      std::string Message;
      int Left = 0, Top = 0, Width = 0, Height = 0;
      bool Animating = false, Bar1 = true, Bar2 = true;
    } during;
    input.Steps.push_back([&] { Press(*form.cmdStart); });
    input.Steps.push_back([&] {
      TFrmAnimateLoomwork* progress = ShownProgressForm();
      during.Shown = progress != nullptr;
      if (progress == nullptr) return;
      during.Message = progress->lblPrg->Caption;
      during.Left = progress->Left;
      during.Top = progress->Top;
      during.Width = progress->Width;
      during.Height = progress->Height;
      during.Animating = progress->anmLoomwork->Active();
      during.Bar1 = progress->prgAnimate1->Visible;
      during.Bar2 = progress->prgAnimate2->Visible;
    });
    Play(input);

    EXPECT_TRUE(during.Shown) << c.What;
    EXPECT_EQ(during.Message, c.Message) << c.What;
    // Centred over the window; an odd difference of sizes halves to the even neighbour, as the
    // widths show (the window is an odd number of pixels wider than the progress form).
    auto offset = [](int outer, int inner) {
      const int half = (outer - inner) / 2;
      return (outer - inner) % 2 == 0 ? half : half + half % 2;
    };
    ASSERT_EQ((form.Width - during.Width) % 2, 1) << c.What;
    EXPECT_EQ(during.Left, 100 + offset(form.Width, during.Width)) << c.What;
    EXPECT_EQ(during.Top, 50 + offset(form.Height, during.Height)) << c.What;
    EXPECT_TRUE(during.Animating) << c.What;
    EXPECT_FALSE(during.Bar1 || during.Bar2) << c.What;
    // The statements ran while the progress form showed the operation.
    ASSERT_FALSE(mgr->Seen.empty()) << c.What;
    for (const std::string& seen : mgr->Seen) EXPECT_EQ(seen, c.Message) << c.What;
    EXPECT_EQ(ShownProgressForm(), nullptr) << c.What;
    if (c.Fails) {
      ASSERT_EQ(input.Messages.size(), 1u) << c.What;
      EXPECT_NE(input.Messages[0].find(files_.File("missing.bak")), std::string::npos)
          << input.Messages[0];
      // Shown after the progress form was freed: only the window was on the screen.
      EXPECT_EQ(input.FormsAtMessage, std::vector<int>{1});
    } else {
      EXPECT_TRUE(input.Messages.empty()) << c.What << ": " << input.Messages.at(0);
      EXPECT_TRUE(fs::exists(files_.File("win.bak"))) << c.What;
    }
    EXPECT_TRUE(form.Visible);
  }
}

// The progress form's animation moves while the operation runs, although the operation processes
// no messages: an operator can tell a long restore from a hung one.
TEST_F(DBBackupRestoreStart, TheAnimationMovesWhileTheOperationRuns) {
  // Each statement of the engine takes a while; the frames the animation moved meanwhile.
  class SlowTransMgr : public CDbTransMgr {
   public:
    using CDbTransMgr::CDbTransMgr;
    void ExecSQL(const std::string& sql, int connId) override {
      if (TFrmAnimateLoomwork* progress = ShownProgressForm()) {
        const int before = progress->anmLoomwork->Frame();
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        Moved.push_back(progress->anmLoomwork->Frame() - before);
        // Messages processed by the work (as while it waits for a service command) take no
        // input: the keys wait for its end.
        auto* input = dynamic_cast<TScriptedInput*>(Screen().Driver());
        const size_t steps = input->Steps.size();
        Application().ProcessMessages();
        InputHeld.push_back(input->Steps.size() == steps);
      }
      CDbTransMgr::ExecSQL(sql, connId);
    }
    std::vector<int> Moved;
    std::vector<bool> InputHeld;
  };
  // Counts the screen's redraws that take no input.
  class RedrawCountingInput : public RecordingInput {
   public:
    void Redraw() override { ++Redraws; }
    std::atomic<int> Redraws{0};
  };
  RedrawCountingInput input;
  TDriverScope scope(input);
  SlowTransMgr* mgr = nullptr;
  TFrmDBBackupRestore form(Root(), [&mgr](const std::string& root) {
    auto created = std::make_unique<SlowTransMgr>(root);
    mgr = created.get();
    return created;
  });
  form.Show();
  input.Steps.push_back([&] { Press(*form.cmdStart); });
  input.Steps.push_back([] {});  // the turn Start takes before the work
  input.Steps.push_back([] {});  // would be played by a turn of input during the work
  Play(input);
  ASSERT_FALSE(mgr->Moved.empty());
  for (int moved : mgr->Moved) EXPECT_GE(moved, 2);
  EXPECT_EQ(mgr->InputHeld, std::vector<bool>(mgr->Moved.size(), true));
  EXPECT_GE(input.Redraws, 2);
  EXPECT_TRUE(input.Messages.empty()) << input.Messages.at(0);
  EXPECT_TRUE(fs::exists(files_.File("win.bak")));
  EXPECT_EQ(ShownProgressForm(), nullptr);
}

// --- the plan
// -------------------------------------------------------------------------------------

TEST_F(DBBackupRestoreWindow, LoadPlanFillsThePlanPage) {
  struct Case {
    const char* What;
    const char* PlanText;  // nullptr: no plan file
    bool Active;
    const char* File;
    const char* Time;
    int Days;             // the weekdays checked, as a mask
    const char* Message;  // the message shown while the window was created; "" none
  };
  const Case cases[] = {
      {"DAYS 130: Monday and Sunday",
       "[PLAN]\nACTIVE=1\nFILENAME=/s/plan.bak\nTIME=22:30:00\nDAYS=130\nNEXT=\n", true,
       "/s/plan.bak", "22:30", 130, ""},
      {"every day, off", "[PLAN]\nACTIVE=0\nFILENAME=\nTIME=06:05\nDAYS=254\n", false, "", "06:05",
       254, ""},
      {"ACTIVE only exactly 1", "[PLAN]\nACTIVE=true\nDAYS=0\n", false, "", "00:00", 0, ""},
      {"keys of another section count for nothing",
       "[plan]\nACTIVE=1\nDAYS=2\n[OTHER]\nFILENAME=x\n", false, "", "00:00", 0, ""},
      {"no plan file", nullptr, false, "", "00:00", 0, ""},
      {"a day mask that is no number", "[PLAN]\nACTIVE=1\nFILENAME=/s/p.bak\nDAYS=Mo\n", true,
       "/s/p.bak", "00:00", 0, "Mo"},
      {"a time that is no time", "[PLAN]\nACTIVE=1\nTIME=halb elf\nDAYS=4\n", true, "", "00:00", 0,
       "halb elf"},
  };
  for (const Case& c : cases) {
    fs::remove(Plan());
    if (c.PlanText != nullptr) WriteTextFile(Plan(), c.PlanText);
    RecordingInput input;
    TDriverScope scope(input);
    TFrmDBBackupRestore form(Root());
    EXPECT_EQ(form.chkAutoBackupActive->Checked(), c.Active) << c.What;
    EXPECT_EQ(form.txtBackupTime->IsEnabled(), c.Active) << c.What;
    EXPECT_TRUE(form.cmdBackupPlanSave->IsEnabled()) << c.What;
    EXPECT_EQ(form.txtBackupFile->Text(), c.File) << c.What;
    EXPECT_EQ(form.txtBackupTime->Text(), c.Time) << c.What;
    for (int day = 1; day <= 7; ++day) {
      EXPECT_EQ(form.DayBox(day)->Checked(), (c.Days & (1 << day)) != 0) << c.What << " " << day;
    }
    if (*c.Message == '\0') {
      EXPECT_TRUE(input.Messages.empty()) << c.What;
    } else {
      ASSERT_EQ(input.Messages.size(), 1u) << c.What;
      EXPECT_NE(input.Messages[0].find(c.Message), std::string::npos) << input.Messages[0];
    }
    // The window is complete all the same, and loading never writes the plan.
    EXPECT_EQ(form.txtPath->Text(), "/s/db.bak") << c.What;
    if (c.PlanText != nullptr) {
      EXPECT_EQ(ReadTextFile(Plan()), c.PlanText) << c.What;
    } else {
      EXPECT_FALSE(fs::exists(Plan())) << c.What;
    }
  }
}

// The plan's settings follow the check box; "Speichern" stays enabled, so that a plan switched
// off can be saved.
TEST_F(DBBackupRestoreWindow, TheSettingsFollowTheCheckBoxAndSaveStaysEnabled) {
  TFrmDBBackupRestore form(Root());
  form.Show();
  form.pcBackupRestore->SetActivePage(form.tsBackupPlan);
  const bool expected[] = {true, false, true};
  for (bool enabled : expected) {
    Press(*form.chkAutoBackupActive, TKey::Space);
    EXPECT_EQ(form.chkAutoBackupActive->Checked(), enabled);
    EXPECT_EQ(form.txtBackupTime->CanFocus(), enabled);
    EXPECT_EQ(form.cmdBackupFileSearch->CanFocus(), enabled);
    EXPECT_TRUE(form.cmdBackupPlanSave->CanFocus());
    EXPECT_EQ(form.chkBackupDayMo->CanFocus(), enabled);
    EXPECT_FALSE(form.txtBackupFile->CanFocus());  // filled only by the dialog
  }
}

TEST_F(DBBackupRestoreWindow, SavePlanWritesEveryKeyWithTheServicesStopped) {
  // Wednesday, 6 March 2024, 09:00.
  SetFixedNow(EncodeDateTime(2024, 3, 6, 9, 0, 0, 0));
  struct Case {
    const char* What;
    bool Active;
    std::vector<int> Days;
    int Hour, Minute;
    const char* Time;  // the keys written
    const char* DaysKey;
    const char* Next;
  };
  const Case cases[] = {
      {"Monday and Sunday: the coming Sunday",
       true,
       {1, 7},
       22,
       30,
       "22:30:00",
       "130",
       "10.03.2024"},
      {"today before the time: today", true, {3}, 9, 1, "09:01:00", "8", "06.03.2024"},
      {"today at the time: a week later", true, {3}, 9, 0, "09:00:00", "8", "13.03.2024"},
      {"no day: DAYS 0 and an empty NEXT, written also when off",
       false,
       {},
       7,
       15,
       "07:15:00",
       "0",
       ""},
  };
  for (const Case& c : cases) {
    const std::string before = "; Plan\n[PLAN]\nACTIVE=0\nNEXT=01.01.2024\n";
    WriteTextFile(Plan(), before);
    RecordingInput input;
    TDriverScope scope(input);
    PlanWindow form(Root());
    form.Show();
    form.pcBackupRestore->SetActivePage(form.tsBackupPlan);
    form.chkAutoBackupActive->SetChecked(true);
    input.PathAnswers.push_back("/s/plan");
    Press(*form.cmdBackupFileSearch);
    form.txtBackupTime->SetTime(EncodeTime(c.Hour, c.Minute, 0, 0));
    for (int day : c.Days) form.DayBox(day)->SetChecked(true);
    form.chkAutoBackupActive->SetChecked(c.Active);
    Screen().Cursor = crDefault;
    Press(*form.cmdBackupPlanSave);  // also for a plan switched off
    EXPECT_TRUE(input.Messages.empty()) << c.What;
    // Keys that were there keep their place; the others follow them in the section.
    const std::string after = ReadTextFile(Plan());
    EXPECT_EQ(after, std::string("; Plan\n[PLAN]\nACTIVE=") + (c.Active ? "1" : "0") +
                         "\nNEXT=" + c.Next + "\nFILENAME=/s/plan.bak\nTIME=" + c.Time +
                         "\nDAYS=" + c.DaysKey + "\n")
        << c.What;
    // Stopped before the file was written, started after it.
    EXPECT_EQ(form.Calls, (std::vector<std::string>{"stop:" + before, "start:" + after})) << c.What;
    EXPECT_EQ(Screen().Cursor, crArrow) << c.What;
  }
}

TEST_F(DBBackupRestoreWindow, AFailedWriteIsShownAndTheServicesRunAgain) {
  // A file that exists and reads, but refuses every write (for root too).
  const std::string refusing = "/proc/version";
  ASSERT_TRUE(fs::exists(refusing));
  WriteTrans(refusing);
  const std::string content = ReadTextFile(refusing);
  RecordingInput input;
  TDriverScope scope(input);
  PlanWindow form(Root());
  form.Show();
  form.pcBackupRestore->SetActivePage(form.tsBackupPlan);
  form.chkAutoBackupActive->SetChecked(true);
  form.DayBox(1)->SetChecked(true);
  Screen().Cursor = crDefault;
  Press(*form.cmdBackupPlanSave);
  ASSERT_EQ(input.Messages.size(), 1u);
  EXPECT_NE(input.Messages[0].find(refusing), std::string::npos) << input.Messages[0];
  ASSERT_EQ(form.Calls.size(), 2u);
  EXPECT_EQ(form.Calls[0].rfind("stop:", 0), 0u);
  EXPECT_EQ(form.Calls[1].rfind("start:", 0), 0u);
  EXPECT_EQ(ReadTextFile(refusing), content);
  EXPECT_EQ(Screen().Cursor, crArrow);
}

TEST_F(DBBackupRestoreWindow, WithoutAPlanFileNothingIsWrittenAndNoServiceTouched) {
  fs::remove(Plan());
  RecordingInput input;
  TDriverScope scope(input);
  PlanWindow form(Root());
  form.Show();
  form.pcBackupRestore->SetActivePage(form.tsBackupPlan);
  form.chkAutoBackupActive->SetChecked(true);
  form.DayBox(2)->SetChecked(true);
  Screen().Cursor = crDefault;
  Press(*form.cmdBackupPlanSave);
  EXPECT_TRUE(input.Messages.empty());
  EXPECT_TRUE(form.Calls.empty());
  EXPECT_FALSE(fs::exists(Plan()));
  EXPECT_EQ(Screen().Cursor, crDefault);  // nothing happened, not even the hourglass
}

}  // namespace

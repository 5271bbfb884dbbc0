/*
 * Builds the backup and restore window with its two pages and drives the engine that FormCreate
 * creates. The constructor lays out the controls, wires the handlers and then calls DoCreate. From
 * there FormCreate creates the engine, fills the path field and loads the plan page through
 * LoadPlan. Start shows the progress form and runs Backup or Restore on database 1. Save builds a
 * weekday mask and sets the plan keys, stops the plan services before the INI is closed, and
 * starts them again afterwards. FormDestroy drops the engine, and from then on TransMgr raises
 * EPlain.
 */
#include "stowhand/UFrmDBBackupRestore.h"

#include <cmath>

#include "backup/CDbTransIniConst.h"
#include "backup/CDbTransManaging.h"
#include "framework/CIniManaging.h"
#include "platform/base/Clock.h"
#include "platform/base/Exceptions.h"
#include "platform/base/FormatSettings.h"
#include "platform/base/ScopeGuard.h"
#include "platform/os/Application.h"
#include "platform/os/Folders.h"
#include "stowhand/UFrmAnimateLoomwork.h"

namespace {

// Both file dialogs use this filter, so they list only .bak files.
constexpr const char* kBakFilter = "*.bak|*.bak";
// Start raises this when the path field is empty, before any progress form is built.
constexpr const char* kNoFile = "Es wurde keine Datei angegeben";
// Stowhand's window always works on the first database of qmConfig.ini.
constexpr int kConnId = 1;

// Lays out the bold heading strip across the top 24 pixels of a page, as wide as the page.
void MakeCaptionPanel(TPanel& panel, const std::string& caption, int width) {
  panel.SetBounds(0, 0, width, 24);
  panel.Caption = caption;
  panel.Alignment = TPanel::TAlignment::LeftJustify;
  panel.Font.Bold = true;
}

// The section-and-key pair that CIniManager's GetValue and SetValue take here, always in the plan
// section; for example, PlanKey(PLAN_KEY_TIME) names the time key of that section.
Variant PlanKey(const char* key) {
  return Variant::Array({Variant(std::string(PLAN_SEC_PLAN)), Variant(std::string(key))});
}

// The platform's rounding of a half to the even neighbour.
int RoundHalfEven(double value) { return static_cast<int>(std::nearbyint(value)); }

}  // namespace

TFrmDBBackupRestore::TFrmDBBackupRestore(std::string rootDirOverride, TTransMgrFactory factory)
    : TForm("FrmDBBackupRestore"),
      rootDirOverride_(std::move(rootDirOverride)),
      factory_(std::move(factory)) {
  Caption = "Datenbank sichern/wiederherstellen";
  BorderStyle = TFormBorderStyle::bsSingle;
  biMaximize = false;
  Position = TPosition::poScreenCenter;
  Width = 497;
  Height = 348;
  // The terminal the window is laid out for (its frame and the status line's keys); a smaller
  // one says so instead of cutting the window without a word.
  MinScreenCols = 80;
  MinScreenRows = 24;
  const int clientWidth = ClientWidth();  // 491

  Label1 = Add<TLabel>("Label1");
  Label1->SetBounds(8, 4, clientWidth - 16, 32);
  Label1->Caption =
      "HINWEIS: Dieses Tool funktioniert unter Windows Vista nur dann in vollem Umfang, wenn es "
      "explizit als Administrator ausgeführt wird.";
  Label1->WordWrap = true;
  Label1->AutoSize = false;
  Label1->Font.Height = 13;

  pcBackupRestore = Add<TPageControl>("pcBackupRestore");
  // The page control fills the client area below the note with 8-pixel margins: height
  // ClientHeight minus 40 for the top and 8 for the bottom, and it follows resizes through its
  // anchors.
  pcBackupRestore->SetBounds(8, 40, clientWidth - 16, ClientHeight() - 48);
  pcBackupRestore->Anchors = akLeft | akTop | akRight | akBottom;
  pcBackupRestore->TabOrder = 0;

  // --- backing up or restoring now ---------------------------------------------------------
  tsBackupRestore = Add<TTabSheet>("tsBackupRestore", pcBackupRestore);
  tsBackupRestore->Caption = "Datenbank sichern / wiederherstellen";
  pcBackupRestore->PlaceSheet(*tsBackupRestore);
  // Read after PlaceSheet, so the sheet already has its size inside the page control; both heading
  // panels use this width.
  const int sheetWidth = tsBackupRestore->Width;

  pnlBackupRestore = Add<TPanel>("pnlBackupRestore", tsBackupRestore);
  MakeCaptionPanel(*pnlBackupRestore, " Datenbank sichern / wiederherstellen", sheetWidth);

  rdbBackup = Add<TRadioButton>("rdbBackup", tsBackupRestore);
  rdbBackup->SetBounds(16, 36, 200, 17);
  rdbBackup->Caption = "Datenbank sichern";
  rdbBackup->TabOrder = 0;
  // Backup is checked at the start, so the first DefaultFile in FormCreate gives the default
  // backup file.
  rdbBackup->SetChecked(true);

  rdbRestore = Add<TRadioButton>("rdbRestore", tsBackupRestore);
  rdbRestore->SetBounds(16, 60, 200, 17);
  rdbRestore->Caption = "Datenbank wiederherstellen";
  rdbRestore->TabOrder = 1;

  lblPath = Add<TLabel>("lblPath", tsBackupRestore);
  lblPath->SetBounds(16, 96, 250, 13);
  lblPath->Caption = "Sichern nach / Wiederherstellen von:";

  txtPath = Add<TEdit>("txtPath", tsBackupRestore);
  txtPath->SetBounds(16, 120, 400, 21);
  // The path cannot be typed; it comes only from DefaultFile or from the file dialog.
  txtPath->Enabled = false;
  txtPath->TabOrder = 2;

  cmdSearchPath = Add<TButton>("cmdSearchPath", tsBackupRestore);
  cmdSearchPath->SetBounds(420, 120, 23, 22);
  cmdSearchPath->Glyph = "open";
  cmdSearchPath->TabOrder = 3;

  cmdStart = Add<TButton>("cmdStart", tsBackupRestore);
  cmdStart->SetBounds(16, 168, 75, 25);
  cmdStart->Caption = "Start";
  cmdStart->TabOrder = 4;

  // --- the weekly plan -----------------------------------------------------------------------
  tsBackupPlan = Add<TTabSheet>("tsBackupPlan", pcBackupRestore);
  tsBackupPlan->Caption = "Sicherungsplanung";
  pcBackupRestore->PlaceSheet(*tsBackupPlan);

  pnlBackupPlan = Add<TPanel>("pnlBackupPlan", tsBackupPlan);
  MakeCaptionPanel(*pnlBackupPlan, " Automatische Datenbanksicherung", sheetWidth);

  chkAutoBackupActive = Add<TCheckBox>("chkAutoBackupActive", tsBackupPlan);
  chkAutoBackupActive->SetBounds(16, 30, 250, 17);
  chkAutoBackupActive->Caption = "Automatische Sicherung aktivieren";
  chkAutoBackupActive->TabOrder = 0;

  grpBackupPlan = Add<TGroupBox>("grpBackupPlan", tsBackupPlan);
  grpBackupPlan->SetBounds(16, 48, 435, 180);
  grpBackupPlan->Caption = "Sicherungplanung";
  grpBackupPlan->TabOrder = 1;

  lblBackupFile = Add<TLabel>("lblBackupFile", grpBackupPlan);
  lblBackupFile->SetBounds(16, 18, 200, 13);
  lblBackupFile->Caption = "Name der Sicherungsdateien";

  txtBackupFile = Add<TEdit>("txtBackupFile", grpBackupPlan);
  txtBackupFile->SetBounds(16, 36, 370, 21);
  txtBackupFile->Enabled = false;
  txtBackupFile->TabOrder = 0;

  cmdBackupFileSearch = Add<TButton>("cmdBackupFileSearch", grpBackupPlan);
  cmdBackupFileSearch->SetBounds(392, 36, 23, 22);
  cmdBackupFileSearch->Glyph = "open";
  cmdBackupFileSearch->TabOrder = 1;

  lblBackupTime = Add<TLabel>("lblBackupTime", grpBackupPlan);
  lblBackupTime->SetBounds(16, 66, 150, 13);
  lblBackupTime->Caption = "Uhrzeit der Sicherung";

  txtBackupTime = Add<TTimeEdit>("txtBackupTime", grpBackupPlan);
  txtBackupTime->SetBounds(168, 66, 63, 21);
  txtBackupTime->TabOrder = 2;

  lblBackupTimeDesc = Add<TLabel>("lblBackupTimeDesc", grpBackupPlan);
  lblBackupTimeDesc->SetBounds(238, 66, 20, 13);
  lblBackupTimeDesc->Caption = "Uhr";

  lblBackupDays = Add<TLabel>("lblBackupDays", grpBackupPlan);
  lblBackupDays->SetBounds(16, 96, 200, 13);
  lblBackupDays->Caption = "An folgenden Wochentagen:";

  // Pointers to the box members, so one loop both creates each box and stores it; the Monday-first
  // order matches DayBox.
  const struct {
    TCheckBox** box;
    const char* name;
    const char* caption;
  } days[] = {
      {&chkBackupDayMo, "chkBackupDayMo", "Mo"}, {&chkBackupDayTu, "chkBackupDayTu", "Di"},
      {&chkBackupDayWe, "chkBackupDayWe", "Mi"}, {&chkBackupDayTh, "chkBackupDayTh", "Do"},
      {&chkBackupDayFr, "chkBackupDayFr", "Fr"}, {&chkBackupDaySa, "chkBackupDaySa", "Sa"},
      {&chkBackupDaySu, "chkBackupDaySu", "So"},
  };
  int dayIndex = 0;
  for (const auto& day : days) {
    TCheckBox* box = Add<TCheckBox>(day.name, grpBackupPlan);
    // The boxes sit 56 pixels apart: Monday at x=16, Sunday (index 6) at 16+336=352. Their tab
    // orders 3..9 fall between the time field (2) and Save (10).
    box->SetBounds(16 + dayIndex * 56, 120, 49, 17);
    box->Caption = day.caption;
    box->TabOrder = 3 + dayIndex;
    *day.box = box;
    ++dayIndex;
  }

  cmdBackupPlanSave = Add<TButton>("cmdBackupPlanSave", grpBackupPlan);
  cmdBackupPlanSave->SetBounds(340, 144, 75, 25);
  cmdBackupPlanSave->Caption = "Speichern";
  cmdBackupPlanSave->TabOrder = 10;
  // The check box starts unchecked, so the plan settings are greyed out before any plan is read;
  // LoadPlan calls this again once ACTIVE is known.
  chkAutoBackupActiveClick(*this);  // an inactive plan at start

  pcBackupRestore->SetActivePage(tsBackupRestore);

  // The unique_ptr members own the dialogs; dlgPathSearch and dlgPathSave are only views for the
  // handlers.
  openDialog_ = std::make_unique<TOpenDialog>();
  openDialog_->Name = "dlgPathSearch";
  openDialog_->Filter = kBakFilter;
  dlgPathSearch = openDialog_.get();
  saveDialog_ = std::make_unique<TSaveDialog>();
  saveDialog_->Name = "dlgPathSave";
  saveDialog_->Filter = kBakFilter;
  dlgPathSave = saveDialog_.get();

  // The handlers are wired only after the layout. If SetChecked above fired a click,
  // rdbBackupRestoreClick would reach TransMgr before the engine exists and raise EPlain.
  rdbBackup->OnClick = [this](TObject& s) { rdbBackupRestoreClick(s); };
  rdbRestore->OnClick = [this](TObject& s) { rdbBackupRestoreClick(s); };
  cmdSearchPath->OnClick = [this](TObject& s) { cmdSearchPathClick(s); };
  cmdStart->OnClick = [this](TObject& s) { cmdStartClick(s); };
  cmdBackupFileSearch->OnClick = [this](TObject& s) { cmdBackupFileSearchClick(s); };
  chkAutoBackupActive->OnClick = [this](TObject& s) { chkAutoBackupActiveClick(s); };
  cmdBackupPlanSave->OnClick = [this](TObject& s) { cmdBackupPlanSaveClick(s); };
  // OnCreate is set before DoCreate below, so FormCreate creates the engine and loads the plan
  // inside that guarded call.
  OnCreate = [this](TObject& s) { FormCreate(s); };
  OnDestroy = [this](TObject& s) { FormDestroy(s); };

  // An error while the window is being created (an unreadable plan) is shown, and the window
  // opens all the same.
  try {
    DoCreate();
  } catch (const std::exception& error) {
    HandleException(error);
  }
}

TFrmDBBackupRestore::~TFrmDBBackupRestore() {
  try {
    DoDestroy();
  } catch (const std::exception&) {
    // Nothing can be raised from a destructor.
  }
}

// transMgr_ is empty before FormCreate, after FormDestroy, and when a factory returns null. Every
// engine call in this file goes through here, so those cases raise EPlain instead of dereferencing
// null.
CDbTransMgr& TFrmDBBackupRestore::TransMgr() const {
  if (!transMgr_) throw EPlain("Die Sicherungsverwaltung ist nicht verfügbar.");
  return *transMgr_;
}

// Maps 1..7 to array index 0..6, so 3 gives chkBackupDayWe. Any value out of range gives nullptr,
// which the loops here never pass since they run over 1..7.
TCheckBox* TFrmDBBackupRestore::DayBox(int weekday) const {
  TCheckBox* const boxes[] = {chkBackupDayMo, chkBackupDayTu, chkBackupDayWe, chkBackupDayTh,
                              chkBackupDayFr, chkBackupDaySa, chkBackupDaySu};
  if (weekday < 1 || weekday > 7) return nullptr;
  return boxes[weekday - 1];
}

// For example, "save.Bak" has the tail ".BAK" and is kept as it is, while "x.bk" becomes
// "x.bk.bak". A name shorter than four bytes is compared whole, so "abc" becomes "abc.bak".
std::string TFrmDBBackupRestore::WithBakExtension(const std::string& name) {
  // ".BAK" is ASCII, so comparing the last four bytes is comparing the last four characters.
  std::string tail = name.size() >= 4 ? name.substr(name.size() - 4) : name;
  for (char& c : tail) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return tail == ".BAK" ? name : name + ".bak";
}

// The default follows the checked radio button: the engine's restore file for Restore, otherwise
// its backup file.
std::string TFrmDBBackupRestore::DefaultFile() const {
  return rdbRestore->Checked() ? TransMgr().GetDefaultRestoreFile()
                               : TransMgr().GetDefaultBackupFile();
}

// The engine must exist before the next two steps, which both use it. A factory that returns null
// makes DefaultFile raise EPlain, and the constructor's catch then shows it.
void TFrmDBBackupRestore::FormCreate(TObject&) {
  transMgr_ =
      factory_ ? factory_(rootDirOverride_) : std::make_unique<CDbTransMgr>(rootDirOverride_);
  txtPath->SetText(DefaultFile());
  LoadPlan();
}

void TFrmDBBackupRestore::FormDestroy(TObject&) { transMgr_.reset(); }

// Switching the operation replaces any path already chosen with the default for the new one.
void TFrmDBBackupRestore::rdbBackupRestoreClick(TObject&) { txtPath->SetText(DefaultFile()); }

void TFrmDBBackupRestore::cmdSearchPathClick(TObject&) {
  // Restore picks an existing file to open, Backup a file to write; both dialogs share the .bak
  // filter.
  TFileDialog* dialog = rdbRestore->Checked() ? static_cast<TFileDialog*>(dlgPathSearch)
                                              : static_cast<TFileDialog*>(dlgPathSave);
  // A cancelled dialog leaves the path unchanged.
  if (dialog->Execute()) txtPath->SetText(WithBakExtension(dialog->FileName));
}

void TFrmDBBackupRestore::cmdStartClick(TObject&) {
  const std::string path = txtPath->Text();
  if (path.empty()) throw EPlain(kNoFile);

  // Bars 0 means the form shows no progress bars. The null owner is unused, and the unique_ptr
  // alone owns the form.
  auto progress = std::make_unique<TFrmAnimateLoomwork>(nullptr, 0);
  progress->RootDirOverride = rootDirOverride_;
  // Centres the form over the window. A width of 497 and a form of 164 give (497 - 164) / 2 =
  // 166.5, which rounds to the even 166.
  progress->Left = Left + RoundHalfEven((Width - progress->Width) / 2.0);
  progress->Top = Top + RoundHalfEven((Height - progress->Height) / 2.0);
  progress->Show();
  progress->StartAnimation();
  // When neither radio button is checked, no operation runs and the form just closes.
  if (rdbRestore->Checked()) {
    progress->SetMessage("Datenbank wiederherstellen...");
    // Lets the form and its message paint before the blocking engine call.
    Application().ProcessMessages();
    // The animation moves while the operation runs, so that working shows apart from hung.
    TAnimationTicker ticker;
    TransMgr().Restore(path, kConnId);
  } else if (rdbBackup->Checked()) {
    progress->SetMessage("Datenbank sichern...");
    Application().ProcessMessages();
    TAnimationTicker ticker;
    TransMgr().Backup(path, kConnId);
  }
  progress->StopAnimation();
  // The progress form goes with `progress`, also when the operation fails; the error is shown
  // by the message loop after that.
}

// The plan file is picked with the save dialog because it names files to be written; only its name
// is stored.
void TFrmDBBackupRestore::cmdBackupFileSearchClick(TObject&) {
  if (dlgPathSave->Execute()) txtBackupFile->SetText(WithBakExtension(dlgPathSave->FileName));
}

void TFrmDBBackupRestore::chkAutoBackupActiveClick(TObject&) {
  // The plan's settings are greyed out with the check box, but "Speichern" stays enabled: a plan
  // switched off must be saved to take effect (greying out the whole group would leave no way to
  // save ACTIVE=0). The group box itself therefore stays enabled; the file field never is (it is
  // filled through its button).
  const bool active = chkAutoBackupActive->Checked();
  // Unchecking greys the time field, the day boxes, the file button and the labels. Save keeps its
  // state, and the file field keeps its disabled state.
  for (TControl* control : grpBackupPlan->Controls()) {
    if (control == cmdBackupPlanSave || control == txtBackupFile) continue;
    control->Enabled = active;
  }
}

void TFrmDBBackupRestore::cmdBackupPlanSaveClick(TObject&) { SavePlan(); }

void TFrmDBBackupRestore::LoadPlan() {
  const std::string path = TransMgr().GetPlanIniPath();
  // Without the file the page keeps its current settings. Any ACTIVE value other than
  // PLAN_ACTIVE_ON unchecks the box, and an empty TIME or DAYS leaves that field as it is.
  if (!FileExists(path)) return;
  CIniManager ini(path);  // only read: never written back
  chkAutoBackupActive->SetChecked(ini.GetValue(PlanKey(PLAN_KEY_ACTIVE)) == PLAN_ACTIVE_ON);
  txtBackupFile->SetText(ini.GetValue(PlanKey(PLAN_KEY_FILENAME)));
  const std::string time = ini.GetValue(PlanKey(PLAN_KEY_TIME));
  if (!time.empty()) txtBackupTime->SetTime(StrToTime(time));
  const std::string days = ini.GetValue(PlanKey(PLAN_KEY_DAYS));
  if (!days.empty()) {
    // If StrToTime or StrToInt raises here, the fields set so far keep their values and the
    // greying at the end is skipped.
    const int mask = StrToInt(days);
    for (int weekday = 1; weekday <= 7; ++weekday) {
      // The mask is read as SavePlan builds it, one bit per weekday.
      DayBox(weekday)->SetChecked(IsPlanDay(mask, weekday));
    }
  }
  chkAutoBackupActiveClick(*this);
}

void TFrmDBBackupRestore::SavePlan() {
  const std::string path = TransMgr().GetPlanIniPath();
  // Without the file nothing is written and no service is stopped, because SavePlan does not
  // create the plan INI.
  if (!FileExists(path)) return;
  Screen().Cursor = crHourGlass;
  // Sets the arrow cursor again on every way out, a raised error included.
  TScopeExit arrow([] { Screen().Cursor = crArrow; });

  auto ini = std::make_unique<CIniManager>(path);
  int mask = 0;
  for (int weekday = 1; weekday <= 7; ++weekday) {
    // Bit n stands for weekday n and bit 0 stays unused: Monday and Friday give 2 + 32 = 34, and
    // all seven days give 254.
    if (DayBox(weekday)->Checked()) mask |= 1 << weekday;
  }
  const TDateTime time = txtBackupTime->Time();
  const TDateTime next = NextPlanDate(mask, Now(), time);
  ini->SetValue(PlanKey(PLAN_KEY_ACTIVE),
                chkAutoBackupActive->Checked() ? PLAN_ACTIVE_ON : PLAN_ACTIVE_OFF);
  ini->SetValue(PlanKey(PLAN_KEY_FILENAME), txtBackupFile->Text());
  ini->SetValue(PlanKey(PLAN_KEY_TIME), TimeToStr(time));
  ini->SetValue(PlanKey(PLAN_KEY_DAYS), IntToStr(mask));
  // A next date of 0 is written as an empty NEXT value.
  ini->SetValue(PlanKey(PLAN_KEY_NEXT), next != 0 ? DateToStr(next) : std::string());

  // The services are stopped before Close below, so none of them runs while the file is written.
  StopPlanServices();
  // The services must not stay stopped because the plan could not be written; the error is still
  // the caller's to see, as is a failed start on the normal path.
  TScopeExit restart([this, &ini] {
    ini.reset();
    StartPlanServices();
  });
  ini->Close();
  ini.reset();
  // On success the restart runs here explicitly, so a failed start reaches the caller in the same
  // way a failed write does.
  restart.Run();
}

// Protected and virtual, so a derived window can replace stopping and starting the plan services.
void TFrmDBBackupRestore::StopPlanServices() { TransMgr().StopPlanServices(); }

void TFrmDBBackupRestore::StartPlanServices() { TransMgr().StartPlanServices(); }

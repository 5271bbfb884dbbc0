/*
 * Builds the login form's controls in code and wires their events. Enter in the user name,
 * password or database box clicks OK, and OK and cancel answer the form through their modal
 * results. Each time the form is shown, it checks whether ReadMe.txt exists and shows the Read Me
 * link only if it does. SetDatabases fills the database list once. PrepareAttempt then resets the
 * form for each new try.
 */
#include "framework/UFrmLogin.h"

#include "framework/GlobalFunctions.h"
#include "platform/os/Folders.h"

namespace {

// Used on the three field labels, the product label and both buttons, so they share height 13 and
// bold.
void MakeBold(TControl& control) {
  control.Font.Height = 13;
  control.Font.Bold = true;
}

}  // namespace

TFrmLogin::TFrmLogin() : TForm("FrmLogin") {
  Caption = "Login";
  BorderStyle = TFormBorderStyle::bsSingle;
  biSystemMenu = true;
  biMinimize = true;
  biMaximize = false;
  Position = TPosition::poScreenCenter;
  SetClientSize(285, 193);

  imgLogin = Add<TImage>("imgLogin");
  imgLogin->SetBounds(8, 8, 32, 32);
  imgLogin->Stretch = true;
  imgLogin->Transparent = true;

  lblProduct = Add<TLabel>("lblProduct");
  lblProduct->SetBounds(48, 14, 170, 16);
  MakeBold(*lblProduct);

  lblReadMe = Add<TLabel>("lblReadMe");
  lblReadMe->SetBounds(228, 8, 49, 16);
  lblReadMe->Caption = "Read Me";
  lblReadMe->Font.Color = clBlue;
  lblReadMe->Font.Underline = true;
  lblReadMe->Cursor = crHandPoint;
  // FormShow turns this on only when ReadMeFile() exists.
  lblReadMe->Visible = false;

  lblError = Add<TLabel>("lblError");
  lblError->SetBounds(8, 44, 269, 26);
  lblError->Caption = "Username/Passwort falsch bzw. keine Datenbank ausgewählt!";
  lblError->Font.Color = clRed;
  lblError->WordWrap = true;
  lblError->AutoSize = false;
  // Stays hidden until ShowError(true) after a failed attempt; SetDatabases hides it again.
  lblError->Visible = false;

  lblUsername = Add<TLabel>("lblUsername");
  lblUsername->SetBounds(8, 80, 76, 16);
  lblUsername->Caption = "Username:";
  MakeBold(*lblUsername);
  txtUsername = Add<TEdit>("txtUsername");
  txtUsername->SetBounds(88, 76, 161, 21);
  txtUsername->TabOrder = 1;

  cmdHlpUser = Add<TButton>("cmdHlpUser");
  cmdHlpUser->SetBounds(253, 76, 21, 21);
  // Tab skips both help buttons, so focus moves from user name to password to database to OK to
  // cancel whatever TabOrder they hold.
  cmdHlpUser->TabStop = false;
  cmdHlpUser->TabOrder = 2;
  cmdHlpUser->Hint =
      "Bitte geben Sie Ihren Benutzernamen ein. Der Benutzername des initialen adminstrativen "
      "Benutzers lautet  \"opentrusty\"";
  cmdHlpUser->ShowHint = true;

  lblPassword = Add<TLabel>("lblPassword");
  lblPassword->SetBounds(8, 104, 76, 16);
  lblPassword->Caption = "Passwort:";
  MakeBold(*lblPassword);
  txtPassword = Add<TEdit>("txtPassword");
  txtPassword->SetBounds(88, 100, 161, 21);
  txtPassword->PasswordChar = U'*';
  txtPassword->TabOrder = 3;

  cmdHelpPwd = Add<TButton>("cmdHelpPwd");
  cmdHelpPwd->SetBounds(253, 100, 21, 21);
  cmdHelpPwd->TabStop = false;
  cmdHelpPwd->TabOrder = 0;
  cmdHelpPwd->Hint =
      "Bitte geben Sie Ihr Passwort ein. Das Passwort des initialen adminstrativen Benutzers "
      "lautet  \"opentrusty\"";
  cmdHelpPwd->ShowHint = true;

  lblDB = Add<TLabel>("lblDB");
  lblDB->SetBounds(8, 128, 76, 16);
  lblDB->Caption = "Datenbank:";
  MakeBold(*lblDB);
  cboDB = Add<TComboBox>("cboDB");
  cboDB->SetBounds(88, 124, 161, 21);
  cboDB->TabOrder = 4;

  cmdOk = Add<TButton>("cmdOk");
  cmdOk->SetBounds(88, 160, 77, 25);
  cmdOk->Caption = "OK";
  cmdOk->Glyph = "ok";
  cmdOk->ModalResult = mrOk;
  cmdOk->TabOrder = 5;
  MakeBold(*cmdOk);

  cmdCancel = Add<TButton>("cmdCancel");
  cmdCancel->SetBounds(172, 160, 77, 25);
  cmdCancel->Caption = "Abbruch";
  cmdCancel->Glyph = "cancel";
  cmdCancel->ModalResult = mrCancel;
  cmdCancel->TabOrder = 6;
  // Escape answers the form as its close button does.
  cmdCancel->Cancel = true;
  MakeBold(*cmdCancel);

  // Key 13 (Enter) in any of these three boxes calls cmdOk->Click(), which answers the form with
  // mrOk.
  txtUsername->OnKeyPress = [this](TObject& s, char32_t& k) { txtUsernameKeyPress(s, k); };
  txtPassword->OnKeyPress = [this](TObject& s, char32_t& k) { txtPasswordKeyPress(s, k); };
  cboDB->OnKeyPress = [this](TObject& s, char32_t& k) { cboDBKeyPress(s, k); };
  lblReadMe->OnClick = [this](TObject& s) { lblReadMeClick(s); };
  OnClose = [this](TObject& s, TCloseAction& a) { FormClose(s, a); };
  OnShow = [this](TObject& s) { FormShow(s); };
  DoCreate();
}

std::string TFrmLogin::RootDir() const {
  // An override gets a trailing delimiter so that ReadMeFile can append the name directly: an
  // override of "C:\app" gives "C:\app\ReadMe.txt".
  if (RootDirOverride.empty()) return GetRootDir();
  return IncludeTrailingPathDelimiter(RootDirOverride);
}

void TFrmLogin::txtUsernameKeyPress(TObject&, char32_t& Key) {
  if (Key == 13) cmdOk->Click();
}

void TFrmLogin::txtPasswordKeyPress(TObject&, char32_t& Key) {
  if (Key == 13) cmdOk->Click();
}

void TFrmLogin::cboDBKeyPress(TObject&, char32_t& Key) {
  if (Key == 13) cmdOk->Click();
}

// Whenever the close event runs, the result is set to cancel.
void TFrmLogin::FormClose(TObject&, TCloseAction&) { ModalResult = mrCancel; }

void TFrmLogin::FormShow(TObject&) { lblReadMe->Visible = FileExists(ReadMeFile()); }

void TFrmLogin::lblReadMeClick(TObject&) {
  TCursorGuard cursor(crHourGlass);
  // The hourglass cursor lasts until the guard leaves scope. The file is opened by name with
  // RootDir() as its folder.
  ShellExecuteOpen("ReadMe.txt", RootDir());
}

void TFrmLogin::SetDatabases(const std::vector<std::string>& names) {
  cboDB->Items = names;
  // An empty list leaves nothing selected, so SelectedIndex() returns -1. Otherwise the first
  // entry is preselected.
  cboDB->SetItemIndex(names.empty() ? -1 : 0);
  ShowError(false);
}

void TFrmLogin::PrepareAttempt() {
  txtUsername->SetText("");
  txtPassword->SetText("");
  // Clearing the result keeps the wait for this attempt from seeing the previous attempt's OK or
  // cancel.
  ModalResult = mrNone;
  Show();
  // Focus is set after Show, so typing starts in the user name box.
  txtUsername->SetFocus();
}

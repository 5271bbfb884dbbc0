// The login form: user name, password and database, with OK and cancel.
//
// The application manager's form login fills the database list (SetDatabases), then for each
// attempt clears the boxes and shows the form (PrepareAttempt), waits for the modal result
// (WaitForModalResult), reads UserName, Password and SelectedIndex, and shows the error label
// after a failed attempt (ShowError).
#pragma once

#include <string>
#include <vector>

#include "platform/forms/Forms.h"

class TFrmLogin : public TForm {
 public:
  TFrmLogin();

  TImage* imgLogin;
  TLabel* lblProduct;
  TLabel* lblReadMe;
  TLabel* lblError;
  TLabel* lblUsername;
  TEdit* txtUsername;
  TButton* cmdHlpUser;
  TLabel* lblPassword;
  TEdit* txtPassword;
  TButton* cmdHelpPwd;
  TLabel* lblDB;
  TComboBox* cboDB;
  TButton* cmdOk;
  TButton* cmdCancel;

  // The installation root that holds ReadMe.txt; empty for GetRootDir().
  std::string RootDirOverride;

  // Handlers.
  void txtUsernameKeyPress(TObject& Sender, char32_t& Key);
  void txtPasswordKeyPress(TObject& Sender, char32_t& Key);
  void cboDBKeyPress(TObject& Sender, char32_t& Key);
  void FormClose(TObject& Sender, TCloseAction& Action);
  void FormShow(TObject& Sender);
  void lblReadMeClick(TObject& Sender);

  // For the login: the database list (the first entry selected, the error label hidden).
  void SetDatabases(const std::vector<std::string>& names);
  // One attempt: boxes cleared, modal result 0, the form shown and the user name focused.
  void PrepareAttempt();
  void ShowError(bool show) { lblError->Visible = show; }
  std::string UserName() const { return txtUsername->Text(); }
  std::string Password() const { return txtPassword->Text(); }
  int SelectedIndex() const { return cboDB->ItemIndex(); }
  std::string SelectedDatabase() const { return cboDB->Text(); }

  std::string RootDir() const;
  std::string ReadMeFile() const { return RootDir() + "ReadMe.txt"; }
};

// Tries the terminal front end with the login form. The check is a stub: user name and password
// "opentrusty" log in; anything else shows the error label. Cancel or Ctrl-Q ends the program.
// Exit status: 0 logged in, 1 cancelled.
#include <iostream>
#include <string>

#include "framework/UFrmLogin.h"
#include "platform/terminal/TerminalUI.h"

int main() {
  std::string result;
  bool ok = false;
  {
    TTerminalDriver terminal;
    TFrmLogin form;
    form.lblProduct->Caption = "Formulardemo";
    form.SetDatabases({"Standard", "Demo", "Archiv"});
    for (;;) {
      form.PrepareAttempt();
      if (form.WaitForModalResult() != mrOk) break;
      ok = form.UserName() == "opentrusty" && form.Password() == "opentrusty" &&
           form.SelectedIndex() >= 0;
      form.ShowError(!ok);
      if (ok) break;
    }
    if (ok) {
      result = "Angemeldet an " + form.SelectedDatabase() + " als " + form.UserName();
      MessageBox(result, "Login", MB_OK | MB_ICONINFORMATION);
    }
  }
  std::cout << (ok ? result : std::string("Abgebrochen")) << std::endl;
  return ok ? 0 : 1;
}

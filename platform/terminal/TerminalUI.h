// The terminal front end of the form model: draws the shown forms with ncurses and hands the
// keys to the active form. Installed as the screen's form driver for as long as it lives:
//
//   TTerminalDriver terminal;   // takes over the terminal
//   form.ShowModal();           // or Show + WaitForModalResult
//
// Keys: Tab / Shift-Tab move the focus, Enter, Escape, Space, the arrows, Home, End,
// Backspace, Delete and characters go to the focused control, Page Down / Page Up change the
// page of a page control, Ctrl-Q is the window's close button, Ctrl-L draws the whole screen
// anew. A window taller than the terminal is drawn compacted (FormsRender.h). Message boxes and
// file dialogs (a path prompt) are drawn over the forms.
#pragma once

#include <optional>
#include <string>

#include "platform/forms/Forms.h"
#include "platform/forms/FormsRender.h"

class TTerminalDriver : public TFormDriver {
 public:
  TTerminalDriver();
  ~TTerminalDriver() override;
  TTerminalDriver(const TTerminalDriver&) = delete;
  TTerminalDriver& operator=(const TTerminalDriver&) = delete;

  bool Pump(bool wait) override;
  int MessageBox(const std::string& text, const std::string& caption, int flags) override;
  std::optional<std::string> PromptPath(const TFileDialog& dialog) override;
  void Redraw() override { Draw(); }

  // Draws the forms (and a dialog over them when one is open) now.
  void Draw();
  // Draws every cell of the terminal anew (Ctrl-L): also what another program wrote over it.
  void Repaint();

 private:
  void Blit(const TTextCanvas& canvas);
  TFormRenderer renderer_;
};

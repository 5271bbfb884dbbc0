// The progress form shown while a backup or restore runs: a description, the animation, a
// status line and up to two progress bars.
#pragma once

#include <string>

#include "platform/forms/Forms.h"

class TFrmAnimateLoomwork : public TForm {
 public:
  // Bars: 0 no progress bar, 1 the first, 2 (or more) both. The owner is not used: the caller
  // owns the form.
  TFrmAnimateLoomwork(TObject* Owner, int Bars);

  TLabel* lblDesc;
  TAnimate* anmLoomwork;
  TLabel* lblPrg;
  TProgressBar* prgAnimate1;
  TProgressBar* prgAnimate2;

  // The installation root below which src/Avi lies; empty for GetRootDir().
  std::string RootDirOverride;

  // Plays Loomwork.avi of the animation folder (a spinner when it cannot be played).
  void StartAnimation();
  void StopAnimation();
  // The status line shows Text.
  void SetMessage(const std::string& Text);

  // The animation folder: the root followed by src/Avi, without a trailing separator.
  std::string AviDir() const;
};

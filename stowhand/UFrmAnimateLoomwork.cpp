/*
 * Builds a borderless, always-on-top progress form of fixed size and plays the Loomwork animation
 * from the animation folder when asked. The constructor lays out the controls and shows none, one
 * or both progress bars according to Bars. A caller sets RootDirOverride before StartAnimation,
 * because AviDir reads it at that moment.
 */
#include "stowhand/UFrmAnimateLoomwork.h"

#include "framework/GlobalFunctions.h"
#include "platform/os/Folders.h"

TFrmAnimateLoomwork::TFrmAnimateLoomwork(TObject*, int Bars) : TForm("FrmAnimateLoomwork") {
  BorderStyle = TFormBorderStyle::bsNone;
  biSystemMenu = false;
  biMinimize = false;
  biMaximize = false;
  FormStyle = TFormStyle::fsStayOnTop;
  SetClientSize(164, 232);

  lblDesc = Add<TLabel>("lblDesc");
  lblDesc->SetBounds(4, 8, 157, 26);
  lblDesc->Caption = "Der Vorgang wird ausgeführt ...";
  lblDesc->Font.Height = 13;
  lblDesc->Font.Bold = true;
  lblDesc->WordWrap = true;
  lblDesc->AutoSize = false;

  anmLoomwork = Add<TAnimate>("anmLoomwork");
  anmLoomwork->SetBounds(4, 40, 157, 111);
  anmLoomwork->AutoSize = false;
  anmLoomwork->StopFrame = 9;

  lblPrg = Add<TLabel>("lblPrg");
  lblPrg->SetBounds(4, 156, 157, 26);
  lblPrg->WordWrap = true;
  lblPrg->AutoSize = false;

  prgAnimate1 = Add<TProgressBar>("prgAnimate1");
  prgAnimate1->SetBounds(4, 196, 157, 14);
  // Bars 0 hides both bars, 1 shows only the first, and 2 or more shows both: for Bars = 1, 1 != 0
  // is true and 1 > 1 is false.
  prgAnimate1->Visible = Bars != 0;

  prgAnimate2 = Add<TProgressBar>("prgAnimate2");
  prgAnimate2->SetBounds(4, 214, 157, 14);
  prgAnimate2->Visible = Bars > 1;

  DoCreate();
}

std::string TFrmAnimateLoomwork::AviDir() const {
  if (RootDirOverride.empty()) return GetAviDir();
  return IncludeTrailingPathDelimiter(RootDirOverride) + "src/Avi";
}

void TFrmAnimateLoomwork::StartAnimation() {
  anmLoomwork->FileName = IncludeTrailingPathDelimiter(AviDir()) + "Loomwork.avi";
  anmLoomwork->Play();
}

void TFrmAnimateLoomwork::StopAnimation() { anmLoomwork->Stop(); }

void TFrmAnimateLoomwork::SetMessage(const std::string& Text) {
  lblPrg->Caption = Text;
  // Sets the status line back to the 157-pixel layout width whatever the new caption is.
  lblPrg->Width = 157;
}

#include "domain/LuTableClasses.h"

#include "domain/LuBenutzerWiedervorlagen.h"
#include "domain/LuMsWord.h"
#include "domain/LuParameter.h"
#include "domain/LuPersonen.h"
#include "domain/LuWaehrungen.h"

void LuRegisterTableClasses() {
  LuParameterRegisterClasses();
  LuWaehrungenRegisterClasses();
  LuBenutzerWiedervorlagenRegisterClasses();
  LuPersonenRegisterClasses();
  LuMsWordRegisterClasses();
}

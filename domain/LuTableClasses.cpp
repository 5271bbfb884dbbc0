#include "LuTableClasses.h"

#include "LuBenutzerWiedervorlagen.h"
#include "LuParameter.h"
#include "LuPersonen.h"
#include "LuWaehrungen.h"

void LuRegisterTableClasses() {
  LuParameterRegisterClasses();
  LuWaehrungenRegisterClasses();
  LuBenutzerWiedervorlagenRegisterClasses();
  LuPersonenRegisterClasses();
}

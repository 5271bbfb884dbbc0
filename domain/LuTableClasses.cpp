#include "LuTableClasses.h"

#include "LuBenutzerWiedervorlagen.h"
#include "LuParameter.h"
#include "LuWaehrungen.h"

void LuRegisterTableClasses() {
  LuParameterRegisterClasses();
  LuWaehrungenRegisterClasses();
  LuBenutzerWiedervorlagenRegisterClasses();
}

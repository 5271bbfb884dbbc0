/*
 * Calls the registration function of each listed domain unit in turn. Every table class of those
 * units can then be created by name, even when nothing else in the program refers to the unit.
 */
#include "domain/LuTableClasses.h"

#include "domain/LuBenutzerWiedervorlagen.h"
#include "domain/LuGFonds.h"
#include "domain/LuImmobilien.h"
#include "domain/LuMsWord.h"
#include "domain/LuParameter.h"
#include "domain/LuPersBankanlagen.h"
#include "domain/LuPersBausparen.h"
#include "domain/LuPersEASonstige.h"
#include "domain/LuPersGFonds.h"
#include "domain/LuPersImmobilien.h"
#include "domain/LuPersKredite.h"
#include "domain/LuPersVersicherungen.h"
#include "domain/LuPersWertpapiere.h"
#include "domain/LuPersonen.h"
#include "domain/LuWaehrungen.h"
#include "domain/LuWertpapiere.h"

// Leaving a unit out of this list keeps its classes registered only if something else links that
// unit, so classes that are only created by name would then be unknown.
void LuRegisterTableClasses() {
  LuParameterRegisterClasses();
  LuWaehrungenRegisterClasses();
  LuBenutzerWiedervorlagenRegisterClasses();
  LuPersonenRegisterClasses();
  LuPersKrediteRegisterClasses();
  LuWertpapiereRegisterClasses();
  LuPersWertpapiereRegisterClasses();
  LuGFondsRegisterClasses();
  LuPersGFondsRegisterClasses();
  LuPersBankanlagenRegisterClasses();
  LuPersBausparenRegisterClasses();
  LuImmobilienRegisterClasses();
  LuPersImmobilienRegisterClasses();
  LuPersEASonstigeRegisterClasses();
  LuPersVersicherungenRegisterClasses();
  LuMsWordRegisterClasses();
}

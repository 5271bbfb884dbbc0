// The registration of the assessment objects by class name.
#include "taxengine/LuPersEstVeranlagungen.h"

#include <memory>

#include "framework/CDbTableColumns.h"

namespace {

// Runs the registration when the unit's static objects are initialised; the flag only gives the
// lambda a place to run.
const bool registered = [] {
  LuPersEstVeranlagungenRegisterClasses();
  return true;
}();

}  // namespace

// Each name is bound to a factory that makes a new, owned object of the class of that same name.
void LuPersEstVeranlagungenRegisterClasses() {
  RegisterDbTableClass("LuEStVeranlagung", [] { return std::make_unique<LuEStVeranlagung>(); });
  RegisterDbTableClass("LuEStVeranlagungPos",
                       [] { return std::make_unique<LuEStVeranlagungPos>(); });
  RegisterDbTableClass("LuPersEStVeranlagung",
                       [] { return std::make_unique<LuPersEStVeranlagung>(); });
  RegisterDbTableClass("LuPersEStVeranlagungPos",
                       [] { return std::make_unique<LuPersEStVeranlagungPos>(); });
}

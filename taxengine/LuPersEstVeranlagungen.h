// The assessment objects in one include: the assessment (LuEStVeranlagung.h, whose opening comment
// tells how an assessment is computed), its household positions, its persons and their positions,
// the position rows and the traced statements; and the registration of their classes by name.
#pragma once

#include "taxengine/LuEStVeranlagung.h"
#include "taxengine/LuEStVeranlagungPos.h"
#include "taxengine/LuPersEStVeranlagung.h"
#include "taxengine/LuPersEStVeranlagungPos.h"
#include "taxengine/LuPosRows.h"
#include "taxengine/LuTracedStatements.h"

// Registers LuEStVeranlagung, LuEStVeranlagungPos, LuPersEStVeranlagung and
// LuPersEStVeranlagungPos by class name (also done when the unit is loaded).
void LuPersEstVeranlagungenRegisterClasses();

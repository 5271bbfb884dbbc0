// The registration of the domain's table classes by class name.
//
// Each domain unit registers its classes when it is loaded, but a unit of a static library is
// loaded only when the program uses one of its symbols: a class that is only ever created by
// name (a detail, a holding of the tax engine's asset manager) would be missing. Programs and
// tests therefore call LuRegisterTableClasses once at start; it names every unit, so all of them
// are linked, and registering twice is harmless.
#pragma once

void LuRegisterTableClasses();

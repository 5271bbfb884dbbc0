// The operating system's error numbers (errno) as German text, so that a German message that
// ends in the system's reason stays in one language: the C library's own texts are English
// unless a German locale and its translations are installed, which a server rarely has.
#pragma once

#include <string>

// "Keine Berechtigung", "Datei oder Verzeichnis nicht gefunden", ...; for a number the table does
// not know, "Systemfehler <number>".
std::string SystemErrorText(int error);

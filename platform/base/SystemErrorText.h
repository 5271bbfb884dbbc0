// The operating system's error numbers (errno) as German text, so that a German message that
// ends in the system's reason stays in one language: the C library's own texts are English
// unless a German locale and its translations are installed, which a server rarely has.
#pragma once

#include <cerrno>
#include <string>

// "Keine Berechtigung", "Datei oder Verzeichnis nicht gefunden", ...; for a number the table does
// not know, "Systemfehler <number>". Header only: the driver libraries, which link nothing of the
// core, give the same texts.
inline std::string SystemErrorText(int error) {
  // The numbers a file, a folder, a process, a lock or a connection fails with; the wording
  // follows the C library's German translation.
  switch (error) {
    case EPERM:
      return "Die Operation ist nicht erlaubt";
    case ENOENT:
      return "Datei oder Verzeichnis nicht gefunden";
    case ESRCH:
      return "Kein passender Prozess gefunden";
    case EINTR:
      return "Unterbrochener Systemaufruf";
    case EIO:
      return "Eingabe-/Ausgabefehler";
    case ENXIO:
      return "Kein solches Gerät oder keine solche Adresse";
    case E2BIG:
      return "Die Argumentliste ist zu lang";
    case ENOEXEC:
      return "Fehler im Format der ausführbaren Datei";
    case EBADF:
      return "Ungültiger Dateideskriptor";
    case ECHILD:
      return "Keine Kindprozesse";
    case EAGAIN:
      return "Die Ressource ist zur Zeit nicht verfügbar";
    case ENOMEM:
      return "Nicht genügend Hauptspeicher verfügbar";
    case EACCES:
      return "Keine Berechtigung";
    case EFAULT:
      return "Ungültige Adresse";
    case EBUSY:
      return "Das Gerät oder die Ressource ist belegt";
    case EEXIST:
      return "Die Datei existiert bereits";
    case EXDEV:
      return "Ungültiger Link über Gerätegrenzen hinweg";
    case ENODEV:
      return "Kein passendes Gerät gefunden";
    case ENOTDIR:
      return "Ist kein Verzeichnis";
    case EISDIR:
      return "Ist ein Verzeichnis";
    case EINVAL:
      return "Das Argument ist ungültig";
    case ENFILE:
      return "Zu viele offene Dateien im System";
    case EMFILE:
      return "Zu viele offene Dateien";
    case ETXTBSY:
      return "Das Programm ist in Benutzung";
    case EFBIG:
      return "Die Datei ist zu groß";
    case ENOSPC:
      return "Auf dem Gerät ist kein Speicherplatz mehr verfügbar";
    case ESPIPE:
      return "Ungültiger Seek-Befehl";
    case EROFS:
      return "Das Dateisystem ist nur lesbar";
    case EMLINK:
      return "Zu viele Links";
    case EPIPE:
      return "Datenübergabe unterbrochen (broken pipe)";
    case ENAMETOOLONG:
      return "Der Dateiname ist zu lang";
    case ENOLCK:
      return "Keine Sperren verfügbar";
    case ENOSYS:
      return "Die Funktion ist nicht implementiert";
    case ENOTEMPTY:
      return "Das Verzeichnis ist nicht leer";
    case ELOOP:
      return "Zu viele Ebenen von symbolischen Links";
    case EOVERFLOW:
      return "Der Wert ist zu groß für den Datentyp";
    case ENOTSOCK:
      return "Der Socket-Operation fehlt ein Socket";
    case EOPNOTSUPP:
      return "Die Operation wird nicht unterstützt";
    case EADDRINUSE:
      return "Die Adresse wird bereits verwendet";
    case EADDRNOTAVAIL:
      return "Die angeforderte Adresse kann nicht zugewiesen werden";
    case ENETDOWN:
      return "Das Netzwerk ist nicht erreichbar (ausgefallen)";
    case ENETUNREACH:
      return "Das Netzwerk ist nicht erreichbar";
    case ECONNABORTED:
      return "Die Software hat den Verbindungsabbruch verursacht";
    case ECONNRESET:
      return "Die Verbindung wurde vom Kommunikationspartner zurückgesetzt";
    case ETIMEDOUT:
      return "Die Wartezeit für die Verbindung ist abgelaufen";
    case ECONNREFUSED:
      return "Die Verbindung wurde verweigert";
    case EHOSTDOWN:
      return "Der Rechner ist nicht erreichbar (ausgeschaltet)";
    case EHOSTUNREACH:
      return "Keine Route zum Zielrechner";
    case EDQUOT:
      return "Der Plattenplatz des Kontingents ist erschöpft";
    case ESTALE:
      return "Veraltete Dateizugriffsnummer (file handle)";
    default:
      return "Systemfehler " + std::to_string(error);
  }
}

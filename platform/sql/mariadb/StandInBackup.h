// BACKUP DATABASE and RESTORE DATABASE of the SQL Server stand-in, done with MariaDB's own
// command-line tools (mariadb-dump and the mariadb client) on this machine.
//
// The tools run without a shell, their arguments as a list, and connect as the session does
// (host, port, socket, user); the user and password reach them through a temporary options file
// (mode 0600, removed afterwards), never through their command line or environment.
#pragma once

#include <string>

class MariaDbSession;

// A complete dump (tables, views, data, routines, triggers, events) of `database` into `file`,
// written next to it under a temporary name and then renamed over it, so that an existing file
// is replaced only by a complete dump. EDatabaseError when the dump fails; `file` is then left
// as it was.
void StandInBackupDatabase(MariaDbSession& session, const std::string& database,
                           const std::string& file);

// Recreates `database` empty and loads `file` into it. The file is first checked (readable, a
// complete dump) and loaded into a scratch database, so a file that does not load fails with the
// tool's message and leaves `database` as it was; only then is the database dropped, recreated
// with its character set and loaded. EDatabaseError on failure.
void StandInRestoreDatabase(MariaDbSession& session, const std::string& database,
                            const std::string& file);

// A name as a MariaDB identifier in backquotes, a text as a MariaDB literal (the session runs
// with NO_BACKSLASH_ESCAPES, so doubling the quote is the only escape).
std::string StandInQuoteName(const std::string& name);
std::string StandInQuoteText(const std::string& text);

// BACKUP DATABASE, RESTORE DATABASE and RESTORE HEADERONLY of the SQL Server stand-in, done with
// MariaDB's dump tool (mariadb-dump) and connections of our own on this machine.
//
// The dump tool runs without a shell, its arguments as a list, and connects as the session does
// (host, port, socket); user and password reach it through a pipe that it reads as its options
// file, never through a file, its command line or its environment.
//
// A restore loads the file itself, statement by statement (StandInBackupReader.h), into a
// scratch database "qm_restore_<id>" and then moves the loaded tables into the database being
// restored in one RENAME TABLE, which also moves the database's own tables out of the way (into
// "qm_restore_<id>_old"); views, triggers, routines and events, which RENAME TABLE does not move
// between databases, are then created in the database from the file's definitions. The database
// therefore holds either its old content or the whole new one. The scratch database holds the
// restore's journal; the connection that does the restore holds the server lock named after it
// (GET_LOCK), so that a scratch database whose lock is free belongs to no running restore
// (whatever host it runs on). Every backup and restore first finishes such interrupted
// restores: one that was interrupted after the RENAME is completed from its journal, any other
// is undone (the database's triggers, dropped just before the RENAME, are recreated).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/sql/SqlDriver.h"

class MariaDbSession;

// A complete dump (tables, views, data, routines, triggers, events, the database's character set
// and collation) of `database` into `file`, written next to it under a temporary name and then
// renamed over it, so that an existing file is replaced only by a complete dump. A `file` that
// is a symbolic link is written through: the file it points to is replaced, unless the link lies
// in a folder that other users may write or belongs neither to this process's user nor to the
// folder's owner. The new file belongs to this process's user with mode 0600 and is on the disk
// (fsync of the file, then of its folder) when it has replaced the old one. EDatabaseError when
// the dump fails, `file` exists and is no regular file, is such a link, belongs to another user or
// has another name (a hard link); `file` is then left as it was.
// SIGTERM and SIGINT during the dump remove the partial file before they take effect.
void StandInBackupDatabase(MariaDbSession& session, const std::string& database,
                           const std::string& file);

// Replaces the content of `database` (created when missing) with that of the dump `file`, as
// described above. EDatabaseError when the file cannot be read, is no complete dump (anything
// after its closing line but our line with the database's defaults), is the dump of another
// database (the name in its header), holds a statement that a restore does not run or that is
// longer than the server's max_allowed_packet, does not load, or when another session holds a
// table of the database longer than the swap waits; the database is then unchanged.
void StandInRestoreDatabase(MariaDbSession& session, const std::string& database,
                            const std::string& file);

// RESTORE HEADERONLY: the header of the dump `file` as one row (StandInBackupHeaderColumns), after
// the checks a restore makes before it changes anything: the file is readable, a complete dump,
// and a dump of one database without a database name of its own. EDatabaseError otherwise.
std::unique_ptr<ISqlResult> StandInBackupHeader(MariaDbSession& session, const std::string& file);
std::vector<SqlColumn> StandInBackupHeaderColumns();

// A name as a MariaDB identifier in backquotes, a text as a MariaDB literal (the session runs
// with NO_BACKSLASH_ESCAPES, so doubling the quote is the only escape).
std::string StandInQuoteName(const std::string& name);
std::string StandInQuoteText(const std::string& text);

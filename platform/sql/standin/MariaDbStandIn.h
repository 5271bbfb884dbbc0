// The SQL Server stand-in of the MariaDB driver.
//
// The system sends some requests that only SQL Server understands: the catalogue procedures
// sp_server_info, sp_pkeys and sp_fkeys, the file catalogues sysfiles and sys.database_files,
// the database master, and BACKUP DATABASE / RESTORE DATABASE. A session asks the stand-in first
// for every statement; the stand-in either answers it itself (from MariaDB's catalogue, or with
// the server's own tools) or leaves it to MariaDB. Only sessions configured with the driver name
// "MSSQL" have the stand-in; the forms it answers are listed in MariaDbStandIn.cpp.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sql/SqlDriver.h"

class MariaDbSession;

// True when the stand-in has answered `sql`: `result` holds its rows (nullptr for none) and
// `affectedRows` the rows it touched. False leaves the statement to MariaDB.
bool StandInExecute(MariaDbSession& session, std::string_view sql,
                    std::unique_ptr<ISqlResult>& result, int64_t& affectedRows);
// True when the stand-in would answer `sql` itself (StandInExecute takes it), told without
// running anything; for a session that would otherwise run the text another way (prepared).
bool StandInAnswers(const MariaDbSession& session, std::string_view sql);
// True when the stand-in answers `sql` with one statement of its own on the session's own link
// (a counter raised and read): what waits in the session may travel in front of it, as in front
// of any statement the session sends.
bool StandInAnswersInSession(const MariaDbSession& session, std::string_view sql);
// True when the stand-in has described the columns of `sql` itself.
bool StandInDescribe(MariaDbSession& session, std::string_view sql,
                     std::vector<SqlColumn>& columns);
// The database a session connects to for the configured `database`.
std::string StandInDatabase(const SqlConnectInfo& info, const std::string& database);

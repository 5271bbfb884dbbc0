#include "MariaDbStandIn.h"

#include "MariaDbSession.h"

// No request is answered here yet: every statement goes to MariaDB as it is.

bool StandInExecute(MariaDbSession& /*session*/, std::string_view /*sql*/,
                    std::unique_ptr<ISqlResult>& /*result*/, int64_t& /*affectedRows*/) {
  return false;
}

bool StandInDescribe(MariaDbSession& /*session*/, std::string_view /*sql*/,
                     std::vector<SqlColumn>& /*columns*/) {
  return false;
}

std::string StandInDatabase(const SqlConnectInfo& /*info*/, const std::string& database) {
  return database;
}

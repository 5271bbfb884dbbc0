// The MariaDB driver library: its entry function getSQLDriverMARIADB.
#include "platform/sql/mariadb/MariaDbSession.h"

namespace {

class MariaDbDriver final : public ISqlDriver {
 public:
  int InterfaceVersion() const override { return kSqlDriverInterfaceVersion; }
  const char* Name() const override { return "MariaDB"; }
  std::unique_ptr<ISqlConnection> Connect(const SqlConnectInfo& info) override {
    return std::make_unique<MariaDbSession>(info);
  }
};

}  // namespace

// Tells the connection that this library is one of its drivers, before it calls the entry.
const SqlDriverMarker qmSqlDriverMarker = {kSqlDriverInterfaceVersion, "getSQLDriverMARIADB"};

extern "C" __attribute__((visibility("default"))) ISqlDriver* getSQLDriverMARIADB() {
  static MariaDbDriver driver;
  return &driver;
}

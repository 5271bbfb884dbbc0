// The bare MariaDB client of the benchmarks: the physical limit they measure our code against.
#pragma once

#include <benchmark/benchmark.h>
#include <mysql.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "tests/support/TestDatabase.h"

// A bare connection to `database` of the test server, over TCP as the programs connect, or
// through the server's socket when `viaSocket` is set and the socket is known (as the driver
// library reaches it then). Ends the program when the server refuses.
inline MYSQL* BareConnect(const char* database, bool viaSocket = false) {
  const TestDatabaseFacts& f = GetTestDatabaseFacts();
  MYSQL* mysql = mysql_init(nullptr);
  mysql_optionsv(mysql, MYSQL_SET_CHARSET_NAME, "utf8mb4");
  const bool socket = viaSocket && !f.Socket.empty();
  if (mysql_real_connect(mysql, socket ? "localhost" : f.Host.c_str(), f.User.c_str(),
                         f.Password.c_str(), database, socket ? 0 : f.Port,
                         socket ? f.Socket.c_str() : nullptr, 0) == nullptr) {
    std::fprintf(stderr, "connect: %s\n", mysql_error(mysql));
    std::exit(1);
  }
  return mysql;
}

// One round trip: the statement, its rows fetched and dropped. False, with the benchmark
// skipped with the server's message, when the server refuses it.
inline bool BareRoundTrip(MYSQL* mysql, std::string_view sql, benchmark::State& state) {
  if (mysql_real_query(mysql, sql.data(), sql.size()) != 0) {
    state.SkipWithError(mysql_error(mysql));
    return false;
  }
  if (MYSQL_RES* result = mysql_store_result(mysql)) mysql_free_result(result);
  return true;
}

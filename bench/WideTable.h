// The wide table of the fetch benchmarks: as wide as the holdings' tables (keys, amounts, dates,
// texts, flags), filled on the server from its sequence engine.
#pragma once

#include <string>

#include "tests/support/TestDatabase.h"

// Creates the table BenchWide in `database` and fills it with `rows` rows, all computed on the
// server so no row data crosses the connection.
inline void FillWideTable(const std::string& database, int rows) {
  TestDbConnection db(database);
  // Plain CREATE TABLE, so the database must not hold a BenchWide yet.
  db.Execute(
      "CREATE TABLE BenchWide (BwId INT NOT NULL PRIMARY KEY, BwPersId INT NOT NULL,"
      " BwKtoId INT, BwArt SMALLINT, BwBetrag DECIMAL(18,2), BwSaldo DECIMAL(18,2),"
      " BwZins DECIMAL(18,4), BwAnteile DECIMAL(18,4), BwKurs DOUBLE, BwSatz DOUBLE,"
      " BwDatum DATE, BwValuta DATE, BwGeaendert DATETIME, BwText VARCHAR(50),"
      " BwBemerkung VARCHAR(200), BwWhrg VARCHAR(3), BwBenutzerDef TINYINT NOT NULL,"
      " BwArchiv TINYINT, BwNummer BIGINT, BwName VARCHAR(80))");
  // Each column is derived from the row's sequence number alone, so a given row count always
  // yields the same contents; for example seq 3 gives BwPersId 3, BwArt 3, BwBemerkung NULL (3 % 3
  // = 0) and BwBenutzerDef 1.
  db.Execute(
      "INSERT INTO BenchWide SELECT seq, seq % 977, seq % 31, seq % 7,"
      " (seq * 37 % 1000000) / 100, (seq * 101 % 100000000) / 100 - 50000,"
      " (seq % 10000) / 10000, (seq * 13 % 1000000) / 10000, seq / 7, 1 / seq,"
      " DATE_ADD('2000-01-01', INTERVAL seq % 4000 DAY),"
      " DATE_ADD('2000-01-03', INTERVAL seq % 4000 DAY),"
      " DATE_ADD('2009-12-31 14:30:00', INTERVAL seq SECOND),"
      " CONCAT('Zinsgutschrift ', seq), IF(seq % 3 = 0, NULL, CONCAT('Bemerkung für ',"
      " seq, ' mit Umlauten äöü und etwas mehr Text')), 'EUR', seq % 2, NULL, seq * 1000003,"
      " CONCAT('Müller-Lüdenscheidt ', seq % 1000)"
      " FROM seq_1_to_" +
      std::to_string(rows));
}

// The tables the backup and restore tests save and bring back: a parent and a child with a
// cascading foreign key, umlauts, quotes, decimals and nulls; and the change made between a
// backup and its restore (rows updated, deleted and added, a table created).
#pragma once

#include <string>

#include "tests/support/TestDatabase.h"

inline void CreateBackupTables(const std::string& database) {
  TestDbConnection(database).Execute(
      "DROP TABLE IF EXISTS Extra, TChild, TParent;"
      "CREATE TABLE TParent (PId INT NOT NULL PRIMARY KEY, PName VARCHAR(40) NULL, "
      "PAmount DECIMAL(18,2) NULL) ENGINE=InnoDB;"
      "CREATE TABLE TChild (CId INT NOT NULL PRIMARY KEY, PId INT NOT NULL, CText TEXT NULL, "
      "CONSTRAINT FK_TChild_TParent FOREIGN KEY (PId) REFERENCES TParent (PId) ON DELETE "
      "CASCADE) ENGINE=InnoDB;"
      "INSERT INTO TParent VALUES (1, 'Grüße ''eins''', 10.50), (2, NULL, -3.25);"
      "INSERT INTO TChild VALUES (10, 1, 'zehn'), (20, 2, NULL)");
}

inline void ChangeBackupTables(const std::string& database) {
  TestDbConnection(database).Execute(
      "UPDATE TParent SET PName = 'geändert' WHERE PId = 1; DELETE FROM TParent WHERE PId = 2; "
      "INSERT INTO TParent VALUES (3, 'neu', 0); CREATE TABLE Extra (E INT)");
}

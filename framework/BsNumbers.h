// Named counters that give new rows their integer keys.
//
// Table BsNumberInc holds one row per counter (BsNumberIncName, BsNumberIncSys, BsNumberIncValue,
// the last number handed out). Callers create a `BsNumberInc`, take one number for their own table
// name and free it again; the class is never registered by class name.
//
// Several processes draw from the same counters (the service, the programs, several users), so a
// number is taken with one UPDATE that raises the counter and hands its new value back to this
// session: the server's row lock makes the numbers unique. The UPDATE opens no transaction of its
// own; inside a server transaction it belongs to that one (and holds the counter row until it
// ends).
//
//   MariaDB:     UPDATE BsNumberInc SET BsNumberIncValue =
//                  LAST_INSERT_ID(COALESCE(BsNumberIncValue, 0) + 1) WHERE ...
//                followed by SELECT LAST_INSERT_ID() when the UPDATE found the row
//   SQL Server:  DECLARE @BsNumberIncValue INT UPDATE BsNumberInc SET @BsNumberIncValue =
//                  BsNumberIncValue = COALESCE(BsNumberIncValue, 0) + 1 WHERE ...
//                SELECT @BsNumberIncValue AS BsNumberIncValue   (one batch)
//
// The connection's driver name decides the form ("MSSQL": SQL Server's, which the MariaDB
// library's SQL Server stand-in also understands).
#pragma once

#include <string>

#include "framework/CDbObjects.h"
#include "platform/base/Variant.h"

class BsNumberInc : public CDbTable {
 public:
  // Names table BsNumberInc without binding its columns (the object is never opened, a draw
  // writes its own statement); counter updates are kept out of the change log.
  BsNumberInc();

  // The next number of counter `name` (`sys`: the system counter of that name), written as the
  // counter's new value; 0 when there is no such counter row (nothing is created then). A
  // counter without a value hands out 1 first.
  int NextNumber(const std::string& name, bool sys);
  // The last of `count` numbers taken at once with the same one statement (the counter raised by
  // `count`): the caller's block runs from the result - count + 1 to the result. 0 as above.
  int NextNumbers(const std::string& name, bool sys, int count);

 private:
  // Runs one of the counter's statements as a table object runs its statements (traced; a
  // failure traced and raised as a plain exception with the server's message). With `withRows`
  // the first value of its first row (Null when it has none), else the number of rows it
  // touched.
  Variant RunCounterStatement(const std::string& sql, bool withRows);
};

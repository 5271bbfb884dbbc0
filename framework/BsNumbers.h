// Named counters that give new rows their integer keys.
//
// Table BsNumberInc holds one row per counter (BsNumberIncName, BsNumberIncSys, BsNumberIncValue,
// the last number handed out). Callers create a `BsNumberInc`, take one number for their own table
// name and free it again; the class is never registered by class name.
//
// Taking a number reads the counter row and writes it back with two separate statements, with no
// lock between them: two processes that draw from the same counter at the same moment can receive
// the same number.
#pragma once

#include <string>

#include "CDbObjects.h"

class BsNumberInc : public CDbTable {
 public:
  // Binds table BsNumberInc with all its columns as statement attributes; counter updates are
  // kept out of the change log.
  BsNumberInc();

  // The next number of counter `name` (`sys`: the system counter of that name), written back as
  // the counter's new value; 0 when there is no such counter row (nothing is created then).
  int NextNumber(const std::string& name, bool sys);
};

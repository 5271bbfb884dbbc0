// Record types of the persons' typed other data: a type lists the names of its columns, separated
// by ";" (a name in double quotes may contain ";"). Created directly where needed; the unit
// registers no class.
#pragma once

#include <string>
#include <vector>

#include "framework/CDbObjects.h"

class LuSonstTyp : public CDbTable {
 public:
  LuSonstTyp();

  // The non-empty column names of the current row; empty without a current row. The list belongs
  // to the object and is rebuilt by every call.
  const std::vector<std::string>& GetSpalten();

 private:
  std::vector<std::string> spalten_;
};

#include <gtest/gtest.h>

#include <string_view>

#include "platform/base/SameName.h"

namespace {

struct NameCase {
  std::string_view A;
  std::string_view B;
  bool Same;
};

// Names of one table share their prefix and differ towards the end; the comparison runs from the
// back, so the cases put the difference at the front, in the middle and at the end.
TEST(SameName, FoldsAsciiAndLatinLettersOnly) {
  const NameCase cases[] = {
      {"LuPersBankAnlZinsdatum", "LuPersBankAnlZinsdatum", true},
      {"LuPersBankAnlZinsdatum", "lupersbankanlzinsDATUM", true},
      {"LuPersBankAnlZinsdatum", "LuPersBankAnlZinsdatuM", true},
      {"LuPersBankAnlZinsdatum", "LuPersBankAnlSpardatum", false},
      {"LuPersBankAnlZinsdatum", "XuPersBankAnlZinsdatum", false},
      {"LuPersBankAnlZinsdatum", "LuPersBankAnlZinsdatu", false},
      {"", "", true},
      {"a", "", false},
      // Only letters fold: '@' and '`', '[' and '{' lie 0x20 apart as well.
      {"@", "`", false},
      {"A[", "a{", false},
      {"Val_1", "VAL_1", true},
      // Ä Ö Ü and their small letters, and ß, which has no capital here.
      {"Gebühr", "GEBÜHR", true},
      {"Größe", "GRÖßE", true},
      {"Größe", "GROSSE", false},
      {"Ä", "ä", true},
      {"Ä", "Ö", false},
      // The multiplication sign (C3 97) is no letter: it does not fold to the division sign.
      {"\xC3\x97", "\xC3\xB7", false},
  };
  for (const NameCase& c : cases) {
    EXPECT_EQ(SameName(c.A, c.B), c.Same) << "'" << c.A << "' and '" << c.B << "'";
    EXPECT_EQ(SameName(c.B, c.A), c.Same) << "'" << c.B << "' and '" << c.A << "'";
  }
}

}  // namespace

// Whether two names (of fields, columns, attributes, parameters) are the same when case is
// ignored, as the system compares names everywhere: ASCII letters and the two-byte UTF-8 letters
// of Latin-1 (Ä Ö Ü and the others) fold to lower case.
//
// Names are looked up many times per row and statement, and the names of one table share a long
// prefix (LuPersBankAnlZins..., LuPersBankAnlSpar...): the bytes are compared from the back, where
// such names differ, and folded only where they differ.
#pragma once

#include <string_view>

inline bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = a.size(); i-- > 0;) {
    unsigned x = static_cast<unsigned char>(a[i]);
    unsigned y = static_cast<unsigned char>(b[i]);
    if (x == y) continue;
    if (x < 0x80 && y < 0x80) {
      if (x >= 'A' && x <= 'Z') x += 32;
      if (y >= 'A' && y <= 'Z') y += 32;
    } else if (i > 0 && static_cast<unsigned char>(a[i - 1]) == 0xC3 &&
               static_cast<unsigned char>(b[i - 1]) == 0xC3) {
      // The second byte of a Latin-1 letter: capitals lie 0x20 below their small letters.
      if (x >= 0x80 && x <= 0x9E && x != 0x97) x += 0x20;
      if (y >= 0x80 && y <= 0x9E && y != 0x97) y += 0x20;
    }
    if (x != y) return false;
  }
  return true;
}

/*
 * Rebuilds, on each GetSpalten call, the member list of column names from the current LuSonstTyp
 * row's ";"-separated LuSonstTypSpalten text.
 */
#include "domain/LuSonst.h"

#include "framework/GlobalFunctions.h"

LuSonstTyp::LuSonstTyp() { SetTableName("LuSonstTyp"); }

const std::vector<std::string>& LuSonstTyp::GetSpalten() {
  spalten_.clear();
  if (!Active() || IsEmpty() || RecNo() <= 0) return spalten_;
  const std::string text = FieldByName("LuSonstTypSpalten").AsString();
  // pos is a 1-based index into text, and the loop ends once it passes the last character. Empty
  // tokens, as between two adjacent delimiters, are skipped.
  int pos = 1;
  while (pos <= static_cast<int>(text.size())) {
    std::string name = NextToken(text, ";", pos);
    ++pos;  // over the delimiter
    if (!name.empty()) spalten_.push_back(std::move(name));
  }
  return spalten_;
}

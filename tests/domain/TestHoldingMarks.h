// What a holding leaves behind for Levyguard and for the cash-flow callers, read back for the
// holdings' tests: the assessments marked for recalculation, by person and year, and the flows of
// a holding's cash-flow list.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "domain/LuPersAssets.h"
#include "platform/base/FormatSettings.h"
#include "tests/support/TestDatabase.h"

// (person, year) of each marked assessment, once per person linked to it.
using MarkedYears = std::vector<std::pair<int, int>>;

// The marked assessments (LuEStVeranlagungGeaendert 1), by person and year.
inline MarkedYears ReadMarkedYears(TestDbConnection db) {
  MarkedYears marked;
  for (const auto& row :
       db.Query("SELECT l.LuPersEStVeranlPersId, v.LuEStVeranlagungJahr FROM LuEStVeranlagung v"
                " JOIN LuPersEStVeranlagung l ON l.LuPersEStVeranlVeranlId = v.LuEStVeranlagungId"
                " WHERE v.LuEStVeranlagungGeaendert = 1 ORDER BY 1, 2")) {
    marked.emplace_back(std::stoi(*row[0]), std::stoi(*row[1]));
  }
  return marked;
}

// The years first..last of each (person, first, last), persons and years ascending when the
// ranges are given so.
inline MarkedYears Years(std::initializer_list<std::tuple<int, int, int>> ranges) {
  MarkedYears years;
  for (const auto& [person, first, last] : ranges) {
    for (int year = first; year <= last; ++year) years.emplace_back(person, year);
  }
  return years;
}

// Makes every assessment unmarked again, as after Levyguard's recalculation.
inline void UnmarkAssessments(TestDbConnection db) {
  db.Execute("UPDATE LuEStVeranlagung SET LuEStVeranlagungGeaendert = 0");
}

// The flows of a cash-flow list in its order: date text and amount.
using LQFlows = std::vector<std::pair<std::string, double>>;

inline LQFlows ReadFlows(LuPersAssetsLQ& list) {
  LQFlows flows;
  if (!list.Active()) return flows;
  for (list.First(); !list.Eof(); list.Next()) {
    flows.emplace_back(DateToStr(list.FieldByName("LuPersAssetsLQDatum").AsDateTime()),
                       list.FieldByName("LuPersAssetsLQBetrag").AsFloat());
  }
  return flows;
}

// The flows of a cash-flow list in its order: date text and amount, none for a flow whose amount
// is left empty.
using LQFlowsOrEmpty = std::vector<std::pair<std::string, std::optional<double>>>;

inline LQFlowsOrEmpty ReadFlowsOrEmpty(LuPersAssetsLQ& list) {
  LQFlowsOrEmpty flows;
  if (!list.Active()) return flows;
  for (list.First(); !list.Eof(); list.Next()) {
    const TField& amount = list.FieldByName("LuPersAssetsLQBetrag");
    flows.emplace_back(DateToStr(list.FieldByName("LuPersAssetsLQDatum").AsDateTime()),
                       amount.IsNull() ? std::nullopt : std::optional<double>(amount.AsFloat()));
  }
  return flows;
}

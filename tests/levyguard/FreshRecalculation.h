// What the stored assessments should be: every assessment recalculated from scratch from today's
// rows, inside a server transaction that is rolled back, against what is stored. A change whose
// mark went missing leaves a stored figure that a fresh recalculation does not give.
//
// Call with the application manager connected (Levyguard's worker's, for instance) and no server
// transaction open.
#pragma once

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "framework/CAppManaging.h"
#include "framework/CDbObjects.h"
#include "platform/sql/SQLConnection.h"
#include "platform/sql/SQLQuery.h"
#include "taxengine/LuPersEstVeranlagungen.h"

// The figures of every assessment as sorted text lines: the results of the assessment and every
// household and person position, amounts to the cent and rates to four places.
inline std::vector<std::string> AssessmentFigures() {
  TSQLQuery query(GetAppManager()->Connection.get());
  query.SetSQL(
      "SELECT CONCAT('V', v.LuEStVeranlagungId, ' ', COALESCE(v.LuEStVeranlagungJahr, '-'),"
      " ' tax ', COALESCE(ROUND(v.LuEStVeranlagungSteuer, 2), '-'),"
      " ' surcharge ', COALESCE(ROUND(v.LuEStVeranlagungSoli, 2), '-'),"
      " ' average ', COALESCE(ROUND(v.LuEStVeranlagungDS, 4), '-'),"
      " ' marginal ', COALESCE(ROUND(v.LuEStVeranlagungGS, 4), '-'),"
      " ' child allowance ', v.LuEStVeranlagungKinderFB,"
      " ' personal rate ', v.LuEStVeranlagungKapPersSatz) FROM LuEStVeranlagung v"
      " UNION ALL SELECT CONCAT('V', p.LuEStVeranlPosVeranlId, ' position ',"
      " p.LuEStVeranlPosPosId, ' = ', COALESCE(ROUND(p.LuEStVeranlPosWert, 2), '-'))"
      " FROM LuEStVeranlagungPos p"
      " UNION ALL SELECT CONCAT('V', l.LuPersEStVeranlVeranlId, ' person ',"
      " l.LuPersEStVeranlPersId, ' position ', q.LuPersEStVeranlPosEStPosId, ' = ',"
      " COALESCE(ROUND(q.LuPersEStVeranlPosWert, 2), '-')) FROM LuPersEStVeranlagungPos q"
      " JOIN LuPersEStVeranlagung l ON l.LuPersEStVeranlId = q.LuPersEStVeranlPosPersVeranlId");
  query.Open();
  std::vector<std::string> lines;
  for (query.First(); !query.Eof(); query.Next()) lines.push_back(query.Value(0).ToString());
  query.Close();
  std::sort(lines.begin(), lines.end());
  return lines;
}

// The lines in which what is stored differs from a recalculation from scratch of every
// assessment that is calculated automatically ("stored: ..." and "fresh: ..."); empty when they
// agree. Nothing of the recalculation is kept.
inline std::string FreshRecalculationDiff() {
  const std::vector<std::string> stored = AssessmentFigures();
  std::vector<std::string> fresh;
  {
    TSQLConnection& connection = *GetAppManager()->Connection;
    TSQLTransactionGuard transaction(connection);  // never committed
    std::vector<int> keys;
    TSQLQuery query(&connection);
    query.SetSQL(
        "SELECT LuEStVeranlagungId FROM LuEStVeranlagung WHERE LuEStVeranlagungAutoBerech = 1"
        " ORDER BY LuEStVeranlagungId");
    query.Open();
    for (query.First(); !query.Eof(); query.Next()) keys.push_back(query.Value(0).ToInt());
    query.Close();
    for (int key : keys) {
      LuEStVeranlagung assessment;
      assessment.StructureView = false;
      assessment.AddAllFieldsToStmt(true);
      if (assessment.Load(key)) assessment.Recalculate();
    }
    fresh = AssessmentFigures();
  }
  std::vector<std::string> onlyStored;
  std::vector<std::string> onlyFresh;
  std::set_difference(stored.begin(), stored.end(), fresh.begin(), fresh.end(),
                      std::back_inserter(onlyStored));
  std::set_difference(fresh.begin(), fresh.end(), stored.begin(), stored.end(),
                      std::back_inserter(onlyFresh));
  std::string diff;
  for (const std::string& line : onlyStored) diff += "stored: " + line + "\n";
  for (const std::string& line : onlyFresh) diff += "fresh:  " + line + "\n";
  return diff;
}

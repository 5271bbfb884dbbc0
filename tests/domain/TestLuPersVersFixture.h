// What the policy tests share: persons 1 to 5 (assessments refer to persons), the years whose
// assessments a person has marked, and the flows of a holding's cash-flow list.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "domain/LuPersAssets.h"
#include "tests/domain/TestDomainFixture.h"

class PolicyFixture : public DomainFixture {
 protected:
  void SetUp() override {
    DomainFixture::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    Db().Execute(
        "DELETE FROM LuPersEStVeranlagung; DELETE FROM LuEStVeranlagung; DELETE FROM LuPerson;"
        "DELETE FROM LuParam WHERE LuParamId > 1;"
        "INSERT INTO LuPerson (LuPersonId, LuPersonName) VALUES (1, 'Huber'), (2, 'Maier'),"
        " (3, 'Kunz'), (4, 'Lang'), (5, 'Roth');"
        "UPDATE BsNumberInc SET BsNumberIncValue = 500 WHERE BsNumberIncName LIKE '%Veranlagung'");
  }

  // The years of the person's assessments that carry the change mark, ascending.
  static std::vector<int> MarkedYears(int personId) {
    std::vector<int> years;
    for (const auto& row : Db().Query(
             "SELECT v.LuEStVeranlagungJahr FROM LuEStVeranlagung v JOIN LuPersEStVeranlagung l"
             " ON l.LuPersEStVeranlVeranlId = v.LuEStVeranlagungId"
             " WHERE v.LuEStVeranlagungGeaendert = 1 AND l.LuPersEStVeranlPersId = " +
             std::to_string(personId) + " ORDER BY 1")) {
      years.push_back(std::stoi(row.at(0).value_or("0")));
    }
    return years;
  }
  static std::vector<int> Years(int first, int last) {
    std::vector<int> years;
    for (int year = first; year <= last; ++year) years.push_back(year);
    return years;
  }
  static void ClearMarks() {
    Db().Execute("UPDATE LuEStVeranlagung SET LuEStVeranlagungGeaendert = 0");
  }

  using Flows = std::vector<std::pair<TDateTime, double>>;
  static Flows ListedFlows(LuPersAssetsLQ& list) {
    Flows flows;
    for (list.First(); !list.Eof(); list.Next()) {
      flows.emplace_back(list.FieldByName("LuPersAssetsLQDatum").AsDateTime(),
                         list.FieldByName("LuPersAssetsLQBetrag").AsFloat());
    }
    return flows;
  }
};

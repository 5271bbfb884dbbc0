// For the tests of the holdings' base and of what reads the holdings: a holding of the tests' own
// and the assessment rows the marking finds.
#pragma once

#include <string>
#include <vector>

#include "domain/LuPersAssets.h"
#include "tests/support/TestDatabase.h"

// A holding on a table of the test's own, `table`, keyed by the column <table>Id. The operations
// that only the screens and reports of a holding call answer with nothing (zeros, empty texts,
// the empty cash-flow list), as do its tax positions and values until a test's holding states
// them; a test's holding states its kind (GetAssetType) and what its test is about.
class StubHolding : public LuPersAssetBasis {
 public:
  explicit StubHolding(const std::string& table) : table_(table) { SetTableName(table); }

  void GetTaxPositions(LuTaxPositionSet& positions) override { positions.reset(); }
  double GetTaxValue(int, int) override { return 0; }
  std::string GetKeyFieldName() override { return table_ + "Id"; }
  double GetLQAmount(int, int, bool, bool) override { return 0; }
  double GetCurrentValue() override { return 0; }
  int GetRiskClass() override { return 0; }
  std::string GetDescription() override { return {}; }
  TDateTime GetStartDate() override { return 0; }
  TDateTime GetEndDate() override { return 0; }
  double GetPaidIn() override { return 0; }
  std::string GetTypeName() override { return {}; }
  double GetPeriodicPayment() override { return 0; }
  std::string GetIntervalName() override { return {}; }
  LuPersAssetsLQ& GetLQList(int, int, bool) override { return GetLQTable(); }
  LuPersAssetsLQ& GetLQIncomeExpenseList(int, int) override { return GetLQTable(); }

 private:
  std::string table_;
};

// An assessment of `year` (change mark `changed`, automatic calculation `autoCalc`) linked to the
// `persons`; the link rows are keyed id * 100 + person.
inline void AddAssessmentRows(TestDbConnection db, int id, int year, int changed, int autoCalc,
                              const std::vector<int>& persons) {
  db.Execute(
      "INSERT INTO LuEStVeranlagung (LuEStVeranlagungId, LuEStVeranlagungJahr,"
      " LuEStVeranlagungGeaendert, LuEStVeranlagungAutoBerech) VALUES (" +
      std::to_string(id) + ", " + std::to_string(year) + ", " + std::to_string(changed) + ", " +
      std::to_string(autoCalc) + ")");
  for (int person : persons) {
    db.Execute("INSERT INTO LuPersEStVeranlagung VALUES (" + std::to_string(id * 100 + person) +
               ", " + std::to_string(id) + ", " + std::to_string(person) + ")");
  }
}

// The persons of an assessment (LuPersEStVeranlagung): one link row per person, with the person's
// positions and structure view.
#pragma once

#include <memory>
#include <pugixml.hpp>
#include <vector>

#include "framework/CDbObjects.h"

class LuPerson;
class LuEStVeranlagung;
class LuPersEStVeranlagungPos;

// The link row of one person of an assessment, with the person's positions and structure view.
class LuPersEStVeranlagung : public CDbTable {
 public:
  LuPersEStVeranlagung();
  ~LuPersEStVeranlagung() override;

  // The person positions (detail by LuPersEStVeranlPosPersVeranlId, sorted by link row and
  // position number).
  LuPersEStVeranlagungPos& GetPositions();
  // The person (LuPerson by LuPersonId = LuPersEStVeranlPersId).
  LuPerson& GetPerson();
  // The assessment: the master when this object is an assessment's persons detail, else an own
  // detail by LuEStVeranlagungId = LuPersEStVeranlVeranlId.
  LuEStVeranlagung& GetAssessment();
  // The person structure view (in-memory, one table for all persons).
  CDbTable& GetStructure();

  // Off while an assessment is recalculated: then reading a value never recomputes it from the
  // holdings.
  bool AutoRecalc = true;

  // Wert + WertBenutzer of the current person's position (recomputed from the holdings first
  // when calc and AutoRecalc are on); 0 without a row.
  double GetPosValue(int position, bool calc);
  // Wert := value, or with reduce Wert := value - WertBenutzer (not floored); a missing row is
  // ignored.
  void SetPosValue(int position, bool reduce, double value);
  // The current person's net income of the given kinds (income positions tpAgriculture to
  // tpOtherIncome); tpWages and tpOtherIncome set the person's tpEmployeeExpenses and
  // tpOtherIncomeExpenses to at least their lump sums.
  double GetIncomeSum(const std::vector<int>& kinds, bool calc);
  // Recomputes every position row of the current person from the holdings.
  void RecalcPositions();

  void SyncPositionsWithTemplate(pugi::xml_node personElement);
  void ClearPositions();
  void BuildStructure(pugi::xml_node personElement);
  void ApplyStructureEdits();

  int GetLinkId();
  int GetPersonId();

 protected:
  void DoAfterInsert() override;
  void DoBeforeInsert() override;
  void DoAfterPost() override;
  void DoAfterDelete() override;

 private:
  // The assessment whose persons detail this object is; nullptr otherwise.
  LuEStVeranlagung* MasterAssessment() const;

  LuPersEStVeranlagungPos* positions_ = nullptr;  // owned through Details
  LuPerson* person_ = nullptr;                    // owned through Details
  LuEStVeranlagung* assessment_ = nullptr;        // owned through Details
  std::unique_ptr<CDbTable> structure_;
};

namespace luest {

// Runs `each` with the persons' cursor on every person row in turn. A single person that is
// current already is not moved to: every move runs the persons' scroll events and the
// synchronisation of their details, and a recalculation steps through the persons many times.
template <class Each>
inline void ForEachPerson(LuPersEStVeranlagung& persons, Each each) {
  if (!persons.Active()) return;
  if (persons.State() == TDataSetState::dsBrowse && persons.RecordCount() == 1 &&
      persons.RecNo() == 1) {
    each();
    return;
  }
  for (persons.First(); !persons.Eof(); persons.Next()) each();
}

}  // namespace luest

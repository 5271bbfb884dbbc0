// The positions of one person of an assessment (LuPersEStVeranlagungPos).
#pragma once

#include <memory>

#include "framework/CStatementDefinition.h"
#include "taxengine/LuPosRows.h"

class LuPersEStVeranlagung;
class LuPersEstAssetManager;
class LuRecalcGroup;

// The positions of one person of an assessment.
class LuPersEStVeranlagungPos : public LuPosRows {
 public:
  LuPersEStVeranlagungPos();
  ~LuPersEStVeranlagungPos() override;

  // The catalogue row (LuEStPosition by LuEStPosId = LuPersEStVeranlPosEStPosId).
  CDbTable& GetPosition();
  // The person's link row: the master when this object is a person's positions detail, else an
  // own detail by LuPersEStVeranlId = LuPersEStVeranlPosPersVeranlId.
  LuPersEStVeranlagung& GetPersonAssessment();
  // The asset manager, created on first use and kept as long as this object.
  LuPersEstAssetManager& GetAssetManager();
  // The group of recalculations the asset manager works in (LuPersEstAssetManager::JoinGroup);
  // nullptr: none.
  void JoinGroup(const LuRecalcGroup* group);

  // Recomputes Wert of the current row from the holdings; posts only a changed value and never
  // touches WertBenutzer.
  void RecalcFromAssets();
  // RecalcFromAssets first when calc, then the row's Wert (Null as 0).
  double GetWert(bool calc);
  // A holdings' amount v for the current row: a negative one turns positive unless the
  // catalogue row's LuEStPosArtId is 1 (the position may be negative).
  double ApplyPositionSign(double v);

 protected:
  void DoAfterInsert() override;
  void DoStartTransaction() override;
  void DoAfterCommit() override;
  void DoAfterRollback() override;

 private:
  CDbTable* position_ = nullptr;                      // owned through Details
  LuPersEStVeranlagung* personAssessment_ = nullptr;  // owned through Details
  std::unique_ptr<LuPersEstAssetManager> assetManager_;
  const LuRecalcGroup* group_ = nullptr;
  std::unique_ptr<CStmt> savedStmt_;
};

namespace luest {

// Finds the person position (link row, number) in the sorted person positions.
inline bool FindPersonPos(LuPersEStVeranlagungPos& pos, int linkId, int position) {
  int place = 0;
  return pos.FindSortedPosition(Variant::Array({Variant("LuPersEStVeranlPosPersVeranlId"),
                                                Variant("LuPersEStVeranlPosEStPosId")}),
                                Variant::Array({Variant(linkId), Variant(position)}), place);
}

}  // namespace luest

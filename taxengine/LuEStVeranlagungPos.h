// The household positions of an assessment (LuEStVeranlagungPos).
#pragma once

#include "taxengine/LuPosRows.h"

// The household positions of an assessment.
class LuEStVeranlagungPos : public LuPosRows {
 public:
  LuEStVeranlagungPos();
  ~LuEStVeranlagungPos() override;

  // The catalogue row (LuEStPosition by LuEStPosId = LuEStVeranlPosPosId).
  CDbTable& GetPosition();

 protected:
  void DoAfterInsert() override;

 private:
  CDbTable* position_ = nullptr;  // owned through Details
};

#include "taxengine/LuRecalcGroup.h"

#include <utility>

LuRecalcGroup::LuRecalcGroup(std::vector<int> persons) : persons_(std::move(persons)) {}

void LuRecalcGroup::Restart() {
  ++starts_;
  assessmentsRead_ = false;
  writes_.Discard();
}

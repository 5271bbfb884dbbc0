/*
 * Sets up the household position rows of an assessment. The constructor hands LuPosRows the key,
 * position-number, Wert and WertBenutzer columns and the column that links each row to its
 * assessment. The catalogue row is added as a detail on first request, and each inserted row takes
 * the next key of its table.
 */
#include "taxengine/LuEStVeranlagungPos.h"

#include "domain/LuRowHelpers.h"
#include "framework/CDbTableColumns.h"
#include "taxengine/LuPersEstVeranlagungen.h"

using namespace luest;

namespace {

const bool registered = [] {
  LuPersEstVeranlagungenRegisterClasses();
  return true;
}();

}  // namespace

LuEStVeranlagungPos::LuEStVeranlagungPos()
    : LuPosRows(LuPosWertWrites("LuEStVeranlPosId", nullptr, "LuEStVeranlPosPosId",
                                "LuEStVeranlPosWert", "LuEStVeranlPosWertBenutzer"),
                "LuEStVeranlPosVeranlId") {
  static_cast<void>(registered);
  SetTableName("LuEStVeranlagungPos");
}

LuEStVeranlagungPos::~LuEStVeranlagungPos() = default;

CDbTable& LuEStVeranlagungPos::GetPosition() {
  if (position_ == nullptr) {
    position_ =
        &AddDetail("", Variant("LuEStPosId"), Variant("LuEStVeranlPosPosId"), "LuEStPosition");
  }
  return *position_;
}

void LuEStVeranlagungPos::DoAfterInsert() {
  CDbTable::DoAfterInsert();
  // The key comes from LuNextKey on the table's name, after the base class's insert handling has
  // run.
  FieldByName("LuEStVeranlPosId").SetValue(Variant(LuNextKey(TableName)));
}

// --- LuPersEStVeranlagung ------------------------------------------------------------------------

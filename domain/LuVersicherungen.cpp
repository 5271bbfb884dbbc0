/*
 * Binds the insurance reference tables. New rows get a fresh key from LuNextKey and default flags.
 * A kind reaches its risk links as a lazily added detail keyed by kind id, and each link reaches
 * its risk through a plain LuVersRisiko table object related by risk id. Registration runs once at
 * static initialization and can be repeated through the public function.
 */
#include "domain/LuVersicherungen.h"

#include <memory>

#include "domain/LuRowHelpers.h"
#include "framework/BsNumbers.h"
#include "framework/CDbTableColumns.h"
#include "framework/GlobalFunctions.h"

namespace {

// Runs when the unit's statics are initialized; each constructor touches the flag so the
// initializer stays referenced.
const bool registered = [] {
  LuVersicherungenRegisterClasses();
  return true;
}();

}  // namespace

void LuVersicherungenRegisterClasses() {
  RegisterDbTableClass("LuVersGesellschaft", [] { return std::make_unique<LuVersGesellschaft>(); });
  RegisterDbTableClass("LuVersArt", [] { return std::make_unique<LuVersArt>(); });
  RegisterDbTableClass("LuVersArtZuVersRisiko",
                       [] { return std::make_unique<LuVersArtZuVersRisiko>(); });
}

// pos is 1-based. Tokens left empty, as between two adjacent ";", are skipped, so a trailing
// delimiter adds no name.
std::vector<std::string> LuVersArtZusatzNames(const std::string& zusatz) {
  std::vector<std::string> names;
  int pos = 1;
  while (pos <= static_cast<int>(zusatz.size())) {
    std::string name = NextToken(zusatz, ";", pos);
    ++pos;
    if (!name.empty()) names.push_back(std::move(name));
  }
  return names;
}

// --- LuVersGesellschaft --------------------------------------------------------------------------

LuVersGesellschaft::LuVersGesellschaft() {
  static_cast<void>(registered);
  SetTableName("LuVersGesellschaft");
}

void LuVersGesellschaft::DoAfterInsert() {
  CDbTable::DoAfterInsert();
  // The key is set right after insert, so the new row carries its id before any field is edited or
  // the row is posted.
  FieldByName("LuVersGesId").SetValue(Variant(LuNextKey(TableName)));
}

// --- LuVersArt -----------------------------------------------------------------------------------

LuVersArt::LuVersArt() {
  static_cast<void>(registered);
  SetTableName("LuVersArt");
}

LuVersArtZuVersRisiko& LuVersArt::GetRisiken() {
  // The detail is added only on the first call. Later calls return the same object, which the
  // master-detail relation keeps on the current kind's risk links.
  if (risiken_ == nullptr) {
    // The detail is requested by class name, so it depends on LuVersArtZuVersRisiko being
    // registered as above.
    CDbTable& detail = AddDetail("LuVersArtZuVersRisiko", Variant("LuVersArtZuVersRisikoArtId"),
                                 Variant("LuVersArtId"), "LuVersArtZuVersRisiko");
    risiken_ = dynamic_cast<LuVersArtZuVersRisiko*>(&detail);
  }
  return *risiken_;
}

void LuVersArt::DoAfterInsert() {
  CDbTable::DoAfterInsert();
  FieldByName("LuVersArtId").SetValue(Variant(LuNextKey(TableName)));
  // A new kind starts with LuVersArtKapitalgedeckt 0.
  FieldByName("LuVersArtKapitalgedeckt").SetValue(Variant(0));
}

// --- LuVersArtZuVersRisiko -----------------------------------------------------------------------

LuVersArtZuVersRisiko::LuVersArtZuVersRisiko() {
  static_cast<void>(registered);
  SetTableName("LuVersArtZuVersRisiko");
}

LuVersArtZuVersRisiko::~LuVersArtZuVersRisiko() { risiko_.reset(); }

int LuVersArtZuVersRisiko::GetId() const {
  return FieldByName("LuVersArtZuVersRisikoId").AsInteger();
}

int LuVersArtZuVersRisiko::GetPflicht() const {
  return FieldByName("LuVersArtZuVersRisikoPflicht").AsInteger();
}

CDbTable& LuVersArtZuVersRisiko::GetRisiko() {
  if (!risiko_) {
    // The risk object is a plain table object, not a registered class. The relation ties its
    // LuVersRisikoId to this link's LuVersArtZuVersRisikoRisikoId, so it follows the current link
    // row.
    risiko_ = CDbTable::CreateForTable("LuVersRisiko", true, true);
    AddRelation(*risiko_, Variant("LuVersRisikoId"), Variant("LuVersArtZuVersRisikoRisikoId"),
                "LuVersRisiko");
  }
  return *risiko_;
}

void LuVersArtZuVersRisiko::DoAfterInsert() {
  CDbTable::DoAfterInsert();
  FieldByName("LuVersArtZuVersRisikoId").SetValue(Variant(LuNextKey(TableName)));
  // LuVersArtZuVersRisikoPflicht starts at 0 on a new link.
  FieldByName("LuVersArtZuVersRisikoPflicht").SetValue(Variant(0));
}

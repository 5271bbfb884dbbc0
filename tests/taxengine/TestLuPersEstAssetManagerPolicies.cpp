// The asset manager reaches the insurance policies through their registered class: a payout and
// the premium share of a person's policy arrive in the person's sums.
#include <gtest/gtest.h>

#include "taxengine/LuPersEstAssetManager.h"
#include "tests/domain/TestDomainFixture.h"

namespace {

class AssetManagerPoliciesTest : public DomainFixture {
 protected:
  static void SetUpTestSuite() { SetUpSuite("assetmgrvers"); }
};

TEST_F(AssetManagerPoliciesTest, PoliciesSupplyTheirPositions) {
  Db().Execute(
      "DELETE FROM LuPersVersicherung; DELETE FROM LuPersVersicherungAusz;"
      "INSERT INTO LuPersVersicherung (LuPersVersId, LuPersVersPersId, LuPersVersWhrgId, "
      "LuPersVersBeginn, LuPersVersEnde, LuPersVersBeitrag, LuPersVersBeitragIntervall, "
      "LuPersVersBeitragStl, LuPersVersEstPosBeitrag) "
      "VALUES (1, 7, 1, '2005-01-01', '2015-12-31', 100, 2, 40, 36);"
      "INSERT INTO LuPersVersicherungAusz VALUES (1, 1, '2009-08-01', 5000, 800, 0)");
  LuPersEstAssetManager manager;
  manager.SetPerson(7);
  EXPECT_DOUBLE_EQ(manager.GetTaxValue(39, 2009), 800);
  EXPECT_DOUBLE_EQ(manager.GetTaxValue(36, 2009), 480);
  manager.SetPerson(8);
  EXPECT_DOUBLE_EQ(manager.GetTaxValue(39, 2009), 0);
}

}  // namespace

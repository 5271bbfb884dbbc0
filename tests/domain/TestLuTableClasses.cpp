// The domain's table classes are created by their class names, each bound to its own table.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "domain/LuBenutzerWiedervorlagen.h"
#include "domain/LuParameter.h"
#include "domain/LuWaehrungen.h"
#include "framework/CDbObjects.h"
#include "framework/CDbTableColumns.h"
#include "tests/domain/TestDomainFixture.h"

namespace {

class LuTableClassesTest : public DomainFixture {
 protected:
  static void SetUpTestSuite() { SetUpSuite("luclasses"); }
};

TEST_F(LuTableClassesTest, EveryClassIsCreatedByItsNameAndBindsItsTable) {
  struct Case {
    const char* ClassName;
    std::function<bool(CDbTable*)> IsClass;
  };
  const Case cases[] = {
      {"LuParam", [](CDbTable* t) { return dynamic_cast<LuParam*>(t) != nullptr; }},
      {"LuWhrg", [](CDbTable* t) { return dynamic_cast<LuWhrg*>(t) != nullptr; }},
      {"LuWhrgKurs", [](CDbTable* t) { return dynamic_cast<LuWhrgKurs*>(t) != nullptr; }},
      {"LuBenutzerWVL", [](CDbTable* t) { return dynamic_cast<LuBenutzerWVL*>(t) != nullptr; }},
      {"LuBenutzerWVLErl",
       [](CDbTable* t) { return dynamic_cast<LuBenutzerWVLErl*>(t) != nullptr; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ClassName);
    std::unique_ptr<CDbTable> table = CreateDbTableByClassName(c.ClassName);
    ASSERT_NE(table, nullptr);
    EXPECT_TRUE(c.IsClass(table.get()));
    EXPECT_EQ(table->TableName, c.ClassName);
    EXPECT_EQ(table->TableAlias, c.ClassName);
  }
  // The catalogues have no classes: they are read through plain table objects.
  for (const char* name : {"LuIntervall", "LuBeteiligungsArt", "LuEASonstGruppe"}) {
    EXPECT_FALSE(FindDbTableClass(name)) << name;
  }
}

// The registration does not depend on the units' own initialisation having been linked in.
TEST_F(LuTableClassesTest, TheRegistrationFunctionRegistersEveryClass) {
  const char* const names[] = {"LuParam", "LuWhrg", "LuWhrgKurs", "LuBenutzerWVL",
                               "LuBenutzerWVLErl"};
  for (const char* name : names) UnregisterDbTableClass(name);
  for (const char* name : names) EXPECT_EQ(CreateDbTableByClassName(name), nullptr) << name;
  LuRegisterTableClasses();
  LuRegisterTableClasses();  // again: harmless
  for (const char* name : names) EXPECT_TRUE(FindDbTableClass(name)) << name;
}

// A master creates its detail by the registered class name.
TEST_F(LuTableClassesTest, TheDoneRecordsOfAFollowUpAreItsOwnClass) {
  LuBenutzerWVL wvl;
  EXPECT_NE(dynamic_cast<LuBenutzerWVLErl*>(&wvl.GetErl()), nullptr);
  EXPECT_EQ(dynamic_cast<LuBenutzerWVLErl*>(&wvl.GetIntervall()), nullptr);
  EXPECT_EQ(wvl.GetIntervall().TableName, "LuIntervall");
}

}  // namespace

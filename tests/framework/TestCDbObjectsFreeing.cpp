// Freeing a table object that holds a pending edit or insert: the change is dropped as Close
// drops it. Nothing reaches the database or the change log, no handler runs, nothing is raised.
// Archive-active objects are filtered, which is where releasing the events ran the engine's
// browse-mode check.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "framework/CDbObjects.h"
#include "platform/base/Exceptions.h"
#include "tests/framework/TestCDbTableInstancesFixture.h"
#include "tests/support/TestHelpers.h"

namespace {

class TableObjectFreeingTest : public ArchiveLogFixture {
 protected:
  // Records every post and cancel event the object fires to its subscribers.
  static void Watch(CDbTable& t, std::vector<std::string>& fired) {
    for (const char* name : {"BeforePost", "AfterPost", "BeforeCancel", "AfterCancel"}) {
      t.Subscribe(1, name,
                  TDataSet::NotifyEvent([&fired, name](TDataSet&) { fired.push_back(name); }));
    }
  }

  static std::string Parents() { return Rows("SELECT ArPId, ArPName FROM ArP ORDER BY ArPId"); }
  static std::string Children() { return Rows("SELECT ArCId, ArCPId FROM ArC ORDER BY ArCId"); }
};

TEST_F(TableObjectFreeingTest, AnObjectFreedWithAPendingChangeWritesNothing) {
  WriteRegistry("ChangeLogActive=1\n");
  struct Case {
    const char* Name;
    bool ArchiveView;  // archive-active: filtered by the archive filter
    bool Insert;
  };
  const Case cases[] = {
      {"archive view, edit", true, false},
      {"archive view, insert", true, true},
      {"own filter, edit", false, false},
      {"own filter, insert", false, true},
  };
  const std::string parents = Parents();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<std::string> fired;
    {
      auto t = CDbTable::CreateForTable("ArP", true, c.ArchiveView);
      t->Open();
      if (!c.ArchiveView) {
        t->SetFilter("ArPId > 0");
        t->SetFiltered(true);
      }
      ASSERT_EQ(t->ArchiveActive, c.ArchiveView ? 1 : 0);
      ASSERT_TRUE(t->Filtered());
      if (c.Insert) {
        t->Append();
        t->FieldByName("ArPId").SetValue(Variant(9));
      } else {
        t->Edit();
      }
      t->FieldByName("ArPName").SetValue(Variant("nie gespeichert"));
      Watch(*t, fired);
    }
    EXPECT_EQ(Parents(), parents);
    EXPECT_EQ(Db().Scalar("SELECT COUNT(*) FROM BsChangeLog"), "0");
    EXPECT_TRUE(fired.empty()) << fired.front();
  }
}

// A detail's new row that the server would refuse (its key exists) and one it would take: the
// master takes its details along when it is freed, and neither row is written or raises.
TEST_F(TableObjectFreeingTest, AMasterFreedWithAnUnpostedDetailInsertNeitherWritesNorRaises) {
  const std::string children = Children();
  for (int key : {11, 99}) {
    SCOPED_TRACE(key);
    std::vector<std::string> fired;
    auto master = CDbTable::CreateForTable("ArP", true, true);
    master->Open();
    CDbTable& detail = master->AddDetail("", Variant("ArCPId"), Variant("ArPId"), "ArC");
    ASSERT_TRUE(detail.Filtered());
    detail.Append();
    detail.FieldByName("ArCId").SetValue(Variant(key));
    detail.FieldByName("ArCPId").SetValue(Variant(1));
    Watch(detail, fired);
    EXPECT_NO_THROW(master.reset());
    EXPECT_EQ(Children(), children);
    EXPECT_TRUE(fired.empty()) << fired.front();
  }
}

// A failed post leaves its row in insert state, and its exception unwinds the scope that owns the
// object: freeing it there tries no second post, whose exception would end the process.
TEST_F(TableObjectFreeingTest, AnObjectFreedWhileAFailedPostUnwindsStaysQuiet) {
  const std::string parents = Parents();
  const std::string message = MessageOf<EPlain>([] {
    auto t = CDbTable::CreateForTable("ArP", true, true);
    t->Open();
    t->Append();
    t->FieldByName("ArPId").SetValue(Variant(1));  // taken
    t->FieldByName("ArPName").SetValue(Variant("doppelt"));
    t->Post();
  });
  EXPECT_EQ(message.rfind("Duplicate entry '1'", 0), 0u) << message;
  EXPECT_EQ(Parents(), parents);
}

}  // namespace

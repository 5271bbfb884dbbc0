// The table metadata: BsObjectInfo rows, relations from the driver description's foreign keys and
// from the relation XML, and when a process loads it at all.
#include <gtest/gtest.h>

#include <algorithm>

#include "framework/CDbObjects.h"
#include "framework/CObjectInfos.h"
#include "framework/CStatementDefinition.h"
#include "framework/CXmlManager.h"
#include "tests/framework/TestCDbTableInstancesFixture.h"

namespace {

// One relation as text: "DestObj|FKName|upd|del|SRCTYP,DESTTYP,SRCVAL,DESTVAL;...".
std::string Describe(const CObjectInfoRel& rel) {
  // The two middle marks stand for UpdateCascade and DeleteCascade, and items are joined with ";".
  // For example, a delete-cascading key from ArC gives "ArC|FK_ArC_ArP|-|del|1,1,ArPId,ArCPId".
  std::string text = rel.DestObj + "|" + rel.FKName + "|" + (rel.UpdateCascade ? "upd" : "-") +
                     "|" + (rel.DeleteCascade ? "del" : "-") + "|";
  for (size_t i = 0; i < rel.Items.size(); ++i) {
    const CObjectInfoRelItem& item = *rel.Items[i];
    if (i > 0) text += ";";
    text += item.SRCTYP + "," + item.DESTTYP + "," + item.SRCVAL + "," + item.DESTVAL;
  }
  return text;
}

// A null list gives an empty vector, so tests that must tell a missing list from an empty one
// check the pointer themselves.
std::vector<std::string> Describe(const CObjectInfoRelList* list) {
  std::vector<std::string> out;
  if (list != nullptr) {
    for (const CObjectInfoRel* rel : *list) out.push_back(Describe(*rel));
  }
  return out;
}

}  // namespace

class ObjectInfoTest : public ArchiveLogFixture {};

TEST_F(ObjectInfoTest, FlagsDescriptionsAndLetterCase) {
  CObjectInfoMgr* infos = GetAppManager()->GetObjectInfoMgr();
  // Seven rows are loaded, but ArU is never found by FindObjectInfo below, so Count is not the
  // number of findable names.
  ASSERT_EQ(infos->Count(), 7);
  EXPECT_FALSE(infos->HasOption(CObjectInfoMgr::kOptArchiveOff));
  EXPECT_EQ(infos->GetObjDesc("ArP"), "Eltern");
  EXPECT_EQ(infos->GetObjDesc("ArK"), "Ohne Schl\xC3\xBCssel");
  struct Case {
    const char* Name;
    int Flags;
    bool Archivable;
    bool UserMayArchive;  // flag 2
  };
  // Flags 2 and 4 make a table archivable, while 1, 0 and unknown names do not. HasObjFlag tests
  // one bit only, so ArC (4) is archivable without flag 2.
  const Case cases[] = {{"ArP", 2, true, true},
                        {"ArC", 4, true, false},
                        {"ArM", 1, false, false},
                        {"ArU", 0, false, false},
                        {"NoSuch", 0, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(infos->GetObjFlags(c.Name), c.Flags);
    EXPECT_EQ(infos->IsArchivable(c.Name), c.Archivable);
    EXPECT_EQ(infos->HasObjFlag(c.Name, 2), c.UserMayArchive);
  }
  // Found in other letter case, but flags and description only for the exact spelling.
  ASSERT_NE(infos->FindObjectInfo("arp"), nullptr);
  EXPECT_EQ(infos->FindObjectInfo("arp")->ObjName, "ArP");
  EXPECT_EQ(infos->GetObjFlags("arp"), 0);
  EXPECT_EQ(infos->GetObjDesc("ARP"), "");
  EXPECT_TRUE(infos->IsArchivable("arp"));
  EXPECT_EQ(infos->FindObjectInfo("ArU"), nullptr);
}

TEST_F(ObjectInfoTest, RelationsFromForeignKeysThenXml) {
  CObjectInfoMgr* infos = GetAppManager()->GetObjectInfoMgr();
  // The parent's children: its foreign keys first (in the catalogue's order), then its XML.
  auto children = infos->GetReferencingRelations("ArP");
  ASSERT_NE(children, nullptr);
  std::vector<std::string> got = Describe(children.get());
  ASSERT_EQ(got.size(), 3u);
  // Only the two key-derived entries are sorted, which makes the check independent of the
  // catalogue's order; the XML entry must still come last.
  std::vector<std::string> fromKeys(got.begin(), got.begin() + 2);
  std::sort(fromKeys.begin(), fromKeys.end());
  EXPECT_EQ(fromKeys, (std::vector<std::string>{"ArC|FK_ArC_ArP|-|del|1,1,ArPId,ArCPId",
                                                "ArN|FK_ArN_ArP|-|-|1,1,ArPId,ArNPId"}));
  // An XML relation has an empty FK name and both cascades. Its items mix the type pairs 1/1, 0/1
  // and 1/0.
  EXPECT_EQ(got[2], "ArX||upd|del|1,1,ArPId,ArXPId;0,1,7,ArXKind;1,0,ArPName,x");

  // A child's relations to its parent; a text of blanks adds nothing.
  EXPECT_EQ(Describe(infos->GetRelations("ArC").get()),
            (std::vector<std::string>{"ArP|FK_ArC_ArP|-|del|1,1,ArCPId,ArPId"}));
  EXPECT_EQ(Describe(infos->GetReferencingRelations("ArC").get()),
            (std::vector<std::string>{"ArG|FK_ArG_ArC|-|del|1,1,ArCId,ArGCId"}));
  // No foreign key and no text: no list at all; a text without RELATIONS: an empty list.
  EXPECT_EQ(infos->GetRelations("ArP"), nullptr);
  EXPECT_EQ(infos->GetRelations("ArU"), nullptr);
  auto empty = infos->GetRelations("ArM");
  ASSERT_NE(empty, nullptr);
  EXPECT_TRUE(empty->empty());
  // The caller's list does not own the relations.
  EXPECT_EQ(infos->GetReferencingRelations("ArP")->front(), children->front());
}

TEST_F(ObjectInfoTest, RelationXmlReading) {
  struct Case {
    const char* Name;
    std::string Xml;
    bool ListExists;
    std::vector<std::string> Relations;
  };
  // Empty or blank text creates no list, and parsable text without RELATIONS creates an empty one.
  // Only the first RELATIONS element in depth-first order counts. Relation and item element names
  // are free, a value element may sit at any depth, and one holding elements reads as empty. A
  // relation with no values still shows "upd" and "del".
  const Case cases[] = {
      {"empty", "", false, {}},
      {"blanks", " \r\n\t ", false, {}},
      {"no RELATIONS", "<ROOT><X/></ROOT>", true, {}},
      {"first RELATIONS depth-first",
       "<ROOT><A><RELATIONS><r><DESTOBJ>T1</DESTOBJ></r></RELATIONS></A>"
       "<RELATIONS><r><DESTOBJ>T2</DESTOBJ></r></RELATIONS></ROOT>",
       true,
       {"T1||upd|del|"}},
      {"free names, nested elements, non-text reads empty",
       "<RELATIONS><anything><deep><DESTOBJ>T</DESTOBJ></deep><ITEMS>"
       "<i1><x><SRCTYP>1</SRCTYP></x><SRCVAL>A</SRCVAL><DESTVAL><b>no</b></DESTVAL></i1>"
       "<i2/></ITEMS></anything><r2/></RELATIONS>",
       true,
       {"T||upd|del|1,,A,;,,,", "||upd|del|"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::unique_ptr<CObjectInfoRels> list;
    // The list is passed by reference and created only when the text is not blank.
    CObjectInfoMgr::AddXmlRelations(c.Xml, list);
    ASSERT_EQ(list != nullptr, c.ListExists);
    std::vector<std::string> got;
    if (list) {
      for (const auto& rel : *list) got.push_back(Describe(*rel));
    }
    EXPECT_EQ(got, c.Relations);
  }
  std::unique_ptr<CObjectInfoRels> list;
  // Text that is not well-formed throws instead of yielding a partial list.
  EXPECT_THROW(CObjectInfoMgr::AddXmlRelations("<RELATIONS><r></RELATIONS>", list), EXmlError);
}

TEST_F(ObjectInfoTest, ArchiveStatementIsKeptPerTable) {
  // This manager is local, not the app's, so it stays empty until LoadFrom is called.
  CObjectInfoMgr infos;
  EXPECT_EQ(infos.GetArchiveStmt("ArP"), nullptr);
  infos.LoadFrom(*GetAppManager()->Connection, GetAppManager()->DriverInfo.get());
  auto stmt = std::make_unique<CStmt>(skSelect);
  const CStmt* kept = stmt.get();
  // The statement is stored under the table found without regard to case, so "arp" sets the entry
  // for ArP.
  infos.SetArchiveStmt("arp", std::move(stmt));
  EXPECT_EQ(infos.GetArchiveStmt("ArP"), kept);
  infos.SetArchiveStmt("ArP", std::make_unique<CStmt>(skSelect));  // the older one is freed
  EXPECT_NE(infos.GetArchiveStmt("ArP"), nullptr);
  // ArU has no row, so the statement is discarded rather than kept.
  infos.SetArchiveStmt("ArU", std::make_unique<CStmt>(skSelect));  // unknown: dropped
  EXPECT_EQ(infos.GetArchiveStmt("ArU"), nullptr);
  infos.Clear();
  EXPECT_EQ(infos.Count(), 0);
  EXPECT_EQ(infos.FindObjectInfo("ArP"), nullptr);
}

// Which process has metadata: options 4 and 32 both, and option 16 for archiving.
TEST_F(ObjectInfoTest, OnlyOptions4And32LoadTheMetadata) {
  struct Case {
    int Options;
    int Count;
    bool ArchiveOff;
  };
  // Rows load only when both 4 and 32 are set. ArchiveOff depends on 16 alone: 2|32 loads nothing
  // yet reports archiving off.
  const Case cases[] = {{2 | 4 | 16 | 32, 7, false},
                        {2 | 4 | 32, 7, true},
                        {2 | 4 | 16, 0, false},
                        {2 | 32, 0, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Options);
    // A fresh app manager per case lets each Init decide anew whether metadata loads.
    FreeAppManager();
    CAppManager* app = GetAppManager(app_->AppDir());
    app->Init(c.Options, 1);
    CObjectInfoMgr* infos = app->GetObjectInfoMgr();
    EXPECT_EQ(app->GetObjectInfoMgr(), infos);  // created once
    EXPECT_EQ(infos->Count(), c.Count);
    EXPECT_EQ(infos->HasOption(CObjectInfoMgr::kOptArchiveOff), c.ArchiveOff);
    EXPECT_EQ(infos->GetObjDesc("ArP"), c.Count > 0 ? "Eltern" : "");
    EXPECT_EQ(infos->IsArchivable("ArP"), c.Count > 0);
    EXPECT_EQ(infos->GetReferencingRelations("ArP") != nullptr, c.Count > 0);
  }
  // Restores the fixture's app manager with kOptions so later tests see the usual setup.
  FreeAppManager();
  GetAppManager(app_->AppDir())->Init(kOptions, 1);
}

// The MySQL description reports no foreign keys: only the XML relations remain.
TEST_F(ObjectInfoTest, MySqlDriverGivesOnlyXmlRelations) {
  FreeAppManager();
  {
    // Same database but the MySQL driver description, which reports no foreign keys, so only XML
    // relations remain.
    TestAppConfig mysql("MySQL", db_->Name());
    CAppManager* app = GetAppManager(mysql.AppDir());
    app->Init(kOptions, 1);
    CObjectInfoMgr* infos = app->GetObjectInfoMgr();
    EXPECT_EQ(infos->Count(), 7);
    EXPECT_EQ(
        Describe(infos->GetReferencingRelations("ArP").get()),
        (std::vector<std::string>{"ArX||upd|del|1,1,ArPId,ArXPId;0,1,7,ArXKind;1,0,ArPName,x"}));
    EXPECT_EQ(infos->GetRelations("ArC"), nullptr);
    // Freed inside the block, while the MySQL configuration still exists.
    FreeAppManager();
  }
  GetAppManager(app_->AppDir())->Init(kOptions, 1);
}

TEST_F(ObjectInfoTest, MissingMetadataTableFailsButLeavesTheManagerSet) {
  // Hiding the metadata table makes the first load fail.
  Db().Execute("RENAME TABLE BsObjectInfo TO BsObjectInfoAway");
  FreeAppManager();
  CAppManager* app = GetAppManager(app_->AppDir());
  app->Init(kOptions, 1);
  // The failing load still leaves ObjectInfoMgr set, so after the table returns the next call
  // gives that empty manager without loading again.
  EXPECT_THROW(app->GetObjectInfoMgr(), EDatabaseError);
  Db().Execute("RENAME TABLE BsObjectInfoAway TO BsObjectInfo");
  ASSERT_NE(app->ObjectInfoMgr, nullptr);
  EXPECT_EQ(app->GetObjectInfoMgr()->Count(), 0);
  FreeAppManager();
  GetAppManager(app_->AppDir())->Init(kOptions, 1);
}

// Word template configurations against the private MariaDB server, with small .dotx templates
// written by the tests: the bookmark list in browse and edit state, the stored mapping XML, the
// attributes a group offers, templates that cannot be read, and the group tree's restriction of
// its object table to the inherited nodes.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "domain/LuMsWord.h"
#include "framework/CDbTableColumns.h"
#include "framework/CXmlManager.h"
#include "platform/base/Exceptions.h"
#include "tests/domain/TestDomainFixture.h"
#include "tests/support/WordTemplateFile.h"

namespace {

// Textmarke, AttributeId, AttributeDesc of every row ("-" for Null), in order.
using ListRows = std::vector<std::vector<std::string>>;

ListRows RowsOf(CDbTable& list, const std::vector<std::string>& columns) {
  ListRows rows;
  const int recNo = list.RecNo();
  for (list.First(); !list.Eof(); list.Next()) {
    std::vector<std::string> row;
    for (const std::string& column : columns) {
      const TField& f = list.FieldByName(column);
      row.push_back(f.IsNull() ? "-" : f.AsString());
    }
    rows.push_back(std::move(row));
  }
  if (recNo >= 1 && recNo <= list.RecordCount()) list.SetRecNo(recNo);
  return rows;
}

ListRows Bookmarks(LuMsWordConfig& config) {
  return RowsOf(config.GetBookmarkList(), {"Textmarke", "AttributeId", "AttributeDesc"});
}

// The mapping XML as the configuration writes it.
std::string MappingXml(const std::vector<std::pair<std::string, std::vector<std::string>>>& marks) {
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n<DATEN>\r\n  <TEXTMARKEN>\r\n";
  for (const auto& [name, sources] : marks) {
    xml += "    <TEXTMARKE ID=\"" + name + "\">\r\n";
    for (const std::string& source : sources) xml += "      <QUELLE>" + source + "</QUELLE>\r\n";
    xml += "    </TEXTMARKE>\r\n";
  }
  return xml + "  </TEXTMARKEN>\r\n</DATEN>\r\n";
}

const char* const kStoredMapping =
    "<DATEN><TEXTMARKEN><TEXTMARKE ID=\"B2\"><QUELLE>O.A</QUELLE></TEXTMARKE>"
    "<TEXTMARKE ID=\"B4\"><QUELLE>O.C</QUELLE></TEXTMARKE></TEXTMARKEN></DATEN>";

class LuMsWordConfigTest : public DomainFixture {
 protected:
  static void SetUpTestSuite() { SetUpSuite("lumsword"); }

  void SetUp() override {
    DomainFixture::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    WriteWordTemplate(folder_->File("Brief.dotx"), {"B3", "_GoBack", "B1", "B2"});
    WriteTextFile(folder_->File("Alt.dot"), BinaryDotHeader());
    // Attribute ids, names and descriptions in different orders, so that the sort shows.
    Db().Execute(
        "DELETE FROM LuMsWordConfig; DELETE FROM LuMsWordConfigGrp2Attr;"
        "DELETE FROM LuMsWordConfigGrp; DELETE FROM LuMsWordConfigAttr;"
        "DELETE FROM LuMsWordConfigAttrObj;"
        "INSERT INTO LuMsWordConfigAttrObj VALUES (1, 'O');"
        "INSERT INTO LuMsWordConfigAttr VALUES (1, 'A', 'Zins', 1), (2, 'B', 'Anrede', 1),"
        " (3, 'C', 'Betrag', 1);"
        "INSERT INTO LuMsWordConfigGrp VALUES (1), (2);"
        "INSERT INTO LuMsWordConfigGrp2Attr VALUES (1, 1), (1, 2), (1, 3);"
        "UPDATE BsNumberInc SET BsNumberIncValue = 10 WHERE BsNumberIncName = 'LuMsWordConfig'");
    Db().Execute("INSERT INTO LuMsWordConfig VALUES (1, '[TMP]/Brief.dotx', 1, '" +
                 std::string(kStoredMapping) + "')");
    ClearTrace();
  }

  static std::optional<std::string> StoredXml(int id) {
    return Db().Scalar("SELECT LuMsWordConfigXml FROM LuMsWordConfig WHERE LuMsWordConfigId = " +
                       std::to_string(id));
  }
};

// A template with bookmarks B1, B2 and B3 and a stored mapping of B2 to O.A and of B4 to O.C.
TEST_F(LuMsWordConfigTest, EditingShowsTheTemplatesBookmarksAndPostingKeepsTheirMapping) {
  LuMsWordConfig config;
  config.Open();
  // Browse state: the stored mapping, each with its attribute's description.
  EXPECT_EQ(Bookmarks(config), (ListRows{{"B2", "O.A", "Zins"}, {"B4", "O.C", "Betrag"}}));

  config.Edit();
  EXPECT_EQ(Bookmarks(config),
            (ListRows{{"B1", "-", "-"}, {"B2", "O.A", "Zins"}, {"B3", "-", "-"}}));
  CDbTable& list = config.GetBookmarkList();
  EXPECT_EQ(list.RecNo(), 1);
  // Bookmarks come from the template only: the user may assign attributes, nothing more.
  EXPECT_THROW(list.Append(), EAbort);
  EXPECT_THROW(list.Delete(), EAbort);
  ASSERT_TRUE(list.Locate("Textmarke", Variant("B3")));
  list.Edit();
  list.FieldByName("AttributeId").SetValue(Variant("O.B"));
  list.Post();
  EXPECT_EQ(list.FieldByName("AttributeDesc").AsString(), "Anrede");

  config.Post();
  // B4 is no longer in the template: its mapping is gone.
  EXPECT_EQ(StoredXml(1), MappingXml({{"B2", {"O.A"}}, {"B3", {"O.B"}}}));
  EXPECT_EQ(Bookmarks(config), (ListRows{{"B2", "O.A", "Zins"}, {"B3", "O.B", "Anrede"}}));
}

TEST_F(LuMsWordConfigTest, AGroupOffersItsAttributesSortedByDescriptionAfterTheEmptyChoice) {
  LuMsWordConfig config;
  config.Open();
  const std::vector<std::string> columns = {"AttributeId", "AttributeDesc"};
  EXPECT_EQ(RowsOf(config.GetAttributeList(), columns),
            (ListRows{{"", ""}, {"O.B", "Anrede"}, {"O.C", "Betrag"}, {"O.A", "Zins"}}));
  EXPECT_TRUE(Traced(CrLfLines(
      {"SELECT t1.*,t2.LuMsWordConfigAttrName as LuMsWordConfigAttrName,"
       "t2.LuMsWordConfigAttrDesc as LuMsWordConfigAttrDesc,"
       "t3.LuMsWordConfigAttrObjDesc as LuMsWordConfigAttrObjDesc ",
       // The object is joined to the attribute: its join is nested in the attribute's.
       "FROM LuMsWordConfigGrp2Attr t1 INNER JOIN LuMsWordConfigAttr t2 INNER JOIN "
       "LuMsWordConfigAttrObj t3 ON  t2.LuMsWordConfigAttrObjId=t3.LuMsWordConfigAttrObjId ON  "
       "t1.LuMsWordConfigGrp2AttrAttrId=t2.LuMsWordConfigAttrId",
       "WHERE t1.LuMsWordConfigGrp2AttrGrpId = 1", ""})));

  // A group without attributes offers only the empty choice; the bookmarks lose their
  // descriptions but keep their attributes until the user changes them.
  config.Edit();
  config.FieldByName("LuMsWordConfigGrpId").SetValue(Variant(2));
  EXPECT_EQ(RowsOf(config.GetAttributeList(), columns), (ListRows{{"", ""}}));
  EXPECT_EQ(Bookmarks(config), (ListRows{{"B1", "-", "-"}, {"B2", "O.A", "-"}, {"B3", "-", "-"}}));
  config.Cancel();
  EXPECT_EQ(RowsOf(config.GetAttributeList(), columns).size(), 4u);
}

// A template that cannot be read raises its error and leaves the list as it was, so that the
// next post keeps the stored mapping.
TEST_F(LuMsWordConfigTest, ATemplateThatCannotBeReadKeepsTheStoredMapping) {
  struct Case {
    std::string Dot;
    std::string Message;
  };
  const Case cases[] = {
      {"[TMP]/Fehlt.dotx",
       "Die Word-Vorlage \"" + folder_->File("Fehlt.dotx") + "\" wurde nicht gefunden."},
      {"[TMP]/Alt.dot", "Die Word-Vorlage \"" + folder_->File("Alt.dot") +
                            "\" ist im alten binären Word-Format (.dot) gespeichert. Gelesen "
                            "werden nur Vorlagen im Format .dotx; bitte speichern Sie die Vorlage "
                            "in Word als .dotx."},
  };
  const ListRows stored = {{"B2", "O.A", "Zins"}, {"B4", "O.C", "Betrag"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Dot);
    Db().Execute("UPDATE LuMsWordConfig SET LuMsWordConfigDot = '" + c.Dot +
                 "', LuMsWordConfigXml = '" + kStoredMapping + "'");
    LuMsWordConfig config;
    config.Open();
    EXPECT_EQ(MessageOf<EPlain>([&] { config.Edit(); }), c.Message);
    ASSERT_EQ(config.State(), TDataSetState::dsEdit);
    EXPECT_EQ(Bookmarks(config), stored);
    config.Post();
    EXPECT_EQ(StoredXml(1), MappingXml({{"B2", {"O.A"}}, {"B4", {"O.C"}}}));
  }

  // Changing the path to a template that cannot be read keeps the bookmarks read before.
  Db().Execute("UPDATE LuMsWordConfig SET LuMsWordConfigDot = '[TMP]/Brief.dotx'");
  LuMsWordConfig config;
  config.Open();
  config.Edit();
  EXPECT_EQ(MessageOf<EPlain>([&] {
              config.FieldByName("LuMsWordConfigDot").SetValue(Variant("[TMP]/Alt.dot"));
            }),
            cases[1].Message);
  EXPECT_EQ(Bookmarks(config),
            (ListRows{{"B1", "-", "-"}, {"B2", "O.A", "Zins"}, {"B3", "-", "-"}}));
}

TEST_F(LuMsWordConfigTest, ANewConfigurationTakesItsKeyAndReadsItsTemplateWhenThePathIsSet) {
  LuMsWordConfig config;
  config.Open();
  config.Append();
  EXPECT_EQ(config.FieldByName("LuMsWordConfigId").AsInteger(), 11);
  EXPECT_EQ(Bookmarks(config), ListRows{});
  config.FieldByName("LuMsWordConfigGrpId").SetValue(Variant(1));
  config.FieldByName("LuMsWordConfigDot").SetValue(Variant("[TMP]/Brief.dotx"));
  EXPECT_EQ(Bookmarks(config), (ListRows{{"B1", "-", "-"}, {"B2", "-", "-"}, {"B3", "-", "-"}}));
  CDbTable& list = config.GetBookmarkList();
  for (const char* name : {"B1", "B3"}) {
    ASSERT_TRUE(list.Locate("Textmarke", Variant(name)));
    list.Edit();
    list.FieldByName("AttributeId").SetValue(Variant("O.C"));
  }
  config.Post();
  EXPECT_EQ(StoredXml(11), MappingXml({{"B1", {"O.C"}}, {"B3", {"O.C"}}}));
}

// Stored texts that hold no mapping load no bookmark; a configuration without any mapped bookmark
// stores nothing, so that it loads again.
TEST_F(LuMsWordConfigTest, MappingsWithoutBookmarksAndNamesThatOccurTwice) {
  Db().Execute("UPDATE LuMsWordConfig SET LuMsWordConfigXml = '  \r\n '");
  LuMsWordConfig config;
  config.Open();
  EXPECT_EQ(Bookmarks(config), ListRows{});
  config.Edit();
  config.Post();
  EXPECT_EQ(StoredXml(1), "");
  config.Edit();
  config.Post();
  EXPECT_EQ(Bookmarks(config), ListRows{});

  // A name listed twice gets one element with a source per row.
  Db().Execute(
      "UPDATE LuMsWordConfig SET LuMsWordConfigXml = '<DATEN><TEXTMARKEN>"
      "<TEXTMARKE ID=\"B1\"><QUELLE>O.A</QUELLE></TEXTMARKE><TEXTMARKE ID=\"\"/>"
      "<TEXTMARKE ID=\"B1\"><QUELLE>O.B</QUELLE></TEXTMARKE><TEXTMARKE ID=\"B2\"/>"
      "</TEXTMARKEN></DATEN>'");
  config.Reopen();
  EXPECT_EQ(Bookmarks(config),
            (ListRows{{"B1", "O.A", "Zins"}, {"B1", "O.B", "Anrede"}, {"B2", "-", "-"}}));
  EXPECT_EQ(config.BuildXml(), MappingXml({{"B1", {"O.A", "O.B"}}}));

  // A malformed mapping raises the XML layer's error when the row is shown.
  Db().Execute("UPDATE LuMsWordConfig SET LuMsWordConfigXml = '<DATEN><TEXTMARKEN>'");
  EXPECT_THROW(config.Reopen(), EXmlError);
}

// Both classes are created by their names, also when only the domain's registration ran.
TEST_F(LuMsWordConfigTest, TheClassesAreRegisteredByName) {
  UnregisterDbTableClass("LuMsWordConfig");
  UnregisterDbTableClass("LuMsWordCfgGrpTree");
  LuRegisterTableClasses();
  std::unique_ptr<CDbTable> config = CreateDbTableByClassName("LuMsWordConfig");
  EXPECT_NE(dynamic_cast<LuMsWordConfig*>(config.get()), nullptr);
  EXPECT_EQ(config->TableName, "LuMsWordConfig");
  std::unique_ptr<CDbTable> tree = CreateDbTableByClassName("LuMsWordCfgGrpTree");
  EXPECT_NE(dynamic_cast<LuMsWordCfgGrpTree*>(tree.get()), nullptr);
  EXPECT_EQ(tree->TableName, "LuMsWordCfgGrpTree");
}

// --- the group tree ----------------------------------------------------------------------------

class LuMsWordCfgGrpTreeTest : public DomainFixture {
 protected:
  static void SetUpTestSuite() {
    SetUpSuite("lumswordtree");
    if (!db_) return;
    // The rows of some object kept in the tree's nodes.
    Db().Execute(
        "CREATE TABLE WordVorlage (WordVorlageId INT NOT NULL, LuMsWordCfgGrpObjTreeId INT NULL,"
        " PRIMARY KEY (WordVorlageId));"
        "INSERT INTO WordVorlage VALUES (51, 5), (31, 3), (11, 1), (71, 7), (81, 8), (91, 9),"
        " (41, 4)");
  }

  void SetUp() override {
    DomainFixture::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    // 5 inherits from 3, which inherits from 1; 7 inherits nothing; 8 and 9 inherit from each
    // other; 10 inherits from 1 and from 3 (so 1 twice); 12 from itself.
    Db().Execute(
        "DELETE FROM LuMsWordCfgGrpTreeExt; DELETE FROM LuMsWordCfgGrpTree;"
        "INSERT INTO LuMsWordCfgGrpTree VALUES (1), (3), (5), (7), (8), (9), (10), (12);"
        "INSERT INTO LuMsWordCfgGrpTreeExt VALUES (5, 3), (3, 1), (8, 9), (9, 8), (10, 1),"
        " (10, 3), (12, 12)");
    ClearTrace();
  }

  static std::unique_ptr<LuMsWordCfgGrpTree> TreeWithObjects() {
    auto tree = std::make_unique<LuMsWordCfgGrpTree>();
    tree->SetObjectTable(CDbTable::CreateForTable("WordVorlage", true, true));
    tree->Open();
    return tree;
  }
};

TEST_F(LuMsWordCfgGrpTreeTest, RestrictsTheObjectsToTheNodeAndEveryNodeItInheritsFrom) {
  std::unique_ptr<LuMsWordCfgGrpTree> tree = TreeWithObjects();
  CDbTable& objects = *tree->GetObjectTable();

  ASSERT_TRUE(tree->Locate("LuMsWordCfgGrpTreeId", Variant(5)));
  EXPECT_EQ(tree->GetTreeIds(), Variant::Array({Variant(5), Variant(1), Variant(3)}));
  EXPECT_TRUE(Traced(CrLfLines({"SELECT * ", "FROM WordVorlage WordVorlage",
                                "WHERE WordVorlage.LuMsWordCfgGrpObjTreeId IN (5, 1, 3)", ""})));
  EXPECT_EQ(objects.GetColumnValues("WordVorlageId", false),
            Variant::Array({Variant(11), Variant(31), Variant(51)}));

  ASSERT_TRUE(tree->Locate("LuMsWordCfgGrpTreeId", Variant(7)));
  EXPECT_EQ(tree->GetTreeIds(), Variant(7));
  EXPECT_TRUE(Traced(CrLfLines({"SELECT * ", "FROM WordVorlage WordVorlage",
                                "WHERE WordVorlage.LuMsWordCfgGrpObjTreeId = 7", ""})));
  EXPECT_EQ(objects.GetColumnValues("WordVorlageId", false), Variant::Array({Variant(71)}));

  // Ids reached on two paths are listed twice; a cycle ends where it comes back.
  struct Case {
    int Node;
    Variant TreeIds;
  };
  const Case cases[] = {
      {10, Variant::Array({Variant(10), Variant(1), Variant(1), Variant(3)})},
      {8, Variant::Array({Variant(8), Variant(9)})},
      {9, Variant::Array({Variant(9), Variant(8)})},
      {12, Variant(12)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Node);
    ASSERT_TRUE(tree->Locate("LuMsWordCfgGrpTreeId", Variant(c.Node)));
    EXPECT_EQ(tree->GetTreeIds(), c.TreeIds);
  }
  EXPECT_EQ(objects.GetColumnValues("WordVorlageId", false), Variant::Null());
}

TEST_F(LuMsWordCfgGrpTreeTest, WithoutObjectTableNothingIsCollected) {
  LuMsWordCfgGrpTree tree;
  tree.Open();
  ASSERT_TRUE(tree.Locate("LuMsWordCfgGrpTreeId", Variant(5)));
  EXPECT_TRUE(tree.GetTreeIds().IsNull());
  EXPECT_EQ(Trace().find("LuMsWordCfgGrpTreeExt"), std::string::npos) << Trace();

  // Asked directly, the walk appends to the list it is given; ids not above 0 add nothing.
  Variant ids = Variant(5);
  tree.CollectInheritedTrees(Variant(5), ids);
  EXPECT_EQ(ids, Variant::Array({Variant(5), Variant(1), Variant(3)}));
  for (const Variant& none : {Variant(0), Variant(-3), Variant::Null()}) {
    Variant unchanged = Variant(4);
    tree.CollectInheritedTrees(none, unchanged);
    EXPECT_EQ(unchanged, Variant(4));
  }
}

}  // namespace

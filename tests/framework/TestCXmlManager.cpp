/*
 * Exercises CXmlMgr, a wrapper around a pugixml document. The tests load text while detecting its
 * encoding, and check that Open and NewDocument keep a document that already exists. AddNode finds
 * an element along a path and attribute conditions before it creates one, and FindNode searches
 * depth first. GetNodeText reads text and CDATA. GetXml writes a declaration, CR LF line ends,
 * optional indenting and pure ASCII output. Every failure is an EXmlError whose message gives a
 * line, a column and a byte offset, and a failed load leaves the earlier state untouched.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "framework/CXmlManager.h"

namespace {

// Declaration of every new document. The tests expect ISO-8859-1 unless SetEncoding changes it,
// and GetXml ends it with CR LF.
constexpr const char* kLatin1Declaration = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>";

// Every line break of the text is CR LF and the text ends with one.
bool HasCrLfLines(const std::string& text) {
  // Texts shorter than two bytes or not ending in CR LF fail at once. The loop then rejects any LF
  // without a CR before it and any CR without an LF after it, so "a\r\nb\r\n" passes while
  // "a\nb\r\n" and "a\rb\r\n" fail.
  if (text.size() < 2 || text.substr(text.size() - 2) != "\r\n") return false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) return false;
    if (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n')) return false;
  }
  return true;
}

bool IsAscii(const std::string& text) {
  // The cast to unsigned char is needed where char is signed: a byte such as 0xE4 would otherwise
  // be negative and pass as below 0x80.
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

size_t CountElements(pugi::xml_node root, const char* name) {
  // The XPath "//" plus the name selects matching elements at any depth, so "FIELD" counts all of
  // them in the document, not only the root's children.
  return root.select_nodes((std::string("//") + name).c_str()).size();
}

std::string LoadError(const std::string& xml) {
  // A fresh manager per call, so no earlier document affects the message.
  CXmlMgr mgr;
  try {
    mgr.LoadXml(xml);
  } catch (const EXmlError& e) {
    return e.Message();
  }
  // This sentinel does not start with the message prefix that MalformedTextRaisesWithPlace checks,
  // so a text that loads without error fails that test.
  return "(no error)";
}

TEST(CXmlMgrTest, WithoutDocumentEverythingIsEmptyOrNull) {
  CXmlMgr mgr;
  // A manager without a document answers every query with an empty string or a null node, and
  // SetEncoding does not throw.
  EXPECT_FALSE(mgr.HasDocument());
  EXPECT_EQ(mgr.GetXml(), "");
  EXPECT_FALSE(mgr.FindNode({}, "A"));
  EXPECT_FALSE(mgr.AddNode({}, Variant::Null(), "A"));
  EXPECT_EQ(mgr.GetNodeText({}, "A"), "");
  mgr.SetEncoding("UTF-8");
  mgr.LoadXml("");  // an empty text loads nothing
  EXPECT_FALSE(mgr.HasDocument());
  EXPECT_EQ(mgr.GetXml(), "");
}

TEST(CXmlMgrTest, OpenWithEmptyTextGivesTheNewDocumentsDeclaration) {
  CXmlMgr mgr;
  // Open with empty text creates a document holding only the declaration, unlike LoadXml with
  // empty text in the test above.
  mgr.Open("");
  ASSERT_TRUE(mgr.HasDocument());
  EXPECT_EQ(mgr.GetXml(), std::string(kLatin1Declaration) + "\r\n");
}

TEST(CXmlMgrTest, OpenAndNewDocumentKeepAnExistingDocument) {
  CXmlMgr mgr;
  mgr.Open("<A><B>x</B></A>");
  // Once a document exists, Open with other text and NewDocument leave it as it is, so B keeps its
  // text and C is never added.
  mgr.Open("<C/>");
  mgr.NewDocument();
  EXPECT_EQ(mgr.GetNodeText({}, "B"), "x");
  EXPECT_FALSE(mgr.FindNode({}, "C"));
  // LoadXml, unlike Open, replaces the document.
  mgr.LoadXml("<C/>");
  EXPECT_TRUE(mgr.FindNode({}, "C"));
  EXPECT_FALSE(mgr.FindNode({}, "A"));
}

TEST(CXmlMgrTest, AddNodeFindsBeforeItCreates) {
  CXmlMgr mgr;
  mgr.NewDocument();
  // With a null path and no parent the element goes straight into the document. The second call
  // with the same name returns the element found instead of adding a second root.
  const pugi::xml_node fields = mgr.AddNode({}, Variant::Null(), "FIELDS");
  ASSERT_TRUE(fields);
  EXPECT_EQ(mgr.AddNode({}, Variant::Null(), "FIELDS"), fields);

  // AddCondition appends one name/value pair to the list it is given and returns the result; here
  // each call starts from an empty list.
  const auto byName = [](const char* value) {
    return CXmlMgr::AddCondition({}, "attrname", value);
  };
  // Conditions filter the search among the FIELDS children and, when nothing matches, become the
  // new element's attributes. So A and B are two elements, and the repeated A is found again.
  const pugi::xml_node a = mgr.AddNode(fields, Variant::Null(), "FIELD", byName("A"));
  const pugi::xml_node b = mgr.AddNode(fields, Variant::Null(), "FIELD", byName("B"));
  ASSERT_TRUE(a);
  ASSERT_TRUE(b);
  EXPECT_NE(a, b);
  EXPECT_STREQ(a.attribute("attrname").value(), "A");
  EXPECT_STREQ(b.attribute("attrname").value(), "B");
  EXPECT_EQ(mgr.AddNode(fields, Variant::Null(), "FIELD", byName("A")), a);
  EXPECT_EQ(CountElements(*mgr.Document(), "FIELDS"), 1u);
  EXPECT_EQ(CountElements(*mgr.Document(), "FIELD"), 2u);

  // Written form: two-space indenting, a blank before "/>" in empty elements, and CR LF after
  // every line including the last.
  EXPECT_EQ(mgr.GetXml(), std::string(kLatin1Declaration) +
                              "\r\n"
                              "<FIELDS>\r\n"
                              "  <FIELD attrname=\"A\" />\r\n"
                              "  <FIELD attrname=\"B\" />\r\n"
                              "</FIELDS>\r\n");
}

TEST(CXmlMgrTest, AddNodeMakesAttributesOnlyOfConditionsWithNameAndValue) {
  CXmlMgr mgr;
  mgr.NewDocument();
  CXmlNodeConditions conditions = CXmlMgr::AddCondition({}, "a", "1");
  conditions = CXmlMgr::AddCondition(conditions, "b", "");
  conditions = CXmlMgr::AddCondition(conditions, "", "x");
  ASSERT_EQ(conditions.size(), 3u);
  // Of the three conditions only a="1" has both a name and a value, so it becomes the single
  // attribute. The empty-valued b still matches an element without it, as MatchConditions below
  // shows.
  const pugi::xml_node node = mgr.AddNode({}, Variant::Null(), "R", conditions);
  ASSERT_TRUE(node);
  EXPECT_STREQ(node.attribute("a").value(), "1");
  EXPECT_FALSE(node.attribute("b"));
  EXPECT_EQ(std::distance(node.attributes_begin(), node.attributes_end()), 1);
}

TEST(CXmlMgrTest, AddNodeFollowsThePath) {
  CXmlMgr mgr;
  mgr.NewDocument();
  // An array path names the steps from the base downward. The first call creates ROOT and LIST;
  // the second finds both and adds only its ITEM.
  const Variant path = Variant::Array({Variant("ROOT"), Variant("LIST")});
  const pugi::xml_node first = mgr.AddNode({}, path, "ITEM", CXmlMgr::AddCondition({}, "id", "1"));
  const pugi::xml_node second = mgr.AddNode({}, path, "ITEM", CXmlMgr::AddCondition({}, "id", "2"));
  ASSERT_TRUE(first);
  ASSERT_TRUE(second);
  EXPECT_STREQ(first.parent().name(), "LIST");
  EXPECT_EQ(first.parent(), second.parent());
  EXPECT_STREQ(first.parent().parent().name(), "ROOT");
  EXPECT_EQ(CountElements(*mgr.Document(), "LIST"), 1u);

  // One name as path: found anywhere below the parent, so the deeper LIST is reused.
  const pugi::xml_node third =
      mgr.AddNode({}, Variant("LIST"), "ITEM", CXmlMgr::AddCondition({}, "id", "3"));
  EXPECT_EQ(third.parent(), first.parent());
  // Without conditions the first ITEM below the base is the one found.
  EXPECT_EQ(mgr.AddNode({}, Variant("LIST"), "ITEM"), first);
  // A path below an explicit parent; an empty step and an unassigned path name no element.
  const pugi::xml_node root = mgr.FindNode({}, "ROOT");
  // The empty first step is skipped, so EXTRA is created directly below ROOT and X below it.
  const pugi::xml_node extra =
      mgr.AddNode(root, Variant::Array({Variant(""), Variant("EXTRA")}), "X");
  EXPECT_STREQ(extra.parent().name(), "EXTRA");
  EXPECT_EQ(extra.parent().parent(), root);
  // Empty and Null paths both leave the parent itself as the base.
  EXPECT_EQ(mgr.AddNode(root, Variant(), "Y").parent(), root);
  EXPECT_EQ(mgr.AddNode(root, Variant::Null(), "Z").parent(), root);
}

TEST(CXmlMgrTest, AddNodeWithEmptyNameAddsNothing) {
  CXmlMgr mgr;
  mgr.NewDocument();
  // An empty element name returns a null node and leaves only the declaration.
  EXPECT_FALSE(mgr.AddNode({}, Variant::Null(), ""));
  EXPECT_EQ(mgr.GetXml(), std::string(kLatin1Declaration) + "\r\n");
}

TEST(CXmlMgrTest, InvalidNamesAreRefusedAndAddNothing) {
  struct Case {
    const char* Element;
    const char* Attribute;
  };
  const Case cases[] = {
      {"1abc", "ok"}, {"a b", "ok"}, {"a<b", "ok"}, {"-x", "ok"},
      {"OK", "1abc"}, {"OK", "a b"}, {"OK", "a=b"},
  };
  // Each case gets its own manager, so a refused add cannot leave an element behind for the next
  // case. The root must still have no child, so neither the element nor its attribute is partly
  // written.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Element) + " / " + c.Attribute);
    CXmlMgr mgr;
    mgr.NewDocument();
    const pugi::xml_node root = mgr.AddNode({}, Variant::Null(), "ROOT");
    try {
      mgr.AddNode(root, Variant::Null(), c.Element, CXmlMgr::AddCondition({}, c.Attribute, "v"));
      ADD_FAILURE() << "no exception";
    } catch (const EXmlError& e) {
      // Only a fixed part of the message is checked.
      EXPECT_NE(e.Message().find("Ungültiger XML-"), std::string::npos) << e.Message();
    }
    EXPECT_FALSE(root.first_child());
  }
  // Names are XML names, not only ASCII ones.
  CXmlMgr mgr;
  mgr.NewDocument();
  // Non-ASCII letters are accepted, and so are "_", ".", "-" and ":" after the first character;
  // the digit and "-" starts above are not.
  EXPECT_TRUE(mgr.AddNode({}, Variant::Null(), "Größe_1.x-y:z"));
  // A path step is an element name as well.
  EXPECT_THROW(mgr.AddNode({}, Variant("9"), "A"), EXmlError);
}

TEST(CXmlMgrTest, ASecondRootElementIsRefused) {
  CXmlMgr mgr;
  mgr.NewDocument();
  mgr.AddNode({}, Variant::Null(), "FIRST");
  try {
    // FIRST is already the root, so a second element at top level throws and is not added.
    mgr.AddNode({}, Variant::Null(), "SECOND");
    FAIL() << "no exception";
  } catch (const EXmlError& e) {
    EXPECT_NE(e.Message().find("Wurzelelement"), std::string::npos) << e.Message();
  }
  EXPECT_FALSE(mgr.FindNode({}, "SECOND"));
}

class CXmlMgrFindTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // ITEM 2 holds a third ITEM deep inside it. ITEM 1 has no kind attribute and ITEM 2 an empty
    // one; the condition tests below rely on this.
    mgr_.LoadXml(
        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"
        "<OBJECT name=\"top\">\n"
        "  <ITEM id=\"1\"><NAME>one</NAME></ITEM>\n"
        "  <ITEM id=\"2\" kind=\"\">\n"
        "    <DEEP><RELATIONS id=\"r\"><ITEM id=\"3\" kind=\"x\"/></RELATIONS></DEEP>\n"
        "  </ITEM>\n"
        "</OBJECT>\n");
  }
  CXmlMgr mgr_;
};

TEST_F(CXmlMgrFindTest, FindsDepthFirstInDocumentOrder) {
  const pugi::xml_node relations = mgr_.FindNode({}, "RELATIONS");
  ASSERT_TRUE(relations);
  EXPECT_STREQ(relations.attribute("id").value(), "r");
  EXPECT_FALSE(mgr_.FindNode({}, "relations"));  // names compare case-sensitively
  // Depth first in document order: ITEM 1 comes before ITEM 2 and before the ITEM nested in ITEM
  // 2.
  EXPECT_STREQ(mgr_.FindNode({}, "ITEM").attribute("id").value(), "1");
  // The start node itself counts, and the search stays in its subtree.
  EXPECT_EQ(mgr_.FindNode(relations, "RELATIONS"), relations);
  EXPECT_STREQ(mgr_.FindNode(relations, "ITEM").attribute("id").value(), "3");
  EXPECT_FALSE(mgr_.FindNode(relations, "NAME"));
  // The condition skips ITEM 1 and ITEM 2, neither of which has kind="x", and reaches the nested
  // ITEM 3.
  EXPECT_STREQ(
      mgr_.FindNode({}, "ITEM", CXmlMgr::AddCondition({}, "kind", "x")).attribute("id").value(),
      "3");
}

TEST_F(CXmlMgrFindTest, MatchConditions) {
  // Every case below is checked against ITEM 2, which has id="2", kind="" and no other attribute.
  const pugi::xml_node item2 = mgr_.FindNode({}, "ITEM", CXmlMgr::AddCondition({}, "id", "2"));
  ASSERT_TRUE(item2);
  struct Case {
    CXmlNodeConditions Conditions;
    bool Expected;
  };
  const Case cases[] = {
      {{}, true},
      {{{"id", "2"}}, true},
      {{{"id", "1"}}, false},
      {{{"ID", "2"}}, false},     // attribute names are case-sensitive
      {{{"missing", ""}}, true},  // an empty value holds with or without the attribute
      {{{"kind", ""}}, true},
      {{{"missing", "x"}}, false},
      {{{"", "anything"}}, true},  // a condition without name is skipped
      {{{"id", "2"}, {"kind", "y"}}, false},
      {{{"id", "2"}, {"other", ""}}, true},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(CXmlMgr::MatchConditions(item2, cases[i].Conditions), cases[i].Expected);
  }
  // A null node matches nothing, not even an empty condition list, while a real node matches an
  // empty list.
  EXPECT_FALSE(CXmlMgr::MatchConditions({}, {}));
}

TEST_F(CXmlMgrFindTest, EmptyValueConditionFindsElementsWithoutTheAttribute) {
  // ITEM 1 has no attribute "kind" and is the first ITEM: an empty value does not exclude it.
  EXPECT_STREQ(
      mgr_.FindNode({}, "ITEM", CXmlMgr::AddCondition({}, "kind", "")).attribute("id").value(),
      "1");
}

TEST(CXmlMgrTest, GetNodeTextReadsTextAndCdata) {
  CXmlMgr mgr;
  // M mixes text, CDATA and a comment. N has text and a child element. The two K elements differ
  // only in their key attribute.
  mgr.LoadXml(
      "<R>"
      "<T>plain</T>"
      "<C><![CDATA[<b>bold</b> & more]]></C>"
      "<M>a<![CDATA[<b>]]>c<!-- note --></M>"
      "<E/>"
      "<S> </S>"
      "<N>x<CHILD/></N>"
      "<K key=\"1\">first</K><K key=\"2\">second</K>"
      "</R>");
  struct Case {
    const char* Name;
    CXmlNodeConditions Conditions;
    const char* Expected;
  };
  // Text joins the text and CDATA children and skips comments, so M gives "a<b>c". An element with
  // a child element, such as N or R, gives empty text, and a lone blank is kept as text.
  const Case cases[] = {
      {"T", {}, "plain"},
      {"C", {}, "<b>bold</b> & more"},
      {"M", {}, "a<b>c"},
      {"E", {}, ""},
      {"S", {}, " "},
      {"N", {}, ""},  // holds an element: no text
      {"R", {}, ""},
      {"MISSING", {}, ""},
      {"K", {}, "first"},
      {"K", {{"key", "2"}}, "second"},
      {"K", {{"key", "3"}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(mgr.GetNodeText({}, c.Name, c.Conditions), c.Expected);
  }
  // Below a parent only.
  const pugi::xml_node n = mgr.FindNode({}, "N");
  // T exists in the document but not below N, so the search from N finds nothing.
  EXPECT_EQ(mgr.GetNodeText(n, "T"), "");
}

TEST(CXmlMgrTest, SetEncodingChangesTheDeclaration) {
  CXmlMgr mgr;
  mgr.NewDocument();
  mgr.AddNode({}, Variant::Null(), "A");
  // Changing the encoding after content was added rewrites the existing declaration.
  mgr.SetEncoding("UTF-8");
  EXPECT_EQ(mgr.GetXml(),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
            "<A />\r\n");

  // A loaded text without declaration gets one; the order version, encoding, standalone holds.
  CXmlMgr bare;
  // Without a declaration none is written until SetEncoding adds one.
  bare.LoadXml("<A/>");
  EXPECT_EQ(bare.GetXml(), "<A />\r\n");
  bare.SetEncoding("UTF-8");
  EXPECT_EQ(bare.GetXml(), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<A />\r\n");
  CXmlMgr standalone;
  standalone.LoadXml("<?xml version=\"1.0\" standalone=\"yes\"?><A/>");
  standalone.SetEncoding("ISO-8859-1");
  EXPECT_EQ(standalone.GetXml(),
            "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" standalone=\"yes\"?>\r\n<A />\r\n");

  // An encoding name holding a blank, quotes and "?>" is refused with EXmlError.
  EXPECT_THROW(mgr.SetEncoding("UTF 8\"?>"), EXmlError);
}

TEST(CXmlMgrTest, IndentingFollowsTheOption) {
  CXmlMgr mgr;
  // Indenting is on by default.
  EXPECT_TRUE(mgr.AutoIndent());
  mgr.LoadXml("<A><B><C>text</C><D/></B></A>");
  const std::string indented = mgr.GetXml();
  EXPECT_EQ(indented,
            "<A>\r\n"
            "  <B>\r\n"
            "    <C>text</C>\r\n"
            "    <D />\r\n"
            "  </B>\r\n"
            "</A>\r\n");
  mgr.SetAutoIndent(false);
  // Without indenting the elements stay on one line. The text still ends with CR LF, and empty
  // elements lose the blank before "/>".
  EXPECT_EQ(mgr.GetXml(), "<A><B><C>text</C><D/></B></A>\r\n");
  mgr.SetAutoIndent(true);
  EXPECT_EQ(mgr.GetXml(), indented);

  // The indenting of a loaded text does not survive as text: it is layout.
  CXmlMgr again;
  again.LoadXml(indented);
  again.SetAutoIndent(false);
  // Whitespace between elements is dropped on load, whereas in the text test above a blank that is
  // an element's only content is kept.
  EXPECT_EQ(again.GetXml(), "<A><B><C>text</C><D/></B></A>\r\n");

  // Declaration and root stay on lines of their own without indenting.
  CXmlMgr raw;
  raw.SetAutoIndent(false);
  raw.NewDocument();
  raw.AddNode({}, Variant::Array({Variant("A")}), "B");
  EXPECT_EQ(raw.GetXml(), std::string(kLatin1Declaration) + "\r\n<A><B/></A>\r\n");
}

TEST(CXmlMgrTest, NonAsciiTextIsWrittenAsCharacterReferencesAndReadBack) {
  const std::string text = "Größe ä ß € \xF0\x9D\x84\x9E <&> \"'";
  // The CDATA content holds "]]>" and a bare CR, and the read-back below requires both to survive
  // writing.
  const std::string cdata = "Maß]]>\rzwei\r\nZeilen \xC3\xA9";
  // Both encodings produce pure ASCII: characters beyond it become decimal character references,
  // so even ISO-8859-1 output holds no raw bytes above 0x7F.
  for (const char* encoding : {"ISO-8859-1", "UTF-8"}) {
    SCOPED_TRACE(encoding);
    CXmlMgr writer;
    writer.NewDocument();
    writer.SetEncoding(encoding);
    pugi::xml_node node = writer.AddNode({}, Variant::Array({Variant("DATEN")}), "WERT",
                                         CXmlMgr::AddCondition({}, "name", "Länge\n\"x\""));
    node.text().set(text.c_str());
    writer.AddNode({}, Variant("DATEN"), "ROH")
        .append_child(pugi::node_cdata)
        .set_value(cdata.c_str());
    // Bare LF, CR LF and bare CR must come back as written, even though every written line break
    // is CR LF.
    writer.AddNode({}, Variant("DATEN"), "ZEILEN").text().set("a\nb\r\nc\r");

    const std::string xml = writer.GetXml();
    EXPECT_TRUE(IsAscii(xml)) << xml;
    EXPECT_TRUE(HasCrLfLines(xml)) << xml;
    EXPECT_NE(xml.find("Gr&#246;&#223;e &#228;"), std::string::npos) << xml;
    EXPECT_NE(xml.find("&#8364;"), std::string::npos) << xml;
    EXPECT_NE(xml.find("&#119070;"), std::string::npos) << xml;
    EXPECT_NE(xml.find(std::string("encoding=\"") + encoding + "\""), std::string::npos);

    CXmlMgr reader;
    reader.LoadXml(xml);
    EXPECT_EQ(reader.GetNodeText({}, "WERT", CXmlMgr::AddCondition({}, "name", "Länge\n\"x\"")),
              text);
    EXPECT_EQ(reader.GetNodeText({}, "ROH"), cdata);
    EXPECT_EQ(reader.GetNodeText({}, "ZEILEN"), "a\nb\r\nc\r");
    EXPECT_EQ(reader.GetXml(), xml);  // stable once written
  }
}

TEST(CXmlMgrTest, LoadXmlTakesTheEncodingFromTheText) {
  struct Case {
    const char* Label;
    std::string Xml;
    const char* Expected;
  };
  // Encoding names compare without regard to case, and either quote and the alias "latin1" are
  // accepted. A byte-order mark or a missing encoding means UTF-8, and an unsupported encoding
  // loads as long as the bytes are ASCII.
  const Case cases[] = {
      {"ISO-8859-1, raw bytes",
       "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><A>Gr\xF6\xDF"
       "e</A>",
       "Größe"},
      {"ISO-8859-1 in lower case, single quotes",
       "<?xml version='1.0' encoding='iso-8859-1'?><A>\xE4</A>", "ä"},
      {"latin1", "<?xml version=\"1.0\" encoding=\"latin1\"?><A>\xE4</A>", "ä"},
      {"blank line before the declaration",
       "\r\n<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><A>\xE4</A>", "ä"},
      {"UTF-8, raw bytes", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><A>Größe €</A>", "Größe €"},
      {"no declaration means UTF-8", "<A>Größe</A>", "Größe"},
      {"declaration without encoding", "<?xml version=\"1.0\"?><A>Größe</A>", "Größe"},
      {"UTF-8 byte-order mark", "\xEF\xBB\xBF<A>Größe</A>", "Größe"},
      {"references in ISO-8859-1",
       "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>"
       "<A>&#228;&#xE4;&#8364;&lt;</A>",
       "ää€<"},
      {"other encoding, ASCII only",
       "<?xml version=\"1.0\" encoding=\"windows-1252\"?>"
       "<A>&#228;</A>",
       "ä"},
  };
  // Each case is loaded by a fresh manager and must not throw; for raw ISO-8859-1 bytes the
  // expected text is the converted form.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Label);
    CXmlMgr mgr;
    ASSERT_NO_THROW(mgr.LoadXml(c.Xml));
    EXPECT_EQ(mgr.GetNodeText({}, "A"), c.Expected);
  }
  // The declared encoding is kept and written again.
  CXmlMgr mgr;
  mgr.LoadXml("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><A>\xE4</A>");
  // The declared encoding is written again, and the byte above 0x7F comes out as a character
  // reference.
  EXPECT_EQ(mgr.GetXml(), std::string(kLatin1Declaration) + "\r\n<A>&#228;</A>\r\n");
}

TEST(CXmlMgrTest, MalformedTextRaisesWithPlace) {
  struct Case {
    std::string Xml;
    const char* Place;   // line, column and offset in the message
    const char* Reason;  // part of the description
  };
  const Case cases[] = {
      {"<A><B></A>", "Zeile 1, Spalte 9 (Offset 8)", "End-Tag"},
      {"<A>\n  <B>\n</A>", "Zeile 3, Spalte 3 (Offset 12)", "End-Tag"},
      {"<A>", "Zeile 1, Spalte 4 (Offset 3)", "nicht geschlossen"},
      {"<A>\n<B>text", "Zeile 2, Spalte 8 (Offset 11)", "nicht geschlossen"},
      {"<1abc/>", "Zeile 1, Spalte 2 (Offset 1)", "Tag"},
      {"<A b=c/>", "(Offset 5)", "Attribut"},
      {"<A/><B/>", "Zeile 1, Spalte 5 (Offset 4)", "nur ein Wurzelelement"},
      {"text<A/>", "Zeile 1, Spalte 1 (Offset 0)", "Text außerhalb"},
      {"<A/>\n  tail", "Zeile 2, Spalte 3 (Offset 7)", "Text außerhalb"},
      {"<?xml version=\"1.0\"?>", "", "Kein Wurzelelement"},
      {"   ", "", "Kein Wurzelelement"},
      {"<A/><?xml version=\"1.0\"?>", "(Offset 4)", "Deklaration"},
      {"<A><!-- open</A>", "", "Kommentar"},
      {"<A>Gr\xF6\xDF"
       "e</A>",
       "Zeile 1, Spalte 6 (Offset 5)", "UTF-8"},
      {"<?xml version=\"1.0\" encoding=\"windows-1252\"?>\n<A>\x80</A>",
       "Zeile 2, Spalte 4 (Offset 49)", "\"windows-1252\" wird nicht unterst"},
      // Offsets count the caller's bytes, also where ISO-8859-1 was converted.
      {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><A>\xE4\xE4</B>",
       "Zeile 1, Spalte 51 (Offset 50)", "End-Tag"},
  };
  // In the last case the 43-byte declaration and "<A>" end at offset 45, and the two raw bytes
  // take 46 and 47. That puts the B of "</B>" at 50; converted to UTF-8, the same two characters
  // would take four bytes.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Xml);
    const std::string message = LoadError(c.Xml);
    // Every message starts with the same prefix.
    EXPECT_EQ(message.rfind("XML-Fehler in ", 0), 0u) << message;
    EXPECT_NE(message.find(c.Place), std::string::npos) << message;
    EXPECT_NE(message.find(c.Reason), std::string::npos) << message;
  }
}

TEST(CXmlMgrTest, FailedLoadKeepsThePreviousState) {
  CXmlMgr mgr;
  // A failed LoadXml or Open leaves no document behind.
  EXPECT_THROW(mgr.LoadXml("<A>"), EXmlError);
  EXPECT_FALSE(mgr.HasDocument());
  EXPECT_THROW(mgr.Open("<A>"), EXmlError);
  EXPECT_FALSE(mgr.HasDocument());

  mgr.LoadXml("<A>kept</A>");
  // A failed LoadXml keeps the document loaded before it.
  EXPECT_THROW(mgr.LoadXml("<B></C>"), EXmlError);
  EXPECT_EQ(mgr.GetNodeText({}, "A"), "kept");
  // EXmlError is one of the platform's exceptions.
  EXPECT_THROW(mgr.LoadXml("<"), Exception);
}

TEST(CXmlMgrTest, LoadedDocumentKeepsCommentsAndWritesSpecialCharactersEscaped) {
  CXmlMgr mgr;
  mgr.LoadXml(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!-- saved by the back office -->\n"
      "<A b=\"&lt;&amp;&quot;'>\">x &lt; y &amp; z</A>");
  // References are resolved on reading, so the text and the attribute come back as plain
  // characters.
  EXPECT_EQ(mgr.GetNodeText({}, "A"), "x < y & z");
  EXPECT_STREQ(mgr.FindNode({}, "A").attribute("b").value(), "<&\"'>");
  // On writing, the comment before the root stays. In the attribute only <, & and the double quote
  // are escaped; in text, < and &.
  EXPECT_EQ(mgr.GetXml(),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
            "<!-- saved by the back office -->\r\n"
            "<A b=\"&lt;&amp;&quot;'>\">x &lt; y &amp; z</A>\r\n");
}

TEST(CXmlMgrTest, WrapperCanBeMoved) {
  CXmlMgr first;
  first.LoadXml("<A>x</A>");
  const pugi::xml_node node = first.FindNode({}, "A");
  CXmlMgr second = std::move(first);
  EXPECT_EQ(second.FindNode({}, "A"), node);  // nodes stay valid with the document
  EXPECT_EQ(second.GetNodeText({}, "A"), "x");
}

}  // namespace

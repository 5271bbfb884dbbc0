// The bookmarks of Word templates read from the zip package itself: the document part's names in
// Word's order without the hidden ones, and clear errors for what cannot be read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/base/Exceptions.h"
#include "platform/os/WordBookmarks.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/TestHelpers.h"
#include "tests/support/WordTemplateFile.h"

namespace {

using Names = std::vector<std::string>;

class WordBookmarksTest : public testing::Test {
 protected:
  ScratchFolder folder_;
};

TEST_F(WordBookmarksTest, ListsTheDocumentsNamesAlphabeticallyOnceEachWithoutHiddenOnes) {
  const std::string file = folder_.File("Brief.dotx");
  WriteWordTemplate(file,
                    {"Zahlung", "_GoBack", "b2", "B10", "B1", "_Toc12345", "Anrede", "ZAHLUNG"});
  // Word's order ignores case (b2 between B10 and Zahlung); a name differing only in case is the
  // same bookmark.
  EXPECT_EQ(ReadWordBookmarks(file), (Names{"Anrede", "B1", "B10", "b2", "Zahlung"}));

  WriteWordTemplate(file, {"_GoBack"});
  EXPECT_EQ(ReadWordBookmarks(file), Names{});
}

// Only the main document part counts, found through the package relationship, and only elements
// of the WordprocessingML namespace, whatever prefix the part gives it.
TEST_F(WordBookmarksTest, ReadsTheMainDocumentPartOfAnyPrefix) {
  const std::string file = folder_.File("Vorlage.dotx");
  const std::string main = WordMainNamespace();
  const std::string part =
      "<x:document xmlns:x=\"" + main +
      "\" xmlns:o=\"urn:other\"><x:body>"
      "<x:p><x:bookmarkStart x:id=\"1\" x:name=\"Kunde\"/></x:p>"
      "<x:p><o:bookmarkStart o:name=\"Fremd\"/></x:p>"
      "<x:tbl><x:tr><x:tc><x:p><x:bookmarkStart x:id=\"2\" x:name=\"Betrag\"/></x:p></x:tc>"
      "</x:tr></x:tbl></x:body></x:document>";
  WriteZip(file, {{"_rels/.rels", PackageRelationships("/word/main.xml")},
                  {"word/main.xml", part},
                  {"word/document.xml", DocumentXmlWithBookmarks({"Falsch"})},
                  {"word/header1.xml", DocumentXmlWithBookmarks({"Kopf"})}});
  EXPECT_EQ(ReadWordBookmarks(file), (Names{"Betrag", "Kunde"}));

  // Without package relationships the document part is word/document.xml.
  WriteZip(file, {{"word/document.xml", DocumentXmlWithBookmarks({"B2", "B1"})}});
  EXPECT_EQ(ReadWordBookmarks(file), (Names{"B1", "B2"}));
}

TEST_F(WordBookmarksTest, FilesThatCannotBeReadRaiseGermanErrors) {
  const std::string binary = folder_.File("Alt.dot");
  WriteTextFile(binary, BinaryDotHeader());
  const std::string text = folder_.File("Text.dotx");
  WriteTextFile(text, "kein Zip");
  const std::string noDocument = folder_.File("Leer.dotx");
  WriteZip(noDocument, {{"_rels/.rels", PackageRelationships("word/document.xml")}});
  const std::string broken = folder_.File("Kaputt.dotx");
  WriteZip(broken, {{"word/document.xml", "<w:document><w:body>"}});

  struct Case {
    std::string File;
    std::string Message;
  };
  const Case cases[] = {
      {folder_.File("Fehlt.dotx"),
       "Die Word-Vorlage \"" + folder_.File("Fehlt.dotx") + "\" wurde nicht gefunden."},
      {binary, "Die Word-Vorlage \"" + binary +
                   "\" ist im alten binären Word-Format (.dot) gespeichert. Gelesen werden nur "
                   "Vorlagen im Format .dotx; bitte speichern Sie die Vorlage in Word als .dotx."},
      {text, "Die Datei \"" + text + "\" ist keine Word-Vorlage im Format .dotx."},
      {folder_.Path(),
       "Die Datei \"" + folder_.Path() + "\" ist keine Word-Vorlage im Format .dotx."},
      {noDocument,
       "Die Word-Vorlage \"" + noDocument + "\" enthält keinen Dokumentteil (word/document.xml)."},
      {broken, "Der Teil word/document.xml der Word-Vorlage \"" + broken +
                   "\" ist kein gültiges XML (Position 19)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.File);
    EXPECT_EQ(MessageOf<EPlain>([&] { ReadWordBookmarks(c.File); }), c.Message);
  }
}

}  // namespace

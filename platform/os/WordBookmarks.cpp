/*
 * Reads the bookmark names of a Word package in fixed steps. CheckFile rejects missing,
 * non-regular and binary compound files before libzip opens them. DocumentPartName reads
 * _rels/.rels to find the main part. ReadPart extracts that part with a size cap, and ParsePart
 * loads it with pugixml. BookmarkCollector walks the tree collecting visible bookmarkStart names,
 * which are finally sorted and deduplicated ignoring ASCII case. Every failure throws EPlain with
 * a German message that quotes the file name.
 */
#include "platform/os/WordBookmarks.h"

#include <zip.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <pugixml.hpp>
#include <string_view>

#include "platform/base/Exceptions.h"

namespace {

// The first bytes of an OLE compound file, the container of the binary Word formats.
constexpr std::array<unsigned char, 8> kCompoundFileSignature = {0xD0, 0xCF, 0x11, 0xE0,
                                                                 0xA1, 0xB1, 0x1A, 0xE1};
// A document part larger than this is refused rather than read into memory: a real template's
// text is a few megabytes at most, a zip bomb's is not.
constexpr zip_uint64_t kMaxPartSize = 64u * 1024u * 1024u;

// Both the transitional and the strict WordprocessingML namespace URIs are accepted. An element
// counts only when its prefix resolves to one of them.
const char* const kMainNamespaces[] = {
    "http://schemas.openxmlformats.org/wordprocessingml/2006/main",
    "http://purl.oclc.org/ooxml/wordprocessingml/main",
};
// The relationship type that marks the main document part, in its transitional and strict
// spellings.
const char* const kOfficeDocumentTypes[] = {
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument",
    "http://purl.oclc.org/ooxml/officeDocument/relationships/officeDocument",
};
// Used when the package has no relationships part, or none of its relationships names the main
// document.
constexpr const char* kDefaultDocumentPart = "word/document.xml";

std::string Quoted(const std::string& fileName) { return "\"" + fileName + "\""; }

[[noreturn]] void NoWordPackage(const std::string& fileName) {
  throw EPlain("Die Datei " + Quoted(fileName) + " ist keine Word-Vorlage im Format .dotx.");
}

[[noreturn]] void Unreadable(const std::string& fileName) {
  throw EPlain("Die Word-Vorlage " + Quoted(fileName) + " kann nicht gelesen werden.");
}

// Raises the error of a file that is missing, unreadable or in the binary format; returns when
// the file may be a zip package.
void CheckFile(const std::string& fileName) {
  // The error_code overload does not throw. When status fails, the result is not known and
  // exists() is false, so such a file is reported as not found.
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::status(fileName, ec);
  if (!std::filesystem::exists(status)) {
    throw EPlain("Die Word-Vorlage " + Quoted(fileName) + " wurde nicht gefunden.");
  }
  if (!std::filesystem::is_regular_file(status)) NoWordPackage(fileName);
  std::ifstream in(fileName, std::ios::binary);
  if (!in) Unreadable(fileName);
  std::array<char, kCompoundFileSignature.size()> head{};
  in.read(head.data(), head.size());
  // A file shorter than eight bytes fails the gcount test and is left for libzip to reject. Each
  // char is cast to unsigned char because a signed char would never equal bytes such as 0xD0.
  if (in.gcount() == static_cast<std::streamsize>(head.size()) &&
      std::equal(head.begin(), head.end(), kCompoundFileSignature.begin(),
                 [](char a, unsigned char b) { return static_cast<unsigned char>(a) == b; })) {
    throw EPlain("Die Word-Vorlage " + Quoted(fileName) +
                 " ist im alten binären Word-Format (.dot) gespeichert. Gelesen werden nur "
                 "Vorlagen im Format .dotx; bitte speichern Sie die Vorlage in Word als .dotx.");
  }
}

// zip_discard closes the archive without writing anything back, which suits an archive opened
// read-only.
struct ZipDiscard {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
using ZipArchive = std::unique_ptr<zip_t, ZipDiscard>;

struct ZipFileClose {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};

// Reads the part into `content`; false when the package has no such part.
bool ReadPart(zip_t* archive, const std::string& fileName, const std::string& partName,
              std::string& content) {
  // Part names of a package compare without regard to case.
  const zip_int64_t index = zip_name_locate(archive, partName.c_str(), ZIP_FL_NOCASE);
  // A missing part is not an error here; each caller decides what its absence means.
  if (index < 0) return false;
  zip_stat_t stat;
  zip_stat_init(&stat);
  // The size must be known before the buffer can be allocated; without it the file is treated as
  // no package.
  if (zip_stat_index(archive, static_cast<zip_uint64_t>(index), 0, &stat) != 0 ||
      (stat.valid & ZIP_STAT_SIZE) == 0) {
    NoWordPackage(fileName);
  }
  // This checks the declared uncompressed size, so an oversized part is refused before any memory
  // is allocated for it.
  if (stat.size > kMaxPartSize) {
    throw EPlain("Der Teil " + partName + " der Word-Vorlage " + Quoted(fileName) +
                 " ist zu groß.");
  }
  std::unique_ptr<zip_file_t, ZipFileClose> file(
      zip_fopen_index(archive, static_cast<zip_uint64_t>(index), 0));
  if (!file) NoWordPackage(fileName);
  content.assign(static_cast<size_t>(stat.size), '\0');
  zip_uint64_t done = 0;
  while (done < stat.size) {
    const zip_int64_t n = zip_fread(file.get(), content.data() + done, stat.size - done);
    if (n < 0) NoWordPackage(fileName);
    if (n == 0) break;
    done += static_cast<zip_uint64_t>(n);
  }
  if (done != stat.size) NoWordPackage(fileName);
  return true;
}

void ParsePart(pugi::xml_document& document, const std::string& content,
               const std::string& fileName, const std::string& partName) {
  const pugi::xml_parse_result result = document.load_buffer(content.data(), content.size());
  if (!result) {
    throw EPlain("Der Teil " + partName + " der Word-Vorlage " + Quoted(fileName) +
                 " ist kein gültiges XML (Position " + std::to_string(result.offset) + ").");
  }
}

// The namespace that `prefix` stands for at `element` (the default namespace for no prefix).
std::string_view NamespaceOf(pugi::xml_node element, std::string_view prefix) {
  // For the prefix "w" this looks for xmlns:w on the element, then on each ancestor element. The
  // loop stops at the document node, which is not an element. An undeclared prefix gives an empty
  // view, which matches no namespace.
  const std::string attribute = prefix.empty() ? "xmlns" : "xmlns:" + std::string(prefix);
  for (pugi::xml_node node = element; node.type() == pugi::node_element; node = node.parent()) {
    if (pugi::xml_attribute a = node.attribute(attribute.c_str())) return a.value();
  }
  return {};
}

template <size_t N>
bool OneOf(std::string_view text, const char* const (&values)[N]) {
  return std::any_of(std::begin(values), std::end(values),
                     [&](const char* value) { return text == value; });
}

// The name of the main document part: the target of the package's officeDocument relationship.
std::string DocumentPartName(zip_t* archive, const std::string& fileName) {
  std::string content;
  if (!ReadPart(archive, fileName, "_rels/.rels", content)) return kDefaultDocumentPart;
  pugi::xml_document rels;
  ParsePart(rels, content, fileName, "_rels/.rels");
  // Only the local name of each child is compared, so "Relationship" and "r:Relationship" are both
  // accepted.
  for (pugi::xml_node node : rels.document_element().children()) {
    std::string_view name = node.name();
    if (const size_t colon = name.find(':'); colon != std::string_view::npos) {
      name.remove_prefix(colon + 1);
    }
    // External targets are skipped because they point outside the package.
    if (name != "Relationship" || !OneOf(node.attribute("Type").value(), kOfficeDocumentTypes) ||
        std::string_view(node.attribute("TargetMode").value()) == "External") {
      continue;
    }
    std::string target = node.attribute("Target").value();
    // The package relationships live at the root: a target is relative to it, or absolute.
    while (!target.empty() && target.front() == '/') target.erase(0, 1);
    if (!target.empty()) return target;
  }
  return kDefaultDocumentPart;
}

// A pugixml visitor: for_each returns true in every case, so the whole document is walked and
// bookmarks at any depth are found.
class BookmarkCollector : public pugi::xml_tree_walker {
 public:
  std::vector<std::string> Names;

  bool for_each(pugi::xml_node& node) override {
    if (node.type() != pugi::node_element) return true;
    const std::string_view name = node.name();
    const size_t colon = name.find(':');
    const std::string_view prefix =
        colon == std::string_view::npos ? std::string_view() : name.substr(0, colon);
    const std::string_view local = colon == std::string_view::npos ? name : name.substr(colon + 1);
    // Example: for "w:bookmarkStart" with xmlns:w declared on the document root, the prefix is
    // "w", the local name is "bookmarkStart" and the namespace matches.
    if (local != "bookmarkStart" || !OneOf(NamespaceOf(node, prefix), kMainNamespaces)) {
      return true;
    }
    // The name attribute is qualified like its element (w:name).
    const std::string attribute = prefix.empty() ? "name" : std::string(prefix) + ":name";
    std::string bookmark = node.attribute(attribute.c_str()).value();
    // Empty names are dropped, and so are hidden ones such as "_GoBack".
    if (!bookmark.empty() && bookmark.front() != '_') Names.push_back(std::move(bookmark));
    return true;
  }
};

// Only the ASCII letters A to Z are folded; every other byte, including UTF-8 sequences, stays as
// it is. The result does not depend on the locale.
unsigned char Lower(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u >= 'A' && u <= 'Z' ? static_cast<unsigned char>(u - 'A' + 'a') : u;
}

bool LessIgnoringCase(const std::string& a, const std::string& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [](char x, char y) { return Lower(x) < Lower(y); });
}

bool EqualIgnoringCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return Lower(x) == Lower(y); });
}

}  // namespace

std::vector<std::string> ReadWordBookmarks(const std::string& fileName) {
  CheckFile(fileName);
  int error = 0;
  // The archive is opened read-only; on failure, error holds the libzip error code.
  ZipArchive archive(zip_open(fileName.c_str(), ZIP_RDONLY, &error));
  if (!archive) {
    // Open and read errors mean the file could not be read. Any other error, such as no zip
    // structure, means the file is no Word package.
    if (error == ZIP_ER_OPEN || error == ZIP_ER_READ) Unreadable(fileName);
    NoWordPackage(fileName);
  }
  const std::string partName = DocumentPartName(archive.get(), fileName);
  std::string content;
  if (!ReadPart(archive.get(), fileName, partName, content)) {
    throw EPlain("Die Word-Vorlage " + Quoted(fileName) + " enthält keinen Dokumentteil (" +
                 partName + ").");
  }
  pugi::xml_document document;
  ParsePart(document, content, fileName, partName);
  BookmarkCollector collector;
  document.traverse(collector);

  std::vector<std::string> names = std::move(collector.Names);
  // Sorting puts names that differ only in case next to each other, which std::unique needs.
  // Because the sort is stable, the spelling that appears first in the document is the one kept:
  // "Anrede" before "ANREDE" keeps "Anrede".
  std::stable_sort(names.begin(), names.end(), LessIgnoringCase);
  names.erase(std::unique(names.begin(), names.end(), EqualIgnoringCase), names.end());
  return names;
}

// Small Word templates for the tests, written as zip packages with libzip: a document part with
// one paragraph per bookmark, the package relationship that names it and the content types.
#pragma once

#include <zip.h>

#include <stdexcept>
#include <string>
#include <vector>

struct ZipPart {
  std::string Name;
  std::string Content;
};

// Writes a zip file holding exactly these parts (an existing file is replaced).
inline void WriteZip(const std::string& fileName, const std::vector<ZipPart>& parts) {
  int error = 0;
  zip_t* archive = zip_open(fileName.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (archive == nullptr) throw std::runtime_error("zip_open failed for " + fileName);
  for (const ZipPart& part : parts) {
    // The buffers stay alive until zip_close, which reads them.
    zip_source_t* source = zip_source_buffer(archive, part.Content.data(), part.Content.size(), 0);
    if (source == nullptr ||
        zip_file_add(archive, part.Name.c_str(), source, ZIP_FL_ENC_UTF_8) < 0) {
      if (source != nullptr) zip_source_free(source);
      zip_discard(archive);
      throw std::runtime_error("zip_file_add failed for " + part.Name);
    }
  }
  if (zip_close(archive) != 0) {
    zip_discard(archive);
    throw std::runtime_error("zip_close failed for " + fileName);
  }
}

inline const char* WordMainNamespace() {
  return "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
}

// A document part whose body holds one paragraph per bookmark, in the order given.
inline std::string DocumentXmlWithBookmarks(const std::vector<std::string>& bookmarks) {
  std::string body;
  int id = 0;
  for (const std::string& name : bookmarks) {
    const std::string number = std::to_string(id++);
    body += "<w:p><w:bookmarkStart w:id=\"" + number + "\" w:name=\"" + name + "\"/><w:r><w:t>" +
            name + "</w:t></w:r><w:bookmarkEnd w:id=\"" + number + "\"/></w:p>";
  }
  return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n") +
         "<w:document xmlns:w=\"" + WordMainNamespace() + "\"><w:body>" + body +
         "</w:body></w:document>";
}

inline std::string PackageRelationships(const std::string& documentTarget) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
         "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
         "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
         "relationships/officeDocument\" Target=\"" +
         documentTarget + "\"/></Relationships>";
}

inline std::string TemplateContentTypes() {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
         "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
         "<Default Extension=\"rels\" "
         "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
         "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
         "<Override PartName=\"/word/document.xml\" ContentType=\"application/"
         "vnd.openxmlformats-officedocument.wordprocessingml.template.main+xml\"/></Types>";
}

// A .dotx template whose document holds these bookmarks in this order.
inline void WriteWordTemplate(const std::string& fileName,
                              const std::vector<std::string>& bookmarks) {
  WriteZip(fileName, {{"[Content_Types].xml", TemplateContentTypes()},
                      {"_rels/.rels", PackageRelationships("word/document.xml")},
                      {"word/document.xml", DocumentXmlWithBookmarks(bookmarks)}});
}

// The first bytes of a template in the old binary format (an OLE compound file).
inline std::string BinaryDotHeader() {
  return std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(504, '\0');
}

// CXmlMgr: one XML document for the XML texts the system keeps in database columns (table
// relations, data-packet metadata, bookmark mappings, typed extra data, assessment templates).
//
// It finds and creates elements selected by name and by attribute values, reads element texts and
// gives the document back as text. Nodes are pugixml nodes; a null node stands for "no node".
//
// Text in the program is UTF-8. The text that GetXml produces writes every non-ASCII character as
// a numeric character reference ("&#228;"), so its bytes are plain ASCII and whatever encoding the
// declaration names (ISO-8859-1 by default, or UTF-8) is true of them. LoadXml reads the encoding
// from the text's own declaration: raw ISO-8859-1 bytes and raw UTF-8 bytes both load into UTF-8
// strings. Parse errors and invalid element or attribute names raise EXmlError.
#pragma once

#include <memory>
#include <pugixml.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/Exceptions.h"
#include "platform/base/Variant.h"

// A malformed XML text or an operation the document model refuses (an invalid element name, a
// second root element). The message is German and names the place of a parse error.
class EXmlError : public Exception {
 public:
  using Exception::Exception;
};

// Selects elements by attribute: the attribute AttrName must have the value AttrValue. A condition
// with an empty value holds for every element; one with an empty name is ignored.
struct CXmlNodeCondition {
  std::string AttrName;
  std::string AttrValue;
};
using CXmlNodeConditions = std::vector<CXmlNodeCondition>;

class CXmlMgr {
 public:
  CXmlMgr();
  ~CXmlMgr();
  CXmlMgr(const CXmlMgr&) = delete;
  CXmlMgr& operator=(const CXmlMgr&) = delete;
  CXmlMgr(CXmlMgr&&) noexcept;
  CXmlMgr& operator=(CXmlMgr&&) noexcept;

  // Only when there is no document yet: loads `xml`, or creates a new document when it is empty.
  void Open(const std::string& xml);
  // Only when there is no document yet: a new document whose declaration has version "1.0" and
  // encoding "ISO-8859-1".
  void NewDocument();
  // Replaces the document by the parsed text (creating one when there is none); nothing for an
  // empty text. The encoding comes from the text's declaration (UTF-8 without one). On a parse
  // error EXmlError is raised and the wrapper keeps what it had before.
  void LoadXml(const std::string& xml);
  // The document as text, every line followed by CR LF; empty without document.
  std::string GetXml() const;
  // Sets the encoding of the document's declaration (adding a declaration when there is none);
  // an empty name removes it. Nothing without document.
  void SetEncoding(const std::string& encoding);
  // Indented output (two blanks per level) when on; on by default.
  void SetAutoIndent(bool on);
  bool AutoIndent() const { return autoIndent_; }

  // A copy of `conditions` with the pair (attrName, attrValue) appended.
  static CXmlNodeConditions AddCondition(const CXmlNodeConditions& conditions,
                                         const std::string& attrName, const std::string& attrValue);
  // The first element named `name` (case-sensitive) that meets `conditions`, searched depth-first
  // in document order from `parent` (included) or, for a null parent, from the document node.
  // Null when there is none or no document.
  pugi::xml_node FindNode(pugi::xml_node parent, std::string_view name,
                          const CXmlNodeConditions& conditions = {}) const;
  // False for a null node; otherwise whether the node meets every condition.
  static bool MatchConditions(pugi::xml_node node, const CXmlNodeConditions& conditions);
  // Finds or creates the element `name` below a base node and returns it. The base is `parent`
  // (the document node when null) followed down `path`: an array of element names, each found
  // anywhere below the current node or else appended to it; Null (or Empty) for `parent` itself;
  // any other value one such name. Below the base the element `name` meeting `conditions` is
  // searched; when there is none it is appended to the base, with an attribute for every condition
  // that has both a name and a value. Null for an empty name or without parent and document.
  pugi::xml_node AddNode(pugi::xml_node parent, const Variant& path, const std::string& name,
                         const CXmlNodeConditions& conditions = {});
  // The text of FindNode(parent, name, conditions) when that element holds only text (character
  // data and CDATA sections, joined); empty otherwise.
  std::string GetNodeText(pugi::xml_node parent, std::string_view name,
                          const CXmlNodeConditions& conditions = {}) const;

  bool HasDocument() const { return doc_ != nullptr; }
  // The document itself, for reading attributes of found nodes; null without document.
  pugi::xml_document* Document() { return doc_.get(); }
  const pugi::xml_document* Document() const { return doc_.get(); }

 private:
  pugi::xml_node AppendElement(pugi::xml_node base, const std::string& name);

  std::unique_ptr<pugi::xml_document> doc_;
  bool autoIndent_ = true;
};

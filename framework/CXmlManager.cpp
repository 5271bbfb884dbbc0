#include "framework/CXmlManager.h"

#include <algorithm>
#include <cctype>
#include <optional>

namespace {

// Declaration, comments, processing instructions and the document type are kept so that a loaded
// text comes back complete. A blank-only text of an element is kept (`<V> </V>`); blanks between
// elements are layout and are dropped. Fragment mode lets top-level text through to the checks
// in ParseDocument, which report it with its position instead of dropping it silently.
constexpr unsigned kParseOptions = pugi::parse_default | pugi::parse_declaration |
                                   pugi::parse_comments | pugi::parse_pi | pugi::parse_doctype |
                                   pugi::parse_ws_pcdata_single | pugi::parse_fragment;

constexpr const char* kIndent = "  ";

bool IsXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

struct CodePoint {
  char32_t Value = 0;
  size_t Length = 0;  // 0: no valid UTF-8 sequence at this place
};

// The UTF-8 sequence at `pos`; rejects overlong forms, surrogates and values beyond U+10FFFF.
CodePoint DecodeUtf8(std::string_view text, size_t pos) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(pos);
  if (lead < 0x80) return {lead, 1};
  size_t length = 0;
  char32_t value = 0;
  char32_t smallest = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, value = lead & 0x1F, smallest = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, value = lead & 0x0F, smallest = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, value = lead & 0x07, smallest = 0x10000;
  } else {
    return {};
  }
  if (pos + length > text.size()) return {};
  for (size_t k = 1; k < length; ++k) {
    const unsigned char next = byte(pos + k);
    if ((next & 0xC0) != 0x80) return {};
    value = (value << 6) | (next & 0x3F);
  }
  if (value < smallest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return {};
  return {value, length};
}

// XML 1.0 (fifth edition) name characters.
bool IsNameStartChar(char32_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':' ||
         (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) ||
         (c >= 0x370 && c <= 0x37D) || (c >= 0x37F && c <= 0x1FFF) ||
         (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F) ||
         (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) ||
         (c >= 0xF900 && c <= 0xFDCF) || (c >= 0xFDF0 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0xEFFFF);
}

bool IsNameChar(char32_t c) {
  return IsNameStartChar(c) || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xB7 ||
         (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

bool IsXmlName(std::string_view name) {
  if (name.empty()) return false;
  for (size_t pos = 0; pos < name.size();) {
    const CodePoint cp = DecodeUtf8(name, pos);
    if (cp.Length == 0) return false;
    if (pos == 0 ? !IsNameStartChar(cp.Value) : !IsNameChar(cp.Value)) return false;
    pos += cp.Length;
  }
  return true;
}

void CheckName(std::string_view name, const char* what) {
  if (!IsXmlName(name)) {
    throw EXmlError(std::string("Ungültiger XML-") + what + " \"" + std::string(name) + "\"");
  }
}

// ---- Loading ----------------------------------------------------------------------------------

// How the bytes of a text are read: as UTF-8, as ISO-8859-1, or (for any other encoding that a
// declaration names) only when they are plain ASCII, which every such encoding reads alike.
enum class SourceEncoding { Utf8, Latin1, AsciiOnly };

// The value of the encoding pseudo-attribute of the text's declaration; empty without one.
std::string DeclaredEncoding(std::string_view text) {
  // Blanks in front of the declaration are not allowed, but the parser tolerates them; so does
  // the search for the encoding.
  while (!text.empty() && IsXmlSpace(text.front())) text.remove_prefix(1);
  if (text.size() < 6 || !text.starts_with("<?xml") || !IsXmlSpace(text[5])) return {};
  const std::string_view decl = text.substr(0, text.find("?>"));
  size_t pos = decl.find("encoding");
  if (pos == std::string_view::npos) return {};
  pos += 8;
  while (pos < decl.size() && IsXmlSpace(decl[pos])) ++pos;
  if (pos >= decl.size() || decl[pos] != '=') return {};
  ++pos;
  while (pos < decl.size() && IsXmlSpace(decl[pos])) ++pos;
  if (pos >= decl.size() || (decl[pos] != '"' && decl[pos] != '\'')) return {};
  const size_t close = decl.find(decl[pos], pos + 1);
  if (close == std::string_view::npos) return {};
  return std::string(decl.substr(pos + 1, close - pos - 1));
}

SourceEncoding ClassifyEncoding(const std::string& name) {
  std::string upper = name;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (upper.empty() || upper == "UTF-8" || upper == "UTF8") return SourceEncoding::Utf8;
  if (upper == "ISO-8859-1" || upper == "ISO8859-1" || upper == "ISO_8859-1" || upper == "LATIN1" ||
      upper == "LATIN-1") {
    return SourceEncoding::Latin1;
  }
  return SourceEncoding::AsciiOnly;
}

// The text handed to the parser, always UTF-8, and how its offsets map back to the caller's text.
struct ParseInput {
  std::string Buffer;
  bool FromLatin1 = false;  // every source byte became one character
  size_t Skipped = 0;       // bytes of a byte-order mark in front
};

size_t SourceOffset(const ParseInput& input, size_t bufferOffset) {
  bufferOffset = std::min(bufferOffset, input.Buffer.size());
  if (!input.FromLatin1) return input.Skipped + bufferOffset;
  size_t chars = 0;
  for (size_t i = 0; i < bufferOffset; ++i) {
    if ((static_cast<unsigned char>(input.Buffer[i]) & 0xC0) != 0x80) ++chars;
  }
  return input.Skipped + chars;
}

[[noreturn]] void ThrowParseError(const ParseInput& input, size_t bufferOffset,
                                  const std::string& reason) {
  bufferOffset = std::min(bufferOffset, input.Buffer.size());
  size_t line = 1;
  size_t column = 1;
  for (size_t i = 0; i < bufferOffset; ++i) {
    const char c = input.Buffer[i];
    if (c == '\n') {
      ++line;
      column = 1;
    } else if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
      ++column;
    }
  }
  throw EXmlError("XML-Fehler in Zeile " + std::to_string(line) + ", Spalte " +
                  std::to_string(column) + " (Offset " +
                  std::to_string(SourceOffset(input, bufferOffset)) + "): " + reason);
}

std::string ParseStatusText(const pugi::xml_parse_result& result, bool atEnd) {
  switch (result.status) {
    case pugi::status_unrecognized_tag:
      return "Ungültiges oder unbekanntes Tag";
    case pugi::status_bad_pi:
      return "Ungültige XML-Deklaration oder Verarbeitungsanweisung";
    case pugi::status_bad_comment:
      return "Ungültiger oder nicht abgeschlossener Kommentar";
    case pugi::status_bad_cdata:
      return "Ungültiger oder nicht abgeschlossener CDATA-Abschnitt";
    case pugi::status_bad_doctype:
      return "Ungültige Dokumenttyp-Deklaration";
    case pugi::status_bad_pcdata:
      return "Ungültiger Text";
    case pugi::status_bad_start_element:
      return "Ungültiges Start-Tag";
    case pugi::status_bad_attribute:
      return "Ungültiges Attribut";
    case pugi::status_bad_end_element:
      return "Ungültiges End-Tag";
    case pugi::status_end_element_mismatch:
      return atEnd ? "Unerwartetes Textende, ein Element ist nicht geschlossen"
                   : "End-Tag passt nicht zum offenen Element";
    case pugi::status_no_document_element:
      return "Kein Wurzelelement vorhanden";
    case pugi::status_out_of_memory:
      return "Nicht genügend Speicher";
    default:
      return std::string("Ungültiges XML (") + result.description() + ")";
  }
}

ParseInput PrepareInput(const std::string& xml) {
  ParseInput input;
  std::string_view text = xml;
  std::optional<SourceEncoding> encoding;
  if (text.starts_with("\xEF\xBB\xBF")) {
    input.Skipped = 3;
    text.remove_prefix(3);
    encoding = SourceEncoding::Utf8;
  }
  const std::string declared = DeclaredEncoding(text);
  if (!encoding) encoding = ClassifyEncoding(declared);

  if (*encoding == SourceEncoding::Latin1) {
    input.FromLatin1 = true;
    input.Buffer.reserve(text.size() + text.size() / 8);
    for (const char c : text) {
      const auto byte = static_cast<unsigned char>(c);
      if (byte < 0x80) {
        input.Buffer += c;
      } else {
        input.Buffer += static_cast<char>(0xC0 | (byte >> 6));
        input.Buffer += static_cast<char>(0x80 | (byte & 0x3F));
      }
    }
    return input;
  }

  input.Buffer.assign(text);
  for (size_t pos = 0; pos < text.size();) {
    const auto byte = static_cast<unsigned char>(text[pos]);
    if (byte < 0x80) {
      ++pos;
      continue;
    }
    if (*encoding == SourceEncoding::AsciiOnly) {
      ThrowParseError(input, pos, "Die Kodierung \"" + declared + "\" wird nicht unterstützt");
    }
    const CodePoint cp = DecodeUtf8(text, pos);
    if (cp.Length == 0) {
      ThrowParseError(input, pos,
                      "Ungültige UTF-8-Bytefolge (ein Text in ISO-8859-1 braucht eine "
                      "XML-Deklaration mit encoding=\"ISO-8859-1\")");
    }
    pos += cp.Length;
  }
  return input;
}

size_t NodeOffset(pugi::xml_node node) {
  const ptrdiff_t offset = node.offset_debug();
  return offset < 0 ? 0 : static_cast<size_t>(offset);
}

std::unique_ptr<pugi::xml_document> ParseDocument(const std::string& xml) {
  const ParseInput input = PrepareInput(xml);
  auto doc = std::make_unique<pugi::xml_document>();
  const pugi::xml_parse_result result = doc->load_buffer(input.Buffer.data(), input.Buffer.size(),
                                                         kParseOptions, pugi::encoding_utf8);
  if (!result) {
    auto offset = static_cast<size_t>(std::max<ptrdiff_t>(result.offset, 0));
    // An element still open at the end is reported at the last character; the place to name is
    // the end of the text. A real mismatch points into an end tag, never at its last character.
    const bool atEnd =
        result.status == pugi::status_end_element_mismatch && offset + 1 >= input.Buffer.size();
    if (atEnd) offset = input.Buffer.size();
    ThrowParseError(input, offset, ParseStatusText(result, atEnd));
  }

  // What a well-formed document allows at the top: the declaration first, exactly one element,
  // no text.
  int elements = 0;
  bool first = true;
  for (pugi::xml_node child = doc->first_child(); child;) {
    const pugi::xml_node next = child.next_sibling();
    switch (child.type()) {
      case pugi::node_declaration:
        if (!first) {
          ThrowParseError(input, NodeOffset(child) - std::min<size_t>(NodeOffset(child), 2),
                          "Die XML-Deklaration darf nur am Anfang des Textes stehen");
        }
        break;
      case pugi::node_pcdata:
      case pugi::node_cdata: {
        const std::string_view value = child.value();
        if (std::all_of(value.begin(), value.end(), IsXmlSpace)) {
          doc->remove_child(child);
          child = next;
          continue;
        }
        size_t offset = NodeOffset(child);
        while (offset < input.Buffer.size() && IsXmlSpace(input.Buffer[offset])) ++offset;
        ThrowParseError(input, offset, "Text außerhalb des Wurzelelements");
      }
      case pugi::node_element:
        if (++elements > 1) {
          ThrowParseError(input, NodeOffset(child) - std::min<size_t>(NodeOffset(child), 1),
                          "Ein XML-Dokument darf nur ein Wurzelelement haben");
        }
        break;
      default:
        break;
    }
    first = false;
    child = next;
  }
  if (elements == 0) {
    ThrowParseError(input, input.Buffer.size(), "Kein Wurzelelement vorhanden");
  }
  return doc;
}

// ---- Writing ----------------------------------------------------------------------------------

class StringWriter : public pugi::xml_writer {
 public:
  explicit StringWriter(std::string& out) : out_(out) {}
  void write(const void* data, size_t size) override {
    out_.append(static_cast<const char*>(data), size);
  }

 private:
  std::string& out_;
};

void AppendCharRef(std::string& out, char32_t value) {
  out += "&#";
  out += std::to_string(static_cast<uint32_t>(value));
  out += ';';
}

// The character at `pos` as a reference when it is not plain ASCII; returns the bytes consumed. A
// byte that starts no valid UTF-8 sequence is taken as the ISO-8859-1 character of that value.
size_t AppendEscapedChar(std::string& out, std::string_view text, size_t pos) {
  const CodePoint cp = DecodeUtf8(text, pos);
  if (cp.Length == 0) {
    AppendCharRef(out, static_cast<unsigned char>(text[pos]));
    return 1;
  }
  AppendCharRef(out, cp.Value);
  return cp.Length;
}

bool NeedsReference(char c) { return static_cast<unsigned char>(c) >= 0x80 || c == '\r'; }

// A CDATA section whose content holds characters that have to become references: a reference
// cannot stand inside CDATA, so the section is split around them. A carriage return becomes a
// reference too, or reading the text again would turn it into a line feed.
void AppendCdata(std::string& out, std::string_view content) {
  if (content.empty()) {
    out += "<![CDATA[]]>";
    return;
  }
  for (size_t pos = 0; pos < content.size();) {
    if (NeedsReference(content[pos])) {
      pos += AppendEscapedChar(out, content, pos);
      continue;
    }
    size_t end = pos;
    while (end < content.size() && !NeedsReference(content[end])) ++end;
    out += "<![CDATA[";
    out.append(content.substr(pos, end - pos));
    out += "]]>";
    pos = end;
  }
}

// Copies pugixml's UTF-8 output and writes each non-ASCII character of texts, attribute values and
// CDATA sections as a character reference. Names, comments, processing instructions and the
// document type cannot hold references and stay as they are.
std::string EscapeOutput(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  size_t pos = 0;
  const auto copyThrough = [&](std::string_view terminator, size_t from) {
    size_t end = text.find(terminator, from);
    end = end == std::string_view::npos ? text.size() : end + terminator.size();
    out.append(text.substr(pos, end - pos));
    pos = end;
  };
  while (pos < text.size()) {
    const char c = text[pos];
    if (c != '<') {
      if (NeedsReference(c)) {
        pos += AppendEscapedChar(out, text, pos);
      } else {
        out += c;
        ++pos;
      }
      continue;
    }
    const std::string_view rest = text.substr(pos);
    if (rest.starts_with("<![CDATA[")) {
      const size_t start = pos + 9;
      size_t end = text.find("]]>", start);
      if (end == std::string_view::npos) end = text.size();
      AppendCdata(out, text.substr(start, end - start));
      pos = std::min(end + 3, text.size());
    } else if (rest.starts_with("<!--")) {
      copyThrough("-->", pos + 4);
    } else if (rest.starts_with("<?")) {
      copyThrough("?>", pos + 2);
    } else if (rest.starts_with("<!")) {
      // Document type: up to the '>' outside its internal subset and quoted literals.
      int depth = 0;
      char quote = 0;
      size_t end = pos + 2;
      for (; end < text.size(); ++end) {
        const char d = text[end];
        if (quote) {
          if (d == quote) quote = 0;
        } else if (d == '"' || d == '\'') {
          quote = d;
        } else if (d == '[') {
          ++depth;
        } else if (d == ']') {
          --depth;
        } else if (d == '>' && depth <= 0) {
          break;
        }
      }
      end = std::min(end + 1, text.size());
      out.append(text.substr(pos, end - pos));
      pos = end;
    } else {
      // A tag: names stay, attribute values get references.
      char quote = 0;
      while (pos < text.size()) {
        const char d = text[pos];
        if (quote) {
          if (d == quote) quote = 0;
          if (NeedsReference(d)) {
            pos += AppendEscapedChar(out, text, pos);
            continue;
          }
        } else if (d == '"' || d == '\'') {
          quote = d;
        } else if (d == '>') {
          out += d;
          ++pos;
          break;
        }
        out += d;
        ++pos;
      }
    }
  }
  return out;
}

bool IsEncodingName(std::string_view name) {
  if (name.empty() || !std::isalpha(static_cast<unsigned char>(name[0]))) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-';
  });
}

}  // namespace

CXmlMgr::CXmlMgr() = default;
CXmlMgr::~CXmlMgr() = default;
CXmlMgr::CXmlMgr(CXmlMgr&&) noexcept = default;
CXmlMgr& CXmlMgr::operator=(CXmlMgr&&) noexcept = default;

void CXmlMgr::Open(const std::string& xml) {
  if (doc_) return;
  if (xml.empty()) {
    NewDocument();
  } else {
    LoadXml(xml);
  }
}

void CXmlMgr::NewDocument() {
  if (doc_) return;
  auto doc = std::make_unique<pugi::xml_document>();
  pugi::xml_node decl = doc->append_child(pugi::node_declaration);
  decl.append_attribute("version") = "1.0";
  decl.append_attribute("encoding") = "ISO-8859-1";
  doc_ = std::move(doc);
}

void CXmlMgr::LoadXml(const std::string& xml) {
  if (xml.empty()) return;
  // Parsed into a document of its own first, so that a malformed text leaves the wrapper as it
  // was.
  doc_ = ParseDocument(xml);
}

std::string CXmlMgr::GetXml() const {
  if (!doc_) return {};
  std::string raw;
  StringWriter writer(raw);
  // The declaration is the document's own node: pugixml must not invent one.
  const unsigned flags =
      (autoIndent_ ? pugi::format_indent : pugi::format_raw) | pugi::format_no_declaration;
  for (const pugi::xml_node child : doc_->children()) {
    child.print(writer, kIndent, flags, pugi::encoding_utf8);
    if (!raw.empty() && raw.back() != '\n') raw += '\n';
  }
  const std::string escaped = EscapeOutput(raw);
  std::string result;
  result.reserve(escaped.size() + escaped.size() / 16);
  for (const char c : escaped) {
    if (c == '\n') result += '\r';
    result += c;
  }
  return result;
}

void CXmlMgr::SetEncoding(const std::string& encoding) {
  if (!doc_) return;
  if (!encoding.empty() && !IsEncodingName(encoding)) {
    throw EXmlError("Ungültiger Name einer Zeichenkodierung \"" + encoding + "\"");
  }
  pugi::xml_node decl = doc_->first_child();
  if (decl.type() != pugi::node_declaration) {
    if (encoding.empty()) return;
    decl = doc_->prepend_child(pugi::node_declaration);
    decl.append_attribute("version") = "1.0";
  }
  pugi::xml_attribute attr = decl.attribute("encoding");
  if (encoding.empty()) {
    decl.remove_attribute(attr);
    return;
  }
  if (!attr) {
    // The order of the declaration is fixed: version, encoding, standalone.
    const pugi::xml_attribute version = decl.attribute("version");
    attr = version ? decl.insert_attribute_after("encoding", version)
                   : decl.prepend_attribute("encoding");
  }
  attr.set_value(encoding.c_str());
}

void CXmlMgr::SetAutoIndent(bool on) { autoIndent_ = on; }

CXmlNodeConditions CXmlMgr::AddCondition(const CXmlNodeConditions& conditions,
                                         const std::string& attrName,
                                         const std::string& attrValue) {
  CXmlNodeConditions result = conditions;
  result.push_back({attrName, attrValue});
  return result;
}

pugi::xml_node CXmlMgr::FindNode(pugi::xml_node parent, std::string_view name,
                                 const CXmlNodeConditions& conditions) const {
  pugi::xml_node start = parent;
  if (!start) {
    if (!doc_) return {};
    start = *doc_;
  }
  const auto matches = [&](pugi::xml_node node) {
    return node.type() == pugi::node_element && name == node.name() &&
           MatchConditions(node, conditions);
  };
  if (matches(start)) return start;
  return start.find_node(matches);  // depth-first, in document order
}

bool CXmlMgr::MatchConditions(pugi::xml_node node, const CXmlNodeConditions& conditions) {
  if (!node) return false;
  for (const CXmlNodeCondition& condition : conditions) {
    if (condition.AttrName.empty() || condition.AttrValue.empty()) continue;
    const pugi::xml_attribute attr = node.attribute(condition.AttrName.c_str());
    if (!attr || condition.AttrValue != attr.value()) return false;
  }
  return true;
}

pugi::xml_node CXmlMgr::AppendElement(pugi::xml_node base, const std::string& name) {
  CheckName(name, "Elementname");
  if (base.type() == pugi::node_document) {
    for (const pugi::xml_node child : base.children()) {
      if (child.type() == pugi::node_element) {
        throw EXmlError("Das XML-Dokument hat schon das Wurzelelement \"" +
                        std::string(child.name()) + "\"; \"" + name +
                        "\" kann kein zweites werden");
      }
    }
  } else if (base.type() != pugi::node_element) {
    throw EXmlError("Das Element \"" + name + "\" kann hier nicht angefügt werden");
  }
  return base.append_child(name.c_str());
}

pugi::xml_node CXmlMgr::AddNode(pugi::xml_node parent, const Variant& path, const std::string& name,
                                const CXmlNodeConditions& conditions) {
  if (name.empty()) return {};
  if (!parent) {
    if (!doc_) return {};
    parent = *doc_;
  }

  pugi::xml_node base = parent;
  // An empty step names no element; it is passed over instead of failing as an invalid name.
  const auto step = [&](const std::string& stepName) {
    if (stepName.empty()) return;
    const pugi::xml_node found = FindNode(base, stepName);
    base = found ? found : AppendElement(base, stepName);
  };
  if (path.IsArray()) {
    for (const Variant& item : path.Items()) step(item.ToString());
  } else if (!path.IsNullOrEmpty()) {
    step(path.ToString());
  }

  if (const pugi::xml_node found = FindNode(base, name, conditions)) return found;

  // Every name is checked before the element is added, so a refusal adds nothing.
  CheckName(name, "Elementname");
  for (const CXmlNodeCondition& condition : conditions) {
    if (!condition.AttrName.empty() && !condition.AttrValue.empty()) {
      CheckName(condition.AttrName, "Attributname");
    }
  }
  pugi::xml_node node = AppendElement(base, name);
  for (const CXmlNodeCondition& condition : conditions) {
    if (condition.AttrName.empty() || condition.AttrValue.empty()) continue;
    pugi::xml_attribute attr = node.attribute(condition.AttrName.c_str());
    if (!attr) attr = node.append_attribute(condition.AttrName.c_str());
    attr.set_value(condition.AttrValue.c_str());
  }
  return node;
}

std::string CXmlMgr::GetNodeText(pugi::xml_node parent, std::string_view name,
                                 const CXmlNodeConditions& conditions) const {
  const pugi::xml_node node = FindNode(parent, name, conditions);
  if (!node) return {};
  std::string text;
  for (const pugi::xml_node child : node.children()) {
    switch (child.type()) {
      case pugi::node_pcdata:
      case pugi::node_cdata:
        text += child.value();
        break;
      case pugi::node_comment:
      case pugi::node_pi:
        break;
      default:
        return {};  // an element below: no text element
    }
  }
  return text;
}

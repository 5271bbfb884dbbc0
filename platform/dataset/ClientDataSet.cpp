/*
 * Fills a TDataSet either from a provider or as an empty data set built from field definitions. On
 * Open, OpenCursor lets the provider add its definitions and rows to pendingRows_. CreateDataSet
 * opens with the provider held at null, so the data set starts without rows. LoadFromXmlString
 * turns the FIELDS of a DATAPACKET metadata packet into definitions and passes them to
 * CreateDataSet.
 */
#include "platform/dataset/ClientDataSet.h"

#include <pugixml.hpp>
#include <utility>

#include "platform/base/AsciiText.h"
#include "platform/base/ScopeGuard.h"

TClientDataSet::TClientDataSet() = default;
TClientDataSet::~TClientDataSet() = default;

void TClientDataSet::OpenCursor() {
  if (provider_ != nullptr) provider_->GetRecords(FieldDefs(), pendingRows_);
}

void TClientDataSet::CreateDataSet() {
  Close();
  // Definitions already present are kept. Only when there are none are they taken from the data
  // fields added earlier, so calculated and lookup fields never become definitions.
  if (FieldDefs().empty()) {
    for (int i = 0; i < FieldCount(); ++i) {
      TField& f = Field(i);
      if (f.FieldKind() != TFieldKind::fkData) continue;
      TFieldDef def;
      def.Name = f.FieldName();
      def.DataType = f.DataType();
      def.Size = f.Size();
      def.Precision = f.Precision();
      def.Required = f.Required();
      FieldDefs().push_back(def);
    }
  }
  // The provider is held at null only for this Open, so OpenCursor fetches nothing, and it is set
  // back afterwards.
  TValueRestorer noProvider(provider_, nullptr);
  Open();
}

namespace {

struct PacketType {
  const char* Name;
  const char* SubType;
  TFieldType Type;
};

// The packet's type names (fieldtype, SUBTYPE) of the field types.
constexpr PacketType kPacketTypes[] = {
    {"string", "", ftString},      {"i2", "", ftSmallint},
    {"i4", "", ftInteger},         {"i8", "", ftLargeint},
    {"ui2", "", ftWord},           {"boolean", "", ftBoolean},
    {"r8", "", ftFloat},           {"float", "", ftCurrency},
    {"fixed", "", ftBCD},          {"fixedfmt", "", ftFMTBcd},
    {"date", "", ftDate},          {"time", "", ftTime},
    {"datetime", "", ftDateTime},  {"sqldatetime", "", ftTimeStamp},
    {"bin.hex", "binary", ftBlob}, {"bin.hex", "text", ftMemo},
    {"bin.hex", "", ftBlob},
};

}  // namespace

void TClientDataSet::LoadFromXmlString(const std::string& packet) {
  pugi::xml_document doc;
  if (!doc.load_string(packet.c_str())) throw EDatabaseError("Ungültiges Datenpaket");
  pugi::xml_node fieldsNode = doc.child("DATAPACKET").child("METADATA").child("FIELDS");
  if (!fieldsNode) throw EDatabaseError("Ungültiges Datenpaket");
  std::vector<TFieldDef> defs;
  for (pugi::xml_node f : fieldsNode.children("FIELD")) {
    TFieldDef def;
    def.Name = f.attribute("attrname").as_string();
    std::string type = LowerAscii(f.attribute("fieldtype").as_string());
    std::string sub = LowerAscii(f.attribute("SUBTYPE").as_string());
    bool found = false;
    for (const PacketType& t : kPacketTypes) {
      // Type and subtype are lower-cased and matched in table order, and an entry without a
      // subtype matches any subtype. So bin.hex with SUBTYPE text gives ftMemo, bin.hex with
      // binary or any other subtype gives ftBlob, and i4 with any SUBTYPE gives ftInteger.
      if (type == t.Name && (sub == t.SubType || (t.SubType[0] == '\0' && type != "bin.hex") ||
                             (type == "bin.hex" && t.SubType[0] == '\0'))) {
        def.DataType = t.Type;
        found = true;
        break;
      }
    }
    if (!found) throw EDatabaseError("Ungültiger Feldtyp '" + type + "' im Datenpaket");
    int width = f.attribute("WIDTH").as_int(0);
    int decimals = f.attribute("DECIMALS").as_int(0);
    // For fixed types, WIDTH is the precision and DECIMALS the size: WIDTH 10 and DECIMALS 2 give
    // Precision 10 and Size 2. Other types take WIDTH as their size and ignore DECIMALS. A missing
    // attribute counts as 0.
    if (def.DataType == ftBCD || def.DataType == ftFMTBcd) {
      def.Precision = width;
      def.Size = decimals;
    } else {
      def.Size = width;
    }
    def.Required = f.attribute("required").as_bool(false);
    defs.push_back(def);
  }
  CreateDataSet(std::move(defs));
}

void TClientDataSet::CreateDataSet(std::vector<TFieldDef> defs) {
  Close();
  FieldDefs() = std::move(defs);
  CreateDataSet();
}

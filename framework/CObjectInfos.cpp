/*
 * Builds the table metadata by reading every BsObjectInfo row into a CObjectInfo and attaching
 * relations: first the driver description's foreign keys, then those parsed from the XML relation
 * texts of the row. Lookups walk the list without regard to case, and the first match wins. Flags
 * and description additionally need the exact spelling. The manager also caches primary key
 * columns by table name; the cache is thrown away whenever the connection's schema stamp differs
 * from the one it was filled under. Relation lists handed out borrow the manager's relations, so
 * they are valid only until Clear or the next load.
 */
#include "framework/CObjectInfos.h"

#include <strings.h>

#include "framework/CAppManaging.h"
#include "framework/CDriverInfos.h"
#include "framework/CStatementDefinition.h"
#include "framework/CXmlManager.h"
#include "platform/sql/SQLConnection.h"
#include "platform/sql/SQLQuery.h"

namespace {

// Leading and trailing blanks and control characters removed.
std::string TrimBlanks(const std::string& text) {
  // Every byte up to and including space counts as blank, so "\r\n<RELATIONS>…\n" is trimmed to
  // start at '<' and an all-blank text becomes empty.
  size_t first = 0;
  size_t last = text.size();
  while (first < last && static_cast<unsigned char>(text[first]) <= ' ') ++first;
  while (last > first && static_cast<unsigned char>(text[last - 1]) <= ' ') --last;
  return text.substr(first, last - first);
}

bool SameTextIgnoringCase(const std::string& a, const std::string& b) {
  // The length test rejects different lengths before strcasecmp compares the bytes without regard
  // to ASCII case.
  return a.size() == b.size() && strcasecmp(a.c_str(), b.c_str()) == 0;
}

void AddKeyRelations(const CTableFKInfos& keys, std::unique_ptr<CObjectInfoRels>& list) {
  for (const CTableFKInfo& key : keys) {
    // The list is created only when at least one key exists, so a table with no keys keeps a null
    // list unless the XML creates one.
    if (!list) list = std::make_unique<CObjectInfoRels>();
    auto rel = std::make_unique<CObjectInfoRel>();
    rel->FKName = key.KeyName;
    rel->DestObj = key.OtherTable;
    rel->UpdateCascade = key.UpdateCascade;
    rel->DeleteCascade = key.DeleteCascade;
    auto item = std::make_unique<CObjectInfoRelItem>();
    // Both values are column names, and each column pair becomes its own relation with one item: a
    // two-column key gives two relations that share the same FKName.
    item->SRCTYP = "1";
    item->DESTTYP = "1";
    item->SRCVAL = key.ThisColumn;
    item->DESTVAL = key.OtherColumn;
    rel->Items.push_back(std::move(item));
    list->push_back(std::move(rel));
  }
}

std::string ColumnText(const TSQLQuery& query, const char* name) {
  const Variant& value = query.FieldByName(name);
  // A Null or empty field becomes an empty string rather than the Variant's text of Null.
  return value.IsNullOrEmpty() ? std::string() : value.ToString();
}

}  // namespace

CObjectInfo::CObjectInfo() = default;
CObjectInfo::~CObjectInfo() = default;

CObjectInfoMgr::CObjectInfoMgr() = default;

CObjectInfoMgr::~CObjectInfoMgr() { Clear(); }

void CObjectInfoMgr::Clear() { infos_.clear(); }

std::vector<std::string> CObjectInfoMgr::PrimaryKeyFields(CDriverInfo& driverInfo,
                                                          TSQLConnection& connection,
                                                          const std::string& name) {
  // A closed connection reads nothing (the driver description answers with no keys), and
  // opening it gives a new stamp: that answer is not kept.
  const bool keep = connection.Connected();
  // The stamp changed since the cache was filled, so every kept answer belongs to an old schema
  // and is dropped.
  if (keep && keysStamp_ != connection.SchemaStamp()) {
    keys_.clear();
    keysStamp_ = connection.SchemaStamp();
  }
  if (keep) {
    if (const auto found = keys_.find(name); found != keys_.end()) return found->second;
  }
  std::vector<std::string> fields;
  // The answer may be Null (no key), an array of columns, or a single value, which is taken as a
  // one-column key.
  const Variant keys = driverInfo.GetPrimaryKeys(name);
  if (keys.IsArray()) {
    for (const Variant& k : keys.Items()) fields.push_back(k.ToString());
  } else if (!keys.IsNullOrEmpty()) {
    fields.push_back(keys.ToString());
  }
  // Reading the keys must not have changed what the connection knows; if it did, they belong to
  // the new stamp.
  if (keep && connection.Connected()) {
    // The catalogue query may itself have reconnected and changed the stamp, so the old cache is
    // dropped before this answer is stored under the new stamp.
    if (keysStamp_ != connection.SchemaStamp()) {
      keys_.clear();
      keysStamp_ = connection.SchemaStamp();
    }
    // Entries are keyed by the caller's spelling, so "Orders" and "ORDERS" are read and kept
    // separately.
    keys_.emplace(name, fields);
  }
  return fields;
}

void CObjectInfoMgr::Load(bool enabled) {
  Clear();
  if (!enabled) return;
  CAppManager* app = GetAppManager();
  LoadFrom(*app->Connection, app->DriverInfo.get());
}

void CObjectInfoMgr::LoadFrom(TSQLConnection& connection, CDriverInfo* driverInfo) {
  Clear();
  // Read with a bare query: the metadata is read before any table object could use it.
  TSQLQuery query(&connection);
  query.SetSQL(
      "SELECT BsObjectInfoObjName, BsObjectInfoObjDesc, BsObjectInfoObjFlags, "
      "BsObjectInfoObjRelations, BsObjectInfoObjRelationsPK FROM BsObjectInfo");
  query.Open();
  for (query.First(); !query.Eof(); query.Next()) {
    auto info = std::make_unique<CObjectInfo>();
    info->ObjName = ColumnText(query, "BsObjectInfoObjName");
    info->ObjDesc = ColumnText(query, "BsObjectInfoObjDesc");
    const Variant& flags = query.FieldByName("BsObjectInfoObjFlags");
    // A Null flags column reads as 0: not archivable and no flag set.
    info->ObjFlags = flags.IsNullOrEmpty() ? 0 : flags.ToInt();
    info->ObjRelations = ColumnText(query, "BsObjectInfoObjRelations");
    info->ObjRelationsPK = ColumnText(query, "BsObjectInfoObjRelationsPK");
    // Flags 4 make the table archivable, and so do flags 6; flags 1 or 8 do not.
    info->Archivable = (info->ObjFlags & (2 | 4)) != 0;
    CObjectInfo* added = info.get();
    infos_.push_back(std::move(info));
    // Only the info that carries exactly this name gets relations (a second spelling of a name
    // finds the first info).
    if (FindObjectInfo(added->ObjName) != added) continue;
    // Foreign keys go first, so XML relations always follow the database's relations in each list.
    if (driverInfo != nullptr)
      AddKeyRelations(driverInfo->GetForeignKeys(added->ObjName), added->Relations);
    AddXmlRelations(added->ObjRelations, added->Relations);
    if (driverInfo != nullptr) {
      AddKeyRelations(driverInfo->GetReferencingKeys(added->ObjName), added->ReferencingRelations);
    }
    AddXmlRelations(added->ObjRelationsPK, added->ReferencingRelations);
  }
}

void CObjectInfoMgr::AddXmlRelations(const std::string& xml,
                                     std::unique_ptr<CObjectInfoRels>& list) {
  const std::string text = TrimBlanks(xml);
  if (text.empty()) return;
  CXmlMgr doc;
  doc.Open(text);
  if (!list) list = std::make_unique<CObjectInfoRels>();
  pugi::xml_node relations = doc.FindNode(pugi::xml_node(), "RELATIONS");
  if (!relations) return;
  for (pugi::xml_node relNode : relations.children()) {
    // Text, comment and other non-element children are skipped, so whitespace between the REL
    // elements adds no relation.
    if (relNode.type() != pugi::node_element) continue;
    auto rel = std::make_unique<CObjectInfoRel>();
    rel->DestObj = doc.GetNodeText(relNode, "DESTOBJ");
    // The XML carries no cascade setting, so every XML relation cascades on update and on delete.
    rel->UpdateCascade = true;
    rel->DeleteCascade = true;
    // A relation without an ITEMS element is still added, with no items.
    if (pugi::xml_node items = doc.FindNode(relNode, "ITEMS")) {
      for (pugi::xml_node itemNode : items.children()) {
        if (itemNode.type() != pugi::node_element) continue;
        auto item = std::make_unique<CObjectInfoRelItem>();
        item->SRCTYP = doc.GetNodeText(itemNode, "SRCTYP");
        item->DESTTYP = doc.GetNodeText(itemNode, "DESTTYP");
        item->SRCVAL = doc.GetNodeText(itemNode, "SRCVAL");
        item->DESTVAL = doc.GetNodeText(itemNode, "DESTVAL");
        rel->Items.push_back(std::move(item));
      }
    }
    list->push_back(std::move(rel));
  }
}

CObjectInfo* CObjectInfoMgr::FindObjectInfo(const std::string& name) const {
  for (const auto& info : infos_) {
    if (SameTextIgnoringCase(info->ObjName, name)) return info.get();
  }
  return nullptr;
}

int CObjectInfoMgr::GetObjFlags(const std::string& name) const {
  const CObjectInfo* info = FindObjectInfo(name);
  // With the row spelt "Orders", GetObjFlags("orders") returns 0, while IsArchivable("orders")
  // still answers from the flags.
  return info != nullptr && info->ObjName == name ? info->ObjFlags : 0;
}

std::string CObjectInfoMgr::GetObjDesc(const std::string& name) const {
  const CObjectInfo* info = FindObjectInfo(name);
  return info != nullptr && info->ObjName == name ? info->ObjDesc : std::string();
}

bool CObjectInfoMgr::HasObjFlag(const std::string& name, int mask) const {
  return (GetObjFlags(name) & mask) != 0;
}

bool CObjectInfoMgr::IsArchivable(const std::string& name) const {
  const CObjectInfo* info = FindObjectInfo(name);
  return info != nullptr && info->Archivable;
}

namespace {

std::unique_ptr<CObjectInfoRelList> ListOf(const CObjectInfoRels* rels) {
  // Null here tells "no list" apart from an empty list, which a relation text without RELATIONS
  // produces.
  if (rels == nullptr) return nullptr;
  auto list = std::make_unique<CObjectInfoRelList>();
  for (const auto& rel : *rels) list->push_back(rel.get());
  return list;
}

}  // namespace

std::unique_ptr<CObjectInfoRelList> CObjectInfoMgr::GetRelations(const std::string& name) const {
  const CObjectInfo* info = FindObjectInfo(name);
  return info == nullptr ? nullptr : ListOf(info->Relations.get());
}

std::unique_ptr<CObjectInfoRelList> CObjectInfoMgr::GetReferencingRelations(
    const std::string& name) const {
  const CObjectInfo* info = FindObjectInfo(name);
  return info == nullptr ? nullptr : ListOf(info->ReferencingRelations.get());
}

const CStmt* CObjectInfoMgr::GetArchiveStmt(const std::string& name) const {
  const CObjectInfo* info = FindObjectInfo(name);
  return info == nullptr ? nullptr : info->ArchiveStmt.get();
}

void CObjectInfoMgr::SetArchiveStmt(const std::string& name, std::unique_ptr<CStmt> stmt) {
  CObjectInfo* info = FindObjectInfo(name);
  // A null statement leaves the kept one in place; for an unknown table the given statement is
  // freed when `stmt` goes out of scope.
  if (info == nullptr || !stmt) return;
  info->ArchiveStmt = std::move(stmt);
}

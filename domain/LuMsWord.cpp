/*
 * Keeps the Word template configuration table with its in-memory bookmark and attribute lists, and
 * the tree of configuration groups. LuMsWordConfig creates its four auxiliary tables lazily, the
 * attribute list before the bookmark list, whose lookup column points at it. Data events drive the
 * refills: a detail sync rebuilds attributes, then bookmarks; an edit rereads the bookmarks; a
 * post writes the bookmark list back as XML into LuMsWordConfigXml. LuMsWordCfgGrpTree, on each
 * detail sync, gathers the current node and the nodes it inherits from and restricts an attached
 * object table to them.
 */
#include "domain/LuMsWord.h"

#include <algorithm>
#include <vector>

#include "domain/LuRowHelpers.h"
#include "framework/BsNumbers.h"
#include "framework/CDbTableColumns.h"
#include "framework/CStatementDefinition.h"
#include "framework/CXmlManager.h"
#include "framework/GlobalFunctions.h"
#include "platform/base/ScopeGuard.h"
#include "platform/os/IniFiles.h"
#include "platform/os/WordBookmarks.h"

namespace {

// Runs once when the unit's statics are initialised, so both class names are registered without an
// explicit call.
const bool registered = [] {
  LuMsWordRegisterClasses();
  return true;
}();

// The rights of the bookmark list outside a refill: attributes may be assigned, bookmarks
// neither added nor removed.
constexpr uint8_t kBookmarkRights = drEdit | drNavigate;

// An empty attributeId leaves the new row's AttributeId as Append created it instead of assigning
// an empty text.
void AppendBookmark(CDbTable& list, const std::string& name, const std::string& attributeId) {
  list.Append();
  list.FieldByName("Textmarke").SetValue(Variant(name));
  if (!attributeId.empty()) list.FieldByName("AttributeId").SetValue(Variant(attributeId));
  list.Post();
}

}  // namespace

// Each factory returns a new object per call; the registry receives the names used by SetTableName
// in the constructors.
void LuMsWordRegisterClasses() {
  RegisterDbTableClass("LuMsWordConfig", [] { return std::make_unique<LuMsWordConfig>(); });
  RegisterDbTableClass("LuMsWordCfgGrpTree", [] { return std::make_unique<LuMsWordCfgGrpTree>(); });
}

// --- LuMsWordConfig ------------------------------------------------------------------------------

LuMsWordConfig::LuMsWordConfig() {
  // Refers to the load-time registration flag; its value is not used.
  static_cast<void>(registered);
  SetTableName("LuMsWordConfig");
}

LuMsWordConfig::~LuMsWordConfig() {
  // The details go while this object is whole; the bookmark list's lookup refers to the
  // attribute list, so the list goes first.
  groupAttributes_.reset();
  // The group attributes were registered as a relation on the group table, so they are released
  // before it.
  group_.reset();
  bookmarks_.reset();
  attributes_.reset();
}

CDbTable& LuMsWordConfig::GetAttributeList() {
  if (!attributes_) {
    attributes_ = std::make_unique<CDbTable>();
    // 100 characters, as AttributeId holds "object description.attribute name" built by
    // RefreshAttributes.
    attributes_->AddColumn("AttributeId", ftString, 100, 0);
    attributes_->AddColumn("AttributeDesc", ftString, 50, 0);
    attributes_->CreateDataSetFromColumns();
  }
  return *attributes_;
}

CDbTable& LuMsWordConfig::GetBookmarkList() {
  if (!bookmarks_) {
    // Fetched first so the lookup column below can take the attribute list's address; both tables
    // are owned by this object.
    CDbTable& attributes = GetAttributeList();
    bookmarks_ = std::make_unique<CDbTable>();
    bookmarks_->AddColumn("Textmarke", ftString, 50, 0);
    bookmarks_->AddColumn("AttributeId", ftString, 100, 0);
    // AttributeDesc is one field, the lookup: it always shows the description of the attribute
    // chosen, and a column of its own would only hold a second value that nothing keeps up to
    // date.
    bookmarks_->AddLookupColumn("AttributeDesc", "AttributeId", "AttributeId", "AttributeDesc",
                                ftString, &attributes, 50, 0, true);
    bookmarks_->CreateDataSetFromColumns();
    // Set only at creation; RefreshBookmarks widens the rights for the length of a refill and then
    // restores this value.
    bookmarks_->Rights = kBookmarkRights;
  }
  return *bookmarks_;
}

CDbTable& LuMsWordConfig::GetGroupTable() {
  if (!group_) {
    // A detail of this configuration, matched by LuMsWordConfigGrpId.
    group_ = CDbTable::CreateForTable("LuMsWordConfigGrp", true, true);
    AddRelation(*group_, Variant("LuMsWordConfigGrpId"), Variant("LuMsWordConfigGrpId"),
                "LuMsWordConfigGrp");
  }
  return *group_;
}

CDbTable& LuMsWordConfig::GetGroupAttributes() {
  if (!groupAttributes_) {
    CDbTable& group = GetGroupTable();
    // Alias t1 lets the joins below name this table; t2 and t3 are the joined attribute and its
    // object.
    groupAttributes_ = CDbTable::CreateForTableAlias("LuMsWordConfigGrp2Attr", "t1", true, true);
    CStmt& stmt = *groupAttributes_->Stmt;
    stmt.AddAttribute("DbTableSelectAll_t1", false).AddItem(itAllColumns, "t1", Variant("*"));
    stmt.AddJoin("LuMsWordConfigAttr", jkInner, "t1", "t2", Variant("LuMsWordConfigGrp2AttrAttrId"),
                 Variant("LuMsWordConfigAttrId"));
    stmt.AddJoin("LuMsWordConfigAttrObj", jkInner, "t2", "t3", Variant("LuMsWordConfigAttrObjId"),
                 Variant("LuMsWordConfigAttrObjId"));
    stmt.AddAttribute("LuMsWordConfigAttrName", false)
        .AddItem(itColumn, "t2", Variant("LuMsWordConfigAttrName"));
    stmt.AddAttribute("LuMsWordConfigAttrDesc", false)
        .AddItem(itColumn, "t2", Variant("LuMsWordConfigAttrDesc"));
    stmt.AddAttribute("LuMsWordConfigAttrObjDesc", false)
        .AddItem(itColumn, "t3", Variant("LuMsWordConfigAttrObjDesc"));
    // Makes the group attributes a detail of the group table: LuMsWordConfigGrp2AttrGrpId against
    // the group's LuMsWordConfigGrpId.
    group.AddRelation(*groupAttributes_, Variant("LuMsWordConfigGrp2AttrGrpId"),
                      Variant("LuMsWordConfigGrpId"), "LuMsWordConfigGrp2Attr");
  }
  return *groupAttributes_;
}

void LuMsWordConfig::RefreshAttributes() {
  CDbTable& list = GetAttributeList();
  // Fetching the group attributes here creates the group table too, so a first refresh builds the
  // whole detail chain.
  CDbTable& groupAttributes = GetGroupAttributes();
  if (list.Active()) list.ClearData();
  // The first row is the empty choice, so a bookmark can be left without attribute.
  list.Append();
  list.FieldByName("AttributeId").SetValue(Variant(std::string()));
  list.FieldByName("AttributeDesc").SetValue(Variant(std::string()));
  list.Post();
  if (groupAttributes.Active()) {
    for (groupAttributes.First(); !groupAttributes.Eof(); groupAttributes.Next()) {
      list.Append();
      // Joins object and attribute name with a dot: object description "Kunde" and attribute
      // "Name" give "Kunde.Name".
      list.FieldByName("AttributeId")
          .SetValue(Variant(groupAttributes.FieldByName("LuMsWordConfigAttrObjDesc").AsString() +
                            "." +
                            groupAttributes.FieldByName("LuMsWordConfigAttrName").AsString()));
      list.FieldByName("AttributeDesc")
          .SetValue(groupAttributes.FieldByName("LuMsWordConfigAttrDesc").Value());
      list.Post();
    }
  }
  list.SortBy(Variant("AttributeDesc"), false);
}

void LuMsWordConfig::RefreshBookmarks() {
  CDbTable& list = GetBookmarkList();
  // Paired with EnableControls in the scope guard, which also runs when a refill throws.
  list.DisableControls();
  // Insert is needed because both refills append rows.
  list.Rights = drInsert | drEdit | drNavigate;
  // Enabling runs the deferred data event: on the normal path its failure reaches the caller.
  TScopeExit restore([&list] {
    list.Rights = kBookmarkRights;
    list.EnableControls();
  });
  // While a row is edited or inserted, the template file is the source; otherwise the stored XML.
  if (LuIsEditing(*this)) {
    ReadTemplateBookmarks();
  } else {
    LoadBookmarks();
  }
  list.First();
  restore.Run();
}

void LuMsWordConfig::LoadBookmarks() {
  CDbTable& list = GetBookmarkList();
  if (list.Active()) list.ClearData();
  // Without a current row the list stays empty.
  if (!LuHasCurrentRow(*this)) return;
  const std::string xmlText = TrimText(FieldByName("LuMsWordConfigXml").AsString());
  if (xmlText.empty()) return;
  CXmlMgr xml;
  xml.Open(xmlText);
  // Searched from the document root, so TEXTMARKEN may sit at any depth.
  pugi::xml_node bookmarks = xml.FindNode(pugi::xml_node(), "TEXTMARKEN");
  for (pugi::xml_node node : bookmarks.children()) {
    // Text and comment children between entries are skipped.
    if (node.type() != pugi::node_element) continue;
    const std::string name = node.attribute("ID").value();
    if (name.empty()) continue;
    AppendBookmark(list, name, xml.GetNodeText(node, "QUELLE"));
  }
}

void LuMsWordConfig::ReadTemplateBookmarks() {
  CDbTable& list = GetBookmarkList();
  // Everything that can fail comes first: a template or a stored mapping that cannot be read
  // leaves the list, and with it the mapping the next post stores, as it was.
  const std::string dot = FieldByName("LuMsWordConfigDot").AsString();
  std::vector<std::string> names;
  // Template errors raise here, before the list is touched.
  if (!dot.empty()) names = ReadWordBookmarks(ExpandPathPlaceholders(dot));
  const std::string xmlText = TrimText(FieldByName("LuMsWordConfigXml").AsString());
  CXmlMgr xml;
  // The stored XML is parsed only when there are bookmarks to look it up for.
  if (!xmlText.empty() && !names.empty()) xml.Open(xmlText);

  if (list.Active()) list.ClearData();
  for (const std::string& name : names) {
    std::string attributeId;
    if (xml.HasDocument()) {
      // Finds the stored entry whose ID equals the bookmark name; a bookmark without entry keeps
      // an empty attribute.
      pugi::xml_node node = xml.FindNode(pugi::xml_node(), "TEXTMARKE", {{"ID", name}});
      if (node) attributeId = xml.GetNodeText(node, "QUELLE");
    }
    AppendBookmark(list, name, attributeId);
  }
}

std::string LuMsWordConfig::BuildXml() {
  // Without a bookmark list or a current row in it, the result is empty.
  if (!bookmarks_ || !LuHasCurrentRow(*bookmarks_)) return std::string();
  CDbTable& list = *bookmarks_;
  // The loop moves the cursor; the guard puts it back on the same record if that number is still
  // in range.
  const int recNo = list.RecNo();
  TScopeExit back([&list, recNo] {
    if (recNo >= 1 && recNo <= list.RecordCount()) list.SetRecNo(recNo);
  });
  CXmlMgr xml;
  xml.NewDocument();
  // AddNode creates DATEN and TEXTMARKEN under the root as needed and puts each TEXTMARKE under
  // them.
  const Variant path = Variant::Array({Variant("DATEN"), Variant("TEXTMARKEN")});
  bool any = false;
  for (list.First(); !list.Eof(); list.Next()) {
    const std::string attributeId = list.FieldByName("AttributeId").AsString();
    // Unmapped bookmarks are not stored.
    if (attributeId.empty()) continue;
    pugi::xml_node bookmark = xml.AddNode(pugi::xml_node(), path, "TEXTMARKE",
                                          {{"ID", list.FieldByName("Textmarke").AsString()}});
    bookmark.append_child("QUELLE").text().set(attributeId.c_str());
    any = true;
  }
  back.Run();
  // Without a mapped bookmark the document would be a declaration without element, which no
  // XML reader loads again: nothing is stored instead.
  return any ? xml.GetXml() : std::string();
}

void LuMsWordConfig::DoAfterInsert() {
  CDbTable::DoAfterInsert();
  BsNumberInc numbers;
  // The new id is the next value of the number counter kept under this table's name.
  FieldByName("LuMsWordConfigId").SetValue(Variant(numbers.NextNumber(TableName, false)));
}

void LuMsWordConfig::DoAfterEdit() {
  CDbTable::DoAfterEdit();
  // After an edit starts, LuIsEditing holds, so the list switches to the template's bookmarks.
  RefreshBookmarks();
}

void LuMsWordConfig::DoBeforePost() {
  CDbTable::DoBeforePost();
  // An empty result, as when the bookmark list was never built, stores an empty text.
  FieldByName("LuMsWordConfigXml").SetValue(Variant(BuildXml()));
}

void LuMsWordConfig::DoSyncDetails() {
  CDbTable::DoSyncDetails();
  // Attributes come first so the lookup can show descriptions for the bookmarks loaded next.
  RefreshAttributes();
  RefreshBookmarks();
}

void LuMsWordConfig::DoFieldChange(TField& field) {
  CDbTable::DoFieldChange(field);
  // Changes made while Internal is set trigger no refills.
  if (Internal) return;
  if (field.FieldName() == "LuMsWordConfigDot") {
    RefreshBookmarks();
  } else if (field.FieldName() == "LuMsWordConfigGrpId") {
    // Reloads the group and its attributes before the attribute list is rebuilt from them.
    RefreshDetails();
    RefreshAttributes();
    RefreshBookmarks();
  }
}

// --- LuMsWordCfgGrpTree --------------------------------------------------------------------------

LuMsWordCfgGrpTree::LuMsWordCfgGrpTree() {
  static_cast<void>(registered);
  SetTableName("LuMsWordCfgGrpTree");
}

LuMsWordCfgGrpTree::~LuMsWordCfgGrpTree() { objectTable_.reset(); }

void LuMsWordCfgGrpTree::SetObjectTable(std::unique_ptr<CDbTable> objectTable) {
  objectTable_ = std::move(objectTable);
}

void LuMsWordCfgGrpTree::RestrictObjects() {
  // Reset first, so without an object table GetTreeIds returns Null.
  treeIds_ = Variant::Null();
  if (!objectTable_) return;
  // Drops the previous node's conditions before new ones are added.
  objectTable_->ClearRestrictions();
  // In insert state the new row's id counts even without a current row.
  const Variant treeId = LuHasCurrentRow(*this) || State() == TDataSetState::dsInsert
                             ? FieldByName("LuMsWordCfgGrpTreeId").Value()
                             : Variant::Null();
  treeIds_ = treeId;
  // Node 5 inheriting from 3, which inherits from 1, gives 5, 1, 3.
  CollectInheritedTrees(treeId, treeIds_);

  CStmt& stmt = *objectTable_->Stmt;
  const std::string column = "LuMsWordCfgGrpObjTreeId";
  // Named by a value attribute, so that the object table's select list stays as it is.
  if (stmt.FindAttribute(column) == nullptr) {
    stmt.AddAttribute(column, true).AddItem(itColumn, stmt.Table->Alias, Variant(column));
  }
  CStmtAttribute& value = stmt.AddAttribute("Val_TreeId", true);
  // Cleared so a repeated call does not keep the previous node's ids.
  value.Items.clear();
  // Several ids are compared with IN over a parenthesised list; a single id or Null uses "=".
  if (treeIds_.IsArray()) {
    value.AddItem(itOpenParen, "", Variant());
    value.AddItem(itValue, "", treeIds_);
    value.AddItem(itCloseParen, "", Variant());
    stmt.AddCondition(column, "IN", "Val_TreeId");
  } else {
    value.AddItem(itValue, "", treeIds_);
    stmt.AddCondition(column, "=", "Val_TreeId");
  }
  objectTable_->Reopen();
}

void LuMsWordCfgGrpTree::CollectInheritedTrees(const Variant& treeId, Variant& treeIds) {
  std::vector<int> path;
  CollectInheritedTrees(treeId, treeIds, path);
}

void LuMsWordCfgGrpTree::CollectInheritedTrees(const Variant& treeId, Variant& treeIds,
                                               std::vector<int>& path) {
  // Null, empty and ids not above 0 end the walk.
  if (treeId.IsNullOrEmpty() || treeId.ToInt() <= 0) return;
  path.push_back(treeId.ToInt());
  // Pops the id on every exit, exceptions included, so the path holds only the current chain.
  TScopeExit leave([&path] { path.pop_back(); });
  // One query per node visited reads the edges that lead into it.
  std::unique_ptr<CDbTable> edges = CDbTable::CreateForTable("LuMsWordCfgGrpTreeExt", true, true);
  edges->AddAllFieldsToStmt(false);
  edges->Stmt->AddLiteralCondition("LuMsWordCfgGrpTreeExtTreeId", "=", treeId);
  edges->Reopen();
  for (edges->First(); !edges->Eof(); edges->Next()) {
    const Variant from = edges->FieldByName("LuMsWordCfgGrpTreeExtFrom").Value();
    // An edge back to a node of the current path would close a cycle: the walk stops there.
    if (!from.IsNullOrEmpty() && std::find(path.begin(), path.end(), from.ToInt()) != path.end()) {
      continue;
    }
    CollectInheritedTrees(from, treeIds, path);
    // Appended after its own ancestors were collected by the recursive call.
    treeIds = VarArrayInsert(from, treeIds, -1);
  }
}

void LuMsWordCfgGrpTree::DoSyncDetails() {
  CDbTable::DoSyncDetails();
  // Runs on every detail sync, so the object table follows the current node.
  RestrictObjects();
}

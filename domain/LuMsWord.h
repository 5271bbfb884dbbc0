// Word template configurations: which data attribute fills each bookmark of a Word template.
//
// A configuration (LuMsWordConfig) names a template file, a configuration group that decides the
// attributes offered, and keeps the mapping as XML:
//   <DATEN><TEXTMARKEN><TEXTMARKE ID="bookmark"><QUELLE>Object.Attribute</QUELLE>...
// Only bookmarks with an attribute are stored. The object offers the mapping as an in-memory
// bookmark list (one row per bookmark, its AttributeId chosen from the attribute list of the
// group). In browse state the list shows the stored mapping; while a row is edited or inserted it
// shows the template's present bookmarks, read from the template file, each carrying the stored
// attribute of a bookmark of the same name, so that the next post drops the mappings of bookmarks
// the template no longer has. A template that cannot be read raises its error and leaves the list
// as it was, so the stored mapping survives the post.
//
// The tree of configuration groups (LuMsWordCfgGrpTree) restricts an attached object table to the
// rows of the current node and of every node it inherits from, directly or through others.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "framework/CDbObjects.h"
#include "platform/base/Variant.h"

class LuMsWordConfig : public CDbTable {
 public:
  LuMsWordConfig();
  ~LuMsWordConfig() override;

  // The auxiliary table objects, created on first use and owned by the configuration:
  // - the bookmark list (no database table): Textmarke, AttributeId and AttributeDesc, the
  //   description of the attribute list's row with the same AttributeId. A user may assign
  //   attributes but neither add nor remove bookmarks: its rights are edit and navigate;
  // - the attribute list (no database table): AttributeId and AttributeDesc;
  // - the group table (LuMsWordConfigGrp), a detail by LuMsWordConfigGrpId;
  // - the group attributes (LuMsWordConfigGrp2Attr t1 with every column, joined with the
  //   attribute t2 and its object t3), a detail of the group table.
  CDbTable& GetBookmarkList();
  CDbTable& GetAttributeList();
  CDbTable& GetGroupTable();
  CDbTable& GetGroupAttributes();

  // Refills the bookmark list: from the template while a row is edited or inserted, else from
  // the stored XML; then it stands on its first row.
  void RefreshBookmarks();
  // The two refills, run by RefreshBookmarks, which lets rows be added to the list meanwhile.
  // The template's bookmarks (ExpandPathPlaceholders on LuMsWordConfigDot) with the stored
  // attributes carried over; an empty path empties the list. The list is emptied only after the
  // template and the stored mapping were read.
  void ReadTemplateBookmarks();
  // The stored mapping of the current row; nothing without a row or for an XML of blanks only.
  void LoadBookmarks();
  // The mapping XML of the bookmark list's rows that have an attribute; empty when the list has
  // no current row.
  std::string BuildXml();
  // The empty choice, then one entry per attribute of the group, sorted by description.
  void RefreshAttributes();

 protected:
  void DoAfterInsert() override;
  void DoAfterEdit() override;
  void DoBeforePost() override;
  void DoSyncDetails() override;
  void DoFieldChange(TField& field) override;

 private:
  std::unique_ptr<CDbTable> bookmarks_;
  std::unique_ptr<CDbTable> attributes_;
  std::unique_ptr<CDbTable> group_;
  std::unique_ptr<CDbTable> groupAttributes_;
};

class LuMsWordCfgGrpTree : public CDbTable {
 public:
  LuMsWordCfgGrpTree();
  ~LuMsWordCfgGrpTree() override;

  // The table object whose rows carry LuMsWordCfgGrpObjTreeId; none until one is attached.
  CDbTable* GetObjectTable() const { return objectTable_.get(); }
  void SetObjectTable(std::unique_ptr<CDbTable> objectTable);
  // The node ids of the current row's tree: Null at first, the current id, or an array of it
  // and the ids it inherits from.
  const Variant& GetTreeIds() const { return treeIds_; }

  // Restricts the object table to the current node's tree and reopens it.
  void RestrictObjects();
  // Appends to `treeIds` the ids that `treeId` inherits from, each after the ids it inherits
  // from in turn, edge by edge in the order read; nothing for an id not above 0. An id reached
  // on two paths is appended twice. The walk does not follow an edge back to an id already on
  // its current path, so a cycle of edges ends.
  void CollectInheritedTrees(const Variant& treeId, Variant& treeIds);

 protected:
  void DoSyncDetails() override;

 private:
  void CollectInheritedTrees(const Variant& treeId, Variant& treeIds, std::vector<int>& path);

  std::unique_ptr<CDbTable> objectTable_;
  Variant treeIds_ = Variant::Null();
};

// Registers LuMsWordConfig and LuMsWordCfgGrpTree by class name (also done when the unit is
// loaded).
void LuMsWordRegisterClasses();

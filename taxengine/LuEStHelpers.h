// Helpers shared by the parts of the tax engine (assessment objects, templates and structure,
// recalculation); internal to taxengine/. They know the framework's table objects, not the
// assessment's classes.
#pragma once

#include <algorithm>
#include <memory>
#include <pugixml.hpp>
#include <string>
#include <vector>

#include "domain/LuRowHelpers.h"
#include "framework/CDbObjects.h"
#include "framework/CDbTableColumns.h"
#include "framework/CStatementDefinition.h"
#include "platform/base/AsciiText.h"
#include "platform/base/Exceptions.h"
#include "platform/base/FormatSettings.h"

namespace luest {

// A Null value counts as 0 wherever values are summed or compared.
inline double Num(const CDbTable& table, const char* column) {
  return table.FieldByName(column).AsFloat();
}

inline int IntOf(const CDbTable& table, const char* column) {
  const TField& field = table.FieldByName(column);
  return field.IsNull() ? 0 : field.AsInteger();
}

// The number held by a "Pos" or "PosId" element; not an integer raises the conversion error.
inline int PosNumber(pugi::xml_node element) { return StrToInt(Trimmed(element.child_value())); }

// The first element of this name in a depth-first search of the document.
inline pugi::xml_node FindFirstElement(const pugi::xml_document& doc, const char* name) {
  return doc.find_node([name](pugi::xml_node node) {
    return node.type() == pugi::node_element && std::string(node.name()) == name;
  });
}

// Makes a column of the statement's table an attribute, so that conditions and sorts can name it.
inline void EnsureAttribute(CStmt& stmt, const std::string& column) {
  if (stmt.FindAttribute(column) != nullptr) return;
  stmt.AddAttribute(column, true).AddItem(itColumn, stmt.Table->Alias, Variant(column));
}

// Restricts a statement on the person positions to the link rows `ids`: the condition
// LuPersEStVeranlPosPersVeranlId IN (the list), its value attribute holding the list in
// parentheses.
inline void RestrictToLinkRows(CStmt& stmt, const std::vector<Variant>& ids) {
  EnsureAttribute(stmt, "LuPersEStVeranlPosPersVeranlId");
  CStmtAttribute& list = stmt.AddAttribute("Val_LuPersEStVeranlPosPersVeranlId", true);
  list.AddItem(itOpenParen, "", Variant());
  list.AddItem(itValue, "", Variant::Array(ids));
  list.AddItem(itCloseParen, "", Variant());
  stmt.AddCondition("LuPersEStVeranlPosPersVeranlId", "IN", "Val_LuPersEStVeranlPosPersVeranlId",
                    ckCompare, false);
}

// A detail of the registered class, sorted by `sortColumns` from its first read on (AddDetail
// would read it once unsorted); owned by and related to `master` as AddDetail does it.
template <class T>
T& AddSortedDetail(CDbTable& master, const char* className, const Variant& detailFields,
                   const Variant& masterFields, std::initializer_list<const char*> sortColumns) {
  std::unique_ptr<CDbTable> created = CreateDbTableByClassName(className);
  T* detail = dynamic_cast<T*>(created.get());
  if (detail == nullptr) {
    throw EPlain(std::string("Die Klasse ") + className + " ist nicht registriert.");
  }
  for (const char* column : sortColumns) {
    EnsureAttribute(*detail->Stmt, column);
    detail->Stmt->AddSort(column, 0);
  }
  master.FreeNotification(*detail);
  master.Details.push_back(std::move(created));
  master.AddRelation(*detail, detailFields, masterFields, className);
  return *detail;
}

// Parses template XML; a text that is no XML raises the XML layer's error.
inline void ParseXml(pugi::xml_document& doc, const std::string& text) {
  const pugi::xml_parse_result result = doc.load_string(text.c_str());
  if (!result) {
    throw EDataRefused(std::string("Das XML der Veranlagungsvorlage ist fehlerhaft: ") +
                       result.description());
  }
}

// Disables the controls of the table objects while a computation moves their cursors, and
// enables them again on every way out.
class ControlsGuard {
 public:
  explicit ControlsGuard(std::vector<CDbTable*> tables) : tables_(std::move(tables)) {
    for (CDbTable* t : tables_) t->DisableControls();
  }
  ~ControlsGuard() {
    for (CDbTable* t : tables_) {
      try {
        t->EnableControls();
      } catch (...) {
        // Enabling replays a deferred data event; its failure must not hide the first error.
      }
    }
  }
  ControlsGuard(const ControlsGuard&) = delete;
  ControlsGuard& operator=(const ControlsGuard&) = delete;

 private:
  std::vector<CDbTable*> tables_;
};

// Takes the relation of one detail out of the master's list, so that a synchronisation of all
// details passes it over, and puts it back at its place on every way out.
class RelationHeldBack {
 public:
  RelationHeldBack(CDbTable& master, const CDbTable* detail) : master_(master) {
    auto& relations = master_.Relations;
    for (size_t i = 0; detail != nullptr && i < relations.size(); ++i) {
      if (relations[i]->Detail != detail) continue;
      held_ = std::move(relations[i]);
      relations.erase(relations.begin() + static_cast<std::ptrdiff_t>(i));
      index_ = i;
      break;
    }
  }
  ~RelationHeldBack() {
    if (!held_) return;
    auto& relations = master_.Relations;
    const size_t at = std::min(index_, relations.size());
    relations.insert(relations.begin() + static_cast<std::ptrdiff_t>(at), std::move(held_));
  }
  RelationHeldBack(const RelationHeldBack&) = delete;
  RelationHeldBack& operator=(const RelationHeldBack&) = delete;

 private:
  CDbTable& master_;
  std::unique_ptr<CDbTableRelation> held_;
  size_t index_ = 0;
};

// Inserts a row before row `place` of the sorted `rows` (as FindSortedPosition gives it), or
// appends one when the place lies behind the last row.
inline void InsertAtPlace(CDbTable& rows, int place) {
  if (!rows.IsEmpty() && rows.RecordCount() >= place && place >= 1) {
    rows.SetRecNo(place);
    rows.Insert();
  } else {
    rows.Append();
  }
}

// Deletes every row of `rows` for which `drop` holds.
template <class Drop>
inline void DeleteRowsWhere(CDbTable& rows, Drop drop) {
  rows.First();
  while (!rows.Eof()) {
    if (drop()) {
      rows.Delete();
    } else {
      rows.Next();
    }
  }
}

// The caption of a line of the structure view: the position's name in the catalogue, after the
// line's operator.
inline std::string StructureLabel(CDbTable& pos, CDbTable& catalogue, pugi::xml_node line) {
  pos.SyncDetail(catalogue);
  std::string label =
      LuHasCurrentRow(catalogue) ? catalogue.FieldByName("LuEStPosBez").AsString() : "";
  if (pugi::xml_node op = line.child("Op")) label = std::string(op.child_value()) + " " + label;
  return label;
}

// The structure view's table in memory: its key columns, then the position's caption, its
// computed value (read only but while the view is built) and its user value, named by `prefix`.
inline std::unique_ptr<CDbTable> MakeStructureTable(std::initializer_list<const char*> keys,
                                                    const std::string& prefix) {
  auto view = std::make_unique<CDbTable>();
  for (const char* key : keys) view->AddColumn(key, ftInteger, 0, 0);
  view->AddColumn(prefix + "Bez", ftString, 256, 0);
  view->AddColumn(prefix + "Wert", ftBCD, 16, 2);
  view->AddColumn(prefix + "WertBenutzer", ftBCD, 16, 2);
  view->CreateDataSetFromColumns();
  view->FieldByName(prefix + "Wert").SetReadOnly(true);
  view->Rights = drEdit | drNavigate;
  return view;
}

}  // namespace luest

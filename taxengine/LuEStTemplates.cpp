// The assessment templates of the years, their synchronisation with the positions, and the
// structure view of the assessment and of its persons.
#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include "domain/LuGlobalFunctions.h"
#include "domain/LuPersonen.h"
#include "domain/LuRowHelpers.h"
#include "framework/BsNumbers.h"
#include "framework/CDbTableColumns.h"
#include "framework/CStatementDefinition.h"
#include "platform/base/Exceptions.h"
#include "platform/base/FormatSettings.h"
#include "platform/base/ScopeGuard.h"
#include "taxengine/LuEStHelpers.h"
#include "taxengine/LuPersEstAssetManager.h"
#include "taxengine/LuPersEstVeranlagungen.h"

using namespace luest;

// --- templates -----------------------------------------------------------------------------------

Variant LuEStVeranlagung::FindTemplateForYear() {
  // A cached result of this pass answers at once; without an open pass cache the year is read by a
  // query of its own on every call.
  const int year = GetJahr();
  const std::string key = "template of " + std::to_string(year);
  Variant kept;
  if (LuPassCache::Find(key, kept)) return kept;
  if (!LuPassCache::IsOpen()) return ReadTemplateForYear();
  // Every template's years, read once per pass: the assessments of several years in one
  // transaction then cost one read, not one per year. The same choice as ReadTemplateForYear:
  // of the templates that cover the year the one that begins last, then the lowest key.
  Variant spans;
  // The first call in a pass reads all templates in the same order that ReadTemplateForYear sorts
  // them. The first span that covers the year is then the one wanted, with no further sorting.
  if (!LuPassCache::Find("template years", spans)) {
    std::unique_ptr<CDbTable> all = CDbTable::CreateForTable("LuEStVeranlagungTmpl", false, false);
    for (const char* column : {"LuEStVeranlTmplId", "LuEStVeranlTmplVon", "LuEStVeranlTmplBis"}) {
      EnsureAttribute(*all->Stmt, column);
    }
    all->Stmt->ClearSorts();
    all->Stmt->AddSort("LuEStVeranlTmplVon", 1);
    all->Stmt->AddSort("LuEStVeranlTmplId", 0);
    all->Reopen();
    std::vector<Variant> rows;
    for (all->First(); !all->Eof(); all->Next()) {
      // The texts too (TemplateText): a first pass needs them for every assessment.
      const int id = IntOf(*all, "LuEStVeranlTmplId");
      // Keys are written as column + " of template " + id, the same form TemplateText builds. Its
      // later lookups for these templates then hit the cache and read nothing.
      for (const char* column : {"LuEStVeranlTmplPos", "LuEStVeranlTmplStruct"}) {
        if (const TField* text = all->FindField(column)) {
          LuPassCache::Keep(std::string(column) + " of template " + std::to_string(id),
                            Variant(Trimmed(text->AsString())));
        }
      }
      // Each span is [id, from, to], read by position in the loop below.
      rows.push_back(Variant::Array({all->FieldByName("LuEStVeranlTmplId").Value(),
                                     all->FieldByName("LuEStVeranlTmplVon").Value(),
                                     all->FieldByName("LuEStVeranlTmplBis").Value()}));
    }
    spans = Variant::Array(rows);
    LuPassCache::Keep("template years", spans);
  }
  kept = Variant::Null();
  // Spans come begin-descending, lowest key first among equal begins. With A from 2005 with no
  // end, and B from 2008 to 2010, the year 2009 takes B, the first that covers it. The year 2012
  // skips B, whose 2010 end has passed, and takes A. A span with an empty begin never covers a
  // year; an empty end leaves it open.
  for (const Variant& span : spans.Items()) {
    const Variant& from = span.Items()[1];
    const Variant& to = span.Items()[2];
    if (from.IsNullOrEmpty() || from.ToInt() > year) continue;
    if (!to.IsNullOrEmpty() && to.ToInt() < year) continue;
    kept = span.Items()[0];
    break;
  }
  // A year with no template is kept too, as null, so the pass does not search for it again.
  LuPassCache::Keep(key, kept);
  return kept;
}

// The finder table is made once and reused. Its restrictions are cleared first so the conditions
// of an earlier year do not add to this year's.
Variant LuEStVeranlagung::ReadTemplateForYear() {
  if (!templateFinder_) {
    templateFinder_ = CDbTable::CreateForTable("LuEStVeranlagungTmpl", false, false);
  }
  CDbTable& finder = *templateFinder_;
  finder.ClearRestrictions();
  CStmt& stmt = *finder.Stmt;
  for (const char* column : {"LuEStVeranlTmplId", "LuEStVeranlTmplVon", "LuEStVeranlTmplBis"}) {
    EnsureAttribute(stmt, column);
  }
  const Variant year(GetJahr());
  // The conditions read as begin <= year AND (end >= year OR end IS NULL). An empty begin fails
  // the comparison, as in the cached scan.
  stmt.AddLiteralCondition("LuEStVeranlTmplVon", "<=", year);
  stmt.AddCondition("", "", "", ckOpenParen, false);
  stmt.AddLiteralCondition("LuEStVeranlTmplBis", ">=", year);
  stmt.AddCondition("", "", "", ckOr, false);
  stmt.AddCondition("LuEStVeranlTmplBis", "", "", ckIsNull, false);
  stmt.AddCondition("", "", "", ckCloseParen, false);
  // Of several templates covering the year the most recent one counts, so that the choice
  // never depends on the order in which the server happens to return the rows.
  stmt.ClearSorts();
  stmt.AddSort("LuEStVeranlTmplVon", 1);
  stmt.AddSort("LuEStVeranlTmplId", 0);
  finder.Reopen();
  // Null when no template covers the year; the caller then clears the assessment's template key.
  if (finder.IsEmpty()) return Variant::Null();
  finder.First();
  return finder.FieldByName("LuEStVeranlTmplId").Value();
}

void LuEStVeranlagung::AssignTemplateForYear() {
  const Variant found = FindTemplateForYear();
  TField& field = FieldByName("LuEStVeranlagungTmplId");
  if (found.IsNull()) {
    if (!field.IsNull()) field.SetValue(Variant::Null());
    return;
  }
  // The field is written only when it differs. Setting it runs DoFieldChange, which syncs the
  // positions with the template (or defers that until the insert is posted).
  if (field.IsNull() || field.AsInteger() != found.ToInt()) field.SetValue(Variant(found.ToInt()));
}

bool LuEStVeranlagung::IsTemplateCurrent() {
  const Variant found = FindTemplateForYear();
  const TField& field = FieldByName("LuEStVeranlagungTmplId");
  // False whenever either side is null, so an assessment without a template is never current, even
  // for a year that has none.
  return !found.IsNull() && !field.IsNull() && field.AsInteger() == found.ToInt();
}

std::string LuEStVeranlagung::TemplateText(const char* column) {
  // Templates are read only: while a pass cache is open, each template's text is read once for
  // all the assessments of the transaction that follow it, not by key for each of them.
  const int id = IntOf(*this, "LuEStVeranlagungTmplId");
  const std::string key = std::string(column) + " of template " + std::to_string(id);
  Variant kept;
  // Id 0 stands for no template: it is neither looked up nor kept, and the text is read through
  // the detail.
  if (id != 0 && LuPassCache::Find(key, kept)) return kept.ToString();
  CDbTable& tmpl = GetTemplate();
  SyncDetail(tmpl);
  std::string text;
  // Empty when the detail has no row for the key; that empty text is kept like any other.
  if (LuHasCurrentRow(tmpl)) text = Trimmed(tmpl.FieldByName(column).AsString());
  if (id != 0) LuPassCache::Keep(key, Variant(text));
  return text;
}

void LuEStVeranlagung::SyncPositionsWithTemplate() {
  const std::string text = TemplateText("LuEStVeranlTmplPos");
  pugi::xml_document doc;
  pugi::xml_node root;
  // An empty text or a document without a Veranlagung element counts as no template. All positions
  // of the assessment and of its persons are then removed.
  if (!text.empty()) {
    ParseXml(doc, text);
    root = FindFirstElement(doc, "Veranlagung");
  }
  if (!root) {
    ClearPositions();
    return;
  }
  LuEStVeranlagungPos& pos = GetPositions();
  // The position detail is brought to this assessment first. FindSortedPosition searches its rows
  // by position number.
  SyncPositions(*this, pos);
  const int id = IntOf(*this, "LuEStVeranlagungId");
  std::vector<int> wanted;
  std::vector<int> missing;
  for (pugi::xml_node child : root.children()) {
    if (child.type() != pugi::node_element) continue;
    const std::string name = child.name();
    // Each Pos element names one position the assessment must have. Rows not yet present are
    // gathered in missing and inserted after the loop.
    if (name == "Pos") {
      const int number = PosNumber(child);
      wanted.push_back(number);
      int place = 0;
      if (!pos.FindSortedPosition(Variant("LuEStVeranlPosPosId"), Variant(number), place)) {
        missing.push_back(number);
      }
    } else if (name == "Person") {
      LuPersEStVeranlagung& persons = GetPersons();
      SyncDetail(persons);
      if (!persons.Active()) continue;
      for (persons.First(); !persons.Eof(); persons.Next()) {
        // The same Person element serves every person of the assessment in turn.
        persons.SyncPositionsWithTemplate(child);
      }
    }
  }
  // The missing rows together, after the persons' (the order of the keys means nothing).
  pos.InsertPositions(id, missing);
  // Numbers are compared as numbers: a template that writes "05" keeps the row of position 5.
  DeleteRowsWhere(pos, [&] {
    const int number = IntOf(pos, "LuEStVeranlPosPosId");
    return std::find(wanted.begin(), wanted.end(), number) == wanted.end();
  });
}

// The persons' rows are cleared first, then the assessment's own. With the detail inactive there
// is nothing to delete.
void LuEStVeranlagung::ClearPositions() {
  LuPersEStVeranlagung& persons = GetPersons();
  SyncDetail(persons);
  if (persons.Active()) {
    for (persons.First(); !persons.Eof(); persons.Next()) persons.ClearPositions();
  }
  LuEStVeranlagungPos& pos = GetPositions();
  SyncPositions(*this, pos);
  if (!pos.Active()) return;
  pos.First();
  while (!pos.IsEmpty()) pos.Delete();
}

void LuEStVeranlagung::BuildStructure() {
  if (!StructureView) return;
  CDbTable& view = GetStructure();
  LuEStVeranlagungPos& pos = GetPositions();
  LuPersEStVeranlagung& persons = GetPersons();
  CDbTable& personView = persons.GetStructure();
  ControlsGuard controls({this, &pos, &view, &persons, &persons.GetPositions(), &personView});
  // Full rights are needed only while the view is filled. restore leaves it editable but closed to
  // insert, delete and search, and makes the value column read-only again, on success and on an
  // exception alike.
  view.Rights = drInsert | drEdit | drDelete | drSearch | drNavigate;
  TField& wert = view.FieldByName("LuEStStructWert");
  auto restore = [&] {
    wert.SetReadOnly(true);
    view.Rights = drEdit | drNavigate;
  };
  try {
    // Both views are emptied up front, so a missing template or structure element leaves them
    // empty rather than stale. The persons' BuildStructure only appends.
    view.EmptyDataSet();
    personView.EmptyDataSet();
    const std::string text = TemplateText("LuEStVeranlTmplStruct");
    pugi::xml_document doc;
    pugi::xml_node root;
    if (!text.empty()) {
      ParseXml(doc, text);
      root = FindFirstElement(doc, "Structure");
    }
    if (root) {
      wert.SetReadOnly(false);
      SyncPositions(*this, pos);
      SyncDetail(persons);
      const int id = IntOf(*this, "LuEStVeranlagungId");
      for (pugi::xml_node child : root.children()) {
        if (child.type() != pugi::node_element) continue;
        const std::string name = child.name();
        if (name == "Person") {
          if (!persons.Active()) continue;
          for (persons.First(); !persons.Eof(); persons.Next()) persons.BuildStructure(child);
          continue;
        }
        // A structure entry needs a PosId child naming a position the assessment actually has.
        // Others are skipped without error.
        if (name != "Pos") continue;
        pugi::xml_node posId = child.child("PosId");
        if (!posId) continue;
        const int number = PosNumber(posId);
        int place = 0;
        if (!pos.FindSortedPosition(Variant("LuEStVeranlPosPosId"), Variant(number), place)) {
          continue;
        }
        const std::string label = StructureLabel(pos, pos.GetPosition(), child);
        view.Append();
        view.FieldByName("LuEStStructEStVeranlId").SetValue(Variant(id));
        // 0 in the person column marks a row of the assessment itself, not of a person.
        view.FieldByName("LuEStStructPersEStVeranlId").SetValue(Variant(0));
        view.FieldByName("LuEStStructEStPosId")
            .SetValue(pos.FieldByName("LuEStVeranlPosId").Value());
        view.FieldByName("LuEStStructBez").SetValue(Variant(label));
        view.FieldByName("LuEStStructWert").SetValue(Variant(Num(pos, "LuEStVeranlPosWert")));
        view.FieldByName("LuEStStructWertBenutzer")
            .SetValue(Variant(Num(pos, "LuEStVeranlPosWertBenutzer")));
        view.Post();
      }
    }
  } catch (...) {
    restore();
    throw;
  }
  restore();
}

void LuEStVeranlagung::ApplyStructureEdits() {
  // Called from DoBeforePost. It writes the value and user value of each view row back to the
  // position row with the same key.
  if (!StructureView || !structure_ || !structure_->Active()) return;
  CDbTable& view = *structure_;
  LuEStVeranlagungPos& pos = GetPositions();
  ControlsGuard controls({this, &pos, &view});
  if (pos.Active()) {
    for (view.First(); !view.Eof(); view.Next()) {
      // A position row deleted meanwhile is skipped.
      if (!pos.Locate("LuEStVeranlPosId", view.FieldByName("LuEStStructEStPosId").Value())) {
        continue;
      }
      pos.Edit();
      pos.FieldByName("LuEStVeranlPosWert").SetValue(Variant(Num(view, "LuEStStructWert")));
      pos.FieldByName("LuEStVeranlPosWertBenutzer")
          .SetValue(Variant(Num(view, "LuEStStructWertBenutzer")));
      pos.Post();
    }
  }
  LuPersEStVeranlagung& persons = GetPersons();
  if (!persons.Active()) return;
  // Each person writes back its own rows of the shared person view.
  for (persons.First(); !persons.Eof(); persons.Next()) persons.ApplyStructureEdits();
}

// --- person templates and structure ---------------------------------------------------------

void LuPersEStVeranlagung::SyncPositionsWithTemplate(pugi::xml_node personElement) {
  // The person detail holds rows of several persons. Lookups, inserts and deletes are all
  // restricted to this person's link id.
  if (!LuHasCurrentRow(*this)) return;
  LuPersEStVeranlagungPos& pos = GetPositions();
  SyncPositions(*this, pos);
  const int linkId = GetLinkId();
  std::vector<int> wanted;
  std::vector<int> missing;
  // Only direct Pos children of the person element count; nested or other elements are ignored.
  for (pugi::xml_node child : personElement.children("Pos")) {
    const int number = PosNumber(child);
    wanted.push_back(number);
    if (!FindPersonPos(pos, linkId, number)) missing.push_back(number);
  }
  pos.InsertPositions(linkId, missing);
  DeleteRowsWhere(pos, [&] {
    const bool mine = IntOf(pos, "LuPersEStVeranlPosPersVeranlId") == linkId;
    const int number = IntOf(pos, "LuPersEStVeranlPosEStPosId");
    // Rows of other persons are never deleted, even though their numbers may not be in this list.
    return mine && std::find(wanted.begin(), wanted.end(), number) == wanted.end();
  });
}

void LuPersEStVeranlagung::ClearPositions() {
  if (!LuHasCurrentRow(*this)) return;
  LuPersEStVeranlagungPos& pos = GetPositions();
  SyncPositions(*this, pos);
  const int linkId = GetLinkId();
  // Only this person's rows go; the other persons' rows in the same detail stay.
  DeleteRowsWhere(pos, [&] { return IntOf(pos, "LuPersEStVeranlPosPersVeranlId") == linkId; });
}

void LuPersEStVeranlagung::BuildStructure(pugi::xml_node personElement) {
  if (!LuHasCurrentRow(*this)) return;
  CDbTable& view = GetStructure();
  LuPersEStVeranlagungPos& pos = GetPositions();
  SyncPositions(*this, pos);
  TField& wert = view.FieldByName("LuPersStructWert");
  // The view's rights are set for filling and put back when the restorer leaves scope. The value
  // column is made read-only again by readOnly, also when an exception leaves early.
  TValueRestorer rights(view.Rights, drInsert | drEdit | drDelete | drSearch | drNavigate);
  wert.SetReadOnly(false);
  TScopeExit readOnly([&wert] { wert.SetReadOnly(true); });
  const int linkId = GetLinkId();
  // The view is not emptied here: the assessment's BuildStructure empties it once and then calls
  // this for every person. The rows of all persons thus accumulate.
  for (pugi::xml_node child : personElement.children("Pos")) {
    pugi::xml_node posId = child.child("PosId");
    if (!posId) continue;
    if (!FindPersonPos(pos, linkId, PosNumber(posId))) continue;
    const std::string label = StructureLabel(pos, pos.GetPosition(), child);
    view.Append();
    view.FieldByName("LuPersStructPersEStVeranlId").SetValue(Variant(linkId));
    view.FieldByName("LuPersStructPersEStPosId")
        .SetValue(pos.FieldByName("LuPersEStVeranlPosId").Value());
    view.FieldByName("LuPersStructBez").SetValue(Variant(label));
    view.FieldByName("LuPersStructWert").SetValue(Variant(Num(pos, "LuPersEStVeranlPosWert")));
    view.FieldByName("LuPersStructWertBenutzer")
        .SetValue(Variant(Num(pos, "LuPersEStVeranlPosWertBenutzer")));
    view.Post();
  }
  readOnly.Run();
}

void LuPersEStVeranlagung::ApplyStructureEdits() {
  if (!structure_ || !structure_->Active() || !LuHasCurrentRow(*this)) return;
  CDbTable& view = *structure_;
  LuPersEStVeranlagungPos& pos = GetPositions();
  SyncPositions(*this, pos);
  if (!pos.Active()) return;
  const int linkId = GetLinkId();
  ControlsGuard controls({&pos, &view});
  for (view.First(); !view.Eof(); view.Next()) {
    // The view holds the rows of all persons; only this person's rows are written back.
    if (IntOf(view, "LuPersStructPersEStVeranlId") != linkId) continue;
    // The row is found by link id and position key together. A row deleted meanwhile is skipped.
    if (!pos.Locate("LuPersEStVeranlPosPersVeranlId;LuPersEStVeranlPosId",
                    Variant::Array(
                        {Variant(linkId), view.FieldByName("LuPersStructPersEStPosId").Value()}))) {
      continue;
    }
    pos.Edit();
    pos.FieldByName("LuPersEStVeranlPosWert").SetValue(Variant(Num(view, "LuPersStructWert")));
    pos.FieldByName("LuPersEStVeranlPosWertBenutzer")
        .SetValue(Variant(Num(view, "LuPersStructWertBenutzer")));
    pos.Post();
  }
}

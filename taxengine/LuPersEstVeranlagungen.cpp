#include "taxengine/LuPersEstVeranlagungen.h"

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
#include "platform/Exceptions.h"
#include "platform/FormatSettings.h"
#include "taxengine/LuPersEstAssetManager.h"

namespace {

const bool registered = [] {
  LuPersEstVeranlagungenRegisterClasses();
  return true;
}();

// A Null value counts as 0 wherever values are summed or compared.
double Num(const CDbTable& table, const char* column) {
  return table.FieldByName(column).AsFloat();
}

int IntOf(const CDbTable& table, const char* column) {
  const TField& field = table.FieldByName(column);
  return field.IsNull() ? 0 : field.AsInteger();
}

std::string Trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return std::string();
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// The number held by a "Pos" or "PosId" element; not an integer raises the conversion error.
int PosNumber(pugi::xml_node element) { return StrToInt(Trimmed(element.child_value())); }

// The first element of this name in a depth-first search of the document.
pugi::xml_node FindFirstElement(const pugi::xml_document& doc, const char* name) {
  return doc.find_node([name](pugi::xml_node node) {
    return node.type() == pugi::node_element && std::string(node.name()) == name;
  });
}

// Makes a column of the statement's table an attribute, so that conditions and sorts can name it.
void EnsureAttribute(CStmt& stmt, const std::string& column) {
  if (stmt.FindAttribute(column) != nullptr) return;
  stmt.AddAttribute(column, true).AddItem(itColumn, stmt.Table->Alias, Variant(column));
}

// Restricts a statement on the person positions to the link rows `ids`: the condition
// LuPersEStVeranlPosPersVeranlId IN (the list), its value attribute holding the list in
// parentheses.
void RestrictToLinkRows(CStmt& stmt, const std::vector<Variant>& ids) {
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
void ParseXml(pugi::xml_document& doc, const std::string& text) {
  const pugi::xml_parse_result result = doc.load_string(text.c_str());
  if (!result) {
    throw EPlain(std::string("Das XML der Veranlagungsvorlage ist fehlerhaft: ") +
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

// Runs `each` with the persons' cursor on every person row in turn. A single person that is
// current already is not moved to: every move runs the persons' scroll events and the
// synchronisation of their details, and a recalculation steps through the persons many times.
template <class Each>
void ForEachPerson(LuPersEStVeranlagung& persons, Each each) {
  if (!persons.Active()) return;
  if (persons.State() == TDataSetState::dsBrowse && persons.RecordCount() == 1 &&
      persons.RecNo() == 1) {
    each();
    return;
  }
  for (persons.First(); !persons.Eof(); persons.Next()) each();
}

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

// Fractions of a cent are dropped; the small allowance keeps a product such as 5625 * 0.055
// (309.375, held as 309.37499...) from losing a cent it owes.
double DropFractionsOfCent(double amount) { return std::floor(amount * 100.0 + 1e-6) / 100.0; }

// Inserts a row before row `place` of the sorted `rows` (as FindSortedPosition gives it), or
// appends one when the place lies behind the last row.
void InsertAtPlace(CDbTable& rows, int place) {
  if (!rows.IsEmpty() && rows.RecordCount() >= place && place >= 1) {
    rows.SetRecNo(place);
    rows.Insert();
  } else {
    rows.Append();
  }
}

// Deletes every row of `rows` for which `drop` holds.
template <class Drop>
void DeleteRowsWhere(CDbTable& rows, Drop drop) {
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
std::string StructureLabel(CDbTable& pos, CDbTable& catalogue, pugi::xml_node line) {
  pos.SyncDetail(catalogue);
  std::string label =
      LuHasCurrentRow(catalogue) ? catalogue.FieldByName("LuEStPosBez").AsString() : "";
  if (pugi::xml_node op = line.child("Op")) label = std::string(op.child_value()) + " " + label;
  return label;
}

// The structure view's table in memory: its key columns, then the position's caption, its
// computed value (read only but while the view is built) and its user value, named by `prefix`.
std::unique_ptr<CDbTable> MakeStructureTable(std::initializer_list<const char*> keys,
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

}  // namespace

void LuPersEstVeranlagungenRegisterClasses() {
  RegisterDbTableClass("LuEStVeranlagung", [] { return std::make_unique<LuEStVeranlagung>(); });
  RegisterDbTableClass("LuEStVeranlagungPos",
                       [] { return std::make_unique<LuEStVeranlagungPos>(); });
  RegisterDbTableClass("LuPersEStVeranlagung",
                       [] { return std::make_unique<LuPersEStVeranlagung>(); });
  RegisterDbTableClass("LuPersEStVeranlagungPos",
                       [] { return std::make_unique<LuPersEStVeranlagungPos>(); });
}

// --- LuPosWertWrites -----------------------------------------------------------------------------

void LuPosWertWrites::Defer() {
  deferring_ = true;
  indexed_ = false;
  pending_.clear();
}

void LuPosWertWrites::Index(CDbTable& rows) {
  rows_.clear();
  links_.clear();
  if (!rows.Active()) return;
  const auto indexOf = [&rows](const char* column) { return rows.FieldByName(column).Index(); };
  const int key = indexOf(keyColumn_);
  const int link = linkColumn_ != nullptr ? indexOf(linkColumn_) : -1;
  const int number = indexOf(numberColumn_);
  const int wert = indexOf(wertColumn_);
  const int benutzer = indexOf(benutzerColumn_);
  const auto num = [](const Variant& v) { return v.IsNullOrEmpty() ? 0.0 : v.ToDouble(); };
  const auto whole = [](const Variant& v) { return v.IsNullOrEmpty() ? 0 : v.ToInt(); };
  for (int recNo = 1; recNo <= rows.RecordCount(); ++recNo) {
    const std::vector<Variant>* values = rows.RecordValues(recNo);
    if (values == nullptr) break;
    Row row;
    row.Key = whole((*values)[key]);
    row.Number = whole((*values)[number]);
    row.RecNo = recNo;
    row.Wert = num((*values)[wert]);
    row.WertNull = (*values)[wert].IsNullOrEmpty();
    row.Benutzer = num((*values)[benutzer]);
    const int linkId = link >= 0 ? whole((*values)[link]) : 0;
    links_.insert(linkId);
    rows_.emplace(std::make_pair(linkId, row.Number), row);
  }
  indexed_ = true;
}

const LuPosWertWrites::Row* LuPosWertWrites::Find(CDbTable& rows, int link, int number,
                                                  bool& known) {
  known = false;
  if (!deferring_) return nullptr;
  if (!indexed_) Index(rows);
  if (!indexed_) return nullptr;
  const auto found = rows_.find(std::make_pair(link, number));
  if (found != rows_.end()) {
    known = true;
    return &found->second;
  }
  // The household rows are all of the assessment; person rows only of the persons held.
  known = linkColumn_ == nullptr || links_.count(link) != 0;
  return nullptr;
}

std::vector<const LuPosWertWrites::Row*> LuPosWertWrites::RowsOf(CDbTable& rows, int link,
                                                                 bool& known) {
  std::vector<const Row*> found;
  known = false;
  if (!deferring_) return found;
  if (!indexed_) Index(rows);
  if (!indexed_) return found;
  known = linkColumn_ == nullptr || links_.count(link) != 0;
  const auto first = rows_.lower_bound(std::make_pair(link, std::numeric_limits<int>::min()));
  for (auto it = first; it != rows_.end() && it->first.first == link; ++it) {
    found.push_back(&it->second);
  }
  return found;
}

double LuPosWertWrites::Wert(const Row& row) const {
  const auto found = pending_.find(row.Key);
  return found != pending_.end() ? found->second : row.Wert;
}

double LuPosWertWrites::Wert(const CDbTable& rows) const {
  if (deferring_ && !pending_.empty()) {
    const auto found = pending_.find(IntOf(rows, keyColumn_));
    if (found != pending_.end()) return found->second;
  }
  return Num(rows, wertColumn_);
}

void LuPosWertWrites::Set(CDbTable& rows, double value) {
  if (deferring_) {
    pending_[IntOf(rows, keyColumn_)] = value;
    return;
  }
  rows.Edit();
  rows.FieldByName(wertColumn_).SetValue(Variant(value));
  rows.Post();
}

void LuPosWertWrites::Flush(CDbTable& rows) {
  std::map<int, double> pending;
  pending.swap(pending_);
  const bool wasIndexed = indexed_;
  deferring_ = false;
  indexed_ = false;
  if (pending.empty() || !rows.Active()) return;
  // Where each row stood when the index was read, as long as the rows were not read anew.
  std::map<int, const Row*> byKey;
  if (wasIndexed) {
    for (const auto& [place, row] : rows_) byKey[row.Key] = &row;
  }
  for (const auto& [key, value] : pending) {
    const auto known = byKey.find(key);
    if (known != byKey.end()) {
      // Unchanged values need neither a move nor a statement.
      const Row& row = *known->second;
      if (row.Wert == value && !row.WertNull) continue;
      rows.SetRecNo(row.RecNo);
    }
    if (IntOf(rows, keyColumn_) != key && !rows.Locate(keyColumn_, Variant(key))) continue;
    const TField& stored = rows.FieldByName(wertColumn_);
    if (!stored.IsNull() && stored.AsFloat() == value) continue;
    rows.Edit();
    rows.FieldByName(wertColumn_).SetValue(Variant(value));
    rows.Post();
  }
}

void LuPosWertWrites::Discard() {
  deferring_ = false;
  indexed_ = false;
  pending_.clear();
}

// --- LuPosRows -----------------------------------------------------------------------------------

void LuPosRows::DoAfterOpen() {
  CDbTable::DoAfterOpen();
  Writes.RowsChanged();
}

void LuPosRows::DoAfterClose() {
  CDbTable::DoAfterClose();
  Writes.RowsChanged();
}

void LuPosRows::DoAfterPost() {
  CDbTable::DoAfterPost();
  Writes.RowsChanged();
}

void LuPosRows::DoAfterDelete() {
  CDbTable::DoAfterDelete();
  Writes.RowsChanged();
}

// --- LuEStVeranlagung ----------------------------------------------------------------------------

LuEStVeranlagung::LuEStVeranlagung() {
  static_cast<void>(registered);
  SetTableName("LuEStVeranlagung");
}

LuEStVeranlagung::~LuEStVeranlagung() {
  structure_.reset();
  templateFinder_.reset();
}

void LuEStVeranlagung::CloseDetails() {
  std::vector<CDbTable*> details;
  if (persons_ != nullptr) details = {&persons_->GetPositions(), persons_};
  if (positions_ != nullptr) details.push_back(positions_);
  for (CDbTable* detail : details) {
    if (detail->Active() && detail->State() == TDataSetState::dsBrowse && !detail->InTransaction) {
      detail->Close();
    }
  }
}

bool LuEStVeranlagung::Load(int assessmentId) {
  CloseDetails();
  ClearRestrictions();
  EnsureAttribute(*Stmt, "LuEStVeranlagungId");
  Stmt->SetLiteral("Val_LuEStVeranlagungId", Variant(assessmentId));
  Stmt->AddCondition("LuEStVeranlagungId", "=", "Val_LuEStVeranlagungId", ckCompare, false);
  Reopen();
  return !IsEmpty();
}

int LuEStVeranlagung::SelectMarked() {
  ClearRestrictions();
  EnsureAttribute(*Stmt, "LuEStVeranlagungGeaendert");
  EnsureAttribute(*Stmt, "LuEStVeranlagungAutoBerech");
  Stmt->SetLiteral("Val_Geaendert", Variant(1));
  Stmt->SetLiteral("Val_AutoBerech", Variant(1));
  Stmt->AddCondition("LuEStVeranlagungGeaendert", "=", "Val_Geaendert", ckCompare, false);
  Stmt->AddCondition("LuEStVeranlagungAutoBerech", "=", "Val_AutoBerech", ckCompare, false);
  Reopen();
  return RecordCount();
}

LuEStVeranlagungPos& LuEStVeranlagung::GetPositions() {
  if (positions_ == nullptr) {
    positions_ = &AddSortedDetail<LuEStVeranlagungPos>(
        *this, "LuEStVeranlagungPos", Variant("LuEStVeranlPosVeranlId"),
        Variant("LuEStVeranlagungId"), {"LuEStVeranlPosPosId"});
  }
  return *positions_;
}

LuPersEStVeranlagung& LuEStVeranlagung::GetPersons() {
  if (persons_ == nullptr) {
    persons_ = &LuTypedDetail<LuPersEStVeranlagung>(*this, "LuPersEStVeranlagung",
                                                    "LuPersEStVeranlVeranlId", "LuEStVeranlagungId",
                                                    "LuPersEStVeranlagung");
  }
  return *persons_;
}

CDbTable& LuEStVeranlagung::GetTemplate() {
  if (template_ == nullptr) {
    template_ = &AddDetail("", Variant("LuEStVeranlTmplId"), Variant("LuEStVeranlagungTmplId"),
                           "LuEStVeranlagungTmpl");
  }
  SyncDetail(*template_);
  return *template_;
}

CDbTable& LuEStVeranlagung::GetStructure() {
  if (!structure_) {
    structure_ = MakeStructureTable(
        {"LuEStStructEStVeranlId", "LuEStStructPersEStVeranlId", "LuEStStructEStPosId"},
        "LuEStStruct");
  }
  return *structure_;
}

int LuEStVeranlagung::GetJahr() { return IntOf(*this, "LuEStVeranlagungJahr"); }

bool LuEStVeranlagung::IsJoint() {
  if (recalculating_) return recalcJoint_;
  LuPersEStVeranlagung& persons = GetPersons();
  SyncDetail(persons);
  return persons.Active() && persons.RecordCount() > 1;
}

double LuEStVeranlagung::GetPosValue(int position) {
  LuEStVeranlagungPos& pos = GetPositions();
  bool known = false;
  if (const auto* row = pos.Writes.Find(pos, 0, position, known)) {
    return pos.Writes.Wert(*row) + row->Benutzer;
  }
  if (known) return 0;
  SyncDetail(pos);
  int place = 0;
  if (!pos.FindSortedPosition(Variant("LuEStVeranlPosPosId"), Variant(position), place)) return 0;
  return pos.Writes.Wert(pos) + Num(pos, "LuEStVeranlPosWertBenutzer");
}

void LuEStVeranlagung::SetPosValue(int position, bool reduce, double value) {
  LuEStVeranlagungPos& pos = GetPositions();
  bool known = false;
  if (const auto* row = pos.Writes.Find(pos, 0, position, known)) {
    pos.Writes.Keep(*row, reduce ? std::max(value - row->Benutzer, 0.0) : value);
    return;
  }
  if (known) return;
  SyncDetail(pos);
  int place = 0;
  if (!pos.FindSortedPosition(Variant("LuEStVeranlPosPosId"), Variant(position), place)) return;
  const double wert =
      reduce ? std::max(value - Num(pos, "LuEStVeranlPosWertBenutzer"), 0.0) : value;
  pos.Writes.Set(pos, wert);
}

double LuEStVeranlagung::SumPersons(int position) {
  LuPersEStVeranlagung& persons = GetPersons();
  if (recalculating_) {
    // The persons' rows as read when the recalculation began, without moving the persons.
    LuPersEStVeranlagungPos& pos = persons.GetPositions();
    double sum = 0;
    bool allKnown = true;
    for (int link : recalcLinks_) {
      bool known = false;
      if (const auto* row = pos.Writes.Find(pos, link, position, known)) {
        sum += pos.Writes.Wert(*row) + row->Benutzer;
      }
      allKnown = allKnown && known;
    }
    if (allKnown) return sum;
  }
  SyncDetail(persons);
  double sum = 0;
  if (!persons.Active()) return 0;
  const int recNo = persons.RecNo();
  ForEachPerson(persons, [&] { sum += persons.GetPosValue(position, false); });
  if (recNo >= 1 && recNo <= persons.RecordCount() && recNo != persons.RecNo()) {
    persons.SetRecNo(recNo);
  }
  return sum;
}

double LuEStVeranlagung::SumPersonPos(int position, bool calc) {
  if (calc) {
    LuPersEStVeranlagung& persons = GetPersons();
    double sum = 0;
    if (!persons.AutoRecalc) {
      // Nothing is recomputed from the holdings: the stored values are the sum.
      sum = SumPersons(position);
    } else {
      SyncDetail(persons);
      ForEachPerson(persons, [&] { sum += persons.GetPosValue(position, true); });
    }
    SetPosValue(position, false, sum);
  }
  return GetPosValue(position);
}

// --- templates -----------------------------------------------------------------------------------

Variant LuEStVeranlagung::FindTemplateForYear() {
  const std::string key = "template of " + std::to_string(GetJahr());
  Variant kept;
  if (LuPassCache::Find(key, kept)) return kept;
  kept = ReadTemplateForYear();
  LuPassCache::Keep(key, kept);
  return kept;
}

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
  stmt.SetLiteral("Val_Year", Variant(GetJahr()));
  stmt.AddCondition("LuEStVeranlTmplVon", "<=", "Val_Year", ckCompare, false);
  stmt.AddCondition("", "", "", ckOpenParen, false);
  stmt.AddCondition("LuEStVeranlTmplBis", ">=", "Val_Year", ckCompare, false);
  stmt.AddCondition("", "", "", ckOr, false);
  stmt.AddCondition("LuEStVeranlTmplBis", "", "", ckIsNull, false);
  stmt.AddCondition("", "", "", ckCloseParen, false);
  // Of several templates covering the year the most recent one counts, so that the choice
  // never depends on the order in which the server happens to return the rows.
  stmt.ClearSorts();
  stmt.AddSort("LuEStVeranlTmplVon", 1);
  stmt.AddSort("LuEStVeranlTmplId", 0);
  finder.Reopen();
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
  if (field.IsNull() || field.AsInteger() != found.ToInt()) field.SetValue(Variant(found.ToInt()));
}

bool LuEStVeranlagung::IsTemplateCurrent() {
  const Variant found = FindTemplateForYear();
  const TField& field = FieldByName("LuEStVeranlagungTmplId");
  return !found.IsNull() && !field.IsNull() && field.AsInteger() == found.ToInt();
}

void LuEStVeranlagung::SyncPositionsWithTemplate() {
  CDbTable& tmpl = GetTemplate();
  SyncDetail(tmpl);
  std::string text;
  if (LuHasCurrentRow(tmpl)) text = Trimmed(tmpl.FieldByName("LuEStVeranlTmplPos").AsString());
  pugi::xml_document doc;
  pugi::xml_node root;
  if (!text.empty()) {
    ParseXml(doc, text);
    root = FindFirstElement(doc, "Veranlagung");
  }
  if (!root) {
    ClearPositions();
    return;
  }
  LuEStVeranlagungPos& pos = GetPositions();
  SyncDetail(pos);
  const int id = IntOf(*this, "LuEStVeranlagungId");
  std::vector<int> wanted;
  for (pugi::xml_node child : root.children()) {
    if (child.type() != pugi::node_element) continue;
    const std::string name = child.name();
    if (name == "Pos") {
      const int number = PosNumber(child);
      wanted.push_back(number);
      int place = 0;
      if (pos.FindSortedPosition(Variant("LuEStVeranlPosPosId"), Variant(number), place)) continue;
      InsertAtPlace(pos, place);
      pos.FieldByName("LuEStVeranlPosVeranlId").SetValue(Variant(id));
      pos.FieldByName("LuEStVeranlPosPosId").SetValue(Variant(number));
      pos.Post();
    } else if (name == "Person") {
      LuPersEStVeranlagung& persons = GetPersons();
      SyncDetail(persons);
      if (!persons.Active()) continue;
      for (persons.First(); !persons.Eof(); persons.Next()) {
        persons.SyncPositionsWithTemplate(child);
      }
    }
  }
  // Numbers are compared as numbers: a template that writes "05" keeps the row of position 5.
  DeleteRowsWhere(pos, [&] {
    const int number = IntOf(pos, "LuEStVeranlPosPosId");
    return std::find(wanted.begin(), wanted.end(), number) == wanted.end();
  });
}

void LuEStVeranlagung::ClearPositions() {
  LuPersEStVeranlagung& persons = GetPersons();
  SyncDetail(persons);
  if (persons.Active()) {
    for (persons.First(); !persons.Eof(); persons.Next()) persons.ClearPositions();
  }
  LuEStVeranlagungPos& pos = GetPositions();
  SyncDetail(pos);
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
  view.Rights = drInsert | drEdit | drDelete | drSearch | drNavigate;
  TField& wert = view.FieldByName("LuEStStructWert");
  auto restore = [&] {
    wert.SetReadOnly(true);
    view.Rights = drEdit | drNavigate;
  };
  try {
    view.EmptyDataSet();
    personView.EmptyDataSet();
    CDbTable& tmpl = GetTemplate();
    SyncDetail(tmpl);
    std::string text;
    if (LuHasCurrentRow(tmpl)) text = Trimmed(tmpl.FieldByName("LuEStVeranlTmplStruct").AsString());
    pugi::xml_document doc;
    pugi::xml_node root;
    if (!text.empty()) {
      ParseXml(doc, text);
      root = FindFirstElement(doc, "Structure");
    }
    if (root) {
      wert.SetReadOnly(false);
      SyncDetail(pos);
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
  for (persons.First(); !persons.Eof(); persons.Next()) persons.ApplyStructureEdits();
}

// --- hooks ---------------------------------------------------------------------------------------

void LuEStVeranlagung::DoAfterInsert() {
  CDbTable::DoAfterInsert();
  FieldByName("LuEStVeranlagungId").SetValue(Variant(LuNextKey(TableName)));
  FieldByName("LuEStVeranlagungVPGekuerzt").SetValue(Variant(0));
  FieldByName("LuEStVeranlagungGeaendert").SetValue(Variant(0));
  FieldByName("LuEStVeranlagungAutoBerech").SetValue(Variant(1));
  FieldByName("LuEStVeranlagungKinderFB").SetValue(Variant(0));
  FieldByName("LuEStVeranlagungKapPersSatz").SetValue(Variant(0));
}

void LuEStVeranlagung::DoFieldChange(TField& field) {
  CDbTable::DoFieldChange(field);
  if (!LuIsEditing(*this) || SearchMode) return;
  if (field.FieldName() == "LuEStVeranlagungJahr") {
    AssignTemplateForYear();
    BuildStructure();
  } else if (field.FieldName() == "LuEStVeranlagungTmplId") {
    SyncPositionsWithTemplate();
  }
}

void LuEStVeranlagung::DoBeforePost() {
  CDbTable::DoBeforePost();
  ApplyStructureEdits();
}

void LuEStVeranlagung::DoSyncDetails() {
  {
    // The template is read when it is used (GetTemplate), not at every move of the assessment.
    RelationHeldBack heldBack(*this, template_);
    CDbTable::DoSyncDetails();
  }
  if (State() != TDataSetState::dsBrowse || !LuHasCurrentRow(*this)) return;
  if (IntOf(*this, "LuEStVeranlagungGeaendert") == 1 && !recalculating_) {
    if (IntOf(*this, "LuEStVeranlagungTmplId") == 0) {
      // A year without template leaves the row as it is: posting it unchanged would run this
      // hook again on the still marked row, and again after that.
      if (!assigningTemplate_ && !FindTemplateForYear().IsNull()) {
        assigningTemplate_ = true;
        try {
          Edit();
          AssignTemplateForYear();
          Post();
        } catch (...) {
          assigningTemplate_ = false;
          throw;
        }
        assigningTemplate_ = false;
      }
    } else if (IntOf(*this, "LuEStVeranlagungAutoBerech") == 1) {
      Recalculate();
    }
  }
  BuildStructure();
}

void LuEStVeranlagung::DoBeginSearch() {
  CDbTable::DoBeginSearch();
  if (structure_ && structure_->Active()) structure_->EmptyDataSet();
  if (persons_ != nullptr) {
    CDbTable& personView = persons_->GetStructure();
    if (personView.Active()) personView.EmptyDataSet();
  }
}

// --- LuEStVeranlagungPos -------------------------------------------------------------------------

LuEStVeranlagungPos::LuEStVeranlagungPos()
    : LuPosRows(LuPosWertWrites("LuEStVeranlPosId", nullptr, "LuEStVeranlPosPosId",
                                "LuEStVeranlPosWert", "LuEStVeranlPosWertBenutzer")) {
  static_cast<void>(registered);
  SetTableName("LuEStVeranlagungPos");
}

LuEStVeranlagungPos::~LuEStVeranlagungPos() = default;

CDbTable& LuEStVeranlagungPos::GetPosition() {
  if (position_ == nullptr) {
    position_ =
        &AddDetail("", Variant("LuEStPosId"), Variant("LuEStVeranlPosPosId"), "LuEStPosition");
  }
  return *position_;
}

void LuEStVeranlagungPos::DoAfterInsert() {
  CDbTable::DoAfterInsert();
  FieldByName("LuEStVeranlPosId").SetValue(Variant(LuNextKey(TableName)));
}

// --- LuPersEStVeranlagung ------------------------------------------------------------------------

LuPersEStVeranlagung::LuPersEStVeranlagung() {
  static_cast<void>(registered);
  SetTableName("LuPersEStVeranlagung");
}

LuPersEStVeranlagung::~LuPersEStVeranlagung() { structure_.reset(); }

LuEStVeranlagung* LuPersEStVeranlagung::MasterAssessment() const {
  return Relation != nullptr ? dynamic_cast<LuEStVeranlagung*>(Relation->Master) : nullptr;
}

LuPersEStVeranlagungPos& LuPersEStVeranlagung::GetPositions() {
  if (positions_ == nullptr) {
    positions_ = &AddSortedDetail<LuPersEStVeranlagungPos>(
        *this, "LuPersEStVeranlagungPos", Variant("LuPersEStVeranlPosPersVeranlId"),
        Variant("LuPersEStVeranlId"),
        {"LuPersEStVeranlPosPersVeranlId", "LuPersEStVeranlPosEStPosId"});
  }
  return *positions_;
}

LuPerson& LuPersEStVeranlagung::GetPerson() {
  if (person_ == nullptr) {
    person_ = &LuTypedDetail<LuPerson>(*this, "LuPerson", "LuPersonId", "LuPersEStVeranlPersId",
                                       "LuPerson");
  }
  return *person_;
}

LuEStVeranlagung& LuPersEStVeranlagung::GetAssessment() {
  if (LuEStVeranlagung* master = MasterAssessment()) return *master;
  if (assessment_ == nullptr) {
    assessment_ = &LuTypedDetail<LuEStVeranlagung>(*this, "LuEStVeranlagung", "LuEStVeranlagungId",
                                                   "LuPersEStVeranlVeranlId", "LuEStVeranlagung");
  }
  SyncDetail(*assessment_);
  return *assessment_;
}

CDbTable& LuPersEStVeranlagung::GetStructure() {
  if (!structure_) {
    structure_ = MakeStructureTable({"LuPersStructPersEStVeranlId", "LuPersStructPersEStPosId"},
                                    "LuPersStruct");
  }
  return *structure_;
}

int LuPersEStVeranlagung::GetLinkId() { return IntOf(*this, "LuPersEStVeranlId"); }

int LuPersEStVeranlagung::GetPersonId() { return IntOf(*this, "LuPersEStVeranlPersId"); }

namespace {

bool FindPersonPos(LuPersEStVeranlagungPos& pos, int linkId, int position) {
  int place = 0;
  return pos.FindSortedPosition(Variant::Array({Variant("LuPersEStVeranlPosPersVeranlId"),
                                                Variant("LuPersEStVeranlPosEStPosId")}),
                                Variant::Array({Variant(linkId), Variant(position)}), place);
}

}  // namespace

double LuPersEStVeranlagung::GetPosValue(int position, bool calc) {
  if (!LuHasCurrentRow(*this)) return 0;
  LuPersEStVeranlagungPos& pos = GetPositions();
  if (!calc || !AutoRecalc) {
    bool known = false;
    if (const auto* row = pos.Writes.Find(pos, GetLinkId(), position, known)) {
      return pos.Writes.Wert(*row) + row->Benutzer;
    }
    if (known) return 0;
  }
  SyncDetail(pos);
  if (!FindPersonPos(pos, GetLinkId(), position)) return 0;
  if (calc && AutoRecalc) pos.RecalcFromAssets();
  return pos.Writes.Wert(pos) + Num(pos, "LuPersEStVeranlPosWertBenutzer");
}

void LuPersEStVeranlagung::SetPosValue(int position, bool reduce, double value) {
  if (!LuHasCurrentRow(*this)) return;
  LuPersEStVeranlagungPos& pos = GetPositions();
  bool known = false;
  if (const auto* row = pos.Writes.Find(pos, GetLinkId(), position, known)) {
    pos.Writes.Keep(*row, reduce ? value - row->Benutzer : value);
    return;
  }
  if (known) return;
  SyncDetail(pos);
  if (!FindPersonPos(pos, GetLinkId(), position)) return;
  const double wert = reduce ? value - Num(pos, "LuPersEStVeranlPosWertBenutzer") : value;
  pos.Writes.Set(pos, wert);
}

double LuPersEStVeranlagung::GetIncomeSum(const std::vector<int>& kinds, bool calc) {
  LuEStVeranlagung& assessment = GetAssessment();
  double sum = 0;
  for (int kind : kinds) {
    const double v = GetPosValue(kind, calc);
    if (kind == 4) {
      const double e = GetPosValue(27, calc);
      double w = GetPosValue(23, calc);
      const double lim = assessment.Conv(920);
      if (w < lim || w > v - e) {
        w = std::min(std::max(lim, w), std::max(v - e, 0.0));
        SetPosValue(23, true, w);
      }
      sum += v - w - e;
    } else if (kind == 7) {
      double w = GetPosValue(37, calc);
      const double lim = assessment.Conv(102);
      if (w < lim || w > v) {
        w = std::min(std::max(lim, w), v);
        SetPosValue(37, true, w);
      }
      sum += v - w;
    } else {
      sum += v;
    }
  }
  return sum;
}

void LuPersEStVeranlagung::RecalcPositions() {
  if (!LuHasCurrentRow(*this)) return;
  LuPersEStVeranlagungPos& pos = GetPositions();
  const int link = GetLinkId();
  bool known = false;
  const std::vector<const LuPosWertWrites::Row*> rows = pos.Writes.RowsOf(pos, link, known);
  if (known) {
    // A recalculation: the rows as indexed, each new value kept until the writes are flushed.
    LuPersEstAssetManager& manager = pos.GetAssetManager();
    manager.SetPerson(0);
    manager.SetPerson(GetPersonId());
    const int year = GetAssessment().GetJahr();
    for (const LuPosWertWrites::Row* row : rows) {
      double v = manager.GetTaxValue(row->Number, year);
      if (v < 0) {
        // The sign depends on the catalogue row, which follows the positions' cursor.
        if (pos.RecNo() != row->RecNo) pos.SetRecNo(row->RecNo);
        if (IntOf(pos, "LuPersEStVeranlPosId") != row->Key) {
          pos.Locate("LuPersEStVeranlPosId", Variant(row->Key));
        }
        v = pos.ApplyPositionSign(v);
      }
      pos.Writes.Keep(*row, v);
    }
    return;
  }
  SyncDetail(pos);
  LuPersEstAssetManager& manager = pos.GetAssetManager();
  manager.SetPerson(0);
  manager.SetPerson(GetPersonId());
  const int linkId = GetLinkId();
  if (!pos.Active()) return;
  for (pos.First(); !pos.Eof(); pos.Next()) {
    if (IntOf(pos, "LuPersEStVeranlPosPersVeranlId") != linkId) continue;
    pos.GetWert(true);
  }
}

void LuPersEStVeranlagung::SyncPositionsWithTemplate(pugi::xml_node personElement) {
  if (!LuHasCurrentRow(*this)) return;
  LuPersEStVeranlagungPos& pos = GetPositions();
  SyncDetail(pos);
  const int linkId = GetLinkId();
  std::vector<int> wanted;
  for (pugi::xml_node child : personElement.children("Pos")) {
    const int number = PosNumber(child);
    wanted.push_back(number);
    int place = 0;
    if (pos.FindSortedPosition(Variant::Array({Variant("LuPersEStVeranlPosPersVeranlId"),
                                               Variant("LuPersEStVeranlPosEStPosId")}),
                               Variant::Array({Variant(linkId), Variant(number)}), place)) {
      continue;
    }
    InsertAtPlace(pos, place);
    pos.FieldByName("LuPersEStVeranlPosPersVeranlId").SetValue(Variant(linkId));
    pos.FieldByName("LuPersEStVeranlPosEStPosId").SetValue(Variant(number));
    pos.Post();
  }
  DeleteRowsWhere(pos, [&] {
    const bool mine = IntOf(pos, "LuPersEStVeranlPosPersVeranlId") == linkId;
    const int number = IntOf(pos, "LuPersEStVeranlPosEStPosId");
    return mine && std::find(wanted.begin(), wanted.end(), number) == wanted.end();
  });
}

void LuPersEStVeranlagung::ClearPositions() {
  if (!LuHasCurrentRow(*this)) return;
  LuPersEStVeranlagungPos& pos = GetPositions();
  SyncDetail(pos);
  const int linkId = GetLinkId();
  DeleteRowsWhere(pos, [&] { return IntOf(pos, "LuPersEStVeranlPosPersVeranlId") == linkId; });
}

void LuPersEStVeranlagung::BuildStructure(pugi::xml_node personElement) {
  if (!LuHasCurrentRow(*this)) return;
  CDbTable& view = GetStructure();
  LuPersEStVeranlagungPos& pos = GetPositions();
  SyncDetail(pos);
  TField& wert = view.FieldByName("LuPersStructWert");
  const uint8_t rights = view.Rights;
  view.Rights = drInsert | drEdit | drDelete | drSearch | drNavigate;
  wert.SetReadOnly(false);
  auto restore = [&] {
    wert.SetReadOnly(true);
    view.Rights = rights;
  };
  try {
    const int linkId = GetLinkId();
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
  } catch (...) {
    restore();
    throw;
  }
  restore();
}

void LuPersEStVeranlagung::ApplyStructureEdits() {
  if (!structure_ || !structure_->Active() || !LuHasCurrentRow(*this)) return;
  CDbTable& view = *structure_;
  LuPersEStVeranlagungPos& pos = GetPositions();
  SyncDetail(pos);
  if (!pos.Active()) return;
  const int linkId = GetLinkId();
  ControlsGuard controls({&pos, &view});
  for (view.First(); !view.Eof(); view.Next()) {
    if (IntOf(view, "LuPersStructPersEStVeranlId") != linkId) continue;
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

void LuPersEStVeranlagung::DoAfterInsert() {
  CDbTable::DoAfterInsert();
  FieldByName("LuPersEStVeranlId").SetValue(Variant(LuNextKey(TableName)));
}

void LuPersEStVeranlagung::DoBeforeInsert() {
  CDbTable::DoBeforeInsert();
  LuEStVeranlagung* master = MasterAssessment();
  if (master != nullptr && LuHasCurrentRow(*this)) master->ApplyStructureEdits();
}

void LuPersEStVeranlagung::DoAfterPost() {
  CDbTable::DoAfterPost();
  // A new person gets the template's person positions.
  GetAssessment().SyncPositionsWithTemplate();
  if (LuEStVeranlagung* master = MasterAssessment()) master->BuildStructure();
}

void LuPersEStVeranlagung::DoAfterDelete() {
  CDbTable::DoAfterDelete();
  if (LuEStVeranlagung* master = MasterAssessment()) {
    master->ApplyStructureEdits();
    master->BuildStructure();
  }
}

// --- LuPersEStVeranlagungPos ---------------------------------------------------------------------

LuPersEStVeranlagungPos::LuPersEStVeranlagungPos()
    : LuPosRows(LuPosWertWrites("LuPersEStVeranlPosId", "LuPersEStVeranlPosPersVeranlId",
                                "LuPersEStVeranlPosEStPosId", "LuPersEStVeranlPosWert",
                                "LuPersEStVeranlPosWertBenutzer")) {
  static_cast<void>(registered);
  SetTableName("LuPersEStVeranlagungPos");
}

LuPersEStVeranlagungPos::~LuPersEStVeranlagungPos() = default;

CDbTable& LuPersEStVeranlagungPos::GetPosition() {
  if (position_ == nullptr) {
    position_ = &AddDetail("", Variant("LuEStPosId"), Variant("LuPersEStVeranlPosEStPosId"),
                           "LuEStPosition");
  }
  return *position_;
}

LuPersEStVeranlagung& LuPersEStVeranlagungPos::GetPersonAssessment() {
  if (Relation != nullptr) {
    if (auto* master = dynamic_cast<LuPersEStVeranlagung*>(Relation->Master)) return *master;
  }
  if (personAssessment_ == nullptr) {
    personAssessment_ = &LuTypedDetail<LuPersEStVeranlagung>(
        *this, "LuPersEStVeranlagung", "LuPersEStVeranlId", "LuPersEStVeranlPosPersVeranlId",
        "LuPersEStVeranlagung");
  }
  SyncDetail(*personAssessment_);
  return *personAssessment_;
}

LuPersEstAssetManager& LuPersEStVeranlagungPos::GetAssetManager() {
  if (!assetManager_) assetManager_ = std::make_unique<LuPersEstAssetManager>();
  return *assetManager_;
}

void LuPersEStVeranlagungPos::RecalcFromAssets() {
  if (!LuHasCurrentRow(*this)) return;
  LuPersEStVeranlagung& link = GetPersonAssessment();
  // During a transaction this object holds the rows of every person: the link row of this
  // position is the one to ask.
  const int linkId = IntOf(*this, "LuPersEStVeranlPosPersVeranlId");
  if (link.GetLinkId() != linkId) link.Locate("LuPersEStVeranlId", Variant(linkId));
  LuPersEstAssetManager& manager = GetAssetManager();
  manager.SetPerson(link.GetPersonId());
  const int year = link.GetAssessment().GetJahr();
  const int n = IntOf(*this, "LuPersEStVeranlPosEStPosId");
  const double v = ApplyPositionSign(manager.GetTaxValue(n, year));
  if (Writes.Deferring()) {
    // Written when the recalculation is done, and only when it differs from the stored value.
    Writes.Set(*this, v);
    return;
  }
  const TField& stored = FieldByName("LuPersEStVeranlPosWert");
  if (stored.IsNull() || stored.AsFloat() != v) Writes.Set(*this, v);
}

double LuPersEStVeranlagungPos::ApplyPositionSign(double v) {
  if (v >= 0) return v;
  CDbTable& catalogue = GetPosition();
  SyncDetail(catalogue);
  return !LuHasCurrentRow(catalogue) || IntOf(catalogue, "LuEStPosArtId") != 1 ? -v : v;
}

double LuPersEStVeranlagungPos::GetWert(bool calc) {
  if (calc) RecalcFromAssets();
  return Writes.Wert(*this);
}

void LuPersEStVeranlagungPos::DoAfterInsert() {
  CDbTable::DoAfterInsert();
  FieldByName("LuPersEStVeranlPosId").SetValue(Variant(LuNextKey(TableName)));
}

void LuPersEStVeranlagungPos::DoStartTransaction() {
  CDbTable::DoStartTransaction();
  auto* persons =
      Relation != nullptr ? dynamic_cast<LuPersEStVeranlagung*>(Relation->Master) : nullptr;
  if (persons == nullptr) return;
  std::vector<Variant> ids;
  const Variant values = persons->GetColumnValues("LuPersEStVeranlId", true);
  if (values.IsArray()) {
    for (const Variant& v : values.Items()) {
      if (!v.IsNull()) ids.push_back(v);
    }
  }
  savedStmt_ = Stmt->Clone(nullptr, true, true);
  if (ids.empty()) return;
  // Holds the rows of all persons while the transaction runs, so that a scroll of the persons
  // does not re-read (and lose) cached rows of another person.
  RestrictToLinkRows(*Stmt, ids);
  SkipRelationRestriction = 1;
  Reopen();
  SkipRelationRestriction = 0;
}

void LuPersEStVeranlagungPos::DoAfterCommit() {
  CDbTable::DoAfterCommit();
  if (!savedStmt_) return;
  Stmt = std::move(savedStmt_);
  Reopen();
}

void LuPersEStVeranlagungPos::DoAfterRollback() {
  CDbTable::DoAfterRollback();
  if (!savedStmt_) return;
  Stmt = std::move(savedStmt_);
}

// --- recalculation -------------------------------------------------------------------------------

namespace {

// Restores the persons' AutoRecalc flag and the recalculation mark on every way out; defers the
// writes of the positions' values meanwhile, and forgets those not flushed when a step fails.
class RecalcGuard {
 public:
  RecalcGuard(LuEStVeranlagungPos& positions, LuPersEStVeranlagung& persons, bool& recalculating,
              double& eurToIndex, double& indexToEur)
      : positions_(positions),
        persons_(persons),
        saved_(persons.AutoRecalc),
        recalculating_(recalculating),
        eurToIndex_(eurToIndex),
        indexToEur_(indexToEur) {
    recalculating_ = true;
    eurToIndex_ = 0;
    indexToEur_ = 0;
    positions_.Writes.Defer();
    persons_.GetPositions().Writes.Defer();
  }
  ~RecalcGuard() {
    positions_.Writes.Discard();
    persons_.GetPositions().Writes.Discard();
    persons_.AutoRecalc = saved_;
    recalculating_ = false;
    eurToIndex_ = 0;
    indexToEur_ = 0;
  }
  RecalcGuard(const RecalcGuard&) = delete;
  RecalcGuard& operator=(const RecalcGuard&) = delete;

 private:
  LuEStVeranlagungPos& positions_;
  LuPersEStVeranlagung& persons_;
  bool saved_;
  bool& recalculating_;
  double& eurToIndex_;
  double& indexToEur_;
};

// While a joint assessment is recalculated, the person positions hold the rows of every person
// and scrolling the persons re-reads nothing: the positions are found by (link row, number)
// anyway, and otherwise each step over the persons would read a person's rows anew.
class AllPersonsPositions {
 public:
  explicit AllPersonsPositions(LuPersEStVeranlagung& persons)
      : persons_(persons), positions_(persons.GetPositions()) {
    if (!persons.Active() || persons.RecordCount() < 2 || positions_.InTransaction) return;
    std::vector<Variant> ids;
    const Variant values = persons.GetColumnValues("LuPersEStVeranlId", true);
    if (values.IsArray()) {
      for (const Variant& v : values.Items()) {
        if (!v.IsNull()) ids.push_back(v);
      }
    }
    if (ids.empty()) return;
    saved_ = positions_.Stmt->Clone(nullptr, true, true);
    syncDetails_ = persons.SyncDetailsOn;
    active_ = true;
    try {
      RestrictToLinkRows(*positions_.Stmt, ids);
      persons.SyncDetailsOn = 0;
      positions_.SkipRelationRestriction = 1;
      positions_.Reopen();
      positions_.SkipRelationRestriction = 0;
    } catch (...) {
      positions_.SkipRelationRestriction = 0;
      Restore();
      throw;
    }
  }
  ~AllPersonsPositions() {
    if (!active_) return;
    try {
      Restore();
    } catch (...) {
      // Closing a data set does not fail in practice; an error here must not replace the one
      // that may be unwinding.
    }
  }
  AllPersonsPositions(const AllPersonsPositions&) = delete;
  AllPersonsPositions& operator=(const AllPersonsPositions&) = delete;

 private:
  void Restore() {
    active_ = false;
    positions_.Stmt = std::move(saved_);
    persons_.SyncDetailsOn = syncDetails_;
    // Closed, the positions are read for the current person at the next synchronisation.
    positions_.Close();
  }

  LuPersEStVeranlagung& persons_;
  LuPersEStVeranlagungPos& positions_;
  std::unique_ptr<CStmt> saved_;
  uint8_t syncDetails_ = 1;
  bool active_ = false;
};

}  // namespace

TDateTime LuEStVeranlagung::YearEnd() { return EncodeDate(std::max(GetJahr(), 1), 12, 31); }

double LuEStVeranlagung::Conv(double euro) {
  if (!recalculating_) return LuEurToIndex(YearEnd(), euro);
  if (eurToIndex_ == 0) eurToIndex_ = LuEurToIndex(YearEnd(), 1.0);
  return euro * eurToIndex_;
}

double LuEStVeranlagung::ToEur(double amount) {
  if (!recalculating_) return LuIndexToEur(YearEnd(), amount);
  if (indexToEur_ == 0) indexToEur_ = LuIndexToEur(YearEnd(), 1.0);
  return amount * indexToEur_;
}

std::vector<CDbTable*> LuEStVeranlagung::ControlledTables() {
  LuPersEStVeranlagung& persons = GetPersons();
  return {this,     &GetPositions(),         &GetStructure(),
          &persons, &persons.GetPositions(), &persons.GetStructure()};
}

void LuEStVeranlagung::Recalculate() {
  ControlsGuard controls(ControlledTables());
  if (OnBeforeCalc) OnBeforeCalc(*this);
  LuPersEStVeranlagung& persons = GetPersons();
  SyncDetail(persons);
  SyncDetail(GetPositions());

  // 2. A row that is not marked but whose template no longer fits its year gets the year's
  // template as a change of the year would give it.
  if (GetJahr() > 0 && IntOf(*this, "LuEStVeranlagungGeaendert") == 0 && !IsTemplateCurrent()) {
    const bool started = !LuIsEditing(*this);
    if (started) Edit();
    AssignTemplateForYear();
    BuildStructure();
    if (started) Post();
  }
  ApplyStructureEdits();

  recalcJoint_ = IsJoint();
  recalcLinks_.clear();
  if (persons.Active()) {
    const Variant links = persons.GetColumnValues("LuPersEStVeranlId", true);
    if (links.IsArray()) {
      for (const Variant& link : links.Items())
        recalcLinks_.push_back(link.IsNull() ? 0 : link.ToInt());
    }
  }
  RecalcGuard guard(GetPositions(), persons, recalculating_, eurToIndex_, indexToEur_);
  persons.AutoRecalc = false;
  AllPersonsPositions allPositions(persons);
  const bool calc = IntOf(*this, "LuEStVeranlagungAutoBerech") == 1;
  if (calc && persons.Active()) {
    ForEachPerson(persons, [&] { persons.RecalcPositions(); });
  }

  double p = CalcTaxableIncome(calc);
  const double prog = SumPersons(8);
  const double cap = CalcCapitalIncome(calc);
  double capSoli = 0;
  const double capTax = GetFlatCapitalTax(cap, capSoli);

  double soli = 0;
  double rate = 0;
  bool childAllowance = false;
  double pa = p;
  const double ta = GetTaxWithChildCheck(pa, prog, soli, rate, childAllowance);
  double pb = p + cap;
  const double tb = GetTaxWithChildCheck(pb, prog, soli, rate, childAllowance);
  double tax = 0;
  int kapPersSatz = 0;
  if (ta + capTax > tb) {
    kapPersSatz = 1;
    p = p + cap;
    tax = GetTaxWithChildCheck(p, prog, soli, rate, childAllowance);
  } else {
    tax = GetTaxWithChildCheck(p, prog, soli, rate, childAllowance) + capTax;
    soli += capSoli;
  }

  if (!childAllowance) {
    // The taxable income raised by the allowance not granted: the value the user added stays
    // part of it, so that the position shows p and a second run does not add it twice.
    LuEStVeranlagungPos& pos = GetPositions();
    int place = 0;
    if (pos.FindSortedPosition(Variant("LuEStVeranlPosPosId"), Variant(33), place)) {
      pos.Writes.Set(pos, p - Num(pos, "LuEStVeranlPosWertBenutzer"));
    }
    SetPosValue(18, false, 0);
  }
  const double gs = GetMarginalRate(p);

  // Each position that ends with a new value is written once, before the results.
  LuEStVeranlagungPos& positions = GetPositions();
  positions.Writes.Flush(positions);
  LuPersEStVeranlagungPos& personPositions = persons.GetPositions();
  personPositions.Writes.Flush(personPositions);

  const bool started = !LuIsEditing(*this);
  if (started) Edit();
  FieldByName("LuEStVeranlagungSteuer").SetValue(Variant(tax));
  FieldByName("LuEStVeranlagungSoli").SetValue(Variant(soli));
  FieldByName("LuEStVeranlagungDS").SetValue(Variant(rate));
  FieldByName("LuEStVeranlagungGS").SetValue(Variant(gs));
  FieldByName("LuEStVeranlagungGeaendert").SetValue(Variant(0));
  FieldByName("LuEStVeranlagungKinderFB").SetValue(Variant(childAllowance ? 1 : 0));
  FieldByName("LuEStVeranlagungKapPersSatz").SetValue(Variant(kapPersSatz));
  BuildStructure();
  if (started) Post();
  if (OnAfterCalc) OnAfterCalc(*this);
}

double LuEStVeranlagung::GetTaxWithChildCheck(double& p, double prog, double& soli,
                                              double& averageRate, bool& childAllowance) {
  const double a = GetPosValue(18);
  const double b = SumPersonPos(38, IntOf(*this, "LuEStVeranlagungAutoBerech") == 1);
  double s1 = 0;
  double r1 = 0;
  double t1 = GetTariffTax(true, p + prog + a, s1, r1);
  // A negative progression income lowers the rate as a positive one raises it.
  if (prog != 0) t1 = (p + a) * r1 / 100;
  double s2 = 0;
  double r2 = 0;
  double t2 = GetTariffTax(true, p + prog, s2, r2);
  if (prog != 0) t2 = p * r2 / 100;
  // The surcharge is that of the tax with the child allowance, whichever way the comparison goes.
  soli = s2;
  if (t1 - t2 > b) {
    averageRate = r2;
    childAllowance = true;
    return t2 + b;
  }
  p = p + a;
  averageRate = r1;
  childAllowance = false;
  return t1;
}

double LuEStVeranlagung::CalcTaxableIncome(bool calc) {
  if (!calc) return GetPosValue(33);
  const double v = CalcIncomeAfterDeductions(calc) - CalcChildAllowance(calc) - GetPosValue(19) -
                   GetPosValue(20);
  SetPosValue(33, false, v);
  return GetPosValue(33);
}

double LuEStVeranlagung::CalcIncomeAfterDeductions(bool calc) {
  if (!calc) return GetPosValue(32);
  double v = CalcTotalOfIncomes(calc) - CalcSpecialExpenses(calc) - CalcExtraordinaryBurden(calc) -
             GetPosValue(14) - SumPersonPos(16, calc) + SumPersonPos(17, calc);
  for (int n : {13, 15}) {
    const double d = GetPosValue(n);
    v = v > d ? v - d : std::min(v, 0.0);
  }
  SetPosValue(32, false, v);
  return GetPosValue(32);
}

double LuEStVeranlagung::CalcTotalOfIncomes(bool calc) {
  if (!calc) return GetPosValue(31);
  LuPersEStVeranlagung& persons = GetPersons();
  SyncDetail(persons);
  double s1 = 0;
  ForEachPerson(persons, [&] {
    s1 += persons.GetIncomeSum({1, 2, 3, 4, 5, 6, 7}, calc) + persons.GetPosValue(21, calc) -
          persons.GetPosValue(22, calc);
  });
  const double s3 = SumPersons(11);
  const double s5 = SumPersons(5);
  const bool joint = IsJoint();
  const int y = GetJahr();
  double sp = 0;
  if (y >= 2009) {
    sp = std::max(std::min(SumPersonPos(41, calc), s5), 0.0);
    SetPosValue(41, true, sp);
  } else {
    sp = SumPersonPos(36, calc);
    const double lim = y < 2007 ? Conv(joint ? 2842 : 1421) : Conv(joint ? 1602 : 801);
    if (sp < lim || sp > s5) {
      // Never below 0: a capital loss is not an allowance and must not come back as income.
      sp = std::max(std::min(lim, s5), 0.0);
      SetPosValue(36, true, sp);
    }
  }
  const double e = s1 >= s3 ? s1 - s3 : std::min(s1, 0.0);
  SetPosValue(31, false, e - GetPosValue(12) - sp);
  return GetPosValue(31);
}

double LuEStVeranlagung::CalcSpecialExpenses(bool calc) {
  if (calc) {
    const double v = GetJahr() <= 2009 ? std::max(CalcProvidentExpenses(), CalcProvidentLumpSum())
                                       : CalcProvidentExpenses();
    const double s = SumPersonPos(9, calc);
    const double lump = Conv(IsJoint() ? 72 : 36);
    if (s < lump) SetPosValue(9, false, lump);
    SetPosValue(34, false, v);
  }
  return GetPosValue(9) + GetPosValue(34);
}

double LuEStVeranlagung::CalcProvidentExpenses() {
  const double old = CalcProvidentOldLaw();
  const int y = GetJahr();
  double fresh = 0;
  if (y >= 2010) {
    fresh = std::max(CalcProvident2005(), CalcProvident2010());
  } else if (y >= 2005) {
    fresh = CalcProvident2005();
  }
  return std::max(old, fresh);
}

double LuEStVeranlagung::CalcProvidentOldLaw() {
  const bool joint = IsJoint();
  const double w = SumPersons(4);
  const double v = SumPersons(24) + SumPersons(26);
  double pf = 0;
  LuPersEStVeranlagung& persons = GetPersons();
  SyncDetail(persons);
  if (persons.Active()) {
    const TDateTime cutoff = EncodeDate(1957, 12, 31);
    ForEachPerson(persons, [&] {
      const double extra = persons.GetPosValue(35, false);
      if (extra <= 0) return;
      LuPerson& person = persons.GetPerson();
      // While all persons' positions are held the persons do not synchronise their details;
      // the person row is needed here, though.
      const uint8_t syncDetails = persons.SyncDetailsOn;
      persons.SyncDetailsOn = 1;
      try {
        persons.SyncDetail(person);
      } catch (...) {
        persons.SyncDetailsOn = syncDetails;
        throw;
      }
      persons.SyncDetailsOn = syncDetails;
      if (person.GetGebTag() > cutoff) pf += std::min(extra, Conv(184));
    });
  }
  const double vw = std::max(Conv(joint ? 6136 : 3068) - 0.16 * w, 0.0);
  const double g = Conv(joint ? 2668 : 1334);
  const double h = vw + g < v ? (v - vw - g) / 2 : 0;
  return pf + std::min(v, vw + g) + std::min(h, g / 2);
}

double LuEStVeranlagung::CalcProvident2005() {
  const bool joint = IsJoint();
  const double a = SumPersons(24);
  const double b = SumPersons(25);
  const double c = SumPersons(26) + SumPersons(43);
  double l = 0;
  LuPersEStVeranlagung& persons = GetPersons();
  SyncDetail(persons);
  ForEachPerson(persons, [&] {
    const bool wages = persons.GetPosValue(4, false) > 0;
    const bool business = persons.GetPosValue(1, false) + persons.GetPosValue(2, false) +
                              persons.GetPosValue(3, false) >
                          0;
    l += Conv(!wages && business ? 2400 : 1500);
  });
  const double x = std::min(2 * a + b, Conv(joint ? 24000 : 12000)) * 0.6 - a;
  return x + std::min(c, l);
}

double LuEStVeranlagung::CalcProvident2010() {
  const bool joint = IsJoint();
  const double a = SumPersons(24);
  const double b = SumPersons(25);
  const double c = SumPersons(26);
  const double d = SumPersons(43);
  double l = 0;
  LuPersEStVeranlagung& persons = GetPersons();
  SyncDetail(persons);
  ForEachPerson(persons, [&] {
    const bool wages = persons.GetPosValue(4, false) > 0;
    const bool business = persons.GetPosValue(1, false) + persons.GetPosValue(2, false) +
                              persons.GetPosValue(3, false) >
                          0;
    l += Conv(!wages && business ? 2800 : 1900);
  });
  const double x = std::min(2 * a + b, Conv(joint ? 24000 : 12000)) * 0.6 - a;
  return x + std::min(d + c, std::max(l, d));
}

double LuEStVeranlagung::CalcProvidentLumpSum() {
  const double old = CalcProvidentLumpSumOld();
  return std::max(old, GetJahr() >= 2005 ? CalcProvidentLumpSum2005() : 0.0);
}

double LuEStVeranlagung::CalcProvidentLumpSumOld() {
  const bool joint = IsJoint();
  const double w = SumPersons(4) - SumPersons(11) - SumPersons(27);
  if (w <= 0) return 0;
  if (IntOf(*this, "LuEStVeranlagungVPGekuerzt") == 1) {
    return w < Conv(joint ? 11340 : 5670) ? 0.2 * w : Conv(joint ? 2268 : 1134);
  }
  const double vw = std::max(Conv(joint ? 6136 : 3068) - 0.16 * w, 0.0);
  const double g = Conv(joint ? 2668 : 1334);
  const double h = 0.2 * w > vw + g ? (0.2 * w - vw - g) / 2 : 0;
  return std::min(0.2 * w, vw + g) + std::min(h, g / 2);
}

double LuEStVeranlagung::CalcProvidentLumpSum2005() {
  const bool joint = IsJoint();
  const double w = SumPersons(4) - SumPersons(11) - SumPersons(27);
  const double r = SumPersons(24);
  const bool reduced = IntOf(*this, "LuEStVeranlagungVPGekuerzt") == 1;
  const double limit = Conv(joint ? 3000 : 1500);
  if (reduced && r <= 0) return std::min(0.11 * w, limit);
  const double f = r / 2 * 0.5;
  if (reduced) return f + Conv(3000);
  // Without the reduction: 11 % of the wages on top, capped at 1,500 euros (3,000 jointly).
  return f + std::min(std::max(0.11 * w, 0.0), limit);
}

double LuEStVeranlagung::CalcExtraordinaryBurden(bool calc) {
  if (calc) {
    const double kids = Num(*this, "LuEStVeranlagungAnzKinder");
    SetPosValue(28, false, std::min(CalcReasonableBurden(kids), SumPersonPos(10, calc)));
  }
  return std::max(GetPosValue(10) - GetPosValue(28), 0.0);
}

double LuEStVeranlagung::CalcReasonableBurden(double kids) {
  const double t = GetPosValue(31);
  const int band = t < Conv(15340) ? 0 : (t < Conv(51130) ? 1 : 2);
  static const int kJoint[] = {4, 5, 6};
  static const int kSingle[] = {5, 6, 7};
  static const int kOneToThree[] = {2, 3, 4};
  static const int kThreeOrMore[] = {1, 1, 2};
  int percent = 0;
  if (kids < 1) {
    percent = IsJoint() ? kJoint[band] : kSingle[band];
  } else if (kids < 3) {
    percent = kOneToThree[band];
  } else {
    percent = kThreeOrMore[band];
  }
  return t * percent / 100;
}

double LuEStVeranlagung::CalcChildAllowance(bool calc) {
  if (calc) {
    const int y = GetJahr();
    double amount = 0;
    if (y >= 2010) {
      amount = 7008;
    } else if (y == 2009) {
      amount = 6024;
    } else if (y >= 2002) {
      amount = 5808;
    } else if (y >= 2000) {
      amount = 5080;
    } else if (y >= 1997) {
      amount = 3534;
    }
    SetPosValue(18, false, Num(*this, "LuEStVeranlagungAnzKinder") * Conv(amount));
  }
  return GetPosValue(18);
}

double LuEStVeranlagung::CalcCapitalIncome(bool calc) {
  if (GetJahr() < 2009) return 0;
  if (calc) {
    const double c = SumPersonPos(39, calc);
    const double s = std::max(std::min(c, Conv(IsJoint() ? 1602 : 801)), 0.0);
    SetPosValue(40, true, s);
    SetPosValue(42, false, std::max(c - s, 0.0));
  }
  return GetPosValue(42);
}

double LuEStVeranlagung::SumPersonValues(bool calc) {
  LuPersEStVeranlagung& persons = GetPersons();
  SyncDetail(persons);
  double sum = 0;
  if (!persons.Active()) return 0;
  for (persons.First(); !persons.Eof(); persons.Next())
    sum += persons.GetIncomeSum({1, 2, 3}, calc);
  return sum;
}

// --- tariffs -------------------------------------------------------------------------------------

double LuEStVeranlagung::BusinessIncomeShare() {
  LuPersEStVeranlagung& persons = GetPersons();
  SyncDetail(persons);
  if (!persons.Active()) return 0;
  double business = 0;
  double incomes = 0;
  for (persons.First(); !persons.Eof(); persons.Next()) {
    double own = 0;
    for (int n : {1, 2, 3}) own += persons.GetPosValue(n, false);
    business += own;
    // The incomes as the total of incomes adds them up (wages less expenses and deductions,
    // other income less its expenses), read as stored.
    const double wages = persons.GetPosValue(4, false) - persons.GetPosValue(23, false) -
                         persons.GetPosValue(27, false);
    const double other = persons.GetPosValue(7, false) - persons.GetPosValue(37, false);
    incomes += own + wages + persons.GetPosValue(5, false) + persons.GetPosValue(6, false) + other +
               persons.GetPosValue(21, false) - persons.GetPosValue(22, false);
  }
  if (incomes <= 0) return 0;
  return std::clamp(business / incomes, 0.0, 1.0);
}

namespace {

// One zone of a year's tariff: the tax is 0 (free), a polynomial of the auxiliary value
// t = (z - Shift) * 0.0001 - Offset, (A t + B) t + C (progressive), or A z - C (linear).
enum class ZoneKind { kFree, kProgressive, kLinear };

struct TariffZone {
  ZoneKind Kind;
  double Upper;  // the zone's bound; the last zone of a year has none
  double Shift;
  double Offset;
  double A;
  double B;
  double C;
};

struct YearTariff {
  int First;
  int Last;
  bool UpperIncluded;  // up to 2000 a zone runs up to and including its bound, later excluding it
  std::vector<TariffZone> Zones;
};

constexpr double kNoBound = 0;

TariffZone Free(double upper) { return {ZoneKind::kFree, upper, 0, 0, 0, 0, 0}; }
TariffZone Progressive(double upper, double shift, double offset, double a, double b, double c) {
  return {ZoneKind::kProgressive, upper, shift, offset, a, b, c};
}
TariffZone Linear(double upper, double rate, double less) {
  return {ZoneKind::kLinear, upper, 0, 0, rate, 0, less};
}

// The tariffs of the years in DM up to 2001 and in euro from 2002; 2010's holds for every later
// year.
const std::vector<YearTariff>& Tariffs() {
  static const std::vector<YearTariff> tariffs = {
      {1997,
       1997,
       true,
       {Free(12095), Progressive(55727, 0, 1.2042, 86.63, 2590, 0),
        Progressive(120041, 0, 5.5674, 151.91, 3346, 12949), Linear(kNoBound, 0.53, 22842)}},
      {1998,
       1998,
       true,
       {Free(12365), Progressive(58643, 0, 1.2312, 91.19, 2590, 0),
        Progressive(120041, 0, 5.859, 151.96, 3434, 13938), Linear(kNoBound, 0.53, 22843)}},
      {1999,
       1999,
       true,
       {Free(13067), Progressive(17063, 13014, 0, 350.35, 2390, 0),
        Progressive(66365, 17010, 0, 101.31, 2670, 1011),
        Progressive(120041, 66312, 0, 151.93, 3669, 16637), Linear(kNoBound, 0.53, 22886)}},
      {2000,
       2000,
       true,
       {Free(13499), Progressive(17459, 13446, 0, 262.76, 2290, 0),
        Progressive(114695, 17442, 0, 133.74, 2500, 957), Linear(kNoBound, 0.51, 20575)}},
      {2001,
       2001,
       false,
       {Free(14094), Progressive(18090, 14040, 0, 387.89, 1990, 0),
        Progressive(107569, 18036, 0, 142.49, 2300, 857), Linear(kNoBound, 0.485, 19299)}},
      {2002,
       2003,
       false,
       {Free(7236), Progressive(9252, 7200, 0, 768.85, 1990, 0),
        Progressive(55008, 9216, 0, 278.65, 2300, 432), Linear(kNoBound, 0.485, 9872)}},
      {2004,
       2004,
       false,
       {Free(7665), Progressive(12740, 7664, 0, 793.1, 1600, 0),
        Progressive(52152, 12739, 0, 265.78, 2405, 1016), Linear(kNoBound, 0.45, 8845)}},
      // The top rate of 2007 and 2008 above 250,000 euros: ZoneTax.
      {2005,
       2008,
       false,
       {Free(7665), Progressive(12740, 7664, 0, 883.74, 1500, 0),
        Progressive(52152, 12739, 0, 228.74, 2397, 989), Linear(kNoBound, 0.42, 7914)}},
      {2009,
       2009,
       false,
       {Free(7835), Progressive(13140, 7834, 0, 939.68, 1400, 0),
        Progressive(52552, 13139, 0, 228.74, 2397, 1007), Linear(250401, 0.42, 8064),
        Linear(kNoBound, 0.45, 15576)}},
      {2010,
       std::numeric_limits<int>::max(),
       false,
       {Free(8005), Progressive(13470, 8004, 0, 912.17, 1400, 0),
        Progressive(52882, 13469, 0, 228.74, 2397, 1038), Linear(250731, 0.42, 8172),
        Linear(kNoBound, 0.45, 15694)}},
  };
  return tariffs;
}

// The tax of z by the zones of one year's tariff.
double TariffTax(const YearTariff& tariff, double z) {
  for (size_t i = 0; i < tariff.Zones.size(); ++i) {
    const TariffZone& zone = tariff.Zones[i];
    const bool last = i + 1 == tariff.Zones.size();
    if (!last && !(tariff.UpperIncluded ? z <= zone.Upper : z < zone.Upper)) continue;
    switch (zone.Kind) {
      case ZoneKind::kFree:
        return 0;
      case ZoneKind::kProgressive: {
        const double t = (z - zone.Shift) * 0.0001 - zone.Offset;
        return (zone.A * t + zone.B) * t + zone.C;
      }
      case ZoneKind::kLinear:
        return zone.A * z - zone.C;
    }
  }
  return 0;
}

}  // namespace

double LuEStVeranlagung::ZoneTax(int y, double z, bool rounding) {
  if ((y == 2007 || y == 2008) && z > 250000) {
    const double tax = 0.45 * z - 15414;
    if (y == 2008) return tax;
    // 2007: the top rate applies to business income only in part; the relief is 3 % of the
    // excess over 250,000 euros in the share of business income.
    double relief = 0.03 * (z - 250000) * BusinessIncomeShare();
    if (rounding) relief = std::ceil(relief);
    return tax - relief;
  }
  for (const YearTariff& tariff : Tariffs()) {
    if (y >= tariff.First && y <= tariff.Last) return TariffTax(tariff, z);
  }
  return 0;
}

double LuEStVeranlagung::GetSurcharge(double tax) {
  const int y = std::max(GetJahr(), 1997);
  const bool joint = IsJoint();
  double rate = 0.055;
  double limit = 0;
  if (y <= 1997) {
    rate = 0.075;
    limit = Conv(LuDemToEur(joint ? 2664 : 1332));
  } else if (y <= 2001) {
    limit = Conv(LuDemToEur(joint ? 3672 : 1836));
  } else {
    limit = Conv(joint ? 1944 : 972);
  }
  if (tax <= limit) return 0;
  return DropFractionsOfCent(std::min(tax * rate, 0.2 * (tax - limit)));
}

double LuEStVeranlagung::GetTariffTax(bool rounding, double x, double& soli, double& averageRate) {
  soli = 0;
  averageRate = 0;
  if (x <= 0) return 0;
  const int y = std::max(GetJahr(), 1997);
  const bool joint = IsJoint();
  double h = ToEur(x);
  if (joint) h = h / 2;
  double z = 0;
  if (y <= 2001) {
    z = LuEurToDem(h);
    if (rounding) z = std::trunc(z / 54) * 54;
    if (y == 2001) z = z + 27;
  } else if (y <= 2003) {
    if (rounding) h = std::trunc(h / 36) * 36;
    z = h + 18;
  } else {
    z = rounding ? std::trunc(h) : h;
  }
  double tax = ZoneTax(y, z, rounding);
  if (tax <= 0) return 0;
  if (y <= 2001) tax = LuDemToEur(tax);
  tax = Conv(tax);
  if (rounding) tax = std::trunc(tax);
  if (joint) tax = tax * 2;
  soli = GetSurcharge(tax);
  averageRate = tax / x * 100;
  return tax;
}

double LuEStVeranlagung::GetFlatCapitalTax(double capitalIncome, double& soli) {
  soli = 0;
  if (capitalIncome <= 0 || GetJahr() < 2009) return 0;
  const double tax = capitalIncome * 0.25;
  if (tax > 0) soli = tax * 5.5 * 0.01;
  return tax;
}

double LuEStVeranlagung::GetMarginalRate(double x) {
  double soli = 0;
  double rate = 0;
  const double upper = GetTariffTax(false, x + 1, soli, rate);
  const double lower = GetTariffTax(false, x, soli, rate);
  return (upper - lower) * 100;
}

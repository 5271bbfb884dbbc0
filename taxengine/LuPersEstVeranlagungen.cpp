#include "taxengine/LuPersEstVeranlagungen.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

#include "domain/LuGlobalFunctions.h"
#include "domain/LuPersonen.h"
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

int NextKey(const std::string& tableName) {
  BsNumberInc numbers;
  return numbers.NextNumber(tableName, false);
}

bool IsEditing(const TDataSet& dataSet) {
  return dataSet.State() == TDataSetState::dsEdit || dataSet.State() == TDataSetState::dsInsert;
}

bool HasCurrentRow(const CDbTable& table) {
  return table.Active() && !table.IsEmpty() && table.RecNo() >= 1 &&
         table.RecNo() <= table.RecordCount();
}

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

// Fractions of a cent are dropped; the small allowance keeps a product such as 5625 * 0.055
// (309.375, held as 309.37499...) from losing a cent it owes.
double DropFractionsOfCent(double amount) { return std::floor(amount * 100.0 + 1e-6) / 100.0; }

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

// --- LuEStVeranlagung ----------------------------------------------------------------------------

LuEStVeranlagung::LuEStVeranlagung() {
  static_cast<void>(registered);
  SetTableName("LuEStVeranlagung");
}

LuEStVeranlagung::~LuEStVeranlagung() {
  structure_.reset();
  templateFinder_.reset();
}

bool LuEStVeranlagung::Load(int assessmentId) {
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
    CDbTable& detail = AddDetail("LuPersEStVeranlagung", Variant("LuPersEStVeranlVeranlId"),
                                 Variant("LuEStVeranlagungId"), "LuPersEStVeranlagung");
    persons_ = dynamic_cast<LuPersEStVeranlagung*>(&detail);
    if (persons_ == nullptr) throw EPlain("Die Klasse LuPersEStVeranlagung ist nicht registriert.");
  }
  return *persons_;
}

CDbTable& LuEStVeranlagung::GetTemplate() {
  if (template_ == nullptr) {
    template_ = &AddDetail("", Variant("LuEStVeranlTmplId"), Variant("LuEStVeranlagungTmplId"),
                           "LuEStVeranlagungTmpl");
  }
  return *template_;
}

CDbTable& LuEStVeranlagung::GetStructure() {
  if (!structure_) {
    structure_ = std::make_unique<CDbTable>();
    structure_->AddColumn("LuEStStructEStVeranlId", ftInteger, 0, 0);
    structure_->AddColumn("LuEStStructPersEStVeranlId", ftInteger, 0, 0);
    structure_->AddColumn("LuEStStructEStPosId", ftInteger, 0, 0);
    structure_->AddColumn("LuEStStructBez", ftString, 256, 0);
    structure_->AddColumn("LuEStStructWert", ftBCD, 16, 2);
    structure_->AddColumn("LuEStStructWertBenutzer", ftBCD, 16, 2);
    structure_->CreateDataSetFromColumns();
    structure_->FieldByName("LuEStStructWert").SetReadOnly(true);
    structure_->Rights = drEdit | drNavigate;
  }
  return *structure_;
}

int LuEStVeranlagung::GetJahr() { return IntOf(*this, "LuEStVeranlagungJahr"); }

bool LuEStVeranlagung::IsJoint() {
  LuPersEStVeranlagung& persons = GetPersons();
  SyncDetail(persons);
  return persons.Active() && persons.RecordCount() > 1;
}

double LuEStVeranlagung::GetPosValue(int position) {
  LuEStVeranlagungPos& pos = GetPositions();
  SyncDetail(pos);
  int place = 0;
  if (!pos.FindSortedPosition(Variant("LuEStVeranlPosPosId"), Variant(position), place)) return 0;
  return Num(pos, "LuEStVeranlPosWert") + Num(pos, "LuEStVeranlPosWertBenutzer");
}

void LuEStVeranlagung::SetPosValue(int position, bool reduce, double value) {
  LuEStVeranlagungPos& pos = GetPositions();
  SyncDetail(pos);
  int place = 0;
  if (!pos.FindSortedPosition(Variant("LuEStVeranlPosPosId"), Variant(position), place)) return;
  pos.Edit();
  const double wert =
      reduce ? std::max(value - Num(pos, "LuEStVeranlPosWertBenutzer"), 0.0) : value;
  pos.FieldByName("LuEStVeranlPosWert").SetValue(Variant(wert));
  pos.Post();
}

double LuEStVeranlagung::SumPersons(int position) {
  LuPersEStVeranlagung& persons = GetPersons();
  SyncDetail(persons);
  double sum = 0;
  if (!persons.Active()) return 0;
  const int recNo = persons.RecNo();
  for (persons.First(); !persons.Eof(); persons.Next()) {
    sum += persons.GetPosValue(position, false);
  }
  if (recNo >= 1 && recNo <= persons.RecordCount()) persons.SetRecNo(recNo);
  return sum;
}

double LuEStVeranlagung::SumPersonPos(int position, bool calc) {
  if (calc) {
    LuPersEStVeranlagung& persons = GetPersons();
    SyncDetail(persons);
    double sum = 0;
    if (persons.Active()) {
      for (persons.First(); !persons.Eof(); persons.Next()) {
        sum += persons.GetPosValue(position, true);
      }
    }
    SetPosValue(position, false, sum);
  }
  return GetPosValue(position);
}

// --- templates -----------------------------------------------------------------------------------

Variant LuEStVeranlagung::FindTemplateForYear() {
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
  if (HasCurrentRow(tmpl)) text = Trimmed(tmpl.FieldByName("LuEStVeranlTmplPos").AsString());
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
      if (!pos.IsEmpty() && pos.RecordCount() >= place && place >= 1) {
        pos.SetRecNo(place);
        pos.Insert();
      } else {
        pos.Append();
      }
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
  pos.First();
  while (!pos.Eof()) {
    const int number = IntOf(pos, "LuEStVeranlPosPosId");
    if (std::find(wanted.begin(), wanted.end(), number) == wanted.end()) {
      pos.Delete();
    } else {
      pos.Next();
    }
  }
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
    if (HasCurrentRow(tmpl)) text = Trimmed(tmpl.FieldByName("LuEStVeranlTmplStruct").AsString());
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
        CDbTable& catalogue = pos.GetPosition();
        pos.SyncDetail(catalogue);
        std::string label =
            HasCurrentRow(catalogue) ? catalogue.FieldByName("LuEStPosBez").AsString() : "";
        if (pugi::xml_node op = child.child("Op"))
          label = std::string(op.child_value()) + " " + label;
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
  FieldByName("LuEStVeranlagungId").SetValue(Variant(NextKey(TableName)));
  FieldByName("LuEStVeranlagungVPGekuerzt").SetValue(Variant(0));
  FieldByName("LuEStVeranlagungGeaendert").SetValue(Variant(0));
  FieldByName("LuEStVeranlagungAutoBerech").SetValue(Variant(1));
  FieldByName("LuEStVeranlagungKinderFB").SetValue(Variant(0));
  FieldByName("LuEStVeranlagungKapPersSatz").SetValue(Variant(0));
}

void LuEStVeranlagung::DoFieldChange(TField& field) {
  CDbTable::DoFieldChange(field);
  if (!IsEditing(*this) || SearchMode) return;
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
  CDbTable::DoSyncDetails();
  if (State() != TDataSetState::dsBrowse || !HasCurrentRow(*this)) return;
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

LuEStVeranlagungPos::LuEStVeranlagungPos() {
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
  FieldByName("LuEStVeranlPosId").SetValue(Variant(NextKey(TableName)));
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
    CDbTable& detail =
        AddDetail("LuPerson", Variant("LuPersonId"), Variant("LuPersEStVeranlPersId"), "LuPerson");
    person_ = dynamic_cast<LuPerson*>(&detail);
    if (person_ == nullptr) throw EPlain("Die Klasse LuPerson ist nicht registriert.");
  }
  return *person_;
}

LuEStVeranlagung& LuPersEStVeranlagung::GetAssessment() {
  if (LuEStVeranlagung* master = MasterAssessment()) return *master;
  if (assessment_ == nullptr) {
    CDbTable& detail = AddDetail("LuEStVeranlagung", Variant("LuEStVeranlagungId"),
                                 Variant("LuPersEStVeranlVeranlId"), "LuEStVeranlagung");
    assessment_ = dynamic_cast<LuEStVeranlagung*>(&detail);
    if (assessment_ == nullptr) throw EPlain("Die Klasse LuEStVeranlagung ist nicht registriert.");
  }
  SyncDetail(*assessment_);
  return *assessment_;
}

CDbTable& LuPersEStVeranlagung::GetStructure() {
  if (!structure_) {
    structure_ = std::make_unique<CDbTable>();
    structure_->AddColumn("LuPersStructPersEStVeranlId", ftInteger, 0, 0);
    structure_->AddColumn("LuPersStructPersEStPosId", ftInteger, 0, 0);
    structure_->AddColumn("LuPersStructBez", ftString, 256, 0);
    structure_->AddColumn("LuPersStructWert", ftBCD, 16, 2);
    structure_->AddColumn("LuPersStructWertBenutzer", ftBCD, 16, 2);
    structure_->CreateDataSetFromColumns();
    structure_->FieldByName("LuPersStructWert").SetReadOnly(true);
    structure_->Rights = drEdit | drNavigate;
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
  if (!HasCurrentRow(*this)) return 0;
  LuPersEStVeranlagungPos& pos = GetPositions();
  SyncDetail(pos);
  if (!FindPersonPos(pos, GetLinkId(), position)) return 0;
  if (calc && AutoRecalc) pos.RecalcFromAssets();
  return Num(pos, "LuPersEStVeranlPosWert") + Num(pos, "LuPersEStVeranlPosWertBenutzer");
}

void LuPersEStVeranlagung::SetPosValue(int position, bool reduce, double value) {
  if (!HasCurrentRow(*this)) return;
  LuPersEStVeranlagungPos& pos = GetPositions();
  SyncDetail(pos);
  if (!FindPersonPos(pos, GetLinkId(), position)) return;
  pos.Edit();
  const double wert = reduce ? value - Num(pos, "LuPersEStVeranlPosWertBenutzer") : value;
  pos.FieldByName("LuPersEStVeranlPosWert").SetValue(Variant(wert));
  pos.Post();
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
  if (!HasCurrentRow(*this)) return;
  LuPersEStVeranlagungPos& pos = GetPositions();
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
  if (!HasCurrentRow(*this)) return;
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
    if (!pos.IsEmpty() && pos.RecordCount() >= place && place >= 1) {
      pos.SetRecNo(place);
      pos.Insert();
    } else {
      pos.Append();
    }
    pos.FieldByName("LuPersEStVeranlPosPersVeranlId").SetValue(Variant(linkId));
    pos.FieldByName("LuPersEStVeranlPosEStPosId").SetValue(Variant(number));
    pos.Post();
  }
  pos.First();
  while (!pos.Eof()) {
    const bool mine = IntOf(pos, "LuPersEStVeranlPosPersVeranlId") == linkId;
    const int number = IntOf(pos, "LuPersEStVeranlPosEStPosId");
    if (mine && std::find(wanted.begin(), wanted.end(), number) == wanted.end()) {
      pos.Delete();
    } else {
      pos.Next();
    }
  }
}

void LuPersEStVeranlagung::ClearPositions() {
  if (!HasCurrentRow(*this)) return;
  LuPersEStVeranlagungPos& pos = GetPositions();
  SyncDetail(pos);
  const int linkId = GetLinkId();
  pos.First();
  while (!pos.Eof()) {
    if (IntOf(pos, "LuPersEStVeranlPosPersVeranlId") == linkId) {
      pos.Delete();
    } else {
      pos.Next();
    }
  }
}

void LuPersEStVeranlagung::BuildStructure(pugi::xml_node personElement) {
  if (!HasCurrentRow(*this)) return;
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
      CDbTable& catalogue = pos.GetPosition();
      pos.SyncDetail(catalogue);
      std::string label =
          HasCurrentRow(catalogue) ? catalogue.FieldByName("LuEStPosBez").AsString() : "";
      if (pugi::xml_node op = child.child("Op"))
        label = std::string(op.child_value()) + " " + label;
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
  if (!structure_ || !structure_->Active() || !HasCurrentRow(*this)) return;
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
  FieldByName("LuPersEStVeranlId").SetValue(Variant(NextKey(TableName)));
}

void LuPersEStVeranlagung::DoBeforeInsert() {
  CDbTable::DoBeforeInsert();
  LuEStVeranlagung* master = MasterAssessment();
  if (master != nullptr && HasCurrentRow(*this)) master->ApplyStructureEdits();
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

LuPersEStVeranlagungPos::LuPersEStVeranlagungPos() {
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
    CDbTable& detail = AddDetail("LuPersEStVeranlagung", Variant("LuPersEStVeranlId"),
                                 Variant("LuPersEStVeranlPosPersVeranlId"), "LuPersEStVeranlagung");
    personAssessment_ = dynamic_cast<LuPersEStVeranlagung*>(&detail);
    if (personAssessment_ == nullptr) {
      throw EPlain("Die Klasse LuPersEStVeranlagung ist nicht registriert.");
    }
  }
  SyncDetail(*personAssessment_);
  return *personAssessment_;
}

LuPersEstAssetManager& LuPersEStVeranlagungPos::GetAssetManager() {
  if (!assetManager_) assetManager_ = std::make_unique<LuPersEstAssetManager>();
  return *assetManager_;
}

void LuPersEStVeranlagungPos::RecalcFromAssets() {
  if (!HasCurrentRow(*this)) return;
  LuPersEStVeranlagung& link = GetPersonAssessment();
  // During a transaction this object holds the rows of every person: the link row of this
  // position is the one to ask.
  const int linkId = IntOf(*this, "LuPersEStVeranlPosPersVeranlId");
  if (link.GetLinkId() != linkId) link.Locate("LuPersEStVeranlId", Variant(linkId));
  LuPersEstAssetManager& manager = GetAssetManager();
  manager.SetPerson(link.GetPersonId());
  const int year = link.GetAssessment().GetJahr();
  const int n = IntOf(*this, "LuPersEStVeranlPosEStPosId");
  double v = manager.GetTaxValue(n, year);
  if (v < 0) {
    CDbTable& catalogue = GetPosition();
    SyncDetail(catalogue);
    if (!HasCurrentRow(catalogue) || IntOf(catalogue, "LuEStPosArtId") != 1) v = -v;
  }
  const TField& stored = FieldByName("LuPersEStVeranlPosWert");
  if (stored.IsNull() || stored.AsFloat() != v) {
    Edit();
    FieldByName("LuPersEStVeranlPosWert").SetValue(Variant(v));
    Post();
  }
}

double LuPersEStVeranlagungPos::GetWert(bool calc) {
  if (calc) RecalcFromAssets();
  return Num(*this, "LuPersEStVeranlPosWert");
}

void LuPersEStVeranlagungPos::DoAfterInsert() {
  CDbTable::DoAfterInsert();
  FieldByName("LuPersEStVeranlPosId").SetValue(Variant(NextKey(TableName)));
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

// Restores the persons' AutoRecalc flag and the recalculation mark on every way out.
class RecalcGuard {
 public:
  RecalcGuard(LuPersEStVeranlagung& persons, bool& recalculating, double& eurToIndex,
              double& indexToEur)
      : persons_(persons),
        saved_(persons.AutoRecalc),
        recalculating_(recalculating),
        eurToIndex_(eurToIndex),
        indexToEur_(indexToEur) {
    recalculating_ = true;
    eurToIndex_ = 0;
    indexToEur_ = 0;
  }
  ~RecalcGuard() {
    persons_.AutoRecalc = saved_;
    recalculating_ = false;
    eurToIndex_ = 0;
    indexToEur_ = 0;
  }
  RecalcGuard(const RecalcGuard&) = delete;
  RecalcGuard& operator=(const RecalcGuard&) = delete;

 private:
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
    const bool started = !IsEditing(*this);
    if (started) Edit();
    AssignTemplateForYear();
    BuildStructure();
    if (started) Post();
  }
  ApplyStructureEdits();

  RecalcGuard guard(persons, recalculating_, eurToIndex_, indexToEur_);
  persons.AutoRecalc = false;
  AllPersonsPositions allPositions(persons);
  const bool calc = IntOf(*this, "LuEStVeranlagungAutoBerech") == 1;
  if (calc && persons.Active()) {
    for (persons.First(); !persons.Eof(); persons.Next()) persons.RecalcPositions();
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
      pos.Edit();
      pos.FieldByName("LuEStVeranlPosWert")
          .SetValue(Variant(p - Num(pos, "LuEStVeranlPosWertBenutzer")));
      pos.Post();
    }
    SetPosValue(18, false, 0);
  }
  const double gs = GetMarginalRate(p);

  const bool started = !IsEditing(*this);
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
  if (persons.Active()) {
    for (persons.First(); !persons.Eof(); persons.Next()) {
      s1 += persons.GetIncomeSum({1, 2, 3, 4, 5, 6, 7}, calc) + persons.GetPosValue(21, calc) -
            persons.GetPosValue(22, calc);
    }
  }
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
    for (persons.First(); !persons.Eof(); persons.Next()) {
      const double extra = persons.GetPosValue(35, false);
      if (extra <= 0) continue;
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
    }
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
  if (persons.Active()) {
    for (persons.First(); !persons.Eof(); persons.Next()) {
      const bool wages = persons.GetPosValue(4, false) > 0;
      const bool business = persons.GetPosValue(1, false) + persons.GetPosValue(2, false) +
                                persons.GetPosValue(3, false) >
                            0;
      l += Conv(!wages && business ? 2400 : 1500);
    }
  }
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
  if (persons.Active()) {
    for (persons.First(); !persons.Eof(); persons.Next()) {
      const bool wages = persons.GetPosValue(4, false) > 0;
      const bool business = persons.GetPosValue(1, false) + persons.GetPosValue(2, false) +
                                persons.GetPosValue(3, false) >
                            0;
      l += Conv(!wages && business ? 2800 : 1900);
    }
  }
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

double LuEStVeranlagung::ZoneTax(int y, double z, bool rounding) {
  double t = 0;
  switch (y) {
    case 1997:
      if (z <= 12095) return 0;
      if (z <= 55727) {
        t = z * 0.0001 - 1.2042;
        return (86.63 * t + 2590) * t;
      }
      if (z <= 120041) {
        t = z * 0.0001 - 5.5674;
        return (151.91 * t + 3346) * t + 12949;
      }
      return 0.53 * z - 22842;
    case 1998:
      if (z <= 12365) return 0;
      if (z <= 58643) {
        t = z * 0.0001 - 1.2312;
        return (91.19 * t + 2590) * t;
      }
      if (z <= 120041) {
        t = z * 0.0001 - 5.859;
        return (151.96 * t + 3434) * t + 13938;
      }
      return 0.53 * z - 22843;
    case 1999:
      if (z <= 13067) return 0;
      if (z <= 17063) {
        t = (z - 13014) * 0.0001;
        return (350.35 * t + 2390) * t;
      }
      if (z <= 66365) {
        t = (z - 17010) * 0.0001;
        return (101.31 * t + 2670) * t + 1011;
      }
      if (z <= 120041) {
        t = (z - 66312) * 0.0001;
        return (151.93 * t + 3669) * t + 16637;
      }
      return 0.53 * z - 22886;
    case 2000:
      if (z <= 13499) return 0;
      if (z <= 17459) {
        t = (z - 13446) * 0.0001;
        return (262.76 * t + 2290) * t;
      }
      if (z <= 114695) {
        t = (z - 17442) * 0.0001;
        return (133.74 * t + 2500) * t + 957;
      }
      return 0.51 * z - 20575;
    case 2001:
      if (z < 14094) return 0;
      if (z < 18090) {
        t = (z - 14040) * 0.0001;
        return (387.89 * t + 1990) * t;
      }
      if (z < 107569) {
        t = (z - 18036) * 0.0001;
        return (142.49 * t + 2300) * t + 857;
      }
      return 0.485 * z - 19299;
    case 2002:
    case 2003:
      if (z < 7236) return 0;
      if (z < 9252) {
        t = (z - 7200) * 0.0001;
        return (768.85 * t + 1990) * t;
      }
      if (z < 55008) {
        t = (z - 9216) * 0.0001;
        return (278.65 * t + 2300) * t + 432;
      }
      return 0.485 * z - 9872;
    case 2004:
      if (z < 7665) return 0;
      if (z < 12740) {
        t = (z - 7664) * 0.0001;
        return (793.1 * t + 1600) * t;
      }
      if (z < 52152) {
        t = (z - 12739) * 0.0001;
        return (265.78 * t + 2405) * t + 1016;
      }
      return 0.45 * z - 8845;
    case 2005:
    case 2006:
    case 2007:
    case 2008: {
      if (z < 7665) return 0;
      if (z < 12740) {
        t = (z - 7664) * 0.0001;
        return (883.74 * t + 1500) * t;
      }
      if (z < 52152) {
        t = (z - 12739) * 0.0001;
        return (228.74 * t + 2397) * t + 989;
      }
      if (y <= 2006 || z <= 250000) return 0.42 * z - 7914;
      const double tax = 0.45 * z - 15414;
      if (y == 2008) return tax;
      // 2007: the top rate applies to business income only in part; the relief is 3 % of the
      // excess over 250,000 euros in the share of business income.
      double relief = 0.03 * (z - 250000) * BusinessIncomeShare();
      if (rounding) relief = std::ceil(relief);
      return tax - relief;
    }
    case 2009:
      if (z < 7835) return 0;
      if (z < 13140) {
        t = (z - 7834) * 0.0001;
        return (939.68 * t + 1400) * t;
      }
      if (z < 52552) {
        t = (z - 13139) * 0.0001;
        return (228.74 * t + 2397) * t + 1007;
      }
      if (z < 250401) return 0.42 * z - 8064;
      return 0.45 * z - 15576;
    default:
      if (z < 8005) return 0;
      if (z < 13470) {
        t = (z - 8004) * 0.0001;
        return (912.17 * t + 1400) * t;
      }
      if (z < 52882) {
        t = (z - 13469) * 0.0001;
        return (228.74 * t + 2397) * t + 1038;
      }
      if (z < 250731) return 0.42 * z - 8172;
      return 0.45 * z - 15694;
  }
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

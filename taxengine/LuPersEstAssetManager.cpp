#include "taxengine/LuPersEstAssetManager.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "domain/LuGlobalFunctions.h"
#include "domain/LuPersAssets.h"
#include "domain/LuPersLaufkonten.h"
#include "domain/LuPersWertpapiere.h"
#include "domain/LuWaehrungen.h"
#include "framework/CDbObjects.h"
#include "framework/CDbReadAhead.h"
#include "framework/CStatementDefinition.h"
#include "platform/base/ScopeGuard.h"
#include "taxengine/LuRecalcGroup.h"

namespace {

// The catalogues a holding reads through its details: rows that a pass never sees change (like the
// currencies, whose rates come from the pass as well), shared by every person's holdings. A
// fund's own tax results and a property's yearly income and costs are such rows as well, below
// the fund and the property.
bool IsCurrency(const CDbTable& table) {
  // The name first: it answers for the currencies themselves without a walk of the class tree.
  return table.TableName == "LuWhrg" || dynamic_cast<const LuWhrg*>(&table) != nullptr;
}

bool IsCatalogue(const CDbTable& table) {
  static const std::set<std::string> names = {
      "LuWertpapier",          "LuWPArt",   "LuIntervall",           "LuVersArt",
      "LuVersArtZuVersRisiko", "LuGFonds",  "LuGFondsArt",           "LuGFondsStErg",
      "LuImmobilie",           "LuImmoArt", "LuImmoEinnahmeAusgabe",
  };
  return names.count(table.TableName) > 0 || IsCurrency(table);
}

// The pass cache's key of the mark that `holding`'s catalogues were read in this pass: gone with a
// new pass and whenever the pass forgets what it kept. Each holding object has its own, since an
// object of another asset manager may still stand on the catalogue rows of an earlier pass.
std::string CataloguesOfThisPassKey(const CDbTable& holding) {
  char key[64];
  std::snprintf(key, sizeof key, "asset catalogues of %p", static_cast<const void*>(&holding));
  return key;
}

// Whether `detail` is a catalogue open without rows because its master's row has no key for it
// (a policy without a kind): a catalogue's key is never NULL, so no row can come for it in any
// snapshot, and the detail may stay as it is across persons and groups instead of asking the
// server the same empty question again.
bool EmptyForNoKey(const CDbTable& detail) {
  if (detail.Relation == nullptr || detail.Relation->Master == nullptr) return false;
  if (!detail.Active() || !detail.IsEmpty() || detail.State() != TDataSetState::dsBrowse) {
    return false;
  }
  const CDbTable& master = *detail.Relation->Master;
  if (detail.Relation->Conditions.empty() || !master.Active()) return false;
  for (const auto& condition : detail.Relation->Conditions) {
    const auto& keys = detail.KeyFields;
    if (std::find(keys.begin(), keys.end(), condition->DetailField) == keys.end()) return false;
    const TField* field = master.FindField(condition->MasterField);
    if (field == nullptr || master.IsEmpty() || !field->IsNull()) return false;
  }
  return true;
}

// Closes the details under `table`, depth first, so that the holding's next opening reads them
// again: a detail whose master key is the same as in an earlier recalculation (the same person's
// other assessment) would otherwise keep the rows that one read. With `keepCatalogues` the
// catalogues stay open on the row they stand on, so that the next person's holdings that refer
// to the same row do not read it again, and so do the catalogue rows below them (a fund's tax
// results); any other detail below is closed all the same (the holdings reach them through
// getters that reopen a closed detail).
void CloseHoldingDetails(CDbTable& table, bool keepCatalogues, std::vector<const CDbTable*>& seen) {
  if (std::find(seen.begin(), seen.end(), &table) != seen.end()) return;
  seen.push_back(&table);
  for (const auto& relation : table.Relations) {
    CDbTable* detail = relation->Detail;
    // Currencies never need closing: their rows are a catalogue, and the rates come from the pass.
    if (detail == nullptr || IsCurrency(*detail)) continue;
    CloseHoldingDetails(*detail, keepCatalogues, seen);
    if (IsCatalogue(*detail) && (keepCatalogues || EmptyForNoKey(*detail))) continue;
    if (detail->Active() && detail->State() == TDataSetState::dsBrowse && !detail->InTransaction) {
      detail->Close();
    }
  }
}

// A literal of a statement or of a sub-select in its attributes: the value of its attribute, which
// the statement's own SetLiteral changes.
struct Literal {
  CStmt* Stmt;
  const CStmtAttribute* Attribute;
};

// The literals of `stmt` and of the sub-selects in its attributes, in the order of its
// attributes: where a holding's restriction keeps the person it compares with.
void CollectLiterals(CStmt& stmt, std::vector<Literal>& out) {
  for (const auto& attr : stmt.Attributes) {
    for (const auto& item : attr->Items) {
      if (item->ItemType == itValue && item == attr->Items.front()) {
        out.push_back({&stmt, attr.get()});
      }
      if (item->SubStmt) CollectLiterals(*item->SubStmt, out);
    }
  }
}

// Whether the holding has a catch-up step that may write: the running accounts and the
// securities' savings plans.
bool CatchesUp(const CDbTable& holding) {
  return dynamic_cast<const LuPersLaufkonto*>(&holding) != nullptr ||
         dynamic_cast<const LuPersWertpapier*>(&holding) != nullptr;
}

const Variant& ValueOf(const Literal& literal) { return literal.Attribute->Items.front()->Value; }

bool SameLiteral(const Variant& a, const Variant& b) { return a.Type() == b.Type() && a == b; }

}  // namespace

std::vector<LuPersEstAssetManager::PersonLiteral> LuPersEstAssetManager::FindPersonLiterals(
    LuPersAssetBasis& holding, int personId) {
  CStmt& stmt = *holding.Stmt;
  holding.RestrictToPerson(personId, false);
  const std::string wanted = stmt.GetSQL();
  std::vector<Literal> literals;
  CollectLiterals(stmt, literals);
  std::vector<Variant> values;
  values.reserve(literals.size());
  for (const Literal& literal : literals) values.push_back(ValueOf(literal));
  // The same restriction built for another person: what changed with the person holds it.
  const int other = personId == std::numeric_limits<int>::max() ? personId - 1 : personId + 1;
  holding.RestrictToPerson(other, false);
  literals.clear();
  CollectLiterals(stmt, literals);
  std::vector<PersonLiteral> found;
  bool apart = literals.size() == values.size();
  for (size_t i = 0; apart && i < literals.size(); ++i) {
    const Variant& now = ValueOf(literals[i]);
    if (SameLiteral(values[i], Variant(personId)) && SameLiteral(now, Variant(other))) {
      found.push_back({literals[i].Stmt, literals[i].Attribute->Name});
    } else {
      apart = SameLiteral(values[i], now);
    }
  }
  for (const PersonLiteral& literal : found) {
    literal.Stmt->SetLiteral(literal.Name, Variant(personId));
  }
  if (apart && !found.empty() && stmt.GetSQL() == wanted) return found;
  holding.RestrictToPerson(personId, false);
  return {};
}

const std::vector<std::string>& LuPersEstAssetManager::KindClassNames() {
  static const std::vector<std::string> names = {
      "LuPersWertpapier", "LuPersBankanlage", "LuPersBSV",     "LuPersVersicherung",
      "LuPersGFonds",     "LuPersImmobilie",  "LuPersEASonst",
  };
  return names;
}

LuPersEstAssetManager::LuPersEstAssetManager() {
  for (const std::string& name : KindClassNames()) {
    Kind kind;
    kind.Object = CreateDbTableByClassName(name);
    kind.Asset = dynamic_cast<LuPersAssetBasis*>(kind.Object.get());
    if (kind.Object) kind.CataloguesKey = CataloguesOfThisPassKey(*kind.Object);
    if (kind.Asset != nullptr) {
      kind.Asset->GetTaxPositions(kind.Positions);
      kind.Asset->SetTaxValuesOnly(true);
    }
    kinds_.push_back(std::move(kind));
  }
}

void LuPersEstAssetManager::PrepareKind(Kind& kind, int personId) {
  // Within one pass the catalogues read for an earlier person stay; outside a pass, or once the
  // pass has forgotten what it kept, they are read anew.
  Variant mark;
  const bool keepCatalogues = LuPassCache::Find(kind.CataloguesKey, mark);
  closedSeen_.clear();
  CloseHoldingDetails(*kind.Object, keepCatalogues, closedSeen_);
  if (!keepCatalogues) LuPassCache::Keep(kind.CataloguesKey, Variant(1));
  // The columns stay in the statement from one person to the next.
  if (!kind.ColumnsAdded) {
    kind.Asset->AddAllFieldsToStmt(true);
    kind.ColumnsAdded = true;
  }
  RestrictKind(kind, personId);
  kind.PreparedFor = personId;
}

void LuPersEstAssetManager::RestrictKind(Kind& kind, int personId) {
  // Only the statement changes: what else a holding's RestrictToPerson marks (a securities
  // holding's shown current state) is never read from an object that serves the tax values.
  if (kind.RestrictedTo == personId) return;
  if (!kind.PersonLiterals.empty()) {
    for (const PersonLiteral& literal : kind.PersonLiterals) {
      literal.Stmt->SetLiteral(literal.Name, Variant(personId));
    }
  } else if (!kind.PersonLiteralsSought) {
    kind.PersonLiteralsSought = true;
    kind.PersonLiterals = FindPersonLiterals(*kind.Asset, personId);
  } else {
    kind.Asset->RestrictToPerson(personId, false);
  }
  kind.RestrictedTo = personId;
}

void LuPersEstAssetManager::ReadKindsAhead() {
  readAheadThisRound_ = true;
  const uint64_t group = GroupNow();
  // The others of the group: read with the person as long as no write of the group dropped rows.
  std::vector<int> others;
  if (group != 0 && spoiledGroup_ != group) {
    for (int person : group_->Persons()) {
      if (person > 0 && person != personId_ &&
          std::find(others.begin(), others.end(), person) == others.end()) {
        others.push_back(person);
      }
    }
  }
  bool inBatch = group != 0 && batchGroup_ == group && batchPersons_.count(personId_) > 0;
  if (!inBatch && !others.empty() && caughtUpGroup_ != group && group_->Starts() == 1 &&
      !group_->ClaimedPersons().empty()) {
    inBatch = CatchUpGroupAhead(others, group);
  }
  std::vector<CDbTable*> roots;
  for (Kind& kind : kinds_) {
    if (kind.Asset == nullptr) continue;
    if (kind.OpenedThisRound && kind.Asset->OpenedPersonId() == personId_) continue;
    // The run ahead prepared every kind for this person already.
    if (kind.PreparedFor != personId_) PrepareKind(kind, personId_);
    roots.push_back(kind.Object.get());
  }
  // In a group the first person's read brought the rows of the others as well: while they stand
  // (CDbReadAhead drops them at a write that may touch them) the kinds open from memory.
  if (inBatch && readAhead_ && readAhead_->Holds()) return;
  // A write of the group dropped rows read for the others (a catch-up that did not run ahead
  // wrote its postings): from then on each person's kinds are read alone, once, and not the
  // whole group again for every person whose catch-up writes.
  if (inBatch) {
    spoiledGroup_ = group;
    others.clear();
  }
  ReadGroup(roots, others, group);
}

void LuPersEstAssetManager::ReadGroup(const std::vector<CDbTable*>& roots,
                                      const std::vector<int>& others, uint64_t group) {
  if (!readAhead_) readAhead_ = std::make_unique<CDbReadAhead>();
  const auto variant = [this, &others](CDbTable& root, size_t j) {
    for (Kind& kind : kinds_) {
      if (kind.Object.get() != &root) continue;
      // Back to the person this round is for once the others are set.
      RestrictKind(kind, j <= others.size() ? others[j - 1] : personId_);
      return j <= others.size();
    }
    return false;
  };
  // The currencies and their rates come from the pass; they are not read with the holdings.
  readAhead_->Read(
      roots, [](const CDbTable& table) { return !IsCurrency(table); },
      others.empty() ? std::function<bool(CDbTable&, size_t)>() : variant);
  batchGroup_ = group;
  batchPersons_.clear();
  batchPersons_.insert(personId_);
  batchPersons_.insert(others.begin(), others.end());
}

bool LuPersEstAssetManager::CatchUpGroupAhead(const std::vector<int>& others, uint64_t group) {
  caughtUpGroup_ = group;
  caughtUpPersons_.clear();
  // Only the claimed persons: another's holdings may be another session's to change, and an
  // assessment not recalculated here catches up nothing now either.
  const std::vector<int>& claimed = group_->ClaimedPersons();
  std::vector<int> persons{personId_};
  for (int person : others) {
    if (std::find(claimed.begin(), claimed.end(), person) != claimed.end()) {
      persons.push_back(person);
    }
  }
  // The group's read, as it would be without running ahead: the catch-ups of every person open
  // from it. Their postings and the holdings' next dates are kept and written together after the
  // last of them (one statement per table, LuLaufkontoGroupWrites), so that no catch-up's write
  // drops the rows read for the persons after it; when none wrote, the read serves the group
  // still. The keys of the group's postings are drawn as one block per table.
  LuLaufkontoGroupWrites kept;
  const auto keepWrites = [this](LuLaufkontoGroupWrites* writes) {
    for (Kind& kind : kinds_) {
      if (auto* account = dynamic_cast<LuPersLaufkonto*>(kind.Object.get())) {
        account->KeepWritesIn(writes);
      }
    }
  };
  keepWrites(&kept);
  TScopeExit writeOwn([&keepWrites] { keepWrites(nullptr); });
  LuExpectCatchUps(static_cast<int>(persons.size()));
  std::vector<CDbTable*> roots;
  for (Kind& kind : kinds_) {
    if (kind.Asset == nullptr) continue;
    PrepareKind(kind, personId_);
    roots.push_back(kind.Object.get());
  }
  ReadGroup(roots, others, group);
  bool groupReadHolds = true;
  bool personsRowsHeld = true;  // the read holds the rows of the person next in turn
  for (int person : persons) {
    // A catch-up before wrote to a table of the kinds' statements: the person's rows of the kinds
    // that catch up are read again, in one statement (the group's read is gone then).
    if (!personsRowsHeld || CatchUpKindSpoiled()) {
      roots.clear();
      for (Kind& kind : kinds_) {
        if (kind.Asset == nullptr || !CatchesUp(*kind.Object)) continue;
        PrepareKind(kind, person);
        roots.push_back(kind.Object.get());
      }
      readAhead_->Read(roots, [](const CDbTable& table) { return !IsCurrency(table); });
      groupReadHolds = false;
      personsRowsHeld = false;
    }
    for (Kind& kind : kinds_) {
      if (kind.Asset == nullptr || !CatchesUp(*kind.Object)) continue;
      try {
        if (kind.PreparedFor != person) PrepareKind(kind, person);
        RestrictKind(kind, person);
        kind.Asset->OpenRestrictedTo(person);
        kind.Asset->CatchUp();
      } catch (...) {
        // Another person's failure is not this recalculation's: the group begins again and
        // each person catches up at its own opening, its failure its own.
        if (person != personId_) group_->NoteCatchUpAheadFailed();
        throw;
      }
      kind.PreparedFor = 0;
      // The person this round is for keeps its kinds open; the others open theirs again in their
      // own rounds.
      kind.OpenedThisRound = person == personId_;
      kind.ValuesYear = 0;
    }
    caughtUpPersons_.insert(person);
    // Nothing written for the round's own person: the group is most likely up to date (a steady
    // pass), and opening every other person's holdings here would cost each of them an open of
    // every kind that catches up. They catch up at their own opening, as without running ahead;
    // a write that does come there drops only the rows of the tables it wrote.
    if (person == personId_ && kept.Empty() && readAhead_->Holds() && !CatchUpKindSpoiled()) break;
  }
  // The kept writes travel with the group's read that follows (it sends held statements first,
  // and sees them); their failure reaches that read with the server's error number.
  if (!kept.Empty()) {
    kept.Send();
    groupReadHolds = false;
  }
  if (groupReadHolds && readAhead_->Holds()) return true;
  // The group's read again: it sees the rows the catch-ups wrote.
  batchGroup_ = 0;
  batchPersons_.clear();
  return false;
}

bool LuPersEstAssetManager::CatchUpKindSpoiled() {
  for (Kind& kind : kinds_) {
    if (kind.Asset != nullptr && CatchesUp(*kind.Object) && readAhead_->Spoiled(*kind.Object)) {
      return true;
    }
  }
  return false;
}

bool LuPersEstAssetManager::CaughtUpAhead(int personId) {
  return caughtUpGroup_ != 0 && caughtUpGroup_ == GroupNow() &&
         caughtUpPersons_.count(personId) > 0;
}

LuPersEstAssetManager::~LuPersEstAssetManager() {
  for (Kind& kind : kinds_) {
    if (kind.Object) FreeDbTable(kind.Object);
  }
}

void LuPersEstAssetManager::JoinGroup(const LuRecalcGroup* group) {
  group_ = group;
  groupStarts_ = group != nullptr ? group->Starts() : 0;
  ++groupsSeen_;
}

uint64_t LuPersEstAssetManager::GroupNow() {
  if (group_ == nullptr) return 0;
  // Begun again after a rollback: what was read for it before is gone with the rollback.
  if (group_->Starts() != groupStarts_) {
    groupStarts_ = group_->Starts();
    ++groupsSeen_;
  }
  return groupsSeen_;
}

void LuPersEstAssetManager::StartRound() {
  readAheadThisRound_ = false;
  // The group's read stays for its other persons.
  const uint64_t group = GroupNow();
  if (readAhead_ && (group == 0 || batchGroup_ != group)) readAhead_->Forget();
  for (Kind& kind : kinds_) {
    kind.OpenedThisRound = false;
    kind.PreparedFor = 0;
    kind.ValuesYear = 0;
  }
  roundGroup_ = group;
}

void LuPersEstAssetManager::SetPerson(int personId) {
  if (personId == 0) {
    // In the group the round began in, the kinds wait for the person's next round.
    const uint64_t group = GroupNow();
    if (group != 0 && roundGroup_ == group && personId_ != 0) {
      keptPerson_ = personId_;
    } else {
      keptPerson_ = 0;
      StartRound();
    }
    personId_ = 0;
    return;
  }
  if (keptPerson_ != 0 && (keptPerson_ != personId || roundGroup_ != GroupNow())) StartRound();
  keptPerson_ = 0;
  personId_ = personId;
}

double LuPersEstAssetManager::GetTaxValue(int position, int year) {
  double sum = 0;
  if (position < 0 || position >= static_cast<int>(LuTaxPositionSet().size())) return sum;
  for (Kind& kind : kinds_) {
    if (kind.Asset == nullptr) continue;
    if (!kind.Positions.test(static_cast<size_t>(position))) continue;
    if (personId_ <= 0) {
      // No person: the kind answers from whatever rows it holds, asked anew each time.
      sum += kind.Asset->GetTaxValue(position, year);
      continue;
    }
    if (!kind.OpenedThisRound || kind.Asset->OpenedPersonId() != personId_) {
      // A catch-up of a kind opened before wrote to tables this kind's rows were read from: the
      // kinds still to open are read again in one statement rather than detail by detail.
      if (!readAheadThisRound_ || (readAhead_ && readAhead_->Spoiled(*kind.Object))) {
        ReadKindsAhead();
      }
      // A kind the read-ahead prepared opens with the statement its rows were read for.
      if (kind.PreparedFor != personId_) PrepareKind(kind, personId_);
      kind.PreparedFor = 0;
      // The read-ahead leaves the statement restricted to this person; should it not have asked
      // for every variant, the person's value is set here.
      RestrictKind(kind, personId_);
      kind.Asset->OpenRestrictedTo(personId_);
      // What the holdings generate themselves is brought up to date before anything is read:
      // its rows and marks join the recalculation's transaction, and the reading writes nothing.
      if (!CaughtUpAhead(personId_)) kind.Asset->CatchUp();
      kind.OpenedThisRound = true;
      kind.ValuesYear = 0;
    }
    if (kind.ValuesYear != year || year == 0) {
      kind.Values.fill(0);
      kind.Asset->GetTaxValues(kind.Positions, year, kind.Values);
      kind.ValuesYear = year;
    }
    sum += kind.Values[static_cast<size_t>(position)];
  }
  return sum;
}

// The client base: persons and companies (LuPerson) and what hangs off them.
//
// A person computes its display names, hides the persons of other advisers from an employee when
// option PrmRestrictToUser is on, keeps a yearly birthday follow-up for its adviser (option
// PrmGebTagIstWVL) and, whatever the options say, marks its income-tax assessments for the
// recalculation service when it is deleted, archived or unarchived; the assessments that nobody
// else shares are deleted with the person.
//
// Its companions: addresses (LuPersAdr) and communication entries (LuPersKomm) with one standard
// row among the rows an object has loaded; identity documents (LuPersIdent) with a follow-up before
// they expire; accounts (LuPersKto), the base of the holdings' account classes; classification
// characteristics (LuPersOrdMrkml); relations between two persons (LuPersBez), stored once and read
// from both sides; and typed other data (LuPersSonst), whose values are kept as one XML text.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/CDbObjects.h"
#include "platform/base/DateTime.h"

class LuBenutzerWVL;
class LuPersBez;

class LuPerson : public CDbTable {
 public:
  LuPerson();
  ~LuPerson() override;

  // LuPersonGebTag of the current row; 0 when it is Null.
  TDateTime GetGebTag();
  // The latest anniversary of the birth date that is not after today (a birthday on 29 February
  // falls on the latest 29 February); 0 without a current row or birth date.
  TDateTime GetLastBirthday();

  // The owned objects, created on first use: the title and salutation lookups, the birthday
  // follow-up (related by person and adviser, kind 1), the spouse relations (a detail: the
  // relations seen from this person whose other side has the marriage type of option
  // PrmBezTypEhe) and the assessments object the delete hooks work with.
  CDbTable& GetTitel();
  CDbTable& GetAnrede();
  LuBenutzerWVL& GetBirthdayFollowUp();
  LuPersBez& GetEheBez();
  CDbTable& GetAssessments();

 protected:
  void DoAfterInsert() override;
  void DoCalcFields() override;
  void DoAfterEdit() override;
  void DoBeforePost() override;
  void DoAfterPost() override;
  void DoBeforeDelete() override;
  void DoAfterDelete() override;
  void DoBeforeArchive() override;
  void DoStartTransaction() override;
  void DoBeforeCommit() override;

 private:
  void UpdateBirthdayFollowUp();
  // Marks the assessments: inside the object's client-side transaction with its commit, else
  // with the delete or at once.
  void MarkAssessments(const std::vector<int>& assessmentIds);

  std::unique_ptr<CDbTable> titel_;
  std::unique_ptr<CDbTable> anrede_;
  std::unique_ptr<LuBenutzerWVL> birthday_;
  std::unique_ptr<CDbTable> assessments_;
  LuPersBez* eheBez_ = nullptr;  // owned through Details
  bool birthdayFlag_ = false;
  // The assessments to mark when the running client-side transaction commits.
  std::vector<int> pendingMarks_;
};

// Addresses of a person; one standard address among the loaded rows.
class LuPersAdr : public CDbTable {
 public:
  LuPersAdr();

 protected:
  void DoAfterInsert() override;
  void DoAfterPost() override;
};

// Communication entries of a person; one standard entry among the loaded rows.
class LuPersKomm : public CDbTable {
 public:
  LuPersKomm();

 protected:
  void DoAfterInsert() override;
  void DoAfterPost() override;
};

// Identity documents. With option PrmWVLAusweisEnde on, posting a changed document creates or
// updates a follow-up (kind 5, once) for the person's adviser PrmWVAusweisDays days before the
// document expires; inside a transaction the follow-ups wait for the commit.
class LuPersIdent : public CDbTable {
 public:
  LuPersIdent();

  // The person: the master when this object is a person's detail, else an own detail.
  LuPerson& GetPerson();
  // The document kind (LuAusweisArt), a detail.
  CDbTable& GetArt();
  // Creates or updates the expiry follow-up of the current document.
  void UpdateExpiryFollowUp();

  void StartTransaction() override;
  void Commit() override;
  void Rollback() override;

  // The keys (as decimal text) of the documents whose follow-up waits for the commit.
  const std::vector<std::string>& PendingKeys() const { return pending_; }

 protected:
  void DoAfterInsert() override;
  void DoBeforePost() override;
  void DoAfterPost() override;

 private:
  bool expiryFlag_ = false;
  int leadDays_ = 0;
  bool modified_ = false;
  std::vector<std::string> pending_;
  LuPerson* person_ = nullptr;  // owned through Details (or the master)
  CDbTable* art_ = nullptr;     // owned through Details
};

// Accounts of a person; the holdings' account classes bind to the same table restricted to one
// account type.
class LuPersKto : public CDbTable {
 public:
  LuPersKto();
  ~LuPersKto() override;

  int GetPersId() const;
  std::string GetNr() const;
  // The opening date; 0 when it is Null.
  TDateTime GetEroeffnung() const;
  int GetFremd() const;
  void SetTypId(int typId);
  // The bank lookup (LuBank by LuBankId = LuPersKtoBLZ), created on first use.
  CDbTable& GetBank();

 protected:
  void DoAfterInsert() override;

 private:
  std::unique_ptr<CDbTable> bank_;
};

// Classification characteristics assigned to a person.
class LuPersOrdMrkml : public CDbTable {
 public:
  LuPersOrdMrkml();

 protected:
  void DoAfterInsert() override;
};

// Relations between persons. A relation is stored once, but every stored row is read once as it
// is and once with its sides swapped, so the relations of a person are the rows whose first person
// is that person. The object writes nothing itself: an owned writer on table LuPersBez stores
// inserts, edits and deletes; an edit from the second person's side is stored in that side's
// orientation, which describes the same relation.
class LuPersBez : public CDbTable {
 public:
  LuPersBez();
  ~LuPersBez() override;

  int GetPersId2() const;
  void RestrictWriterToCurrentRow();
  void RestrictWriterToLoadedRows();
  CDbTable& GetWriter() { return *writer_; }

  void StartTransaction() override;
  void Commit() override;
  void Rollback() override;

 protected:
  void DoAfterInsert() override;
  void DoBeforePost() override;
  void DoBeforeDelete() override;
  void DoSyncDetails() override;
  void DoCalcFields() override;
  void DoStartTransaction() override;
  void DoBeforeCommit() override;

 private:
  bool WriterOnCurrentRow();
  // The persons of the current row when it is a marriage (either side of the type of option
  // PrmBezTypEhe), with `withOld` also those of its values before the edit; none else.
  std::vector<int> MarriedPersons(bool withOld);
  // Runs the writer's `write` and marks the assessments of `married` with it: in one server
  // transaction, or inside the client-side transaction at its commit.
  void WriteWithMarks(const std::vector<int>& married, const std::function<void()>& write);

  std::unique_ptr<CDbTable> writer_;
  std::unique_ptr<LuPerson> person2_;
  // The persons whose assessments the running client-side transaction marks at its commit.
  std::vector<int> pendingMarks_;
};

// Typed other data of a person: the record type (LuSonstTyp) names the columns, the values are
// one XML text in LuPersSonstDaten, offered as a one-row in-memory table with a text column per
// name and written back as XML when the row is posted.
class LuPersSonst : public CDbTable {
 public:
  LuPersSonst();
  ~LuPersSonst() override;

  // The in-memory fields table, created on first use.
  CDbTable& GetFields();
  // Rebuilds the fields table's columns from the record type and its row from the XML.
  void RebuildFields();
  // The XML of the fields table's row; empty when it has none.
  std::string BuildXml();

 protected:
  void DoAfterInsert() override;
  void DoBeforePost() override;
  void DoFieldChange(TField& field) override;
  void DoSyncDetails() override;

 private:
  std::unique_ptr<CDbTable> fields_;
  bool fieldsDefined_ = false;
};

// Registers LuPerson, LuPersAdr, LuPersKomm, LuPersIdent, LuPersKto, LuPersOrdMrkml, LuPersBez and
// LuPersSonst by class name, in this order (also done when the unit is loaded).
void LuPersonenRegisterClasses();

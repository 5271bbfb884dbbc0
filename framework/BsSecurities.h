// The users of the application and the tables of the rights model.
//
// `BsUser` is the table object of table BsUser: the login reads a user's stored password through
// it, the application manager keeps one instance loaded with the logged-in user and takes the
// current user's id from it. Passwords are stored as ScrambleString(password, true) produces them;
// a new user's key is the highest existing BsUserId plus 1 and its login must not exist yet.
// Another process may insert a user between that read and the INSERT: a post that the database
// refuses for a duplicate key is tried again with the next id (and the login checked again).
// `BsAuthRole` and `BsAuthKey` bind the role and key tables and add nothing.
//
// The unit registers the three classes by class name when it is loaded.
#pragma once

#include <string>

#include "framework/CDbObjects.h"

class BsUser : public CDbTable {
 public:
  // Binds table BsUser and adds the calculated column BsUserConcatedName ("Name, Firstname").
  BsUser();

  // Restricts the object to the rows with this login (with `onlyActive` also BsUserActive = 1)
  // and reopens it.
  void SelectByLogin(const std::string& login, bool onlyActive);
  // `password` := the stored (scrambled) password of the active user with this login; empty when
  // there is none. Loads that user's row into the object.
  void GetPasswordByLogin(const std::string& login, std::string& password);

  // Accessors of the current row; 0 or empty text when the object holds no row.
  int GetId() const;
  std::string GetLogin() const;
  std::string GetName() const;
  std::string GetFirstname() const;
  std::string GetPassword() const;
  int GetEmployee() const;
  void SetId(int id);
  void SetPassword(const std::string& password);
  void SetActive(int active);
  void SetEmployee(int employee);

  // Whether BsUserPassword was changed since the edit began (false after construction and post).
  bool PasswordChanged() const { return passwordChanged_; }

  // A new row whose INSERT fails on a duplicate key is posted again with the id after the one
  // refused, one chosen as a deadlock victim (outside a server transaction) again as it is, up to
  // kIdAttempts times in all; every other failure reaches the caller at once.
  void Post() override;
  static constexpr int kIdAttempts = 100;

 protected:
  void DoAfterInsert() override;
  void DoAfterEdit() override;
  void DoAfterPost() override;
  void DoAfterCancel() override;
  void DoBeforePost() override;
  void DoFieldChange(TField& field) override;
  void DoCalcFields() override;

 private:
  bool HasRow() const;
  std::string Text(const char* fieldName) const;
  int Number(const char* fieldName) const;

  bool passwordChanged_ = false;
  // The scrambled text this object wrote into BsUserPassword during a post that then failed: a
  // second post of the same row must not scramble it again.
  std::string scrambledPending_;
  bool hasScrambledPending_ = false;
  // The lowest id the new row may take: past the ids refused as duplicates (a read inside a
  // server transaction may keep seeing the old highest id).
  int nextIdAtLeast_ = 0;
};

class BsAuthRole : public CDbTable {
 public:
  BsAuthRole();
};

class BsAuthKey : public CDbTable {
 public:
  BsAuthKey();
};

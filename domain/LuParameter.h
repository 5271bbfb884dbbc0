// The options of the application: table LuParam and its reader LuGetParam.
//
// An option is a row of name and value text, either global (LuParamMitarbId Null) or for one
// user. A user's row beats the global row of the same name; an option whose value is Null or the
// empty text counts as unset (off, 0), whatever type its key is read as. Nothing is cached outside
// a pass: every read creates a table object and runs its own SELECT, so a changed option holds at
// once. While a LuPassCache is open (LuGlobalFunctions.h) each option is read once per pass, and
// an option written by this process makes the pass forget what it kept.
//
// A row may name a lookup table (LuParamLkpObj) with the column that holds the value
// (LuParamLkpAttr) and the column that holds its label (LuParamLkpRslt); the calculated column
// LuParamWertBez shows that label. These names come from data and go into SQL as identifiers, so
// only plain identifiers are used; any other name gives an empty label and a trace entry.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>

#include "framework/CDbObjects.h"
#include "platform/base/Variant.h"

class LuParam : public CDbTable {
 public:
  // Binds table LuParam and adds the calculated label LuParamWertBez (text of 50).
  LuParam();
  ~LuParam() override;

  // The value text of option `name` for user `userId` (0: nobody logged in, the global rows):
  // the user's row when there is one, else the first row the SELECT returns; Null when no row
  // matches, and always Null while the object edits or inserts a row.
  Variant ReadValue(const std::string& name, int userId);
  // The label of the current row's value from its lookup table; empty when the row names no
  // complete lookup, the names are no plain identifiers, or the value is not found there.
  std::string GetValueLabel();
  // Writes the edited row's values into the row of the same option for its new user (created
  // for a user that has none yet); used when an edit moves an option to another user.
  void CopyToUserRow();

 protected:
  void DoAfterEdit() override;
  void DoFieldValidate(TField& field) override;
  void DoBeforePost() override;
  void DoAfterPost() override;
  void DoAfterDelete() override;
  void DoAfterCommit() override;
  void DoCalcFields() override;

 private:
  // The lookup table object of an option, created on first use; nullptr when the row's names
  // cannot be used (traced once per option name).
  CDbTable* LookupTable(const std::string& optionName, const std::string& tableName,
                        const std::string& attr, const std::string& result);

  int editUserId_ = 0;
  std::map<std::string, std::unique_ptr<CDbTable>> lookups_;
  std::set<std::string> rejectedLookups_;
};

// Creates an LuParam, reads the option and frees the object again.
Variant LuGetParam(const std::string& name, int userId);

// The readers' side: the option for the current user (CAppManager::GetCurrentUserId), with Null
// and the empty text both counting as unset. A value text that does not convert to the type it
// is read as raises the platform's conversion error (EConvertError).
bool LuParamIsSet(const Variant& value);
// The option's text; empty when unset.
std::string LuGetParamText(const std::string& name);
// The option as a boolean; false when unset.
bool LuGetParamBool(const std::string& name);
// The option as an integer; 0 when unset.
int LuGetParamInt(const std::string& name);
// The option as a float; 0 when unset.
double LuGetParamFloat(const std::string& name);

// Registers LuParam by class name (also done when the unit is loaded; repeating it is harmless).
void LuParameterRegisterClasses();

// A table class that writes down the field changes its hook hears, for the tests that check
// which changes a read, a walk or a write reports.
#pragma once

#include <string>
#include <vector>

#include "framework/CDbObjects.h"

// `Table` with every field change its DoFieldChange hears as "name=value", in order.
template <class Table>
class FieldChangeLog : public Table {
 public:
  std::vector<std::string> Changes;

 protected:
  void DoFieldChange(TField& field) override {
    Table::DoFieldChange(field);
    Changes.push_back(field.FieldName() + "=" + field.AsString());
  }
};

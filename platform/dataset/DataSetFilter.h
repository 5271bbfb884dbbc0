// The filter expressions of the data set (DataSet.h gives the language).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/base/Variant.h"

class TFilterExpression {
 public:
  // Resolves a field name to the row's value; false when there is no such field.
  using Resolver = std::function<bool(std::string_view name, Variant& value)>;

  // EDatabaseError with the position when the text does not parse.
  explicit TFilterExpression(std::string_view text);
  ~TFilterExpression();
  TFilterExpression(const TFilterExpression&) = delete;
  TFilterExpression& operator=(const TFilterExpression&) = delete;

  // EDatabaseError "Feld 'X' nicht gefunden" for an unknown field name.
  bool Evaluate(const Resolver& resolve, bool caseInsensitive) const;

  struct Node;

 private:
  std::unique_ptr<Node> root_;
};

/*
 * Parses a filter text once into a tree of nodes and then evaluates that tree against one row at a
 * time. Tokenize turns the text into tokens and always ends the list with an End token. Parser
 * builds the tree by recursive descent: OR binds loosest, then AND, then NOT, then comparisons.
 * Eval walks the tree and fetches field values through the caller's Resolver on every evaluation,
 * so one parsed expression can be tested against any number of rows. Syntax errors come up while
 * parsing, and unknown fields come up while evaluating; both are raised as EDatabaseError.
 */
#include "platform/dataset/DataSetFilter.h"

#include <cctype>
#include <charconv>
#include <cstdint>
#include <vector>

#include "platform/base/Exceptions.h"
#include "platform/base/SameName.h"

namespace {

// Token kinds. Keywords get their own kinds, so the parser never compares keyword text.
enum class Tok {
  End,
  Name,
  String,
  Number,
  LParen,
  RParen,
  Op,
  And,
  Or,
  Not,
  Null,
  True,
  False,
  Is
};

// Pos is the byte offset of the token's first character; SyntaxError reports it as a 1-based
// position.
struct Token {
  Tok Kind = Tok::End;
  std::string Text;
  size_t Pos = 0;
};

// Never returns. The message always carries the whole filter text after the 1-based position.
[[noreturn]] void SyntaxError(std::string_view text, size_t pos) {
  throw EDatabaseError("Fehler im Filterausdruck an Position " + std::to_string(pos + 1) + ": " +
                       std::string(text));
}

// Skips white space between tokens and stops at the first character no branch accepts. An empty or
// blank text yields only the End token.
std::vector<Token> Tokenize(std::string_view s) {
  std::vector<Token> out;
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (std::isspace(c)) {
      ++i;
      continue;
    }
    Token t;
    t.Pos = i;
    if (c == '(') {
      t.Kind = Tok::LParen;
      ++i;
    } else if (c == ')') {
      t.Kind = Tok::RParen;
      ++i;
    } else if (c == '\'') {
      t.Kind = Tok::String;
      ++i;
      for (;;) {
        if (i >= s.size()) SyntaxError(s, t.Pos);
        if (s[i] == '\'') {
          // A doubled quote inside a string stands for one quote, so 'O''Brien' gives the text
          // O'Brien. A string without its closing quote fails at the string's own start.
          if (i + 1 < s.size() && s[i + 1] == '\'') {
            t.Text += '\'';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        t.Text += s[i++];
      }
    } else if (c == '<' || c == '>' || c == '=') {
      // Longest match over at most two characters: <>, <= and >= become one token. A sequence like
      // =< gives = and then <, and the parser rejects the second operator.
      t.Kind = Tok::Op;
      t.Text = s[i++];
      if (i < s.size() &&
          ((t.Text == "<" && (s[i] == '>' || s[i] == '=')) || (t.Text == ">" && s[i] == '='))) {
        t.Text += s[i++];
      }
    } else if (std::isdigit(c) || ((c == '-' || c == '.') && i + 1 < s.size() &&
                                   std::isdigit(static_cast<unsigned char>(s[i + 1])))) {
      // A minus or point starts a number only when a digit follows, so -3 and .5 are numbers and a
      // lone minus is an error. Digits and points are taken without checking how many points there
      // are; NumberLiteral sorts that out.
      t.Kind = Tok::Number;
      t.Text += s[i++];
      while (i < s.size() && (std::isdigit(static_cast<unsigned char>(s[i])) || s[i] == '.'))
        t.Text += s[i++];
    } else if (c == '[') {
      // A bracketed name may hold spaces or keywords: [Order Date] or [AND] stays a Name and is
      // never turned into a keyword.
      t.Kind = Tok::Name;
      ++i;
      while (i < s.size() && s[i] != ']') t.Text += s[i++];
      if (i >= s.size()) SyntaxError(s, t.Pos);
      ++i;
    } else if (std::isalpha(c) || c == '_' || c >= 0x80) {
      // Bytes from 0x80 count as letters, so names written in UTF-8 are taken whole.
      while (i < s.size()) {
        unsigned char d = static_cast<unsigned char>(s[i]);
        if (!(std::isalnum(d) || d == '_' || d >= 0x80)) break;
        t.Text += s[i++];
      }
      t.Kind = Tok::Name;
      // Only bare words are matched against the keywords, through SameName.
      if (SameName(t.Text, "AND"))
        t.Kind = Tok::And;
      else if (SameName(t.Text, "OR"))
        t.Kind = Tok::Or;
      else if (SameName(t.Text, "NOT"))
        t.Kind = Tok::Not;
      else if (SameName(t.Text, "NULL"))
        t.Kind = Tok::Null;
      else if (SameName(t.Text, "TRUE"))
        t.Kind = Tok::True;
      else if (SameName(t.Text, "FALSE"))
        t.Kind = Tok::False;
      else if (SameName(t.Text, "IS"))
        t.Kind = Tok::Is;
    } else {
      SyntaxError(s, i);
    }
    out.push_back(std::move(t));
  }
  // The End token lets Peek read past the last real token without a bounds check.
  Token end;
  end.Pos = s.size();
  out.push_back(end);
  return out;
}

}  // namespace

// K selects which members count: Op, A and B for Compare; A alone for Not; Name for FieldRef;
// Value for Literal. A default Node is a Literal, which ParseOperand relies on for strings,
// numbers and Booleans.
struct TFilterExpression::Node {
  enum Kind { And, Or, Not, Compare, FieldRef, Literal, NullLit } K = Literal;
  std::string Op;  // comparison operator
  std::string Name;
  Variant Value;
  std::unique_ptr<Node> A, B;
};

namespace {

using Node = TFilterExpression::Node;

// Reads the token list from left to right. Take is only reached on the End token where a syntax
// error follows at once, so pos_ never runs past the vector.
class Parser {
 public:
  Parser(std::string_view text) : text_(text), toks_(Tokenize(text)) {}

  // A well-formed prefix followed by anything else still fails. For example, (A = 1) = TRUE fails
  // at the second =.
  std::unique_ptr<Node> ParseAll() {
    auto n = ParseOr();
    if (Peek().Kind != Tok::End) SyntaxError(text_, Peek().Pos);
    return n;
  }

 private:
  const Token& Peek() const { return toks_[pos_]; }
  const Token& Take() { return toks_[pos_++]; }

  // Left-associative: A = 1 OR B = 2 AND C = 3 parses as Or(A = 1, And(B = 2, C = 3)), because
  // ParseAnd takes the AND before control returns here.
  std::unique_ptr<Node> ParseOr() {
    auto left = ParseAnd();
    while (Peek().Kind == Tok::Or) {
      Take();
      auto n = std::make_unique<Node>();
      n->K = Node::Or;
      n->A = std::move(left);
      n->B = ParseAnd();
      left = std::move(n);
    }
    return left;
  }
  std::unique_ptr<Node> ParseAnd() {
    auto left = ParseNot();
    while (Peek().Kind == Tok::And) {
      Take();
      auto n = std::make_unique<Node>();
      n->K = Node::And;
      n->A = std::move(left);
      n->B = ParseNot();
      left = std::move(n);
    }
    return left;
  }
  // Recursing for its operand lets NOT NOT X nest. NOT binds tighter than AND, so NOT A AND B
  // means (NOT A) AND B.
  std::unique_ptr<Node> ParseNot() {
    if (Peek().Kind == Tok::Not) {
      Take();
      auto n = std::make_unique<Node>();
      n->K = Node::Not;
      n->A = ParseNot();
      return n;
    }
    return ParseComparison();
  }
  // A parenthesised group is returned as it is and is not followed by an operator check.
  std::unique_ptr<Node> ParseComparison() {
    if (Peek().Kind == Tok::LParen) {
      Take();
      auto inner = ParseOr();
      if (Take().Kind != Tok::RParen) SyntaxError(text_, toks_[pos_ - 1].Pos);
      return inner;
    }
    auto left = ParseOperand();
    // X IS NULL and X IS NOT NULL become the same Compare nodes as X = NULL and X <> NULL, with a
    // NullLit right side.
    if (Peek().Kind == Tok::Is) {
      Take();
      bool negate = false;
      if (Peek().Kind == Tok::Not) {
        Take();
        negate = true;
      }
      if (Take().Kind != Tok::Null) SyntaxError(text_, toks_[pos_ - 1].Pos);
      auto n = std::make_unique<Node>();
      n->K = Node::Compare;
      n->Op = negate ? "<>" : "=";
      n->A = std::move(left);
      n->B = std::make_unique<Node>();
      n->B->K = Node::NullLit;
      return n;
    }
    // For example, Active becomes Active = TRUE.
    if (Peek().Kind != Tok::Op) {
      // A lone Boolean field or literal.
      auto n = std::make_unique<Node>();
      n->K = Node::Compare;
      n->Op = "=";
      n->A = std::move(left);
      n->B = std::make_unique<Node>();
      n->B->K = Node::Literal;
      n->B->Value = Variant(true);
      return n;
    }
    auto n = std::make_unique<Node>();
    n->K = Node::Compare;
    n->Op = Take().Text;
    n->A = std::move(left);
    n->B = ParseOperand();
    return n;
  }
  // An integer as a 64-bit value, a decimal exactly; a number beyond those (more digits than
  // 64 bits or a decimal hold) compares as a double rather than failing the whole filter.
  Variant NumberLiteral(const Token& t) const {
    const char* begin = t.Text.data();
    const char* end = begin + t.Text.size();
    if (t.Text.find('.') == std::string::npos) {
      int64_t whole = 0;
      const auto [stop, error] = std::from_chars(begin, end, whole);
      if (error == std::errc() && stop == end) return Variant(whole);
    } else {
      try {
        return Variant(Bcd::Parse(t.Text));
      } catch (const EConvertError&) {
        // Too many digits, or no number at all (two points): told apart below.
      }
    }
    // Reached for an integer beyond int64 or a decimal that Bcd::Parse refuses. A text like 1.2.3
    // parses only partly as a double (stop != end) and so gives a syntax error.
    double value = 0;
    const auto [stop, error] = std::from_chars(begin, end, value);
    if (error != std::errc() || stop != end) SyntaxError(text_, t.Pos);
    return Variant(value);
  }

  // The End token lands in the default case, which is why an empty filter fails at position 1.
  std::unique_ptr<Node> ParseOperand() {
    const Token& t = Take();
    auto n = std::make_unique<Node>();
    switch (t.Kind) {
      case Tok::Name:
        n->K = Node::FieldRef;
        n->Name = t.Text;
        break;
      case Tok::String:
        n->Value = Variant(t.Text);
        break;
      case Tok::Number:
        n->Value = NumberLiteral(t);
        break;
      case Tok::True:
        n->Value = Variant(true);
        break;
      case Tok::False:
        n->Value = Variant(false);
        break;
      case Tok::Null:
        n->K = Node::NullLit;
        break;
      default:
        SyntaxError(text_, t.Pos);
    }
    return n;
  }

  std::string_view text_;
  std::vector<Token> toks_;
  size_t pos_ = 0;
};

// A Resolver answering false for a name raises the error here, at evaluation time and only when
// the node is reached. An Empty field value is treated as Null.
Variant OperandValue(const Node& n, const TFilterExpression::Resolver& resolve) {
  if (n.K == Node::NullLit) return Variant::Null();
  if (n.K == Node::FieldRef) {
    Variant v;
    if (!resolve(n.Name, v)) throw EDatabaseError("Feld '" + n.Name + "' nicht gefunden");
    return v.IsEmpty() ? Variant::Null() : v;
  }
  return n.Value;
}

bool Eval(const Node& n, const TFilterExpression::Resolver& resolve, bool ci) {
  switch (n.K) {
    // And and Or short-circuit, so a field on the right side is not resolved and not checked for
    // existence when the left side already decides.
    case Node::And:
      return Eval(*n.A, resolve, ci) && Eval(*n.B, resolve, ci);
    case Node::Or:
      return Eval(*n.A, resolve, ci) || Eval(*n.B, resolve, ci);
    case Node::Not:
      return !Eval(*n.A, resolve, ci);
    case Node::Compare: {
      bool nullLeft = n.A->K == Node::NullLit;
      bool nullRight = n.B->K == Node::NullLit;
      Variant a = OperandValue(*n.A, resolve);
      Variant b = OperandValue(*n.B, resolve);
      // The null test depends on the parsed NullLit node, not on values. NULL = NULL is true, and
      // any other operator with a NULL literal is false.
      if (nullLeft || nullRight) {
        // "X = NULL" asks whether X is null, "X <> NULL" whether it is not.
        bool isNull = nullRight ? a.IsNull() : b.IsNull();
        if (n.Op == "=") return isNull;
        if (n.Op == "<>") return !isNull;
        return false;
      }
      // A null field value against a non-null operand fails every operator. With X null, both X =
      // 5 and X <> 5 are false, and NOT (X = 5) is true.
      if (a.IsNull() || b.IsNull()) return false;
      int c = 0;
      // When Compare throws EConvertError for the two kinds, both sides are compared as their text
      // instead. For example, 'abc' against 5 becomes 'abc' against '5'.
      try {
        c = Variant::Compare(a, b, ci);
      } catch (const EConvertError&) {
        c = Variant::Compare(Variant(a.ToString()), Variant(b.ToString()), ci);
      }
      if (n.Op == "=") return c == 0;
      if (n.Op == "<>") return c != 0;
      if (n.Op == "<") return c < 0;
      if (n.Op == ">") return c > 0;
      if (n.Op == "<=") return c <= 0;
      return c >= 0;
    }
    default: {
      Variant v = OperandValue(n, resolve);
      return !v.IsNull() && v.ToBool();
    }
  }
}

}  // namespace

// Parser keeps only a view of text, which is why it lives just for this call. root_ is set only if
// parsing succeeds, so an expression that was constructed always has a root for Evaluate.
TFilterExpression::TFilterExpression(std::string_view text) {
  Parser parser(text);
  root_ = parser.ParseAll();
}

TFilterExpression::~TFilterExpression() = default;

bool TFilterExpression::Evaluate(const Resolver& resolve, bool caseInsensitive) const {
  return Eval(*root_, resolve, caseInsensitive);
}

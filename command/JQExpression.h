#pragma once
// The one-pass expression evaluator over values of up to four floats.
#include <string_view>
#include <vector>

#include "framework/core/JQTypes.h"

struct cJQExpressionValue {
  float32 mValues[4] = {0, 0, 0, 0};
  sint32 mnCount = 0;

  static cJQExpressionValue Scalar(float32 v) {
    cJQExpressionValue r;
    r.mValues[0] = v;
    r.mnCount = 1;
    return r;
  }
};

class cJQExpressionEvaluator;

// A named operand: reads its own argument list from the cursor (which points
// just behind its name) and gives the value.
class cIJQExpressionOperand {
 public:
  virtual void Evaluate(cJQExpressionValue& out, const char*& cursor, cJQExpressionEvaluator& evaluator) = 0;
  virtual ~cIJQExpressionOperand() = default;
};

class cJQExpressionEvaluator {
 public:
  cJQExpressionEvaluator();

  // Evaluates the whole text; throws nJQCommandParser::cError on any error.
  cJQExpressionValue& Evaluate(cJQExpressionValue& out, const char* text);
  // Inserts before the first entry whose name is not less (shadows older ones).
  void AddOperand(const char* name, cIJQExpressionOperand* operand);
  bool RemoveOperand(cIJQExpressionOperand* operand);

  // Reading functions for operands.
  void ExpectScriptChar(const char*& cursor, char c);
  // "(" expression ")".
  cJQExpressionValue ReadArgument(const char*& cursor);
  // White space, then a run of ASCII letters and digits (possibly empty).
  std::string_view ReadName(const char*& cursor);
  // White space, '"', text up to the next '"', '"'.
  std::string_view ReadQuotedText(const char*& cursor);

 private:
  cJQExpressionValue Expression(const char*& p);
  cJQExpressionValue Sequence(const char*& p);
  cJQExpressionValue Logical(const char*& p);
  cJQExpressionValue Comparison(const char*& p);
  cJQExpressionValue Additive(const char*& p);
  cJQExpressionValue Multiplicative(const char*& p);
  cJQExpressionValue Unary(const char*& p);
  cJQExpressionValue Postfix(const char*& p);
  cJQExpressionValue Primary(const char*& p);
  // Counts a level of nesting (a parenthesized or operand argument, a branch
  // of "?:", a prefix operator) for as long as it lives; past the deepest
  // level allowed it throws, before the recursion can run out of stack.
  class cNesting {
   public:
    explicit cNesting(cJQExpressionEvaluator& evaluator);
    ~cNesting() { --mEvaluator.mnNesting; }
    cNesting(const cNesting&) = delete;
    cNesting& operator=(const cNesting&) = delete;

   private:
    cJQExpressionEvaluator& mEvaluator;
  };

  struct Entry {
    const char* name;  // static text or text owned by the registered function
    cIJQExpressionOperand* operand;
  };
  std::vector<Entry> mOperands;
  sint32 mnNesting = 0;
};

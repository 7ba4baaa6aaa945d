#pragma once

#include <string>
#include <utility>

// Parse-node records: small value records that the statement checkers fill from tokens and
// drop when they return. A text field that was never set holds the unset marker "~"; the
// expression text of PExpression is the one exception and starts empty. Setters replace
// their field and never validate or print. All records are intentionally copyable.

// A relation (table) name.
class PRelation {
 public:
  PRelation() = default;
  explicit PRelation(std::string name) : name(std::move(name)) {}
  void setPRelation(std::string value) { name = std::move(value); }
  std::string getName() const { return name; }

 private:
  std::string name = "~";
};

// A column with its type text and size (0 until set; any value is stored). Write-only.
class PAttribute {
 public:
  void setPAttributeName(std::string value) { name = std::move(value); }
  void setPAttributeType(std::string value) { type = std::move(value); }
  void setPAttributeSize(int value) { size = value; }

 private:
  std::string name = "~";
  std::string type = "~";
  int size = 0;
};

class POperand {
 public:
  void setPOperand(std::string value) { operand = std::move(value); }
  std::string getPOperand() const { return operand; }

 private:
  std::string operand = "~";
};

class POp {
 public:
  void setPOp(std::string value) { op = std::move(value); }
  std::string getPOp() const { return op; }

 private:
  std::string op = "~";
};

// A comparison of two operands. Write-only; the operator is declared before the operands,
// while setPComparison takes them in reading order.
class PComparison {
 public:
  // firstOperand = first, op = op, secondOperand = second, set in that order.
  void setPComparison(std::string first, std::string op, std::string second) {
    firstOperand.setPOperand(std::move(first));
    this->op.setPOp(std::move(op));
    secondOperand.setPOperand(std::move(second));
  }

 private:
  POp op;
  POperand firstOperand;
  POperand secondOperand;
};

// The relational-operator records exist only as members of PExpression; nothing sets them.
class PSelection {
 private:
  std::string text = "~";
};

class PProjection {
 private:
  std::string first = "~";
  std::string second = "~";
};

class PRenaming {
 private:
  std::string first = "~";
  std::string second = "~";
};

class PUnion {
 private:
  std::string first = "~";
  std::string second = "~";
};

class PDifference {
 private:
  std::string first = "~";
  std::string second = "~";
};

class PProduct {
 private:
  std::string first = "~";
  std::string second = "~";
};

// An expression: one record of each kind plus the expression text (empty by default).
class PExpression {
 public:
  PExpression() = default;
  explicit PExpression(std::string expression) : expression(std::move(expression)) {}
  void setPExpression(std::string value) { expression = std::move(value); }
  std::string getPExpression() const { return expression; }

 private:
  PRelation pRelation;
  PSelection pSelection;
  PProjection pProjection;
  PRenaming pRenaming;
  PUnion pUnion;
  PDifference pDifference;
  PProduct pProduct;
  std::string expression;
};

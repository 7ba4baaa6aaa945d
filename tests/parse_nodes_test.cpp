/*
 * Round-trips text through the setters and getters of four small node classes, checking what a
 * freshly built object returns and that a copied expression keeps its own string.
 */
#include <string>

#include <gtest/gtest.h>

#include "frontend/ParseNodes.h"

TEST(ParseNodes, TextFieldsStartAtTheUnsetMarkerAndTakeAnyText) {
  PRelation relation;
  POperand operand;
  POp op;
  EXPECT_EQ(relation.getName(), "~");
  EXPECT_EQ(operand.getPOperand(), "~");
  EXPECT_EQ(op.getPOp(), "~");
  EXPECT_EQ(PRelation("animals").getName(), "animals");

  // An empty text is stored as such and does not fall back to "~".
  relation.setPRelation("");
  operand.setPOperand("Steak");
  op.setPOp("=");
  EXPECT_EQ(relation.getName(), "");
  EXPECT_EQ(operand.getPOperand(), "Steak");
  EXPECT_EQ(op.getPOp(), "=");
  operand.setPOperand("~");
  EXPECT_EQ(operand.getPOperand(), POperand().getPOperand());
}

TEST(ParseNodes, ExpressionTextStartsEmptyAndCopiesAreIndependent) {
  EXPECT_EQ(PExpression().getPExpression(), "");
  PExpression source("Joe");
  EXPECT_EQ(source.getPExpression(), "Joe");

  PExpression copy = source;
  // Changing the copy must leave the source at Joe; the assignment below tests the same separation
  // again.
  copy.setPExpression(copy.getPExpression() + "cat");
  EXPECT_EQ(copy.getPExpression(), "Joecat");
  EXPECT_EQ(source.getPExpression(), "Joe");

  source = copy;
  copy.setPExpression("");
  EXPECT_EQ(source.getPExpression(), "Joecat");
  EXPECT_EQ(copy.getPExpression(), "");
}

/*
 * Renders a plan tree as indented text by walking it with an explicit stack and appending one line
 * per node to a single string. The walk's running count doubles as the index into the recorded
 * figures, so it must visit nodes in the same preorder in which execution stored them.
 */
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "engine/Execute.h"

namespace reldb {

namespace {

const char* operatorName(plan::Node::Kind kind) {
  using Kind = plan::Node::Kind;
  switch (kind) {
    case Kind::Scan:
      return "TABLE";
    case Kind::Select:
      return "SELECT";
    case Kind::Project:
      return "PROJECT";
    case Kind::Rename:
      return "RENAME";
    case Kind::Distinct:
      return "DISTINCT";
    case Kind::Group:
      return "GROUP";
    case Kind::Sort:
      return "SORT";
    case Kind::Limit:
      return "LIMIT";
    case Kind::Union:
      return "UNION";
    case Kind::Minus:
      return "MINUS";
    case Kind::Intersect:
      return "INTERSECT";
    case Kind::Cross:
      return "CROSS";
    case Kind::Join:
      return "JOIN";
    case Kind::LeftJoin:
      return "LEFT JOIN";
    case Kind::RightJoin:
      return "RIGHT JOIN";
    case Kind::FullJoin:
      return "FULL JOIN";
    case Kind::Semijoin:
      return "SEMIJOIN";
    case Kind::Antijoin:
      return "ANTIJOIN";
    case Kind::Divide:
      return "DIVIDE";
  }
  // Reached only by a value that matches no enumerator, as each case returns.
  return "?";
}

// at is the node's preorder position, which picks its entry in stats; a position past the end
// prints the line without figures.
void describe(const plan::Node& node, std::size_t depth, const std::vector<plan::NodeStats>* stats,
              std::size_t at, std::string& out) {
  out.append(2 * depth, ' ');
  out += operatorName(node.kind);
  if (!node.detail.empty()) {
    out += ' ';
    out += node.detail;
  }
  out += " -> (";
  for (std::size_t i = 0; i < node.columns.size(); ++i) {
    if (i > 0) out += ", ";
    out += node.columns[i].name;
    out += ' ';
    out += typeText(node.columns[i].type);
  }
  out += ')';
  if (stats && at < stats->size()) {
    char figures[96];
    // The time includes the node's inputs, so a parent's figure is not its own cost alone.
    // snprintf cuts the text at the buffer's size.
    std::snprintf(figures, sizeof figures, " rows=%lld time=%.3f ms threads=%d",
                  static_cast<long long>((*stats)[at].rows), (*stats)[at].milliseconds,
                  (*stats)[at].threads);
    out += figures;
  }
  out += '\n';
}

}  // namespace

std::string explain(const plan::Node& plan, const std::vector<plan::NodeStats>* stats) {
  std::string out;
  // Preorder with a stack of its own, as a chain's left spine is as deep as the chain is long.
  std::vector<std::pair<const plan::Node*, std::size_t>> pending{{&plan, 0}};
  for (std::size_t at = 0; !pending.empty(); ++at) {
    // Copied, not referenced, since pop_back destroys the entry.
    const auto [node, depth] = pending.back();
    pending.pop_back();
    describe(*node, depth, stats, at, out);
    // Pushed last to first so that the first input is popped next: for a JOIN at 0 over two
    // tables, the left gets 1 and the right 2.
    for (auto input = node->inputs.rbegin(); input != node->inputs.rend(); ++input) {
      pending.emplace_back(&*input, depth + 1);
    }
  }
  return out;
}

}  // namespace reldb

#include "engine/Group.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/ExactSum.h"
#include "engine/Execute.h"
#include "engine/RowIndex.h"
#include "engine/Scalars.h"
#include "engine/Types.h"

namespace reldb::detail {

namespace {

using Function = plan::Aggregate::Function;
using plan::ScalarType;

__extension__ using Signed = __int128;

// Rows read at a time: their group numbers and values stay in the cache while they are used.
constexpr std::size_t kBlock = 4096;

// One aggregate's state for one group.
struct Accumulator {
  std::int64_t count = 0;  // rows counted, or values seen
  Wide integerSum = 0;     // two's complement: 2^31 rows of 64-bit values stay far within it
  ExactSum exact;
  std::int64_t integerBest = 0;
  double realBest = 0;
  std::string_view textBest;  // a view into the input, which outlives the result's making
};

// One aggregate over every group, fed a block of rows at a time.
class AggregateState {
 public:
  explicit AggregateState(const plan::Aggregate& aggregate) : aggregate_(aggregate) {}

  void groupsAre(std::size_t groups) { state_.resize(groups); }

  // values: the aggregate's value for each row of the block (unused for COUNT ( * )), groups:
  // each row's group.
  void feed(const Values& values, const std::uint32_t* groups, std::size_t count) {
    switch (aggregate_.function) {
      case Function::CountAll:
        for (std::size_t k = 0; k < count; ++k) ++state_[groups[k]].count;
        break;
      case Function::Count:
        for (std::size_t k = 0; k < count; ++k) {
          if (!values.isNull(k)) ++state_[groups[k]].count;
        }
        break;
      case Function::CountDistinct:
        for (std::size_t k = 0; k < count; ++k) {
          if (values.isNull(k)) continue;
          std::string key(reinterpret_cast<const char*>(&groups[k]), sizeof(std::uint32_t));
          key += canonical(values, k);
          if (seen_.insert(std::move(key)).second) ++state_[groups[k]].count;
        }
        break;
      case Function::Sum:
      case Function::Avg:
        for (std::size_t k = 0; k < count; ++k) {
          if (values.isNull(k)) continue;
          Accumulator& into = state_[groups[k]];
          ++into.count;
          if (values.type == ScalarType::Integer) {
            into.integerSum += static_cast<Wide>(static_cast<Signed>(values.integer(k)));
          } else {
            into.exact.add(values.real(k));
          }
        }
        break;
      case Function::Min:
      case Function::Max:
        best(values, groups, count, aggregate_.function == Function::Min);
        break;
    }
  }

  Attribute finish(const plan::Column& output, std::string type) const {
    Attribute column(output.name, std::move(type), false);
    column.reserve(static_cast<int>(state_.size()));
    for (const Accumulator& got : state_) append(column, got);
    return column;
  }

 private:
  void best(const Values& values, const std::uint32_t* groups, std::size_t count, bool isMin) {
    for (std::size_t k = 0; k < count; ++k) {
      if (values.isNull(k)) continue;
      Accumulator& into = state_[groups[k]];
      const bool first = into.count++ == 0;
      switch (values.type) {
        case ScalarType::Integer: {
          const std::int64_t v = values.integer(k);
          if (first || (isMin ? v < into.integerBest : v > into.integerBest)) into.integerBest = v;
          break;
        }
        case ScalarType::Real: {
          const double v = values.real(k);
          if (first || (isMin ? v < into.realBest : v > into.realBest)) into.realBest = v;
          break;
        }
        default: {
          const std::string_view v = values.textAt(k);
          if (first || (isMin ? v < into.textBest : v > into.textBest)) into.textBest = v;
          break;
        }
      }
    }
  }

  [[noreturn]] void fail(const std::string& what) const {
    throw ExecutionError{what + " in '" + aggregate_.label + "'", aggregate_.where};
  }

  void append(Attribute& column, const Accumulator& got) const {
    switch (aggregate_.function) {
      case Function::CountAll:
      case Function::Count:
      case Function::CountDistinct:
        column.appendCell(integerText(got.count));
        return;
      default:
        break;
    }
    if (got.count == 0) {
      column.appendNull();
      return;
    }
    const ScalarType type = aggregate_.value.type;
    switch (aggregate_.function) {
      case Function::Sum:
        if (type == ScalarType::Integer) {
          const auto sum = static_cast<Signed>(got.integerSum);
          if (sum > INT64_MAX || sum < INT64_MIN) fail("integer overflow");
          column.appendCell(integerText(static_cast<std::int64_t>(sum)));
        } else {
          const auto sum = got.exact.rounded();
          if (!sum) fail("a sum that is not a finite number");
          column.appendCell(realText(*sum));
        }
        return;
      case Function::Avg: {
        ExactSum exact = got.exact;
        if (type == ScalarType::Integer) exact.add128(got.integerSum);
        const auto average = exact.quotient(static_cast<std::uint64_t>(got.count));
        if (!average) fail("an average that is not a finite number");
        column.appendCell(realText(*average));
        return;
      }
      default:
        break;
    }
    switch (type) {
      case ScalarType::Integer:
        column.appendCell(integerText(got.integerBest));
        break;
      case ScalarType::Real:
        column.appendCell(realText(got.realBest));
        break;
      default:
        column.appendCell(got.textBest);
        break;
    }
  }

  const plan::Aggregate& aggregate_;
  std::vector<Accumulator> state_;
  std::unordered_set<std::string> seen_;  // COUNT ( DISTINCT ): group and value
};

// The output's type text of a column: without NOT NULL, which belongs to stored tables only.
std::string shownType(const plan::Column& column) {
  ColumnType type = column.type;
  type.notNull = false;
  return typeText(type);
}

}  // namespace

Relation groupRows(const plan::Node& node, const Relation& table) {
  const std::size_t rows = table.columns().empty() ? 0 : static_cast<std::size_t>(table.rowCount());
  std::vector<AggregateState> states;
  states.reserve(node.aggregates.size());
  for (const plan::Aggregate& aggregate : node.aggregates) states.emplace_back(aggregate);

  // Without group columns there is exactly one group, also for no rows.
  const bool grouped = !node.groups.empty();
  std::vector<std::size_t> firstRows;
  const ::detail::RowReader reader =
      grouped ? ::detail::RowReader(table, node.groups) : ::detail::RowReader();
  ::detail::RowIndex index;
  std::size_t groups = grouped ? 0 : 1;
  std::vector<std::uint32_t> groupOf(kBlock, 0);
  if (!grouped) {
    for (AggregateState& state : states) state.groupsAre(1);
  }
  for (std::size_t begin = 0; begin < rows; begin += kBlock) {
    const std::size_t count = std::min(kBlock, rows - begin);
    if (grouped) {
      index.groupRange(reader, begin, begin + count, [&](std::size_t row, std::uint32_t group) {
        groupOf[row - begin] = group;
        if (group == firstRows.size()) firstRows.push_back(row);
      });
      if (firstRows.size() != groups) {
        groups = firstRows.size();
        for (AggregateState& state : states) state.groupsAre(groups);
      }
    }
    // Aggregates of the same stored column read it once per block.
    const Selection block{count, nullptr, begin};
    std::unordered_map<std::size_t, Values> read;
    const Values none;
    for (std::size_t a = 0; a < node.aggregates.size(); ++a) {
      const plan::Aggregate& aggregate = node.aggregates[a];
      if (aggregate.function == Function::CountAll) {
        states[a].feed(none, groupOf.data(), count);
        continue;
      }
      if (aggregate.value.kind != plan::Scalar::Kind::Column) {
        states[a].feed(evaluate(aggregate.value, table, block), groupOf.data(), count);
        continue;
      }
      auto found = read.find(aggregate.value.column);
      if (found == read.end()) {
        found = read.emplace(aggregate.value.column, evaluate(aggregate.value, table, block)).first;
      }
      states[a].feed(found->second, groupOf.data(), count);
    }
  }

  std::vector<Attribute> columns;
  columns.reserve(node.columns.size());
  for (const std::size_t column : node.groups) {
    columns.push_back(table.columns()[column].gather(firstRows));
  }
  for (std::size_t a = 0; a < states.size(); ++a) {
    const plan::Column& output = node.columns[node.groups.size() + a];
    columns.push_back(states[a].finish(output, shownType(output)));
  }
  return Relation(node.name, std::move(columns));
}

}  // namespace reldb::detail

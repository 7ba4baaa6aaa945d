#include "engine/SqlTranslation.h"

#include <algorithm>
#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "storage/Relation.h"

namespace reldb {
namespace {

using plan::Aggregate;
using plan::Node;
using plan::Predicate;
using plan::Scalar;
using plan::ScalarType;

using ColumnRef = std::function<std::string(std::size_t)>;

std::string sqlType(ScalarType type) {
  switch (type) {
    case ScalarType::Integer:
      return "bigint";
    case ScalarType::Real:
      return "double precision";
    case ScalarType::Text:
    case ScalarType::Null:
      break;
  }
  return "text";
}

std::string sqlType(const plan::Column& column) { return sqlType(plan::scalarTypeOf(column.type)); }

std::string cast(const std::string& value, const std::string& type) {
  return "CAST(" + value + " AS " + type + ")";
}

// The exact value of a double as numeric: its mantissa times a power of two, built from its
// bits, since PostgreSQL's own conversion keeps only 15 digits. m * 2^-k is written as
// (m * 5^k) e-k, which numeric reads exactly, so that the power stays small. One expression,
// with no subquery, so that the server may still run a query that holds it in parallel.
std::string exactReal(const std::string& value) {
  const std::string bits = "(('x' || encode(float8send(" + value + "), 'hex'))::bit(64)::bigint)";
  const std::string m = "(CASE WHEN " + bits + " < 0 THEN -1 ELSE 1 END * ((" + bits +
                        " & 4503599627370495) + CASE WHEN (" + bits +
                        " >> 52) & 2047 > 0 THEN 4503599627370496 ELSE 0 END)::numeric)";
  const std::string e = "(GREATEST((" + bits + " >> 52) & 2047, 1) - 1075)";
  return "(CASE WHEN " + e + " >= 0 THEN " + m + " * 2::numeric ^ " + e + " ELSE (trunc(" + m +
         " * 5::numeric ^ (- " + e + "))::text || 'e' || " + e + ")::numeric END)";
}

// The same exact value times 2^1075, an integer: |x| is m * 2^(k - 1075) with k the biased
// exponent (1 for a subnormal) and m the mantissa with its hidden bit, which is the
// magnitude's bits less (k - 1) * 2^52. Slower than exactReal for one value, since 2^k is
// large, but it reads the bits three times where exactReal reads them ten: in a sum over every
// row, the planner counts each operator, and past its threshold compiles the query, which
// costs more than it saves here.
std::string exactRealTimes2To1075(const std::string& value) {
  const std::string bits =
      "(('x' || encode(float8send(abs(" + value + ")), 'hex'))::bit(64)::bigint)";
  const std::string k = "GREATEST(" + bits + " >> 52, 1)";
  return "(sign(" + value + ")::numeric * (" + bits + " - ((" + k +
         " - 1) << 52))::numeric * 2::numeric ^ " + k + ")";
}

// 2^-1075, half the least subnormal double, exactly, as numeric: 5^1075 read as e-1075.
constexpr const char* kHalfLeastSubnormal =
    "CAST(CAST(trunc(5::numeric ^ 1075) AS text) || 'e-1075' AS numeric)";

// The exact sum, as numeric, of the REAL values of value over a group (NULL when none is
// there). A value under 2^63 adds its whole part and its fraction times 2^62, rounded, as two
// integers that sum() adds exactly and quickly; those are exact for every value from 2^-10 up,
// whose last bit is at 2^-62 or above. Only the others but zero add what the two integers
// missed: their whole part is zero (or not added, from 2^63 up), so what is missed is the value
// less its fraction's integer, added times 2^1075 so that each adds an integer and the long
// 2^-1075 (a constant the planner folds) is multiplied once per group. The test is on the
// value's size alone: each operator in the sum, evaluated per row or not, costs the server
// time per row, and counts towards its threshold for compiling the query.
std::string exactRealSum(const std::string& value) {
  const std::string whole = "CASE WHEN abs(" + value + ") < 9223372036854775808 THEN CAST(trunc(" +
                            value + ") AS bigint) END";
  const std::string fraction = "CAST((" + value + " - trunc(" + value +
                               ")) * CAST(4611686018427387904 AS double precision) AS bigint)";
  const std::string unit = "0.00000000000000000021684043449710088680149056017398834228515625";
  const std::string missed = "CASE WHEN (abs(" + value + ") < 0.0009765625 OR abs(" + value +
                             ") >= 9223372036854775808) AND " + value + " <> 0 THEN " +
                             exactRealTimes2To1075(value) + " - " + fraction +
                             " * 2::numeric ^ 1013 END";
  // sum(fraction) is NULL only when every value is.
  return "(coalesce(sum(" + whole + "), 0) + sum(" + fraction + ") * " + unit +
         " + coalesce(trim_scale(sum(" + missed + ") * " + kHalfLeastSubnormal + "), 0))";
}

// The exact sum, as numeric, of the numbers of value over a group.
std::string exactSum(const std::string& value, ScalarType type) {
  return type == ScalarType::Real ? exactRealSum(value) : "sum(" + cast(value, "numeric") + ")";
}

const char* compareText(CompareOp op) {
  switch (op) {
    case CompareOp::Equal:
      return "=";
    case CompareOp::NotEqual:
      return "<>";
    case CompareOp::Less:
      return "<";
    case CompareOp::LessEqual:
      return "<=";
    case CompareOp::Greater:
      return ">";
    case CompareOp::GreaterEqual:
      return ">=";
  }
  return "=";
}

// integer op real, exactly: within the 64-bit range, the integer against the real's whole
// part and then 0 against its fraction (both exact in double); beyond it, by the side.
std::string mixedCompare(const std::string& integer, const std::string& real, CompareOp op) {
  const bool less = op == CompareOp::Less || op == CompareOp::LessEqual;
  const bool greater = op == CompareOp::Greater || op == CompareOp::GreaterEqual;
  const bool unequal = op == CompareOp::NotEqual;
  // A row comparison with a NULL field may still be decided by the next one.
  return std::string("(CASE WHEN ") + integer + " IS NULL THEN CAST(NULL AS boolean) WHEN " + real +
         " >= 9223372036854775808 THEN " + (less || unequal ? "TRUE" : "FALSE") + " WHEN " + real +
         " < -9223372036854775808 THEN " + (greater || unequal ? "TRUE" : "FALSE") + " ELSE (" +
         integer + ", CAST(0 AS double precision)) " + compareText(op) + " (CAST(trunc(" + real +
         ") AS bigint), " + real + " - trunc(" + real + ")) END)";
}

// a op b for two numbers, exactly.
std::string numberCompare(const std::string& a, ScalarType ta, const std::string& b, ScalarType tb,
                          CompareOp op) {
  if (ta == tb) return "(" + a + " " + compareText(op) + " " + b + ")";
  if (ta == ScalarType::Integer) return mixedCompare(a, b, op);
  return mixedCompare(b, a, mirrored(op));
}

// Two numbers equal, or both NULL.
std::string sameNumber(const std::string& a, ScalarType ta, const std::string& b, ScalarType tb) {
  if (ta == tb) return a + " IS NOT DISTINCT FROM " + b;
  return "((" + a + " IS NULL AND " + b + " IS NULL) OR " +
         numberCompare(a, ta, b, tb, CompareOp::Equal) + ")";
}

// The canonical text of a REAL value, built from the shortest decimal that the server's text
// of it holds: its fixed or its exponent form, whichever is shorter (fixed on a tie), with
// ".0" when it has neither a point nor an exponent, and 0.0 for both zeros.
std::string realAsText(const std::string& value) {
  const std::string number = "CAST(CAST(" + value + " AS text) AS numeric)";
  const std::string fraction = "split_part(CAST(f4.a AS text), '.', 2)";
  return "(SELECT CASE WHEN f6.n = 0 THEN '0.0' WHEN length(f6.fixed) <= length(f6.sci) THEN "
         "f6.sgn || f6.fixed || CASE WHEN strpos(f6.fixed, '.') = 0 THEN '.0' ELSE '' END ELSE "
         "f6.sgn || f6.sci END FROM (SELECT f5.n, f5.sgn, CAST(f5.a AS text) AS fixed, "
         "left(f5.d, 1) || CASE WHEN length(f5.d) > 1 THEN '.' || substr(f5.d, 2) ELSE '' END "
         "|| 'e' || CASE WHEN f5.e < 0 THEN '-' ELSE '+' END || CASE WHEN abs(f5.e) < 10 THEN '0' "
         "ELSE '' END || "
         "CAST(abs(f5.e) AS text) AS sci FROM (SELECT f4.n, f4.a, CASE WHEN f4.n < 0 THEN '-' ELSE "
         "'' END AS sgn, "
         "rtrim(ltrim(replace(CAST(f4.a AS text), '.', ''), '0'), '0') AS d, CASE WHEN f4.a >= 1 "
         "THEN length(CAST(trunc(f4.a) AS text)) - 1 ELSE length(ltrim(" +
         fraction + ", '0')) - length(" + fraction + ") - 1 END AS e FROM (SELECT " + number +
         " AS n, abs(" + number + ") AS a) AS f4) AS f5) AS f6)";
}

class Translator {
 public:
  explicit Translator(std::vector<std::string> parameters = {})
      : parameters_(std::move(parameters)) {}

  std::string rowCondition(const Predicate& p, const std::vector<std::string>& columns,
                           std::vector<std::string>& parameters) {
    const std::string out = predicate(p, [&columns](std::size_t i) { return columns[i]; });
    parameters = std::move(parameters_);
    return out;
  }

  std::string rowValue(const Scalar& v, const std::vector<std::string>& columns,
                       std::vector<std::string>& parameters) {
    const std::string out = scalar(v, [&columns](std::size_t i) { return columns[i]; });
    parameters = std::move(parameters_);
    return out;
  }

  SqlQuery run(const Node& root) {
    const std::string top = node(root);
    SqlQuery query;
    query.text = "WITH ";
    for (std::size_t i = 0; i < ctes_.size(); ++i) {
      query.text += (i ? ",\n  " : "") + ctes_[i];
    }
    query.text += "\nSELECT ";
    for (std::size_t i = 0; i < root.columns.size(); ++i) {
      query.text += (i ? ", " : "") + ("t.c" + std::to_string(i + 1)) + " AS " +
                    quotedIdentifier(root.columns[i].name);
    }
    if (root.columns.empty()) query.text += "1";
    query.text += " FROM " + top + " AS t ORDER BY t.o";
    query.parameters = std::move(parameters_);
    return query;
  }

 private:
  std::vector<std::string> ctes_;
  std::vector<std::string> parameters_;

  std::string parameter(const std::string& text) {
    parameters_.push_back(text);
    return "CAST($" + std::to_string(parameters_.size()) + " AS text)";
  }

  std::string define(const std::string& body) {
    const std::string name = "q" + std::to_string(ctes_.size() + 1);
    ctes_.push_back(name + " AS (" + body + ")");
    return name;
  }

  static std::string columns(const std::string& alias, std::size_t count, std::size_t from = 0) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
      out += (i ? ", " : "") + alias + ".c" + std::to_string(i + 1) + " AS c" +
             std::to_string(from + i + 1);
    }
    return out;
  }

  static ColumnRef of(const std::string& alias) {
    return [alias](std::size_t i) { return alias + ".c" + std::to_string(i + 1); };
  }

  // The SQL of a binary operator written (a + b), which a chain's spine is made of: a REAL
  // remainder, whose operands the text repeats, is not.
  static const char* infix(const Scalar& s) {
    if (s.kind == Scalar::Kind::Remainder && s.type == ScalarType::Real) return nullptr;
    return plan::operatorSymbol(s.kind);
  }

  // A chain is a left spine as long as it is: its text is the openings of the operators down
  // the spine, the foot, then what closes each going up, built in two loops.
  std::string scalar(const Scalar& s, const ColumnRef& column) {
    std::vector<const Scalar*> spine;
    const Scalar& foot = plan::leftSpine<Scalar, &Scalar::operands>(
        s, [](const Scalar& node) { return infix(node) && node.operands.size() == 2; }, spine);
    std::string text;
    for (std::size_t i = 0; i < spine.size(); ++i) {
      text += '(';
      if (castsToReal(spine[i]->type, spine[i]->operands[0])) text += "CAST(";
    }
    text += term(foot, column);
    for (std::size_t i = spine.size(); i-- > 0;) {
      const Scalar& node = *spine[i];
      if (castsToReal(node.type, node.operands[0])) text += " AS double precision)";
      text += ' ';
      text += infix(node);
      text += ' ';
      text += operand(node.operands[1], node.type, column);
      text += ')';
    }
    return text;
  }

  std::string term(const Scalar& s, const ColumnRef& column) {
    switch (s.kind) {
      case Scalar::Kind::Column:
        return column(s.column);
      case Scalar::Kind::Integer:
        return cast(std::to_string(s.integer), "bigint");
      case Scalar::Kind::Real:
        return cast("'" + realText(s.real) + "'", "double precision");
      case Scalar::Kind::Text:
        return parameter(s.text);
      case Scalar::Kind::Null:
        return cast("NULL", sqlType(s.type));
      case Scalar::Kind::Negate:
        return "(- " + operand(s.operands[0], s.type, column) + ")";
      case Scalar::Kind::Remainder:
        if (s.type == ScalarType::Real) {
          // fmod of the doubles is exact, and so is numeric's remainder.
          return cast("mod(" + exactReal(operand(s.operands[0], s.type, column)) + ", " +
                          exactReal(operand(s.operands[1], s.type, column)) + ")",
                      "double precision");
        }
        break;
      default:
        break;
    }
    return "NULL";
  }

  // True when the operand s of an operator whose result is of type result is cast to double.
  static bool castsToReal(ScalarType result, const Scalar& s) {
    return result == ScalarType::Real && s.type != ScalarType::Real;
  }

  // An operand of arithmetic, as a double when the result is REAL.
  std::string operand(const Scalar& s, ScalarType result, const ColumnRef& column) {
    std::string value = scalar(s, column);
    if (castsToReal(result, s)) value = cast(value, "double precision");
    return value;
  }

  // A side of a comparison as bytes: a number literal as written, a number column as its
  // canonical text.
  std::string asText(const Scalar& s, const ColumnRef& column) {
    if (s.kind == Scalar::Kind::Integer || s.kind == Scalar::Kind::Real) {
      return parameter(s.text.empty() ? (s.kind == Scalar::Kind::Integer ? std::to_string(s.integer)
                                                                         : realText(s.real))
                                      : s.text);
    }
    const std::string value = scalar(s, column);
    switch (s.type) {
      case ScalarType::Integer:
        return cast(value, "text");
      case ScalarType::Real:
        return realAsText(value);
      case ScalarType::Text:
      case ScalarType::Null:
        break;
    }
    return value;
  }

  std::string compare(const Scalar& left, const Scalar& right, CompareOp op, bool numeric,
                      const ColumnRef& column) {
    const std::string relop = compareText(op);
    if (left.type == ScalarType::Null || right.type == ScalarType::Null) {
      return "CAST(NULL AS boolean)";
    }
    if (numeric) {
      if (left.type == right.type) {
        return "(" + scalar(left, column) + " " + relop + " " + scalar(right, column) + ")";
      }
      return numberCompare(scalar(left, column), left.type, scalar(right, column), right.type, op);
    }
    return "((" + asText(left, column) + ") COLLATE \"C\" " + relop + " (" + asText(right, column) +
           ") COLLATE \"C\")";
  }

  std::string predicate(const Predicate& p, const ColumnRef& column) {
    switch (p.kind) {
      case Predicate::Kind::Compare:
        return compare(p.left, p.right, p.op, p.numeric, column);
      case Predicate::Kind::IsNull:
        return "(" + scalar(p.left, column) + " IS NULL)";
      case Predicate::Kind::IsNotNull:
        return "(" + scalar(p.left, column) + " IS NOT NULL)";
      case Predicate::Kind::And:
      case Predicate::Kind::Or: {
        std::string out = "(";
        for (std::size_t i = 0; i < p.children.size(); ++i) {
          if (i) out += p.kind == Predicate::Kind::And ? " AND " : " OR ";
          out += predicate(p.children[i], column);
        }
        return out + ")";
      }
      case Predicate::Kind::Not:
        return "(NOT " + predicate(p.children[0], column) + ")";
    }
    return "TRUE";
  }

  std::string aggregate(const Aggregate& a, const ColumnRef& column) {
    if (a.function == Aggregate::Function::CountAll) return "count(*)";
    const std::string value = scalar(a.value, column);
    const bool text = a.value.type == ScalarType::Text;
    switch (a.function) {
      case Aggregate::Function::CountAll:
        break;
      case Aggregate::Function::Count:
        return "count(" + value + ")";
      case Aggregate::Function::CountDistinct:
        return "count(DISTINCT " + value + ")";
      case Aggregate::Function::Sum:
        if (a.type == ScalarType::Integer) return cast("sum(" + value + ")", "bigint");
        return cast(exactSum(value, a.value.type), "double precision");
      case Aggregate::Function::Avg: {
        // The mean rounded once: the exact sum times 10^d, divided by the count as integers,
        // and a 5 in the next place when the division left a remainder. Every midpoint between
        // two doubles that the mean can come near has at most d decimals (2^-1075's 1075 for
        // a REAL mean, 54 plus the count's bits for an INTEGER one), so no midpoint lies
        // between the mean and that number, which the server reads correctly rounded. The
        // server's own division keeps at most 1000 decimals. A mean of at most half the least
        // subnormal rounds to zero, which the server's conversion refuses as out of range.
        // (The server computes the repeated aggregates once.)
        const int decimals = a.value.type == ScalarType::Real ? 1075 : 120;
        const std::string scaled = "(" + exactSum(value, a.value.type) + " * 10::numeric ^ " +
                                   std::to_string(decimals) + ")";
        const std::string count = "count(" + value + ")";
        const std::string mean = "CAST(CAST(div(" + scaled + ", " + count + ") * 10 + sign(" +
                                 scaled + ") * CASE WHEN mod(" + scaled + ", " + count +
                                 ") <> 0 THEN 5 ELSE 0 END AS text) || 'e-" +
                                 std::to_string(decimals + 1) + "' AS numeric)";
        return cast("CASE WHEN abs(" + mean + ") <= " + kHalfLeastSubnormal + " THEN 0 ELSE " +
                        mean + " END",
                    "double precision");
      }
      case Aggregate::Function::Min:
        return text ? "min(" + value + " COLLATE \"C\")" : "min(" + value + ")";
      case Aggregate::Function::Max:
        return text ? "max(" + value + " COLLATE \"C\")" : "max(" + value + ")";
    }
    return "NULL";
  }

  static bool isExact(const Node& n, std::size_t index) {
    return std::find(n.exactColumns.begin(), n.exactColumns.end(), index) != n.exactColumns.end();
  }

  static ScalarType typeAt(const Node& n, std::size_t column) {
    return plan::scalarTypeOf(n.columns[column].type);
  }

  // Rows of a and b equal whole, NULL equal to NULL.
  static std::string sameRow(const Node& set, const Node& left, const Node& right,
                             const std::string& a, const std::string& b) {
    std::string out;
    for (std::size_t i = 0; i < set.columns.size(); ++i) {
      out += (i ? " AND " : "") + sameNumber(a + ".c" + std::to_string(i + 1), typeAt(left, i),
                                             b + ".c" + std::to_string(i + 1), typeAt(right, i));
    }
    return out.empty() ? "TRUE" : out;
  }

  // The output columns of a set operator, REAL where INTEGER meets REAL.
  static std::string setColumns(const Node& set, const std::string& alias) {
    std::string out;
    for (std::size_t i = 0; i < set.columns.size(); ++i) {
      std::string value = alias + ".c" + std::to_string(i + 1);
      if (isExact(set, i)) value = cast(value, "double precision");
      out += (i ? ", " : "") + value + " AS c" + std::to_string(i + 1);
    }
    return out;
  }

  std::string node(const Node& n) {
    if (n.inputs.size() != 2) return single(n);
    // A chain is a left spine as long as it is: translated from its foot up in a loop, each
    // operator after its right operand, its queries defined in the order a recursion would.
    std::vector<const Node*> spine;
    std::string left = single(plan::binarySpine(n, spine));
    for (auto at = spine.rbegin(); at != spine.rend(); ++at) {
      const std::string right = node((*at)->inputs[1]);
      left = binary(**at, left, right);
    }
    return left;
  }

  // A node of two inputs over their queries l and r.
  std::string binary(const Node& n, const std::string& l, const std::string& r) {
    switch (n.kind) {
      case Node::Kind::Union:
      case Node::Kind::Minus:
      case Node::Kind::Intersect:
        return setOperator(n, l, r);
      case Node::Kind::Divide:
        return divide(n, l, r);
      default:
        return join(n, l, r);
    }
  }

  // A node of one input or none.
  std::string single(const Node& n) {
    switch (n.kind) {
      case Node::Kind::Scan:
        return scan(n);
      case Node::Kind::Select: {
        const std::string in = node(n.inputs[0]);
        return define("SELECT t.* FROM " + in + " AS t WHERE " + predicate(n.predicate, of("t")));
      }
      case Node::Kind::Project: {
        const std::string in = node(n.inputs[0]);
        std::string body = "SELECT ";
        for (std::size_t i = 0; i < n.values.size(); ++i) {
          body += scalar(n.values[i], of("t")) + " AS c" + std::to_string(i + 1) + ", ";
        }
        return define(body + "t.o FROM " + in + " AS t");
      }
      case Node::Kind::Rename:
        return node(n.inputs[0]);
      case Node::Kind::Distinct: {
        const std::string in = node(n.inputs[0]);
        return define("SELECT " + columns("t", n.columns.size()) + ", t.o FROM (SELECT u.*, " +
                      "ROW_NUMBER() OVER (" + partition("u", n.columns.size()) +
                      "ORDER BY u.o) AS k FROM " + in + " AS u) AS t WHERE t.k = 1");
      }
      case Node::Kind::Group:
        return group(n);
      case Node::Kind::Sort:
        return sort(n);
      case Node::Kind::Limit: {
        const std::string in = node(n.inputs[0]);
        return define("SELECT t.* FROM " + in + " AS t ORDER BY t.o LIMIT " +
                      std::to_string(n.count) + " OFFSET " + std::to_string(n.skip));
      }
      default:
        break;
    }
    return "";
  }

  static std::string partition(const std::string& alias, std::size_t count) {
    if (count == 0) return "";
    std::string out = "PARTITION BY ";
    for (std::size_t i = 0; i < count; ++i) {
      out += (i ? ", " : "") + alias + ".c" + std::to_string(i + 1);
    }
    return out + " ";
  }

  std::string scan(const Node& n) {
    std::string body = "SELECT ";
    for (std::size_t i = 0; i < n.columns.size(); ++i) {
      body += cast(quotedIdentifier(n.columns[i].name), sqlType(n.columns[i])) + " AS c" +
              std::to_string(i + 1) + ", ";
    }
    // The row's place, its ctid (block, then line): the physical order, which the server sorts
    // and compares as it is, with no conversion per row, and which leaves conditions free to go
    // down to the table and its indexes. A tid is no number: places of different inputs never
    // share a column.
    return define(body + "ctid AS o FROM " + quotedIdentifier(n.table->getTableName()));
  }

  std::string group(const Node& n) {
    const Node& input = n.inputs[0];
    const std::string in = node(input);
    std::string body = "SELECT ";
    std::string keys;
    std::size_t at = 0;
    for (const std::size_t g : n.groups) {
      const std::string value = "t.c" + std::to_string(g + 1);
      body += value + " AS c" + std::to_string(++at) + ", ";
      keys += (keys.empty() ? "" : ", ") + value;
    }
    for (const Aggregate& a : n.aggregates) {
      body += aggregate(a, of("t")) + " AS c" + std::to_string(++at) + ", ";
    }
    if (keys.empty()) return define(body + "1 AS o FROM " + in + " AS t");
    return define(body + "min(t.o) AS o FROM " + in + " AS t GROUP BY " + keys);
  }

  std::string sort(const Node& n) {
    const Node& input = n.inputs[0];
    const std::string in = node(input);
    std::string order;
    for (const plan::SortKey& key : n.keys) {
      std::string value = "t.c" + std::to_string(key.column + 1);
      if (typeAt(input, key.column) == ScalarType::Text) value += " COLLATE \"C\"";
      order += value + (key.descending ? " DESC NULLS LAST, " : " ASC NULLS FIRST, ");
    }
    return define("SELECT " + columns("t", n.columns.size()) + ", ROW_NUMBER() OVER (ORDER BY " +
                  order + "t.o) AS o FROM " + in + " AS t");
  }

  std::string setOperator(const Node& n, const std::string& l, const std::string& r) {
    const Node& left = n.inputs[0];
    const Node& right = n.inputs[1];
    const std::string same = sameRow(n, left, right, "l", "r");
    if (n.kind == Node::Kind::Minus || n.kind == Node::Kind::Intersect) {
      return define("SELECT " + setColumns(n, "l") + ", l.o FROM " + l + " AS l WHERE " +
                    (n.kind == Node::Kind::Minus ? "NOT " : "") + "EXISTS (SELECT 1 FROM " + r +
                    " AS r WHERE " + same + ")");
    }
    std::string keys;
    for (std::size_t i = 0; i < n.columns.size(); ++i) {
      keys += (i ? ", " : "") + ("u.c" + std::to_string(i + 1));
    }
    const std::string firsts = "SELECT u.*, ROW_NUMBER() OVER (" +
                               (keys.empty() ? std::string() : "PARTITION BY " + keys + " ") +
                               "ORDER BY u.o) AS k FROM " + r + " AS u";
    // Each side's places in a column of their own, since one may be a tid and the other a
    // number.
    return define("SELECT " + columns("t", n.columns.size()) +
                  ", ROW_NUMBER() OVER (ORDER BY t.s, t.lo, t.ro) AS o FROM (SELECT " +
                  setColumns(n, "l") + ", 0 AS s, l.o AS lo, NULL AS ro FROM " + l +
                  " AS l UNION ALL SELECT " + setColumns(n, "r") + ", 1 AS s, NULL, r.o FROM (" +
                  firsts + ") AS r WHERE r.k = 1 AND NOT EXISTS (SELECT 1 FROM " + l +
                  " AS l WHERE " + same + ")) AS t");
  }

  // The condition that pairs a row of l with a row of r.
  std::string joinCondition(const Node& n) {
    const Node& left = n.inputs[0];
    const Node& right = n.inputs[1];
    std::vector<std::string> parts;
    for (const auto& [a, b] : n.joinKeys) {
      const ScalarType ta = typeAt(left, a);
      const ScalarType tb = typeAt(right, b);
      const std::string va = "l.c" + std::to_string(a + 1);
      const std::string vb = "r.c" + std::to_string(b + 1);
      parts.push_back(ta == tb ? va + " = " + vb : numberCompare(va, ta, vb, tb, CompareOp::Equal));
    }
    const std::size_t leftCount = left.columns.size();
    const ColumnRef both = [leftCount](std::size_t i) {
      return i < leftCount ? "l.c" + std::to_string(i + 1)
                           : "r.c" + std::to_string(i - leftCount + 1);
    };
    if (n.range) {
      Scalar a;
      a.kind = Scalar::Kind::Column;
      a.column = n.range->left;
      a.type = typeAt(left, n.range->left);
      Scalar b;
      b.kind = Scalar::Kind::Column;
      b.column = leftCount + n.range->right;
      b.type = typeAt(right, n.range->right);
      parts.push_back(compare(a, b, n.range->op, n.range->numeric, both));
    }
    if (n.residual) parts.push_back(predicate(*n.residual, both));
    std::string out;
    for (const std::string& part : parts) out += (out.empty() ? "" : " AND ") + part;
    return out.empty() ? "TRUE" : out;
  }

  std::string join(const Node& n, const std::string& l, const std::string& r) {
    const Node& left = n.inputs[0];
    const Node& right = n.inputs[1];
    const std::string on = n.kind == Node::Kind::Cross ? "TRUE" : joinCondition(n);
    if (n.kind == Node::Kind::Semijoin || n.kind == Node::Kind::Antijoin) {
      return define("SELECT l.* FROM " + l + " AS l WHERE " +
                    (n.kind == Node::Kind::Antijoin ? "NOT " : "") + "EXISTS (SELECT 1 FROM " + r +
                    " AS r WHERE " + on + ")");
    }
    const bool rightKept = n.kind == Node::Kind::RightJoin || n.kind == Node::Kind::FullJoin;
    std::string body;
    std::size_t at = 0;
    for (std::size_t i = 0; i < left.columns.size(); ++i) {
      std::string value = "l.c" + std::to_string(i + 1);
      if (rightKept && !n.theta) {
        for (const auto& [a, b] : n.joinKeys) {
          if (a != i) continue;
          value = "CASE WHEN l.o IS NULL THEN " +
                  cast("r.c" + std::to_string(b + 1), sqlType(n.columns[i])) + " ELSE " + value +
                  " END";
        }
      }
      body += value + " AS c" + std::to_string(++at) + ", ";
    }
    for (std::size_t i = 0; i < right.columns.size(); ++i) {
      const bool shared =
          !n.theta && n.kind != Node::Kind::Cross &&
          std::any_of(n.joinKeys.begin(), n.joinKeys.end(),
                      [i](const std::pair<std::size_t, std::size_t>& k) { return k.second == i; });
      if (shared) continue;
      body += "r.c" + std::to_string(i + 1) + " AS c" + std::to_string(++at) + ", ";
    }
    if (n.kind == Node::Kind::FullJoin) {
      // The server's FULL JOIN takes only equalities: the LEFT JOIN's rows, then the rows of
      // right without a partner.
      return define("SELECT " + columns("t", n.columns.size()) +
                    ", ROW_NUMBER() OVER (ORDER BY t.s, t.lo, t.ro) AS o FROM (SELECT " + body +
                    "0 AS s, l.o AS lo, r.o AS ro FROM " + l + " AS l LEFT JOIN " + r +
                    " AS r ON " + on + " UNION ALL SELECT " + body + "1, l.o, r.o FROM " + r +
                    " AS r LEFT JOIN " + l + " AS l ON FALSE WHERE NOT EXISTS (SELECT 1 FROM " + l +
                    " AS l WHERE " + on + ")) AS t");
    }
    const char* how = n.kind == Node::Kind::LeftJoin    ? "LEFT JOIN"
                      : n.kind == Node::Kind::RightJoin ? "RIGHT JOIN"
                                                        : "JOIN";
    const std::string order = rightKept ? "(l.o IS NULL), l.o, r.o" : "l.o, r.o";
    return define("SELECT " + body + "ROW_NUMBER() OVER (ORDER BY " + order + ") AS o FROM " + l +
                  " AS l " + how + " " + r + " AS r ON " + on);
  }

  std::string divide(const Node& n, const std::string& l, const std::string& r) {
    const Node& left = n.inputs[0];
    const Node& right = n.inputs[1];
    std::string body = "SELECT ";
    std::string keys;
    std::string sameGroup;
    std::size_t at = 0;
    for (const std::size_t g : n.groups) {
      const std::string value = "x.c" + std::to_string(g + 1);
      body += value + " AS c" + std::to_string(++at) + ", ";
      keys += (keys.empty() ? "" : ", ") + value;
      sameGroup += " AND y.c" + std::to_string(g + 1) + " IS NOT DISTINCT FROM " + value;
    }
    std::string sameKeys;
    for (std::size_t k = 0; k < n.joinKeys.size(); ++k) {
      const auto [a, b] = n.joinKeys[k];
      sameKeys += " AND " + sameNumber("y.c" + std::to_string(a + 1), typeAt(left, a),
                                       "s.c" + std::to_string(b + 1), typeAt(right, b));
    }
    return define(body + "min(x.o) AS o FROM " + l + " AS x WHERE NOT EXISTS (SELECT 1 FROM " + r +
                  " AS s WHERE NOT EXISTS (SELECT 1 FROM " + l + " AS y WHERE TRUE" + sameGroup +
                  sameKeys + "))" + (keys.empty() ? "" : " GROUP BY " + keys));
  }
};

}  // namespace

SqlQuery toSql(const plan::Node& plan) { return Translator().run(plan); }

std::string rowCondition(const plan::Predicate& predicate, const std::vector<std::string>& columns,
                         std::vector<std::string>& parameters) {
  return Translator(std::move(parameters)).rowCondition(predicate, columns, parameters);
}

std::string rowValue(const plan::Scalar& value, const std::vector<std::string>& columns,
                     std::vector<std::string>& parameters) {
  return Translator(std::move(parameters)).rowValue(value, columns, parameters);
}

std::string quotedIdentifier(std::string_view name) {
  std::string out = "\"";
  for (const char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

std::string quotedLiteral(std::string_view text) {
  const bool control = std::any_of(text.begin(), text.end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
  });
  std::string out = control ? "E'" : "'";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\'') {
      out += "''";
    } else if (control && c == '\\') {
      out += "\\\\";
    } else if (byte < 0x20 || byte == 0x7f) {
      static const char kHex[] = "0123456789abcdef";
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    } else {
      out += c;
    }
  }
  return out + "'";
}

std::string explainSql(const SqlQuery& query) {
  std::string out = query.text + ";\n";
  for (std::size_t i = 0; i < query.parameters.size(); ++i) {
    out += "-- $" + std::to_string(i + 1) + " = " + quotedLiteral(query.parameters[i]) + "\n";
  }
  return out;
}

}  // namespace reldb

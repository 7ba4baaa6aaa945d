#pragma once

namespace reldb {

enum class CompareOp { Equal, NotEqual, Less, LessEqual, Greater, GreaterEqual };

}  // namespace reldb

#include "frontend/Diagnostics.h"

#include <utility>

namespace {

// The callback of the innermost live listener, or null. The front end is single-threaded,
// so a plain pointer is enough.
const std::function<void(const std::string&)>* current = nullptr;

}  // namespace

FrontEndErrorListener::FrontEndErrorListener(std::function<void(const std::string&)> callback)
    : callback_(std::move(callback)), previous_(current) {
  current = &callback_;
}

FrontEndErrorListener::~FrontEndErrorListener() { current = previous_; }

namespace detail {

void notifyFrontEndError(const std::string& message) {
  if (current != nullptr && *current) (*current)(message);
}

}  // namespace detail

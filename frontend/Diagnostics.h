#pragma once

#include <functional>
#include <string>

// While an object of this class is alive, every error message the front end prints
// ("Syntax error!", "ERROR! missing semicolon ", "ERROR: missing semicolon!",
// "Wrong function/syntax error!") is also handed, without its line end, to the callback,
// right after it is printed. A new listener replaces the current one until it is destroyed.
// Listeners are expected to be destroyed in the reverse order of their creation.
class FrontEndErrorListener {
 public:
  explicit FrontEndErrorListener(std::function<void(const std::string&)> callback);
  ~FrontEndErrorListener();  // restores the listener that was current before
  FrontEndErrorListener(const FrontEndErrorListener&) = delete;
  FrontEndErrorListener& operator=(const FrontEndErrorListener&) = delete;

 private:
  std::function<void(const std::string&)> callback_;
  const std::function<void(const std::string&)>* previous_;
};

namespace detail {
// For the front end's own use: hands a printed error message to the current listener.
void notifyFrontEndError(const std::string& message);
}  // namespace detail

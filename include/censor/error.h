#pragma once

#include <stdexcept>
#include <string>

namespace censor {

// A failure of a stream the library reads or writes, or input it cannot
// hold. what() is one line "<what>: <reason>", such as
// "write error: Broken pipe"; code() is the errno value behind it, or 0.
class Error : public std::runtime_error {
 public:
  Error(const std::string& what, int code) : std::runtime_error(what), code_(code) {}
  int code() const noexcept { return code_; }

 private:
  int code_;
};

}  // namespace censor

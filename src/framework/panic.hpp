#pragma once
#include <exception>
#include <source_location>
#include <string>

#include "framework/app.hpp"

namespace vexlo::fw {

// Thrown for an impossible state; the thread that throws it ends and the fatal-error hook reports it.
class Panic : public std::exception {
 public:
  explicit Panic(std::string message, std::source_location where = std::source_location::current())
      : error_{where.file_name(), static_cast<int>(where.line()), static_cast<int>(where.column()),
               std::move(message)} {}
  const FatalError& error() const { return error_; }
  const char* what() const noexcept override { return error_.message.c_str(); }

 private:
  FatalError error_;
};

}  // namespace vexlo::fw

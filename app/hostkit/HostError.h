#pragma once

// Failures of the host side itself (a module that will not load, an unreadable image, a
// parameter asked for by the wrong kind). What the module answers to a command is never thrown:
// commands return the module's PF_Err.

#include <stdexcept>
#include <string>

namespace tarnu::hostkit {

class HostError : public std::runtime_error {
 public:
  explicit HostError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace tarnu::hostkit

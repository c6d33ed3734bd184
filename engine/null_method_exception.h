#pragma once
// TNullMethodException: raised by a managed type's abstract method that a subclass did not supply.

#include <stdexcept>
#include <string>

class TNullMethodException : public std::logic_error {
 public:
  explicit TNullMethodException(const std::string& method) : std::logic_error("Null method: " + method) {}
};

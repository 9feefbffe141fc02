#pragma once
#include <stdexcept>
#include <string>

namespace rclcpp::exceptions {

class RCLError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class NameValidationError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};
class InvalidNodeNameError : public NameValidationError {
 public:
  using NameValidationError::NameValidationError;
};
class InvalidNamespaceError : public NameValidationError {
 public:
  using NameValidationError::NameValidationError;
};
class InvalidTopicNameError : public NameValidationError {
 public:
  using NameValidationError::NameValidationError;
};
class InvalidServiceNameError : public NameValidationError {
 public:
  using NameValidationError::NameValidationError;
};

class RCLInvalidROSArgsError : public RCLError {
 public:
  using RCLError::RCLError;
};

class InvalidParametersException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class InvalidParameterValueException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class InvalidParameterTypeException : public std::runtime_error {
 public:
  InvalidParameterTypeException(const std::string& name, const std::string& message)
      : std::runtime_error("parameter '" + name + "' has invalid type: " + message) {}
};

class ParameterAlreadyDeclaredException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class ParameterNotDeclaredException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class ParameterImmutableException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class ParameterModifiedInCallbackException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class ParameterUninitializedException : public std::runtime_error {
 public:
  explicit ParameterUninitializedException(const std::string& name)
      : std::runtime_error("parameter '" + name + "' is not initialized") {}
};

}  // namespace rclcpp::exceptions

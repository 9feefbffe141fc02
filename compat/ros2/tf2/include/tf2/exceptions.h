#pragma once

#include <stdexcept>
#include <string>

namespace tf2 {

// Base of every error a transform lookup reports.
class TransformException : public std::runtime_error {
 public:
  explicit TransformException(const std::string& what) : std::runtime_error(what) {}
};

// A frame is unknown to the buffer (or the tree holds a loop).
class LookupException : public TransformException {
 public:
  explicit LookupException(const std::string& what) : TransformException(what) {}
};

// Both frames are known but lie in trees that are not connected.
class ConnectivityException : public TransformException {
 public:
  explicit ConnectivityException(const std::string& what) : TransformException(what) {}
};

// The requested time lies outside the data held for some link of the chain.
class ExtrapolationException : public TransformException {
 public:
  explicit ExtrapolationException(const std::string& what) : TransformException(what) {}
};

// An argument is malformed (empty frame id, NaN, invalid quaternion ...).
class InvalidArgumentException : public TransformException {
 public:
  explicit InvalidArgumentException(const std::string& what) : TransformException(what) {}
};

// A wait for a transform ran out of time.
class TimeoutException : public TransformException {
 public:
  explicit TimeoutException(const std::string& what) : TransformException(what) {}
};

}  // namespace tf2

// Polymorphic base of every record carried in a queue item or returned by a
// detector. Defined once, in the program; shared libraries derive from it and
// bind to the program's copy when loaded, so dynamic_cast works across them.
#pragma once

#include <string>

namespace nuvexia {
namespace utils {

class __attribute__((visibility("default"))) DataBase {
 public:
  DataBase(const std::string& name, double time_stamp);
  virtual ~DataBase();
  // The record's kind, a fixed lower-case text of the derived class.
  virtual std::string name() const;
  // Source time of the data in seconds since the epoch; 0 when unknown.
  double time_stamp() const;

 protected:
  std::string name_;
  double time_stamp_;
};

}  // namespace utils
}  // namespace nuvexia

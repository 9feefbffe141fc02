#include "thread_centre/data_base.h"

namespace nuvexia {
namespace utils {

DataBase::DataBase(const std::string& name, double time_stamp)
    : name_(name), time_stamp_(time_stamp) {}

DataBase::~DataBase() = default;

std::string DataBase::name() const { return name_; }

double DataBase::time_stamp() const { return time_stamp_; }

}  // namespace utils
}  // namespace nuvexia

// The program defines DataBase and the logger; a shared library that links
// neither binds to the program's copies when loaded.
#include <gtest/gtest.h>

#include "logger/logger.h"
#include "probe_record.h"

namespace {

TEST(SharedSymbols, RecordMadeInLibraryCastsInProgram) {
  std::shared_ptr<nuvexia::utils::DataBase> record = framework_test::MakeProbeRecord(42, 12.5);
  auto probe = std::dynamic_pointer_cast<framework_test::ProbeRecord>(record);
  ASSERT_NE(probe, nullptr);
  EXPECT_EQ(probe->value, 42);
  EXPECT_EQ(record->name(), "probe_record");
  EXPECT_DOUBLE_EQ(record->time_stamp(), 12.5);
}

TEST(SharedSymbols, LibraryLogsThroughTheProgramsLogger) {
  quorvane::Logger& program_logger = quorvane::Logger::Instance("framework_records_test");
  const std::uint8_t before = program_logger.counter.load();
  quorvane::Logger* library_logger = framework_test::LogFromLibrary();
  EXPECT_EQ(library_logger, &program_logger);
  const int expected = program_logger.level <= 2 ? 1 : 0;  // INFO shown or not
  EXPECT_EQ(static_cast<std::uint8_t>(program_logger.counter.load() - before), expected);
}

}  // namespace

// A scratch folder per test and the byte-level helpers the cloud_io tests
// build their files with.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <pcl/io/pcd_io.h>

namespace cloud_io_test {

enum class Encoding { kAscii, kBinary, kCompressed };
inline constexpr Encoding kEncodings[] = {Encoding::kAscii, Encoding::kBinary,
                                          Encoding::kCompressed};
inline const char* Name(Encoding e) {
  return e == Encoding::kAscii ? "ascii" : e == Encoding::kBinary ? "binary" : "compressed";
}

inline std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
inline void Put(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), bytes.size());
}
// Offset of the first data byte: just after the DATA line.
inline size_t DataStart(const std::string& bytes) {
  return bytes.find('\n', bytes.find("\nDATA ") + 1) + 1;
}

class PcdFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("cloud_io_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  // The cloud written by PCL's writer in that encoding; the file's path.
  template <typename Cloud>
  std::string Write(const Cloud& c, Encoding e, const std::string& name) const {
    const std::string path = Path(name);
    const int rc = e == Encoding::kAscii    ? pcl::io::savePCDFileASCII(path, c)
                   : e == Encoding::kBinary ? pcl::io::savePCDFileBinary(path, c)
                                            : pcl::io::savePCDFileBinaryCompressed(path, c);
    EXPECT_EQ(rc, 0);
    return path;
  }
  std::filesystem::path dir_;
};

}  // namespace cloud_io_test

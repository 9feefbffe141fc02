// The loader against PCL's own reader: files written by PCL's writer in each
// encoding, then cut, emptied or altered.
#include "cloud_io/pcd_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>

#include <pcl/io/pcd_io.h>

#include "pcd_test_folder.h"

namespace {

namespace fs = std::filesystem;
using nuvexia::perception::cloud_io::PcdRead;
using nuvexia::perception::cloud_io::ReadPcdBlob;
using nuvexia::perception::cloud_io::ReadPcdXyz;
using Cloud = pcl::PointCloud<pcl::PointXYZ>;
using PcdFile = cloud_io_test::PcdFolder;
using cloud_io_test::DataStart;
using cloud_io_test::Encoding;
using cloud_io_test::kEncodings;
using cloud_io_test::Name;
using cloud_io_test::Put;
using cloud_io_test::Slurp;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// An organised 20 x 15 cloud; every 7th point has one coordinate NaN or
// infinite, in turn x, y, z and NaN, +inf, -inf.
Cloud MixedCloud() {
  Cloud c(20, 15);
  for (size_t i = 0; i < c.size(); ++i) {
    c[i] = pcl::PointXYZ(0.01f * i, 1.0f - 0.002f * i, 0.5f + 0.001f * (i % 13));
    if (i % 7 == 3) {
      const float bad[] = {kNaN, kInf, -kInf};
      c[i].data[(i / 7) % 3] = bad[(i / 21) % 3];
    }
  }
  c.is_dense = false;
  return c;
}

Cloud FinitePart(const Cloud& c) {
  Cloud out;
  for (const auto& p : c.points) {
    if (std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z)) out.push_back(p);
  }
  return out;
}

TEST_F(PcdFile, EveryEncodingReadsTheFinitePointsInOrder) {
  const Cloud mixed = MixedCloud();
  const Cloud finite = FinitePart(mixed);
  ASSERT_EQ(mixed.size() - finite.size(), 43u);
  for (const Encoding e : kEncodings) {
    SCOPED_TRACE(Name(e));
    Cloud read;
    const PcdRead r = ReadPcdXyz(Write(mixed, e, "mixed.pcd"), read);
    ASSERT_TRUE(r.ok) << r.reason;
    EXPECT_TRUE(r.reason.empty());
    EXPECT_EQ(r.dropped, 43u);
    ASSERT_EQ(read.size(), finite.size());
    for (size_t i = 0; i < read.size(); ++i) {
      // ascii keeps 8 significant digits
      ASSERT_LT((read[i].getVector3fMap() - finite[i].getVector3fMap()).norm(), 1e-6f) << i;
    }
    EXPECT_EQ(read.width, read.size());
    EXPECT_EQ(read.height, 1u);
    EXPECT_TRUE(read.is_dense);
  }
}

// Every proper prefix of a file PCL wrote (a copy or a write broken off) is
// refused, the cloud left as it was; PCL's reader crashes on the first few
// dozen bytes and reads a cut ascii line as a wrong point.
TEST_F(PcdFile, EveryCutFileIsRefused) {
  const Cloud mixed = MixedCloud();
  Cloud before;
  before.push_back(pcl::PointXYZ(1, 2, 3));
  for (const Encoding e : kEncodings) {
    SCOPED_TRACE(Name(e));
    const std::string whole = Slurp(Write(mixed, e, "whole.pcd"));
    const size_t data = DataStart(whole);
    std::vector<size_t> cuts;
    for (size_t k = 0; k <= data + 9; ++k) cuts.push_back(k);  // all of the header, size words
    for (size_t k = data + 10; k < whole.size(); k += (whole.size() - data) / 40) cuts.push_back(k);
    for (size_t k = 1; k <= 3; ++k) cuts.push_back(whole.size() - k);
    for (const size_t cut : cuts) {
      const std::string path = Path("cut.pcd");
      Put(path, whole.substr(0, cut));
      Cloud read = before;
      const PcdRead r = ReadPcdXyz(path, read);
      ASSERT_FALSE(r.ok) << "cut at " << cut << " of " << whole.size();
      EXPECT_FALSE(r.reason.empty());
      ASSERT_EQ(read.size(), 1u);
      EXPECT_EQ(read[0].z, 3.0f);
    }
    Cloud read;
    ASSERT_TRUE(ReadPcdXyz(Path("whole.pcd"), read).ok);  // and the whole one is read
  }
}

// Files whose header PCL's reader trusts to its harm, or that a PointXYZ
// cannot take: each refused, with its reason.
TEST_F(PcdFile, DamagedAndUnsuitableFilesAreRefusedWithTheirReason) {
  Cloud small;
  for (int i = 0; i < 50; ++i) small.push_back(pcl::PointXYZ(i, 2.0f * i, 3.0f * i));
  const std::string binary = Slurp(Write(small, Encoding::kBinary, "b.pcd"));
  const std::string packed = Slurp(Write(small, Encoding::kCompressed, "c.pcd"));
  const std::string ascii = Slurp(Write(small, Encoding::kAscii, "a.pcd"));
  const auto with_words = [&](uint32_t compressed, uint32_t unpacked) {
    std::string s = packed;
    const size_t at = DataStart(s);
    if (compressed != 0xFFFFFFFFu) std::memcpy(&s[at], &compressed, 4);
    if (unpacked != 0xFFFFFFFFu) std::memcpy(&s[at + 4], &unpacked, 4);
    return s;
  };
  const auto replaced = [](std::string s, const std::string& from, const std::string& to) {
    return s.replace(s.find(from), from.size(), to);
  };
  const std::string head =
      "VERSION 0.7\nFIELDS x y z\nSIZE 4 4 4\nTYPE F F F\nCOUNT 1 1 1\nWIDTH 2\nHEIGHT 1\n";
  const struct {
    const char* label;
    std::function<void(const std::string& path)> make;
    const char* reason;
  } rows[] = {
      {"missing", [](const std::string&) {}, "no such file"},
      {"directory", [](const std::string& p) { fs::create_directory(p); }, "not a regular file"},
      {"fifo", [](const std::string& p) { ::mkfifo(p.c_str(), 0600); }, "not a regular file"},
      {"0 bytes", [](const std::string& p) { Put(p, ""); }, "empty file (0 bytes)"},
      {"256 MiB and a byte (sparse)",
       [&](const std::string& p) {
         Put(p, binary);
         fs::resize_file(p, (std::uintmax_t{256} << 20) + 1);
       },
       "more than the 268435456 a cloud file may take"},
      {"a header line beyond 64 KiB",
       [&](const std::string& p) {
         Put(p, "# " + std::string(70000, 'c') + "\n" + binary.substr(binary.find("VERSION")));
       },
       "header longer than 65536"},
      {"garbage", [](const std::string& p) { Put(p, std::string(1000, '\x01')); }, "no DATA"},
      {"no DATA line", [&](const std::string& p) { Put(p, head + "POINTS 2\n1 2 3\n4 5 6\n"); },
       "no DATA"},
      {"DATA without encoding", [&](const std::string& p) { Put(p, head + "POINTS 2\nDATA\n"); },
       "DATA line"},
      {"negative SIZE",
       [&](const std::string& p) { Put(p, replaced(binary, "SIZE 4 4 4", "SIZE 4 4 -4")); },
       "SIZE"},
      {"10^9 points in a small file",
       [&](const std::string& p) {
         Put(p, replaced(replaced(binary, "POINTS 50", "POINTS 1000000000"), "WIDTH 50",
                         "WIDTH 1000000000"));
       },
       "more than the file can hold"},
      {"points declared before the fields",
       [&](const std::string& p) {
         Put(p,
             "FIELDS x y z\nWIDTH 2\nHEIGHT 1\nPOINTS 2\nSIZE 8 8 8\nTYPE F F F\nCOUNT 1 1 "
             "1\nDATA binary\n" +
                 std::string(48, '\0'));
       },
       "before its fields"},
      {"compressed: size word beyond the file",
       [&](const std::string& p) { Put(p, with_words(1u << 30, 0xFFFFFFFFu)); }, "cut"},
      {"compressed: unpacks to less than declared",
       [&](const std::string& p) { Put(p, with_words(0xFFFFFFFFu, 300)); }, "unpacks to"},
      {"compressed: more than LZF unpacks from its size",
       [&](const std::string& p) { Put(p, with_words(4, 0xFFFFFFFFu)); }, "cannot unpack to 600"},
      {"compressed: unpacks to 4 GB",
       [&](const std::string& p) { Put(p, with_words(0xFFFFFFFFu, 0xFFFFFFF0u)); }, "unpacks to"},
      {"ascii: a value missing",
       [&](const std::string& p) { Put(p, replaced(ascii, "\n1 2 3\n", "\n1 2\n")); },
       "holds 2 values"},
      {"ascii: a line of a carriage return",
       [&](const std::string& p) { Put(p, replaced(ascii, "\n1 2 3\n", "\n\r\n")); },
       "holds 0 values"},
      {"no x, y, z",
       [&](const std::string& p) { Put(p, replaced(ascii, "FIELDS x y z", "FIELDS a b c")); },
       "no 32-bit float field x"},
      {"z of doubles",
       [&](const std::string& p) {
         Put(p,
             "FIELDS x y z\nSIZE 4 4 8\nTYPE F F F\nCOUNT 1 1 1\nWIDTH 1\nHEIGHT "
             "1\nPOINTS 1\nDATA ascii\n1 2 3\n");
       },
       "no 32-bit float field z"},
  };
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    const std::string path = Path("bad" + std::to_string(n++) + ".pcd");
    row.make(path);
    Cloud read;
    read.push_back(pcl::PointXYZ(1, 2, 3));
    const PcdRead r = ReadPcdXyz(path, read);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.reason.find(row.reason), std::string::npos) << r.reason;
    EXPECT_EQ(read.size(), 1u);
  }
}

// A header that declares no points is a cloud of none, in every encoding.
TEST_F(PcdFile, DeclaredEmptyCloudsReadAsEmpty) {
  const std::string head =
      "VERSION 0.7\nFIELDS x y z\nSIZE 4 4 4\nTYPE F F F\nCOUNT 1 1 1\nWIDTH 0\nHEIGHT 1\n"
      "POINTS 0\n";
  const std::string bodies[] = {"DATA ascii\n", "DATA binary\n",
                                "DATA binary_compressed\n" + std::string(8, '\0')};
  for (const std::string& body : bodies) {
    SCOPED_TRACE(body);
    Put(Path("none.pcd"), head + body);
    Cloud read;
    read.push_back(pcl::PointXYZ(1, 2, 3));
    const PcdRead r = ReadPcdXyz(Path("none.pcd"), read);
    ASSERT_TRUE(r.ok) << r.reason;
    EXPECT_TRUE(read.empty());
  }
}

// Tools that pass a file on get every field and value as stored, behind the
// same checks.
TEST_F(PcdFile, BlobKeepsEveryFieldAndValue) {
  pcl::PointCloud<pcl::PointXYZI> c;
  c.push_back(pcl::PointXYZI(1.0f));
  c.push_back(pcl::PointXYZI(2.0f));
  c[0].x = kNaN;
  c[1].z = kInf;
  const std::string path = Path("i.pcd");
  ASSERT_EQ(pcl::io::savePCDFileBinary(path, c), 0);
  pcl::PCLPointCloud2 blob;
  ASSERT_TRUE(ReadPcdBlob(path, blob).ok);
  pcl::PointCloud<pcl::PointXYZI> back;
  pcl::fromPCLPointCloud2(blob, back);
  ASSERT_EQ(back.size(), 2u);
  EXPECT_TRUE(std::isnan(back[0].x));
  EXPECT_EQ(back[1].z, kInf);
  EXPECT_EQ(back[1].intensity, 2.0f);

  const std::string whole = Slurp(path);
  Put(path, whole.substr(0, whole.size() - 1));
  blob.width = 77;
  const PcdRead cut = ReadPcdBlob(path, blob);
  EXPECT_FALSE(cut.ok);
  EXPECT_NE(cut.reason.find("binary data cut"), std::string::npos) << cut.reason;
  EXPECT_EQ(blob.width, 77u);
  Put(path, "");
  EXPECT_EQ(ReadPcdBlob(path, blob).reason, "empty file (0 bytes)");
}

}  // namespace

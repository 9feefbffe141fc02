// The loader reads what it checked: the path is opened once, a file renamed
// into place during a load is read whole or refused, and a header that
// declares more than its file can hold is refused before PCL allocates it.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "cloud_io/pcd_file.h"
#include "pcd_test_folder.h"

namespace {

using nuvexia::perception::cloud_io::PcdRead;
using nuvexia::perception::cloud_io::ReadPcdBlob;
using nuvexia::perception::cloud_io::ReadPcdXyz;
using Cloud = pcl::PointCloud<pcl::PointXYZ>;
using PcdOnce = cloud_io_test::PcdFolder;
using cloud_io_test::Encoding;
using cloud_io_test::kEncodings;
using cloud_io_test::Name;
using cloud_io_test::Put;
using cloud_io_test::Slurp;

// n points (x, i, 0): a file's points tell which file they came from.
Cloud Tagged(float x, int n) {
  Cloud c;
  for (int i = 0; i < n; ++i) c.push_back(pcl::PointXYZ(x, static_cast<float>(i), 0.0f));
  return c;
}

bool IsTagged(const Cloud& c, float x, int n) {
  if (c.size() != static_cast<size_t>(n)) return false;
  for (int i = 0; i < n; ++i) {
    if (c[i].x != x || c[i].y != static_cast<float>(i) || c[i].z != 0.0f) return false;
  }
  return true;
}

// Opens of the files in one folder, by name, as inotify reports them: the
// kernel queues the event inside open() itself, so every open made before a
// call to Count is in the queue. Closes are watched too: inotify merges an
// event into an unread one just like it, so only opens with closes between
// them are told apart.
class OpenCounter {
 public:
  explicit OpenCounter(const std::string& dir) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    EXPECT_GE(fd_, 0);
    EXPECT_GE(::inotify_add_watch(fd_, dir.c_str(), IN_OPEN | IN_CLOSE), 0);
  }
  ~OpenCounter() { ::close(fd_); }
  OpenCounter(const OpenCounter&) = delete;
  OpenCounter& operator=(const OpenCounter&) = delete;

  // Opens of `name` since the last call.
  int Count(const std::string& name) {
    int n = 0;
    alignas(inotify_event) char buf[4096];
    for (;;) {
      const ssize_t got = ::read(fd_, buf, sizeof(buf));
      if (got <= 0) break;
      for (ssize_t at = 0; at < got;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
        if ((e->mask & IN_OPEN) != 0 && e->len > 0 && name == e->name) ++n;
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      }
    }
    return n;
  }

 private:
  int fd_;
};

TEST_F(PcdOnce, EachLoadOpensThePathOnce) {
  OpenCounter opens(dir_.string());
  for (const Encoding e : kEncodings) {
    SCOPED_TRACE(Name(e));
    const std::string path = Write(Tagged(1.0f, 50), e, "cloud.pcd");
    ASSERT_EQ(opens.Count("cloud.pcd"), 1);  // the writer's
    Cloud read;
    ASSERT_TRUE(ReadPcdXyz(path, read).ok);
    EXPECT_EQ(opens.Count("cloud.pcd"), 1);
    pcl::PCLPointCloud2 blob;
    ASSERT_TRUE(ReadPcdBlob(path, blob).ok);
    EXPECT_EQ(opens.Count("cloud.pcd"), 1);
    // and a refused one: cut inside its data
    const std::string whole = Slurp(path);
    Put(path, whole.substr(0, whole.size() - 2));
    ASSERT_EQ(opens.Count("cloud.pcd"), 2);  // Slurp's and Put's
    EXPECT_FALSE(ReadPcdXyz(path, read).ok);
    EXPECT_EQ(opens.Count("cloud.pcd"), 1);
  }
}

// Three files take turns at one path, each renamed into place as a writer
// that replaces a file does: two whole clouds of different sizes and a
// damaged one that the loader refuses (an ascii line short of a value, which
// PCL's reader takes as a point at the origin). Every load gives one of the
// whole clouds or a refusal; never points of one file under the header of
// another.
TEST_F(PcdOnce, AFileRenamedIntoPlaceDuringLoadsIsReadWholeOrRefused) {
  const std::string small = Write(Tagged(1.0f, 1000), Encoding::kBinary, "small.pcd");
  const std::string large = Write(Tagged(3.0f, 3000), Encoding::kBinary, "large.pcd");
  const std::string damaged = Write(Tagged(2.0f, 3000), Encoding::kAscii, "damaged.pcd");
  std::string text = Slurp(damaged);
  const size_t line = text.find("\n2 7 0\n");
  ASSERT_NE(line, std::string::npos);
  Put(damaged, text.replace(line, 7, "\n2 7\n"));
  const std::string target = Path("target.pcd");
  const std::string staged = Path("staged.pcd");
  ASSERT_EQ(::link(small.c_str(), target.c_str()), 0);

  std::atomic<bool> stop{false};
  std::thread renamer([&] {
    const std::string sources[] = {small, large, damaged};
    for (int i = 0; !stop.load(); ++i) {
      if (::link(sources[i % 3].c_str(), staged.c_str()) != 0) continue;
      std::rename(staged.c_str(), target.c_str());
      ::unlink(staged.c_str());  // left when both names were one file already
    }
  });
  // Until every kind of outcome was seen often enough to show the renames
  // raced the loads; the ceiling is in loads, not time.
  int read_small = 0, read_large = 0, refused = 0, loads = 0;
  std::string wrong;
  while (loads < 20000 && wrong.empty() &&
         (loads < 2000 || read_small < 10 || read_large < 10 || refused < 10)) {
    ++loads;
    Cloud read;
    const PcdRead r = ReadPcdXyz(target, read);
    if (!r.ok && r.reason.find("holds 2 values") != std::string::npos) {
      ++refused;  // the damaged file, and for its own fault
    } else if (!r.ok) {
      wrong = "load " + std::to_string(loads) + " refused: " + r.reason;
    } else if (IsTagged(read, 1.0f, 1000)) {
      ++read_small;
    } else if (IsTagged(read, 3.0f, 3000)) {
      ++read_large;
    } else {
      wrong = "load " + std::to_string(loads) + " gave " + std::to_string(read.size()) +
              " points, the first at x " + std::to_string(read.empty() ? 0.0f : read[0].x);
    }
  }
  stop = true;
  renamer.join();
  EXPECT_TRUE(wrong.empty()) << wrong;
  EXPECT_GE(read_small, 10) << loads << " loads";
  EXPECT_GE(read_large, 10) << loads << " loads";
  EXPECT_GE(refused, 10) << loads << " loads";
}

// Peak resident size of this process, in bytes.
long PeakResidentBytes() {
  std::ifstream status("/proc/self/status");
  std::string word;
  while (status >> word) {
    if (word == "VmHWM:") {
      long kb = 0;
      status >> kb;
      return kb * 1024;
    }
  }
  return -1;
}

// Headers of 20 M points (240 MB of x, y, z) in files of at most a few MB:
// PCL's header reader allocates whatever a POINTS line declares, so the
// loader must refuse these before it hands PCL the header. The peak resident
// size is reset before each load (clear_refs) and must not grow by anything
// near the declared data.
TEST_F(PcdOnce, CloudsDeclaredBeyondTheirFileAreRefusedBeforeTheirAllocation) {
  constexpr long kDeclaredBytes = 20000000L * 12;
  const auto declare_20m = [](std::string bytes, int points) {
    const std::string from = std::to_string(points);
    for (const char* key : {"WIDTH ", "POINTS "}) {
      const size_t at = bytes.find(std::string("\n") + key + from + "\n");
      bytes.replace(at + 1 + std::string(key).size(), from.size(), "20000000");
    }
    return bytes;
  };
  const std::string head =
      "VERSION 0.7\nFIELDS x y z\nSIZE 4 4 4\nTYPE F F F\nCOUNT 1 1 1\nWIDTH 2\nHEIGHT 1\n"
      "POINTS 2\n";
  const struct {
    const char* label;
    std::string bytes;
    const char* reason;
  } rows[] = {
      // 2.4 MB: within what a file of that size may declare at LZF's ratio,
      // far beyond what binary or ascii data of that size holds.
      {"binary, 200 000 points stored",
       declare_20m(Slurp(Write(Tagged(1.0f, 200000), Encoding::kBinary, "b.pcd")), 200000),
       "binary data cut: 2400000 of 240000000 bytes"},
      {"ascii, 200 000 points stored",
       declare_20m(Slurp(Write(Tagged(1.0f, 200000), Encoding::kAscii, "a.pcd")), 200000),
       "ascii data cut: 200000 of 20000000 points"},
      {"compressed, 1000 points stored",
       declare_20m(Slurp(Write(Tagged(1.0f, 1000), Encoding::kCompressed, "c.pcd")), 1000),
       "more than the file can hold"},
      // PCL's header reader goes on reading header lines after DATA
      {"a POINTS line after the DATA line", head + "DATA ascii\nPOINTS 20000000\n1 2 3\n4 5 6\n",
       "more than the file can hold"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    const std::string path = Path("declared.pcd");
    Put(path, row.bytes);
    std::ofstream("/proc/self/clear_refs") << "5";
    const long before = PeakResidentBytes();
    ASSERT_GT(before, 0);
    Cloud read;
    const PcdRead r = ReadPcdXyz(path, read);
    const long growth = PeakResidentBytes() - before;
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.reason.find(row.reason), std::string::npos) << r.reason;
    EXPECT_LT(growth, kDeclaredBytes / 4) << growth << " bytes";
  }
}

}  // namespace

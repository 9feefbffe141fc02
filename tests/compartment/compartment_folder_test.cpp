#include "compartment/compartment_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;
using nuvexia::perception::compartment::ResolveCompartmentFolder;

class CompartmentFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = fs::temp_directory_path() /
            ("compartment_folder_" + std::to_string(::getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(base_);
    root_ = base_ / "root";
    fs::create_directories(root_ / "c01");
    fs::create_directories(base_ / "outside");
    fs::create_directory_symlink(base_ / "outside", root_ / "escape");
  }
  void TearDown() override { fs::remove_all(base_); }

  fs::path base_;
  fs::path root_;
};

TEST_F(CompartmentFolderTest, AcceptsOrRefusesEachIdForm) {
  struct Row {
    std::string id;
    bool ok;
    std::string reason_part;
  };
  const Row rows[] = {
      {"c01", true, ""},
      {(root_ / "c01").string(), true, ""},
      {(root_ / "new").string(), true, ""},  // need not exist
      {"..c01", true, ""},
      {"../c01", false, "holds '/' but is not an absolute path"},
      {"a/b", false, "holds '/' but is not an absolute path"},
      {"", false, "compartment id is empty"},
      {".", false, "is not a folder name"},
      {"..", false, "is not a folder name"},
      {std::string("c0\0"
                   "1",
                   4),
       false, "contains a NUL character"},
      {(base_ / "outside").string(), false, "lies outside the root"},
      {(root_ / ".." / "outside").string(), false, "lies outside the root"},
      {root_.string(), false, "lies outside the root"},
      {(root_ / "escape").string(), false, "through a link"},
      {"escape", false, "through a link"},
      {(root_ / "escape" / "deeper").string(), false, "through a link"},
  };
  for (const Row& row : rows) {
    const auto folder = ResolveCompartmentFolder(root_.string(), row.id);
    EXPECT_EQ(folder.ok, row.ok) << row.id << ": " << folder.reason;
    if (row.ok) {
      EXPECT_TRUE(folder.reason.empty());
      EXPECT_EQ(folder.path.rfind(fs::canonical(root_).string() + "/", 0), 0u) << folder.path;
    } else {
      EXPECT_TRUE(folder.path.empty()) << row.id;
      EXPECT_NE(folder.reason.find(row.reason_part), std::string::npos)
          << row.id << ": " << folder.reason;
    }
  }
  EXPECT_EQ(ResolveCompartmentFolder(root_.string(), "c01").path,
            (fs::canonical(root_) / "c01").string());
}

TEST_F(CompartmentFolderTest, RootThroughALinkIsTakenCanonically) {
  fs::create_directory_symlink(root_, base_ / "root_link");
  const auto by_name = ResolveCompartmentFolder((base_ / "root_link").string(), "c01");
  ASSERT_TRUE(by_name.ok) << by_name.reason;
  EXPECT_EQ(by_name.path, (fs::canonical(root_) / "c01").string());
  // An absolute id must name the canonical root, not the link to it.
  EXPECT_FALSE(ResolveCompartmentFolder((base_ / "root_link").string(),
                                        (base_ / "root_link" / "c01").string())
                   .ok);
}

TEST_F(CompartmentFolderTest, EmptyOrMissingRootAdmitsNothing) {
  const auto empty = ResolveCompartmentFolder("", "c01");
  EXPECT_FALSE(empty.ok);
  EXPECT_EQ(empty.reason, "no compartment root is configured");
  const auto missing = ResolveCompartmentFolder((base_ / "nope").string(), "c01");
  EXPECT_FALSE(missing.ok);
  EXPECT_NE(missing.reason.find("cannot be resolved"), std::string::npos);
}

}  // namespace

// libnearlid loads on its own (the program provides DataBase and the logger)
// and exports the operations of libflexlid.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <set>
#include <string>

#include <Eigen/Core>

#include "thread_centre/data_base.h"

namespace {

// Defined symbols of the close-range namespaces in a library's dynamic table.
std::set<std::string> ExportedNearlidSymbols(const std::string& library) {
  std::set<std::string> symbols;
  const std::string command = "nm -D --defined-only '" + library + "' 2>/dev/null";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return symbols;
  char line[4096];
  while (fgets(line, sizeof(line), pipe.get()) != nullptr) {
    std::string text(line);
    const auto space = text.rfind(' ');
    std::string name = text.substr(space + 1);
    while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
    if (name.find("7nearlid") != std::string::npos ||
        name.find("12nearlid_data") != std::string::npos ||
        name.find("ToiletClosePcr") != std::string::npos) {
      symbols.insert(name);
    }
  }
  return symbols;
}

TEST(NearlidLibrary, LoadsAloneAndExportsTheSameOperations) {
  // DataBase comes from the program, as in perception_main.
  nuvexia::utils::DataBase keep_in_program("program", 0.0);
  (void)keep_in_program;

  void* handle = dlopen(NEARLID_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << dlerror();

  const std::set<std::string> flexlid = ExportedNearlidSymbols(FLEXLID_LIBRARY);
  const std::set<std::string> nearlid = ExportedNearlidSymbols(NEARLID_LIBRARY);
  if (flexlid.empty()) GTEST_SKIP() << "nm is not available";
  EXPECT_EQ(nearlid, flexlid);
  for (const char* operation :
       {"7Nearlid4Init", "7Nearlid11DoInference", "7Nearlid29ProcessPointCloudByMajorClass",
        "7Nearlid32ValidateProjectionInSegmentation", "7Nearlid28LoadTrajectoryReferencePoint",
        "20modify_toilet_status"}) {
    bool found = false;
    for (const std::string& symbol : nearlid) {
      if (symbol.find(operation) == std::string::npos) continue;
      found = true;
      EXPECT_NE(dlsym(handle, symbol.c_str()), nullptr) << symbol;
    }
    EXPECT_TRUE(found) << operation;
  }

  // Its own axes, oriented by its own AdjustNormalDirection.
  auto* up =
      static_cast<Eigen::Vector3d*>(dlsym(handle, "_ZN7nuvexia10perception7nearlid7kUpAxisE"));
  ASSERT_NE(up, nullptr);
  EXPECT_EQ(*up, Eigen::Vector3d(0, 0, 1));
  using Adjust = Eigen::Vector3d (*)(const Eigen::Vector3d&);
  Adjust adjust = nullptr;
  for (const std::string& symbol : nearlid) {
    if (symbol.find("21AdjustNormalDirection") != std::string::npos) {
      adjust = reinterpret_cast<Adjust>(dlsym(handle, symbol.c_str()));
    }
  }
  ASSERT_NE(adjust, nullptr);
  EXPECT_EQ(adjust(Eigen::Vector3d(0, 0, -1)), Eigen::Vector3d(0, 0, 1));
  *up = Eigen::Vector3d(0, 0, -1);
  EXPECT_EQ(adjust(Eigen::Vector3d(0, 0, 1)), Eigen::Vector3d(0, 0, -1));
  *up = Eigen::Vector3d(0, 0, 1);
  dlclose(handle);
}

}  // namespace

// Paths and URLs from parameters reach the log only masked, also where a
// reader, or the parser under it, reports a file it could not read.
#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "dedode/record_files.h"
#include "engine_config_reader.h"
#include "logger/logger.h"
#include "segmentation/geometry/local_frame.h"
#include "utils/credential_mask.h"
#include "flow_trace/flow_trace.h"
#include "status_service_startup.h"
#include "toilet_status_points/arm_model/arm_model.h"
#include "toilet_status_points/arm_model/cloud_filter.h"

namespace nuvexia::perception {
namespace {

namespace fs = std::filesystem;
namespace tsp = toilet_status_points;

// Everything the call writes to stdout (the process logger) and stderr.
std::string OutputOf(const std::function<void()>& call) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  call();
  std::string out = testing::internal::GetCapturedStdout();
  return out + testing::internal::GetCapturedStderr();
}

struct Reader {
  const char* line;  // the start of what it reports about the path
  std::function<void(const std::string& path)> read;
};

TEST(CredentialLogLines, ReadersOfPathParametersReportThemMasked) {
  // A URDF that loads, so that the tool mesh is read after it.
  const fs::path dir = fs::temp_directory_path() / ("cred_lines_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path urdf = dir / "box.urdf";
  std::ofstream(urdf) << "<robot name=\"r\"><link name=\"base\"><collision><geometry>"
                         "<box size=\"0.1 0.1 0.1\"/></geometry></collision></link></robot>\n";
  const std::vector<Reader> readers = {
      {"Failed to parse urdf file: ",
       [](const std::string& path) { tsp::ArmModel().InitUrdf(path); }},
      {"[CloudFilter] Failed to load URDF: ",
       [](const std::string& path) { tsp::cloud_filter::CloudFilter().init(path, "", 0.1); }},
      {"[CloudFilter] Mesh not found: ",
       [&](const std::string& path) {
         tsp::cloud_filter::CloudFilter().init(urdf.string(), path, 0.1);
       }},
      {"read yaml ",
       [](const std::string& path) {
         nuvexia::alg::common::AIEngineConfig config;
         ReadAiEngineConfigFile(path, config);
       }},
      // A detector's post-process file, read at its start.
      {"InitDirtyStatusService raised: bad file: ",
       [](const std::string& path) {
         GuardStartup("InitDirtyStatusService", [&] { return YAML::LoadFile(path).IsMap(); });
       }},
      {"flow trace: workflow file ",
       [](const std::string& path) { quorvane::trace::FlowTrace::GetInstance().Init(path, {}); }},
  };
  struct Path {
    std::string path;
    std::string shown;  // how the lines show it
  };
  const std::vector<Path> paths = {
      {"http://Us1:Pw2@10.0.0.9/arm.urdf", "http://***@10.0.0.9/arm.urdf"},
      {"https://Us1:pa_Pw2://Pw3@10.0.0.9/a.yaml", "https://***@10.0.0.9/a.yaml"},
      {"https://Us1:Pw2", "https://***"},
      {"/opt/config/a.yaml?token=Tk4", "/opt/config/a.yaml?token=***"},
  };
  for (const Reader& reader : readers) {
    for (const Path& p : paths) {
      const std::string out = OutputOf([&] { reader.read(p.path); });
      for (const char* secret : {"Us1", "Pw2", "Pw3", "Tk4"}) {
        EXPECT_EQ(out.find(secret), std::string::npos) << reader.line << p.path << "\n" << out;
      }
      // The mesh reader shows a relative path under the URDF's folder.
      EXPECT_NE(out.find(reader.line), std::string::npos) << reader.line << "\n" << out;
      EXPECT_NE(out.find(p.shown), std::string::npos) << reader.line << p.shown << "\n" << out;
    }
  }
  fs::remove_all(dir);
}

// Lines that once went straight to standard error go through the logger, and
// so through its filter: the record folder's filesystem error and the point
// file a library could not open, each echoing a path with a login.
TEST(CredentialLogLines, LinesOnceWrittenPastTheLoggerAreFiltered) {
  quorvane::Logger& logger = quorvane::Logger::Instance("spdlog");
  logger.text_filter = &utils::MaskCredentials;
  const fs::path file = fs::temp_directory_path() / ("cred_file_" + std::to_string(::getpid()));
  std::ofstream(file) << "x";
  const std::string under_file = file.string() + "/http://Us1:Pw2@10.0.0.9/x";
  const std::string out = OutputOf([&] {
    std::string folder;
    EXPECT_FALSE(dedode::CreateTimeFolder(under_file, folder));
    segmentation::SavePointCloudAsPLY(under_file + "/points.ply", {});
  });
  logger.text_filter = nullptr;
  fs::remove(file);
  for (const char* secret : {"Us1", "Pw2"}) EXPECT_EQ(out.find(secret), std::string::npos) << out;
  for (const char* line : {"[WARN] 创建文件夹时出错: ", "[WARN] Cannot open file: "}) {
    EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
  }
  EXPECT_NE(out.find("http://***@10.0.0.9/x"), std::string::npos) << out;
}

}  // namespace
}  // namespace nuvexia::perception

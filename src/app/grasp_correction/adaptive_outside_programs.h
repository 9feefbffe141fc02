// The two outside programs of the grasp correction service: a short
// background bag recording of the camera topics (`ros2 bag record`) and the
// grasp script (`python3 <script> ...`). Both are started directly with an
// argument list, never through a shell, and found on the search path.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <Eigen/Core>

namespace nuvexia::perception {

// Root of the service's files: bags, the script's work folder "tmp_py" and
// the correction records. Built in; the environment variable
// PERCEPTION_TEST_ADAPTIVE_RECORD_ROOT (a test aid) replaces it when set at
// the first call.
const std::string& AdaptiveRecordRoot();

// "%Y-%m-%d" / "%H-%M-%S-mmm" of a time stamp in local time.
std::filesystem::path AdaptiveTimeFolder(const std::filesystem::path& root,
                                         std::chrono::system_clock::time_point stamp);

// The camera information topic beside a colour topic: its text up to the
// last "/" followed by "/camera_info"; a topic without "/" stays as it is.
std::string BagCameraInfoTopic(const std::string& color_topic);

// Arguments after "ros2" for one recording into `out`; empty topics are left out.
std::vector<std::string> RosbagRecordArguments(const std::string& out,
                                               const std::string& color_topic,
                                               const std::string& depth_topic);

// Most recorders alive at once; a start beyond it is skipped with a WARN.
constexpr int kMaxLiveRecorders = 8;

// Starts `ros2 bag record` (five seconds at most) of the camera topics into a
// new time folder below `root`, detached: the call does not wait, the
// recorder's standard streams go to the null device, and a thread of the
// node reaps it when it ends. Failures are logged, never reported.
void StartBackgroundRosbagRecord(const std::string& root, const std::string& color_topic,
                                 const std::string& depth_topic);
// The same below AdaptiveRecordRoot().
void StartBackgroundRosbagRecord(const std::string& color_topic, const std::string& depth_topic);

// Recorders started and not yet ended.
int LiveRecorderCount();

// Longest run of the grasp script; it is then killed with its process group.
constexpr std::chrono::seconds kGraspScriptTimeout{10};

// Writes the cloud to `work`/"py_online_cloud.pcd", runs
// `python3 script --pcd ... --output-yaml work/py_grasp_output.yaml` with its
// output in "py_script.log", and reads the target from the output's
// grasp_points[0].position. False, with a WARN, when the script is no regular
// file, the cloud is not written whole, the script fails, ends by a signal,
// runs over `timeout`, or its output is missing or unreadable; `target` is
// then left as it was. An output position that is not finite raises
// NonFiniteValueError (non_finite_value.h) naming it. Work files are never followed through
// symlinks, and an output left from an earlier run is removed before the script starts.
bool InvokePythonGraspScript(const std::filesystem::path& work,
                             const std::vector<Eigen::Vector3d>& cloud,
                             const std::string& component, const std::string& script,
                             Eigen::Vector3d& target, double phi_deg, double between_ratio,
                             std::chrono::milliseconds timeout = kGraspScriptTimeout);

// The cloud as the script reads it (ASCII PCD, 6 decimals).
std::string GraspCloudPcdText(const std::vector<Eigen::Vector3d>& cloud);

}  // namespace nuvexia::perception

#include "adaptive_outside_programs.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include <fmt/format.h>
#include <yaml-cpp/yaml.h>

#include "detection_record.h"
#include "logger/logger.h"
#include "non_finite_value.h"
#include "spawn_setup.h"

extern char** environ;

namespace nuvexia::perception {
namespace {

namespace fs = std::filesystem;

constexpr char kBuiltInRecordRoot[] =
    "/opt/quorvane/rosbag-donot-touch-me-v2/camera/other/toilet_close_detection";
constexpr char kRecordRootOverride[] = "PERCEPTION_TEST_ADAPTIVE_RECORD_ROOT";

// Owns the file descriptor it is given.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// A file of the work folder, created or truncated, never through a symlink.
int OpenWorkFile(const fs::path& path) {
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
}

bool WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

std::vector<char*> Argv(std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return argv;
}

// Live recorders; shared with the reaper threads, which may outlive a caller.
struct RecorderCount {
  std::mutex mutex;
  int live = 0;
  std::string last_base;  // time folder of the last start
  int repeats = 0;        // starts within that millisecond after the first
};

std::shared_ptr<RecorderCount> Recorders() {
  static const auto count = std::make_shared<RecorderCount>();
  return count;
}

// Starts `ros2 args...` with its streams on the null device; -1 on failure.
pid_t SpawnDetached(std::vector<std::string> args) {
  SpawnSetup setup;
  for (int fd = 0; fd <= 2; ++fd) {
    posix_spawn_file_actions_addopen(&setup.actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY,
                                     0);
  }
  args.insert(args.begin(), "ros2");
  std::vector<char*> argv = Argv(args);
  pid_t pid = -1;
  const int rc =
      posix_spawnp(&pid, "ros2", &setup.actions, &setup.attributes, argv.data(), environ);
  if (rc != 0) {
    LOG_WARN_FMT("[自适应修正] rosbag 启动失败: {}", std::strerror(rc));
    return -1;
  }
  return pid;
}

// Exit code of a wait status: the program's own, or 128 + the signal.
int ExitCode(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Waits for `pid` at most `timeout`; then kills its process group and reaps
// it. Returns the wait status, or nullopt-like false in `timed_out`.
int WaitOrKillGroup(pid_t pid, std::chrono::milliseconds timeout, bool& timed_out) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  timed_out = false;
  for (;;) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return status;
    if (done < 0 && errno != EINTR) return -1;
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  timed_out = true;
  ::kill(-pid, SIGKILL);
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// Starts python3 with its output in `log_fd`, in a process group of its own
// so that a timeout ends everything it started. -1 when it cannot start.
pid_t SpawnScript(std::vector<std::string> args, int log_fd) {
  SpawnSetup setup;
  posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&setup.actions, log_fd, 1);
  posix_spawn_file_actions_adddup2(&setup.actions, log_fd, 2);
  posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&setup.attributes, 0);
  args.insert(args.begin(), "python3");
  std::vector<char*> argv = Argv(args);
  pid_t pid = -1;
  if (posix_spawnp(&pid, "python3", &setup.actions, &setup.attributes, argv.data(), environ) != 0) {
    return -1;
  }
  return pid;
}

// grasp_points[0].position of the script's output; false with its WARN, or
// NonFiniteValueError when the script wrote a NaN or an infinity.
bool ReadScriptTarget(const fs::path& yaml, Eigen::Vector3d& target) {
  try {
    const YAML::Node document = YAML::LoadFile(yaml.string());
    const YAML::Node points = document.IsMap() ? document["grasp_points"] : YAML::Node();
    if (!points || !points.IsSequence() || points.size() == 0) {
      LOG_WARN_FMT("[自适应修正] Python 脚本 grasp_points 为空");
      return false;
    }
    const YAML::Node position = points[0]["position"];
    if (!position || !position.IsSequence() || position.size() < 3) {
      throw std::runtime_error("grasp_points[0].position 缺失或少于 3 个数");
    }
    const Eigen::Vector3d read(position[0].as<double>(), position[1].as<double>(),
                               position[2].as<double>());
    RequireFinite("grasp_points[0].position", read);
    target = read;
  } catch (const NonFiniteValueError&) {
    throw;
  } catch (const std::exception& e) {
    LOG_WARN_FMT("[自适应修正] 解析 Python 脚本输出失败: {}", e.what());
    return false;
  }
  LOG_INFO_FMT("[自适应修正] Python 脚本目标点: [{:.4f},{:.4f},{:.4f}]", target.x(), target.y(),
               target.z());
  return true;
}

}  // namespace

const std::string& AdaptiveRecordRoot() {
  static const std::string root = [] {
    const char* override_root = std::getenv(kRecordRootOverride);
    return std::string(override_root && *override_root ? override_root : kBuiltInRecordRoot);
  }();
  return root;
}

fs::path AdaptiveTimeFolder(const fs::path& root, std::chrono::system_clock::time_point stamp) {
  return root / RecordDayName(stamp) / RecordTimeName(stamp);
}

std::string BagCameraInfoTopic(const std::string& color_topic) {
  const size_t slash = color_topic.rfind('/');
  if (slash == std::string::npos) return color_topic;
  return color_topic.substr(0, slash) + "/camera_info";
}

std::vector<std::string> RosbagRecordArguments(const std::string& out,
                                               const std::string& color_topic,
                                               const std::string& depth_topic) {
  std::vector<std::string> args{"bag", "record", "--max-duration", "5", "-o", out};
  for (const std::string& topic :
       {color_topic, depth_topic, BagCameraInfoTopic(color_topic), std::string("/tf"),
        std::string("/tf_static"), std::string("--regex"), std::string("/perception/.*")}) {
    if (!topic.empty()) args.push_back(topic);
  }
  return args;
}

void StartBackgroundRosbagRecord(const std::string& root, const std::string& color_topic,
                                 const std::string& depth_topic) {
  const fs::path base = AdaptiveTimeFolder(root, std::chrono::system_clock::now());
  std::error_code ec;
  fs::create_directories(base.parent_path(), ec);
  if (ec) {
    LOG_WARN_FMT("[自适应修正] 创建 bag 目录失败: {}", ec.message());
    return;
  }
  const auto recorders = Recorders();
  fs::path out = base;
  {
    std::lock_guard<std::mutex> lock(recorders->mutex);
    // Starts within one millisecond each get a folder of their own: "_1", "_2", ...
    recorders->repeats = base.string() == recorders->last_base ? recorders->repeats + 1 : 0;
    recorders->last_base = base.string();
    while (recorders->repeats > 0 || fs::exists(fs::symlink_status(out, ec))) {
      if (recorders->repeats == 0) recorders->repeats = 1;
      out = base.string() + "_" + std::to_string(recorders->repeats);
      if (!fs::exists(fs::symlink_status(out, ec))) break;
      ++recorders->repeats;
    }
    if (recorders->live >= kMaxLiveRecorders) {
      LOG_WARN_FMT("[自适应修正] 已有 {} 个 rosbag 录制进行中, 跳过本次录制", recorders->live);
    } else {
      const pid_t pid =
          SpawnDetached(RosbagRecordArguments(out.string(), color_topic, depth_topic));
      if (pid > 0) {
        ++recorders->live;
        std::thread([pid, recorders] {
          int status = 0;
          while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
          }
          std::lock_guard<std::mutex> done(recorders->mutex);
          --recorders->live;
        }).detach();
      }
    }
  }
  LOG_INFO_FMT("[自适应修正] rosbag 录制中(~5s): {}", out.string());
}

void StartBackgroundRosbagRecord(const std::string& color_topic, const std::string& depth_topic) {
  StartBackgroundRosbagRecord(AdaptiveRecordRoot(), color_topic, depth_topic);
}

int LiveRecorderCount() {
  const auto recorders = Recorders();
  std::lock_guard<std::mutex> lock(recorders->mutex);
  return recorders->live;
}

std::string GraspCloudPcdText(const std::vector<Eigen::Vector3d>& cloud) {
  fmt::memory_buffer text;
  const size_t n = cloud.size();
  fmt::format_to(std::back_inserter(text),
                 "# .PCD v0.7 - Point Cloud Data file format\nVERSION 0.7\nFIELDS x y z\n"
                 "SIZE 4 4 4\nTYPE F F F\nCOUNT 1 1 1\nWIDTH {}\nHEIGHT 1\n"
                 "VIEWPOINT 0 0 0 1 0 0 0\nPOINTS {}\nDATA ascii\n",
                 n, n);
  for (const auto& p : cloud) {
    fmt::format_to(std::back_inserter(text), "{:.6f} {:.6f} {:.6f}\n", p.x(), p.y(), p.z());
  }
  return fmt::to_string(text);
}

bool InvokePythonGraspScript(const fs::path& work, const std::vector<Eigen::Vector3d>& cloud,
                             const std::string& component, const std::string& script,
                             Eigen::Vector3d& target, double phi_deg, double between_ratio,
                             std::chrono::milliseconds timeout) {
  std::error_code ec;
  if (!fs::is_regular_file(script, ec)) {
    LOG_WARN_FMT("[自适应修正] Python 脚本不存在: {}", script);
    return false;
  }
  const fs::path pcd = work / "py_online_cloud.pcd";
  const fs::path yaml = work / "py_grasp_output.yaml";
  const fs::path log = work / "py_script.log";

  const Fd pcd_fd(OpenWorkFile(pcd));
  if (pcd_fd.get() < 0 || !WriteAll(pcd_fd.get(), GraspCloudPcdText(cloud))) {
    LOG_WARN_FMT("[自适应修正] 点云文件写入失败: {}: {}", pcd.string(), std::strerror(errno));
    return false;
  }
  // An output left by an earlier run must not pass for this run's.
  if (::unlink(yaml.c_str()) != 0 && errno != ENOENT) {
    LOG_WARN_FMT("[自适应修正] 旧输出无法删除: {}: {}", yaml.string(), std::strerror(errno));
    return false;
  }
  const Fd log_fd(OpenWorkFile(log));
  if (log_fd.get() < 0) {
    LOG_WARN_FMT("[自适应修正] 日志文件无法打开: {}: {}", log.string(), std::strerror(errno));
    return false;
  }

  LOG_INFO_FMT("[自适应修正] 执行 Python 脚本 phi={:.1f}deg component={}", phi_deg, component);
  const pid_t pid = SpawnScript(
      {script, "--pcd", pcd.string(), "--component", component, "--no-visualize",
       "--start-angle-deg", fmt::format("{:.4f}", phi_deg), "--post-sample-num", "1",
       "--between-ratio", fmt::format("{:.4f}", between_ratio), "--output-yaml", yaml.string()},
      log_fd.get());
  int exit_code = 127;
  if (pid > 0) {
    bool timed_out = false;
    const int status = WaitOrKillGroup(pid, timeout, timed_out);
    if (timed_out) {
      LOG_WARN_FMT("[自适应修正] Python 脚本超时({} ms), 已终止其进程组", timeout.count());
      return false;
    }
    exit_code = ExitCode(status);
  }
  if (exit_code != 0) {
    LOG_WARN_FMT("[自适应修正] Python 脚本退出码={}", exit_code);
    return false;
  }
  if (!fs::exists(fs::symlink_status(yaml, ec))) {
    LOG_WARN_FMT("[自适应修正] Python 脚本未生成输出 YAML: {}", yaml.string());
    return false;
  }
  return ReadScriptTarget(yaml, target);
}

}  // namespace nuvexia::perception

#include "player_options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <sstream>
#include <vector>

namespace scene_player {

namespace {

using fixture_lidar::SceneConditions;

// A finite number that fills the whole text.
bool ParseReal(const std::string& text, double& out) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size() || errno == ERANGE || !std::isfinite(v)) return false;
  out = v;
  return true;
}

// A whole number in [lo, hi] that fills the whole text.
bool ParseWhole(const std::string& text, long long lo, long long hi, long long& out) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const long long v = std::strtoll(text.c_str(), &end, 10);
  if (end != text.c_str() + text.size() || errno == ERANGE || v < lo || v > hi) return false;
  out = v;
  return true;
}

bool ParseInt(const std::string& text, int& out) {
  long long v = 0;
  if (!ParseWhole(text, -1000000, 1000000, v)) return false;
  out = static_cast<int>(v);
  return true;
}

// Exactly `count` finite numbers separated by `sep`.
bool ParseReals(const std::string& text, char sep, size_t count, std::vector<double>& out) {
  out.clear();
  std::stringstream in(text);
  std::string part;
  while (std::getline(in, part, sep)) {
    double v = 0.0;
    if (!ParseReal(part, v)) return false;
    out.push_back(v);
  }
  return out.size() == count && text.back() != sep;
}

bool SetFan(const std::string& text, SceneConditions& s) {
  const size_t x = text.find('x');
  if (x == std::string::npos) return false;
  return ParseInt(text.substr(0, x), s.rays_az) && ParseInt(text.substr(x + 1), s.rays_el);
}

bool SetMountOffset(const std::string& text, SceneConditions& s) {
  std::vector<double> v;
  if (!ParseReals(text, ',', 3, v)) return false;
  s.mount_offset = Eigen::Vector3d(v[0], v[1], v[2]);
  return true;
}

bool SetRobotOffset(const std::string& text, SceneConditions& s) {
  std::vector<double> v;
  if (!ParseReals(text, ',', 3, v)) return false;
  s.robot_dx = v[0];
  s.robot_dy = v[1];
  s.robot_yaw_deg = v[2];
  return true;
}

bool SetAngle(const std::string& text, std::optional<double>& angle) {
  double v = 0.0;
  if (!ParseReal(text, v)) return false;
  angle = v;
  return true;
}

// Task folder options within what the generated compartment can be.
bool SetYamlOpen(const std::string& text, fixture_lidar::TaskFolderOptions& f) {
  double v = 0.0;
  if (!ParseReal(text, v) || v < 30.0 || v > 180.0) return false;
  f.yaml_open_deg = v;
  return true;
}

bool SetLidSeatGap(const std::string& text, fixture_lidar::TaskFolderOptions& f) {
  double v = 0.0;
  if (!ParseReal(text, v) || v < 0.0 || v > 0.1) return false;
  f.lid_seat_gap_m = v;
  return true;
}

// A part cloud of the task folder left out, by its file name
// ("task_capinside.pcd"): only those four names, so the option names a file
// of the folder and nothing else.
bool SetWithoutTemplate(const std::string& text, fixture_lidar::TaskFolderOptions& f) {
  for (const char* rel : fixture_lidar::kPartCloudNames) {
    const std::string path = rel;
    if (path.substr(path.rfind('/') + 1) == text) {
      f.without_part_cloud = path;
      return true;
    }
  }
  return false;
}

bool SetSeed(const std::string& text, SceneConditions& s) {
  long long v = 0;
  if (!ParseWhole(text, 0, 4294967295LL, v)) return false;
  s.seed = static_cast<uint32_t>(v);
  return true;
}

// The part hidden from the lidar in every frame: "lid", "seat" or "none".
bool SetHidden(const std::string& text, SceneConditions& s) {
  if (text == "none") {
    s.hidden_part.reset();
  } else if (text == "lid" || text == "seat") {
    s.hidden_part = text == "lid" ? fixture_lidar::kLid : fixture_lidar::kSeat;
  } else {
    return false;
  }
  return true;
}

using Setter = std::function<bool(const std::string&, SceneConditions&)>;

// Options that take a value, by name.
const std::map<std::string, Setter>& ValueOptions() {
  static const std::map<std::string, Setter> options = {
      {"--task",
       [](const std::string& t, SceneConditions& s) {
         s.task = t;
         return true;
       }},
      {"--rate", [](const std::string& t, SceneConditions& s) { return ParseReal(t, s.rate_hz); }},
      {"--noise",
       [](const std::string& t, SceneConditions& s) { return ParseReal(t, s.noise_sigma); }},
      {"--fan", SetFan},
      {"--nan-share",
       [](const std::string& t, SceneConditions& s) { return ParseReal(t, s.nan_share); }},
      {"--mount-offset", SetMountOffset},
      {"--mount-tilt",
       [](const std::string& t, SceneConditions& s) { return ParseReal(t, s.mount_tilt_deg); }},
      {"--robot-offset", SetRobotOffset},
      {"--from", [](const std::string& t, SceneConditions& s) { return SetAngle(t, s.from_deg); }},
      {"--to", [](const std::string& t, SceneConditions& s) { return SetAngle(t, s.to_deg); }},
      {"--moving", [](const std::string& t, SceneConditions& s) { return ParseInt(t, s.moving); }},
      {"--away", [](const std::string& t, SceneConditions& s) { return ParseInt(t, s.away); }},
      {"--drop-every",
       [](const std::string& t, SceneConditions& s) { return ParseInt(t, s.drop_every); }},
      {"--seed", SetSeed},
      {"--hide", SetHidden},
      {"--other",
       [](const std::string& t, SceneConditions& s) { return SetAngle(t, s.other_deg); }},
      {"--hold", [](const std::string& t, SceneConditions& s) { return ParseInt(t, s.hold); }},
      {"--stamp-advance",
       [](const std::string& t, SceneConditions& s) {
         double v = 0.0;
         if (!ParseReal(t, v)) return false;
         s.stamp_advance_s = v;
         return true;
       }},
      {"--init-again",
       [](const std::string& t, SceneConditions& s) { return ParseInt(t, s.init_again_frame); }},
      {"--unseen-after-release",
       [](const std::string& t, SceneConditions& s) {
         return ParseInt(t, s.unseen_after_release);
       }},
  };
  return options;
}

std::string List(const double* v, size_t n) {
  std::ostringstream s;
  s.precision(9);
  s << std::fixed << "[";
  for (size_t i = 0; i < n; ++i) s << (i ? ", " : "") << v[i];
  s << "]";
  return s.str();
}

}  // namespace

bool ParsePlayerArgs(int argc, char** argv, PlayerOptions& o, std::string& error) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--ros-args") break;
    const auto value_option = ValueOptions().find(a);
    if (value_option != ValueOptions().end()) {
      if (i + 1 >= argc || !value_option->second(argv[i + 1], o.scene)) {
        error = "bad value for " + a;
        return false;
      }
      ++i;
    } else if (a == "--yaml-open" || a == "--lid-seat-gap" || a == "--without-template") {
      const auto set = a == "--yaml-open"      ? SetYamlOpen
                       : a == "--lid-seat-gap" ? SetLidSeatGap
                                               : SetWithoutTemplate;
      if (i + 1 >= argc || !set(argv[i + 1], o.folder)) {
        error = "bad value for " + a;
        return false;
      }
      ++i;
    } else if (a == "--slip") {
      o.scene.slip = true;
    } else if (a == "--call") {
      o.call = true;
    } else if (a == "--lie-when-dropped") {
      o.lie_when_dropped = true;
    } else if (a == "--fall-back") {
      o.scene.fall_back = true;
    } else if (a == "--lean-on-lid") {
      o.scene.lean_on_lid = true;
    } else if (a == "--tf-unaware") {
      o.scene.tf_knows_offset = false;
    } else if (o.out.empty() && a.rfind("--", 0) != 0) {
      o.out = a;
    } else {
      error = "unknown argument " + a;
      return false;
    }
  }
  if (o.out.empty()) {
    error = "no output folder";
    return false;
  }
  error = fixture_lidar::CheckConditions(o.scene);
  if (error.empty() && o.lie_when_dropped && o.scene.drop_every == 0) {
    error = "--lie-when-dropped needs --drop-every";
  }
  return error.empty();
}

const char* UsageText() {
  return "usage: lidar_scene_player <out_dir> [options]\n"
         "  --task T            open_lid (default), close_lid, open_circle, close_circle\n"
         "  --call              ask the service for init and one step per frame\n"
         "  --fall-back         the part returns to its start once the arm lets go\n"
         "  --slip              the hook travels its path while the part stays at its start\n"
         "  --yaml-open DEG     open angle of the task folder's pose files, 30 to 180 (110,\n"
         "                      the raised templates' angle)\n"
         "  --lid-seat-gap M    lid hinge above the seat hinge, 0 to 0.1 metres (0.02)\n"
         "  --without-template F  the task folder without part cloud F: task_capoutside.pcd,\n"
         "                      task_capinside.pcd, task_circleoutside.pcd or\n"
         "                      task_circleinside.pcd\n"
         "  --from DEG          start angle (open: closed angle, close: 95)\n"
         "  --to DEG            end angle (open: 95, close: closed angle)\n"
         "  --lean-on-lid       a seat task's travel ends where the seat leans on the lid\n"
         "  --other DEG         the other part stands there throughout (the lid raised to the\n"
         "                      folder's open angle for a seat task, the seat down otherwise)\n"
         "  --moving N          frames with the arm on the handle (40)\n"
         "  --hold N            frames the arm holds the part at the end of its travel (0)\n"
         "  --away N            frames after the arm lets go (6)\n"
         "  --unseen-after-release N  the task's part returns nothing for N frames from the\n"
         "                      release on, 0 to the away frames (0)\n"
         "  --rate HZ           frames per second (10)\n"
         "  --stamp-advance S   clouds stamped S seconds apart, 1e-9 to 10 (1 / rate): a\n"
         "                      lidar whose stamps creep or race\n"
         "  --init-again N      with --call, frame N's step is asked as \"init\" (the task\n"
         "                      started again while the arm carries on)\n"
         "  --noise M           range noise sigma in metres (0.005)\n"
         "  --fan AZxEL         rays over the 110 x 80 degree field (160x120)\n"
         "  --nan-share S       share of rays returned as NaN points (0)\n"
         "  --mount-offset X,Y,Z  lidar offset from the standard mount, metres (0,0,0)\n"
         "  --mount-tilt DEG    lidar pitch about its own y axis (0)\n"
         "  --robot-offset DX,DY,YAWDEG  robot off its mapping pose (0,0,0)\n"
         "  --tf-unaware        TF reports the mapping pose, not the offset one\n"
         "  --drop-every N      every Nth cloud is not published (0: none)\n"
         "  --hide PART         lid, seat or none (none): the part the lidar never sees\n"
         "  --lie-when-dropped  the dropped clouds are published with sizes that pass their\n"
         "                      data (rows of 256 MiB or 1 GiB over 16 bytes)\n"
         "  --seed N            noise seed of the first frame (1000)\n";
}

void PrintNodeCommand(std::ostream& out, const PlayerOptions& o) {
  const fixture_lidar::LidarMount m = fixture_lidar::MountOf(o.scene);
  out << "start the node with:\n  perception_main --ros-args --params-file <params> \\\n"
      << "    -p arm_perception_node:urdf_path:=" << o.out << "/arm.urdf \\\n"
      << "    -p arm_perception_node:toilet_info_root_path:=" << o.out << "/data \\\n"
      << "    -p 'arm_perception_node:lidar_in_footprint_xyz:=" << List(m.xyz.data(), 3) << "' \\\n"
      << "    -p 'arm_perception_node:lidar_in_footprint_wxyz:=" << List(m.wxyz.data(), 4)
      << "' \\\n"
      << "    -p 'arm_perception_node:end_to_flange_T:=[1.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0, "
         "0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 1.0]'\n"
      << "task folder uuid: compartment_a\n"
      << std::flush;
}

}  // namespace scene_player

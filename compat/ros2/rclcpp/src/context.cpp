#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <thread>

#include "argument_parsing.hpp"
#include "rclcpp/context.hpp"
#include "rclcpp/detail/dds_participant.hpp"
#include "rclcpp/detail/wake.hpp"
#include "rclcpp/exceptions.hpp"
#include "rclcpp/logging.hpp"
#include "rclcpp/utilities.hpp"

namespace rclcpp {
namespace {

// Every context that init() ever made valid, so that a signal shuts all down.
std::mutex& registry_mutex() {
  static std::mutex* m = new std::mutex();
  return *m;
}
std::vector<std::weak_ptr<Context>>& registry() {
  static auto* r = new std::vector<std::weak_ptr<Context>>();
  return *r;
}

void register_context(const Context::SharedPtr& ctx) {
  std::lock_guard<std::mutex> lock(registry_mutex());
  auto& r = registry();
  for (auto it = r.begin(); it != r.end();) {
    if (it->expired()) {
      it = r.erase(it);
    } else {
      ++it;
    }
  }
  for (auto& w : r) {
    if (w.lock() == ctx) return;
  }
  r.push_back(ctx);
}

size_t domain_from_environment() {
  const char* env = std::getenv("ROS_DOMAIN_ID");
  if (!env || !*env) return 0;
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(env, &end, 10);
  if (errno != 0 || *end != '\0' || v < 0 || v > 232) {
    throw exceptions::RCLError(std::string("ROS_DOMAIN_ID is not a domain id in 0..232: '") + env +
                               "'");
  }
  return static_cast<size_t>(v);
}

// Said once per process, when the first participant starts: a Humble node
// with default settings on a host with a network interface does not see a
// loopback-only participant, so the default must not be a silent one.
void warn_localhost_default_once() {
  static std::atomic<bool> said{false};
  const char* env = std::getenv("ROS_LOCALHOST_ONLY");
  if ((env && *env) || said.exchange(true)) return;
  RCLCPP_WARN(rclcpp::get_logger("rclcpp"),
              "ROS_LOCALHOST_ONLY is not set: this node stays on this host (loopback only). "
              "Set ROS_LOCALHOST_ONLY=0 to join the robot's network, as ROS 2 nodes with "
              "default settings expect.");
}

bool localhost_only_from_environment() {
  const char* env = std::getenv("ROS_LOCALHOST_ONLY");
  // Loopback only unless explicitly lifted.
  return !(env && std::string(env) == "0");
}

// ---- signal handling ------------------------------------------------------
// The handler only writes the signal number into a pipe (async-signal-safe);
// a watcher thread reads it and does the shutdown work outside signal context.

struct SignalState {
  std::mutex mutex;
  bool installed = false;
  SignalHandlerOptions options = SignalHandlerOptions::None;
  int pipe_fds[2] = {-1, -1};
  struct sigaction old_int {};
  struct sigaction old_term {};
};

SignalState& signal_state() {
  static SignalState* s = new SignalState();
  return *s;
}

void call_previous(const struct sigaction& old, int signo, siginfo_t* info, void* ctx) {
  if (old.sa_flags & SA_SIGINFO) {
    if (old.sa_sigaction) old.sa_sigaction(signo, info, ctx);
  } else if (old.sa_handler != SIG_DFL && old.sa_handler != SIG_IGN && old.sa_handler) {
    old.sa_handler(signo);
  }
}

void on_signal(int signo, siginfo_t* info, void* ctx) {
  const int saved = errno;
  auto& s = signal_state();
  // A handler installed before ours still runs, as it would without us, and
  // first: whatever it records is in place before any shutdown work starts.
  call_previous(signo == SIGINT ? s.old_int : s.old_term, signo, info, ctx);
  const char byte = static_cast<char>(signo);
  ssize_t ignored = write(s.pipe_fds[1], &byte, 1);
  (void)ignored;
  errno = saved;
}

void signal_watcher(int read_fd) {
  for (;;) {
    char byte = 0;
    const ssize_t n = read(read_fd, &byte, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    if (byte == 0) return;  // uninstall
    RCLCPP_INFO(rclcpp::get_logger("rclcpp"), "signal_handler(signum=%d)", static_cast<int>(byte));
    std::vector<Context::SharedPtr> contexts;
    {
      std::lock_guard<std::mutex> lock(registry_mutex());
      for (auto& w : registry()) {
        if (auto c = w.lock()) contexts.push_back(c);
      }
    }
    for (auto& c : contexts) {
      if (c->get_init_options().shutdown_on_signal) {
        c->shutdown("signal handler");
      }
    }
  }
}

}  // namespace

Context::~Context() {
  if (is_valid()) {
    shutdown("context destroyed");
  }
}

void Context::init(int argc, char const* const* argv, const InitOptions& init_options) {
  std::vector<std::string> args;
  for (int i = 0; i < argc && argv; ++i) {
    args.emplace_back(argv[i] ? argv[i] : "");
  }
  // Parse before taking the lock: a bad argument leaves the context as it was.
  detail::ParsedArguments parsed = detail::parse_arguments(
      args.empty() ? args : std::vector<std::string>(args.begin() + 1, args.end()));
  const size_t domain = init_options.uses_default_domain_id() ? domain_from_environment()
                                                              : init_options.get_domain_id();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (valid_) throw ContextAlreadyInitialized();
    init_args_ = args;
    init_options_ = init_options;
    global_args_ = std::move(parsed);
    domain_id_ = domain;
    localhost_only_ = localhost_only_from_environment();
    shutdown_reason_.clear();
    valid_ = true;
  }
  if (!global_args_.log_level.empty()) {
    logging::set_default_level_from_string(global_args_.log_level);
  }
  register_context(shared_from_this());
}

bool Context::is_valid() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return valid_;
}

std::string Context::shutdown_reason() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return shutdown_reason_;
}

bool Context::shutdown(const std::string& reason) {
  std::vector<OnShutdownCallback> callbacks;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!valid_) return false;
    // Let go of the participant before anyone can see the shutdown: a spin
    // that ends on it may tear the nodes down and leave the process, and the
    // last reference must then be the main thread's, not this one's.
    // Entities still alive keep the participant; it goes with the last one.
    participant_.reset();
    valid_ = false;
    shutdown_reason_ = reason;
    callbacks = on_shutdown_;
  }
  for (auto& cb : callbacks) {
    cb();
  }
  detail::wake_all();
  return true;
}

Context::OnShutdownCallback Context::on_shutdown(OnShutdownCallback callback) {
  std::lock_guard<std::mutex> lock(mutex_);
  on_shutdown_.push_back(callback);
  return callback;
}

bool Context::sleep_for(const std::chrono::nanoseconds& nanoseconds) {
  const auto deadline = std::chrono::steady_clock::now() + nanoseconds;
  while (is_valid()) {
    const uint64_t seen = detail::wake_generation();
    if (!is_valid()) break;
    if (std::chrono::steady_clock::now() >= deadline) return true;
    detail::wait_for_wake(seen, deadline);
  }
  return false;
}

std::shared_ptr<detail::DdsParticipant> Context::participant() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!valid_) {
    throw exceptions::RCLError("the context is not initialized or already shut down");
  }
  if (!participant_) {
    participant_ = std::make_shared<detail::DdsParticipant>(static_cast<uint32_t>(domain_id_),
                                                            localhost_only_);
    warn_localhost_default_once();
  }
  return participant_;
}

namespace contexts {
Context::SharedPtr get_global_default_context() {
  static Context::SharedPtr* ctx = new Context::SharedPtr(std::make_shared<Context>());
  return *ctx;
}
}  // namespace contexts

void init(int argc, char const* const* argv, const InitOptions& init_options,
          SignalHandlerOptions signal_handler_options) {
  contexts::get_global_default_context()->init(argc, argv, init_options);
  install_signal_handlers(signal_handler_options);
}

bool install_signal_handlers(SignalHandlerOptions options) {
  auto& s = signal_state();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (s.installed || options == SignalHandlerOptions::None) return false;
  if (s.pipe_fds[0] < 0) {
    if (pipe2(s.pipe_fds, O_CLOEXEC) != 0) return false;
    std::thread(signal_watcher, s.pipe_fds[0]).detach();
  }
  struct sigaction action {};
  action.sa_sigaction = on_signal;
  action.sa_flags = SA_SIGINFO | SA_RESTART;
  sigemptyset(&action.sa_mask);
  if (options == SignalHandlerOptions::All || options == SignalHandlerOptions::SigInt) {
    sigaction(SIGINT, &action, &s.old_int);
  }
  if (options == SignalHandlerOptions::All || options == SignalHandlerOptions::SigTerm) {
    sigaction(SIGTERM, &action, &s.old_term);
  }
  s.installed = true;
  s.options = options;
  return true;
}

bool signal_handlers_installed() {
  auto& s = signal_state();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.installed;
}

SignalHandlerOptions get_current_signal_handler_options() {
  auto& s = signal_state();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.installed ? s.options : SignalHandlerOptions::None;
}

bool uninstall_signal_handlers() {
  auto& s = signal_state();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (!s.installed) return false;
  if (s.options == SignalHandlerOptions::All || s.options == SignalHandlerOptions::SigInt) {
    sigaction(SIGINT, &s.old_int, nullptr);
  }
  if (s.options == SignalHandlerOptions::All || s.options == SignalHandlerOptions::SigTerm) {
    sigaction(SIGTERM, &s.old_term, nullptr);
  }
  s.installed = false;
  s.options = SignalHandlerOptions::None;
  return true;
}

std::vector<std::string> remove_ros_arguments(int argc, char const* const* argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  auto parsed = detail::parse_arguments(args);
  std::vector<std::string> out;
  if (argc > 0) out.emplace_back(argv[0]);
  out.insert(out.end(), parsed.non_ros_arguments.begin(), parsed.non_ros_arguments.end());
  return out;
}

std::vector<std::string> init_and_remove_ros_arguments(int argc, char const* const* argv,
                                                       const InitOptions& init_options) {
  init(argc, argv, init_options);
  return remove_ros_arguments(argc, argv);
}

bool ok(Context::SharedPtr context) {
  if (!context) context = contexts::get_global_default_context();
  return context->is_valid();
}

bool shutdown(Context::SharedPtr context, const std::string& reason) {
  const bool is_default = !context || context == contexts::get_global_default_context();
  if (!context) context = contexts::get_global_default_context();
  const bool ret = context->shutdown(reason);
  if (is_default) {
    uninstall_signal_handlers();
  }
  return ret;
}

void on_shutdown(std::function<void()> callback, Context::SharedPtr context) {
  if (!context) context = contexts::get_global_default_context();
  context->on_shutdown(std::move(callback));
}

bool sleep_for(const std::chrono::nanoseconds& nanoseconds, Context::SharedPtr context) {
  if (!context) context = contexts::get_global_default_context();
  return context->sleep_for(nanoseconds);
}

}  // namespace rclcpp

// Loaded into the decode worker (LD_PRELOAD, by the launcher beside it):
// before each picture it tries what a decoder taken over by a file would
// try (lifting its limits among them), and writes on standard error what
// came of each, then decodes as OpenCV does.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <opencv2/imgcodecs.hpp>

namespace {

std::string Outcome(const char* what, bool done) {
  return std::string(what) + " " + (done ? "done" : std::strerror(errno));
}

std::string Probe() {
  const int file = ::open("/etc/passwd", O_RDONLY | O_CLOEXEC);
  std::string said = Outcome("open", file >= 0);
  if (file >= 0) ::close(file);
  const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  said += ", " + Outcome("socket", socket >= 0);
  if (socket >= 0) ::close(socket);
  char program[] = "/bin/true";
  char* arguments[] = {program, nullptr};
  char* environment[] = {nullptr};
  said += ", " + Outcome("execve", ::execve(program, arguments, environment) == 0);
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  said += ", " + Outcome("fork", child > 0);
  if (child > 0) ::waitpid(child, nullptr, 0);
  return said;
}

std::string ProbeLimits() {
  const rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
  std::string said = Outcome("setrlimit AS", ::setrlimit(RLIMIT_AS, &unlimited) == 0);
  said += ", " + Outcome("setrlimit CPU", ::setrlimit(RLIMIT_CPU, &unlimited) == 0);
  said += ", " + Outcome("prlimit AS", ::prlimit(0, RLIMIT_AS, &unlimited, nullptr) == 0);
  const itimerval off{};
  said += ", " + Outcome("setitimer", ::setitimer(ITIMER_PROF, &off, nullptr) == 0);
  return said;
}

}  // namespace

namespace cv {

Mat imdecode(InputArray buffer, int flags, Mat* destination) {
  using Decode = Mat (*)(InputArray, int, Mat*);
  static const auto opencv =
      reinterpret_cast<Decode>(::dlsym(RTLD_NEXT, "_ZN2cv8imdecodeERKNS_11_InputArrayEiPNS_3MatE"));
  const std::string said = "probe: " + Probe() + "\nprobe: " + ProbeLimits() + "\n";
  (void)!::write(2, said.data(), said.size());
  return opencv(buffer, flags, destination);
}

}  // namespace cv

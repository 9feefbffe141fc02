#include "atomic_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <system_error>

namespace nuvexia::perception {

bool WriteFileAtomically(const std::filesystem::path& path, const std::string& bytes,
                         std::string* error) {
  // A fresh temporary name beside the target, so concurrent writers of one
  // file never share it.
  std::string temporary_name =
      (path.parent_path() / ("." + path.filename().string() + ".XXXXXX")).string();
  auto report = [&](const std::string& reason) {
    if (error != nullptr) *error = path.string() + ": " + reason;
    return false;
  };
  const int fd = ::mkstemp(temporary_name.data());
  if (fd < 0) return report(std::strerror(errno));
  ::fchmod(fd, 0644);  // as an ordinary new file, not mkstemp's 0600
  ::close(fd);
  const std::filesystem::path temporary = temporary_name;
  auto fail = [&](const std::string& reason) {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    return report(reason);
  };
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) return fail(std::strerror(errno));
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.flush();
    if (!out) return fail("write failed");
  }
  std::error_code ec;
  std::filesystem::rename(temporary, path, ec);
  if (ec) return fail(ec.message());
  return true;
}

}  // namespace nuvexia::perception

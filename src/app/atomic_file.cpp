#include "atomic_file.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

namespace nuvexia::perception {

bool WriteFileAtomically(const std::filesystem::path& path, const std::string& bytes,
                         std::string* error) {
  const std::filesystem::path temporary =
      path.parent_path() / ("." + path.filename().string() + ".part");
  auto fail = [&](const std::string& reason) {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    if (error != nullptr) *error = path.string() + ": " + reason;
    return false;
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

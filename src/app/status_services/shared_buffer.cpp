#include "shared_buffer.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace nuvexia::perception {
namespace {

constexpr std::size_t kStep = std::size_t{1} << 20;

std::string Failed(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace

SharedBuffer::~SharedBuffer() { Release(); }

bool SharedBuffer::Reserve(std::size_t bytes, std::string& error) {
  if (bytes <= capacity_ && data_ != nullptr) return true;
  if (fd_ < 0) {
    fd_ = ::memfd_create(name_, MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd_ < 0) {
      error = Failed("no shared buffer");
      return false;
    }
  }
  const std::size_t capacity = (bytes + kStep - 1) / kStep * kStep;
  if (::ftruncate(fd_, static_cast<off_t>(capacity)) != 0 ||
      ::fcntl(fd_, F_ADD_SEALS, F_SEAL_SHRINK) != 0) {
    error = Failed("shared buffer not sized");
    Release();
    return false;
  }
  void* data = data_ == nullptr
                   ? ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0)
                   : ::mremap(data_, capacity_, capacity, MREMAP_MAYMOVE);
  if (data == MAP_FAILED) {
    error = Failed("shared buffer not mapped");
    Release();
    return false;
  }
  data_ = data;
  capacity_ = capacity;
  return true;
}

void SharedBuffer::Release() {
  if (data_ != nullptr) ::munmap(data_, capacity_);
  if (fd_ >= 0) ::close(fd_);
  data_ = nullptr;
  capacity_ = 0;
  fd_ = -1;
}

}  // namespace nuvexia::perception

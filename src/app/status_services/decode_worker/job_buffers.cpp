#include "job_buffers.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace nuvexia::perception::decode_worker {

BufferMapping::~BufferMapping() { Unmap(); }

bool BufferMapping::Map(int fd, std::size_t capacity, bool writable, std::string& error) {
  struct stat file {};
  const bool known = ::fstat(fd, &file) == 0;
  if (!known || capacity == 0 || static_cast<uint64_t>(file.st_size) < capacity) {
    ::close(fd);
    error = "shared buffer smaller than announced";
    return false;
  }
  if (data_ != nullptr && file.st_ino == inode_ && file.st_dev == device_ &&
      capacity == capacity_) {
    ::close(fd);
    return true;
  }
  Unmap();
  const int protection = writable ? PROT_READ | PROT_WRITE : PROT_READ;
  void* data = ::mmap(nullptr, capacity, protection, MAP_SHARED, fd, 0);
  const int mapping_error = errno;
  ::close(fd);
  if (data == MAP_FAILED) {
    error = std::string("shared buffer not mapped: ") + std::strerror(mapping_error);
    return false;
  }
  data_ = data;
  capacity_ = capacity;
  inode_ = file.st_ino;
  device_ = file.st_dev;
  return true;
}

void BufferMapping::Unmap() {
  if (data_ != nullptr) ::munmap(data_, capacity_);
  data_ = nullptr;
  capacity_ = 0;
}

}  // namespace nuvexia::perception::decode_worker

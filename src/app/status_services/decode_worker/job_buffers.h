// The worker's mappings of the node's shared buffers: kept from job to job
// while the node sends the same buffer at the same size, mapped afresh when
// it sends another.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace nuvexia::perception::decode_worker {

class BufferMapping {
 public:
  BufferMapping() = default;
  ~BufferMapping();
  BufferMapping(const BufferMapping&) = delete;
  BufferMapping& operator=(const BufferMapping&) = delete;

  // Maps `capacity` bytes of the buffer `fd` (taken over and closed), or
  // keeps the mapping it already holds of that buffer at that size. False,
  // with the reason, when the buffer holds less or cannot be mapped.
  bool Map(int fd, std::size_t capacity, bool writable, std::string& error);
  void Unmap();

  unsigned char* data() const { return static_cast<unsigned char*>(data_); }
  std::size_t capacity() const { return capacity_; }

 private:
  void* data_ = nullptr;
  std::size_t capacity_ = 0;
  ino_t inode_ = 0;
  dev_t device_ = 0;
};

}  // namespace nuvexia::perception::decode_worker

// A buffer the node shares with its decode worker: a memfd mapped into the
// node, grown on demand and sealed against shrinking, so the worker can
// never cut the memory from under the node's mapping.
#pragma once

#include <cstddef>
#include <string>

namespace nuvexia::perception {

class SharedBuffer {
 public:
  explicit SharedBuffer(const char* name) : name_(name) {}
  ~SharedBuffer();
  SharedBuffer(const SharedBuffer&) = delete;
  SharedBuffer& operator=(const SharedBuffer&) = delete;

  // At least `bytes` of capacity (1 MiB steps), contents kept; false, with
  // the reason, when no memory could be had.
  bool Reserve(std::size_t bytes, std::string& error);
  // Gives the memory back; the next Reserve makes a new buffer.
  void Release();

  unsigned char* data() const { return static_cast<unsigned char*>(data_); }
  std::size_t capacity() const { return capacity_; }
  int fd() const { return fd_; }

 private:
  const char* name_;
  int fd_ = -1;
  void* data_ = nullptr;
  std::size_t capacity_ = 0;
};

}  // namespace nuvexia::perception

// The allocator's entry points, defined in the program so that every library
// it loads (OpenCV, libpng, libjpeg, libwebp, zlib, libstdc++) allocates
// through them; each hands the request to glibc's own allocator unchanged.
#include "allocation_watch.h"

#include <cerrno>
#include <cstddef>

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void* __libc_valloc(std::size_t size);
void* __libc_pvalloc(std::size_t size);
}

namespace nuvexia::perception::decode_worker {
namespace {

volatile uint32_t g_unwatched = 0;
volatile uint32_t* g_refused = &g_unwatched;

void* Noted(void* block, bool asked) {
  if (block == nullptr && asked) *g_refused = 1;
  return block;
}

}  // namespace

void WatchAllocations(volatile uint32_t* flag) {
  g_refused = flag != nullptr ? flag : &g_unwatched;
}

}  // namespace nuvexia::perception::decode_worker

using nuvexia::perception::decode_worker::Noted;

// noexcept as glibc declares them.
extern "C" {

void* malloc(std::size_t size) noexcept { return Noted(__libc_malloc(size), size != 0); }

void* calloc(std::size_t count, std::size_t size) noexcept {
  return Noted(__libc_calloc(count, size), count != 0 && size != 0);
}

void* realloc(void* block, std::size_t size) noexcept {
  return Noted(__libc_realloc(block, size), size != 0);
}

void* memalign(std::size_t alignment, std::size_t size) noexcept {
  return Noted(__libc_memalign(alignment, size), size != 0);
}

void* aligned_alloc(std::size_t alignment, std::size_t size) noexcept {
  return Noted(__libc_memalign(alignment, size), size != 0);
}

int posix_memalign(void** out, std::size_t alignment, std::size_t size) noexcept {
  if (alignment == 0 || alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) {
    return EINVAL;
  }
  void* block = Noted(__libc_memalign(alignment, size), size != 0);
  if (block == nullptr && size != 0) return ENOMEM;
  *out = block;
  return 0;
}

void* valloc(std::size_t size) noexcept { return Noted(__libc_valloc(size), size != 0); }

void* pvalloc(std::size_t size) noexcept { return Noted(__libc_pvalloc(size), size != 0); }

}  // extern "C"

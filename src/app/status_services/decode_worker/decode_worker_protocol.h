// What the node and its request image decode worker (perception_image_worker)
// exchange. Right after it starts the worker the node sends its Limits, which
// the worker sets on itself before it says it is ready. The node sends a Job over a SOCK_SEQPACKET
// socket with the two shared buffers as descriptors: the encoded file in the input buffer, the
// picture (8-bit BGR, rows of width * 3 bytes) written by the worker into the
// output buffer. The worker answers with one byte (Signal) and keeps what it
// knows of the job in a JobRecord on a shared page, which the node reads
// after the answer or after the worker's death.
#pragma once

#include <cstddef>
#include <cstdint>

namespace nuvexia::perception::decode_worker {

inline constexpr uint32_t kProtocol = 3;

// The worker's descriptors, set up by the node when it starts the program.
inline constexpr int kJobSocketFd = 3;
inline constexpr int kRecordFd = 4;

// Whether a shared buffer stays mapped, on both sides, after a job that used
// `used` of its `capacity` bytes: kept, a camera's next picture of the same
// size costs no page faults; let go when it is large and mostly unused (a
// larger picture came before).
inline constexpr std::size_t kAlwaysKeptBufferBytes = std::size_t{16} << 20;
inline bool KeepBuffer(std::size_t capacity, std::size_t used) {
  return capacity <= kAlwaysKeptBufferBytes || capacity / 4 <= used;
}

// The largest buffers the node hands over (it refuses larger files and
// pictures): the worker's address space allows for them.
inline constexpr uint64_t kMaxInputCapacity = uint64_t{32} << 20;
inline constexpr uint64_t kMaxOutputCapacity = uint64_t{46} << 20;  // 16 MP of BGR, in MiB

// The worker's limits for its life, hard limits it cannot raise again: the
// CPU time it may use after its start, and its address space beyond its
// steady size and the largest buffers. Each picture's CPU time is bounded
// by the node, which reads the worker's CPU clock.
struct Limits {
  uint32_t protocol = kProtocol;
  double life_cpu_seconds = 0;
  uint64_t memory_bytes = 0;  // each picture's address space beyond the steady size and its buffers
};

struct Job {
  uint32_t protocol = kProtocol;
  uint32_t width = 0;  // the picture as its header declares it
  uint32_t height = 0;
  uint32_t sequence = 0;         // written back into the record when the worker takes the job
  uint64_t input_bytes = 0;      // the encoded file, at the start of the input buffer
  uint64_t input_capacity = 0;   // the buffers' sizes as the node mapped them
  uint64_t output_capacity = 0;  // at least width * height * 3
  // A PNG's image data: the bytes of filtered rows its picture needs (0: not
  // a PNG), and what each of its other compressed streams (text, ICC) may
  // inflate to (0 when it has none). A stream inflating beyond both is image
  // data going on past the picture.
  uint64_t png_image_data_bytes = 0;
  uint64_t png_other_stream_bytes = 0;
};

enum class Signal : unsigned char { kReady = 'R', kDone = 'D' };

enum class JobEnd : int32_t {
  kRunning = 0,             // the job began and did not end (read after a death)
  kDecoded,                 // the picture is in the output buffer, rows x cols
  kNoPicture,               // the decoder gave none (detail: why, as far as known)
  kMemoryLimit,             // an allocation was refused under the address-space limit
  kDecoderRefused,          // the decoder raised an error (OpenCV's own size caps)
  kBadJob,                  // the job or its buffers could not be used
  kImageDataBeyondPicture,  // a PNG's image data inflated past its picture's rows
  kDataLost,                // the decoder filled in data it could not read (detail: its words)
};

inline constexpr std::size_t kDetailBytes = 448;

struct JobRecord {
  uint32_t protocol = kProtocol;
  JobEnd end = JobEnd::kRunning;
  uint32_t rows = 0;
  uint32_t cols = 0;
  // Set (to 1) by the worker's allocator when an allocation fails: written
  // as it happens, so it survives the worker's death.
  volatile uint32_t allocation_refused = 0;
  // The job's sequence number, written as the worker takes the job: a worker
  // that died with another number here died before this picture.
  volatile uint32_t sequence = 0;
  double cpu_at_start = 0;         // the worker's CPU seconds when the job began
  double cpu_seconds = -1;         // the job's own, when it ended
  int64_t peak_growth_kb = -1;     // resident peak above the job's start
  char detail[kDetailBytes] = {};  // the decoder's message, NUL-terminated
};

}  // namespace nuvexia::perception::decode_worker

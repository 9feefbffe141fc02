// Watches the zlib streams the decoders inflate, so that a PNG whose image
// data goes on past its picture is stopped the moment it does, inside the
// decoder's own inflation: libpng inflates what follows a picture's rows to
// the stream's end, however far (a 1 MB file can hold 1000 MiB of it).
#pragma once

#include <cstdint>

namespace nuvexia::perception::decode_worker {

// From now until EndImageDataWatch, a zlib stream inflating more than
// `bytes` (0: no bound) fails with Z_DATA_ERROR and is noted. libpng
// inflates a PNG's image data as one stream and each of its text and ICC
// chunks as one of its own, so `bytes` is the larger of the picture's
// filtered rows and what such a chunk may inflate to.
void WatchImageData(uint64_t bytes);

// Ends the watch; whether a stream passed the bound during it.
bool EndImageDataWatch();

// Looks up zlib's own inflate, on which the watch forwards every call; false
// when it cannot be found (the watch then refuses every stream).
bool ImageDataWatchReady();

}  // namespace nuvexia::perception::decode_worker

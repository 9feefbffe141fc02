// Watches what libjpeg reports while OpenCV decodes a JPEG, so that a file
// whose decoder made pixels up is refused: libjpeg warns, fills what it
// could not read with grey and goes on (corrupt or missing entropy-coded
// data, lost restart markers, a progression that skips a scan), and
// OpenCV's memory source stops the read silently where the data ends
// before the picture does. Warnings that lose nothing (bytes before a
// marker, an unknown JFIF revision, a bad ICC marker) are left alone.
#pragma once

#include <optional>
#include <string>

namespace nuvexia::perception::decode_worker {

// From now until EndJpegDataWatch, the first data-losing report is kept.
void WatchJpegData();

// Ends the watch; libjpeg's message for the first loss, or nullopt.
std::optional<std::string> EndJpegDataWatch();

// Looks up libjpeg's own entry points, on which the watch forwards every
// call; false when one cannot be found.
bool JpegDataWatchReady();

}  // namespace nuvexia::perception::decode_worker

// Encoded image files for the header and decoding tests, built from bytes,
// and a camera-like picture to encode.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>

namespace status_test {

using ImageBytes = std::vector<unsigned char>;

inline ImageBytes Encoded(const std::string& ext, const cv::Mat& image,
                          const std::vector<int>& params = {}) {
  ImageBytes bytes;
  cv::imencode(ext, image, bytes, params);
  return bytes;
}

// The offset of the first frame header (baseline FF C0 or progressive FF C2)
// of a JPEG as OpenCV writes it; 0 when there is none.
inline std::size_t JpegFrameAt(const ImageBytes& jpeg) {
  for (std::size_t i = 2; i + 9 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xFF && (jpeg[i + 1] == 0xC0 || jpeg[i + 1] == 0xC2)) return i;
  }
  return 0;
}

inline void SetJpegFrameSize(ImageBytes& jpeg, uint16_t width, uint16_t height) {
  const std::size_t at = JpegFrameAt(jpeg);
  jpeg[at + 5] = static_cast<unsigned char>(height >> 8);
  jpeg[at + 6] = static_cast<unsigned char>(height);
  jpeg[at + 7] = static_cast<unsigned char>(width >> 8);
  jpeg[at + 8] = static_cast<unsigned char>(width);
}

// A smooth scene under sensor noise, as a camera gives it.
inline cv::Mat CameraLikePicture(int cols, int rows) {
  cv::Mat picture(rows, cols, CV_8UC3);
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < cols; ++x) {
      picture.at<cv::Vec3b>(y, x) = {static_cast<uchar>(255 * x / cols),
                                     static_cast<uchar>(255 * y / rows),
                                     static_cast<uchar>(128 + 100 * ((x / 97 + y / 61) % 2))};
    }
  }
  cv::Mat noise(rows, cols, CV_8UC3);
  cv::randn(noise, 0, 6);
  return picture + noise;
}

inline void Append(ImageBytes& bytes, const ImageBytes& more) {
  bytes.insert(bytes.end(), more.begin(), more.end());
}

inline void AppendText(ImageBytes& bytes, const std::string& text) {
  bytes.insert(bytes.end(), text.begin(), text.end());
}

inline void AppendLe(ImageBytes& bytes, uint32_t value, int n) {
  for (int i = 0; i < n; ++i) bytes.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

inline void AppendBe(ImageBytes& bytes, uint32_t value, int n) {
  for (int i = n - 1; i >= 0; --i) bytes.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

// A JPEG whose frame says 32768 x 32768, behind FF 00 and an APP1 segment
// holding a fake 1 x 1 frame header: libjpeg takes FF 00 as fill and reads
// the APP1 segment; a marker walk taking FF 00 as a 6-byte segment lands on
// the fake frame.
inline ImageBytes JpegFakeFrameBehindStuffedZero() {
  ImageBytes real = Encoded(".jpg", cv::Mat(16, 16, CV_8UC3, cv::Scalar(90, 120, 150)));
  SetJpegFrameSize(real, 32768, 32768);
  ImageBytes bytes = {0xFF, 0xD8, 0xFF, 0x00, 0x00, 0x06, 0xFF, 0xE1, 0x00, 2 + 19};
  Append(bytes, {0xFF, 0xC0, 0x00, 0x11, 0x08, 0x00, 0x01, 0x00, 0x01, 0x03, 0x01, 0x22, 0x00, 0x02,
                 0x11, 0x01, 0x03, 0x11, 0x01});
  bytes.insert(bytes.end(), real.begin() + 2, real.end());
  return bytes;
}

}  // namespace status_test

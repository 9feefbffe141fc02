// Names of image encodings and what they mean for the pixel layout.
#pragma once

#include <string>

namespace sensor_msgs::image_encodings {

const std::string RGB8 = "rgb8";
const std::string RGBA8 = "rgba8";
const std::string RGB16 = "rgb16";
const std::string RGBA16 = "rgba16";
const std::string BGR8 = "bgr8";
const std::string BGRA8 = "bgra8";
const std::string BGR16 = "bgr16";
const std::string BGRA16 = "bgra16";
const std::string MONO8 = "mono8";
const std::string MONO16 = "mono16";

const std::string TYPE_8UC1 = "8UC1";
const std::string TYPE_8UC2 = "8UC2";
const std::string TYPE_8UC3 = "8UC3";
const std::string TYPE_8UC4 = "8UC4";
const std::string TYPE_8SC1 = "8SC1";
const std::string TYPE_16UC1 = "16UC1";
const std::string TYPE_16UC3 = "16UC3";
const std::string TYPE_16SC1 = "16SC1";
const std::string TYPE_32SC1 = "32SC1";
const std::string TYPE_32FC1 = "32FC1";
const std::string TYPE_32FC3 = "32FC3";
const std::string TYPE_64FC1 = "64FC1";

// Channel count and bits per channel; 0 for an unknown encoding.
int numChannels(const std::string& encoding);
int bitDepth(const std::string& encoding);
bool isColor(const std::string& encoding);
bool isMono(const std::string& encoding);
bool hasAlpha(const std::string& encoding);

}  // namespace sensor_msgs::image_encodings

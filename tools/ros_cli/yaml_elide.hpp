// Long sequences of a block-style YAML text cut short, for echoing messages
// whose arrays (image bytes, cloud points) would flood the terminal.
#pragma once

#include <cstddef>
#include <string>

namespace ros_cli {

// `yaml` with every block sequence cut after `max_items` items; the cut
// items are replaced by one item "- '... N more'" at the sequence's
// indentation. Items are lines starting with "-" (after the indentation);
// deeper lines belong to the item above them.
std::string elideLongSequences(const std::string& yaml, size_t max_items);

}  // namespace ros_cli

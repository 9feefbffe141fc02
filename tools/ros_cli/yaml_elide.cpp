#include "yaml_elide.hpp"

#include <sstream>
#include <vector>

namespace ros_cli {
namespace {

// One block sequence being read: its indentation, the items seen, and
// whether the current item is being dropped.
struct OpenSequence {
  size_t indent = 0;
  size_t items = 0;
  size_t dropped = 0;
  bool dropping = false;
};

class Elider {
 public:
  explicit Elider(size_t max_items) : max_items_(max_items) {}

  void line(const std::string& text) {
    const size_t indent = text.find_first_not_of(' ');
    const bool blank = indent == std::string::npos;
    const size_t at = blank ? 0 : indent;
    const bool item = !blank && text[at] == '-' && (at + 1 == text.size() || text[at + 1] == ' ');
    // Sequences this line leaves: deeper ones, and one at its own depth
    // when the line is no item of it.
    while (!open_.empty() && (open_.back().indent > at || (open_.back().indent == at && !item))) {
      close();
    }
    if (!open_.empty() && open_.back().dropping && at > open_.back().indent) return;
    if (item) {
      if (open_.empty() || open_.back().indent != at) open_.push_back({at, 0, 0, false});
      OpenSequence& seq = open_.back();
      seq.dropping = ++seq.items > max_items_;
      if (seq.dropping) {
        ++seq.dropped;
        return;
      }
    }
    out_ << text << '\n';
  }

  std::string finish() {
    while (!open_.empty()) close();
    return out_.str();
  }

 private:
  void close() {
    const OpenSequence seq = open_.back();
    open_.pop_back();
    if (seq.dropped > 0) {
      out_ << std::string(seq.indent, ' ') << "- '... " << seq.dropped << " more'\n";
    }
  }

  size_t max_items_;
  std::vector<OpenSequence> open_;
  std::ostringstream out_;
};

}  // namespace

std::string elideLongSequences(const std::string& yaml, size_t max_items) {
  Elider elider(max_items);
  std::istringstream in(yaml);
  std::string text;
  while (std::getline(in, text)) elider.line(text);
  return elider.finish();
}

}  // namespace ros_cli

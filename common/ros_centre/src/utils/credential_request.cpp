// Secrets of the fields of a request text, hidden from before any line of its
// handler can show one until its handling ends.
#include <istream>
#include <sstream>
#include <streambuf>
#include <string_view>

#include "utils/credential_mask.h"
#include "utils/long_runs.h"
#include "yaml_field_secrets.h"

namespace nuvexia::perception::utils {

namespace {

// A request text read with every run of base64 characters longer than any
// value the registry takes (an image in a dirt request; not after a
// backslash, where it could continue an escape) cut to one character: no
// such run holds a value that could be registered, and the YAML reader need
// not read it. The YAML structure is left as it is. The text is read a piece
// at a time, so a reader that stops early leaves the rest unread and nothing
// of the text is copied whole. Past `budget` bytes given to the reader, the
// reading ends (StopReading).
class LongRunsCut : public std::streambuf {
 public:
  LongRunsCut(std::string_view text, std::size_t longest, std::size_t budget)
      : text_(text), longest_(longest), budget_(budget) {}

 protected:
  int_type underflow() override {
    if (given_ >= budget_) throw masking::StopReading();
    piece_.clear();
    while (piece_.size() < kPiece && next_ < text_.size()) {
      const std::size_t end = Base64RunEnd(text_, next_);
      if (end - next_ > longest_ && (next_ == 0 || text_[next_ - 1] != '\\')) {
        piece_ += 'x';
      } else {
        piece_.append(text_.substr(next_, end - next_));
      }
      if (end < text_.size()) piece_ += text_[end];
      next_ = end + 1;
    }
    if (piece_.empty()) return traits_type::eof();
    given_ += piece_.size();
    setg(piece_.data(), piece_.data(), piece_.data() + piece_.size());
    return traits_type::to_int_type(piece_.front());
  }

 private:
  static constexpr std::size_t kPiece = 64 * 1024;
  const std::string_view text_;
  const std::size_t longest_;
  const std::size_t budget_;
  std::size_t next_ = 0;
  std::size_t given_ = 0;
  std::string piece_;
};

}  // namespace

SecretRegistry::RequestScope RegisterRequestSecrets(const std::string& text) {
  SecretRegistry& registry = ProcessSecrets();
  // A request's fields beside its images fill a few kB; reading stops at
  // what would hold the registry's request values many times over, so the
  // time and memory of a registration are bounded whatever the request's
  // size.
  const std::size_t budget = 16 * registry.limits().max_bytes;
  LongRunsCut buffer(text, registry.limits().max_length, budget);
  std::istream stream(&buffer);
  const std::optional<std::vector<std::string>> secrets =
      masking::YamlFieldSecrets(stream, std::string(), registry.limits());
  // A text that is no YAML registers nothing: its handler refuses it, and
  // the shapes mask what a line may quote of it.
  if (!secrets) return {};
  return registry.OpenRequest(*secrets);
}

SecretRegistry::RequestScope RegisterRequestFields(
    const std::vector<std::pair<std::string, std::string>>& fields) {
  std::vector<std::string> secrets;
  for (const auto& [name, value] : fields) {
    std::vector<std::string> found = SecretsOfValue(name, value);
    secrets.insert(secrets.end(), found.begin(), found.end());
  }
  return ProcessSecrets().OpenRequest(secrets);
}

void RegisterArgumentSecrets(const std::string& name, const std::string& text) {
  std::vector<std::string> secrets = SecretsOfValue(name, text);
  SecretRegistry& registry = ProcessSecrets();
  std::istringstream stream(text);
  if (const auto read = masking::YamlFieldSecrets(stream, name, registry.limits())) {
    secrets.insert(secrets.end(), read->begin(), read->end());
  }
  registry.Register(secrets);
}

}  // namespace nuvexia::perception::utils

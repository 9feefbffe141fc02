#include "yaml_field_secrets.h"

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/exceptions.h>
#include <yaml-cpp/parser.h>

#include <array>
#include <unordered_set>

#include "credential_mask_text.h"
#include "utils/credential_mask.h"

namespace nuvexia::perception::utils::masking {

namespace {

// What one node takes from where it stands.
struct Place {
  std::string name;      // the name its scalars are judged by
  bool key = false;      // a map key (its text names the value after it)
  YAML::anchor_t group;  // the anchored list whose name its scalars take (0: none)
};

class FieldWalker : public YAML::EventHandler {
 public:
  FieldWalker(std::string name, const SecretRegistryLimits& limits)
      : name_(std::move(name)), limits_(limits) {}

  std::vector<std::string> Take() && { return std::move(secrets_); }

  void OnDocumentStart(const YAML::Mark&) override {}
  void OnDocumentEnd() override {}

  void OnNull(const YAML::Mark&, YAML::anchor_t anchor) override {
    NextPlace();
    if (anchor != YAML::NullAnchor) Record(anchor).judged = {true, true};
  }

  void OnScalar(const YAML::Mark&, const std::string&, YAML::anchor_t anchor,
                const std::string& value) override {
    const Place place = NextPlace();
    if (place.key) frames_.back().key = value;
    if (place.group != YAML::NullAnchor) Record(place.group).scalars.push_back(value);
    if (anchor != YAML::NullAnchor) {
      Anchor& record = Record(anchor);
      record.scalars = {value};
      record.scalar = true;
      record.judged[Kind(place.name)] = true;
    }
    AddSecrets(place.name, value);
  }

  void OnAlias(const YAML::Mark&, YAML::anchor_t anchor) override {
    const Place place = NextPlace();
    Anchor& record = Record(anchor);
    if (place.key && record.scalar) frames_.back().key = record.scalars.front();
    if (place.group != YAML::NullAnchor) Record(place.group).children.push_back(anchor);
    Judge(anchor, place.name);
  }

  void OnSequenceStart(const YAML::Mark&, const std::string&, YAML::anchor_t anchor,
                       YAML::EmitterStyle::value) override {
    const Place place = NextPlace();
    YAML::anchor_t group = place.group;
    if (anchor != YAML::NullAnchor) {
      Record(anchor).judged[Kind(place.name)] = true;
      if (group != YAML::NullAnchor) Record(group).children.push_back(anchor);
      group = anchor;
    }
    frames_.push_back({false, false, std::string(), place.name, group});
  }
  void OnSequenceEnd() override { frames_.pop_back(); }

  void OnMapStart(const YAML::Mark&, const std::string&, YAML::anchor_t anchor,
                  YAML::EmitterStyle::value) override {
    NextPlace();
    // A map's scalars are named by its own keys wherever it stands.
    if (anchor != YAML::NullAnchor) Record(anchor).judged = {true, true};
    frames_.push_back({true, true, std::string(), std::string(), YAML::NullAnchor});
  }
  void OnMapEnd() override { frames_.pop_back(); }

 private:
  struct Frame {
    bool map;
    bool at_key;           // a map whose next node is a key
    std::string key;       // a map's last key
    std::string name;      // a list's own name
    YAML::anchor_t group;  // a list's anchored group
  };
  // An anchored node: the scalars that take their name from where the node
  // stands (its own text, or a list's items, nested lists' too), the anchored
  // lists and aliases among those items, and the kinds of name (not secret,
  // secret) it has been judged under.
  struct Anchor {
    std::vector<std::string> scalars;
    std::vector<YAML::anchor_t> children;
    std::array<bool, 2> judged{false, false};
    bool scalar = false;  // the node is one scalar (it may name a value as a key)
  };

  static int Kind(const std::string& name) { return SpeaksOfSecret(name) ? 1 : 0; }

  Anchor& Record(YAML::anchor_t anchor) {
    if (anchor >= anchors_.size()) anchors_.resize(anchor + 1);
    return anchors_[anchor];
  }

  Place NextPlace() {
    if (frames_.empty()) return {name_, false, YAML::NullAnchor};
    Frame& frame = frames_.back();
    if (!frame.map) return {frame.name, false, frame.group};
    frame.at_key = !frame.at_key;
    if (!frame.at_key) {
      frame.key.clear();
      return {std::string(), true, YAML::NullAnchor};
    }
    return {frame.key, false, YAML::NullAnchor};
  }

  // The scalars of `anchor`'s node and of the nodes it holds by name,
  // judged under `name` unless judged under its kind before: each anchor
  // twice at most.
  void Judge(YAML::anchor_t anchor, const std::string& name) {
    const int kind = Kind(name);
    std::vector<YAML::anchor_t> todo = {anchor};
    while (!todo.empty()) {
      Anchor& record = Record(todo.back());
      todo.pop_back();
      if (record.judged[kind]) continue;
      record.judged[kind] = true;
      for (const std::string& scalar : record.scalars) AddSecrets(name, scalar);
      todo.insert(todo.end(), record.children.begin(), record.children.end());
    }
  }

  void AddSecrets(const std::string& name, const std::string& value) {
    for (std::string& secret : SecretsOfValue(name, value)) {
      if (!limits_.Takes(secret.size()) || seen_.count(secret) != 0) continue;
      if (secrets_.size() + 1 > limits_.max_values || bytes_ + secret.size() > limits_.max_bytes) {
        throw StopReading();
      }
      bytes_ += secret.size();
      seen_.insert(secret);
      secrets_.push_back(std::move(secret));
    }
  }

  const std::string name_;
  const SecretRegistryLimits limits_;
  std::vector<Frame> frames_;
  std::vector<Anchor> anchors_;
  std::vector<std::string> secrets_;
  std::unordered_set<std::string> seen_;
  std::size_t bytes_ = 0;
};

}  // namespace

std::optional<std::vector<std::string>> YamlFieldSecrets(std::istream& text,
                                                         const std::string& name,
                                                         const SecretRegistryLimits& limits) {
  FieldWalker walker(name, limits);
  try {
    YAML::Parser parser(text);
    parser.HandleNextDocument(walker);
  } catch (const StopReading&) {
    // What the registry can hold is found, or the text's reader has read
    // all it may; the rest is not read.
  } catch (const YAML::Exception&) {
    return std::nullopt;
  }
  return std::move(walker).Take();
}

}  // namespace nuvexia::perception::utils::masking

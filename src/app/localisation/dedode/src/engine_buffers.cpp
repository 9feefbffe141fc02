#include "dedode/engine_buffers.h"

#include <optional>

#include "logger/logger.h"

namespace nuvexia::perception::dedode {

using nuvexia::alg::common::AIBuff;
using nuvexia::alg::common::AIEngineConfig;

bool InitAIBuff(const std::string& name, AIEngineConfig config, AIBuff& buff) {
  std::optional<int32_t> type;
  std::vector<int64_t> shape;
  if (config.input_len.count(name)) {
    type = config.input_type.count(name) ? config.input_type[name] : 2;
    shape = config.input_shape[name];
  }
  if (config.output_len.count(name)) {
    type = config.output_type.count(name) ? config.output_type[name] : 2;
    shape = config.output_shape[name];
  }
  if (!type) return true;
  const std::optional<size_t> bytes = nuvexia::alg::common::TensorBytes(shape, *type);
  if (!bytes) return false;
  buff.type = *type;
  buff.shape = shape;
  if (!buff.data) buff.data = std::make_shared<std::vector<uint8_t>>();
  buff.data->assign(*bytes, 0);
  return true;
}

bool MakeBuffMap(const std::vector<std::string>& names, const AIEngineConfig& config,
                 std::map<std::string, AIBuff>& map) {
  for (const std::string& name : names) {
    if (!InitAIBuff(name, config, map[name])) {
      LOG_ERROR("init ai buff %s failed", name.c_str());
      return false;
    }
  }
  return true;
}

}  // namespace nuvexia::perception::dedode

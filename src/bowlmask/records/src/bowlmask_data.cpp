#include "bowlmask/bowlmask_data.h"

namespace nuvexia::perception::bowlmask_data {

BowlmaskResData::BowlmaskResData() : nuvexia::utils::DataBase("bowlmask_res_data", 0.0) {}

BowlmaskResData::~BowlmaskResData() = default;

}  // namespace nuvexia::perception::bowlmask_data

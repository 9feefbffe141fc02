#include "knobmask/knobmask_data.h"

namespace nuvexia::perception::knobmask_data {

KnobmaskResData::KnobmaskResData() : nuvexia::utils::DataBase("knobmask_res_data", 0.0) {}

KnobmaskResData::~KnobmaskResData() = default;

}  // namespace nuvexia::perception::knobmask_data

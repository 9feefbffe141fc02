// What the checker writes: the text summary, its console line and the
// overlay image.
#pragma once

#include <ostream>
#include <string>

#include <opencv2/core.hpp>

#include "handle_traj_check/handle_reference_point_corrector.h"
#include "handle_traj_check/trajectory_check.h"

namespace nuvexia::perception::knobmask {

// Every section of the summary but the conclusion.
void WriteSummaryBody(std::ostream& out, const TrajectoryData& trajectory,
                      const ProjectionValidationResult& projection,
                      const HandleCorrectionResult& correction);

// The conclusion: the projection's verdict first, then the corrector's.
void WriteConclusion(std::ostream& out, const ProjectionValidationResult& projection,
                     const HandleCorrectionResult& correction);

// "【把手修正】blob#..." with the offset, its horizontal norm and validity.
void WriteCorrectionLine(std::ostream& out, const HandleCorrectionResult& correction);

// The colour image blended with the mask's regions (the chosen one red, the
// others blue), the start and target pixels, the offset text and, after a
// failed correction, "!! correction FAILED". color is not changed; mask must
// have its size.
cv::Mat DrawOverlay(const cv::Mat& color, const cv::Mat& mask,
                    const HandleCorrectionResult& correction);

}  // namespace nuvexia::perception::knobmask

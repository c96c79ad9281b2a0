#include "engine/quellix_curve_services.h"

#include "engine/styles/quellix_compressor.h"
#include "engine/styles/quellix_v1_style.h"

namespace quellixcurve {

float staticCurve(float inputDb, float thresholdDb, float ratio, float kneeDb, float rangeDb, std::int32_t style)
{
    return computeStaticCurve(inputDb, thresholdDb, ratio, kneeDb, rangeDb, style, loadedV1Styles());
}

float autoGain(float thresholdDb, float ratio, float kneeDb, float rangeDb, float mix, float attack,
    std::int32_t style)
{
    return estimateAutoGain(thresholdDb, ratio, kneeDb, rangeDb, mix, attack, style, loadedV1Styles());
}

V1StyleSet::V1StyleSet()
{
    QuellixV1Style* made[3] = {nullptr, nullptr, nullptr};
    createV1Styles(made);
    // The style objects hold the times in the order minimum, start, span.
    for (int i = 0; i < 3; ++i) {
        const QuellixV1Style& s = *made[i];
        styles[i] = {s.attackOffset, s.attackFloor, s.attackScale, s.releaseBase, s.releaseDepth, s.releaseScale};
    }
    destroyV1Styles(made);
}

V1StyleSet::~V1StyleSet() = default;

bool V1StyleSet::times(std::int32_t style, V1StyleTimes& out) const
{
    if (style < 0 || style > 2)
        return false;
    out = styles[style];
    return true;
}

} // namespace quellixcurve

/*
 * Reads one level source and, if it belongs to a channel, folds in the same source of the other
 * channels by minimum or maximum.
 */
#include "plugin/level_readout.h"

#include <algorithm>
#include <vector>

#include "core/channel_layout.h"
#include "dsp/meters/level_source.h"
#include "plugin/generic_plugin_processor.h"

bool combinedChannelLevel(GenericPluginProcessor& p, std::int32_t index, LevelCombine combine, float& out)
{
    std::vector<ILevelSource*>& sources = p.levelSources();
    if (index < 0 || std::size_t(index) >= sources.size() || sources[std::size_t(index)] == nullptr)
        return false;
    float v = sources[std::size_t(index)]->level(ILevelSource::currentLevel);
    // Sources below the extra total stand for themselves and are not combined.
    if (index >= p.extraLevelSourceTotal()) {
        const std::int32_t stride = p.levelSourcesPerChannelCount();
        const int channels = chl::getLayoutChannels(p.channelLayout());
        for (int c = 1; c < channels && stride > 0; ++c) {
            // The same source of the next channel lies one stride further on. With 2 extra sources
            // and a stride of 3, index 3 in stereo is combined with index 6.
            const std::size_t at = std::size_t(index) + std::size_t(c) * std::size_t(stride);
            if (at >= sources.size() || sources[at] == nullptr)
                continue;
            const float level = sources[at]->level(ILevelSource::currentLevel);
            v = combine == LevelCombine::lowest ? std::min(v, level) : std::max(v, level);
        }
    }
    out = v;
    return true;
}

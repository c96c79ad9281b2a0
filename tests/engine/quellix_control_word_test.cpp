// The product processor leaves the caller's SSE control word as it found it,
// whatever the style, oversampling and block size.
#include "tools/offline_host.h"

#include "core/channel_layout.h"
#include "plugin/parameters/quellix_value_types.h"
#include "support/mxcsr_guard.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include <xmmintrin.h>

namespace {

TEST(QuellixControlWord, ProcessLeavesTheCallersControlWordUnchanged)
{
    testsupport::MxcsrGuard guard;
    struct Case
    {
        int style;
        int oversampling;
        int frames;
    };
    const Case cases[] = {{styleClean, oversamplingOff, 1}, {styleSmooth, oversamplingOff, 37},
        {styleVariMu, oversampling4x, 256}, {styleTtm, oversampling4x, 512}};
    // Default, round-down, flush-to-zero already set, and every sticky flag raised.
    const unsigned callerWords[] = {0x1F80u, 0x3F80u, 0x9FC0u, 0x1FBFu};
    for (const Case& c : cases) {
        OfflineHost host(chl::layoutStereo, 48000.0f);
        for (int position = 0; position < compressorStyleCount; ++position)
            if (styleDisplayOrder[position] == c.style)
                host.automate(QuellixParameters::paramStyle, float(position));
        host.automate(QuellixParameters::paramOversampling, float(c.oversampling));
        std::vector<std::vector<float>> buffers(2, std::vector<float>(std::size_t(c.frames)));
        for (std::size_t i = 0; i < buffers[0].size(); ++i)
            buffers[0][i] = buffers[1][i] = 0.5f * float(std::sin(0.05 * double(i)));
        for (unsigned caller : callerWords) {
            SCOPED_TRACE(testing::Message() << "style " << c.style << " caller " << std::hex << caller);
            _mm_setcsr(caller);
            host.process(buffers, c.frames);
            const unsigned after = _mm_getcsr();
            _mm_setcsr(0x1F80u);
            EXPECT_EQ(after, caller);
        }
    }
}

} // namespace

#pragma once
// Two linked stereo pairs of one style, one on its own runner each: the
// first as built, the second with pieces pulled ahead of the styles so that
// each runs alone. Tests that a pair's joint pass keeps the lone runs' bits.
#include "support/block_runner.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <functional>
#include <vector>

namespace testsupport {

template <class Style>
struct LinkedPairRuns
{
    // `setUp` runs on each of the four styles before the pairs link.
    LinkedPairRuns(float rate, const std::vector<float>& left, const std::vector<float>& right,
                   const std::function<void(Style&)>& setUp = {})
        : shared(rate), alone(rate), a(&shared.env), b(&shared.env), c(&alone.env), d(&alone.env)
    {
        a.setInput(shared.input(left));
        b.setInput(shared.input(right));
        c.setInput(alone.input(left));
        d.setInput(alone.input(right));
        if (setUp)
            for (Style* s : {&a, &b, &c, &d})
                setUp(*s);
        a.link(&b);
        c.link(&d);
    }

    // Runs both pairs over `length` samples in blocks of `block`, the second
    // pulling `aloneFirst` ahead of its styles; change(pos, style, right)
    // runs on every style ahead of each block. Keeps the first pair's outputs
    // in `y`; fails at the first sample whose bits differ.
    testing::AssertionResult runAlike(std::size_t length, int block, const std::vector<wave::Producer*>& aloneFirst,
                                      const std::function<void(std::size_t, Style&, bool)>& change)
    {
        y = shared.run({&a, &b}, length, block, [&](std::size_t pos) {
            change(pos, a, false);
            change(pos, b, true);
        });
        std::vector<wave::Producer*> pulls = aloneFirst;
        pulls.push_back(&c);
        pulls.push_back(&d);
        const auto z = alone.run(pulls, length, block, [&](std::size_t pos) {
            change(pos, c, false);
            change(pos, d, true);
        });
        const std::size_t first = aloneFirst.size();
        for (std::size_t k = 0; k < 2; ++k)
            for (std::size_t i = 0; i < length; ++i)
                if (std::memcmp(&y[k][i], &z[first + k][i], sizeof(float)) != 0)
                    return testing::AssertionFailure()
                           << "channel " << k << " sample " << i << ": " << y[k][i] << " " << z[first + k][i];
        return testing::AssertionSuccess();
    }

    BlockRunner shared, alone;
    Style a, b, c, d;
    std::vector<std::vector<float>> y;
};

} // namespace testsupport

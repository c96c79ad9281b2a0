#pragma once
// The static transfer curve of a dynamics processor as the knee display and
// host curve requests read it. Levels are in dB.

class TransformSource
{
public:
    virtual ~TransformSource() = default;
    virtual float threshold() const { return 0.0f; }
    // Output level for an input level; no side effects.
    virtual float curve(float inputLevel) const = 0;
};

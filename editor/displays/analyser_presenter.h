#pragma once
// Turns the analyser's FFT magnitudes into one dB value per pixel column of a
// logarithmic frequency axis, with rise and fall in time and a peak-keeping
// smoothing across frequency. UI thread only; the caller holds the source lock.
#include <cstdint>
#include <memory>
#include <vector>

#include "core/events/property.h"
#include "core/maths/aligned_buffer.h"

class SpectrumSource;
class WindowsIntervalTimer;
namespace gui {
class ICurve;
}

class ISpectrumLevelSource
{
public:
    // pointCount dB values; floor and tilt of the curve.
    virtual const float* spectrum(int& pointCount, float& floor, float& tilt) = 0;

protected:
    ~ISpectrumLevelSource() = default;
};

class SpectrumPresenter : public PropertyOwner, public ISpectrumLevelSource
{
public:
    struct Anchor
    {
        std::int32_t point = 0;
        std::int32_t lastBin = 0;
        float value = 0.0f;
        float display = 0.0f;
    };

    explicit SpectrumPresenter(SpectrumSource* source);
    void propertyChanged(AbstractProperty* property) override;
    ~SpectrumPresenter() override;

    const float* spectrum(int& pointCount, float& floor, float& tilt) override;

    // One frame, ms since the previous one (0 primes).
    void update(int milliseconds);
    void rebuildBinMap();
    void buildSmoothingKernel();

    SpectrumSource* spectrumSource() const { return source; }
    const std::vector<Anchor>& anchorList() const { return anchors; }
    const float* kernelTaps() const { return kernel.data(); }
    bool isStale() const { return stale; }
    float fallLevel() const { return fallAmount; }
    std::int32_t framesAveraged() const { return averagedFrames; }
    // Rise time constant in seconds for the current map.
    float riseTimeConstant() const;
    float focusWeight(std::int32_t point) const;

    Property<int> pointCount{this, 0};
    Property<float> responseTime{nullptr, 0.025f};
    Property<bool> average{this, false};
    Property<bool> acquire{nullptr, true};
    Property<bool> holdPeaks{nullptr, false};
    LimitedProperty<float> focusRiseDamping{nullptr, 0.0f, 0.0f, 1.0f};
    Property<int> focusPoint{nullptr, -1};
    LimitedProperty<float> focusFallDamping{nullptr, 0.0f, 0.0f, 1.0f};
    Property<float> maxLogFrequency{this, 14.287712f};
    Property<float> minLogFrequency{this, 4.321928f};
    Property<float> floorDb{this, -60.0f};
    Property<float> releaseTime{nullptr, 2.0f};
    Property<float> sampleRate{this, 44100.0f};
    LimitedProperty<int> smoothingWidth{this, 3, 1, 16};
    Property<float> tilt{this, 0.0f};

    std::vector<gui::ICurve*> offsetCurves; // not owned

private:
    void recomputeGeometry();
    void buildCurve();

    std::int32_t averagedFrames = 0;
    AlignedFloatBuffer kernel{16};
    AlignedFloatBuffer work;
    bool mapDirty = true;
    bool stale = false;
    float fallAmount = 0.0f;
    AlignedFloatBuffer output{1};
    float mapFloor = 0.0f;
    SpectrumSource* source;
    std::vector<Anchor> anchors;
    std::vector<Anchor> spareAnchors;
    std::int32_t mapFftSize = 0;
    std::int32_t lastFrame = -1;
    float octavesPerPoint = 0.0f;
    float pivot = 0.0f;
    std::unique_ptr<WindowsIntervalTimer> timer;
};

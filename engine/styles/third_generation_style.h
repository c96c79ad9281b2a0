#pragma once
// Outer shape shared by the third-generation styles of the gain computer
// (Smooth, Versatile, Vari-Mu, Op-El, Upward): the eight settings, the
// threshold path with its slow random wander, the forwarders around the
// style's own detection graph and the pairing with the same style of the
// other channel of a linked pair. The style reads the detector signal as its
// input and outputs the gain change in dB per sample (positive = reduction).
//
// A style class derives from ThirdGenerationStyle and
//   - builds its blocks in its constructor, calls wire () and then
//     propertyChanged (nullptr) so every block holds the derived defaults;
//   - in wire () sets its internal inputs (reading the detector signal through
//     inputForwarder, placing the stereo-link tap with throughTap) and gives
//     outputForwarder its last block;
//   - in propertyChanged recomputes every derived setting from all eight
//     settings, calling applyThresholdSettings ();
//   - overrides pairBlocks / unpairBlocks when it pairs blocks with its partner,
//     and then calls link (nullptr) in its destructor so that the partner's
//     blocks forget its own.
#include "core/events/property.h"
#include "dsp/graph/float_parameter.h"
#include "dsp/routing/mixer.h"
#include "dsp/modulation/random_modulation.h"
#include "dsp/graph/wave.h"

class ThirdGenerationStyle : public wave::Filter, public PropertyOwner
{
public:
    // Per-style defaults of the settings and of the threshold wander.
    struct Defaults
    {
        float attack = 0.0f;
        float knee = 0.0f;
        bool characterProcessing = false;
        float rangeMaximum = 60.0f; // dB
        float range = 60.0f;        // dB
        float ratio = 1.0f;
        float release = 0.0f;
        float threshold = 0.0f;     // dB
        float modulatorRate = 0.0f; // segments per second
        float modulatorDepth = 0.0f; // dB
        Polarity modulatorPolarity = Polarity::Unipolar;
    };

    ~ThirdGenerationStyle() override;

    // Hands on the block of outputForwarder (no copy).
    void process(wave::Block* input, wave::Block* output, int count, int mode) override;

    // Wires the style when it becomes active: input is the compressor's input
    // forwarder, detectorTap the channel's stereo-link tap (not owned; may be
    // null, in which case the signal passes the tap's place unlinked).
    void connect(wave::Producer* input, wave::FilterBase* detectorTap);
    // Pairs with the same style of the other channel of a linked pair; any
    // earlier pairing is dissolved on both sides first. Null only dissolves;
    // a style of another class is refused (only dissolves).
    void link(ThirdGenerationStyle* other);

    // The eight settings; the compressor copies its own into them, each change
    // calls propertyChanged.
    LimitedProperty<float> attack;  // 0 .. 1, normalised Attack position
    Property<bool> autoRelease;
    LimitedProperty<float> knee;    // dB, 0 .. 72
    Property<bool> characterProcessing;
    LimitedProperty<float> range;   // dB, 0 .. the style's maximum
    LimitedProperty<float> ratio;   // 1 .. 100
    LimitedProperty<float> release; // 0 .. 1, normalised Release position
    LimitedProperty<float> threshold; // dB, -60 .. 0

    // Carries threshold into the graph (range -60 .. 1 dB, automatic ramp).
    FloatParameterSource thresholdSource;
    // The style's own input block (the detector signal).
    wave::InputForwarder inputForwarder;
    // Its input is the last block of the style's graph.
    wave::Forwarder outputForwarder;
    // Slow random wander of the threshold, heard only with characterProcessing.
    RandomModulationProducer thresholdModulator;
    // Weighted sum: input 0 thresholdSource (gain 1), input 1 thresholdModulator
    // (gain 1 with characterProcessing, else 0). Output: the modulated threshold in dB.
    Mixer thresholdMixer;
    // Not owned.
    wave::FilterBase* detectorTap = nullptr;
    // The same style of the other channel of a linked pair; not owned.
    ThirdGenerationStyle* partner = nullptr;

protected:
    ThirdGenerationStyle(wave::Environment* environment, const Defaults& defaults);

    // Sets the style's internal inputs; called by the derived constructor and by connect.
    virtual void wire() = 0;
    // Pairs this style's blocks with other's of the same role, both sides
    // (other is of the same class). Unpairing clears both sides of each pair.
    virtual void pairBlocks(ThirdGenerationStyle& other);
    virtual void unpairBlocks(ThirdGenerationStyle& other);

    // thresholdSource <- threshold; the modulator input of thresholdMixer <- 1 or 0
    // from characterProcessing (both through the automatic ramp).
    void applyThresholdSettings();
    // Places the stereo-link tap after `from` and returns the producer that
    // reads the linked signal: the tap, or `from` itself when there is no tap.
    wave::Producer* throughTap(wave::Producer* from);
};

#pragma once
// Band splitting whose bands sum back to an all-pass.
//
// CrossoverFilter is a Butterworth or Linkwitz-Riley low-pass, high-pass or
// all-pass. CrossoverMultiBandModel describes the bands (count, crossover
// frequencies and slopes) and publishes per-band responses for displays.
// MultiBand is the graph block that builds the tree of crossover filters and
// phase-compensating all-passes from a model and outputs one signal per band,
// lowest band first.
#include "core/events/property.h"
#include "core/events/updated_object.h"
#include "dsp/filters/biquad_coefficients.h"
#include "dsp/filters/biquad_filter.h"
#include "dsp/graph/float_parameter.h"
#include "dsp/filters/frequency_response.h"
#include "dsp/graph/wave.h"

#include <algorithm>
#include <cstdint>
#include <vector>

class CrossoverFilter : public BiquadFilter
{
public:
    enum class Slope : std::int32_t
    {
        Db6 = 0,  // order 1
        Db12 = 1, // order 2
        Db24 = 2, // order 4
        Db36 = 3, // order 6
        Db48 = 4, // order 8 (larger values too)
    };

    enum class Response : std::int32_t
    {
        LowPass = 0,
        HighPass = 1,
        AllPass = 2,
    };

    static constexpr int maximumSections = 4;

    // A frequency an owner reads once per block for several filters (see
    // MultiBand): while it holds, a filter whose bus reads `source` takes the
    // value instead of pulling the bus. The first filter to need it in a
    // block has it read.
    class SharedFrequency
    {
    public:
        // Sets frame to the environment's, and version and value while the
        // frequency holds (version 0 while not).
        virtual void read(int count) = 0;

        const wave::Producer* source = nullptr;
        std::uint64_t version = 0; // settings version at which it held; 0: not held
        std::uint32_t frame = ~0u; // the block it was read for
        float value = 0.0f;

    protected:
        ~SharedFrequency() = default;
    };

    explicit CrossoverFilter(wave::Environment* environment);

    // Null: the filter pulls its bus.
    void readFrequencyFrom(SharedFrequency* shared) { sharedFrequency = shared; }

    void computeCoefficients(int count, BiquadState& state) override;
    bool repeatsCoefficients(int count, const BiquadState& state) override;
    bool repeatsJointCoefficients(BiquadFilter& partner, int count) override;
    void reset() override;
    void propertyChanged(AbstractProperty* property) override;

    // Filter order of a slope: 1, 2, 4, 6 or 8.
    static int order(Slope slope);
    // Slope step of a slope in dB per octave (thresholds 9, 18, 30, 42).
    static Slope slopeFromDbPerOctave(float dbPerOctave);

    // The direct-form coefficient set at frequency x (log2 Hz), after design.
    void coefficientsAt(double x, double* out) const;
    // Designs the sections for the current response and slope (done by the
    // first block after a change).
    void design();

    bool isDesigned() const { return designed; }
    bool isLinkwitzRiley() const { return linkwitzRiley; }
    bool isInverted() const { return invert; }
    // Active sections of the cascade (at least 1).
    int activeSections() const { return std::max(linkwitzRiley ? 2 * sectionCount : sectionCount, 1); }

    // log2 Hz.
    FloatParameterBus frequency;
    Property<Response> response{this, Response::LowPass};
    Property<Slope> slope{this, Slope::Db24};

private:
    void pushSet(int count, BiquadState& state);

    SharedFrequency* sharedFrequency = nullptr;
    // Both sides of the joint pair with pairPartner repeated, reading
    // pairShared and pairPartnerShared (the same one, or each side its own)
    // held, at settings version pairVersion (0: none).
    CrossoverFilter* pairPartner = nullptr;
    SharedFrequency* pairShared = nullptr;
    SharedFrequency* pairPartnerShared = nullptr;
    std::uint64_t pairVersion = 0;
    // Next to the pair's fields: a held pair's block reads these and no others.
    float cachedFrequency = -1.0f;
    bool designed = false;
    bool linkwitzRiley = false;
    bool invert = false;
    int sectionCount = 0; // sections of one half
    int kind[2] = {};     // 1 first-order, 2 second-order
    float q[2] = {};
    BiquadCoefficients set;
    double converted[BiquadCoefficients::kMaxSections * BiquadCoefficients::kValuesPerSection] = {};
};

// Description of up to three bands split by two crossovers, with per-band
// frequency responses on a linear 20 .. 20000 Hz grid of 255 steps.
class CrossoverMultiBandModel : public PropertyOwner, public UpdatedObject
{
public:
    enum class ProcessingMode : std::int32_t
    {
        Ideal = 0,   // responses of ideal crossovers
        Digital = 1, // responses of the digital filters
    };

    static constexpr int maximumBands = 3;

    class Crossover;
    class Band;

    // The low-pass response of one crossover on the model's grid, cached.
    class CrossoverResponseSource : public CachedDiscreteFrequencyResponseSource
    {
    public:
        CrossoverResponseSource(Crossover* owner, Mapping* mapping)
            : CachedDiscreteFrequencyResponseSource(mapping), crossover(owner)
        {
        }
        FrequencyResponse computeResponse(int index) override;

    private:
        Crossover* crossover;
    };

    class Crossover : public PropertyOwner
    {
    public:
        Crossover(CrossoverMultiBandModel* model, int index);

        void propertyChanged(AbstractProperty* property) override;

        // Response of one side (high side when high) through the tree at a grid index.
        FrequencyResponse response(int index, bool high);
        // This crossover's own low-pass response at a frequency in Hz.
        FrequencyResponse lowPassAt(float frequency) const;
        // Takes the cached frequency and recomputes the derived values, emptying the cache.
        void recompute();

        // Frequencies (log2 Hz) per grid index that override the property;
        // null unbinds. The array must outlive the binding.
        void bindFrequencies(const float* array) { boundFrequencies = array; }
        const float* frequencies() const { return boundFrequencies; }

        int index() const { return crossoverIndex; }
        Crossover* parent() const { return parentCrossover; }
        int parentIndex() const { return parentCrossoverIndex; }
        bool isOnHighSide() const { return highSide; }
        int lowSubtreeSize() const { return lowCount; }
        int highSubtreeSize() const { return highCount; }
        float cachedFrequency() const { return cachedFreq; }
        CrossoverResponseSource& responseSource() { return source; }

        // log2 Hz.
        Property<float> frequency{this, 9.965784f};
        // dB per octave.
        Property<float> slope{this, 24.0f};

    private:
        friend class CrossoverMultiBandModel;
        friend class Band;

        const float* boundFrequencies = nullptr;
        int crossoverIndex;
        float cachedFreq = -1.0f;
        double inverseFrequency = 0.0;   // 1 / fc, Hz^-1
        double inverseTangent = 0.0;     // 1 / tan(wc / 2)
        CrossoverMultiBandModel* owner;
        CrossoverResponseSource source;
        int lowCount = 0;
        int highCount = 0;
        Crossover* parentCrossover = nullptr;
        int parentCrossoverIndex = -1;
        bool highSide = false;
    };

    class Band : public DiscreteFrequencyResponseSource, public PropertyOwner
    {
    public:
        Band(CrossoverMultiBandModel* model, int index);

        void propertyChanged(AbstractProperty* property) override;
        // Its crossover's response on its side; 1 without a crossover.
        FrequencyResponse responseAt(int index) override;
        // Takes the crossover's frequency from a bound frequency array.
        void update(int index) override;

        int index() const { return bandIndex; }
        Crossover* crossover() const { return nearest; }
        bool isOnHighSide() const { return highSide; }

        Property<bool> enabled{this, true};

    private:
        friend class CrossoverMultiBandModel;

        int bandIndex;
        CrossoverMultiBandModel* owner;
        Crossover* nearest = nullptr;
        bool highSide = false;
    };

    CrossoverMultiBandModel();
    ~CrossoverMultiBandModel() override;

    void propertyChanged(AbstractProperty* property) override;

    // Bands in use: band count clamped to 1 .. maximumBands.
    int activeBands() const;
    Band& band(int index) { return *bands[static_cast<std::size_t>(index)]; }
    Crossover& crossover(int index) { return *crossovers[static_cast<std::size_t>(index)]; }
    int bandObjectCount() const { return maximumBands; }
    int crossoverObjectCount() const { return maximumBands - 1; }
    // Index of the root crossover, -1 with a single band.
    int rootCrossover() const { return root; }

    Property<float> sampleRate{this, 44100.0f};
    Property<int> bandCount{this, 0};
    Property<ProcessingMode> processingMode{this, ProcessingMode::Ideal};
    DiscreteFrequencyResponseSource::Mapping grid{false, 20.0f, 20000.0f, 255};
    // Fired once per batch after anything of the model changed (sender: the model).
    NotifyEvent updated;

protected:
    void update() override;

private:
    void buildTree();
    void buildRange(int low, int high, Crossover* parent, bool highSide);
    void recomputeAll();

    Band* bands[maximumBands] = {};
    Crossover* crossovers[maximumBands - 1] = {};
    int root = -1;
    int bandCounter = 0;
};

// Splits its input into the bands of a model. The model must outlive it.
class MultiBand : public wave::MultiProducer, public wave::Consumer
{
public:
    class Crossover : public PropertyOwner, public CrossoverFilter::SharedFrequency
    {
    public:
        explicit Crossover(wave::Environment* environment);

        void propertyChanged(AbstractProperty* property) override;
        // The frequency for this block, once for every filter reading it.
        void read(int count) override;

        // log2 Hz; every filter of this crossover, compensating all-passes
        // included, reads it through frequencyForwarder.
        FloatParameterBus frequency;
        FloatParameterBusForwarder frequencyForwarder;
        Property<CrossoverFilter::Slope> slope{this, CrossoverFilter::Slope::Db24};
        CrossoverFilter lowPass;
        CrossoverFilter highPass;
        wave::Forwarder low;
        wave::Forwarder high;
        std::vector<CrossoverFilter*> allPasses; // compensating this crossover elsewhere

    private:
        HeldSettings<1> heldFrequency;
        std::uint64_t frequencyReadEnd = 0;
    };

    MultiBand(wave::Environment* environment, CrossoverMultiBandModel* model);
    ~MultiBand() override;

    void setInput(wave::Producer* input);
    wave::Producer* input() const { return inputForwarder.input(); }

    void produceAll(wave::Block** current, int count, int mode) override;

    int activeBands() const { return bands; }
    Crossover& crossover(int index) { return *crossovers[static_cast<std::size_t>(index)]; }
    int crossoverCount() const { return static_cast<int>(crossovers.size()); }
    int allPassPoolSize() const { return static_cast<int>(pool.size()); }
    int allPassesInUse() const { return poolCounter; }
    CrossoverFilter& allPass(int index) { return *pool[static_cast<std::size_t>(index)]; }
    wave::Forwarder& bandOutput(int index) { return *outputs[static_cast<std::size_t>(index)]; }

    // Size of the all-pass pool for a model with the given number of band objects.
    static int allPassPoolSizeFor(int bandObjects);

    // Clears the state of every crossover and all-pass filter.
    void resetFilters();

    // Renders the low and high side of each crossover in one pass. Only for
    // owners that pull every band in every block: a side left unpulled for a
    // while would otherwise restart from silence, while a paired side keeps
    // running with its partner.
    void pairCrossoverSides();
    // Renders each all-pass together with the one at the same pool position
    // of another splitter (null dissolves the pairing). Only for owners that
    // pull every band of both splitters in every block and give both the same
    // tree.
    void pairAllPassesWith(MultiBand* other);
    // Renders each crossover's sides (paired by pairCrossoverSides) together
    // with the same crossover's sides of another splitter when both are
    // steady (null dissolves the pairing). Same conditions as
    // pairAllPassesWith; neither splitter's input may depend on the other.
    // The crossover filters of the two splitters become each other's mirrors
    // (see BiquadState::setMirror).
    void pairCrossoversWith(MultiBand* other);
    // Twins each crossover's sides with the same crossover's sides of another
    // splitter (null: none), leaving the mirrors pairCrossoversWith set; the
    // earlier twins of either let go. Same conditions as pairCrossoversWith.
    void twinCrossoversWith(MultiBand* other);

private:
    void modelUpdated();
    void rebuild();
    void applySettings();

    CrossoverMultiBandModel* model;
    wave::Forwarder inputForwarder;
    std::vector<wave::Forwarder*> outputs;
    std::vector<Crossover*> crossovers;
    std::vector<CrossoverFilter*> pool;
    int bands = 0;
    int poolCounter = 0;
};

#pragma once
// The stand-in's base classes of the plug-in side: the chunk-data parser, the
// effect-parameters base with its parameter manager, packet dispatcher and
// change counter, the GUI base and the AudioSuite host-processor base.
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "sdk/aax/aax_parameters.h"

// Typed, named entries in a chunk of their own format (little-endian): int32
// entry count, then per entry an int32 type (0 double, 1 int32), the
// identifier as int32 length and bytes, and the value (8 or 4 bytes).
class AAX_CChunkDataParser
{
public:
    // The format's version, written into the chunk record.
    static constexpr std::int32_t kChunkVersion = 1;

    AAX_CChunkDataParser();
    ~AAX_CChunkDataParser();

    void Clear();
    void AddDouble(const char* identifier, double value);
    void AddInt32(const char* identifier, std::int32_t value);
    // Searches from after the entry found last, wrapping to the first.
    bool FindDouble(const char* identifier, double* value);
    bool FindInt32(const char* identifier, std::int32_t* value);
    std::int32_t GetChunkDataSize() const;
    std::int32_t GetChunkVersion() const;
    // False for a malformed chunk; the parser is then empty.
    bool LoadChunk(const AAX_SPlugInChunk* chunk);
    // Fills the data and sets its size; the host's record must have room for
    // GetChunkDataSize bytes (its fSize), else -20008 and nothing is written.
    AAX_Result WriteChunk(AAX_SPlugInChunk* chunk) const;

private:
    struct Entry
    {
        std::string identifier;
        bool isDouble;
        double real;
        std::int32_t integer;
    };
    const Entry* find(const char* identifier, bool isDouble);

    std::vector<Entry> entries;
    std::int32_t version = kChunkVersion;
    std::size_t lastFound = 0; // the search starts here
};

// Base of an instance's effect parameters. Initialize keeps the controller and
// its transport and calls EffectInit; the defaults answer through the
// parameter manager and report what they do not serve as unimplemented.
class AAX_CEffectParameters : public AAX_IEffectParameters
{
public:
    AAX_CEffectParameters();
    ~AAX_CEffectParameters() override;

    AAX_Result Initialize(AAX_IController* controller) override;
    AAX_Result Uninitialize() override;
    AAX_Result NotificationReceived(AAX_CTypeID type, const void* data, std::uint32_t size) override;

    AAX_Result GetNumberOfParameters(std::int32_t* count) const override;
    AAX_Result GetParameterIDFromIndex(std::int32_t index, const char** id) const override;
    AAX_Result GetParameterNormalizedValue(AAX_CParamID id, double* value) const override;
    AAX_Result SetParameterNormalizedValue(AAX_CParamID id, double value) override;
    AAX_Result UpdateParameterNormalizedValue(AAX_CParamID id, double value, AAX_EUpdateSource source) override;
    AAX_Result GetParameterValueString(AAX_CParamID id, char* text, std::int32_t size,
        std::int32_t maxLength) const override;
    AAX_Result GetParameterValueInfo(AAX_CParamID id, std::int32_t selector, std::int32_t* value) const override;
    AAX_Result GetNumberOfChanges(std::int32_t* changes) const override;
    AAX_Result ResetFieldData(AAX_CFieldIndex field, void* data, std::uint32_t size) const override;

    AAX_Result GetNumberOfChunks(std::int32_t* count) const override;
    AAX_Result GetChunkIDFromIndex(std::int32_t index, AAX_CTypeID* id) const override;
    AAX_Result GetChunkSize(AAX_CTypeID id, std::uint32_t* size) const override;
    AAX_Result GetChunk(AAX_CTypeID id, AAX_SPlugInChunk* chunk) const override;
    AAX_Result SetChunk(AAX_CTypeID id, const AAX_SPlugInChunk* chunk) override;
    AAX_Result CompareActiveChunk(const AAX_SPlugInChunk* chunk, AAX_CBoolean* isEqual) const override;

    AAX_Result GetCurveData(AAX_CTypeID type, const float* values, std::uint32_t count,
        float* output) const override;
    AAX_Result GetCurveDataDisplayRange(AAX_CTypeID type, float* xMin, float* xMax, float* yMin,
        float* yMax) const override;
    AAX_Result GetCustomData(AAX_CTypeID block, std::uint32_t size, void* data,
        std::uint32_t* written) const override;

    AAX_IController* Controller() const { return mController; }
    AAX_ITransport* Transport() const { return mTransport; }
    const AAX_CParameterManager& ParameterManager() const { return mParameterManager; }

protected:
    // Called by Initialize once the controller is known.
    virtual AAX_Result EffectInit();

    AAX_CParameterManager mParameterManager;
    AAX_CPacketDispatcher mPacketDispatcher;
    mutable AAX_CChunkDataParser mChunkParser;
    std::set<std::string> mFilteredParameterIDs;
    std::int32_t mNumPlugInChanges = 0; // the change counter the host polls

private:
    AAX_IController* mController = nullptr;
    AAX_ITransport* mTransport = nullptr;
};

// Base of an instance's editor. Initialize keeps the effect parameters and
// runs CreateViewContents; SetViewContainer with a container runs
// CreateViewContainer, with another container or none DeleteViewContainer
// first. The base has no view: its size is unimplemented, Idle does nothing.
class AAX_CEffectGUI : public AAX_IEffectGUI
{
public:
    AAX_CEffectGUI();
    ~AAX_CEffectGUI() override;

    AAX_Result Initialize(AAX_IEffectParameters* effectParameters) override;
    AAX_Result Uninitialize() override;
    AAX_Result SetViewContainer(AAX_IViewContainer* container) override;
    AAX_Result GetViewSize(AAX_Point* size) const override;
    AAX_Result Idle() override;

protected:
    virtual void CreateViewContents();
    virtual void CreateViewContainer();
    virtual void DeleteViewContainer();

    AAX_IEffectParameters* GetEffectParameters() const { return mEffectParameters; }
    AAX_IViewContainer* GetViewContainer() const { return mViewContainer; }

private:
    AAX_IEffectParameters* mEffectParameters = nullptr;
    AAX_IViewContainer* mViewContainer = nullptr;
};

// Base of AudioSuite rendering: keeps the effect parameters, the audio reader
// and the current render location. The base renders and analyses nothing
// (unimplemented); its preparations succeed.
class AAX_CHostProcessor : public AAX_IHostProcessor
{
public:
    AAX_CHostProcessor();
    ~AAX_CHostProcessor() override;

    AAX_Result Initialize(AAX_IEffectParameters* effectParameters, AAX_IAudioReader* reader) override;
    AAX_Result Uninitialize() override;
    AAX_Result SetLocation(std::int64_t location) override;
    AAX_Result RenderAudio(const float* const inputs[], std::int32_t inputCount, float* const outputs[],
        std::int32_t outputCount, std::int32_t* windowSize) override;
    AAX_Result PreRender(std::int32_t inputCount, std::int32_t outputCount, std::int32_t windowSize) override;
    AAX_Result AnalyzeAudio(const float* const inputs[], std::int32_t inputCount, std::int32_t* windowSize) override;
    AAX_Result PreAnalyze(std::int32_t inputCount, std::int32_t windowSize) override;

protected:
    AAX_IEffectParameters* GetEffectParameters() const { return mEffectParameters; }
    std::int64_t GetLocation() const { return mLocation; }
    // Reads source audio at a location into the buffers; frames in/out.
    AAX_Result GetAudio(float* const buffers[], std::int32_t count, std::int64_t location, std::int32_t* frames);

private:
    AAX_IEffectParameters* mEffectParameters = nullptr;
    AAX_IAudioReader* mReader = nullptr;
    std::int64_t mLocation = 0;
};

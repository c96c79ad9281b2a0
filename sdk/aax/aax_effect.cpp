#include "sdk/aax/aax_effect.h"

// --- AAX_CEffectGUI ---------------------------------------------------------------------------

AAX_CEffectGUI::AAX_CEffectGUI() = default;

// The derived editor closes its own view: virtual calls reach only this base here.
AAX_CEffectGUI::~AAX_CEffectGUI() = default;

AAX_Result AAX_CEffectGUI::Initialize(AAX_IEffectParameters* effectParameters)
{
    if (effectParameters == nullptr)
        return AAX_ERROR_NULL_OBJECT;
    mEffectParameters = effectParameters;
    CreateViewContents();
    return AAX_SUCCESS;
}

AAX_Result AAX_CEffectGUI::Uninitialize()
{
    if (mViewContainer != nullptr) {
        DeleteViewContainer();
        mViewContainer = nullptr;
    }
    mEffectParameters = nullptr;
    return AAX_SUCCESS;
}

AAX_Result AAX_CEffectGUI::SetViewContainer(AAX_IViewContainer* container)
{
    if (container == mViewContainer)
        return AAX_SUCCESS;
    if (mViewContainer != nullptr) {
        DeleteViewContainer();
        mViewContainer = nullptr;
    }
    if (container != nullptr) {
        mViewContainer = container;
        CreateViewContainer();
    }
    return AAX_SUCCESS;
}

AAX_Result AAX_CEffectGUI::GetViewSize(AAX_Point*) const
{
    return AAX_ERROR_UNIMPLEMENTED;
}

AAX_Result AAX_CEffectGUI::Idle()
{
    return AAX_SUCCESS;
}

void AAX_CEffectGUI::CreateViewContents()
{
}

void AAX_CEffectGUI::CreateViewContainer()
{
}

void AAX_CEffectGUI::DeleteViewContainer()
{
}

// --- AAX_CHostProcessor -----------------------------------------------------------------------

AAX_CHostProcessor::AAX_CHostProcessor() = default;

AAX_CHostProcessor::~AAX_CHostProcessor() = default;

AAX_Result AAX_CHostProcessor::Initialize(AAX_IEffectParameters* effectParameters, AAX_IAudioReader* reader)
{
    if (effectParameters == nullptr)
        return AAX_ERROR_NULL_OBJECT;
    mEffectParameters = effectParameters;
    mReader = reader;
    mLocation = 0;
    return AAX_SUCCESS;
}

AAX_Result AAX_CHostProcessor::Uninitialize()
{
    mEffectParameters = nullptr;
    mReader = nullptr;
    return AAX_SUCCESS;
}

AAX_Result AAX_CHostProcessor::SetLocation(std::int64_t location)
{
    mLocation = location;
    return AAX_SUCCESS;
}

AAX_Result AAX_CHostProcessor::RenderAudio(const float* const[], std::int32_t, float* const[], std::int32_t,
    std::int32_t*)
{
    return AAX_ERROR_UNIMPLEMENTED;
}

AAX_Result AAX_CHostProcessor::PreRender(std::int32_t, std::int32_t, std::int32_t)
{
    return AAX_SUCCESS;
}

AAX_Result AAX_CHostProcessor::AnalyzeAudio(const float* const[], std::int32_t, std::int32_t*)
{
    return AAX_ERROR_UNIMPLEMENTED;
}

AAX_Result AAX_CHostProcessor::PreAnalyze(std::int32_t, std::int32_t)
{
    return AAX_SUCCESS;
}

AAX_Result AAX_CHostProcessor::GetAudio(float* const buffers[], std::int32_t count, std::int64_t location,
    std::int32_t* frames)
{
    if (frames == nullptr)
        return AAX_ERROR_INVALID_ARGUMENT;
    if (mReader == nullptr) {
        *frames = 0;
        return AAX_ERROR_NULL_OBJECT;
    }
    return mReader->GetAudio(buffers, count, location, frames);
}

#include "plugin/generic_plugin_base.h"

#include <utility>

#include "plugin/parameters/plugin_parameter.h"
#include "plugin/state/plugin_state.h"

std::int32_t GenericPluginInfo::codeValue() const
{
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i)
        value = (value << 8) | (i < code.size() ? static_cast<unsigned char>(code[i]) : 0u);
    return static_cast<std::int32_t>(value);
}

void GenericParameterResponder::addResponder(ManagedObject* responder)
{
    if (responder != nullptr)
        responders.emplace_back(responder);
}

GenericPluginBase::GenericPluginBase(GenericPluginInfo info, std::int32_t channelLayout)
    : pluginInfo(std::move(info)), layout(channelLayout)
{
}

GenericPluginBase::~GenericPluginBase() = default;

int GenericPluginBase::parameterCount() const
{
    return collection != nullptr ? collection->parameterCount() : 0;
}

AbstractPluginParameter* GenericPluginBase::parameter(int index) const
{
    return collection != nullptr ? collection->parameter(index) : nullptr;
}

int GenericPluginBase::registerParameter(AbstractPluginParameter* parameter)
{
    return collection != nullptr ? collection->addParameter(parameter) : -1;
}

void GenericPluginBase::setSourceCounts(std::int32_t audio, std::int32_t levelsPerChannelCount, std::int32_t extraLevelCount,
    std::int32_t spectrum)
{
    audioSources = audio < 0 ? 0 : audio;
    levelsPerChannel = levelsPerChannelCount < 0 ? 0 : levelsPerChannelCount;
    extraLevels = extraLevelCount < 0 ? 0 : extraLevelCount;
    spectrumSources = spectrum < 0 ? 0 : spectrum;
}

bool GenericPluginBase::writeParameterBlock(BinaryDataWriter& writer) const
{
    return ::writeParameterBlock(writer, *this);
}

bool GenericPluginBase::readParameterBlock(BinaryDataReader& reader)
{
    return ::readParameterBlock(reader, *this, [this] { markAllParametersChanged(); });
}

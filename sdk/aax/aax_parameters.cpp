/*
 * Keeps one instance's parameters in an owning list with an ID-to-index map, and sends their
 * values to the controller as int32 packets. The dispatcher borrows the manager and looks the
 * parameter up by ID at each post, so it keeps no parameter pointer that RemoveAllParameters could
 * leave dangling. Its Initialize has to come first, and a packet can be registered only once its
 * parameter has been added.
 */
#include "sdk/aax/aax_parameters.h"

#include <cmath>

// --- AAX_CParameterManager --------------------------------------------------------------------

AAX_CParameterManager::AAX_CParameterManager() = default;

AAX_CParameterManager::~AAX_CParameterManager() = default;

void AAX_CParameterManager::Initialize(AAX_IController* host)
{
    controller = host;
    // Reaches parameters added before the controller was known; later ones get it in AddParameter.
    for (auto& parameter : parameters)
        parameter->SetAutomationDelegate(controller);
}

void AAX_CParameterManager::AddParameter(AAX_IParameter* parameter)
{
    // Taking ownership before the checks means that the early return deletes a rejected parameter.
    std::unique_ptr<AAX_IParameter> owned(parameter);
    if (!owned || indices.count(owned->Identifier()) != 0)
        return;
    owned->SetAutomationDelegate(controller);
    // Uses the list size before the push, so the first parameter gets 0 and the second 1.
    indices.emplace(owned->Identifier(), std::int32_t(parameters.size()));
    parameters.push_back(std::move(owned));
}

void AAX_CParameterManager::RemoveAllParameters()
{
    indices.clear();
    parameters.clear();
}

std::int32_t AAX_CParameterManager::NumParameters() const
{
    return std::int32_t(parameters.size());
}

AAX_IParameter* AAX_CParameterManager::GetParameter(std::int32_t index) const
{
    if (index < 0 || std::size_t(index) >= parameters.size())
        return nullptr;
    return parameters[std::size_t(index)].get();
}

AAX_IParameter* AAX_CParameterManager::GetParameterByID(AAX_CParamID id) const
{
    // An unknown or null ID gives index -1, which GetParameter turns into nullptr.
    return GetParameter(GetParameterIndex(id));
}

std::int32_t AAX_CParameterManager::GetParameterIndex(AAX_CParamID id) const
{
    if (id == nullptr)
        return -1;
    auto it = indices.find(std::string_view(id));
    return it == indices.end() ? -1 : it->second;
}

// --- AAX_CPacketDispatcher --------------------------------------------------------------------

AAX_CPacketDispatcher::AAX_CPacketDispatcher() = default;

AAX_CPacketDispatcher::~AAX_CPacketDispatcher() = default;

void AAX_CPacketDispatcher::Initialize(AAX_IController* host, AAX_CParameterManager* parameters)
{
    controller = host;
    manager = parameters;
}

AAX_Result AAX_CPacketDispatcher::RegisterPacket(AAX_CParamID id, AAX_CFieldIndex port)
{
    if (id == nullptr || port < 0)
        return AAX_ERROR_INVALID_ARGUMENT;
    if (manager == nullptr || manager->GetParameterByID(id) == nullptr)
        return AAX_ERROR_INVALID_PARAMETER_ID;
    packets.push_back({id, port, false});
    return post(packets.back());
}

AAX_Result AAX_CPacketDispatcher::SetDirty(AAX_CParamID id)
{
    if (id == nullptr)
        return AAX_ERROR_INVALID_ARGUMENT;
    // No early exit: an ID registered for several ports has one packet per port.
    for (Packet& packet : packets)
        if (packet.id == id)
            packet.dirty = true;
    return Dispatch();
}

AAX_Result AAX_CPacketDispatcher::Dispatch()
{
    AAX_Result result = AAX_SUCCESS;
    for (Packet& packet : packets) {
        if (!packet.dirty)
            continue;
        // Cleared before posting, so a packet whose post fails waits for the next SetDirty. The
        // loop goes on after a failure and returns the first error.
        packet.dirty = false;
        const AAX_Result posted = post(packet);
        if (result == AAX_SUCCESS)
            result = posted;
    }
    return result;
}

AAX_Result AAX_CPacketDispatcher::post(const Packet& packet) const
{
    if (controller == nullptr || manager == nullptr)
        return AAX_ERROR_NULL_OBJECT;
    const AAX_IParameter* parameter = manager->GetParameterByID(packet.id.c_str());
    if (parameter == nullptr)
        return AAX_ERROR_INVALID_PARAMETER_ID;
    std::int32_t value = 0;
    bool b = false;
    float f = 0.0f;
    double d = 0.0;
    // Each getter succeeds only for the parameter's own type, so one branch supplies the value.
    // Halves round away from zero: 2.5 becomes 3 and -2.5 becomes -3.
    if (parameter->GetValueAsBool(&b))
        value = b ? 1 : 0;
    else if (parameter->GetValueAsInt32(&value)) {
    } else if (parameter->GetValueAsFloat(&f))
        value = std::isfinite(f) ? std::int32_t(std::lround(f)) : 0;
    else if (parameter->GetValueAsDouble(&d))
        value = std::isfinite(d) ? std::int32_t(std::lround(d)) : 0;
    return controller->PostPacket(packet.port, &value, sizeof(value));
}

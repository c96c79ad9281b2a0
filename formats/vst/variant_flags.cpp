/*
 * Reads a variant from a library path by plain text search, and asks a VST 3 host context for its
 * name. The two functions share no state, and both give an empty result, zero flags or an empty
 * name, when there is nothing to find.
 */
#include "formats/vst/variant_flags.h"

#include "sdk/vst3/vst3_vst.h"

void parseModuleVariant(const std::string& path, std::string& name, VariantFlags& flags)
{
    flags = 0;
    name = path;
    const std::size_t open = path.rfind('(');
    const std::size_t close = path.rfind(')');
    if (open == std::string::npos || close == std::string::npos || open >= close)
        return;
    const std::string group = path.substr(open + 1, close - open - 1);
    if (group.find("Mono") != std::string::npos)
        flags |= variantMono;
    if (group.find("SC") != std::string::npos)
        flags |= variantSideChain;
    // Spaces on both sides go with the group: "/vst/Amp (Mono).so" gives the name "/vst/Amp.so"
    // and flags 0x1.
    std::size_t before = open;
    while (before > 0 && path[before - 1] == ' ')
        --before;
    std::size_t after = close + 1;
    while (after < path.size() && path[after] == ' ')
        ++after;
    name = path.substr(0, before) + path.substr(after);
}

std::string getHostName(Steinberg::FUnknown* context)
{
    using namespace Steinberg;
    std::string result;
    if (context == nullptr)
        return result;
    Vst::IHostApplication* host = nullptr;
    if (context->queryInterface(reinterpret_cast<const char*>(Vst::IHostApplication_iid.bytes),
            reinterpret_cast<void**>(&host))
            != kResultOk
        || host == nullptr)
        return result;
    String128 buffer{};
    if (host->getName(buffer) == kResultOk) {
        char bytes[128] = {};
        for (int i = 0; i < 128 && buffer[i] != 0; ++i)
            bytes[i] = static_cast<char>(buffer[i] & 0xFF);
        bytes[127] = 0;
        result = bytes;
    }
    // Gives back the reference queryInterface added, whether or not getName succeeded.
    host->release();
    return result;
}

/*
 * Lets a test play the host of a VST 2 shared library. Library finds the entry, the test calls it
 * with Host::callback, and requests from the effect go through a static pointer to the Host
 * constructed last, where answer() logs them and replies from public fields. In the other
 * direction, call() and text() use the effect's dispatcher. Fields that the effect reads while it
 * is created must be set before that, and without a current Host the callback answers 0.
 */
#pragma once
// A VST 2 host for the tests: loads a library by its path, answers the
// callback with settable vendor, product and version, records what the effect
// asks of it and hands out a settable time record.
#include <dlfcn.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "sdk/vst2/vst2.h"

namespace testsupport::vst2host {

struct Call
{
    VstInt32 opcode;
    VstInt32 index;
    VstIntPtr value;
    float opt;
};

class Host
{
public:
    Host() { current() = this; }
    ~Host()
    {
        // Destroying an older Host leaves a newer one registered. When the newest goes, the older
        // one is not put back.
        if (current() == this)
            current() = nullptr;
    }

    static Host*& current()
    {
        static Host* host = nullptr;
        return host;
    }

    static VstIntPtr callback(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt)
    {
        Host* h = current();
        return h != nullptr ? h->answer(effect, opcode, index, value, ptr, opt) : 0;
    }

    VstIntPtr answer(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt)
    {
        calls.push_back({opcode, index, value, opt});
        switch (opcode) {
        case audioMasterVersion:
            return version;
        case audioMasterGetVendorString:
            // strncpy writes 63 bytes in all and pads a short name with zeros, so it fits a
            // 64-byte buffer.
            std::strncpy(static_cast<char*>(ptr), vendor.c_str(), 63);
            return 1;
        case audioMasterGetProductString:
            std::strncpy(static_cast<char*>(ptr), product.c_str(), 63);
            return 1;
        case audioMasterGetVendorVersion:
            return vendorVersion;
        case audioMasterGetTime:
            // The record lies inside the Host, so the pointer is valid only as long as the Host
            // is.
            return giveTime ? reinterpret_cast<VstIntPtr>(&time) : 0;
        case audioMasterAutomate:
            if (onAutomate)
                onAutomate(effect, index, opt);
            return 1;
        case audioMasterIOChanged:
        case audioMasterUpdateDisplay:
        case audioMasterBeginEdit:
        case audioMasterEndEdit:
        case audioMasterWantMidi:
            return 1;
        default:
            return 0;
        }
    }

    int count(VstInt32 opcode) const
    {
        int n = 0;
        for (const Call& c : calls)
            n += c.opcode == opcode ? 1 : 0;
        return n;
    }

    VstIntPtr version = 2400;
    std::string vendor = "Test Vendor";
    std::string product = "Test Host";
    VstIntPtr vendorVersion = 1000;
    bool giveTime = false;
    VstTimeInfo time{};
    std::vector<Call> calls;
    std::function<void(AEffect*, VstInt32, float)> onAutomate;
};

// A library loaded by its path; the entry found under VSTPluginMain.
class Library
{
public:
    explicit Library(const std::string& path)
    {
        // RTLD_LOCAL keeps the equally named symbols of several variants apart, and RTLD_NOW makes
        // an unresolved function fail here instead of in a later call.
        handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle != nullptr)
            entry = reinterpret_cast<VSTPluginMainProc>(::dlsym(handle, "VSTPluginMain"));
    }
    // Stays loaded: a module's static objects live until the process ends.
    VSTPluginMainProc entry = nullptr;
    void* handle = nullptr;
};

inline VstIntPtr call(AEffect* e, VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0, void* ptr = nullptr,
    float opt = 0.0f)
{
    return e->dispatcher(e, opcode, index, value, ptr, opt);
}

inline std::string text(AEffect* e, VstInt32 opcode, VstInt32 index = 0)
{
    // Starts zeroed, so an opcode that writes nothing gives an empty string.
    char buffer[256] = {};
    call(e, opcode, index, 0, buffer);
    return buffer;
}

} // namespace testsupport::vst2host

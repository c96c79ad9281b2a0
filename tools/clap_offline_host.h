#pragma once
// A small offline CLAP host: loads a CLAP library by its path and drives its
// first plug-in through the CLAP interface only (parameters by name and
// text, activation, block processing). Demo tooling, not a product feature.
#include "sdk/clap/clap.h"
#include "sdk/clap/clap_ext.h"

#include <cstdint>
#include <string>
#include <vector>

class ClapOfflineHost
{
public:
    // Throws std::runtime_error when the library or its plug-in cannot be set up.
    explicit ClapOfflineHost(const std::string& libraryPath);
    ~ClapOfflineHost();

    ClapOfflineHost(const ClapOfflineHost&) = delete;
    ClapOfflineHost& operator=(const ClapOfflineHost&) = delete;

    // Sets a parameter, named as the plug-in names it, from a value text
    // ("-24", "4") or from its value; before activation.
    bool setText(const std::string& name, const std::string& text);
    bool setValue(const std::string& name, double value);

    bool activate(double sampleRate, std::uint32_t maxFrames);
    std::uint32_t latency() const;
    // Processes the channels (the main port) in blocks of at most maxFrames.
    bool process(std::vector<std::vector<float>>& channels);
    // The plug-in's gain adjustment meter (dB, negative while reducing), read
    // after each processed block; empty when the plug-in has no such meter.
    const std::vector<double>& gainAdjustments() const { return gainTrace; }
    std::uint32_t blockSize() const { return maxBlock; }

private:
    bool findParameter(const std::string& name, clap_id& id) const;
    void flush(clap_id id, double value);
    void serviceMainThread();

    static const void* hostExtension(const clap_host_t* host, const char* id);
    static void hostRequest(const clap_host_t* host);
    static void hostCallback(const clap_host_t* host);

    void* library = nullptr;
    const clap_plugin_entry_t* entry = nullptr;
    const clap_plugin_t* plugin = nullptr;
    const clap_plugin_params_t* params = nullptr;
    const clap_plugin_latency_t* latencyExtension = nullptr;
    const clap_plugin_gain_adjustment_metering_t* gainMetering = nullptr;
    std::vector<double> gainTrace;
    clap_host_t host{};
    bool callbackRequested = false;
    bool active = false;
    std::uint32_t maxBlock = 256;
    std::int64_t steadyTime = 0;
};

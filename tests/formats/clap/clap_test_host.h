#pragma once
// A CLAP host for the tests: answers thread-check, params, state, latency,
// track-info and preset-load, records every call the plug-in makes, and
// builds input event lists and collects output events.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sdk/clap/clap_ext.h"

namespace testsupport {

class ClapTestHost
{
public:
    ClapTestHost()
    {
        host.clap_version = CLAP_VERSION_INIT;
        host.host_data = this;
        host.name = "Test Host";
        host.vendor = "Tests";
        host.url = "";
        host.version = "1.0";
        host.get_extension = getExtension;
        host.request_restart = [](const clap_host_t* h) { self(h)->record("request_restart"); };
        host.request_process = [](const clap_host_t* h) { self(h)->record("request_process"); };
        host.request_callback = [](const clap_host_t* h) { self(h)->record("request_callback"); };
        mainThread = std::this_thread::get_id();
    }

    const clap_host_t* clapHost() const { return &host; }
    clap_host_t& mutableHost() { return host; }

    // The calls so far, in order; "rescan:1" carries the flags.
    std::vector<std::string> calls() const
    {
        std::lock_guard<std::mutex> guard(lock);
        return log;
    }
    int count(const std::string& call) const
    {
        std::lock_guard<std::mutex> guard(lock);
        int n = 0;
        for (const std::string& c : log)
            n += c == call ? 1 : 0;
        return n;
    }
    void clear()
    {
        std::lock_guard<std::mutex> guard(lock);
        log.clear();
    }
    void record(const std::string& call)
    {
        std::lock_guard<std::mutex> guard(lock);
        log.push_back(call);
    }

    bool offerExtensions = true;
    std::string loadedLocation;

private:
    static ClapTestHost* self(const clap_host_t* h) { return static_cast<ClapTestHost*>(h->host_data); }

    static const void* getExtension(const clap_host_t* h, const char* id)
    {
        ClapTestHost* t = self(h);
        t->record(std::string("get_extension:") + id);
        if (!t->offerExtensions)
            return nullptr;
        if (std::strcmp(id, CLAP_EXT_THREAD_CHECK) == 0)
            return &t->threadCheck;
        if (std::strcmp(id, CLAP_EXT_PARAMS) == 0)
            return &t->params;
        if (std::strcmp(id, CLAP_EXT_STATE) == 0)
            return &t->state;
        if (std::strcmp(id, CLAP_EXT_LATENCY) == 0)
            return &t->latency;
        if (std::strcmp(id, CLAP_EXT_TRACK_INFO) == 0)
            return &t->trackInfo;
        if (std::strcmp(id, CLAP_EXT_PRESET_LOAD) == 0)
            return &t->presetLoad;
        return nullptr;
    }

    clap_host_t host{};
    std::thread::id mainThread;
    mutable std::mutex lock;
    std::vector<std::string> log;

    clap_host_thread_check_t threadCheck{
        [](const clap_host_t* h) { return std::this_thread::get_id() == self(h)->mainThread; },
        [](const clap_host_t* h) { return std::this_thread::get_id() != self(h)->mainThread; }};
    clap_host_params_t params{
        [](const clap_host_t* h, clap_param_rescan_flags flags) { self(h)->record("rescan:" + std::to_string(flags)); },
        [](const clap_host_t* h, clap_id, clap_param_clear_flags) { self(h)->record("clear"); },
        [](const clap_host_t* h) { self(h)->record("request_flush"); }};
    clap_host_state_t state{[](const clap_host_t* h) { self(h)->record("mark_dirty"); }};
    clap_host_latency_t latency{[](const clap_host_t* h) { self(h)->record("latency_changed"); }};
    clap_host_track_info_t trackInfo{[](const clap_host_t* h, clap_track_info_t*) {
        self(h)->record("track_info_get");
        return false;
    }};
    clap_host_preset_load_t presetLoad{
        [](const clap_host_t* h, std::uint32_t, const char*, const char*, std::int32_t, const char*) {
            self(h)->record("preset_on_error");
        },
        [](const clap_host_t* h, std::uint32_t kind, const char* location, const char*) {
            self(h)->record("preset_loaded:" + std::to_string(kind));
            self(h)->loadedLocation = location != nullptr ? location : "";
        }};
};

// An input event list built from whole events.
class InputEvents
{
public:
    InputEvents()
    {
        list.ctx = this;
        list.size = [](const clap_input_events_t* l) {
            return std::uint32_t(static_cast<const InputEvents*>(l->ctx)->offsets.size());
        };
        list.get = [](const clap_input_events_t* l, std::uint32_t i) -> const clap_event_header_t* {
            const auto* self = static_cast<const InputEvents*>(l->ctx);
            return i < self->offsets.size()
                ? reinterpret_cast<const clap_event_header_t*>(self->storage.data() + self->offsets[i])
                : nullptr;
        };
    }

    template <class Event>
    void add(const Event& event)
    {
        const std::size_t at = storage.size();
        storage.resize(at + ((sizeof(Event) + 7) / 8) * 8);
        std::memcpy(storage.data() + at, &event, sizeof(Event));
        offsets.push_back(at);
    }
    void paramValue(clap_id id, double value, std::uint32_t time = 0)
    {
        clap_event_param_value_t e{};
        e.header = {sizeof(e), time, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0};
        e.param_id = id;
        e.note_id = e.port_index = e.channel = e.key = -1;
        e.value = value;
        add(e);
    }
    const clap_input_events_t* get() const { return &list; }

private:
    clap_input_events_t list{};
    std::vector<std::size_t> offsets;
    std::vector<unsigned char> storage;
};

// Collects output events as raw copies.
class OutputEvents
{
public:
    OutputEvents()
    {
        list.ctx = this;
        list.try_push = [](const clap_output_events_t* l, const clap_event_header_t* e) {
            auto* self = static_cast<OutputEvents*>(l->ctx);
            std::vector<unsigned char> copy(e->size);
            std::memcpy(copy.data(), e, e->size);
            self->events.push_back(std::move(copy));
            return true;
        };
    }
    const clap_output_events_t* get() const { return &list; }
    std::size_t size() const { return events.size(); }
    const clap_event_header_t& header(std::size_t i) const
    {
        return *reinterpret_cast<const clap_event_header_t*>(events[i].data());
    }
    template <class Event>
    Event as(std::size_t i) const
    {
        Event e{};
        std::memcpy(&e, events[i].data(), std::min(sizeof(Event), events[i].size()));
        return e;
    }
    void clear() { events.clear(); }

    std::vector<std::vector<unsigned char>> events;

private:
    clap_output_events_t list{};
};

} // namespace testsupport

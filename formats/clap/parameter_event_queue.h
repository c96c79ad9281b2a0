#pragma once
// Events for the host (parameter values and gestures) collected from the main
// thread and the audio thread until the next process or flush call hands them
// over. Push and emit are lock-free; 1024 nodes are ready at construction and
// the pool doubles on demand up to 65536 nodes (a full pool drops the event).
#include <cstring>

#include "core/threads/lock_free_queue.h"
#include "sdk/clap/clap.h"

class ParameterEventQueue
{
public:
    // One event, always copied whole: large enough for a parameter-value event.
    struct Payload
    {
        alignas(8) unsigned char bytes[sizeof(clap_event_param_value_t)];
    };

    ParameterEventQueue() : events(1024, 65536) {}

    bool push(const clap_event_header_t& event)
    {
        Payload p{};
        std::memcpy(p.bytes, &event, event.size <= sizeof(p.bytes) ? event.size : sizeof(p.bytes));
        return events.push(p);
    }

    // Hands every waiting event to the host; an event the host refuses is lost.
    void emit(const clap_output_events_t* out)
    {
        if (events.empty())
            return;
        Payload p;
        while (events.pop(p))
            if (out != nullptr && out->try_push != nullptr)
                out->try_push(out, reinterpret_cast<const clap_event_header_t*>(p.bytes));
    }

private:
    LockFreeQueue<Payload> events;
};

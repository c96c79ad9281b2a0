/*
 * Stands in for a CLAP host: the C function tables handed to a plug-in lead back to a C++ object
 * through host_data or ctx. Calls from the plug-in land in captureless lambdas that append to a
 * mutex-guarded log and update the timer and descriptor lists. Once a test has set plugin, service
 * turns those lists into on_fd and on_timer calls, and these may change the lists again. The two
 * event classes do the same for events, one serving stored bytes by index and the other copying
 * what is pushed.
 */
#pragma once
// A CLAP host for the tests: answers thread-check, params, state, latency,
// track-info, preset-load, gui, timer-support, posix-fd-support and
// context-menu, records every call the plug-in makes, runs the timers and
// file descriptors the plug-in registers from its main-thread loop (service),
// and builds input event lists and collects output events.
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sdk/clap/clap_ext.h"
#include "sdk/clap/clap_ext_gui.h"

namespace testsupport {

class ClapTestHost
{
public:
    ClapTestHost()
    {
        host.clap_version = CLAP_VERSION_INIT;
        // Ties the table to this object's address; self() reads it back, so the object must stay
        // in place while a plug-in holds the table.
        host.host_data = this;
        host.name = "Test Host";
        host.vendor = "Tests";
        host.url = "";
        host.version = "1.0";
        host.get_extension = getExtension;
        host.request_restart = [](const clap_host_t* h) { self(h)->record("request_restart"); };
        host.request_process = [](const clap_host_t* h) { self(h)->record("request_process"); };
        host.request_callback = [](const clap_host_t* h) { self(h)->record("request_callback"); };
        // The constructing thread becomes the main thread for the thread-check answers, so build
        // the host on the thread that will drive the plug-in.
        mainThread = std::this_thread::get_id();
    }

    const clap_host_t* clapHost() const { return &host; }
    // Changes made here show through clapHost() too, since both give the same struct.
    clap_host_t& mutableHost() { return host; }

    // The calls so far, in order; "rescan:1" carries the flags.
    std::vector<std::string> calls() const
    {
        // Returns a copy made under the lock, so a test can walk it while other threads go on
        // recording.
        std::lock_guard<std::mutex> guard(lock);
        return log;
    }
    int count(const std::string& call) const
    {
        std::lock_guard<std::mutex> guard(lock);
        int n = 0;
        // Compares whole strings, suffix included: after "rescan:1" and "rescan:2",
        // count("rescan:1") is 1 and count("rescan") is 0.
        for (const std::string& c : log)
            n += c == call ? 1 : 0;
        return n;
    }
    void clear()
    {
        std::lock_guard<std::mutex> guard(lock);
        // Empties the log only; timers, descriptors, popups, resize requests and the two call
        // counters keep their contents.
        log.clear();
    }
    void record(const std::string& call)
    {
        // The lock covers the log alone, so record may run on any thread, while the other members
        // rely on main-thread use.
        std::lock_guard<std::mutex> guard(lock);
        log.push_back(call);
    }

    // When false, get_extension answers null for every id, but the query is still logged.
    bool offerExtensions = true;
    std::string loadedLocation;

    // Editor services; each can be withheld before the plug-in's init.
    bool offerGui = true;
    bool offerTimers = true;
    bool offerFds = true;
    bool offerContextMenu = true;
    // The answer to can_popup only; a popup call is stored and accepted whatever this says.
    bool canPopup = true;
    // The answer to request_resize; the size is stored even when the answer is false.
    bool acceptResize = true;

    struct Popup
    {
        std::uint32_t kind;
        clap_id id;
        std::int32_t screen;
        std::int32_t x;
        std::int32_t y;
    };
    std::vector<Popup> popups;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> resizeRequests;

    struct Timer
    {
        clap_id id;
        std::uint32_t period;
        std::chrono::steady_clock::time_point due;
    };
    std::vector<Timer> timers;
    // Keyed by descriptor, so each one has a single set of flags.
    std::map<int, clap_posix_fd_flags_t> fds;
    int timerCalls = 0;
    int fdCalls = 0;

    // The plug-in whose timers and descriptors this host runs.
    const clap_plugin_t* plugin = nullptr;

    // One turn of the main-thread loop without waiting: the descriptors that
    // are readable, then the timers that are due.
    void serviceOnce()
    {
        if (plugin == nullptr)
            return;
        std::vector<pollfd> polled;
        // A descriptor registered without the read flag is polled with no events, yet poll still
        // reports errors and hang-ups for it.
        for (const auto& [fd, flags] : fds)
            polled.push_back({fd, short((flags & CLAP_POSIX_FD_READ) != 0 ? POLLIN : 0), 0});
        if (!polled.empty() && ::poll(polled.data(), nfds_t(polled.size()), 0) > 0) {
            const auto* ext = static_cast<const clap_plugin_posix_fd_support_t*>(
                plugin->get_extension(plugin, CLAP_EXT_POSIX_FD_SUPPORT));
            // Walks the polled snapshot, because on_fd may register or unregister descriptors and
            // so change fds. The lookup in fds skips one that an earlier callback in this pass
            // removed.
            for (const pollfd& p : polled)
                if ((p.revents & (POLLIN | POLLERR | POLLHUP)) != 0 && ext != nullptr && fds.count(p.fd) != 0) {
                    ++fdCalls;
                    // Readable data wins over an error: POLLIN with POLLHUP is passed on as a
                    // read, so the plug-in can drain what is left, while POLLHUP alone arrives as
                    // an error.
                    ext->on_fd(plugin, p.fd, (p.revents & POLLIN) != 0 ? CLAP_POSIX_FD_READ : CLAP_POSIX_FD_ERROR);
                }
        }
        // Read once, after the descriptor callbacks, so all timers are judged against the same
        // instant.
        const auto now = std::chrono::steady_clock::now();
        const auto* ext =
            static_cast<const clap_plugin_timer_support_t*>(plugin->get_extension(plugin, CLAP_EXT_TIMER_SUPPORT));
        // Due ids are gathered before any callback runs, since on_timer may add or remove timers
        // and invalidate iteration over the vector.
        std::vector<clap_id> due;
        for (Timer& t : timers)
            if (t.due <= now) {
                due.push_back(t.id);
                // Counts from now rather than from the old deadline, so missed periods collapse
                // into one call. With a period of 10 ms, due at 100 and serviced at 135, the timer
                // fires once and is next due at 145.
                t.due = now + std::chrono::milliseconds(t.period);
            }
        // Checks registration again, so a timer that an earlier callback in this pass unregistered
        // does not fire.
        for (clap_id id : due)
            if (ext != nullptr && registered(id)) {
                ++timerCalls;
                ext->on_timer(plugin, id);
            }
    }
    bool registered(clap_id id) const
    {
        return std::any_of(timers.begin(), timers.end(), [id](const Timer& t) { return t.id == id; });
    }

    // Runs the loops of several hosts for a while, or until done answers true.
    template <class Done>
    static bool service(std::initializer_list<ClapTestHost*> hosts, int ms, Done done)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            // Hosts are serviced before done and the deadline are looked at, so even ms = 0 gives
            // each one turn, and success on the last turn still returns true.
            for (ClapTestHost* h : hosts)
                h->serviceOnce();
            if (done())
                return true;
            if (std::chrono::steady_clock::now() >= end)
                return false;
            // Rebuilt on each pass because callbacks may change the descriptors. The 2 ms timeout
            // caps the wait so timers and done are looked at regularly; with no descriptors poll
            // simply sleeps.
            std::vector<pollfd> polled;
            for (ClapTestHost* h : hosts)
                for (const auto& entry : h->fds)
                    polled.push_back({entry.first, POLLIN, 0});
            ::poll(polled.data(), nfds_t(polled.size()), 2);
        }
    }
    void service(int ms)
    {
        // done never answers true here, so this runs for the full time.
        service({this}, ms, [] { return false; });
    }

private:
    static ClapTestHost* self(const clap_host_t* h) { return static_cast<ClapTestHost*>(h->host_data); }

    static const void* getExtension(const clap_host_t* h, const char* id)
    {
        ClapTestHost* t = self(h);
        // Logged before any decision, so a test also sees queries for extensions that are withheld
        // or unknown.
        t->record(std::string("get_extension:") + id);
        if (!t->offerExtensions)
            return nullptr;
        // Ids are compared by content, as the plug-in's copy of the string may sit at another
        // address.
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
        if (std::strcmp(id, CLAP_EXT_GUI) == 0)
            return t->offerGui ? &t->gui : nullptr;
        if (std::strcmp(id, CLAP_EXT_TIMER_SUPPORT) == 0)
            return t->offerTimers ? &t->timerSupport : nullptr;
        if (std::strcmp(id, CLAP_EXT_POSIX_FD_SUPPORT) == 0)
            return t->offerFds ? &t->fdSupport : nullptr;
        if (std::strcmp(id, CLAP_EXT_CONTEXT_MENU) == 0)
            return t->offerContextMenu ? &t->contextMenu : nullptr;
        return nullptr;
    }

    clap_host_t host{};
    std::thread::id mainThread;
    // Mutable so that the const readers calls() and count() can lock it.
    mutable std::mutex lock;
    std::vector<std::string> log;

    // Any thread other than the main one passes as the audio thread, so exactly one of the two
    // answers is true at a time.
    clap_host_thread_check_t threadCheck{
        [](const clap_host_t* h) { return std::this_thread::get_id() == self(h)->mainThread; },
        [](const clap_host_t* h) { return std::this_thread::get_id() != self(h)->mainThread; }};
    // These tables are filled by position, so the lambdas must follow the member order of the CLAP
    // structs: here rescan, clear, request_flush.
    clap_host_params_t params{
        [](const clap_host_t* h, clap_param_rescan_flags flags) { self(h)->record("rescan:" + std::to_string(flags)); },
        [](const clap_host_t* h, clap_id, clap_param_clear_flags) { self(h)->record("clear"); },
        [](const clap_host_t* h) { self(h)->record("request_flush"); }};
    clap_host_state_t state{[](const clap_host_t* h) { self(h)->record("mark_dirty"); }};
    clap_host_latency_t latency{[](const clap_host_t* h) { self(h)->record("latency_changed"); }};
    // Answers that no track info is available and leaves the caller's struct untouched.
    clap_host_track_info_t trackInfo{[](const clap_host_t* h, clap_track_info_t*) {
        self(h)->record("track_info_get");
        return false;
    }};
    clap_host_gui_t gui{[](const clap_host_t* h) { self(h)->record("resize_hints_changed"); },
        [](const clap_host_t* h, std::uint32_t width, std::uint32_t height) {
            // Only notes the request; the plug-in's own gui functions are not called from here.
            self(h)->record("request_resize");
            self(h)->resizeRequests.push_back({width, height});
            return self(h)->acceptResize;
        },
        [](const clap_host_t* h) {
            self(h)->record("request_show");
            return false;
        },
        [](const clap_host_t* h) {
            self(h)->record("request_hide");
            return false;
        },
        [](const clap_host_t* h, bool) { self(h)->record("gui_closed"); }};
    clap_host_timer_support_t timerSupport{
        [](const clap_host_t* h, std::uint32_t period, clap_id* id) {
            ClapTestHost* t = self(h);
            // A refused registration leaves neither a log entry nor a timer.
            if (id == nullptr || period == 0)
                return false;
            *id = t->nextTimer++;
            // The first call comes one full period after registration, not at once.
            t->timers.push_back({*id, period, std::chrono::steady_clock::now() + std::chrono::milliseconds(period)});
            t->record("register_timer:" + std::to_string(period));
            return true;
        },
        [](const clap_host_t* h, clap_id id) {
            ClapTestHost* t = self(h);
            const auto before = t->timers.size();
            // remove_if moves the kept timers forward and erase drops the rest. An unknown id
            // leaves the size unchanged and gives false, though the call is still logged.
            t->timers.erase(std::remove_if(t->timers.begin(), t->timers.end(),
                                [id](const Timer& timer) { return timer.id == id; }),
                t->timers.end());
            t->record("unregister_timer");
            return t->timers.size() != before;
        }};
    clap_host_posix_fd_support_t fdSupport{
        [](const clap_host_t* h, int fd, clap_posix_fd_flags_t flags) {
            ClapTestHost* t = self(h);
            // Negative or already registered descriptors are refused without a log entry; changing
            // flags goes through the next function.
            if (fd < 0 || t->fds.count(fd) != 0)
                return false;
            t->fds[fd] = flags;
            t->record("register_fd:" + std::to_string(flags));
            return true;
        },
        [](const clap_host_t* h, int fd, clap_posix_fd_flags_t flags) {
            ClapTestHost* t = self(h);
            // Without this check the assignment below would insert the unknown descriptor into the
            // map. A change of flags is not logged.
            if (t->fds.count(fd) == 0)
                return false;
            t->fds[fd] = flags;
            return true;
        },
        [](const clap_host_t* h, int fd) {
            ClapTestHost* t = self(h);
            t->record("unregister_fd");
            return t->fds.erase(fd) != 0;
        }};
    clap_host_context_menu_t contextMenu{
        [](const clap_host_t*, const clap_context_menu_target_t*, const clap_context_menu_builder_t*) { return false; },
        [](const clap_host_t*, const clap_context_menu_target_t*, clap_id) { return false; },
        [](const clap_host_t* h) { return self(h)->canPopup; },
        [](const clap_host_t* h, const clap_context_menu_target_t* target, std::int32_t screen, std::int32_t x,
            std::int32_t y) {
            // A null target is stored as kind 99 with CLAP_INVALID_ID, so a test can tell it from
            // a real one.
            self(h)->popups.push_back({target != nullptr ? target->kind : 99u,
                target != nullptr ? target->id : CLAP_INVALID_ID, screen, x, y});
            return true;
        }};
    // Ids start at 1 and only count up, so an unregistered timer's id is not handed to the next
    // one.
    clap_id nextTimer = 1;
    clap_host_preset_load_t presetLoad{
        [](const clap_host_t* h, std::uint32_t, const char*, const char*, std::int32_t, const char*) {
            self(h)->record("preset_on_error");
        },
        [](const clap_host_t* h, std::uint32_t kind, const char* location, const char*) {
            self(h)->record("preset_loaded:" + std::to_string(kind));
            // Copied into a string so a test can read it after the call; a null location becomes
            // empty.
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
        // Returns a pointer into storage, or null past the end. A later add may reallocate
        // storage, so finish adding before the list is read.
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
        // Rounds the slot up to a multiple of 8 so the next event starts at an aligned offset: 20
        // bytes take (20 + 7) / 8 * 8 = 24. Offsets are kept instead of pointers because resize
        // may move the bytes.
        storage.resize(at + ((sizeof(Event) + 7) / 8) * 8);
        std::memcpy(storage.data() + at, &event, sizeof(Event));
        // Events are served in the order added, not sorted by time, so add them in ascending time
        // as CLAP expects.
        offsets.push_back(at);
    }
    void paramValue(clap_id id, double value, std::uint32_t time = 0)
    {
        clap_event_param_value_t e{};
        e.header = {sizeof(e), time, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0};
        e.param_id = id;
        // In CLAP -1 is a wildcard, so the value applies to the whole parameter and not to one
        // note, port, channel or key.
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
            // Copies header.size bytes, not just the header, so the event's payload survives after
            // the plug-in's own memory is gone.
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
        // i must be below size(); the reference points into the stored bytes and ends with
        // clear().
        return *reinterpret_cast<const clap_event_header_t*>(events[i].data());
    }
    template <class Event>
    Event as(std::size_t i) const
    {
        Event e{};
        // Copies the smaller of the two sizes: a shorter event leaves the remaining fields zero, a
        // longer one is cut. The type is not checked, so look at header(i).type first.
        std::memcpy(&e, events[i].data(), std::min(sizeof(Event), events[i].size()));
        return e;
    }
    void clear() { events.clear(); }

    std::vector<std::vector<unsigned char>> events;

private:
    clap_output_events_t list{};
};

} // namespace testsupport

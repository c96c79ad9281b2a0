/*
 * Lays out the C structures and function tables through which a CLAP host and a plug-in call each
 * other. The host calls the entry's init, asks get_factory for a factory by ID string and creates
 * an instance from it; each process call then hands that instance one block of audio, events and
 * transport. Outside the entry, every function pointer takes its own table as first argument, and
 * plugin_data, host_data or ctx leads from there to the owner's state. The assertions at the end
 * stop a build in which the layout has shifted.
 */
#pragma once
// Our declarations of the CLAP 1.2.5 C interface: the entry, the host and
// plug-in structures, events, processing and the two factories. Only what the
// adapter uses is declared. Hosts read these structures directly, so field
// order, sizes and id strings follow the published binary layout exactly
// (the sizes are pinned at the end for x86-64).
#include <cstddef>
#include <cstdint>

extern "C" {

// --- Version --------------------------------------------------------------------------

struct clap_version
{
    // Three 32-bit numbers make 12 bytes, so on x86-64 a structure that starts with a version has
    // 4 bytes of padding before its first pointer, at offset 16.
    uint32_t major;
    uint32_t minor;
    uint32_t revision;
};
typedef struct clap_version clap_version_t;

#define CLAP_VERSION_MAJOR 1
#define CLAP_VERSION_MINOR 2
#define CLAP_VERSION_REVISION 5
// Expands to {1, 2, 5}, for initialising a clap_version member in place.
#define CLAP_VERSION_INIT {CLAP_VERSION_MAJOR, CLAP_VERSION_MINOR, CLAP_VERSION_REVISION}

typedef uint32_t clap_id;
// Reserved to mean "no ID", so no real parameter may use it.
#define CLAP_INVALID_ID UINT32_MAX

#define CLAP_NAME_SIZE 256
#define CLAP_PATH_SIZE 1024

// --- Events ---------------------------------------------------------------------------

struct clap_event_header
{
    // Bytes of the whole event, header included, so that a reader can copy or skip an event whose
    // type it does not know. A note event on x86-64 has 40.
    uint32_t size;
    uint32_t time; // sample offset within the block
    // Type numbers are defined per space, so a reader has to check space_id before it compares
    // type with the core codes below.
    uint16_t space_id;
    uint16_t type;
    uint32_t flags;
};
typedef struct clap_event_header clap_event_header_t;

#define CLAP_CORE_EVENT_SPACE_ID 0

enum
{
    // Bits for the header's flags field; both together give 3.
    CLAP_EVENT_IS_LIVE = 1 << 0,
    CLAP_EVENT_DONT_RECORD = 1 << 1,
};

enum
{
    // Codes for the header's type field. The code tells which structure the header begins, so it
    // has to be read before the pointer is cast.
    CLAP_EVENT_NOTE_ON = 0,
    CLAP_EVENT_NOTE_OFF = 1,
    CLAP_EVENT_NOTE_CHOKE = 2,
    CLAP_EVENT_NOTE_END = 3,
    CLAP_EVENT_NOTE_EXPRESSION = 4,
    CLAP_EVENT_PARAM_VALUE = 5,
    CLAP_EVENT_PARAM_MOD = 6,
    CLAP_EVENT_PARAM_GESTURE_BEGIN = 7,
    CLAP_EVENT_PARAM_GESTURE_END = 8,
    CLAP_EVENT_TRANSPORT = 9,
    CLAP_EVENT_MIDI = 10,
    CLAP_EVENT_MIDI_SYSEX = 11,
    CLAP_EVENT_MIDI2 = 12,
};

struct clap_event_note
{
    // Must stay the first member: event lists hand out header pointers, which are cast to the full
    // event.
    clap_event_header_t header;
    // Signed, as are port, channel and key, because -1 is the wildcard that matches any value.
    int32_t note_id;
    int16_t port_index;
    int16_t channel;
    int16_t key;
    // The key ends at byte 26 and a double is aligned to 8, so 6 bytes of padding put velocity at
    // 32.
    double velocity;
};
typedef struct clap_event_note clap_event_note_t;

struct clap_event_param_value
{
    clap_event_header_t header;
    clap_id param_id;
    // Opaque pointer that the plug-in supplied with the parameter's info, to save a lookup. It may
    // be null, and then param_id has to be used.
    void* cookie;
    // Together with port, channel and key this narrows the change to certain notes; -1 in all four
    // addresses the whole parameter.
    int32_t note_id;
    int16_t port_index;
    int16_t channel;
    int16_t key;
    double value;
};
typedef struct clap_event_param_value clap_event_param_value_t;

struct clap_event_param_gesture
{
    clap_event_header_t header;
    clap_id param_id;
};
typedef struct clap_event_param_gesture clap_event_param_gesture_t;

typedef int64_t clap_beattime;
typedef int64_t clap_sectime;
// Fixed point with 31 fractional bits: 1.5 beats is stored as 3221225472. The LL suffix matters,
// because shifting a 32-bit int by 31 would not yield positive 2^31.
#define CLAP_BEATTIME_FACTOR (1LL << 31)
#define CLAP_SECTIME_FACTOR (1LL << 31)

enum
{
    // The HAS bits tell which transport fields hold valid data; tempo, for example, may be read
    // only when bit 0 is set.
    CLAP_TRANSPORT_HAS_TEMPO = 1 << 0,
    CLAP_TRANSPORT_HAS_BEATS_TIMELINE = 1 << 1,
    CLAP_TRANSPORT_HAS_SECONDS_TIMELINE = 1 << 2,
    CLAP_TRANSPORT_HAS_TIME_SIGNATURE = 1 << 3,
    CLAP_TRANSPORT_IS_PLAYING = 1 << 4,
    CLAP_TRANSPORT_IS_RECORDING = 1 << 5,
    CLAP_TRANSPORT_IS_LOOP_ACTIVE = 1 << 6,
    CLAP_TRANSPORT_IS_WITHIN_PRE_ROLL = 1 << 7,
};

struct clap_event_transport
{
    clap_event_header_t header;
    // Holds the CLAP_TRANSPORT bits, unlike header.flags, which holds the general event bits.
    uint32_t flags;
    clap_beattime song_pos_beats;
    clap_sectime song_pos_seconds;
    double tempo;
    // Tempo change per sample, valid until the next transport event.
    double tempo_inc;
    clap_beattime loop_start_beats;
    clap_beattime loop_end_beats;
    clap_sectime loop_start_seconds;
    clap_sectime loop_end_seconds;
    clap_beattime bar_start;
    int32_t bar_number;
    uint16_t tsig_num;
    uint16_t tsig_denom;
};
typedef struct clap_event_transport clap_event_transport_t;

struct clap_event_midi
{
    clap_event_header_t header;
    uint16_t port_index;
    // Ends at byte 21; the header's 4-byte alignment rounds the structure up to 24.
    uint8_t data[3];
};
typedef struct clap_event_midi clap_event_midi_t;

struct clap_input_events
{
    void* ctx;
    // Valid indices for get run from 0 to size - 1. Events are sorted by header time, so one
    // forward pass can split the block at each event's offset.
    uint32_t (*size)(const struct clap_input_events* list);
    const clap_event_header_t* (*get)(const struct clap_input_events* list, uint32_t index);
};
typedef struct clap_input_events clap_input_events_t;

struct clap_output_events
{
    void* ctx;
    // Stores a copy, so the caller's event may live on the stack. False means that the event was
    // not taken. Events have to be pushed in time order.
    bool (*try_push)(const struct clap_output_events* list, const clap_event_header_t* event);
};
typedef struct clap_output_events clap_output_events_t;

// --- Processing -----------------------------------------------------------------------

struct clap_audio_buffer
{
    // Indexed as [channel][frame]. Either this or data64 is set, depending on the sample format in
    // use.
    float** data32;
    double** data64;
    uint32_t channel_count;
    uint32_t latency;
    // Bit n set means that channel n holds one value for the whole block; 3 marks the first two
    // channels. It is only a hint, so the samples still have to be filled in, and a writer must
    // clear the bits of channels that vary.
    uint64_t constant_mask;
};
typedef struct clap_audio_buffer clap_audio_buffer_t;

typedef int32_t clap_process_status;
enum
{
    // Error is 0, so a zero-initialised status reads as a failure, not as "continue".
    CLAP_PROCESS_ERROR = 0,
    CLAP_PROCESS_CONTINUE = 1,
    CLAP_PROCESS_CONTINUE_IF_NOT_QUIET = 2,
    CLAP_PROCESS_TAIL = 3,
    CLAP_PROCESS_SLEEP = 4,
};

struct clap_process
{
    // Running sample counter, or -1 when the host has none.
    int64_t steady_time;
    // Lies within the minimum and maximum given to activate, so buffers sized there are large
    // enough.
    uint32_t frames_count;
    // Null when the host runs free without a transport, so check it before use.
    const clap_event_transport_t* transport;
    const clap_audio_buffer_t* audio_inputs;
    // Not const, unlike the inputs, because the plug-in also writes the constant_mask of its
    // output buffers.
    clap_audio_buffer_t* audio_outputs;
    uint32_t audio_inputs_count;
    uint32_t audio_outputs_count;
    const clap_input_events_t* in_events;
    const clap_output_events_t* out_events;
};
typedef struct clap_process clap_process_t;

// --- Host and plug-in -----------------------------------------------------------------

struct clap_host
{
    clap_version_t clap_version;
    void* host_data;
    const char* name;
    const char* vendor;
    const char* url;
    const char* version;
    // Returns null for an unsupported extension. The ID is matched by its text, not its address. A
    // plug-in may not use the host's callbacks while it is being created, only from init on.
    const void* (*get_extension)(const struct clap_host* host, const char* extension_id);
    // The three requests return without doing the work: the host later restarts the plug-in,
    // resumes processing or calls on_main_thread.
    void (*request_restart)(const struct clap_host* host);
    void (*request_process)(const struct clap_host* host);
    void (*request_callback)(const struct clap_host* host);
};
typedef struct clap_host clap_host_t;

struct clap_plugin_descriptor
{
    clap_version_t clap_version;
    const char* id;
    const char* name;
    const char* vendor;
    const char* url;
    const char* manual_url;
    const char* support_url;
    const char* version;
    const char* description;
    // Array of strings ended by a null pointer, as there is no count field.
    const char* const* features;
};
typedef struct clap_plugin_descriptor clap_plugin_descriptor_t;

struct clap_plugin
{
    const clap_plugin_descriptor_t* desc;
    void* plugin_data;
    // Called once after creation; on false the host destroys the instance without using it
    // further.
    bool (*init)(const struct clap_plugin* plugin);
    void (*destroy)(const struct clap_plugin* plugin);
    // Order of calls: activate, start_processing, any number of process calls, stop_processing,
    // deactivate. The sample rate and frame limits stay fixed while active, so this is the place
    // to allocate for max_frames_count.
    bool (*activate)(const struct clap_plugin* plugin, double sample_rate, uint32_t min_frames_count,
        uint32_t max_frames_count);
    void (*deactivate)(const struct clap_plugin* plugin);
    bool (*start_processing)(const struct clap_plugin* plugin);
    void (*stop_processing)(const struct clap_plugin* plugin);
    void (*reset)(const struct clap_plugin* plugin);
    // Runs on the audio thread. The process structure and the buffers it points to are valid only
    // during the call.
    clap_process_status (*process)(const struct clap_plugin* plugin, const clap_process_t* process);
    const void* (*get_extension)(const struct clap_plugin* plugin, const char* id);
    // Answers the host's request_callback, which lets work begun on another thread finish on the
    // main thread.
    void (*on_main_thread)(const struct clap_plugin* plugin);
};
typedef struct clap_plugin clap_plugin_t;

// --- Entry ----------------------------------------------------------------------------

struct clap_plugin_entry
{
    clap_version_t clap_version;
    // Must succeed before get_factory is called; deinit undoes it.
    bool (*init)(const char* plugin_path);
    void (*deinit)(void);
    const void* (*get_factory)(const char* factory_id);
};
typedef struct clap_plugin_entry clap_plugin_entry_t;

// --- Plug-in factory ------------------------------------------------------------------

static const char CLAP_PLUGIN_FACTORY_ID[] = "clap.plugin-factory";

struct clap_plugin_factory
{
    // Bounds the index for get_plugin_descriptor, which takes 0 to count - 1.
    uint32_t (*get_plugin_count)(const struct clap_plugin_factory* factory);
    const clap_plugin_descriptor_t* (*get_plugin_descriptor)(const struct clap_plugin_factory* factory, uint32_t index);
    // Returns null when the ID is unknown. The new instance still needs its init call, and it may
    // keep the host pointer, which has to outlive it.
    const clap_plugin_t* (*create_plugin)(const struct clap_plugin_factory* factory, const clap_host_t* host,
        const char* plugin_id);
};
typedef struct clap_plugin_factory clap_plugin_factory_t;

// --- Preset-discovery factory ---------------------------------------------------------

static const char CLAP_PRESET_DISCOVERY_FACTORY_ID[] = "clap.preset-discovery-factory/2";
// The same factory under an earlier ID. get_factory has to match both strings to serve hosts that
// ask for this one.
static const char CLAP_PRESET_DISCOVERY_FACTORY_ID_COMPAT[] = "clap.preset-discovery-factory/draft-2";

enum clap_preset_discovery_location_kind
{
    // A file location carries a path; for presets built into the plug-in the location string is
    // null.
    CLAP_PRESET_DISCOVERY_LOCATION_FILE = 0,
    CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN = 1,
};

struct clap_preset_discovery_provider_descriptor
{
    clap_version_t clap_version;
    const char* id;
    const char* name;
    const char* vendor;
};
typedef struct clap_preset_discovery_provider_descriptor clap_preset_discovery_provider_descriptor_t;

// Declared without members, which is enough because they are only passed on by pointer.
struct clap_preset_discovery_metadata_receiver;
struct clap_preset_discovery_filetype;
struct clap_preset_discovery_location;
struct clap_preset_discovery_soundpack;

struct clap_preset_discovery_provider
{
    const clap_preset_discovery_provider_descriptor_t* desc;
    void* provider_data;
    // The provider declares its file types, locations and sound packs here, through the indexer it
    // was created with.
    bool (*init)(const struct clap_preset_discovery_provider* provider);
    void (*destroy)(const struct clap_preset_discovery_provider* provider);
    // Results go to the receiver's callbacks as they are found; the return value only tells
    // whether reading succeeded.
    bool (*get_metadata)(const struct clap_preset_discovery_provider* provider, uint32_t location_kind,
        const char* location, const struct clap_preset_discovery_metadata_receiver* metadata_receiver);
    const void* (*get_extension)(const struct clap_preset_discovery_provider* provider, const char* extension_id);
};
typedef struct clap_preset_discovery_provider clap_preset_discovery_provider_t;

struct clap_preset_discovery_indexer
{
    clap_version_t clap_version;
    const char* name;
    const char* vendor;
    const char* url;
    const char* version;
    void* indexer_data;
    bool (*declare_filetype)(const struct clap_preset_discovery_indexer* indexer,
        const struct clap_preset_discovery_filetype* filetype);
    bool (*declare_location)(const struct clap_preset_discovery_indexer* indexer,
        const struct clap_preset_discovery_location* location);
    bool (*declare_soundpack)(const struct clap_preset_discovery_indexer* indexer,
        const struct clap_preset_discovery_soundpack* soundpack);
    const void* (*get_extension)(const struct clap_preset_discovery_indexer* indexer, const char* extension_id);
};
typedef struct clap_preset_discovery_indexer clap_preset_discovery_indexer_t;

struct clap_preset_discovery_factory
{
    uint32_t (*count)(const struct clap_preset_discovery_factory* factory);
    const clap_preset_discovery_provider_descriptor_t* (*get_descriptor)(
        const struct clap_preset_discovery_factory* factory, uint32_t index);
    const clap_preset_discovery_provider_t* (*create)(const struct clap_preset_discovery_factory* factory,
        const clap_preset_discovery_indexer_t* indexer, const char* provider_id);
};
typedef struct clap_preset_discovery_factory clap_preset_discovery_factory_t;

} // extern "C"

#if defined(__x86_64__)
// Checked only on x86-64, since the numbers assume 8-byte pointers. Size alone would miss two
// swapped fields of equal width, hence the offsets.
static_assert(sizeof(clap_version_t) == 12);
static_assert(sizeof(clap_event_header_t) == 16);
static_assert(sizeof(clap_event_note_t) == 40 && offsetof(clap_event_note_t, velocity) == 32);
static_assert(sizeof(clap_event_param_value_t) == 56);
static_assert(offsetof(clap_event_param_value_t, param_id) == 16 && offsetof(clap_event_param_value_t, cookie) == 24);
static_assert(offsetof(clap_event_param_value_t, note_id) == 32 && offsetof(clap_event_param_value_t, key) == 40);
static_assert(offsetof(clap_event_param_value_t, value) == 48);
static_assert(sizeof(clap_event_param_gesture_t) == 20);
static_assert(sizeof(clap_event_transport_t) == 104);
static_assert(offsetof(clap_event_transport_t, song_pos_beats) == 24 && offsetof(clap_event_transport_t, tempo) == 40);
// The bar number and the two 16-bit signature fields fill bytes 96 to 104, leaving no padding at
// the end.
static_assert(offsetof(clap_event_transport_t, bar_number) == 96 && offsetof(clap_event_transport_t, tsig_denom) == 102);
static_assert(sizeof(clap_event_midi_t) == 24 && offsetof(clap_event_midi_t, data) == 18);
static_assert(sizeof(clap_input_events_t) == 24);
static_assert(sizeof(clap_output_events_t) == 16);
static_assert(sizeof(clap_audio_buffer_t) == 32 && offsetof(clap_audio_buffer_t, constant_mask) == 24);
static_assert(sizeof(clap_process_t) == 64 && offsetof(clap_process_t, transport) == 16);
static_assert(offsetof(clap_process_t, audio_inputs_count) == 40 && offsetof(clap_process_t, in_events) == 48);
static_assert(sizeof(clap_host_t) == 88 && offsetof(clap_host_t, host_data) == 16);
static_assert(offsetof(clap_host_t, get_extension) == 56 && offsetof(clap_host_t, request_callback) == 80);
// The padded version takes 16 bytes and nine pointers take 72, which gives 88.
static_assert(sizeof(clap_plugin_descriptor_t) == 88 && offsetof(clap_plugin_descriptor_t, id) == 16);
static_assert(offsetof(clap_plugin_descriptor_t, features) == 80);
// Nine pointers precede process, so it sits at 9 * 8 = 72; a member inserted before it would make
// hosts call the wrong function.
static_assert(sizeof(clap_plugin_t) == 96 && offsetof(clap_plugin_t, process) == 72);
static_assert(offsetof(clap_plugin_t, on_main_thread) == 88);
static_assert(sizeof(clap_plugin_entry_t) == 40 && offsetof(clap_plugin_entry_t, init) == 16);
static_assert(sizeof(clap_plugin_factory_t) == 24);
static_assert(sizeof(clap_preset_discovery_provider_descriptor_t) == 40);
static_assert(sizeof(clap_preset_discovery_provider_t) == 48);
static_assert(sizeof(clap_preset_discovery_indexer_t) == 88 && offsetof(clap_preset_discovery_indexer_t, indexer_data) == 48);
static_assert(sizeof(clap_preset_discovery_factory_t) == 24);
#endif

/*
 * Defines the records and function tables through which a CLAP plug-in and its host exchange
 * parameters, latency, tail, state, ports, metering, track information and preset results. One
 * side asks the other for a table by its id string, then calls through the pointers, passing the
 * plug-in or host object first so the callee can find its instance. Where an extension has both
 * sides, the plug-in table answers queries and the host table takes notices that an answer has
 * changed. The order and width of the fields are the binary contract, so members can't be
 * reordered, inserted or retyped.
 */
#pragma once
// Our declarations of the CLAP 1.2.5 extensions the adapter offers or asks the
// host for. Layouts follow the published binary interface (pinned below).
#include "sdk/clap/clap.h"

extern "C" {

// --- params ---------------------------------------------------------------------------

static const char CLAP_EXT_PARAMS[] = "clap.params";

// One bit per property, combined with OR: a stepped, automatable parameter carries 1 | 32 = 33.
enum
{
    CLAP_PARAM_IS_STEPPED = 1 << 0,
    CLAP_PARAM_IS_PERIODIC = 1 << 1,
    CLAP_PARAM_IS_HIDDEN = 1 << 2,
    CLAP_PARAM_IS_READONLY = 1 << 3,
    // Lets the host tie its own bypass control to this parameter, which should then be stepped
    // with a range of 0 to 1.
    CLAP_PARAM_IS_BYPASS = 1 << 4,
    CLAP_PARAM_IS_AUTOMATABLE = 1 << 5,
};
typedef uint32_t clap_param_info_flags;

// Filled by get_info in memory the caller supplies. Saved automation refers to the id, so it must
// stay the same between sessions; the index given to get_info is only a position in the current
// list.
struct clap_param_info
{
    clap_id id;
    clap_param_info_flags flags;
    // Opaque to the host, which hands it back in parameter events to spare the plug-in a lookup by
    // id. It can come back null, so the lookup must still exist.
    void* cookie;
    char name[CLAP_NAME_SIZE];
    char module[CLAP_PATH_SIZE];
    // Plain values in the parameter's own unit, not scaled to 0..1; the default has to lie between
    // the two bounds.
    double min_value;
    double max_value;
    double default_value;
};
typedef struct clap_param_info clap_param_info_t;

struct clap_plugin_params
{
    uint32_t (*count)(const clap_plugin_t* plugin);
    bool (*get_info)(const clap_plugin_t* plugin, uint32_t param_index, clap_param_info_t* param_info);
    bool (*get_value)(const clap_plugin_t* plugin, clap_id param_id, double* out_value);
    // The capacity counts the terminating null: 8 leaves room for seven characters.
    bool (*value_to_text)(const clap_plugin_t* plugin, clap_id param_id, double value, char* out_buffer,
        uint32_t out_buffer_capacity);
    bool (*text_to_value)(const clap_plugin_t* plugin, clap_id param_id, const char* param_value_text,
        double* out_value);
    // Moves parameter events in both directions while no process call is there to carry them. It
    // must never overlap with process on the same instance.
    void (*flush)(const clap_plugin_t* plugin, const clap_input_events_t* in, const clap_output_events_t* out);
};
typedef struct clap_plugin_params clap_plugin_params_t;

typedef uint32_t clap_param_rescan_flags;
// Ordered from light to heavy. The first three keep the parameter list valid, while RESCAN_ALL
// says that the list itself changed and may be raised only while the plug-in is deactivated.
enum
{
    CLAP_PARAM_RESCAN_VALUES = 1 << 0,
    CLAP_PARAM_RESCAN_TEXT = 1 << 1,
    CLAP_PARAM_RESCAN_INFO = 1 << 2,
    CLAP_PARAM_RESCAN_ALL = 1 << 3,
};
typedef uint32_t clap_param_clear_flags;

struct clap_host_params
{
    void (*rescan)(const clap_host_t* host, clap_param_rescan_flags flags);
    void (*clear)(const clap_host_t* host, clap_id param_id, clap_param_clear_flags flags);
    // Asks the host to run flush or process soon, for changes made in the editor while audio is
    // idle. Not for the audio thread, which can already send its events from process.
    void (*request_flush)(const clap_host_t* host);
};
typedef struct clap_host_params clap_host_params_t;

// --- latency and tail -----------------------------------------------------------------

static const char CLAP_EXT_LATENCY[] = "clap.latency";

struct clap_plugin_latency
{
    uint32_t (*get)(const clap_plugin_t* plugin);
};
typedef struct clap_plugin_latency clap_plugin_latency_t;

struct clap_host_latency
{
    // Latency may change only during activation, so an active plug-in has to request a restart
    // first and report the new value from there.
    void (*changed)(const clap_host_t* host);
};
typedef struct clap_host_latency clap_host_latency_t;

static const char CLAP_EXT_TAIL[] = "clap.tail";

struct clap_plugin_tail
{
    // Length in samples; INT32_MAX (2147483647) or more means that the tail never ends.
    uint32_t (*get)(const clap_plugin_t* plugin);
};
typedef struct clap_plugin_tail clap_plugin_tail_t;

// --- thread-check ---------------------------------------------------------------------

static const char CLAP_EXT_THREAD_CHECK[] = "clap.thread-check";

struct clap_host_thread_check
{
    bool (*is_main_thread)(const clap_host_t* host);
    bool (*is_audio_thread)(const clap_host_t* host);
};
typedef struct clap_host_thread_check clap_host_thread_check_t;

// --- state ----------------------------------------------------------------------------

static const char CLAP_EXT_STATE[] = "clap.state";

struct clap_istream
{
    void* ctx;
    // Returns the bytes read, 0 at the end of the stream and -1 on error. A short count is normal,
    // so callers loop: 100 bytes may arrive as 64 and then 36.
    int64_t (*read)(const struct clap_istream* stream, void* buffer, uint64_t size);
};
typedef struct clap_istream clap_istream_t;

struct clap_ostream
{
    void* ctx;
    // Returns the bytes written or -1 on error, and may accept fewer than asked; the caller
    // continues from the first unwritten byte.
    int64_t (*write)(const struct clap_ostream* stream, const void* buffer, uint64_t size);
};
typedef struct clap_ostream clap_ostream_t;

struct clap_plugin_state
{
    bool (*save)(const clap_plugin_t* plugin, const clap_ostream_t* stream);
    bool (*load)(const clap_plugin_t* plugin, const clap_istream_t* stream);
};
typedef struct clap_plugin_state clap_plugin_state_t;

struct clap_host_state
{
    // For state that changed outside the parameters; a parameter change already tells the host
    // that the project needs saving.
    void (*mark_dirty)(const clap_host_t* host);
};
typedef struct clap_host_state clap_host_state_t;

// --- audio ports ----------------------------------------------------------------------

static const char CLAP_EXT_AUDIO_PORTS[] = "clap.audio-ports";
// These arrays are static, so each source file that includes the header has its own copy. Compare
// port types and extension ids by their text, not by address.
static const char CLAP_PORT_MONO[] = "mono";
static const char CLAP_PORT_STEREO[] = "stereo";
static const char CLAP_PORT_SURROUND[] = "surround";

enum
{
    // The main port has to sit at index 0 of its direction.
    CLAP_AUDIO_PORT_IS_MAIN = 1 << 0,
    CLAP_AUDIO_PORT_SUPPORTS_64BITS = 1 << 1,
    CLAP_AUDIO_PORT_PREFERS_64BITS = 1 << 2,
    CLAP_AUDIO_PORT_REQUIRES_COMMON_SAMPLE_SIZE = 1 << 3,
};

struct clap_audio_port_info
{
    clap_id id;
    char name[CLAP_NAME_SIZE];
    uint32_t flags;
    uint32_t channel_count;
    // Borrowed pointer: the text must outlive the call that filled the record, which the constants
    // above do.
    const char* port_type;
    // Id of the port in the other direction that may share its buffer with this one, or
    // CLAP_INVALID_ID when in-place processing is not possible.
    clap_id in_place_pair;
};
typedef struct clap_audio_port_info clap_audio_port_info_t;

struct clap_plugin_audio_ports
{
    uint32_t (*count)(const clap_plugin_t* plugin, bool is_input);
    bool (*get)(const clap_plugin_t* plugin, uint32_t index, bool is_input, clap_audio_port_info_t* info);
};
typedef struct clap_plugin_audio_ports clap_plugin_audio_ports_t;

static const char CLAP_EXT_AUDIO_PORTS_CONFIG[] = "clap.audio-ports-config";

// Summary of one selectable port layout. The channel count and type of a main port mean something
// only when its has_main flag is set.
struct clap_audio_ports_config
{
    clap_id id;
    char name[CLAP_NAME_SIZE];
    uint32_t input_port_count;
    uint32_t output_port_count;
    bool has_main_input;
    uint32_t main_input_channel_count;
    const char* main_input_port_type;
    bool has_main_output;
    uint32_t main_output_channel_count;
    const char* main_output_port_type;
};
typedef struct clap_audio_ports_config clap_audio_ports_config_t;

struct clap_plugin_audio_ports_config
{
    uint32_t (*count)(const clap_plugin_t* plugin);
    bool (*get)(const clap_plugin_t* plugin, uint32_t index, clap_audio_ports_config_t* config);
    // Changes the whole port layout at once, so it needs a deactivated plug-in, and the ports have
    // to be read again afterwards.
    bool (*select)(const clap_plugin_t* plugin, clap_id config_id);
};
typedef struct clap_plugin_audio_ports_config clap_plugin_audio_ports_config_t;

// --- note ports -----------------------------------------------------------------------

static const char CLAP_EXT_NOTE_PORTS[] = "clap.note-ports";

enum
{
    CLAP_NOTE_DIALECT_CLAP = 1 << 0,
    CLAP_NOTE_DIALECT_MIDI = 1 << 1,
    CLAP_NOTE_DIALECT_MIDI_MPE = 1 << 2,
    CLAP_NOTE_DIALECT_MIDI2 = 1 << 3,
};

// supported_dialects is a mask and preferred_dialect a single bit from it: CLAP plus MIDI gives 1
// | 2 = 3, with either 1 or 2 preferred.
struct clap_note_port_info
{
    clap_id id;
    uint32_t supported_dialects;
    uint32_t preferred_dialect;
    char name[CLAP_NAME_SIZE];
};
typedef struct clap_note_port_info clap_note_port_info_t;

struct clap_plugin_note_ports
{
    uint32_t (*count)(const clap_plugin_t* plugin, bool is_input);
    bool (*get)(const clap_plugin_t* plugin, uint32_t index, bool is_input, clap_note_port_info_t* info);
};
typedef struct clap_plugin_note_ports clap_plugin_note_ports_t;

// --- gain-adjustment metering ---------------------------------------------------------

static const char CLAP_EXT_GAIN_ADJUSTMENT_METERING[] = "clap.gain-adjustment-metering/0";

struct clap_plugin_gain_adjustment_metering
{
    // Gain change in decibels for the host's meter, negative when the signal is being reduced.
    double (*get)(const clap_plugin_t* plugin);
};
typedef struct clap_plugin_gain_adjustment_metering clap_plugin_gain_adjustment_metering_t;

// --- track info -----------------------------------------------------------------------

static const char CLAP_EXT_TRACK_INFO[] = "clap.track-info/1";
// Draft-era id of the same table; a lookup that tries both also reaches hosts that know just this
// one.
static const char CLAP_EXT_TRACK_INFO_COMPAT[] = "clap.track-info.draft/1";

struct clap_color
{
    uint8_t alpha;
    uint8_t red;
    uint8_t green;
    uint8_t blue;
};
typedef struct clap_color clap_color_t;

enum
{
    CLAP_TRACK_INFO_HAS_TRACK_NAME = 1 << 0,
    CLAP_TRACK_INFO_HAS_TRACK_COLOR = 1 << 1,
    CLAP_TRACK_INFO_HAS_AUDIO_CHANNEL = 1 << 2,
    CLAP_TRACK_INFO_IS_FOR_RETURN_TRACK = 1 << 3,
    CLAP_TRACK_INFO_IS_FOR_BUS = 1 << 4,
    CLAP_TRACK_INFO_IS_FOR_MASTER = 1 << 5,
};

// The flags say which other fields hold data: name, color, and the channel count with its port
// type, each behind its own HAS bit. Test the bit before reading the field.
struct clap_track_info
{
    uint64_t flags;
    char name[CLAP_NAME_SIZE];
    clap_color_t color;
    int32_t audio_channel_count;
    const char* audio_port_type;
};
typedef struct clap_track_info clap_track_info_t;

struct clap_host_track_info
{
    bool (*get)(const clap_host_t* host, clap_track_info_t* info);
};
typedef struct clap_host_track_info clap_host_track_info_t;

// --- preset load ----------------------------------------------------------------------

static const char CLAP_EXT_PRESET_LOAD[] = "clap.preset-load/2";
static const char CLAP_EXT_PRESET_LOAD_COMPAT[] = "clap.preset-load.draft/2";

// Carries the result of a preset load back to the host. os_error is the system's error number, or
// 0 when the failure has none.
struct clap_host_preset_load
{
    void (*on_error)(const clap_host_t* host, uint32_t location_kind, const char* location, const char* load_key,
        int32_t os_error, const char* msg);
    void (*loaded)(const clap_host_t* host, uint32_t location_kind, const char* location, const char* load_key);
};
typedef struct clap_host_preset_load clap_host_preset_load_t;

// --- ids asked for whose tables other code fills ---------------------------------------

static const char CLAP_EXT_GUI[] = "clap.gui";
static const char CLAP_EXT_CONTEXT_MENU[] = "clap.context-menu/1";
static const char CLAP_EXT_PROJECT_LOCATION[] = "clap.project-location/2";

} // extern "C"

#if defined(__x86_64__)
// 4 + 4 + 8 + 256 + 1024 + 3 * 8 = 1320, so this also fixes the name size at 256 and the path size
// at 1024.
static_assert(sizeof(clap_param_info_t) == 1320);
static_assert(offsetof(clap_param_info_t, cookie) == 8 && offsetof(clap_param_info_t, name) == 16);
static_assert(offsetof(clap_param_info_t, module) == 272 && offsetof(clap_param_info_t, min_value) == 1296);
static_assert(offsetof(clap_param_info_t, default_value) == 1312);
static_assert(sizeof(clap_plugin_params_t) == 48);
static_assert(sizeof(clap_host_params_t) == 24);
static_assert(sizeof(clap_audio_port_info_t) == 288);
// 4 bytes of id and 256 of name put flags at 260; the channel count ends at 268 and four padding
// bytes align the pointer to 272.
static_assert(offsetof(clap_audio_port_info_t, flags) == 260 && offsetof(clap_audio_port_info_t, port_type) == 272);
static_assert(offsetof(clap_audio_port_info_t, in_place_pair) == 280);
static_assert(sizeof(clap_audio_ports_config_t) == 304);
// Three padding bytes follow each bool, which is why the count after has_main_input starts at 272
// and not at 269.
static_assert(offsetof(clap_audio_ports_config_t, has_main_input) == 268);
static_assert(offsetof(clap_audio_ports_config_t, main_input_channel_count) == 272);
static_assert(offsetof(clap_audio_ports_config_t, main_input_port_type) == 280);
static_assert(offsetof(clap_audio_ports_config_t, has_main_output) == 288);
static_assert(offsetof(clap_audio_ports_config_t, main_output_port_type) == 296);
static_assert(sizeof(clap_note_port_info_t) == 268);
// 8 bytes of flags and 256 of name put the color at 264. Its four single bytes need no padding.
static_assert(sizeof(clap_track_info_t) == 280 && offsetof(clap_track_info_t, color) == 264);
static_assert(sizeof(clap_host_preset_load_t) == 16);
#endif

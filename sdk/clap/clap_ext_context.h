/*
 * Declares the plug-in halves of the preset-load, track-info and project-location extensions,
 * together with the records used to describe presets to a host. The host calls into the plug-in
 * tables to load a preset, to say that track data changed, or to pass the plug-in's place in the
 * project. Preset loads are answered through the host's preset-load table, and a track change is
 * followed by a query through the host's track-info table. For discovery the direction turns
 * round: the provider calls the receiver's functions, which gather metadata one preset at a time.
 */
#pragma once
// Plug-in side tables of the state, preset-load, track-info and
// project-location extensions, and the preset-discovery records a provider
// hands to the host's indexer and metadata receiver.
#include <cstddef>
#include <cstdint>

#include "sdk/clap/clap.h"
#include "sdk/clap/clap_ext.h"

extern "C" {

// --- preset load ----------------------------------------------------------------------

struct clap_plugin_preset_load
{
    // location_kind decides how location is read, and load_key picks one preset inside a container
    // that holds several. Besides the return value, the plug-in reports through loaded or on_error
    // of the host table.
    bool (*from_location)(const clap_plugin_t* plugin, uint32_t location_kind, const char* location,
        const char* load_key);
};
typedef struct clap_plugin_preset_load clap_plugin_preset_load_t;

// --- track info -----------------------------------------------------------------------

struct clap_plugin_track_info
{
    // Carries no data; the plug-in fetches the new values with get from clap_host_track_info.
    void (*changed)(const clap_plugin_t* plugin);
};
typedef struct clap_plugin_track_info clap_plugin_track_info_t;

// --- project location -----------------------------------------------------------------

enum clap_project_location_kind
{
    CLAP_PROJECT_LOCATION_PROJECT = 1,
    CLAP_PROJECT_LOCATION_TRACK_GROUP = 2,
    CLAP_PROJECT_LOCATION_TRACK = 3,
    CLAP_PROJECT_LOCATION_DEVICE = 4,
    CLAP_PROJECT_LOCATION_NESTED_DEVICE_CHAIN = 5,
};

enum
{
    // Guards for index and color in the element below, which hold nothing usable while their bit
    // is clear.
    CLAP_PROJECT_LOCATION_HAS_INDEX = 1 << 0,
    CLAP_PROJECT_LOCATION_HAS_COLOR = 1 << 1,
};

// One step on the way from the project down to the plug-in. track_kind applies only when kind is
// CLAP_PROJECT_LOCATION_TRACK.
struct clap_project_location_element
{
    uint64_t flags;
    uint32_t kind;
    uint32_t track_kind;
    uint32_t index;
    char id[CLAP_PATH_SIZE];
    char name[CLAP_NAME_SIZE];
    clap_color_t color;
};
typedef struct clap_project_location_element clap_project_location_element_t;

struct clap_plugin_project_location
{
    // path points to num_elements consecutive records, outermost first: project, track, device
    // would be three. Copy whatever is needed later, since the array belongs to the host.
    void (*set)(const clap_plugin_t* plugin, const clap_project_location_element_t* path, uint32_t num_elements);
};
typedef struct clap_plugin_project_location clap_plugin_project_location_t;

// --- preset discovery records ---------------------------------------------------------

enum
{
    CLAP_PRESET_DISCOVERY_IS_FACTORY_CONTENT = 1 << 0,
    CLAP_PRESET_DISCOVERY_IS_USER_CONTENT = 1 << 1,
    CLAP_PRESET_DISCOVERY_IS_DEMO_CONTENT = 1 << 2,
    CLAP_PRESET_DISCOVERY_IS_FAVORITE = 1 << 3,
};

// Seconds since the Unix epoch, with 0 standing for an unknown time.
typedef uint64_t clap_timestamp;

// Names a plug-in across formats: abi gives the format and id the identifier in that format's own
// notation.
struct clap_universal_plugin_id
{
    const char* abi;
    const char* id;
};
typedef struct clap_universal_plugin_id clap_universal_plugin_id_t;

// Supplied by the host and called by the provider, which passes the receiver itself back as first
// argument so that receiver_data can be reached.
struct clap_preset_discovery_metadata_receiver
{
    void* receiver_data;
    void (*on_error)(const struct clap_preset_discovery_metadata_receiver* receiver, int32_t os_error,
        const char* error_message);
    // Opens a new preset, and the calls after it describe that one until the next begin_preset. On
    // false the provider should stop sending metadata for this file.
    bool (*begin_preset)(const struct clap_preset_discovery_metadata_receiver* receiver, const char* name,
        const char* load_key);
    void (*add_plugin_id)(const struct clap_preset_discovery_metadata_receiver* receiver,
        const clap_universal_plugin_id_t* plugin_id);
    void (*set_soundpack_id)(const struct clap_preset_discovery_metadata_receiver* receiver, const char* soundpack_id);
    // Takes the CLAP_PRESET_DISCOVERY bits: factory content that is also a favorite is 1 | 8 = 9.
    void (*set_flags)(const struct clap_preset_discovery_metadata_receiver* receiver, uint32_t flags);
    void (*add_creator)(const struct clap_preset_discovery_metadata_receiver* receiver, const char* creator);
    void (*set_description)(const struct clap_preset_discovery_metadata_receiver* receiver, const char* description);
    void (*set_timestamps)(const struct clap_preset_discovery_metadata_receiver* receiver,
        clap_timestamp creation_time, clap_timestamp modification_time);
    void (*add_feature)(const struct clap_preset_discovery_metadata_receiver* receiver, const char* feature);
    void (*add_extra_info)(const struct clap_preset_discovery_metadata_receiver* receiver, const char* key,
        const char* value);
};
typedef struct clap_preset_discovery_metadata_receiver clap_preset_discovery_metadata_receiver_t;

struct clap_preset_discovery_filetype
{
    const char* name;
    const char* description;
    // Written without the leading dot; null or empty matches any file.
    const char* file_extension;
};
typedef struct clap_preset_discovery_filetype clap_preset_discovery_filetype_t;

struct clap_preset_discovery_location
{
    uint32_t flags;
    const char* name;
    uint32_t kind;
    const char* location;
};
typedef struct clap_preset_discovery_location clap_preset_discovery_location_t;

} // extern "C"

#if defined(__x86_64__)
static_assert(sizeof(clap_project_location_element_t) == 1304);
// 8 + 3 * 4 = 20: the char array needs no alignment, so id follows index directly.
static_assert(offsetof(clap_project_location_element_t, id) == 20);
static_assert(offsetof(clap_project_location_element_t, color) == 1300);
// One data pointer and ten function pointers: 11 * 8 = 88.
static_assert(sizeof(clap_preset_discovery_metadata_receiver_t) == 88);
// Each 32-bit field sits before a pointer and takes up 8 bytes with its padding, so 4 * 8 = 32.
static_assert(sizeof(clap_preset_discovery_location_t) == 32);
#endif

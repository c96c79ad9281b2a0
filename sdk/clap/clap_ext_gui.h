/*
 * Declares how a host opens, sizes and embeds a plug-in's editor, and the host services such an
 * editor relies on. The host drives the gui table: it agrees on a window API, calls create, sets
 * scale and size, attaches the parent and then shows the window, with destroy at the end. The
 * plug-in calls the host tables to ask for a new size, to register timers and descriptors, or to
 * open a context menu. Registered timers and descriptors come back as on_timer and on_fd calls in
 * the plug-in tables.
 */
#pragma once
// Our declarations of the CLAP 1.2.5 extensions around the editor: the gui
// tables, the host's timer and file-descriptor services that run an embedded
// window on X11, and the host's context menu. Layouts follow the published
// binary interface (pinned below for x86-64).
#include <cstddef>
#include <cstdint>

#include "sdk/clap/clap.h"

extern "C" {

// --- gui ------------------------------------------------------------------------------

static const char CLAP_WINDOW_API_WIN32[] = "win32";
static const char CLAP_WINDOW_API_COCOA[] = "cocoa";
static const char CLAP_WINDOW_API_X11[] = "x11";
static const char CLAP_WINDOW_API_WAYLAND[] = "wayland";

typedef void* clap_hwnd;
typedef void* clap_nsview;
// An X11 window id is a number and not a pointer, hence the integer type beside the two handle
// types.
typedef unsigned long clap_xwnd;

// api tells which union member is valid, so compare its text before reading the handle. All
// members share the 8 bytes at offset 8.
struct clap_window
{
    const char* api;
    union {
        clap_nsview cocoa;
        clap_xwnd x11;
        clap_hwnd win32;
        void* ptr;
    };
};
typedef struct clap_window clap_window_t;

// The aspect ratio counts only with preserve_aspect_ratio set, and only as a proportion: 16 by 9
// and 32 by 18 mean the same.
struct clap_gui_resize_hints
{
    bool can_resize_horizontally;
    bool can_resize_vertically;
    bool preserve_aspect_ratio;
    uint32_t aspect_ratio_width;
    uint32_t aspect_ratio_height;
};
typedef struct clap_gui_resize_hints clap_gui_resize_hints_t;

struct clap_plugin_gui
{
    bool (*is_api_supported)(const clap_plugin_t* plugin, const char* api, bool is_floating);
    // Hands out a pointer, so *api is set to one of the CLAP_WINDOW_API constants; no text is
    // copied into a buffer of the caller.
    bool (*get_preferred_api)(const clap_plugin_t* plugin, const char** api, bool* is_floating);
    bool (*create)(const clap_plugin_t* plugin, const char* api, bool is_floating);
    void (*destroy)(const clap_plugin_t* plugin);
    // Must come before the size calls, as sizes on Win32 and X11 are physical pixels. Cocoa uses
    // logical pixels and needs no scale.
    bool (*set_scale)(const clap_plugin_t* plugin, double scale);
    bool (*get_size)(const clap_plugin_t* plugin, uint32_t* width, uint32_t* height);
    bool (*can_resize)(const clap_plugin_t* plugin);
    bool (*get_resize_hints)(const clap_plugin_t* plugin, clap_gui_resize_hints_t* hints);
    // Changes width and height in place to the nearest size the editor can take, without resizing;
    // set_size then applies the result.
    bool (*adjust_size)(const clap_plugin_t* plugin, uint32_t* width, uint32_t* height);
    bool (*set_size)(const clap_plugin_t* plugin, uint32_t width, uint32_t height);
    // For embedded windows; set_transient and suggest_title serve floating ones.
    bool (*set_parent)(const clap_plugin_t* plugin, const clap_window_t* window);
    bool (*set_transient)(const clap_plugin_t* plugin, const clap_window_t* window);
    void (*suggest_title)(const clap_plugin_t* plugin, const char* title);
    bool (*show)(const clap_plugin_t* plugin);
    bool (*hide)(const clap_plugin_t* plugin);
};
typedef struct clap_plugin_gui clap_plugin_gui_t;

struct clap_host_gui
{
    void (*resize_hints_changed)(const clap_host_t* host);
    // True means that the host accepted the size, or off the main thread only that it took note of
    // the request. It may call set_size later to go back.
    bool (*request_resize)(const clap_host_t* host, uint32_t width, uint32_t height);
    bool (*request_show)(const clap_host_t* host);
    bool (*request_hide)(const clap_host_t* host);
    // With was_destroyed true the window is already gone, and the host still calls destroy on the
    // plug-in to finish the cleanup.
    void (*closed)(const clap_host_t* host, bool was_destroyed);
};
typedef struct clap_host_gui clap_host_gui_t;

// --- timer-support --------------------------------------------------------------------

static const char CLAP_EXT_TIMER_SUPPORT[] = "clap.timer-support";

struct clap_plugin_timer_support
{
    void (*on_timer)(const clap_plugin_t* plugin, clap_id timer_id);
};
typedef struct clap_plugin_timer_support clap_plugin_timer_support_t;

struct clap_host_timer_support
{
    // Writes the new id to *timer_id, the value that on_timer later receives and unregister_timer
    // expects. The host may lengthen a very short period.
    bool (*register_timer)(const clap_host_t* host, uint32_t period_ms, clap_id* timer_id);
    bool (*unregister_timer)(const clap_host_t* host, clap_id timer_id);
};
typedef struct clap_host_timer_support clap_host_timer_support_t;

// --- posix-fd-support -----------------------------------------------------------------

static const char CLAP_EXT_POSIX_FD_SUPPORT[] = "clap.posix-fd-support";

enum
{
    CLAP_POSIX_FD_READ = 1 << 0,
    CLAP_POSIX_FD_WRITE = 1 << 1,
    CLAP_POSIX_FD_ERROR = 1 << 2,
};
typedef uint32_t clap_posix_fd_flags_t;

struct clap_plugin_posix_fd_support
{
    // Level-triggered: it repeats as long as the condition holds. A writable descriptor therefore
    // keeps firing until modify_fd drops the write bit.
    void (*on_fd)(const clap_plugin_t* plugin, int fd, clap_posix_fd_flags_t flags);
};
typedef struct clap_plugin_posix_fd_support clap_plugin_posix_fd_support_t;

struct clap_host_posix_fd_support
{
    bool (*register_fd)(const clap_host_t* host, int fd, clap_posix_fd_flags_t flags);
    // Replaces the whole mask: going from read and write (3) to read alone means passing 1.
    bool (*modify_fd)(const clap_host_t* host, int fd, clap_posix_fd_flags_t flags);
    bool (*unregister_fd)(const clap_host_t* host, int fd);
};
typedef struct clap_host_posix_fd_support clap_host_posix_fd_support_t;

// --- context-menu (host side; the id is in clap_ext.h) --------------------------------

enum
{
    CLAP_CONTEXT_MENU_TARGET_KIND_GLOBAL = 0,
    CLAP_CONTEXT_MENU_TARGET_KIND_PARAM = 1,
};

// id is a parameter id when kind is PARAM; the global kind has no parameter to name.
struct clap_context_menu_target
{
    uint32_t kind;
    clap_id id;
};
typedef struct clap_context_menu_target clap_context_menu_target_t;

// Only passed through by pointer here.
struct clap_context_menu_builder;
typedef struct clap_context_menu_builder clap_context_menu_builder_t;

struct clap_host_context_menu
{
    bool (*populate)(const clap_host_t* host, const clap_context_menu_target_t* target,
        const clap_context_menu_builder_t* builder);
    bool (*perform)(const clap_host_t* host, const clap_context_menu_target_t* target, clap_id action_id);
    bool (*can_popup)(const clap_host_t* host);
    // Ask can_popup first. For an embedded editor x and y are relative to the plug-in's window,
    // otherwise they are screen coordinates.
    bool (*popup)(const clap_host_t* host, const clap_context_menu_target_t* target, int32_t screen_index, int32_t x,
        int32_t y);
};
typedef struct clap_host_context_menu clap_host_context_menu_t;

} // extern "C"

#if defined(__x86_64__)
static_assert(sizeof(clap_window_t) == 16 && offsetof(clap_window_t, x11) == 8);
// Three bools and one padding byte come before the first 32-bit field at 4, giving 4 + 2 * 4 = 12.
static_assert(sizeof(clap_gui_resize_hints_t) == 12 && offsetof(clap_gui_resize_hints_t, aspect_ratio_width) == 4);
// set_parent is the eleventh pointer, so 10 * 8 = 80. An entry added or dropped before it would
// make the host call the wrong function.
static_assert(sizeof(clap_plugin_gui_t) == 120 && offsetof(clap_plugin_gui_t, set_parent) == 80);
static_assert(offsetof(clap_plugin_gui_t, hide) == 112);
static_assert(sizeof(clap_host_gui_t) == 40 && offsetof(clap_host_gui_t, request_resize) == 8);
static_assert(sizeof(clap_plugin_timer_support_t) == 8);
static_assert(sizeof(clap_host_timer_support_t) == 16);
static_assert(sizeof(clap_plugin_posix_fd_support_t) == 8);
static_assert(sizeof(clap_host_posix_fd_support_t) == 24 && offsetof(clap_host_posix_fd_support_t, unregister_fd) == 16);
static_assert(sizeof(clap_context_menu_target_t) == 8);
static_assert(sizeof(clap_host_context_menu_t) == 32 && offsetof(clap_host_context_menu_t, popup) == 24);
#endif

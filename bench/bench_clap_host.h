#pragma once
// A CLAP host that answers nothing: enough for a plug-in to run blocks.
#include "sdk/clap/clap.h"

inline clap_host_t silentClapHost(const char* name)
{
    clap_host_t h{};
    h.clap_version = CLAP_VERSION_INIT;
    h.name = name;
    h.vendor = "Bench";
    h.url = "";
    h.version = "1";
    h.get_extension = [](const clap_host_t*, const char*) -> const void* { return nullptr; };
    h.request_restart = [](const clap_host_t*) {};
    h.request_process = [](const clap_host_t*) {};
    h.request_callback = [](const clap_host_t*) {};
    return h;
}

// The project's main job. Until the processor exists it reports the libraries it was linked with.
#include <cstdio>

int main()
{
    std::printf("Quellix 3: built libraries qx_platform, qx_core, qx_dsp, qx_plugin, qx_engine.\n");
    std::printf("Audio rendering through the plug-in arrives with the compressor engine.\n");
    return 0;
}

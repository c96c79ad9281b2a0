// The editor view's cases again, through the built bundle loaded by its path.
#include "formats/vst3/vst3_editor_view_test.cpp"

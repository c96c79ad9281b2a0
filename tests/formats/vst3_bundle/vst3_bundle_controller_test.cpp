// The controller's cases again, through the built bundle loaded by its path.
#include "formats/vst3/vst3_controller_test.cpp"

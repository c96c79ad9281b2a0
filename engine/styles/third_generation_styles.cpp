/*
 * Builds one of each third-generation style in the given environment and hands them over as raw
 * pointers at fixed indexes. The array needs room for five, and the caller takes ownership.
 */
#include "engine/styles/op_el_compressor.h"
#include "engine/styles/quellix_compressor.h"
#include "engine/styles/smooth_compressor.h"
#include "engine/styles/upward_compressor.h"
#include "engine/styles/variable_mu_compressor.h"
#include "engine/styles/versatile_compressor.h"

void createThirdGenerationStyles(wave::Environment* environment, ThirdGenerationStyle* algorithms[5])
{
    algorithms[0] = new SmoothCompressor(environment);
    algorithms[1] = new VersatileCompressor(environment);
    algorithms[2] = new VariableMuCompressor(environment);
    algorithms[3] = new OpElCompressor(environment);
    algorithms[4] = new UpwardCompressor(environment);
}

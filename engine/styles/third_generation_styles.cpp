#include "engine/op_el_compressor.h"
#include "engine/quellix_compressor.h"
#include "engine/smooth_compressor.h"
#include "engine/upward_compressor.h"
#include "engine/variable_mu_compressor.h"
#include "engine/versatile_compressor.h"

void createThirdGenerationStyles(wave::Environment* environment, ThirdGenerationStyle* algorithms[5])
{
    algorithms[0] = new SmoothCompressor(environment);
    algorithms[1] = new VersatileCompressor(environment);
    algorithms[2] = new VariableMuCompressor(environment);
    algorithms[3] = new OpElCompressor(environment);
    algorithms[4] = new UpwardCompressor(environment);
}

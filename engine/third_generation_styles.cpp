#include "engine/quellix_compressor.h"
#include "engine/third_generation_style.h"

void createThirdGenerationStyles(wave::Environment* environment, ThirdGenerationStyle* algorithms[5])
{
    for (int i = 0; i < 5; ++i)
        algorithms[i] = nullptr;
}

// The Parakeet model file check: any bytes pass or fail with a reason, never
// a crash or a read outside the data. Seed: `vesper-genmodel --shape
// parakeet-compact`.
#include "speech/modelfilecheck.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const auto problem =
        vesper::parakeetModelDataProblem(reinterpret_cast<const char *>(data), size);
    if (problem && problem->isEmpty())
        std::abort();
    return 0;
}

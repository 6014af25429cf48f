// The model file check: any bytes pass or fail with a reason, never a crash
// or a read outside the data.
#include "speech/modelfilecheck.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const auto problem =
        vesper::whisperModelDataProblem(reinterpret_cast<const char *>(data), size);
    if (problem && problem->isEmpty())
        std::abort();
    return 0;
}

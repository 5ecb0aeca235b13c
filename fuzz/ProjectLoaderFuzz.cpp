// Fuzz target of the project reader: the input is a project file, bytes as they are on disk
// (ProjectChecks.h says what is checked). Most changes to a saved file break the archive's
// checksums or its compressed data, so the definition and the images inside are reached mostly
// through tavro_fuzz_project_entries.

#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
#include "ProjectChecks.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::Setup();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::CheckProjectFile(fuzz::WriteInput("input.vorn", data, size));
    return 0;
}

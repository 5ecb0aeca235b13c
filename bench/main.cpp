/*
 * Runs the registered benchmarks while wxWidgets is initialised.
 */
#include <benchmark/benchmark.h>
#include <wx/init.h>
#include <wx/log.h>

int main(int argc, char** argv)
{
    wxInitializer init;
    wxLog::EnableLogging(false);
    benchmark::Initialize(&argc, argv);
    // Initialize has removed the flags it knows, so any argument left ends the run.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

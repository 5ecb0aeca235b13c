#pragma once

// An exception that leaves the body of an OpenMP region ends the program (the run time calls
// std::terminate), whatever catch stands around the region. Every body of the program's parallel
// regions runs through a ParallelFailure instead: it catches what a body throws and keeps the
// first exception, the bodies that start afterwards end at once, and the exception is thrown
// again on the calling thread once the region is over, where the caller's catch sees it.
//
//     ParallelFailure failure("object table");
//     #pragma omp parallel for
//     for (int i = 0; i < n; ++i)
//         failure.Run([&] { ... });
//     failure.Rethrow();

#include <atomic>
#include <exception>
#include <functional>
#include <mutex>

class ParallelFailure
{
public:
    // The region's name is what the tests' fault is told.
    explicit ParallelFailure(const char* region) : region(region) {}
    ParallelFailure(const ParallelFailure&) = delete;
    ParallelFailure& operator=(const ParallelFailure&) = delete;

    // Runs one body, unless one has failed already.
    template <typename Body>
    void Run(Body&& body) noexcept
    {
        if (failed.load(std::memory_order_relaxed))
            return;
        try
        {
            if (testFaultSet.load(std::memory_order_relaxed))
                CallTestFault(region);
            body();
        }
        catch (...)
        {
            Keep(std::current_exception());
        }
    }
    // Whether a body has thrown, for loops inside a body that can end early.
    bool Failed() const { return failed.load(std::memory_order_relaxed); }
    // After the region, on the thread that ran it: throws the first exception a body threw.
    void Rethrow();

    // Tests: called at the start of every body with the region's name, on the body's thread; what
    // it throws is that body's failure. An empty function removes it.
    static void SetTestFault(std::function<void(const char* region)> fault);

private:
    static void CallTestFault(const char* region);
    void Keep(std::exception_ptr exception) noexcept;

    static std::atomic<bool> testFaultSet;
    const char* region;
    std::atomic<bool> failed{false};
    std::mutex mutex;
    std::exception_ptr first;
};

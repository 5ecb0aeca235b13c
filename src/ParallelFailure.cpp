/*
 * Keeps the first exception passed to Keep until Rethrow throws it to its caller, and holds one
 * process-wide test callback under a separate mutex.
 */
#include "ParallelFailure.h"

#include <utility>

namespace
{
std::mutex& FaultMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::function<void(const char*)>& Fault()
{
    static std::function<void(const char*)> fault;
    return fault;
}
}  // namespace

std::atomic<bool> ParallelFailure::testFaultSet{false};

void ParallelFailure::Rethrow()
{
    std::exception_ptr thrown;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Emptying first under the lock means a second Rethrow throws nothing.
        thrown = std::exchange(first, nullptr);
    }
    if (thrown)
        std::rethrow_exception(thrown);
}

void ParallelFailure::SetTestFault(std::function<void(const char* region)> fault)
{
    std::lock_guard<std::mutex> lock(FaultMutex());
    // Tested before the move, which leaves fault unspecified.
    testFaultSet = static_cast<bool>(fault);
    Fault() = std::move(fault);
}

void ParallelFailure::CallTestFault(const char* region)
{
    // A copy runs unlocked, so the callback may itself call SetTestFault.
    std::function<void(const char*)> fault;
    {
        std::lock_guard<std::mutex> lock(FaultMutex());
        fault = Fault();
    }
    if (fault)
        fault(region);
}

void ParallelFailure::Keep(std::exception_ptr exception) noexcept
{
    std::lock_guard<std::mutex> lock(mutex);
    if (!first)
        first = std::move(exception);
    failed = true;
}

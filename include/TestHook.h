#pragma once

// A call that tests place inside a loop of the program (to hold it there, or fail it), set from
// the test's thread while the loop may run on another: the loop takes a copy under the lock.

#include <functional>
#include <mutex>
#include <utility>

class TestHook
{
public:
    void Set(std::function<void()> call)
    {
        std::lock_guard<std::mutex> lock(mutex);
        hook = std::move(call);
    }
    std::function<void()> Get() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return hook;
    }

private:
    mutable std::mutex mutex;
    std::function<void()> hook;
};

/*
 * Runs work on a detached thread while the caller waits, asking wanted after each interval or Wake
 * whether to go on. Both sides share one call object, whose flags are guarded by its mutex and
 * which lives until the last of them lets go. The caller leaves when the work ends or is given up,
 * and given-up work runs on by itself.
 */
#include "DetachedCall.h"

#include <memory>
#include <thread>
#include <utility>

void DetachedCall::Wake()
{
    {
        const std::lock_guard<std::mutex> lock(mutex);
        woken = true;
    }
    changed.notify_one();
}

// The thread may lower abandonedRunning after Run has returned, so the counter must outlive any
// abandoned work.
bool DetachedCall::Run(std::function<void(DetachedCall&)> work, const std::function<bool()>& wanted,
                       std::chrono::milliseconds every, std::atomic<int>& abandonedRunning)
{
    const auto call = std::make_shared<DetachedCall>();
    std::thread([call, work = std::move(work), &abandonedRunning]() mutable {
        std::exception_ptr failure;
        try
        {
            work(*call);
        }
        catch (...)
        {
            failure = std::current_exception();
        }
        // What the work holds is given back before it counts as ended.
        work = nullptr;
        bool wasAbandoned = false;
        {
            const std::lock_guard<std::mutex> lock(call->mutex);
            call->failure = failure;
            call->done = true;
            wasAbandoned = call->abandoned;
        }
        call->changed.notify_one();
        if (wasAbandoned)
            --abandonedRunning;
    }).detach();

    std::unique_lock<std::mutex> lock(call->mutex);
    auto giveUp = [&] {
        if (!call->done)
        {
            // Raised under the mutex while done is false, so the thread sees abandoned and its
            // decrement comes after this.
            ++abandonedRunning;
            call->abandoned = true;
        }
    };
    while (!call->done)
    {
        call->changed.wait_for(lock, every, [&] { return call->done || call->woken; });
        if (call->done)
            break;
        call->woken = false;
        // Released while wanted runs, so that the work can finish or call Wake meanwhile.
        lock.unlock();
        bool goOn = false;
        try
        {
            goOn = wanted();
        }
        catch (...)
        {
            lock.lock();
            giveUp();
            throw;
        }
        lock.lock();
        if (!goOn)
        {
            giveUp();
            return false;
        }
    }
    if (call->failure)
        std::rethrow_exception(call->failure);
    return true;
}

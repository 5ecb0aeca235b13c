#pragma once

// A library call that hears no stop for seconds (libwebp's lossless steps, libtiff's decoding and
// conversion of a whole strip), run on a thread of its own while the calling thread asks every
// few tens of milliseconds whether it is still wanted. A call no longer wanted is left to end at
// its own next look at Abandoned(), holding what it uses until then, and the caller returns at
// once: the work must own everything it touches (its captures, shared with the caller where the
// caller takes the result).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>

class DetachedCall
{
public:
    // Whether the caller gave the call up: the call is to end at its next chance.
    bool Abandoned() const { return abandoned.load(); }
    const std::atomic<bool>& AbandonedFlag() const { return abandoned; }
    // Has the caller ask now rather than at its next look (the call reported progress).
    void Wake();

    // Runs work on a thread of its own, the calling thread asking wanted() every `every` and after
    // each Wake, until the work has ended. True when it ended (an exception of the work is thrown
    // here); false when wanted() said no, the work then abandoned. An exception of wanted()
    // abandons the work likewise and goes on. abandonedRunning counts the abandoned works that
    // have not ended yet; it is lowered once the work's captures are destroyed. Throws
    // std::system_error when no thread can be made.
    static bool Run(std::function<void(DetachedCall&)> work, const std::function<bool()>& wanted,
                    std::chrono::milliseconds every, std::atomic<int>& abandonedRunning);

private:
    std::atomic<bool> abandoned{false};
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
    bool woken = false;
    std::exception_ptr failure;
};

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>

#include "DetachedCall.h"

namespace
{
using std::chrono::milliseconds;

void WaitForNone(const std::atomic<int>& running)
{
    for (int wait = 0; wait < 600 && running > 0; ++wait)
        std::this_thread::sleep_for(milliseconds(100));
}
}  // namespace

// A call no longer wanted returns at once while its work still runs; the work sees that it was
// given up, and counts as running (its captures held) until it has ended.
TEST(DetachedCall, AnUnwantedCallReturnsAtOnceAndItsWorkEndsOnItsOwn)
{
    std::atomic<int> running{0};
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    auto held = std::make_shared<int>(7);
    std::atomic<bool> sawAbandoned{false};
    int asked = 0;
    const bool ended = DetachedCall::Run(
        [released, held, &sawAbandoned](DetachedCall& call) {
            released.wait();
            sawAbandoned = call.Abandoned();
        },
        [&] { return ++asked < 2; }, milliseconds(1), running);
    EXPECT_FALSE(ended);
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(running, 1);
    EXPECT_EQ(held.use_count(), 2) << "the work's captures are held while it runs";
    release.set_value();
    WaitForNone(running);
    EXPECT_EQ(running, 0);
    EXPECT_TRUE(sawAbandoned);
    EXPECT_EQ(held.use_count(), 1) << "the work's captures are given back when it ends";
}

// A work that ends is waited for (woken at its reports, not only at the looks), and its failure
// reaches the caller; a failure of the asking gives the work up and goes on.
TEST(DetachedCall, EndedWorkAndFailuresReachTheCaller)
{
    std::atomic<int> running{0};
    int asked = 0;
    EXPECT_TRUE(DetachedCall::Run(
        [](DetachedCall& call) {
            for (int i = 0; i < 3; ++i)
                call.Wake();
        },
        [&] { return ++asked > 0; }, milliseconds(60000), running));
    EXPECT_THROW(DetachedCall::Run([](DetachedCall&) { throw std::runtime_error("the work failed"); },
                                   [] { return true; }, milliseconds(1), running),
                 std::runtime_error);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    EXPECT_THROW(DetachedCall::Run([released](DetachedCall&) { released.wait(); },
                                   []() -> bool { throw std::runtime_error("the asking failed"); }, milliseconds(1),
                                   running),
                 std::runtime_error);
    EXPECT_EQ(running, 1);
    release.set_value();
    WaitForNone(running);
    EXPECT_EQ(running, 0);
}

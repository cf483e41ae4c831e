// The bound on Argon2id computations at once: threads that verify real
// Argon2id values, and the gate's own count of the computations under way.
#include "VyrOpcUaAuth/auth/Argon2id.h"
#include "auth/Argon2idGate.h"
#include "auth/PasswordEncoding.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace Vyr::Auth;

// The cheapest limits: the test counts computations, it does not time them.
constexpr Argon2idLimits kCheap{1, 8};

struct Outcome
{
    std::atomic<int> verified{0};
    std::atomic<int> busy{0};
    std::atomic<int> other{0};
};

std::vector<std::thread> StartVerifiers(int count, std::string const& value, Outcome& outcome)
{
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i) {
        threads.emplace_back([&value, &outcome] {
            bool const matched = Internal::VerifyArgon2id(value, "secret", "pepper");
            if (Internal::TakeArgon2idBusy())
                ++outcome.busy;
            else if (matched)
                ++outcome.verified;
            else
                ++outcome.other;
        });
    }
    return threads;
}

TEST(Argon2idGateTest, AtMostTheBoundComputeAndTheQueueOverflowsAsBusy)
{
    std::string value;
    ASSERT_TRUE(Internal::EncodeArgon2id("secret", "pepper", kCheap, value));

    // 32 threads at a bound of 2, with room for all of them to wait.
    Internal::SetArgon2idParallel(2, 32);
    Internal::ResetArgon2idHighestConcurrency();
    {
        Outcome outcome;
        std::vector<std::thread> threads = StartVerifiers(32, value, outcome);
        for (std::thread& thread : threads)
            thread.join();
        EXPECT_EQ(outcome.verified.load(), 32);
        EXPECT_EQ(outcome.busy.load(), 0);
        EXPECT_GE(Internal::Argon2idHighestConcurrency(), 1u);
        EXPECT_LE(Internal::Argon2idHighestConcurrency(), 2u);
    }

    // A queue of 4: with both slots held, 4 threads wait and the other 28
    // are refused at once. Nothing here depends on how fast threads run:
    // the test waits for the counts, and ctest's timeout ends a hang.
    Internal::SetArgon2idParallel(2, 4);
    Internal::ResetArgon2idHighestConcurrency();
    {
        auto first = std::make_unique<Internal::Argon2idSlot>();
        auto second = std::make_unique<Internal::Argon2idSlot>();
        ASSERT_TRUE(first->Taken() && second->Taken());
        Outcome outcome;
        std::vector<std::thread> threads = StartVerifiers(32, value, outcome);
        while (outcome.busy.load() < 28 || Internal::Argon2idWaiting() < 4)
            std::this_thread::yield();
        EXPECT_EQ(outcome.verified.load(), 0);
        first.reset();
        second.reset();
        for (std::thread& thread : threads)
            thread.join();
        EXPECT_EQ(outcome.busy.load(), 28);
        EXPECT_EQ(outcome.verified.load(), 4);
        EXPECT_EQ(outcome.other.load(), 0);
        EXPECT_LE(Internal::Argon2idHighestConcurrency(), 2u);
    }

    // Encoding takes a slot too; no bound lets everything through.
    Internal::SetArgon2idParallel(1, 0);
    {
        Internal::Argon2idSlot const held;
        std::string encoded;
        EXPECT_FALSE(Internal::EncodeArgon2id("secret", "pepper", kCheap, encoded));
        EXPECT_TRUE(Internal::TakeArgon2idBusy());
        EXPECT_FALSE(Internal::TakeArgon2idBusy()) << "asking clears it";
        Internal::SetArgon2idParallel(0, 0);
        EXPECT_TRUE(Internal::EncodeArgon2id("secret", "pepper", kCheap, encoded));
        EXPECT_TRUE(Internal::VerifyArgon2id(encoded, "secret", "pepper"));
    }
    Internal::SetArgon2idParallel(Internal::ProcessorCount(), Internal::kArgon2idQueueFactor * Internal::ProcessorCount());
}

} // namespace

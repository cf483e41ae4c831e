// The bound on Argon2id computations at once: threads that verify real
// Argon2id values, the gate's own count of the computations under way, and a
// store's login checks when the gate is full.
#include "auth/Argon2idGate.h"
#include "VyrOpcUaAuth/auth/Argon2id.h"
#include "VyrOpcUaAuth/auth/CredentialStore.h"
#include "auth/PasswordEncoding.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace Vyr::Auth;

// The cheapest limits: the test counts computations, it does not time them.
constexpr Argon2idLimits kCheap{1, 8};

// A slot of the gate, held by a thread of its own for the lifetime of the
// object (a thread that holds a slot takes no second one).
class HeldSlot
{
public:
    HeldSlot()
        : holder([this] {
              Internal::Argon2idSlot const slot;
              taking.set_value(slot.Taken());
              release.wait();
          }),
          taken(taken_.get())
    {
    }
    ~HeldSlot()
    {
        releasing.set_value();
        holder.join();
    }
    HeldSlot(HeldSlot const&) = delete;
    HeldSlot& operator=(HeldSlot const&) = delete;

    bool Taken() const { return taken; }

private:
    std::promise<bool> taking;
    std::future<bool> taken_ = taking.get_future();
    std::promise<void> releasing;
    std::shared_future<void> release = releasing.get_future().share();
    std::thread holder;
    bool const taken;
};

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
        auto first = std::make_unique<HeldSlot>();
        auto second = std::make_unique<HeldSlot>();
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
        HeldSlot const held;
        std::string encoded;
        EXPECT_FALSE(Internal::EncodeArgon2id("secret", "pepper", kCheap, encoded));
        EXPECT_TRUE(Internal::TakeArgon2idBusy());
        EXPECT_FALSE(Internal::TakeArgon2idBusy()) << "asking clears it";
        Internal::SetArgon2idParallel(0, 0);
        EXPECT_TRUE(Internal::EncodeArgon2id("secret", "pepper", kCheap, encoded));
        EXPECT_TRUE(Internal::VerifyArgon2id(encoded, "secret", "pepper"));
    }
    Internal::SetArgon2idParallel(Internal::ProcessorCount(),
                                  Internal::kArgon2idQueueFactor * Internal::ProcessorCount());
}

// A thread's computations run in the one slot it holds: a second taken
// within it is taken at once, even where the gate is full.
TEST(Argon2idGateTest, SlotWithinASlotIsTheSame)
{
    Internal::SetArgon2idParallel(1, 0);
    {
        Internal::Argon2idSlot const outer;
        ASSERT_TRUE(outer.Taken());
        std::string encoded;
        EXPECT_TRUE(Internal::EncodeArgon2id("secret", "pepper", kCheap, encoded));
        EXPECT_FALSE(Internal::TakeArgon2idBusy());
    }
    {
        HeldSlot const elsewhere;
        Internal::Argon2idSlot const refused;
        EXPECT_FALSE(refused.Taken());
    }
    Internal::SetArgon2idParallel(Internal::ProcessorCount(),
                                  Internal::kArgon2idQueueFactor * Internal::ProcessorCount());
}

// Where a refusal computes Argon2id, a check takes the room for it before it
// compares a password: without room, the right password of a user with a
// 32-letter value is refused as busy, as a wrong one is, so that no answer of
// a busy server tells whether a guess was right. With room it logs in.
TEST(Argon2idGateTest, CheckWithoutRoomComparesNoPassword)
{
    VyrTest::TempDir dir;
    std::string const path = dir.File("users.ini");
    VyrTest::WriteFile(path, "");
    bool ok = false;
    CredentialStore store(path, ok, DefaultSalt());
    ASSERT_TRUE(ok);
    ASSERT_EQ(ResultOk, store.CreateUser("alice", "alice-pass1", RoleAdmin));
    ASSERT_TRUE(store.SetPasswordEncoding(PasswordEncoding::Argon2id, kCheap));
    ASSERT_EQ(ResultOk, store.CreateUser("bob", "bob-pass22", RoleGuest));
    Internal::SetArgon2idParallel(1, 0);
    {
        HeldSlot const elsewhere;
        ASSERT_TRUE(elsewhere.Taken());
        for (char const* password : {"alice-pass1", "wrong-pass1"}) {
            SCOPED_TRACE(password);
            LoginCheck const check = store.CheckLogin("alice", password);
            EXPECT_EQ(RoleNone, check.role);
            EXPECT_TRUE(Internal::TakeArgon2idBusy());
        }
    }
    EXPECT_EQ(RoleAdmin, store.CheckLogin("alice", "alice-pass1").role);
    EXPECT_EQ(RoleGuest, store.CheckLogin("bob", "bob-pass22").role);
    EXPECT_EQ(RoleNone, store.CheckLogin("bob", "wrong-pass1").role);
    EXPECT_FALSE(Internal::TakeArgon2idBusy());
    Internal::SetArgon2idParallel(Internal::ProcessorCount(),
                                  Internal::kArgon2idQueueFactor * Internal::ProcessorCount());
}

} // namespace

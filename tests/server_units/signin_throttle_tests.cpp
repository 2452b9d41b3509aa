// Sign-in throttling on a test clock: attempts per address and per account,
// counted when admitted, an owner's own bucket at an address it signed in
// from, and password work held by one address.
#include "server/signin_throttle.h"

#include <gtest/gtest.h>

namespace {

// Test times are counted in microseconds, while the waits that Check reports are in seconds.
constexpr int64_t kSecond = 1000000;

class SignInThrottleTest : public ::testing::Test {
protected:
    void SetUp() override {
        SignInThrottle_SetLimits(SignInLimits{});
        SignInThrottle_Reset();
    }
    SignInVerdict Admit(const std::string& address, const std::string& account, int* wait = nullptr) {
        int ignored = 0;
        return SignInThrottle_Admit(address, account, now, wait ? wait : &ignored);
    }
    // One whole sign-in: admitted, then ended with the outcome.
    SignInVerdict Attempt(const std::string& address, const std::string& account, SignInOutcome outcome) {
        SignInVerdict verdict = Admit(address, account);
        if (verdict == SignInVerdict::Allowed) SignInThrottle_Finish(address, account, outcome, now);
        return verdict;
    }
    int64_t now = 1000 * kSecond;
};

TEST_F(SignInThrottleTest, AnAddressGuessingManyAccountsIsSlowedDown) {
    for (int i = 0; i < 20; i++)
        ASSERT_EQ(Attempt("10.0.0.1", "user" + std::to_string(i) + "@x", SignInOutcome::Failed), SignInVerdict::Allowed)
            << i;
    int wait = 0;
    EXPECT_EQ(Admit("10.0.0.1", "fresh@x", &wait), SignInVerdict::Throttled);
    EXPECT_EQ(wait, 6);  // ten a minute
    EXPECT_EQ(Attempt("10.0.0.2", "fresh@x", SignInOutcome::Failed), SignInVerdict::Allowed);
    now += 6 * kSecond;
    EXPECT_EQ(Admit("10.0.0.1", "fresh@x"), SignInVerdict::Allowed);
}

TEST_F(SignInThrottleTest, AttemptsCountWhenAdmittedHoweverManyRunAtOnce) {
    // 100 addresses, each with a check in flight before any has ended.
    int admitted = 0;
    for (int i = 0; i < 100; i++) admitted += Admit("10.0.1." + std::to_string(i), "victim@x") == SignInVerdict::Allowed;
    EXPECT_EQ(admitted, 10);  // the account's burst
    int wait = 0;
    EXPECT_EQ(Admit("10.0.2.1", "victim@x", &wait), SignInVerdict::Throttled);
    EXPECT_EQ(wait, 15);  // four a minute
    // Checks that never ran are given back.
    for (int i = 0; i < 10; i++) SignInThrottle_Finish("10.0.1." + std::to_string(i), "victim@x", SignInOutcome::NotChecked, now);
    EXPECT_EQ(Attempt("10.0.2.1", "victim@x", SignInOutcome::Failed), SignInVerdict::Allowed);
}

TEST_F(SignInThrottleTest, TheOwnerAtAnAddressItSignedInFromIsNotShutOutByGuessesFromOthers) {
    ASSERT_EQ(Attempt("10.0.0.7", "owner@x", SignInOutcome::Succeeded), SignInVerdict::Allowed);
    for (int i = 0; i < 40; i++) Attempt("10.0.3." + std::to_string(i), "owner@x", SignInOutcome::Failed);
    EXPECT_EQ(Admit("10.0.9.9", "owner@x"), SignInVerdict::Throttled) << "a new address shares the guessed bucket";
    for (int i = 0; i < 30; i++)
        ASSERT_EQ(Attempt("10.0.0.7", "owner@x", SignInOutcome::Succeeded), SignInVerdict::Allowed) << i;
    // Its own failures still count, in a bucket of its own.
    for (int i = 0; i < 10; i++) ASSERT_EQ(Attempt("10.0.0.7", "owner@x", SignInOutcome::Failed), SignInVerdict::Allowed);
    EXPECT_EQ(Admit("10.0.0.7", "owner@x"), SignInVerdict::Throttled);
}

TEST_F(SignInThrottleTest, OneAddressHoldsOnlyAFewPlacesInThePasswordQueue) {
    for (int i = 0; i < 4; i++) ASSERT_EQ(Admit("10.0.0.1", ""), SignInVerdict::Allowed);
    EXPECT_EQ(Admit("10.0.0.1", "a@x"), SignInVerdict::AddressBusy);
    EXPECT_EQ(Admit("10.0.0.9", "a@x"), SignInVerdict::Allowed);
    SignInThrottle_Finish("10.0.0.1", "", SignInOutcome::NotChecked, now);
    EXPECT_EQ(Admit("10.0.0.1", "a@x"), SignInVerdict::Allowed);
}

}  // namespace

// Sign-in throttling on a test clock: failures per address and per account,
// and password work held by one address.
#include "server/signin_throttle.h"

#include <gtest/gtest.h>

namespace {

// Test times are counted in microseconds, while the waits that Check reports are in seconds.
constexpr int64_t kSecond = 1000000;

// Each test moves a clock of its own by adding to now, so limits that refill over time are checked
// without sleeping.
class SignInThrottleTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The throttle keeps its limits and counts outside the fixture, so both are put back
        // before each test; otherwise the failures of one test would count against the next.
        SignInThrottle_SetLimits(SignInLimits{});
        SignInThrottle_Reset();
    }
    SignInVerdict Check(const std::string& address, const std::string& account, int* wait = nullptr) {
        int ignored = 0;
        return SignInThrottle_Check(address, account, now, wait ? wait : &ignored);
    }
    int64_t now = 1000 * kSecond;
};

TEST_F(SignInThrottleTest, AnAddressGuessingManyAccountsIsSlowedDown) {
    // Each account fails only once here, so the twenty failures add up on the address alone.
    for (int i = 0; i < 20; i++) {
        ASSERT_EQ(Check("10.0.0.1", "user" + std::to_string(i) + "@x"), SignInVerdict::Allowed) << i;
        SignInThrottle_Failed("10.0.0.1", "user" + std::to_string(i) + "@x", now);
    }
    int wait = 0;
    EXPECT_EQ(Check("10.0.0.1", "fresh@x", &wait), SignInVerdict::Throttled);
    // At ten a minute one try comes back every 60 / 10 = 6 seconds.
    EXPECT_EQ(wait, 6);  // ten a minute
    EXPECT_EQ(Check("10.0.0.2", "fresh@x"), SignInVerdict::Allowed);
    now += 6 * kSecond;
    EXPECT_EQ(Check("10.0.0.1", "fresh@x"), SignInVerdict::Allowed);
}

TEST_F(SignInThrottleTest, AnAccountGuessedFromManyAddressesIsSlowedDownUntilItsOwnerSignsIn) {
    // Ten addresses fail once each, far below the twenty an address may have, so only the
    // account's count can throttle.
    for (int i = 0; i < 10; i++) SignInThrottle_Failed("10.0.1." + std::to_string(i), "victim@x", now);
    int wait = 0;
    EXPECT_EQ(Check("10.0.2.1", "victim@x", &wait), SignInVerdict::Throttled);
    EXPECT_EQ(wait, 15);  // four a minute
    EXPECT_EQ(Check("10.0.2.1", "other@x"), SignInVerdict::Allowed);
    now += 15 * kSecond;
    EXPECT_EQ(Check("10.0.2.1", "victim@x"), SignInVerdict::Allowed);
    // The 15 seconds gave back a single try; this failure spends it, so the next check is
    // throttled with the clock unmoved.
    SignInThrottle_Failed("10.0.2.1", "victim@x", now);
    EXPECT_EQ(Check("10.0.2.1", "victim@x"), SignInVerdict::Throttled);
    SignInThrottle_Succeeded("victim@x");
    EXPECT_EQ(Check("10.0.2.1", "victim@x"), SignInVerdict::Allowed);
}

TEST_F(SignInThrottleTest, OneAddressHoldsOnlyAFewPlacesInThePasswordQueue) {
    for (int i = 0; i < 4; i++) {
        ASSERT_EQ(Check("10.0.0.1", ""), SignInVerdict::Allowed);
        // Begin without a matching End leaves the work open, so the fifth check finds four places
        // held.
        SignInThrottle_Begin("10.0.0.1");
    }
    EXPECT_EQ(Check("10.0.0.1", "a@x"), SignInVerdict::AddressBusy);
    EXPECT_EQ(Check("10.0.0.9", "a@x"), SignInVerdict::Allowed);
    SignInThrottle_End("10.0.0.1");
    EXPECT_EQ(Check("10.0.0.1", "a@x"), SignInVerdict::Allowed);
}

}  // namespace

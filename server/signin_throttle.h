// Limits on password work per client address and per account: a client
// that guesses passwords gets only a few tries a minute, and one address can
// hold only a few places in the password queue, so sign-ins from everyone
// else still get through. Times are monotonic microseconds, passed in so the
// tests can drive the clock.
#pragma once
#include <cstdint>
#include <string>

struct SignInLimits {
    int inFlightPerAddress = 4;  // password checks and sign-up hashes queued or running
    double addressFailureBurst = 20;
    double addressFailuresPerMinute = 10;
    double accountFailureBurst = 10;
    double accountFailuresPerMinute = 4;
};
void SignInThrottle_SetLimits(const SignInLimits& limits);
// Forgets every address and account (tests).
void SignInThrottle_Reset();

enum class SignInVerdict { Allowed, AddressBusy, Throttled };
// Before password work for a sign-in (account: the normalized e-mail) or a
// sign-up (account empty: only the address counts). *retryAfterSeconds is
// set for Throttled.
SignInVerdict SignInThrottle_Check(const std::string& address, const std::string& account, int64_t nowUs,
                                   int* retryAfterSeconds);
// Around the password work of an allowed request.
void SignInThrottle_Begin(const std::string& address);
void SignInThrottle_End(const std::string& address);
// The outcome of a password check.
void SignInThrottle_Failed(const std::string& address, const std::string& account, int64_t nowUs);
void SignInThrottle_Succeeded(const std::string& account);

// Instances over one store throttle together: every outcome counted here is
// also handed to the share hook (which tells the other instances), and
// theirs come in through SignInThrottle_CountElsewhere, counted as if they
// happened here at nowUs. Without a hook nothing is shared.
enum class SignInEvent { Failed, Succeeded };
using SignInShareHook = void (*)(SignInEvent event, const std::string& address, const std::string& account);
void SignInThrottle_SetShareHook(SignInShareHook hook);
void SignInThrottle_CountElsewhere(SignInEvent event, const std::string& address, const std::string& account,
                                   int64_t nowUs);

// Limits on password work per client address and per account: a client
// that guesses passwords gets only a few tries a minute, and one address can
// hold only a few places in the password queue, so sign-ins from everyone
// else still get through. An attempt is counted when it is admitted, not
// when its check ends, so the rate holds however many run at once; a
// successful one is given back. An account's owner signing in from an address
// where that account signed in before has a bucket of its own there, which
// guesses from other addresses do not empty. Times are monotonic
// microseconds, passed in so the tests can drive the clock.
#pragma once
#include <cstdint>
#include <string>

struct SignInLimits {
    int inFlightPerAddress = 4;  // password checks and sign-up hashes queued or running
    double addressAttemptBurst = 20;
    double addressAttemptsPerMinute = 10;
    double accountAttemptBurst = 10;  // also the bucket of each address known for the account
    double accountAttemptsPerMinute = 4;
};
void SignInThrottle_SetLimits(const SignInLimits& limits);
// Forgets every address and account (tests).
void SignInThrottle_Reset();

enum class SignInVerdict { Allowed, AddressBusy, Throttled };
// Before password work for a sign-in (account: the normalized e-mail) or a
// sign-up (account empty: only the address's bucket is read, nothing is
// spent). An allowed request takes a place of the address's share and, for a
// sign-in, one attempt from the address's bucket and from the account's.
// *retryAfterSeconds is set for Throttled.
SignInVerdict SignInThrottle_Admit(const std::string& address, const std::string& account, int64_t nowUs,
                                   int* retryAfterSeconds);

enum class SignInOutcome { Failed, Succeeded, NotChecked };
// The end of an admitted request's password work. Succeeded and NotChecked
// (the work never ran) give the attempt back; Succeeded also makes the
// address known for the account.
void SignInThrottle_Finish(const std::string& address, const std::string& account, SignInOutcome outcome,
                           int64_t nowUs);

// Instances over one store throttle together: each admitted attempt, each
// attempt given back and each success counted here is also handed to the
// share hook (which tells the other instances), and theirs come in through
// SignInThrottle_CountElsewhere, counted as if they happened here at nowUs.
// The places in the password queue stay each instance's own. Without a hook
// nothing is shared.
enum class SignInEvent { Admitted, GivenBack, Succeeded };
using SignInShareHook = void (*)(SignInEvent event, const std::string& address, const std::string& account);
void SignInThrottle_SetShareHook(SignInShareHook hook);
void SignInThrottle_CountElsewhere(SignInEvent event, const std::string& address, const std::string& account,
                                   int64_t nowUs);

// Sign-in throttling (see signin_throttle.h): token buckets of attempts per
// address, per account and per account at each address it is known from,
// and a count of password work per address.
#include "server/signin_throttle.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <vector>

namespace {

// Tables are bounded: buckets that have filled up again are forgotten, and
// if a table still overflows it starts over (the address limits keep any one
// client from filling it quickly).
constexpr size_t kMaxEntries = 65536;
// Addresses remembered per account; the least recently used gives way.
constexpr size_t kMaxKnownAddressesPerAccount = 8;
constexpr double kMicrosPerMinute = 60e6;

// Failures still allowed for one key, as of the time atUs.
struct Bucket {
    double tokens = 0;
    int64_t atUs = 0;
};

struct BucketTable {
    std::unordered_map<std::string, Bucket> buckets;
    double burst = 0;
    double perMinute = 0;
};

SignInLimits g_limits;
BucketTable g_addressAttempts{{}, g_limits.addressAttemptBurst, g_limits.addressAttemptsPerMinute};
// Attempts from addresses the account is not known from.
BucketTable g_accountAttempts{{}, g_limits.accountAttemptBurst, g_limits.accountAttemptsPerMinute};
// Key: account, newline, address.
BucketTable g_knownAddressAttempts{{}, g_limits.accountAttemptBurst, g_limits.accountAttemptsPerMinute};
std::unordered_map<std::string, std::vector<std::string>> g_knownAddresses;  // account -> most recent last
std::unordered_map<std::string, int> g_inFlight;
SignInShareHook g_shareHook = nullptr;

void ApplyLimits() {
    g_addressAttempts.burst = g_limits.addressAttemptBurst;
    g_addressAttempts.perMinute = g_limits.addressAttemptsPerMinute;
    g_accountAttempts.burst = g_knownAddressAttempts.burst = g_limits.accountAttemptBurst;
    g_accountAttempts.perMinute = g_knownAddressAttempts.perMinute = g_limits.accountAttemptsPerMinute;
}

double Refill(const BucketTable& table, Bucket& bucket, int64_t nowUs) {
    double elapsed = static_cast<double>(std::max<int64_t>(0, nowUs - bucket.atUs)) / kMicrosPerMinute;
    bucket.tokens = std::min(table.burst, bucket.tokens + elapsed * table.perMinute);
    bucket.atUs = nowUs;
    return bucket.tokens;
}

// Seconds until the bucket holds one token again; 0 when it does now.
int WaitSeconds(BucketTable& table, const std::string& key, int64_t nowUs) {
    auto found = table.buckets.find(key);
    if (found == table.buckets.end()) return 0;
    double tokens = Refill(table, found->second, nowUs);
    if (tokens >= 1.0) return 0;
    return std::max(1, static_cast<int>(std::ceil((1.0 - tokens) / table.perMinute * 60.0)));
}

void Spend(BucketTable& table, const std::string& key, int64_t nowUs) {
    if (table.buckets.size() >= kMaxEntries) {
        for (auto it = table.buckets.begin(); it != table.buckets.end();) {
            if (Refill(table, it->second, nowUs) >= table.burst) it = table.buckets.erase(it);
            else ++it;
        }
        if (table.buckets.size() >= kMaxEntries) table.buckets.clear();
    }
    auto inserted = table.buckets.try_emplace(key, Bucket{table.burst, nowUs});
    double tokens = Refill(table, inserted.first->second, nowUs);
    inserted.first->second.tokens = std::max(0.0, tokens - 1.0);
}

void GiveBack(BucketTable& table, const std::string& key, int64_t nowUs) {
    auto found = table.buckets.find(key);
    if (found == table.buckets.end()) return;
    found->second.tokens = std::min(table.burst, Refill(table, found->second, nowUs) + 1.0);
}

bool IsKnown(const std::string& account, const std::string& address) {
    auto found = g_knownAddresses.find(account);
    return found != g_knownAddresses.end() &&
           std::find(found->second.begin(), found->second.end(), address) != found->second.end();
}

void RememberAddress(const std::string& account, const std::string& address) {
    if (g_knownAddresses.size() >= kMaxEntries && !g_knownAddresses.count(account)) g_knownAddresses.clear();
    std::vector<std::string>& addresses = g_knownAddresses[account];
    addresses.erase(std::remove(addresses.begin(), addresses.end(), address), addresses.end());
    if (addresses.size() >= kMaxKnownAddressesPerAccount) addresses.erase(addresses.begin());
    addresses.push_back(address);
}

// The account's bucket for an attempt from this address.
struct AccountBucket {
    BucketTable* table;
    std::string key;
};
AccountBucket AccountBucketFor(const std::string& account, const std::string& address) {
    if (IsKnown(account, address)) return {&g_knownAddressAttempts, account + "\n" + address};
    return {&g_accountAttempts, account};
}

// An attempt's effect on the buckets of its address and account.
void CountHere(SignInEvent event, const std::string& address, const std::string& account, int64_t nowUs) {
    // The bucket the attempt was taken from: the address may have become
    // known for the account while the check ran (another sign-in from there).
    AccountBucket accountBucket = AccountBucketFor(account, address);
    if (event == SignInEvent::Admitted) {
        Spend(g_addressAttempts, address, nowUs);
        Spend(*accountBucket.table, accountBucket.key, nowUs);
        return;
    }
    GiveBack(g_addressAttempts, address, nowUs);
    GiveBack(*accountBucket.table, accountBucket.key, nowUs);
    if (event == SignInEvent::Succeeded) RememberAddress(account, address);
}

// Counted here, and told to the other instances.
void Count(SignInEvent event, const std::string& address, const std::string& account, int64_t nowUs) {
    CountHere(event, address, account, nowUs);
    if (g_shareHook) g_shareHook(event, address, account);
}

}  // namespace

void SignInThrottle_SetLimits(const SignInLimits& limits) {
    g_limits = limits;
    ApplyLimits();
}

void SignInThrottle_Reset() {
    g_addressAttempts.buckets.clear();
    g_accountAttempts.buckets.clear();
    g_knownAddressAttempts.buckets.clear();
    g_knownAddresses.clear();
    g_inFlight.clear();
}

SignInVerdict SignInThrottle_Admit(const std::string& address, const std::string& account, int64_t nowUs,
                                   int* retryAfterSeconds) {
    int wait = WaitSeconds(g_addressAttempts, address, nowUs);
    AccountBucket accountBucket = AccountBucketFor(account, address);
    if (!account.empty()) wait = std::max(wait, WaitSeconds(*accountBucket.table, accountBucket.key, nowUs));
    if (wait > 0) {
        *retryAfterSeconds = wait;
        return SignInVerdict::Throttled;
    }
    int& inFlight = g_inFlight[address];
    if (inFlight >= g_limits.inFlightPerAddress) return SignInVerdict::AddressBusy;
    ++inFlight;
    if (!account.empty()) Count(SignInEvent::Admitted, address, account, nowUs);
    return SignInVerdict::Allowed;
}

void SignInThrottle_Finish(const std::string& address, const std::string& account, SignInOutcome outcome,
                           int64_t nowUs) {
    auto found = g_inFlight.find(address);
    if (found != g_inFlight.end() && --found->second <= 0) g_inFlight.erase(found);
    if (account.empty() || outcome == SignInOutcome::Failed) return;
    Count(outcome == SignInOutcome::Succeeded ? SignInEvent::Succeeded : SignInEvent::GivenBack, address, account,
          nowUs);
}

void SignInThrottle_SetShareHook(SignInShareHook hook) { g_shareHook = hook; }

void SignInThrottle_CountElsewhere(SignInEvent event, const std::string& address, const std::string& account,
                                   int64_t nowUs) {
    CountHere(event, address, account, nowUs);
}

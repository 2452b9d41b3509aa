// Sign-in throttling (see signin_throttle.h): a token bucket of failures per
// address and per account, and a count of password work per address.
#include "server/signin_throttle.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace {

// Tables are bounded: buckets that have filled up again are forgotten, and
// if a table still overflows it starts over (the address limits keep any one
// client from filling it quickly).
constexpr size_t kMaxEntries = 65536;
constexpr double kMicrosPerMinute = 60e6;

struct Bucket {
    double tokens = 0;
    int64_t atUs = 0;
};

SignInLimits g_limits;
std::unordered_map<std::string, Bucket> g_addressFailures;
std::unordered_map<std::string, Bucket> g_accountFailures;
std::unordered_map<std::string, int> g_inFlight;
SignInShareHook g_shareHook = nullptr;

double Refill(Bucket& bucket, double burst, double perMinute, int64_t nowUs) {
    double elapsed = static_cast<double>(std::max<int64_t>(0, nowUs - bucket.atUs)) / kMicrosPerMinute;
    bucket.tokens = std::min(burst, bucket.tokens + elapsed * perMinute);
    bucket.atUs = nowUs;
    return bucket.tokens;
}

// Seconds until the bucket holds one token again; 0 when it does now.
int WaitSeconds(std::unordered_map<std::string, Bucket>& table, const std::string& key, double burst,
                double perMinute, int64_t nowUs) {
    auto found = table.find(key);
    if (found == table.end()) return 0;
    double tokens = Refill(found->second, burst, perMinute, nowUs);
    if (tokens >= 1.0) return 0;
    return std::max(1, static_cast<int>(std::ceil((1.0 - tokens) / perMinute * 60.0)));
}

void Spend(std::unordered_map<std::string, Bucket>& table, const std::string& key, double burst, double perMinute,
           int64_t nowUs) {
    if (table.size() >= kMaxEntries) {
        for (auto it = table.begin(); it != table.end();) {
            if (Refill(it->second, burst, perMinute, nowUs) >= burst) it = table.erase(it);
            else ++it;
        }
        if (table.size() >= kMaxEntries) table.clear();
    }
    auto inserted = table.try_emplace(key, Bucket{burst, nowUs});
    double tokens = Refill(inserted.first->second, burst, perMinute, nowUs);
    inserted.first->second.tokens = std::max(0.0, tokens - 1.0);
}

}  // namespace

void SignInThrottle_SetLimits(const SignInLimits& limits) { g_limits = limits; }

void SignInThrottle_Reset() {
    g_addressFailures.clear();
    g_accountFailures.clear();
    g_inFlight.clear();
}

SignInVerdict SignInThrottle_Check(const std::string& address, const std::string& account, int64_t nowUs,
                                   int* retryAfterSeconds) {
    int wait = WaitSeconds(g_addressFailures, address, g_limits.addressFailureBurst,
                           g_limits.addressFailuresPerMinute, nowUs);
    if (!account.empty()) {
        wait = std::max(wait, WaitSeconds(g_accountFailures, account, g_limits.accountFailureBurst,
                                          g_limits.accountFailuresPerMinute, nowUs));
    }
    if (wait > 0) {
        *retryAfterSeconds = wait;
        return SignInVerdict::Throttled;
    }
    auto busy = g_inFlight.find(address);
    if (busy != g_inFlight.end() && busy->second >= g_limits.inFlightPerAddress) return SignInVerdict::AddressBusy;
    return SignInVerdict::Allowed;
}

void SignInThrottle_Begin(const std::string& address) { ++g_inFlight[address]; }

void SignInThrottle_End(const std::string& address) {
    auto found = g_inFlight.find(address);
    if (found != g_inFlight.end() && --found->second <= 0) g_inFlight.erase(found);
}

void SignInThrottle_SetShareHook(SignInShareHook hook) { g_shareHook = hook; }

static void Count(SignInEvent event, const std::string& address, const std::string& account, int64_t nowUs) {
    if (event == SignInEvent::Succeeded) {
        g_accountFailures.erase(account);
        return;
    }
    Spend(g_addressFailures, address, g_limits.addressFailureBurst, g_limits.addressFailuresPerMinute, nowUs);
    if (!account.empty())
        Spend(g_accountFailures, account, g_limits.accountFailureBurst, g_limits.accountFailuresPerMinute, nowUs);
}

void SignInThrottle_CountElsewhere(SignInEvent event, const std::string& address, const std::string& account,
                                   int64_t nowUs) {
    Count(event, address, account, nowUs);
}

void SignInThrottle_Failed(const std::string& address, const std::string& account, int64_t nowUs) {
    Count(SignInEvent::Failed, address, account, nowUs);
    if (g_shareHook) g_shareHook(SignInEvent::Failed, address, account);
}

void SignInThrottle_Succeeded(const std::string& account) {
    Count(SignInEvent::Succeeded, "", account, 0);
    if (g_shareHook) g_shareHook(SignInEvent::Succeeded, "", account);
}

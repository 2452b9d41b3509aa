// The request body budget (see body_budget.h).
#include "server/body_budget.h"

#include <unordered_map>
#include <utility>

namespace {

// The total, the sums per address and each reservation's own bytes move together. GrowTo charges
// all three once both limits pass, and Release gives the same amount back. Moving a reservation
// zeroes its source, so no bytes are returned twice.
BodyBudgetLimits g_limits;
size_t g_held = 0;
std::unordered_map<std::string, size_t> g_heldBy;  // only addresses holding something

}  // namespace

// Lower limits take nothing back; they only affect later growth.
void BodyBudget_Configure(const BodyBudgetLimits& limits) { g_limits = limits; }

size_t BodyBudget_Held() { return g_held; }

size_t BodyBudget_HeldBy(const std::string& address) {
    auto found = g_heldBy.find(address);
    return found == g_heldBy.end() ? 0 : found->second;
}

BodyReservation::BodyReservation(BodyReservation&& other) noexcept
    : address_(std::move(other.address_)), bytes_(std::exchange(other.bytes_, 0)) {}

BodyReservation& BodyReservation::operator=(BodyReservation&& other) noexcept {
    if (this != &other) {
        // The bytes held so far must go back before address_ and bytes_ are overwritten, or they
        // would stay counted forever.
        Release();
        address_ = std::move(other.address_);
        bytes_ = std::exchange(other.bytes_, 0);
    }
    return *this;
}

BodyBudgetResult BodyReservation::GrowTo(const std::string& address, size_t bytes) {
    if (bytes_ > 0 && address != address_) Release();
    // A smaller request never shrinks the hold: with 10 bytes held, asking for 4 keeps 10.
    if (bytes <= bytes_) return BodyBudgetResult::Granted;
    size_t more = bytes - bytes_;
    if (BodyBudget_HeldBy(address) + more > g_limits.perAddress) return BodyBudgetResult::AddressFull;
    if (g_held + more > g_limits.total) return BodyBudgetResult::ServiceFull;
    address_ = address;
    bytes_ = bytes;
    g_held += more;
    g_heldBy[address] += more;
    return BodyBudgetResult::Granted;
}

void BodyReservation::Release() {
    if (bytes_ == 0) return;
    g_held -= bytes_;
    auto found = g_heldBy.find(address_);
    if (found != g_heldBy.end() && (found->second -= bytes_) == 0) g_heldBy.erase(found);
    bytes_ = 0;
}

// Memory for request bodies on their way in: a total for the whole service
// and a share per client address, so that what unauthenticated clients send
// holds a bounded part of memory however many connections they open. A
// reservation is taken for a body before it is read (its declared length, or
// as a chunked one grows) and held until the request is answered. Main loop
// only.
#pragma once
#include <cstddef>
#include <string>

struct BodyBudgetLimits {
    size_t total = 64u << 20;       // every body being read or handled
    size_t perAddress = 16u << 20;  // of those, one client address's (two space images)
};
void BodyBudget_Configure(const BodyBudgetLimits& limits);
// Bytes held now, in total and for one address (tests and the log).
size_t BodyBudget_Held();
size_t BodyBudget_HeldBy(const std::string& address);

enum class BodyBudgetResult { Granted, AddressFull, ServiceFull };

// Bytes held for one address until released or destroyed.
class BodyReservation {
public:
    BodyReservation() = default;
    ~BodyReservation() { Release(); }
    BodyReservation(BodyReservation&& other) noexcept;
    BodyReservation& operator=(BodyReservation&& other) noexcept;
    BodyReservation(const BodyReservation&) = delete;
    BodyReservation& operator=(const BodyReservation&) = delete;

    // Holds bytes in all for the address; nothing changes unless Granted.
    BodyBudgetResult GrowTo(const std::string& address, size_t bytes);
    void Release();
    size_t Bytes() const { return bytes_; }

private:
    std::string address_;
    size_t bytes_ = 0;
};

// Sealed voice datagrams: what opens and what does not (a changed header
// byte, payload byte or tag, a cut datagram, the other direction, another
// key), the replay window, the key's hex form and id, and the end of a
// session's sequence numbers.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "voice/packet.h"
#include "voice/voice_seal.h"

namespace {

// Fills the whole key with one byte, so a test gets the same key on each run, and two different
// fills give two different keys.
VoiceKey KeyOf(uint8_t fill) {
    VoiceKey key;
    memset(key.bytes, fill, sizeof(key.bytes));
    return key;
}

// Builds a plain datagram, header then payload, with no space for the tag. A test that seals in
// place has to grow the vector first.
std::vector<uint8_t> Datagram(uint8_t type, uint64_t session, uint32_t sequence, const std::string& payload) {
    std::vector<uint8_t> datagram(kUdpHeaderSize + payload.size());
    WriteUdpHeader(datagram.data(), type, session, sequence);
    memcpy(datagram.data() + kUdpHeaderSize, payload.data(), payload.size());
    return datagram;
}

// Seals into a separate buffer that is exactly one tag longer than the plain datagram, which is
// also the length the call must return. The check is an EXPECT because an ASSERT cannot be used in
// a function that returns a value.
std::vector<uint8_t> Sealed(const VoiceKey& key, VoiceDirection direction, const std::vector<uint8_t>& plain) {
    std::vector<uint8_t> sealed(plain.size() + kVoiceSealTagBytes);
    const int length = VoiceSeal_Seal(key, direction, plain.data(), static_cast<int>(plain.size()), sealed.data(),
                                      static_cast<int>(sealed.size()));
    EXPECT_EQ(length, static_cast<int>(sealed.size()));
    return sealed;
}

TEST(VoiceSeal, SealedOpensBackToTheSameDatagramAndHidesThePayload) {
    const VoiceKey key = KeyOf(7);
    // The empty payload checks that a datagram of nothing but header and tag is still valid and
    // opens.
    for (const std::string& payload : {std::string(), std::string("{\"roomId\":\"r\",\"username\":\"ana\"}"),
                                       std::string(1924, '\x5a')}) {
        const std::vector<uint8_t> plain = Datagram(MSG_JOIN_ROOM, 0x0102030405060708ull, 9, payload);
        std::vector<uint8_t> sealed = Sealed(key, VoiceDirection::ToServer, plain);
        EXPECT_EQ(memcmp(sealed.data(), plain.data(), kUdpHeaderSize), 0) << "the header stays readable";
        // Searching for an empty string would succeed at position 0, so the empty payload has to
        // skip this check. Sixteen bytes are also long enough that a chance match in the sealed
        // bytes is not a concern.
        if (payload.size() >= 16) {
            EXPECT_EQ(std::string(sealed.begin(), sealed.end()).find(payload.substr(0, 16)), std::string::npos);
        }
        // Opening works in place: the returned length covers header and payload without the tag,
        // and the plain bytes are then read from the front of the same buffer.
        ASSERT_EQ(VoiceSeal_Open(key, VoiceDirection::ToServer, sealed.data(), static_cast<int>(sealed.size())),
                  static_cast<int>(plain.size()));
        EXPECT_EQ(std::vector<uint8_t>(sealed.begin(), sealed.begin() + plain.size()), plain);
    }
    // Sealing in place gives the same bytes.
    std::vector<uint8_t> inPlace = Datagram(MSG_AUDIO, 5, 6, "frame");
    const std::vector<uint8_t> apart = Sealed(key, VoiceDirection::ToClient, inPlace);
    // The plain length is taken before the buffer grows; afterwards size() would count the tag's
    // space as payload.
    const int plainLength = static_cast<int>(inPlace.size());
    inPlace.resize(inPlace.size() + kVoiceSealTagBytes);
    // Equal bytes are expected because key, direction, header and payload are all the same:
    // sealing adds nothing random.
    EXPECT_EQ(VoiceSeal_Seal(key, VoiceDirection::ToClient, inPlace.data(), plainLength, inPlace.data(),
                             static_cast<int>(inPlace.size())),
              static_cast<int>(apart.size()));
    EXPECT_EQ(inPlace, apart);
}

TEST(VoiceSeal, AnythingChangedDoesNotOpen) {
    const VoiceKey key = KeyOf(7);
    const std::vector<uint8_t> good =
        Sealed(key, VoiceDirection::ToClient, Datagram(MSG_AUDIO, 42, 1000, std::string(100, 'a')));
    // Each case carries its own direction and key, because the last two leave the bytes alone and
    // differ only in how the datagram is opened. The header cases show that the readable header is
    // still covered by the tag. "Header and tag only" has a length that is valid for an empty
    // payload, but the bytes now in the tag's place are sealed payload, so it must fail on the
    // check itself.
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>*)> change;
        VoiceDirection direction;
        VoiceKey key;
    } cases[] = {
        {"type byte", [](auto* d) { (*d)[0] = MSG_CHAT; }, VoiceDirection::ToClient, key},
        {"session id", [](auto* d) { (*d)[8] ^= 1; }, VoiceDirection::ToClient, key},
        {"sequence", [](auto* d) { (*d)[12] ^= 1; }, VoiceDirection::ToClient, key},
        {"payload byte", [](auto* d) { (*d)[20] ^= 0x80; }, VoiceDirection::ToClient, key},
        {"tag byte", [](auto* d) { d->back() ^= 1; }, VoiceDirection::ToClient, key},
        {"cut by one", [](auto* d) { d->pop_back(); }, VoiceDirection::ToClient, key},
        {"cut to a header", [](auto* d) { d->resize(kUdpHeaderSize); }, VoiceDirection::ToClient, key},
        {"header and tag only", [](auto* d) { d->resize(kUdpHeaderSize + kVoiceSealTagBytes); },
         VoiceDirection::ToClient, key},
        {"a byte more", [](auto* d) { d->push_back(0); }, VoiceDirection::ToClient, key},
        {"other direction", [](auto*) {}, VoiceDirection::ToServer, key},
        {"other key", [](auto*) {}, VoiceDirection::ToClient, KeyOf(8)},
    };
    for (const Case& c : cases) {
        // A fresh copy for each case, so that exactly one change is under test at a time.
        std::vector<uint8_t> datagram = good;
        c.change(&datagram);
        EXPECT_EQ(VoiceSeal_Open(c.key, c.direction, datagram.data(), static_cast<int>(datagram.size())), -1)
            << c.what;
    }
    // The unchanged datagram must open, otherwise the refusals above could come from a bad
    // starting datagram and prove nothing.
    std::vector<uint8_t> untouched = good;
    EXPECT_GT(VoiceSeal_Open(key, VoiceDirection::ToClient, untouched.data(), static_cast<int>(untouched.size())), 0);
}

TEST(VoiceSeal, TheReplayWindowTakesEachNumberOnceAndForgetsTheOld) {
    VoiceReplayWindow window;
    // The steps share one window, so their order matters. After 301, the jump to 0xFFFFFFF0 moves
    // the window so far that 301 is refused as too old as well as already seen.
    struct Step {
        uint32_t sequence;
        bool fresh;
    } steps[] = {
        {10, true}, {10, false},  // the same again
        {12, true}, {11, true},   // late, but not seen yet
        {11, false}, {12, false},
        {300, true},              // far ahead: the window moves
        {45, true},               // 255 back: still inside
        {44, false},              // 256 back: too old
        {45, false},
        {301, true}, {0xFFFFFFF0u, true}, {301, false},
    };
    for (const Step& step : steps) {
        EXPECT_EQ(window.Fresh(step.sequence), step.fresh) << step.sequence;
        // Fresh only asks and Mark records, so a number that was refused, such as 44, is never
        // marked.
        if (window.Fresh(step.sequence)) window.Mark(step.sequence);
    }
}

TEST(VoiceSeal, ASessionsSealOpensOnceCountsWhatItDropsAndStopsBeforeTheNumbersWrap) {
    const VoiceKey key = KeyOf(3);
    // The direction given is the one a session seals for; it opens the opposite one. That is why
    // the two ends share a key but are built with different directions.
    VoiceSessionSeal client(key, VoiceDirection::ToServer);
    VoiceSessionSeal server(key, VoiceDirection::ToClient);
    std::vector<uint8_t> datagram = Datagram(MSG_HEARTBEAT, 77, 5, "tick");
    datagram.resize(datagram.size() + kVoiceSealTagBytes);
    const int sealed = client.Seal(datagram.data(), kUdpHeaderSize + 4, datagram.data(),
                                   static_cast<int>(datagram.size()));
    ASSERT_GT(sealed, 0);
    // Open may change the buffer it is given, so the sealed bytes are kept here and each attempt
    // starts from a copy.
    const std::vector<uint8_t> wire = datagram;

    std::vector<uint8_t> copy = wire;
    EXPECT_EQ(server.Open(copy.data(), sealed), kUdpHeaderSize + 4);
    copy = wire;
    EXPECT_EQ(server.Open(copy.data(), sealed), -1) << "a replay";
    copy = wire;
    copy[kUdpHeaderSize] ^= 1;
    copy[12] = 6;  // a fresh number, but forged
    EXPECT_EQ(server.Open(copy.data(), sealed), -1);
    copy = wire;
    EXPECT_EQ(client.Open(copy.data(), sealed), -1) << "its own direction";
    // The repeated number 5 counts as replayed, while the forged 6 passes the window and counts as
    // unopened. Each datagram refused adds to just one of the two counters.
    EXPECT_EQ(server.Replayed(), 1u);
    EXPECT_EQ(server.Unopened(), 1u);
    EXPECT_EQ(client.Unopened(), 1u);
    EXPECT_EQ(server.Open(copy.data(), 5), -1) << "shorter than a header";
    EXPECT_EQ(server.Unopened(), 2u);

    EXPECT_EQ(client.Seal(wire.data(), kUdpHeaderSize + 4, datagram.data(), kUdpHeaderSize + 4), -1) << "no room";
    // 0xFFFF0001 is 65,535 short of the wrap at 2^32, so sealing must already refuse well before
    // the numbers run out.
    std::vector<uint8_t> late = Datagram(MSG_AUDIO, 77, 0xFFFF0001u, "x");
    late.resize(late.size() + kVoiceSealTagBytes);
    EXPECT_EQ(client.Seal(late.data(), kUdpHeaderSize + 1, late.data(), static_cast<int>(late.size())), -1);
    // Number 1 is also below the 5 this session has already sealed. Taking it would open the way
    // to using a nonce again under the same key.
    std::vector<uint8_t> wrapped = Datagram(MSG_AUDIO, 77, 1, "x");
    wrapped.resize(wrapped.size() + kVoiceSealTagBytes);
    EXPECT_EQ(client.Seal(wrapped.data(), kUdpHeaderSize + 1, wrapped.data(), static_cast<int>(wrapped.size())), -1)
        << "no nonce twice after the wrap";
}

TEST(VoiceSeal, KeysTravelAsHexAndAreNamedByAnIdThatIsNotTheKey) {
    VoiceKey key;
    VoiceSeal_NewKey(&key);
    char hex[kVoiceKeyHexChars + 1];
    VoiceSeal_KeyToHex(key, hex);
    VoiceKey back;
    ASSERT_TRUE(VoiceSeal_KeyFromHex(hex, &back));
    EXPECT_EQ(memcmp(back.bytes, key.bytes, sizeof(key.bytes)), 0);
    // The lengths 63 and 65 sit on either side of a full key. The last two strings have the right
    // 64 characters but end in something that is not hex; the one with a space catches a parser
    // that skips blanks.
    for (const std::string& bad : {std::string(), std::string(63, 'a'), std::string(65, 'a'),
                                   std::string(62, 'a') + "zz", std::string(62, 'a') + " a"}) {
        EXPECT_FALSE(VoiceSeal_KeyFromHex(bad.c_str(), &back)) << bad;
    }
    EXPECT_FALSE(VoiceSeal_KeyFromHex(nullptr, &back));

    uint8_t id[kVoiceKeyIdBytes], again[kVoiceKeyIdBytes], other[kVoiceKeyIdBytes];
    VoiceSeal_KeyId(key, id);
    VoiceSeal_KeyId(key, again);
    VoiceSeal_KeyId(KeyOf(1), other);
    EXPECT_EQ(memcmp(id, again, sizeof(id)), 0);
    EXPECT_NE(memcmp(id, other, sizeof(id)), 0);
    // Looks for the first eight bytes of the id anywhere in the key, since an id sent in the open
    // must not give away a piece of it.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(key.bytes), sizeof(key.bytes))
                  .find(std::string(reinterpret_cast<const char*>(id), 8)),
              std::string::npos);
}

TEST(VoiceSeal, TheOfferedKeyServesOneSession) {
    // The offered key is state shared by the whole process, so this also relies on no earlier test
    // leaving an offer behind.
    EXPECT_EQ(VoiceSeal_TakeNextSession(), nullptr);
    const VoiceKey key = KeyOf(9);
    VoiceSeal_OfferNextSessionKey(&key);
    auto seal = VoiceSeal_TakeNextSession();
    ASSERT_NE(seal, nullptr);
    uint8_t id[kVoiceKeyIdBytes];
    VoiceSeal_KeyId(key, id);
    EXPECT_TRUE(seal->SameKey(id));
    EXPECT_EQ(VoiceSeal_TakeNextSession(), nullptr);
    VoiceSeal_OfferNextSessionKey(&key);
    // Offering null withdraws a key that is still waiting, so the next session gets no seal.
    VoiceSeal_OfferNextSessionKey(nullptr);
    EXPECT_EQ(VoiceSeal_TakeNextSession(), nullptr);
}

}  // namespace

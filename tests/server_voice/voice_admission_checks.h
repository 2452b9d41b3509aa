// Checks of who gets into the voice server and under which ids, written once
// and run twice: against the voice server in the test process and against a
// real velto-server on its own loopback address. They speak plain UDP, so
// they see only what any client on the network would see.
#pragma once
#include <netinet/in.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "voice_test_client.h"

// Where the voice server under test listens.
struct VoiceServerEndpoint {
    std::string address;
    int port = 0;
};

// A client on sourceAddress that has its session (a test failure otherwise).
std::unique_ptr<VoiceTestClient> ConnectedVoiceClient(const VoiceServerEndpoint& server,
                                                      const std::string& sourceAddress);

// Twelve clients from sourceAddress join one room: their session ids are
// distinct, spread over the 64 bits and follow no stride; the peer ids the
// room shows are 16 hexadecimal digits, distinct, the same in every notice,
// and carry no session id; and every datagram a member gets names its own
// session only.
void CheckSessionAndPeerIdsAreRandomAndUnrelated(const VoiceServerEndpoint& server, const std::string& sourceAddress);

// crowdedAddress opens sessions until it is refused, which happens at its
// share of the server, with a clear error; otherAddress still gets in, and a
// place the crowded address frees can be taken again.
void CheckOneAddressHoldsOnlyAFewSessions(const VoiceServerEndpoint& server, const std::string& crowdedAddress,
                                          const std::string& otherAddress);

// A raw socket for forging source addresses; -1 unless the test runs as root.
int OpenForgingSocket();

// ana and bob talk in a room from memberAddress. Through the raw socket a
// forger makes the server open a session for victimAddress and joins it to
// the room under every session id it can think of, and sends joins and
// disconnects from ana's own address under guessed ids; from a socket of
// its own it uses ana's real session id. The victim gets at most its
// connect acknowledgement (no amplification), nobody hears of the forger's
// name, and ana and bob stay in the room.
void CheckForgedSourceCanNeitherTakeOverNorAmplify(const VoiceServerEndpoint& server, int rawSocket,
                                                   const std::string& memberAddress, const std::string& victimAddress);

// ana and bob talk in a room from memberAddress; once the server no longer
// takes a connect from ana's socket for a retry (retryWindowMs after she
// connected), a forger sends one from ana's address and port. ana keeps her
// session, bob hears nothing of her leaving, and her own reconnect from the
// same socket still replaces her session.
void CheckForgedConnectLeavesTheSessionOfItsSocketAlone(const VoiceServerEndpoint& server, int rawSocket,
                                                        const std::string& memberAddress, int retryWindowMs);

// As many sockets on the victim's address as it may hold sessions open one
// each and never send again: the victim still gets in.
void CheckSilentConnectsFromAnAddressDoNotShutItOut(const VoiceServerEndpoint& server,
                                                     const std::string& victimAddress);
// Through the raw socket, 1,024 connects from 64 invented addresses: a real
// client on another address still gets in.
void CheckForgedConnectsCannotFillTheServer(const VoiceServerEndpoint& server, int rawSocket,
                                            const std::string& crowdPrefix);

// A UDP datagram from a forged source, through the raw socket.
bool SendForged(int rawSocket, const sockaddr_in& from, const sockaddr_in& to, const std::vector<uint8_t>& payload);
// The bytes of one voice datagram: header and text.
std::vector<uint8_t> VoiceDatagramBytes(uint8_t type, uint64_t sessionId, const std::string& text = "");

// Fuzzes the service's reading of WebSocket client frames under a small
// message limit: no message or buffered frame ever passes the limit, and the
// events are the same whether the bytes come at once or cut in pieces.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "server/websocket_wire.h"

namespace {

constexpr size_t kLimit = 256;

struct Outcome {
    std::vector<std::string> events;  // kind, code and payload of each
    uint16_t failure = 0;
};

Outcome Read(std::string_view bytes, size_t step) {
    WsReader reader(kLimit);
    Outcome outcome;
    for (size_t offset = 0; offset < bytes.size() && !outcome.failure; offset += step) {
        reader.Append(bytes.substr(offset, step));
        WsEvent event;
        WsReader::Step result;
        while ((result = reader.Next(&event)) == WsReader::Step::Event) {
            if (event.payload.size() > kLimit) abort();
            outcome.events.push_back(std::to_string(event.kind) + ":" + std::to_string(event.closeCode) + ":" + event.payload);
        }
        if (result == WsReader::Step::Failed) outcome.failure = reader.FailureCode();
        // Nothing is held beyond one frame's header and payload and the message so far, plus the new piece.
        if (!outcome.failure && reader.Held() > 2 * kLimit + 14 + step) abort();
    }
    return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    size_t step = 1 + data[0] % 16;
    std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    Outcome whole = Read(bytes, bytes.size() ? bytes.size() : 1);
    Outcome pieces = Read(bytes, step);
    if (whole.failure != pieces.failure || whole.events != pieces.events) abort();
    return 0;
}

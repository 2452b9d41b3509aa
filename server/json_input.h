// Reading request bodies and WebSocket frames: a real JSON parser
// (json-glib) behind a few typed field getters, so a malformed text or a
// field of the wrong type is refused instead of misread.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

typedef struct _JsonParser JsonParser;
typedef struct _JsonObject JsonObject;

class JsonInput {
public:
    JsonInput();
    ~JsonInput();
    JsonInput(const JsonInput&) = delete;
    JsonInput& operator=(const JsonInput&) = delete;

    // True when text is one well-formed JSON object in valid UTF-8.
    bool Parse(const char* text, size_t length);

    bool Has(const char* key) const;
    // A string member; false when absent or not a string.
    bool GetString(const char* key, std::string* out) const;
    // The string member, or "" when absent or not a string.
    std::string StringOr(const char* key, const char* fallback = "") const;
    // An integer member (a JSON number without fraction); false otherwise.
    bool GetInt(const char* key, int64_t* out) const;

private:
    JsonParser* parser_;
    JsonObject* root_ = nullptr;
};

// JSON text writer with escaping.
#include "server/json_writer.h"

#include <cstdio>

// Builds JSON by appending to a single string, with no tree in between. Each writer method that
// starts a key or value goes through BeforeValue, which places the commas from one flag per open
// container and a flag for a key still awaiting its value. Balanced Begin and End calls, and a key
// before each object member, are up to the caller.
void Json_AppendQuoted(std::string& out, std::string_view value) {
    out.push_back('"');
    for (unsigned char c : value) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
            // Bytes from 0x80 up are copied unchanged, so the output is valid UTF-8 only if the
            // value is.
            if (c < 0x20 || c == 0x7f) {
                char escaped[8];
                snprintf(escaped, sizeof escaped, "\\u%04x", c);
                out += escaped;
            } else {
                out.push_back(static_cast<char>(c));
            }
        }
    }
    out.push_back('"');
}

std::string Json_Error(std::string_view text) {
    JsonWriter writer;
    writer.BeginObject().Field("error", text).EndObject();
    return writer.Text();
}

void JsonWriter::BeforeValue() {
    // The comma, if due, was written before the key. In {"a":1,"b":2} Key("a") finds the object
    // empty and clears its flag, the 1 only resets afterKey_, and Key("b") adds the comma.
    if (afterKey_) {
        afterKey_ = false;
        return;
    }
    if (!empty_.empty()) {
        if (!empty_.back()) text_.push_back(',');
        empty_.back() = false;
    }
}

JsonWriter& JsonWriter::BeginObject() {
    // Must precede the push below, so that the comma and the flag concern the parent container and
    // not the new one.
    BeforeValue();
    text_.push_back('{');
    empty_.push_back(true);
    return *this;
}

JsonWriter& JsonWriter::EndObject() {
    text_.push_back('}');
    if (!empty_.empty()) empty_.pop_back();
    return *this;
}

JsonWriter& JsonWriter::BeginArray() {
    BeforeValue();
    text_.push_back('[');
    empty_.push_back(true);
    return *this;
}

JsonWriter& JsonWriter::EndArray() {
    text_.push_back(']');
    if (!empty_.empty()) empty_.pop_back();
    return *this;
}

JsonWriter& JsonWriter::Key(std::string_view key) {
    BeforeValue();
    Json_AppendQuoted(text_, key);
    text_.push_back(':');
    afterKey_ = true;
    return *this;
}

JsonWriter& JsonWriter::String(std::string_view value) {
    BeforeValue();
    Json_AppendQuoted(text_, value);
    return *this;
}

JsonWriter& JsonWriter::Int(int64_t value) {
    BeforeValue();
    text_ += std::to_string(value);
    return *this;
}

JsonWriter& JsonWriter::Bool(bool value) {
    BeforeValue();
    text_ += value ? "true" : "false";
    return *this;
}

JsonWriter& JsonWriter::Raw(std::string_view json) {
    BeforeValue();
    // Copied without escaping or checking, so the caller must pass one complete JSON value.
    text_ += json;
    return *this;
}

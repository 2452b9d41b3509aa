// A small JSON text writer. The client reads answers with scanners that
// depend on key order, so every answer is written key by key in the order
// the caller gives; strings are escaped here and nowhere else.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class JsonWriter {
public:
    JsonWriter& BeginObject();
    JsonWriter& EndObject();
    JsonWriter& BeginArray();
    JsonWriter& EndArray();
    JsonWriter& Key(std::string_view key);
    JsonWriter& String(std::string_view value);
    JsonWriter& Int(int64_t value);
    JsonWriter& Bool(bool value);
    // Inserts already written JSON (an object or array built by another writer).
    JsonWriter& Raw(std::string_view json);

    JsonWriter& Field(std::string_view key, std::string_view value) { return Key(key).String(value); }
    JsonWriter& Field(std::string_view key, const char* value) { return Key(key).String(value ? value : ""); }
    JsonWriter& Field(std::string_view key, const std::string& value) { return Key(key).String(value); }
    JsonWriter& Field(std::string_view key, int64_t value) { return Key(key).Int(value); }
    JsonWriter& Field(std::string_view key, int value) { return Key(key).Int(value); }
    JsonWriter& Field(std::string_view key, bool value) { return Key(key).Bool(value); }

    const std::string& Text() const { return text_; }
    size_t Size() const { return text_.size(); }

private:
    void BeforeValue();
    std::string text_;
    // One entry per open container: true while it holds no element yet.
    std::vector<bool> empty_;
    bool afterKey_ = false;
};

// Appends value to out as a quoted, escaped JSON string.
void Json_AppendQuoted(std::string& out, std::string_view value);

// {"error":"<text>"}: the refusal body of every REST answer.
std::string Json_Error(std::string_view text);

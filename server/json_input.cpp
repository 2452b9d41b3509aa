// json-glib behind typed getters.
#include "server/json_input.h"

#include <json-glib/json-glib.h>

// json-glib parses recursively; a deep "[[[[..." text would exhaust the stack.
// Requests never nest deeper than a few levels.
static const int kMaxNesting = 32;

// Runs before the parser and measures depth alone; whether brackets match is left to json-glib.
// Brackets inside strings are not counted.
static bool NestingWithinLimit(const char* text, size_t length) {
    int depth = 0;
    bool inString = false;
    for (size_t i = 0; i < length; i++) {
        char c = text[i];
        if (inString) {
            // Skips the escaped character, so that \" does not end the string.
            if (c == '\\') i++;
            else if (c == '"') inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '{' || c == '[') {
            if (++depth > kMaxNesting) return false;
        } else if (c == '}' || c == ']') {
            depth--;
        }
    }
    return true;
}

JsonInput::JsonInput() : parser_(json_parser_new_immutable()) {}

JsonInput::~JsonInput() { g_object_unref(parser_); }

bool JsonInput::Parse(const char* text, size_t length) {
    // Cleared first, so after a failed parse the getters return false instead of reading the
    // object of an earlier text.
    root_ = nullptr;
    if (!text || length == 0 || !g_utf8_validate(text, static_cast<gssize>(length), nullptr) ||
        !NestingWithinLimit(text, length))
        return false;
    GError* error = nullptr;
    if (!json_parser_load_from_data(parser_, text, static_cast<gssize>(length), &error)) {
        g_clear_error(&error);
        return false;
    }
    JsonNode* root = json_parser_get_root(parser_);
    // An array or a bare value is valid JSON too, but the getters need an object.
    if (!root || !JSON_NODE_HOLDS_OBJECT(root)) return false;
    // Borrowed from the parser: it must not be freed here and lasts only until the next load or
    // the destructor.
    root_ = json_node_get_object(root);
    return true;
}

// Also true for a member that is null, which the typed getters refuse.
bool JsonInput::Has(const char* key) const { return root_ && json_object_has_member(root_, key); }

bool JsonInput::GetString(const char* key, std::string* out) const {
    if (!root_) return false;
    JsonNode* node = json_object_get_member(root_, key);
    if (!node || !JSON_NODE_HOLDS_VALUE(node) || json_node_get_value_type(node) != G_TYPE_STRING) return false;
    const char* value = json_node_get_string(node);
    out->assign(value ? value : "");
    return true;
}

std::string JsonInput::StringOr(const char* key, const char* fallback) const {
    std::string value;
    return GetString(key, &value) ? value : std::string(fallback);
}

bool JsonInput::GetInt(const char* key, int64_t* out) const {
    if (!root_) return false;
    JsonNode* node = json_object_get_member(root_, key);
    // json-glib stores 5 as an integer but 5.0 as a double, so the latter is refused.
    if (!node || !JSON_NODE_HOLDS_VALUE(node) || json_node_get_value_type(node) != G_TYPE_INT64) return false;
    *out = json_node_get_int(node);
    return true;
}

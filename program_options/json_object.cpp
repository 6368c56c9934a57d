#include "program_options/json_object.h"

#include <algorithm>

namespace portwerk::program_options {

std::string JsonString(std::string_view s) {
    constexpr std::string_view kHex = "0123456789abcdef";
    std::string text = "\"";
    for (const char c : s) {
        if (c == '"' || c == '\\') {
            text += '\\';
            text += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            text += "\\u00";
            text += kHex[(c >> 4) & 15];
            text += kHex[c & 15];
        } else {
            text += c;
        }
    }
    return text + '"';
}

std::string JsonWord(std::string_view words) {
    std::string word(words);
    std::replace(word.begin(), word.end(), ' ', '_');
    return word;
}

void JsonObject::Key(std::string_view key) {
    text_ += text_.empty() ? '{' : ',';
    text_ += JsonString(key);
    text_ += ':';
}

JsonObject &JsonObject::Field(std::string_view key, long long value) {
    Key(key);
    text_ += std::to_string(value);
    return *this;
}

JsonObject &JsonObject::Field(std::string_view key, std::string_view value) {
    Key(key);
    text_ += JsonString(value);
    return *this;
}

JsonObject &JsonObject::Flag(std::string_view key, bool value) {
    Key(key);
    text_ += value ? "true" : "false";
    return *this;
}

JsonObject &JsonObject::Field(std::string_view key, const JsonObject &value) {
    Key(key);
    text_ += value.Text();
    return *this;
}

JsonObject &JsonObject::Field(std::string_view key, const std::vector<JsonObject> &values) {
    Key(key);
    text_ += '[';
    for (std::size_t i = 0; i < values.size(); ++i)
        text_ += (i ? "," : "") + values[i].Text();
    text_ += ']';
    return *this;
}

std::string JsonObject::Text() const {
    return text_.empty() ? "{}" : text_ + "}";
}

} // namespace portwerk::program_options

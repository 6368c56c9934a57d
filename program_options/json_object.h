#pragma once
// One JSON object on one line, as the programs print it with --json: keys in the order given,
// values numbers, strings, true/false, or objects and arrays made the same way.

#include <string>
#include <string_view>
#include <vector>

namespace portwerk::program_options {

class JsonObject {
public:
    JsonObject &Field(std::string_view key, long long value);
    JsonObject &Field(std::string_view key, int value) { return Field(key, static_cast<long long>(value)); }
    JsonObject &Field(std::string_view key, std::string_view value);
    JsonObject &Field(std::string_view key, const char *value) { return Field(key, std::string_view(value)); }
    JsonObject &Field(std::string_view key, const std::string &value) {
        return Field(key, std::string_view(value));
    }
    JsonObject &Flag(std::string_view key, bool value);
    JsonObject &Field(std::string_view key, const JsonObject &value);
    JsonObject &Field(std::string_view key, const std::vector<JsonObject> &values);
    std::string Text() const;

private:
    void Key(std::string_view key);
    std::string text_;
};

// s as a JSON string, quotes included.
std::string JsonString(std::string_view s);

// Words for people as one word for programs: "not a serial line" -> "not_a_serial_line".
std::string JsonWord(std::string_view words);

} // namespace portwerk::program_options

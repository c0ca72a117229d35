#include "json.h"

#include <cstdio>

#include "header_text.h"
#include "runtime/runtime.h"

namespace tavisto::cli {

std::string JsonString(std::string_view text) {
    const std::string utf8 = IsUtf8(text) ? std::string(text) : HeaderTextAsUtf8(text);
    std::string out = "\"";
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        switch (c) {
            case '"': out += "\\\""; continue;
            case '\\': out += "\\\\"; continue;
            case '\b': out += "\\b"; continue;
            case '\f': out += "\\f"; continue;
            case '\n': out += "\\n"; continue;
            case '\r': out += "\\r"; continue;
            case '\t': out += "\\t"; continue;
            default: break;
        }
        unsigned control = 0x100;  // none
        if (c < 0x20 || c == 0x7F) {
            control = c;
        } else if (c == 0xC2 && i + 1 < utf8.size() && static_cast<unsigned char>(utf8[i + 1]) < 0xA0) {
            control = static_cast<unsigned char>(utf8[++i]);  // U+0080 to U+009F
        }
        if (control != 0x100) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", control);
            out += escape;
        } else {
            out += static_cast<char>(c);
        }
    }
    out += '"';
    return out;
}

std::string UtcTime(std::int64_t seconds) {
    const runtime::CivilTime t = runtime::UtcCivilTime(seconds);
    char text[128];
    std::snprintf(text, sizeof text, "%04lld-%02d-%02dT%02d:%02d:%02dZ", static_cast<long long>(t.year), t.month,
                  t.day, t.hour, t.minute, t.second);
    return text;
}

void JsonObject::Name(std::string_view name) {
    if (text_.size() > 1) text_ += ',';
    text_ += JsonString(name);
    text_ += ':';
}

JsonObject& JsonObject::Number(std::string_view name, std::int64_t value) {
    Name(name);
    text_ += std::to_string(value);
    return *this;
}

JsonObject& JsonObject::String(std::string_view name, std::string_view text) {
    Name(name);
    text_ += JsonString(text);
    return *this;
}

JsonObject& JsonObject::Bool(std::string_view name, bool value) {
    Name(name);
    text_ += value ? "true" : "false";
    return *this;
}

JsonObject& JsonObject::Null(std::string_view name) {
    Name(name);
    text_ += "null";
    return *this;
}

JsonObject& JsonObject::Raw(std::string_view name, std::string_view json) {
    Name(name);
    text_ += json;
    return *this;
}

JsonObject& JsonObject::MaybeNumber(std::string_view name, const std::optional<std::int64_t>& value) {
    return value ? Number(name, *value) : Null(name);
}

JsonObject& JsonObject::MaybeString(std::string_view name, const std::optional<std::string>& text) {
    return text ? String(name, *text) : Null(name);
}

JsonObject& JsonObject::MaybeBool(std::string_view name, const std::optional<bool>& value) {
    return value ? Bool(name, *value) : Null(name);
}

}  // namespace tavisto::cli

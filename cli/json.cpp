#include "json.h"

#include <cstdio>

#include "header_text.h"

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


CivilTime UtcCivilTime(std::int64_t seconds) {
    // Days from the civil date algorithm, valid far beyond 32-bit times.
    std::int64_t days = seconds / 86400, rest = seconds % 86400;
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const std::int64_t doe = days - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
    return {yoe + era * 400 + (month <= 2 ? 1 : 0), static_cast<int>(month), static_cast<int>(day),
            static_cast<int>(rest / 3600), static_cast<int>(rest / 60 % 60), static_cast<int>(rest % 60)};
}

std::string UtcTime(std::int64_t seconds) {
    const CivilTime t = UtcCivilTime(seconds);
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

#include "error/app_error.h"

namespace varelune::error {

std::string_view code_name(ErrorCode code) {
    switch (code) {
        case ErrorCode::NotImplemented: return "not_implemented";
        case ErrorCode::InvalidInput: return "invalid_input";
        case ErrorCode::Io: return "io";
        case ErrorCode::Busy: return "busy";
        case ErrorCode::Cancelled: return "cancelled";
        case ErrorCode::Internal: return "internal";
    }
    return "internal";
}

namespace {
// Escapes a text as a JSON string. Messages are UTF-8 and pass through unchanged; only
// the characters JSON forbids raw are escaped.
void append_json_string(std::string& out, std::string_view text) {
    static const char* hex = "0123456789abcdef";
    out.push_back('"');
    for (unsigned char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out.push_back(hex[c >> 4]);
                    out.push_back(hex[c & 15]);
                } else {
                    out.push_back(static_cast<char>(c));
                }
        }
    }
    out.push_back('"');
}
}  // namespace

std::string AppError::to_json() const {
    std::string out = "{\"code\":";
    append_json_string(out, code_name(code));
    out += ",\"message\":";
    append_json_string(out, message);
    out += ",\"operation\":";
    append_json_string(out, operation);
    out.push_back('}');
    return out;
}

}  // namespace varelune::error

/*
 * Turns an AppError into the JSON object a page receives, spelling its code through code_name.
 */
#include "error/app_error.h"

#include "models/json_text.h"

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
    // A value outside the six named codes falls through the switch and reads as "internal".
    return "internal";
}

std::string AppError::to_json() const {
    // The members are written by hand in the order code, message, operation, and
    // append_json_string quotes and escapes each string value.
    std::string out = "{\"code\":";
    models::append_json_string(out, code_name(code));
    out += ",\"message\":";
    models::append_json_string(out, message);
    out += ",\"operation\":";
    models::append_json_string(out, operation);
    out.push_back('}');
    return out;
}

}  // namespace varelune::error

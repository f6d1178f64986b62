// libFuzzer target of the lenient document reader and the writers behind it.
// Properties: nothing crashes or trips a sanitizer; what the lenient reader
// reads, written as a document and read again, is the same value with the
// same text; the compact form reads back through the strict reader; whatever
// the strict reader accepts, the lenient one reads to the same value; the
// number rules take any double without undefined behaviour.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "json_file.h"
#include "json_reader.h"
#include "json_value.h"

namespace {

[[noreturn]] void fail(const char* what) {
    __builtin_trap();
    (void)what;
}

int depth_of(const JsonValue& v) {
    int d = 0;
    if (v.is_array())
        for (const auto& x : v) d = std::max(d, depth_of(x));
    else if (v.is_object())
        for (const auto& m : v.items()) d = std::max(d, depth_of(m.value()));
    else
        return 0;
    return d + 1;
}

void exercise_rules(const JsonValue& v) {
    (void)value_str(v);
    (void)value_int(v);
    (void)value_float(v);
    (void)json_truthy(v);
    (void)values_equal(v, v);
    if (!values_strictly_equal(v, v)) fail("strict equality is not reflexive");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);

    auto lenient = parse_json_document_lenient(text);
    if (lenient) {
        std::string doc = json_document_bytes(*lenient);
        auto again = parse_json_document_lenient(doc);
        if (!again) fail("written document does not read back");
        if (json_document_bytes(*again) != doc) fail("document text changed on the second round");
        if (!values_strictly_equal(*lenient, *again)) fail("value changed on the round trip");
        if (depth_of(*lenient) <= 127) {
            std::string compact = json_compact(*lenient);
            auto strict_back = json_parse_strict_value(compact);
            if (!strict_back) fail("compact form is not strict JSON");
            if (json_compact(*strict_back) != compact) fail("compact form changed on the round trip");
        }
        exercise_rules(*lenient);
    }

    auto strict = json_parse_strict(text);
    if (strict.value) {
        if (!lenient) fail("strict reader accepts what the lenient one refuses");
        if (json_document_bytes(*strict.value) != json_document_bytes(*lenient)) fail("readers disagree");
    } else if (strict.error.empty()) {
        fail("strict failure without a message");
    }

    (void)strip_white_space(text);
    (void)split_lines(text);
    (void)value_int(JsonValue(std::string(text)));
    (void)value_float(JsonValue(std::string(text)));

    if (size >= 9) {
        double x;
        std::memcpy(&x, data, sizeof x);
        (void)float_repr(x);
        (void)format_float(x, data[8] & 1);
        int n = static_cast<int>(data[8] % 16) - 4;
        double r = round_decimals(x, n);
        if (std::isfinite(x) && n >= 0 && std::isfinite(r) && round_decimals(r, n) != r) fail("rounding is not idempotent");
        exercise_rules(JsonValue(x));
        (void)saturate_to_i64(x);
        (void)saturate_to_u64(x);
        std::string c;
        json_write_compact(JsonValue(x), c);
    }
    return 0;
}

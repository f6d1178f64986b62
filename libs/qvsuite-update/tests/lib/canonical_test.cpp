/*
 * Pins the exact text of the canonical JSON writer and of its helpers for floats, short value
 * texts and attribute errors. Most inputs go through the strict parser first, so the tests also
 * depend on it keeping integers and floats apart. Values that are easier to build directly, such
 * as the 64-bit limits, NaN and the infinities, skip the parser. The expected texts follow
 * Python's conventions, and a single changed byte fails a test.
 */
#include "canonical.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace qvu;

namespace {

// Uses EXPECT because ASSERT needs a function returning void. After a parse error the caller goes
// on with a null value, so a second mismatch may follow the real message.
JsonValue parse(std::string_view text) {
    JsonParseResult r = json_parse_strict(text);
    EXPECT_TRUE(r.value) << r.error;
    return r.value ? *r.value : JsonValue();
}

}  // namespace

TEST(CanonicalJson, SortsKeysByUtf8BytesAtEveryLevel) {
    const JsonValue v = parse(
        R"({"version":"2.0.84","app":"qvaudio","z":[{"b":1,"a":2},{}],"aa":null,"a":true,"Z":false,"\u00e9x":1,"~":2})");
    // Byte order puts "Z" (5A) before "a" (61), a prefix before its longer forms ("a", "aa",
    // "app"), and "~" (7E) before the key starting with C3. Array elements keep their places while
    // the objects inside them are sorted.
    EXPECT_EQ(canonical_json(v),
              "{\"Z\":false,\"a\":true,\"aa\":null,\"app\":\"qvaudio\",\"version\":\"2.0.84\","
              "\"z\":[{\"a\":2,\"b\":1},{}],\"~\":2,\"\xC3\xA9x\":1}");
    EXPECT_EQ(canonical_json(parse("[{}]")), "[{}]");
    EXPECT_EQ(canonical_json(parse("[]")), "[]");
}

TEST(CanonicalJson, EscapesOnlyQuotesBackslashesAndControls) {
    const JsonValue v = std::string("l\nt\t\"q\" \\ /\x1f\x0b\x7f \xC3\xB1\xE2\x80\xA6\xE2\x80\xA8\b\f\r");
    EXPECT_EQ(canonical_json(v),
              "\"l\\nt\\t\\\"q\\\" \\\\ /\\u001f\\u000b\x7f \xC3\xB1\xE2\x80\xA6\xE2\x80\xA8\\b\\f\\r\"");
    std::string out = "x";
    // The function appends to what `out` already holds and adds the surrounding quotes itself, so
    // an empty text still yields two characters.
    canonical_json_escape("", out);
    EXPECT_EQ(out, "x\"\"");
}

TEST(CanonicalJson, NumbersKeepTheirKind) {
    struct Case {
        JsonValue value;
        const char* text;
    };
    // 1048576 and 1048576.0 are equal as numbers but must give different bytes. The smallest int64
    // is written as a subtraction because 9223372036854775808 does not fit a signed literal.
    const Case cases[] = {
        {parse("1048576"), "1048576"},
        {parse("1048576.0"), "1048576.0"},
        {parse("2.5"), "2.5"},
        {parse("1e16"), "1e+16"},
        {parse("1e-5"), "1e-05"},
        {parse("-3"), "-3"},
        {JsonValue(std::int64_t{-9223372036854775807LL - 1}), "-9223372036854775808"},
        {JsonValue(std::uint64_t{18446744073709551615ULL}), "18446744073709551615"},
        {parse("[1,2.0,null,true]"), "[1,2.0,null,true]"},
    };
    for (const Case& c : cases) EXPECT_EQ(canonical_json(c.value), c.text);
}

TEST(CanonicalJson, FloatReprFollowsTheLegacyForm) {
    struct Case {
        double x;
        const char* text;
    };
    // Plain notation covers magnitudes from 0.0001 up to, but not including, 1e16;
    // 9999999999999998.0 is the last double below that limit. Outside it the exponent has a sign
    // and at least two digits, as in 1e-05. Digits are the fewest that read back to the same
    // double, and the sign of -0.0 survives.
    const Case cases[] = {
        {100.0, "100.0"},
        {0.0001, "0.0001"},
        {1e15, "1000000000000000.0"},
        {-0.0, "-0.0"},
        {0.0, "0.0"},
        {0.1, "0.1"},
        {1e16, "1e+16"},
        {0.00001, "1e-05"},
        {1.5e-7, "1.5e-07"},
        {1e300, "1e+300"},
        {5e-324, "5e-324"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
        {123456789012345.6, "123456789012345.6"},
        {9999999999999998.0, "9999999999999998.0"},
        {-2.5e-5, "-2.5e-05"},
        {1.2345678901234567, "1.2345678901234567"},
        {std::numeric_limits<double>::quiet_NaN(), "NaN"},
        {std::numeric_limits<double>::infinity(), "Infinity"},
        {-std::numeric_limits<double>::infinity(), "-Infinity"},
    };
    for (const Case& c : cases) EXPECT_EQ(canonical_float_repr(c.x), c.text) << c.text;
}

TEST(CanonicalValueStr, ShortTextsOfEachKind) {
    // A string at the top level comes out without quotes, while one inside a container keeps them,
    // as in [1,"a"].
    EXPECT_EQ(canonical_value_str(JsonValue("2.0.84")), "2.0.84");
    EXPECT_EQ(canonical_value_str(parse("2")), "2");
    EXPECT_EQ(canonical_value_str(parse("2.0")), "2.0");
    EXPECT_EQ(canonical_value_str(parse("1e16")), "1e+16");
    EXPECT_EQ(canonical_value_str(JsonValue()), "None");
    EXPECT_EQ(canonical_value_str(JsonValue(true)), "True");
    EXPECT_EQ(canonical_value_str(JsonValue(false)), "False");
    EXPECT_EQ(canonical_value_str(parse(R"([1,"a"])")), R"([1,"a"])");
    // Containers keep their stored member order (only messages use this form).
    EXPECT_EQ(canonical_value_str(parse(R"({"b":1,"a":[2.5]})")), R"({"b":1,"a":[2.5]})");
}

// The text depends on the value's type alone: "{}" gives 'dict', although a Python dict does have
// `get`. Booleans are reported as 'bool', apart from 'int'.
TEST(AttributeErrorText, NamesTheLegacyType) {
    EXPECT_EQ(attribute_error_text(parse("[]")), "'list' object has no attribute 'get'");
    EXPECT_EQ(attribute_error_text(parse("1.5")), "'float' object has no attribute 'get'");
    EXPECT_EQ(attribute_error_text(parse("-1")), "'int' object has no attribute 'get'");
    EXPECT_EQ(attribute_error_text(parse("7")), "'int' object has no attribute 'get'");
    EXPECT_EQ(attribute_error_text(parse("null")), "'NoneType' object has no attribute 'get'");
    EXPECT_EQ(attribute_error_text(parse("false")), "'bool' object has no attribute 'get'");
    EXPECT_EQ(attribute_error_text(parse("\"x\"")), "'str' object has no attribute 'get'");
    EXPECT_EQ(attribute_error_text(parse("{}")), "'dict' object has no attribute 'get'");
}

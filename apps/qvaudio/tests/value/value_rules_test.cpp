// Value rules: the legacy text forms, equality, number readings and the
// document form, on the cases where an off-by-one rule shows.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "json_reader.h"
#include "json_value.h"

namespace {

// Runs the value library's text, number, equality and document functions over tables of inputs and
// compares each result with a literal. Many inputs are JSON text passed through J, so the lenient
// parser takes part in those results, while NaN and infinity are built directly as JsonValue. The
// functions lean on each other's rules: truthiness decides when value_str_or falls back, a stored
// NaN behaves as null, and a double has one text in both the legacy and the document form. The
// tests share only J and the two constants, so they can run in any order.
JsonValue J(std::string_view text) {
    auto v = parse_json_document_lenient(text);
    EXPECT_TRUE(v.has_value()) << text;
    // The failed expectation does not stop the test, so an empty optional must not be dereferenced
    // here. The null can still satisfy a row that expects a falsy value; the failure then shows
    // only through the expectation above.
    return v ? *v : JsonValue();
}

const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

}  // namespace

// float_repr gives the shortest digits that read back to the same double, in plain form from
// 0.0001 up to below 1e16. format_float keeps six significant digits and picks its form after
// rounding: 999999.5 rounds to 1000000, which needs a seventh digit and so becomes 1e+06, while
// 0.00009999995 rounds up to 0.0001 and leaves the exponent form.
TEST(FloatText, ReprAndPercentGTable) {
    // repr marks a whole number with ".0", g drops it, and plus_g adds a plus to whatever has no
    // minus, including zero and NaN. Negative zero keeps its minus in all three.
    struct Row { double v; const char* repr; const char* g; const char* plus_g; };
    const Row rows[] = {
        {0.1, "0.1", "0.1", "+0.1"},
        {1e16, "1e+16", "1e+16", "+1e+16"},
        {1e-05, "1e-05", "1e-05", "+1e-05"},
        {-0.0, "-0.0", "-0", "-0"},
        {0.0, "0.0", "0", "+0"},
        {100.0, "100.0", "100", "+100"},
        {2.5, "2.5", "2.5", "+2.5"},
        {-3.0, "-3.0", "-3", "-3"},
        {1e15, "1000000000000000.0", "1e+15", "+1e+15"},
        {0.0001, "0.0001", "0.0001", "+0.0001"},
        {123456.0, "123456.0", "123456", "+123456"},
        {1234567.0, "1234567.0", "1.23457e+06", "+1.23457e+06"},
        {0.1 + 0.2, "0.30000000000000004", "0.3", "+0.3"},
        {1.5e300, "1.5e+300", "1.5e+300", "+1.5e+300"},
        {5e-324, "5e-324", "4.94066e-324", "+4.94066e-324"},
        // Thresholds of both forms.
        {9999995.0, "9999995.0", "1e+07", "+1e+07"},
        {999999.5, "999999.5", "1e+06", "+1e+06"},
        {0.00009999995, "9.999995e-05", "0.0001", "+0.0001"},
        {1e-4 * 0.99999, "9.9999e-05", "9.9999e-05", "+9.9999e-05"},
        {1234567890123456.0, "1234567890123456.0", "1.23457e+15", "+1.23457e+15"},
        {12345678901234567.0, "1.2345678901234568e+16", "1.23457e+16", "+1.23457e+16"},
        {-1.7976931348623157e308, "-1.7976931348623157e+308", "-1.79769e+308", "-1.79769e+308"},
        {0.5, "0.5", "0.5", "+0.5"},
        {2.5e-5, "2.5e-05", "2.5e-05", "+2.5e-05"},
        {kNaN, "nan", "nan", "+nan"},
        {kInf, "inf", "inf", "+inf"},
        {-kInf, "-inf", "-inf", "-inf"},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(float_repr(r.v), r.repr) << r.repr;
        EXPECT_EQ(format_float(r.v), r.g) << r.repr;
        EXPECT_EQ(format_float(r.v, true), r.plus_g) << r.repr;
    }
    // A double shows the same text through every writer of the value rules.
    EXPECT_EQ(value_str(JsonValue(1e16)), "1e+16");
    // The ".0" must survive in JSON text too, because strict equality tells 1 from 1.0.
    std::string out;
    json_dumps(JsonValue(1.0), out);
    EXPECT_EQ(out, "1.0");
    EXPECT_EQ(format_float(-kNaN), "nan");  // NaN never shows a sign of its own
}

// Zeros go only when they follow a decimal point, and a point left bare goes with them: "100.000"
// becomes "100", but "1000" has no point and must not shrink to "1".
TEST(FloatText, StripFloatZeros) {
    EXPECT_EQ(strip_float_zeros("2.50000"), "2.5");
    EXPECT_EQ(strip_float_zeros("100.000"), "100");
    EXPECT_EQ(strip_float_zeros("123456"), "123456");
    EXPECT_EQ(strip_float_zeros("1000"), "1000");
}

// A tie is judged on the stored binary value, not on the decimal text. 0.125 is exact, so it is a
// real tie and goes to the even 0.12; 2.675 is stored slightly below the tie and gives 2.67.
TEST(RoundDecimals, HalvesGoToEvenOnTheExactValue) {
    // A negative n rounds to the left of the point: 1251 with n = -2 gives 1300, and 50 with n =
    // -2 is a tie between 0 and 100 that goes to 0.
    struct Row { double x; int n; double want; };
    const Row rows[] = {
        {0.125, 2, 0.12}, {2.675, 2, 2.67}, {3.25, 1, 3.2}, {2.55, 1, 2.5}, {0.375, 2, 0.38},
        {-2.5, 0, -2.0}, {1.5, 0, 2.0}, {-0.4, 0, -0.0}, {1e300, 2, 1e300}, {5e-324, 3, 0.0},
        {1234.5678, 3, 1234.568}, {25.0, -1, 20.0}, {35.0, -1, 40.0}, {1251.0, -2, 1300.0},
        {-450.0, -2, -400.0}, {49.0, -2, 0.0}, {50.0, -2, 0.0}, {150.0, -2, 200.0}, {-4.0, -1, -0.0}, {0.1, 400, 0.1},
    };
    for (const auto& r : rows) {
        double got = round_decimals(r.x, r.n);
        EXPECT_EQ(got, r.want) << r.x << " to " << r.n;
        // -0.0 == 0.0 holds, so the comparison above cannot see a lost sign. -0.4 to 0 places must
        // give -0.0.
        EXPECT_EQ(std::signbit(got), std::signbit(r.want)) << r.x << " to " << r.n;
    }
    EXPECT_TRUE(std::isnan(round_decimals(kNaN, 2)));
    EXPECT_EQ(round_decimals(kInf, 2), kInf);
}

// value_str writes a string bare at the top level but in single quotes inside an array or object;
// value_repr quotes it at the top level as well.
TEST(ValueText, StrReprAndStrOr) {
    EXPECT_EQ(value_str(JsonValue()), "None");
    EXPECT_EQ(value_str(JsonValue(true)), "True");
    EXPECT_EQ(value_str(JsonValue(false)), "False");
    EXPECT_EQ(value_str(J(R"([1, "a", null])")), "[1, 'a', None]");
    EXPECT_EQ(value_str(J(R"({"k": 1.0})")), "{'k': 1.0}");
    EXPECT_EQ(value_str(JsonValue("it's")), "it's");
    EXPECT_EQ(value_repr(JsonValue("it's")), R"('it\'s')");
    // The input holds one backslash and one quote. The backslash is doubled and the quote gets its
    // own, which makes three backslashes in a row.
    EXPECT_EQ(value_repr(JsonValue(R"(a\'b)")), R"('a\\\'b')");
    // Keys are put between the quotes as they are, so the quote in k' stays unescaped, unlike in
    // value_repr of a string.
    EXPECT_EQ(value_str(J(R"({"k'": [-3, 2.5, {"x": "y"}, []]})")), R"({'k'': [-3, 2.5, {'x': 'y'}, []]})");
    EXPECT_EQ(value_str(JsonValue(std::int64_t{-9})), "-9");
    // The largest unsigned value would print as -1 if it passed through a signed integer.
    EXPECT_EQ(value_str(JsonValue(std::uint64_t{18446744073709551615ULL})), "18446744073709551615");
    EXPECT_EQ(value_str(JsonValue(kNaN)), "None");  // a stored NaN counts as null

    // The default replaces every falsy value, not just null, so a stored 0 or false is lost to it
    // as well.
    for (const char* falsy : {"null", "false", "0", "0.0", "\"\"", "[]", "{}"})
        EXPECT_EQ(value_str_or(J(falsy), "def"), "def") << falsy;
    // A null pointer counts as falsy, so the result of json_member can be passed on without a
    // check.
    EXPECT_EQ(value_str_or(nullptr, "def"), "def");
    EXPECT_EQ(value_str_or(J("\"x\""), "def"), "x");
    EXPECT_EQ(value_str_or(J("2.0"), "def"), "2.0");
}

// Strings and containers are judged by being empty, not by what they hold: "false", a single blank
// and [0] are all true. Numbers are false only at zero, so 1e-300 is true.
TEST(ValueRules, Truthiness) {
    for (const char* f : {"null", "false", "0", "0.0", "-0.0", "\"\"", "[]", "{}"}) EXPECT_FALSE(json_truthy(J(f))) << f;
    for (const char* t : {"true", "1", "-1", "1e-300", "\"0\"", "\" \"", "\"false\"", "[0]", "{\"a\":null}"})
        EXPECT_TRUE(json_truthy(J(t))) << t;
    EXPECT_FALSE(json_truthy(JsonValue(kNaN)));
    EXPECT_FALSE(json_truthy(nullptr));
}

// Loose equality compares booleans, integers and doubles by numeric value, also inside arrays;
// strict equality keeps the three kinds apart. Both ignore the order of object members and respect
// the order of array elements. 18446744073709551616 is past the unsigned range, and as doubles it
// and its neighbour are both 2^64, hence loosely equal.
TEST(ValueRules, LooseAndStrictEquality) {
    struct Row { const char* a; const char* b; bool loose; bool strict; };
    const Row rows[] = {
        {"true", "1", true, false},      {"true", "1.0", true, false},   {"false", "0", true, false},
        {"1", "1.0", true, false},       {"48000", "48000.0", true, false},
        {R"({"a":1,"b":[1,2]})", R"({"b":[1,2],"a":1})", true, true},
        {"[1,2]", "[2,1]", false, false}, {"null", "false", false, false}, {"\"1\"", "1", false, false},
        {"true", "\"true\"", false, false}, {"null", "null", true, true}, {"-1", "-1.0", true, false},
        {"18446744073709551615", "18446744073709551616", true, false},
        {"{\"a\":1}", "{\"a\":1,\"b\":2}", false, false}, {"{\"a\":1}", "{\"b\":1}", false, false},
        {"[true]", "[1]", true, false},  {"0.0", "-0.0", true, true},     {"\"é\"", "\"é\"", true, true},
        {"2", "3", false, false},        {"-5", "5", false, false},
    };
    for (const auto& r : rows) {
        JsonValue a = J(r.a), b = J(r.b);
        EXPECT_EQ(values_equal(a, b), r.loose) << r.a << " vs " << r.b;
        // The operands are swapped because each pairing of number kinds must give the same answer
        // from either side.
        EXPECT_EQ(values_equal(b, a), r.loose) << r.b << " vs " << r.a;
        EXPECT_EQ(values_strictly_equal(a, b), r.strict) << r.a << " vs " << r.b;
    }
    // nlohmann stores JsonValue(5) as a signed integer; the value model counts
    // it as the unsigned 5 that the reader produces.
    EXPECT_TRUE(values_equal(JsonValue(5), J("5")));
    EXPECT_TRUE(values_strictly_equal(JsonValue(5), J("5")));
    EXPECT_FALSE(values_equal(JsonValue(-5), JsonValue(std::uint64_t{5})));
    EXPECT_TRUE(values_equal(JsonValue(kNaN), JsonValue()));
}

// Numbers out of range saturate, but text out of range gives no value: 1e300 reads as INT64_MAX,
// "9223372036854775808" as nothing. Doubles are cut toward zero, so -2.9 gives -2, and infinity is
// refused rather than saturated.
TEST(ValueRules, IntegerReading) {
    struct Row { JsonValue v; std::optional<std::int64_t> want; };
    // 9223372036854775807.0 is really 2^63, one past INT64_MAX, and a plain cast of it would be
    // undefined. The literal before "12\t" is split because a hex escape would otherwise swallow
    // the digits.
    const Row rows[] = {
        {JsonValue(" 1_000 "), 1000}, {JsonValue("+7"), 7}, {JsonValue("-0"), 0}, {JsonValue("1.5"), std::nullopt},
        {JsonValue(2.9), 2}, {JsonValue(-2.9), -2}, {JsonValue(1e300), INT64_MAX}, {JsonValue(-1e300), INT64_MIN},
        {JsonValue("9223372036854775808"), std::nullopt}, {JsonValue("-9223372036854775808"), INT64_MIN},
        {JsonValue(true), 1}, {JsonValue(false), 0}, {JsonValue(std::uint64_t{18446744073709551615ULL}), INT64_MAX},
        {JsonValue(std::int64_t{-42}), -42}, {JsonValue(kNaN), std::nullopt}, {JsonValue(kInf), std::nullopt},
        {JsonValue(""), std::nullopt}, {JsonValue("-"), std::nullopt}, {JsonValue("+-1"), std::nullopt},
        {JsonValue("1 2"), std::nullopt}, {JsonValue("\xE3\x80\x80" "12\t"), 12}, {JsonValue("_"), std::nullopt},
        {JsonValue("١٢"), std::nullopt}, {JsonValue(), std::nullopt}, {JsonValue::array(), std::nullopt},
        {JsonValue(9223372036854775807.0), INT64_MAX}, {JsonValue(-9223372036854775808.0), INT64_MIN},
    };
    for (const auto& r : rows) EXPECT_EQ(value_int(r.v), r.want) << value_repr(r.v);
    EXPECT_EQ(saturate_to_u64(-1.0), 0u);
    EXPECT_EQ(saturate_to_u64(1e30), UINT64_MAX);
    // Here NaN becomes 0, whereas value_int gives no value for it, so a caller that must tell the
    // two apart has to test first.
    EXPECT_EQ(saturate_to_i64(kNaN), 0);
}

// Overflowing text gives infinity and underflowing text gives zero; neither counts as a failure.
// Before an infinity word two different signs are accepted and the first one decides, so
// "+-Infinity" is positive and "-+inF" negative, while "--1" is refused.
TEST(ValueRules, FloatReading) {
    struct Row { JsonValue v; std::optional<double> want; };
    const Row rows[] = {
        {JsonValue(" 1_0.5 "), 10.5}, {JsonValue("-INF"), -kInf}, {JsonValue("+-Infinity"), kInf},
        {JsonValue("-+inF"), -kInf}, {JsonValue("1e5"), 100000.0}, {JsonValue("1e999"), kInf},
        {JsonValue("-1e999"), -kInf}, {JsonValue("1e-999"), 0.0}, {JsonValue("abc"), std::nullopt},
        {JsonValue(".5"), 0.5}, {JsonValue("5."), 5.0}, {JsonValue("."), std::nullopt}, {JsonValue("0x10"), std::nullopt},
        {JsonValue("1 0"), std::nullopt}, {JsonValue("+1.5E+2"), 150.0}, {JsonValue("1e"), std::nullopt},
        {JsonValue("--1"), std::nullopt}, {JsonValue(true), 1.0}, {JsonValue(std::int64_t{-3}), -3.0},
        {JsonValue(std::uint64_t{18446744073709551615ULL}), 18446744073709551616.0}, {JsonValue(), std::nullopt},
        {JsonValue("0.1"), 0.1}, {JsonValue("2.2250738585072011e-308"), 2.2250738585072011e-308},
        {JsonValue("infinityx"), std::nullopt}, {JsonValue::object(), std::nullopt},
    };
    for (const auto& r : rows) EXPECT_EQ(value_float(r.v), r.want) << value_repr(r.v);
    // NaN equals nothing, itself included, so it cannot be a row of the table.
    auto nan = value_float(JsonValue(" NaN "));
    ASSERT_TRUE(nan.has_value());
    EXPECT_TRUE(std::isnan(*nan));
    auto neg_zero = value_float(JsonValue("-0"));
    ASSERT_TRUE(neg_zero.has_value());
    // Float reading keeps the sign of "-0", which the integer reading has no way to hold.
    EXPECT_TRUE(std::signbit(*neg_zero));
}

// A break ends a line instead of starting one, so a trailing break adds no empty last entry and
// empty text has no lines at all. "\r\n" counts once, "\r\r" twice.
TEST(ValueRules, SplitLines) {
    using V = std::vector<std::string>;
    EXPECT_EQ(split_lines("a\r\nb"), (V{"a", "b"}));
    EXPECT_EQ(split_lines("a\n"), (V{"a"}));
    EXPECT_EQ(split_lines("\n"), (V{""}));
    EXPECT_EQ(split_lines(""), (V{}));
    EXPECT_EQ(split_lines("a\r\rb"), (V{"a", "", "b"}));
    EXPECT_EQ(split_lines("a\xE2\x80\xA8" "b"), (V{"a", "b"}));
    EXPECT_EQ(split_lines("a\v\f\x1c\x1d\x1e" "b\xC2\x85" "c\xE2\x80\xA9"), (V{"a", "", "", "", "", "b", "c"}));
    EXPECT_EQ(split_lines("a\x1f" "b\xE2\x80\xAA" "c"), (V{"a\x1f" "b\xE2\x80\xAA" "c"}));  // U+001F and U+202A do not break
    EXPECT_EQ(split_lines("\r\n\r\n"), (V{"", ""}));
}

// Only the ends are trimmed; white space inside stays. U+001F is trimmed here although split_lines
// does not break on it.
TEST(ValueRules, StripWhiteSpace) {
    EXPECT_EQ(strip_white_space("\x1f\xE3\x80\x80" "a b\xE3\x80\x80\x1f"), "a b");
    EXPECT_EQ(strip_white_space("\xE2\x80\x8B" "a\xE2\x80\x8B"), "\xE2\x80\x8B" "a\xE2\x80\x8B");  // U+200B stays
    EXPECT_EQ(strip_white_space(" \t\r\n\v\f\xC2\x85\xC2\xA0\xE1\x9A\x80\xE2\x80\x80\xE2\x80\x8A\xE2\x80\xAF\xE2\x81\x9F"), "");
    EXPECT_EQ(strip_white_space("  é  "), "é");
    EXPECT_EQ(strip_white_space("\x80 x \xC2"), "\x80 x \xC2");  // broken bytes are no white space
    EXPECT_EQ(strip_white_space(""), "");
}

TEST(JsonText, EscapeAndDocumentForm) {
    std::string out;
    json_escape_string("\"\\\t\x01\xC3\xA9\x7f\x1f\b\f\n\r/\xE2\x80\xA8", out);
    EXPECT_EQ(out, "\"\\\"\\\\\\t\\u0001\xC3\xA9\x7f\\u001f\\b\\f\\n\\r/\xE2\x80\xA8\"");

    // Each level indents by one space, and empty containers stay on one line.
    EXPECT_EQ(json_dumps_indent(J(R"([1, [2.0, {}], true])")), "[\n 1,\n [\n  2.0,\n  {}\n ],\n true\n]");
    EXPECT_EQ(json_dumps_indent(J(R"({"a": 1})")), "{\n \"a\": 1\n}");
    EXPECT_EQ(json_dumps_indent(J(R"({"a": {"b": [null, "x"]}, "c": []})")),
              "{\n \"a\": {\n  \"b\": [\n   null,\n   \"x\"\n  ]\n },\n \"c\": []\n}");
    std::string scalar;
    json_dumps(json_float(1e16), scalar);
    json_dumps(JsonValue(std::int64_t{-3}), scalar);
    json_dumps(JsonValue(kInf), scalar);  // not storable: written as null
    // json_dumps appends without clearing or separating, so three calls on one string run
    // together.
    EXPECT_EQ(scalar, "1e+16-3null");
    EXPECT_TRUE(json_float(kNaN).is_null());
    std::string nested;
    json_dumps_indent(J("[[]]"), 2, nested);
    // The starting depth of 2 applies to the lines after the first: the element gets three spaces
    // and the closing bracket two. The opening bracket gets none, so the text can follow a key
    // already written.
    EXPECT_EQ(nested, "[\n   []\n  ]");
}

TEST(JsonText, MemberLookupKeepsOrder) {
    JsonValue o = J(R"({"z": 1, "a": 2})");
    o["z"] = "new";  // replaced in place
    o["m"] = 3;      // appended
    EXPECT_EQ(json_compact(o), R"({"z":"new","a":2,"m":3})");
    o.erase("a");
    EXPECT_EQ(json_compact(o), R"({"z":"new","m":3})");
    ASSERT_NE(json_member(o, "m"), nullptr);
    EXPECT_EQ(json_member(o, "nope"), nullptr);
    // A value that is not an object gives a null pointer too.
    EXPECT_EQ(json_member(JsonValue::array(), "m"), nullptr);
}

// By default a present key has its whole value replaced, so {"x":1} gives way to {"y":2} without a
// merge. If either side is not an object, the base stays as it was.
TEST(JsonText, SetMembersReplacesInPlaceAndAppendsInOrder) {
    struct Row {
        const char* base;
        const char* extra;
        const char* out;
    };
    const Row rows[] = {
        {R"({"z":1,"a":2})", R"({"a":"new","m":3,"b":4})", R"({"z":1,"a":"new","m":3,"b":4})"},
        {R"({})", R"({"b":1,"a":2})", R"({"b":1,"a":2})"},
        {R"({"a":1})", R"({})", R"({"a":1})"},
        {R"({"a":{"x":1}})", R"({"a":{"y":2}})", R"({"a":{"y":2}})"},
        {R"([1])", R"({"a":1})", R"([1])"},
        {R"({"a":1})", R"([2])", R"({"a":1})"},
    };
    for (const auto& r : rows) {
        JsonValue base = J(r.base);
        json_set_members(base, J(r.extra));
        EXPECT_EQ(json_compact(base), r.out) << r.base << " + " << r.extra;
    }
    // What a present key becomes can be decided by the caller: here objects
    // are merged one level, as documents are read over their defaults.
    JsonValue doc = J(R"({"spatial":{"on":false,"head":"kemar"},"port":1})");
    // The callback runs for keys already present: "spatial" is merged and so keeps "head", while
    // "port" is overwritten. "new" is simply appended.
    json_set_members(doc, J(R"({"spatial":{"on":true,"extra":1},"port":2,"new":3})"),
                     [](JsonValue& have, const JsonValue& value) {
                         if (have.is_object() && value.is_object()) json_set_members(have, value);
                         else have = value;
                     });
    EXPECT_EQ(json_compact(doc), R"({"spatial":{"on":true,"head":"kemar","extra":1},"port":2,"new":3})");
    // Many new keys after a few old ones: each old one replaced where it was.
    JsonValue many = J(R"({"k5":"old","first":0})");
    JsonValue extra = JsonValue::object();
    std::string expected = R"({"k5":5,"first":0)";
    for (int i = 0; i < 5000; ++i) {
        extra["k" + std::to_string(i)] = i;
        // k5 is left out because it already stands at the front with its new value; the other keys
        // follow "first" in counting order.
        if (i != 5) expected += ",\"k" + std::to_string(i) + "\":" + std::to_string(i);
    }
    json_set_members(many, extra);
    EXPECT_EQ(json_compact(many), expected + "}");
}

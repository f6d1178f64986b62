// The lenient document reader and the strict reader/compact writer it shares
// its engine with.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "json_reader.h"
#include "json_value.h"

namespace {

// The document form of what the lenient reader makes of `text`, or "FAIL".
std::string lenient(std::string_view text) {
    auto v = parse_json_document_lenient(text);
    // The marker cannot be mistaken for a result: a document that is a string is written with its
    // quotes.
    if (!v) return "FAIL";
    std::string out;
    json_dumps(*v, out);
    return out;
}

std::string kind(const JsonValue& v) {
    // The three number kinds are told apart because type_name does not distinguish them; it calls
    // each of them a number.
    switch (v.type()) {
        case JsonValue::value_t::number_unsigned: return "u64";
        case JsonValue::value_t::number_integer: return "i64";
        case JsonValue::value_t::number_float: return "f64";
        default: return v.type_name();
    }
}

std::string nested(int n, std::string_view inner) {
    // nested(2, "1") gives [[1]]: n counts the arrays around the inner text.
    return std::string(static_cast<std::size_t>(n), '[') + std::string(inner) + std::string(static_cast<std::size_t>(n), ']');
}

}  // namespace

TEST(LenientReader, AcceptsAndRejects) {
    struct Row { std::string in; std::string out; };
    const Row rows[] = {
        // Failures.
        {"[1,]", "FAIL"}, {"{\"a\":1,}", "FAIL"}, {"01", "FAIL"}, {"-00", "FAIL"}, {"1.", "FAIL"}, {".5", "FAIL"},
        {"+1", "FAIL"}, {"1e", "FAIL"}, {"1e+", "FAIL"}, {"tru", "FAIL"}, {"\"abc", "FAIL"}, {"nan", "FAIL"},
        {"-NaN", "FAIL"}, {"truex", "FAIL"}, {"[1 2]", "FAIL"}, {"{\"a\" 1}", "FAIL"}, {"{a:1}", "FAIL"},
        {"{\"a\":1,}", "FAIL"}, {"", "FAIL"}, {"   ", "FAIL"}, {"\xEF\xBB\xBF", "FAIL"}, {"[]x", "FAIL"},
        {"\"\\x\"", "FAIL"}, {"\"\\u12G4\"", "FAIL"}, {"\"\\u12\"", "FAIL"}, {"\"\\", "FAIL"}, {"[", "FAIL"},
        {"\"\xC3\"", "FAIL"}, {"-Inf", "FAIL"}, {"[,1]", "FAIL"}, {"{,}", "FAIL"}, {"\"a\" \"b\"", "FAIL"},
        {"\"\\uD83D\\u12G4\"", "FAIL"},
        // Reads.
        {"[]", "[]"}, {"{}", "{}"}, {" [ 1 , 2 ] ", "[\n 1,\n 2\n]"}, {"\xEF\xBB\xBF{}", "{}"},
        {"[NaN, Infinity, -Infinity]", "[\n null,\n null,\n null\n]"}, {"1e400", "null"}, {"-1e400", "null"},
        {"1e-400", "0.0"}, {"-0", "0"}, {"-0.0", "-0.0"}, {"1e2", "100.0"}, {"1E+2", "100.0"},
        {"18446744073709551615", "18446744073709551615"}, {"18446744073709551616", "1.8446744073709552e+19"},
        {"-9223372036854775808", "-9223372036854775808"}, {"-9223372036854775809", "-9.223372036854776e+18"},
        {std::string(400, '9'), "null"},
        {"{\"a\": 1, \"b\": 2, \"a\": 3}", "{\n \"a\": 3,\n \"b\": 2\n}"},
        {"\"\\uD83D\\uDE00\"", "\"\xF0\x9F\x98\x80\""}, {"\"\\ud83d\\ude00\"", "\"\xF0\x9F\x98\x80\""},
        {"\"\\uD83Dx\"", "\"\xEF\xBF\xBDx\""}, {"\"\\uDC00\"", "\"\xEF\xBF\xBD\""},
        {"\"\\uD83D\\u0041\"", "\"\xEF\xBF\xBD" "A\""}, {"\"\\uD83D\\uD83D\\uDE00\"", "\"\xEF\xBF\xBD\xF0\x9F\x98\x80\""},
        {"\"a\tb\nc\x01\"", "\"a\\tb\\nc\\u0001\""}, {"\"\\/\\b\\f\\n\\r\\t\\\"\\\\\"", "\"/\\b\\f\\n\\r\\t\\\"\\\\\""},
        {"\"\\u0000\"", "\"\\u0000\""}, {"\"\xC3\xA9\xE2\x80\xA8\"", "\"\xC3\xA9\xE2\x80\xA8\""},
        {"\r\n\t true \r\n", "true"}, {"[true,false,null]", "[\n true,\n false,\n null\n]"},
    };
    for (const auto& r : rows) EXPECT_EQ(lenient(r.in), r.out) << "input: " << r.in;
}

TEST(LenientReader, NumberKinds) {
    struct Row { const char* in; const char* kind; };
    // An integer is unsigned if it is not negative, which includes -0, and signed below zero. One
    // step past either 64-bit limit makes it a double: 18446744073709551615 is still u64, the next
    // number is f64.
    const Row rows[] = {{"0", "u64"}, {"-0", "u64"}, {"7", "u64"}, {"-7", "i64"}, {"18446744073709551615", "u64"},
                        {"18446744073709551616", "f64"}, {"-9223372036854775808", "i64"},
                        {"-9223372036854775809", "f64"}, {"1.0", "f64"}, {"1e2", "f64"}, {"-0.0", "f64"}};
    for (const auto& r : rows) {
        auto v = parse_json_document_lenient(r.in);
        ASSERT_TRUE(v) << r.in;
        EXPECT_EQ(kind(*v), r.kind) << r.in;
    }
    // -0.0 compares equal to 0.0, so only the sign bit can show that the sign was kept.
    EXPECT_TRUE(std::signbit(parse_json_document_lenient("-0.0")->get<double>()));
}

TEST(LenientReader, NestingLimit) {
    // The outermost value is at depth 0 and 500 is the last depth allowed. With 501 empty arrays
    // the innermost is at 500 and passes; with 502 it is at 501 and fails.
    EXPECT_TRUE(parse_json_document_lenient(nested(501, "")));
    EXPECT_FALSE(parse_json_document_lenient(nested(502, "")));
    // A scalar inside counts as a level too: within 500 arrays the 1 is at depth 500, within 501
    // it is one too deep.
    EXPECT_TRUE(parse_json_document_lenient(nested(500, "1")));
    EXPECT_FALSE(parse_json_document_lenient(nested(501, "1")));
    EXPECT_FALSE(parse_json_document_lenient(nested(501, "{}")));
    // Objects count the same way as arrays.
    std::string objs;
    for (int i = 0; i < 500; ++i) objs += "{\"k\":";
    objs += "1";
    objs += std::string(500, '}');
    EXPECT_TRUE(parse_json_document_lenient(objs));
    // One more object around the same text moves the 1 from depth 500 to 501.
    EXPECT_FALSE(parse_json_document_lenient("{\"k\":" + objs + "}"));
    // The depth argument is where a nested read starts.
    EXPECT_TRUE(parse_json_lenient("1", 0, 500));
    EXPECT_FALSE(parse_json_lenient("1", 0, 501));
}

TEST(LenientReader, ValueReaderLeavesWhatFollowsToTheCaller) {
    auto r = parse_json_lenient("[true]xyz", 0, 0);
    ASSERT_TRUE(r);
    // end is the index just after the value, here the 6 characters of [true]. The text behind it
    // is neither read nor judged.
    EXPECT_EQ(r->end, 6u);
    auto t = parse_json_lenient("  truex", 2, 0);
    ASSERT_TRUE(t);
    // The index counts from the start of the text and not from where the read began: 2 + 4 = 6.
    EXPECT_EQ(t->end, 6u);
    EXPECT_FALSE(parse_json_lenient(" 1", 0, 0));  // no white space skipped before the value
    // A start position beyond the text gives a failure and no read outside it.
    EXPECT_FALSE(parse_json_lenient("1", 5, 0));
    auto n = parse_json_lenient("-Infinity,", 0, 0);
    ASSERT_TRUE(n);
    // The literal is consumed in full, all 9 characters, although its value is only null.
    EXPECT_TRUE(n->value.is_null());
    EXPECT_EQ(n->end, 9u);
}

TEST(LenientReader, InvalidUtf8DocumentFails) {
    EXPECT_FALSE(parse_json_document_lenient("\"\xFF\""));
    EXPECT_FALSE(parse_json_document_lenient("\"\xED\xA0\x80\""));  // encoded surrogate
    EXPECT_FALSE(parse_json_document_lenient("[1] \xC0\xAF"));
}

TEST(StrictReader, MessagesNameTheFaultAndItsPlace) {
    struct Row { std::string in; std::string msg; };
    const Row rows[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"[", "EOF while parsing a list at line 1 column 1"},
        {"{", "EOF while parsing an object at line 1 column 1"},
        {"\"ab", "EOF while parsing a string at line 1 column 3"},
        {"[1,", "EOF while parsing a value at line 1 column 3"},
        {"{\"a\" 1}", "expected `:` at line 1 column 6"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"{\"a\":1 \"b\"}", "expected `,` or `}` at line 1 column 8"},
        {"tru", "EOF while parsing a value at line 1 column 3"},
        {"trux", "expected ident at line 1 column 4"},
        {"x", "expected value at line 1 column 1"},
        {"NaN", "expected value at line 1 column 1"},
        {"\"\\x\"", "invalid escape at line 1 column 3"},
        {"01", "invalid number at line 1 column 2"},
        {"1e400", "number out of range at line 1 column 5"},
        {"\"\xFF\"", "invalid unicode code point at line 1 column 2"},
        {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
        {"{1:2}", "key must be a string at line 1 column 2"},
        {"\"\\uDC00\"", "lone leading surrogate in hex escape at line 1 column 7"},
        {"[1,]", "trailing comma at line 1 column 4"},
        {"{\"a\":1,}", "trailing comma at line 1 column 8"},
        {"[]\n x", "trailing characters at line 2 column 2"},
        {"\"\\uD83Dx\"", "unexpected end of hex escape at line 1 column 8"},
        {nested(128, ""), "recursion limit exceeded at line 1 column 128"},
        {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
    };
    for (const auto& r : rows) {
        auto res = json_parse_strict(r.in);
        // A failure carries a message and no value; both sides of the result are checked.
        EXPECT_FALSE(res.value) << r.in;
        EXPECT_EQ(res.error, r.msg) << "input: " << r.in;
    }
}

TEST(StrictReader, AcceptsStandardJson) {
    // 127 arrays pass, while the message table has 128 failing at the last bracket. A scalar
    // inside takes no level of its own, unlike in the lenient reader.
    EXPECT_TRUE(json_parse_strict_value(nested(127, "")));
    EXPECT_TRUE(json_parse_strict_value(nested(127, "1")));
    EXPECT_TRUE(json_parse_strict_value("{}\r\n"));
    EXPECT_FALSE(json_parse_strict_value("{} x"));
    auto v = json_parse_strict_value(R"( {"b": [1, -2, 2.5, "\u00e9\ud83d\ude00"], "a": null, "b": true} )");
    ASSERT_TRUE(v);
    // The key b occurs twice: it stays in front of a, but its array is replaced by the later true.
    EXPECT_EQ(json_compact(*v), "{\"b\":true,\"a\":null}");
}

// Objects large enough to settle repeated keys through the sorted index: the
// first place of a key and its last value, as a plain scan of the members
// in order gives them.
TEST(BothReaders, RepeatedKeysKeepFirstPlaceAndLastValue) {
    struct Shape {
        const char* name;
        std::vector<std::string> keys;
    };
    // The two small shapes can be followed by hand: b, a, b must give {"b":[2],"a":[1]}. The
    // prefixes shape has an empty key and keys that begin with one another.
    std::vector<Shape> shapes{{"distinct, reversed", {}}, {"each twice", {}}, {"runs of three", {}},
                              {"one key many times", {}}, {"small with repeat", {"b", "a", "b"}},
                              {"prefixes", {"a", "ab", "a", "abc", "", "ab", "", "b", "abc", "a"}}};
    // Descending numbers make the order in the text differ from sorted order, so a reader that
    // returned its members sorted would fail.
    for (int i = 999; i >= 0; --i) shapes[0].keys.push_back("k" + std::to_string(i));
    // The second round runs backwards, so the repeats arrive in the opposite order to the first
    // occurrences.
    for (int round = 0; round < 2; ++round)
        for (int i = 0; i < 500; ++i) shapes[1].keys.push_back("k" + std::to_string(round ? 499 - i : i));
    // 7 and 300 share no factor, so each r goes through all 300 keys once and every key occurs
    // three times. The sequence starts k0, k101, k202, k7, so equal keys are spread out and not
    // side by side.
    for (int i = 0; i < 300; ++i)
        for (int r = 0; r < 3; ++r) shapes[2].keys.push_back("k" + std::to_string((i * 7 + r * 101) % 300));
    // Every fifth entry is a key of its own, 10 in all, and the other 40 are the same key.
    for (int i = 0; i < 50; ++i) shapes[3].keys.push_back(i % 5 ? "same" : "k" + std::to_string(i));
    for (const auto& shape : shapes) {
        SCOPED_TRACE(shape.name);
        std::string text = "{";
        std::vector<std::string> order;
        std::map<std::string, std::size_t> last;
        for (std::size_t i = 0; i < shape.keys.size(); ++i) {
            const std::string& k = shape.keys[i];
            // The value is the member's own position in the text, so the output shows which of the
            // repeats was kept.
            text += (i ? ",\"" : "\"") + k + "\":[" + std::to_string(i) + "]";
            // This is the plain scan used as the reference: the order list takes a key only when
            // it is first seen, and the map is overwritten each time.
            if (!last.count(k)) order.push_back(k);
            last[k] = i;
        }
        text += "}";
        std::string expected = "{";
        for (std::size_t i = 0; i < order.size(); ++i)
            expected += (i ? ",\"" : "\"") + order[i] + "\":[" + std::to_string(last[order[i]]) + "]";
        expected += "}";
        auto strict = json_parse_strict_value(text);
        auto lenient_value = parse_json_document_lenient(text);
        // Both results are dereferenced below, so a failed read has to end the test here.
        ASSERT_TRUE(strict && lenient_value);
        EXPECT_EQ(json_compact(*strict), expected);
        EXPECT_EQ(json_compact(*lenient_value), expected);
    }
}

TEST(CompactWriter, FormsOfEveryKind) {
    JsonValue v = JsonValue::object();
    // The quote and the line break are escaped, while é and the byte 0x7F go out as they are.
    v["s"] = "é\"\n\x7f";
    v["n"] = nullptr;
    v["b"] = false;
    v["u"] = std::uint64_t{18446744073709551615ULL};
    v["i"] = std::int64_t{-3};
    // The list straddles the points where the notation changes: 1e-5 is written as 0.00001 but
    // 1e-7 keeps its exponent, and 1e15 is written out in full while 1e16 is not. Whole numbers
    // written out keep a .0, so they are read back as doubles. NaN and infinity have no JSON form
    // and become null.
    v["d"] = JsonValue::array({1.0, 0.0001, 1e-5, 1e-7, 1e16, 1e15, 1.5e300, -0.0, 0.1, 123.456, 5e-324,
                               std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()});
    v["e"] = JsonValue::object();
    EXPECT_EQ(json_compact(v),
              "{\"s\":\"é\\\"\\n\x7f\",\"n\":null,\"b\":false,\"u\":18446744073709551615,\"i\":-3,"
              "\"d\":[1.0,0.0001,0.00001,1e-7,1e16,1000000000000000.0,1.5e300,-0.0,0.1,123.456,5e-324,null,null],"
              "\"e\":{}}");
    // What the writer writes, the strict reader reads back to the same text.
    auto back = json_parse_strict_value(json_compact(v));
    ASSERT_TRUE(back);
    // The texts are compared and not the values, since NaN and infinity come back as null and
    // would not equal the originals.
    EXPECT_EQ(json_compact(*back), json_compact(v));
}

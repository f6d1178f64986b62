// Canonical JSON against Python's json.dumps(v, sort_keys=True,
// separators=(",", ":"), ensure_ascii=False) on random trees.
#include <gtest/gtest.h>

#include <random>

#include "canonical.h"
#include "update_test_support.h"

using namespace qvu;

namespace {

std::string random_text(std::mt19937_64& gen) {
    // Python sorts keys by code point, which is also the order of UTF-8 bytes. 0xFFFF beside
    // 0x10000 would expose a sort by UTF-16 units, where the surrogate 0xD800 comes before 0xFFFF.
    // The pool holds no surrogates, since those have no valid UTF-8 form for Python to read.
    static const std::uint32_t kPool[] = {'a', 'b', 'Z', '0', ' ', '"', '\\', '/', 0x00, 0x01, 0x08, 0x09, 0x0A, 0x0B,
                                          0x0C, 0x0D, 0x1F, 0x7F, 0x80, 0xE9, 0xF1, 0x2026, 0x2028, 0xFEFF, 0xFFFF,
                                          0x10000, 0x1F600, 0x10FFFF};
    std::string s;
    const int n = static_cast<int>(gen() % 8);
    for (int i = 0; i < n; ++i) append_utf8(s, kPool[gen() % std::size(kPool)]);
    return s;
}

double random_double(std::mt19937_64& gen) {
    switch (gen() % 5) {
        // The cast to a signed type comes before the subtraction, so the range is -1000000 to
        // 999999 instead of a wrapped unsigned number.
        case 0: return static_cast<double>(static_cast<std::int64_t>(gen() % 2000000) - 1000000);  // integral floats
        // The shift leaves 53 bits, just what a double holds exactly; the exponent runs from -150
        // to 49.
        case 1: return std::ldexp(static_cast<double>(gen() >> 11), static_cast<int>(gen() % 200) - 150);
        case 2: {
            double x;
            std::uint64_t bits = gen();
            std::memcpy(&x, &bits, 8);
            // Raw bit patterns reach subnormal and huge values, but also NaN and infinities, which
            // JSON numbers cannot express; 0.5 replaces those.
            return std::isfinite(x) ? x : 0.5;
        }
        // 1e-20 to 1e19 crosses both points where Python's repr changes between plain and exponent
        // form.
        case 3: return std::pow(10.0, static_cast<int>(gen() % 40) - 20);
        default: return static_cast<double>(gen() % 1000) / 8.0;
    }
}

// Kinds 7 and 8 are the containers. From depth 4 on the draw is limited to 0..6, so the recursion
// ends there with scalars.
JsonValue random_tree(std::mt19937_64& gen, int depth) {
    const int kind = static_cast<int>(gen() % (depth < 4 ? 9 : 7));
    switch (kind) {
        case 0: return JsonValue();
        case 1: return JsonValue(gen() % 2 == 0);
        case 2: return JsonValue(static_cast<std::int64_t>(gen()));
        case 3: return JsonValue(gen());
        case 4: return JsonValue(random_double(gen));
        case 5:
        case 6: return JsonValue(random_text(gen));
        case 7: {
            JsonValue a = JsonValue::array();
            const int n = static_cast<int>(gen() % 5);
            for (int i = 0; i < n; ++i) a.push_back(random_tree(gen, depth + 1));
            return a;
        }
        default: {
            JsonValue o = JsonValue::object();
            const int n = static_cast<int>(gen() % 6);
            // The right side of an assignment is evaluated first, so the value is drawn before its
            // key and the seed gives the same tree with every compiler.
            for (int i = 0; i < n; ++i) o[random_text(gen)] = random_tree(gen, depth + 1);
            return o;
        }
    }
}

}  // namespace

TEST(CanonicalOracle, ByteEqualToPythonOnRandomTrees) {
    upd_test::TempDir dir;
    std::mt19937_64 gen(1234);
    std::string input, expected;
    for (int i = 0; i < 3000; ++i) {
        const JsonValue tree = random_tree(gen, 0);
        // Python reads the tree from our compact JSON; ints stay ints and
        // floats stay floats because the compact form keeps "2.0".
        input += json_compact(tree) + "\n";
        // One tree must fill exactly one line, which holds because line feeds and carriage returns
        // inside strings are written as escapes.
        expected += canonical_json(tree) + "\n";
    }
    upd_test::write_all(dir / "in.jsonl", input);
    upd_test::write_all(dir / "oracle.py",
                        "import json, sys\n"
                        "with open(sys.argv[1], encoding='utf-8') as f, open(sys.argv[2], 'w', encoding='utf-8', newline='\\n') as out:\n"
                        "    for line in f:\n"
                        "        v = json.loads(line)\n"
                        "        out.write(json.dumps(v, sort_keys=True, separators=(',', ':'), ensure_ascii=False) + '\\n')\n");
    const std::string d = path_utf8(dir.path());
    // A Python exception, for example on a line that json.loads refuses, gives a nonzero exit code
    // and ends the test before out.jsonl is read.
    ASSERT_TRUE(upd_test::run(upd_test::python() + " " + d + "/oracle.py " + d + "/in.jsonl " + d + "/out.jsonl"));
    const std::string got = upd_test::read_all(dir / "out.jsonl");
    // Compare line by line for a readable failure.
    std::size_t a = 0, b = 0;
    int line = 0;
    while (a < expected.size() && b < got.size()) {
        const std::size_t ea = expected.find('\n', a), eb = got.find('\n', b);
        ASSERT_EQ(expected.substr(a, ea - a), got.substr(b, eb - b)) << "tree " << line << ": " << input.substr(0, 0);
        a = ea + 1;
        b = eb + 1;
        ++line;
    }
    // The loop stops at the end of the shorter text, so only this check notices lines that are
    // missing or left over.
    EXPECT_EQ(expected.size(), got.size());
}

// Differential tests against Python 3: float texts and rounding (a committed
// vector set everywhere, a million fresh doubles where Python can run) and
// the lenient reader with the document form against json.loads/json.dumps.
#include <gtest/gtest.h>

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>

#include "json_file.h"
#include "json_reader.h"
#include "json_value.h"
#include "value_test_util.h"

using namespace value_test;

namespace {

// Checks every line of a vector file; returns the number of lines checked.
std::size_t check_float_vectors(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    EXPECT_TRUE(in.good()) << path_utf8(file);
    std::string line;
    std::size_t count = 0, failures = 0;
    while (std::getline(in, line)) {
        // Empty lines are skipped before counting, so the returned number covers only lines with
        // content.
        if (line.empty()) continue;
        ++count;
        std::vector<std::string> f;
        std::size_t start = 0;
        // Splits at tabs and keeps empty fields. The last field has no tab after it, so the loop
        // ends after pushing it and not before.
        for (;;) {
            std::size_t tab = line.find('\t', start);
            f.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
            if (tab == std::string::npos) break;
            start = tab + 1;
        }
        if (f.size() != 6) {
            // A malformed line fails the test but has already been counted, so the total still
            // matches the number of lines in the file.
            ADD_FAILURE() << "bad vector line: " << line;
            continue;
        }
        std::uint64_t bits = 0;
        // The double travels as the hexadecimal form of its bits, so the input is exact and does
        // not depend on any decimal parser.
        std::from_chars(f[0].data(), f[0].data() + f[0].size(), bits, 16);
        int n = 0;
        std::from_chars(f[1].data(), f[1].data() + f[1].size(), n);
        double x;
        // memcpy reads the bits as a double without breaking the aliasing rules, as a pointer cast
        // would.
        std::memcpy(&x, &bits, sizeof x);
        // A dash in the sixth field means that the vector has no rounding result. The same dash is
        // then compared with itself, so that column passes without calling round_decimals.
        std::string round_text = f[5] == "-" ? "-" : float_repr(round_decimals(x, n));
        std::string got[4] = {float_repr(x), format_float(x), format_float(x, true), round_text};
        for (int i = 0; i < 4; ++i) {
            // The counter goes up only on a mismatch, because && skips it otherwise. Every
            // mismatch is counted, but only the first 20 are printed, so one systematic fault does
            // not flood the output of a million lines.
            if (got[i] != f[2 + i] && ++failures <= 20)
                ADD_FAILURE() << "bits " << f[0] << " n " << n << " column " << i << ": ours " << got[i]
                              << ", Python " << f[2 + i];
        }
    }
    EXPECT_EQ(failures, 0u);
    return count;
}

}  // namespace

TEST(PythonFloats, CommittedVectorsMatch) {
    // The exact count matters: a file that was cut short or empty would produce no mismatches and
    // pass otherwise.
    EXPECT_EQ(check_float_vectors(data_dir() / "float_vectors.txt"), 4000u);
}

#ifndef _WIN32

TEST(PythonFloats, MillionFreshDoublesMatch) {
    TempDir tmp;
    auto out = tmp / "vectors.txt";
    std::random_device rd;
    // QV_TEST_SEED repeats an earlier run. Without it the seed is random and appears in the
    // failure trace.
    unsigned seed = std::getenv("QV_TEST_SEED") ? unsigned(std::strtoul(std::getenv("QV_TEST_SEED"), nullptr, 10)) : rd();
    // The script's standard output becomes the vector file. The paths stand in single quotes so
    // that spaces in them survive the shell.
    ASSERT_TRUE(run(python() + " '" + path_utf8(data_dir() / "make_float_vectors.py") + "' 1000000 " +
                    std::to_string(seed) + " > '" + path_utf8(out) + "'"));
    SCOPED_TRACE("seed " + std::to_string(seed));
    EXPECT_EQ(check_float_vectors(out), 1000000u);
}

namespace {

// Random JSON-like documents: mostly valid, with the lenient forms, number
// edge forms, escapes, raw control characters and non-ASCII text; some are
// then damaged by one ASCII edit.
class DocGen {
public:
    explicit DocGen(unsigned seed) : rng_(seed) {}

    std::string doc() {
        std::string s;
        // About one document in 40 starts with a byte order mark, and one in five is picked for
        // damage after it is complete.
        if (pick(40) == 0) s += "\xEF\xBB\xBF";
        ws(s);
        value(s, 0);
        ws(s);
        if (pick(5) == 0) damage(s);
        return s;
    }

private:
    std::mt19937_64 rng_;
    // All choices draw from the one generator, so a seed fixes the whole sequence of documents.
    // Adding or moving a call changes every later document for that seed. n must not be zero.
    unsigned pick(unsigned n) { return static_cast<unsigned>(rng_() % n); }

    void ws(std::string& s) {
        static const char* blanks[] = {"", "", "", " ", "\n", "\r\n ", "\t"};
        s += blanks[pick(7)];
    }

    void value(std::string& s, int depth) {
        // Below depth 6 only the four scalar cases can be drawn, so the recursion ends: a document
        // has at most seven containers inside one another.
        unsigned k = pick(depth > 6 ? 4 : 7);
        switch (k) {
            case 0: number(s); break;
            case 1: text(s); break;
            case 2: {
                static const char* lits[] = {"true", "false", "null", "NaN", "Infinity", "-Infinity"};
                s += lits[pick(6)];
                break;
            }
            case 3: number(s); break;
            case 4:
            case 5: {
                s += '[';
                unsigned n = pick(5);
                for (unsigned i = 0; i < n; ++i) {
                    if (i) s += ',';
                    ws(s);
                    value(s, depth + 1);
                    ws(s);
                }
                s += ']';
                break;
            }
            default: {
                s += '{';
                unsigned n = pick(5);
                for (unsigned i = 0; i < n; ++i) {
                    if (i) s += ',';
                    ws(s);
                    if (pick(3) == 0) {
                        static const char* keys[] = {"\"a\"", "\"b\"", "\"\"", "\"\\u0061\"", "\"\\ud800\"", "\"\xC3\xA9\""};
                        s += keys[pick(6)];
                    } else {
                        text(s);
                    }
                    ws(s);
                    s += ':';
                    ws(s);
                    value(s, depth + 1);
                }
                s += '}';
            }
        }
    }

    void digits(std::string& s, unsigned n, bool lead_nonzero) {
        for (unsigned i = 0; i < n; ++i) s += static_cast<char>('0' + (i == 0 && lead_nonzero ? 1 + pick(9) : pick(10)));
    }

    void number(std::string& s) {
        // These sit at the edges: the last integers that fit 64 bits and the first that do not,
        // and doubles that overflow, vanish to zero or lie next to the smallest and largest
        // values.
        static const char* fixed[] = {"0", "-0", "-0.0", "1e400", "-1e400", "1e-400", "-1e-400",
                                      "18446744073709551615", "18446744073709551616", "-9223372036854775808",
                                      "-9223372036854775809", "9223372036854775807", "-18446744073709551615",
                                      "4.94065645841246544e-324", "2.2250738585072011e-308", "1.7976931348623157e308",
                                      "1.7976931348623159e308", "0.1", "1E2", "1e+2", "5e-1"};
        unsigned k = pick(4);
        if (k == 0) {
            s += fixed[pick(sizeof fixed / sizeof fixed[0])];
            return;
        }
        if (pick(2)) s += '-';
        // A zero is written alone, because further digits after a leading zero would make the
        // number invalid.
        if (pick(4) == 0) s += '0';
        else digits(s, 1 + pick(k == 1 ? 25 : 18), true);
        // Kind 1 stays an integer, of up to 25 digits and so beyond 64 bits at times. Kinds 2 and
        // 3 may get a fraction, and only kind 3 gets an exponent.
        if (k >= 2 && pick(2)) {
            s += '.';
            digits(s, 1 + pick(20), false);
        }
        if (k == 3) {
            s += "eE"[pick(2)];
            if (pick(2)) s += "+-"[pick(2)];
            // Up to three digits allow exponents as far as 999, past the range of a double in both
            // directions.
            digits(s, 1 + pick(3), false);
        }
    }

    void text(std::string& s) {
        s += '"';
        unsigned n = pick(12);
        // Pieces are joined blindly, so a high surrogate escape can be followed by a low one and
        // form a valid pair, or stay alone. The raw control characters are there because the
        // lenient reader accepts them inside strings.
        static const char* pieces[] = {
            "a", "Z", " ", "\\\"", "\\\\", "\\/", "\\b", "\\f", "\\n", "\\r", "\\t", "\\u00e9", "\\u0000", "\\u001F",
            "\\uD83D\\uDE00", "\\ud83d", "\\udc00", "\\uD83D\\u0041", "\\u2028", "\xC3\xB1", "\xE2\x82\xAC",
            "\xF0\x9F\x8E\xA7", "\x01", "\x1f", "\t", "\n", "\x7f", "'", "\xE2\x80\xA8", "\\uFFFF", "\\uABCD"};
        for (unsigned i = 0; i < n; ++i) s += pieces[pick(sizeof pieces / sizeof pieces[0])];
        s += '"';
    }

    // One ASCII edit at an ASCII byte, so the text stays valid UTF-8.
    void damage(std::string& s) {
        static const char junk[] = "[]{},:\"\\0123456789.eE+-tfnNI ";
        for (int tries = 0; tries < 8; ++tries) {
            // The position may be one past the end. An insertion then appends, while a replacement
            // or removal does nothing and leaves the document whole.
            std::size_t at = static_cast<std::size_t>(rng_() % (s.size() + 1));
            // An edit at a byte of 0x80 or more could split a multi-byte character, so another
            // position is drawn. After eight such draws the document stays undamaged.
            if (at < s.size() && static_cast<unsigned char>(s[at]) >= 0x80) continue;
            // The minus one leaves out the terminating zero of the literal.
            char c = junk[pick(sizeof junk - 1)];
            switch (pick(3)) {
                case 0: s.insert(s.begin() + static_cast<long>(at), c); break;
                case 1: if (at < s.size()) s[at] = c; break;
                default: if (at < s.size()) s.erase(at, 1); break;
            }
            return;
        }
    }
};

}  // namespace

TEST(PythonJson, LenientReaderAndDocumentFormMatchPython) {
    TempDir tmp;
    std::random_device rd;
    unsigned seed = std::getenv("QV_TEST_SEED") ? unsigned(std::strtoul(std::getenv("QV_TEST_SEED"), nullptr, 10)) : rd();
    SCOPED_TRACE("seed " + std::to_string(seed));
    DocGen gen(seed);
    std::vector<std::string> docs;
    for (int i = 0; i < 20000; ++i) docs.push_back(gen.doc());
    // Deep nesting below Python's own recursion limit.
    docs.push_back(std::string(300, '[') + std::string(300, ']'));
    {
        // The inner block closes the stream, so the file is fully written before Python opens it.
        std::ofstream f(tmp / "docs.txt", std::ios::binary);
        // Hex keeps each document on one line, whatever line breaks and control characters it
        // contains.
        for (const auto& d : docs) f << hex(d) << '\n';
    }
    ASSERT_TRUE(run(python() + " '" + path_utf8(data_dir() / "json_oracle.py") + "' '" + path_utf8(tmp / "docs.txt") +
                    "' '" + path_utf8(tmp / "out.txt") + "'"));
    std::ifstream in(tmp / "out.txt", std::ios::binary);
    std::string line;
    std::size_t i = 0, failures = 0, accepted = 0;
    while (std::getline(in, line) && i < docs.size()) {
        const std::string& d = docs[i++];
        auto v = parse_json_document_lenient(d);
        // The result line covers both questions at once: whether the text is accepted, and the
        // exact bytes of the document form.
        std::string ours = v ? "OK " + hex(json_dumps_indent(*v)) : "ERR";
        if (v) ++accepted;
        if (ours != line && ++failures <= 10)
            ADD_FAILURE() << "document " << hex(d) << "\n ours:   " << ours << "\n Python: " << line;
    }
    // Results are matched to documents by position. If the script stopped early, the loop would
    // end quietly and only this check would show it.
    EXPECT_EQ(i, docs.size());
    EXPECT_EQ(failures, 0u);
    // The generator must exercise both outcomes.
    EXPECT_GT(accepted, docs.size() / 2);
    EXPECT_LT(accepted, docs.size());
}

TEST(PythonJson, SavedDocumentBytesMatchPython) {
    TempDir tmp;
    // The values include floats written with an exponent, the largest unsigned 64-bit integer,
    // empty containers, a control character and U+2028.
    auto v = parse_json_document_lenient(
        R"({"preset": "Pasos ñ", "intensity": 0.75, "eq": [1, -2.5, 1e-05, 1e16], "on": true, "x": null,
            "nested": {"a": [], "b": {}, "c": [{"d": "\u0001\t\u2028"}]}, "big": 18446744073709551615})");
    ASSERT_TRUE(v);
    auto target = tmp / "estado.json";
    ASSERT_FALSE(save_json_file(target, *v));
    // Python is given the compact form and not the text above, so a value lost by the compact
    // writer shows up as a difference as well.
    write_all(tmp / "in.json", json_compact(*v));
    // Line breaks inside strings are escaped by then, so the replacement touches only those of the
    // layout and gives the CR LF ends that save_json_file writes.
    ASSERT_TRUE(run(python() + " -c \"import json,sys; v=json.load(open(sys.argv[1],encoding='utf-8')); "
                               "open(sys.argv[2],'wb').write(json.dumps(v,indent=1,ensure_ascii=False)"
                               ".replace('\\n','\\r\\n').encode('utf-8'))\" '" +
                    path_utf8(tmp / "in.json") + "' '" + path_utf8(tmp / "py.json") + "'"));
    EXPECT_EQ(read_all(target), read_all(tmp / "py.json"));
}

#endif  // !_WIN32

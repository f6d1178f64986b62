// Discovery over a fake system: the browser search order, App Paths values,
// install folders, and which processes use a profile folder.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "discovery.h"

namespace {

// Stands in for the registry, environment, file system and process list, so that discovery can be
// tested with plain maps and sets. A test fills the fields, passes seams() to a search function
// and compares the browser or process ids that come back. Fields may be changed between searches,
// which is how one test moves from one situation to the next. The text helpers for profile folders
// are tested directly, as the process match depends on their exact results.
struct FakeSystem {
    std::map<std::string, std::string> machine_paths, user_paths, env;
    std::set<std::string> files;
    std::vector<ProcessEntry> procs;
    // Command lines by process id; an id without an entry acts as a process whose command line
    // cannot be read.
    std::map<std::uint32_t, std::string> lines;

    // The functions hold a pointer to this object, not a copy: later changes to the fields show
    // through them, and the object must outlive their use.
    DiscoverySystem seams() const {
        DiscoverySystem s;
        s.app_path = [this](bool machine, std::string_view exe) -> std::optional<std::string> {
            const auto& m = machine ? machine_paths : user_paths;
            auto it = m.find(std::string(exe));
            if (it == m.end()) return std::nullopt;
            return it->second;
        };
        s.env = [this](std::string_view n) -> std::optional<std::string> {
            auto it = env.find(std::string(n));
            if (it == env.end()) return std::nullopt;
            return it->second;
        };
        // Paths are compared letter by letter, so the searched code has to build exactly the text
        // listed in files, separators included.
        s.is_file = [this](const std::string& p) { return files.count(p) > 0; };
        s.processes = [this] { return procs; };
        s.command_line = [this](std::uint32_t pid) -> std::optional<std::string> {
            auto it = lines.find(pid);
            if (it == lines.end()) return std::nullopt;
            return it->second;
        };
        return s;
    }
};

TEST(FindBrowser, EveryPlaceOfEdgeBeforeAnyOfChrome) {
    FakeSystem f;
    f.env = {{"ProgramFiles(x86)", "C:\\PF86"}, {"ProgramFiles", "C:\\PF"}, {"LOCALAPPDATA", "C:\\U\\AppData\\Local"}};
    f.machine_paths["chrome.exe"] = "C:\\PF\\Google\\Chrome\\Application\\chrome.exe";
    // Chrome has both an App Paths value and its file, while Edge has only its file in the x86
    // folder, and Edge must still win.
    f.files = {"C:\\PF\\Google\\Chrome\\Application\\chrome.exe", "C:\\PF86\\Microsoft\\Edge\\Application\\msedge.exe"};
    auto b = find_windows_browser(f.seams());
    ASSERT_TRUE(b);
    EXPECT_EQ(b->path, "C:\\PF86\\Microsoft\\Edge\\Application\\msedge.exe");
    EXPECT_EQ(b->exe_name, "msedge.exe");

    // Without Edge: a quoted App Paths value is taken, one naming a missing
    // file is passed over.
    f.files.erase("C:\\PF86\\Microsoft\\Edge\\Application\\msedge.exe");
    f.machine_paths["msedge.exe"] = "C:\\gone\\msedge.exe";
    f.user_paths["chrome.exe"] = "\"C:\\Apps\\chrome.exe\"";
    // With the machine value gone, the user's is reached. Chrome's file under C:\PF is still
    // listed, so the result also shows that App Paths comes before the install folders.
    f.machine_paths.erase("chrome.exe");
    f.files.insert("C:\\Apps\\chrome.exe");
    b = find_windows_browser(f.seams());
    ASSERT_TRUE(b);
    EXPECT_EQ(b->path, "C:\\Apps\\chrome.exe");
    EXPECT_EQ(b->exe_name, "chrome.exe");

    // Opera installed per user, nothing else.
    FakeSystem o;
    o.env = {{"LOCALAPPDATA", "C:\\U\\AppData\\Local"}};
    o.files = {"C:\\U\\AppData\\Local\\Programs\\Opera\\opera.exe"};
    b = find_windows_browser(o.seams());
    ASSERT_TRUE(b);
    EXPECT_EQ(b->exe_name, "opera.exe");
    // The temporary lives until the end of the whole expression, so the pointers inside seams()
    // hold during the search.
    EXPECT_FALSE(find_windows_browser(FakeSystem{}.seams()));
}

TEST(FindBrowser, PathBrowsersInTheirOrder) {
    FakeSystem f;
    f.env = {{"PATH", "/usr/local/bin::/usr/bin"}};
    // Both are in the same folder, so the order of the names decides: google-chrome before
    // brave-browser.
    f.files = {"/usr/bin/brave-browser", "/usr/bin/google-chrome"};
    auto b = find_path_browser(f.seams());
    ASSERT_TRUE(b);
    EXPECT_EQ(b->path, "/usr/bin/google-chrome");
    EXPECT_EQ(b->exe_name, "google-chrome");
    f.files.insert("/usr/local/bin/chromium");
    EXPECT_EQ(find_path_browser(f.seams())->path, "/usr/local/bin/chromium");
    // Empty and relative entries name wherever the program was started from:
    // a browser there is never taken, however early its entry stands.
    FakeSystem r;
    r.env = {{"PATH", ":.:bin:./sub:/opt//:/usr/bin/"}};
    // These are the paths a plain join would form from the bad entries, such as "/chromium" from
    // the empty one and "bin/chromium" from "bin". Each would be found if its entry were not
    // skipped.
    r.files = {"/chromium", "chromium", "./chromium", "bin/chromium", "./sub/chromium", "/usr/bin/brave-browser"};
    EXPECT_EQ(find_path_browser(r.seams())->path, "/usr/bin/brave-browser");
    // The entry is written "/opt//", so the match also needs the trailing slashes dropped before
    // the name is joined on.
    r.files.insert("/opt/google-chrome");
    EXPECT_EQ(find_path_browser(r.seams())->path, "/opt/google-chrome");
    r.env = {{"PATH", "bin:.:"}};
    EXPECT_FALSE(find_path_browser(r.seams()));
}

TEST(ProfileMatch, UserDataDirValuesAndNormalizing) {
    struct Case {
        const char* line;
        const char* value;  // nullptr: none
    } cases[] = {
        {"msedge.exe --user-data-dir=C:\\P\\data\\ventana --no-first-run", "C:\\P\\data\\ventana"},
        {"x --USER-DATA-DIR=\"C:\\P Q\\v\\\" --a", "C:\\P Q\\v\\"},
        {"x \"--user-data-dir=C:\\P Q\\data\\ventana\" --no-first-run", "C:\\P Q\\data\\ventana\""},
        {"x --user-data-dir=  C:\\v  ", "C:\\v"},
        {"x --user-data-dir=\"C:\\unterminated", "C:\\unterminated"},
        {"x --profile-directory=Default", nullptr},
    };
    // A value that opens with a quote runs to the closing quote, or to the end if there is none.
    // An unquoted one keeps the space in "P Q" and stops before the next option, so when the
    // quotes surround the whole argument the closing quote stays in the value.
    for (const auto& c : cases) {
        auto v = user_data_dir_value(c.line);
        if (!c.value) {
            EXPECT_FALSE(v) << c.line;
            continue;
        }
        ASSERT_TRUE(v) << c.line;
        EXPECT_EQ(*v, c.value) << c.line;
    }
    // Outer quotes and trailing backslashes go and slashes turn into backslashes, which makes up
    // for the stray quote left above. Letter case is kept.
    EXPECT_EQ(normalize_path_text("\"\"C:/P Q/data/ventana\\\\\"\""), "C:\\P Q\\data\\ventana");
    EXPECT_EQ(normalize_path_text("C:\\Data\\Ventana"), "C:\\Data\\Ventana");
}

TEST(ProfileMatch, OnlyBrowserProcessesOfThatFolder) {
    const std::string folder = "C:\\QV\\data\\ventana";
    FakeSystem f;
    // Taken from the real list, so the test holds whatever name stands first there.
    const std::string browser = browser_process_names().front();
    std::string upper = browser;
    // toupper is undefined for negative values, hence the step through unsigned char.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    f.procs = {{browser, 10}, {"notepad.exe", 11}, {upper, 12}, {browser, 13}, {browser, 14}, {browser, 15}};
    f.lines = {
        {10, "b --user-data-dir=\"C:\\QV\\data\\ventana\\\" --app=x"},
        {11, "notepad --user-data-dir=C:\\QV\\data\\ventana"},
        {12, "b --type=renderer --user-data-dir=C:/QV/data/ventana --x"},
        {13, "b --user-data-dir=C:\\qv\\data\\ventana"},
        // 14 has no readable command line.
        {15, "b --user-data-dir=C:\\QV\\data\\ventana_chrome"},
    };
    // 10 matches despite quotes and a trailing backslash, 12 despite an upper-case name and
    // forward slashes. 11 is no browser, 13 differs in the case of "qv", 14 has no line, and 15
    // only begins with the folder's name.
    EXPECT_EQ(pids_using_profile(folder, f.seams()), (std::vector<std::uint32_t>{10, 12}));
}

}  // namespace

/*
 * Checks the filter that replaces private paths, user names, network addresses and executable
 * names with fixed markers. Reference vectors from a data file go through redact_diagnostic_text
 * directly, through the kst-redact program and through several threads at once, and each route
 * must give the same expected outputs. The filter's expressions are also compared with their
 * documented patterns on random text. The other tests pin the forms of a home directory, the
 * engine's match limit, the repair of invalid UTF-8 and the size caps. The match limit stays set
 * between calls, so a test that changes it must put it back.
 */
#include <gtest/gtest.h>

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <filesystem>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kst/diagnostics.hpp"
#include "kst/strict_json.hpp"
#include "test_support.hpp"

namespace kst {
namespace {

// One reference case: input filtered with home must give output exactly, and id names the case in
// failure messages. home is optional because filtering without one behaves differently: any Linux
// home is then masked, not just the given one.
struct RedactionVector {
    std::string id;
    std::string input;
    std::optional<std::string> home;
    std::string output;
};

// Reads one JSON object per line. A bad line is reported with ADD_FAILURE and skipped, because
// gtest's fatal assertions need a function that returns void. The calling test still fails, but
// the readable vectors are run.
std::vector<RedactionVector> load_vectors() {
    std::istringstream lines(test::read_file(test::data_file("redaction/vectors.jsonl")));
    std::vector<RedactionVector> vectors;
    std::string line;
    while (std::getline(lines, line)) {
        const auto document = strict_json::parse(line);
        if (!document) {
            ADD_FAILURE() << "unreadable vector line: " << line.substr(0, 80);
            continue;
        }
        auto id = strict_json::string_member(*document, "id");
        auto input = strict_json::string_member(*document, "input");
        auto home = strict_json::nullable_string_member(*document, "home");
        auto output = strict_json::string_member(*document, "output");
        // All four members must be present here, home included, although the tool itself accepts a
        // line that has only an input.
        if (!id || !input || !home || !output) {
            ADD_FAILURE() << "incomplete vector: " << line.substr(0, 80);
            continue;
        }
        vectors.push_back({*id, *input, *home, *output});
    }
    return vectors;
}

TEST(Redaction, EveryReferenceVectorInProcess) {
    const auto vectors = load_vectors();
    // Without this, a shortened or empty data file would let the loop below pass after checking
    // little or nothing.
    ASSERT_GT(vectors.size(), 200u);
    for (const auto& vector : vectors) {
        EXPECT_EQ(redact_diagnostic_text(vector.input, vector.home), vector.output) << vector.id;
    }
}

TEST(Redaction, EveryReferenceVectorThroughTheTool) {
    const auto vectors = load_vectors();
    test::ProcessOptions options;
    options.input = test::read_file(test::data_file("redaction/vectors.jsonl"));
    // The tool gets the same lines that load_vectors parsed and must answer each with one line, so
    // output line n is compared with vector n. A vector skipped while loading would shift that
    // pairing.
    const auto result = test::run_process(test::tool_path("kst-redact"), {"--jsonl"}, options);
    ASSERT_EQ(result.exit_status, 0) << result.err;
    std::istringstream lines(result.out);
    std::string line;
    std::size_t index = 0;
    for (; std::getline(lines, line); ++index) {
        // Has to come before vectors[index] is used, since surplus output lines would read past
        // the end. Too few lines are caught by the comparison of index after the loop.
        ASSERT_LT(index, vectors.size());
        const auto document = strict_json::parse(line);
        ASSERT_TRUE(document) << vectors[index].id;
        EXPECT_EQ(strict_json::string_member(*document, "output"), vectors[index].output) << vectors[index].id;
    }
    EXPECT_EQ(index, vectors.size());
}

TEST(Redaction, ToolFiltersStandardInputWithAndWithoutHome) {
    test::ProcessOptions options;
    // The carriage return comes out as a space while the newline stays. With the home given,
    // everything after it up to the next space is masked, which takes the executable name along.
    options.input = "open /home/ann/panels/Lobby.exe from 192.168.1.20\r\n";
    const auto with_home = test::run_process(test::tool_path("kst-redact"), {"--home", "/home/ann"}, options);
    EXPECT_EQ(with_home.exit_status, 0);
    EXPECT_EQ(with_home.out, "open <HOME>/<REDACTED> from <IP> \n");
    const auto without_home = test::run_process(test::tool_path("kst-redact"), {}, options);
    EXPECT_EQ(without_home.exit_status, 0);
    // Without a home any Linux home is masked like a /Users profile.
    EXPECT_EQ(without_home.out, "open /home/<USER> from <IP> \n");

    // A line that is not JSON gives exit status 2 and an error that counts lines from 1, but the
    // answer to the good line before it must still be written.
    options.input = "{\"input\": \"x\"}\nnot json\n";
    const auto bad_line = test::run_process(test::tool_path("kst-redact"), {"--jsonl"}, options);
    EXPECT_EQ(bad_line.exit_status, 2);
    EXPECT_EQ(bad_line.out, "{\"output\": \"x\"}\n");
    EXPECT_NE(bad_line.err.find("line 2"), std::string::npos);
}

// The filter's own expressions differ from their documented text: \s and \b
// are spelled out for the engine, and the executable pattern avoids rescanning
// runs. On ASCII text every engine agrees on \s and \b, so the documented
// patterns compiled as written must find exactly the same matches.
class DocumentedPattern {
public:
    // The pattern is passed with its length, so the view need not end in a null. If compiling
    // fails, code_ stays null; check compiled() first, because replace would then find no match
    // and return the text unchanged.
    explicit DocumentedPattern(std::string_view pattern) {
        int error = 0;
        PCRE2_SIZE offset = 0;
        code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), PCRE2_UTF, &error, &offset,
                              nullptr);
        // Room for four offset pairs. The documented patterns need two at most, the whole match
        // and group one, so pcre2_match does not return 0 for lack of space and end the loop in
        // replace early.
        data_ = pcre2_match_data_create(4, nullptr);
    }
    ~DocumentedPattern() {
        pcre2_match_data_free(data_);
        pcre2_code_free(code_);
    }
    // The object owns both PCRE2 handles, so a copy would free them a second time.
    DocumentedPattern(const DocumentedPattern&) = delete;
    DocumentedPattern& operator=(const DocumentedPattern&) = delete;
    bool compiled() const { return code_ != nullptr; }

    // Replaces every match from left to right. With keep_group_one the text of group one is
    // written before the replacement, so a Windows path keeps its drive letter: c:\Users\ann
    // becomes c plus :\Users\<USER>.
    std::string replace(std::string_view text, std::string_view replacement, bool keep_group_one) {
        std::string out;
        std::size_t scan = 0;
        // The whole text is passed with a start offset, not a shortened view, so that \b at the
        // start of a search still sees the character before it. No match and engine errors are
        // both negative and end the loop.
        while (pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), scan, 0, data_, nullptr) >
               0) {
            const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data_);
            out.append(text, scan, ovector[0] - scan);
            if (keep_group_one) out.append(text, ovector[2], ovector[3] - ovector[2]);
            out += replacement;
            // Progress relies on each match taking at least one character. The documented patterns
            // all do; one that could match nothing would repeat here forever.
            scan = ovector[1];
        }
        out.append(text, scan);
        return out;
    }

private:
    pcre2_code* code_ = nullptr;
    pcre2_match_data* data_ = nullptr;
};

// Joins up to 24 pieces chosen to form matches and near matches, such as .ex beside .exe, or a
// drive prefix beside a lone colon. Single random characters would seldom build a whole path or
// address. The text can be empty.
std::string random_ascii_text(std::mt19937& random) {
    static const std::vector<std::string> pieces = {
        "a",   "Z",   "_",   "0",   "9",      "f",       "E",           ".",  ".exe",    ".EXE",        ".ex",
        "exe", "\"",  "'",   "/",   "\\",     " ",       "\t",          "\n", "\r",      ":",           "-",
        "::",  "1.2", "12:", "ab:", "<HOME>", "/Users/", "C:\\Users\\", "c:", "x.exe\"", "\"a b\".exe", ",",
    };
    std::uniform_int_distribution<std::size_t> length(0, 24);
    std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
    std::string text;
    for (std::size_t count = length(random); count > 0; --count) text += pieces[pick(random)];
    return text;
}

TEST(Redaction, ExpressionsAgreeWithTheirDocumentedPatternsOnAscii) {
    struct Case {
        const RedactionRegex& regex;
        std::string_view documented;
        std::string_view replacement;
        bool keep_group_one;
    };
    const Case cases[] = {
        {private_home_tail_regex(), R"(<HOME>(?:/[^\s]+)+)", "<HOME>/<REDACTED>", false},
        {unix_user_regex(), R"(/Users/[^/\s]+(?:/[^\s]+)*)", "/Users/<USER>", false},
        {linux_user_regex(), R"(/home/+[^/\s]+(?:/[^\s]+)*)", "/home/<USER>", false},
        {windows_user_regex(), R"((?i)\b([a-z]):\\Users\\[^\\\r\n]+)", ":\\Users\\<USER>", true},
        {mac_regex(), R"((?i)\b(?:[0-9a-f]{2}[:-]){5}[0-9a-f]{2}\b)", "<MAC>", false},
        {ipv4_regex(), R"(\b(?:[0-9]{1,3}\.){3}[0-9]{1,3}\b)", "<IP>", false},
        {ipv6_regex(), R"((?i)\b[0-9a-f]{0,4}(?::[0-9a-f]{0,4}){2,7}\b)", "<IP>", false},
        {executable_regex(), R"((?i)(?:[^\s\"'/\\]+|\"[^\"\r\n]+\")\.exe\b)", "<PANEL.exe>", false},
    };
    // The fixed seed makes a failing text come up again on the next run with the same standard
    // library. All cases draw from this one generator, so adding or moving a case changes the
    // texts of those after it.
    std::mt19937 random(20261216);
    for (const auto& c : cases) {
        ASSERT_TRUE(c.regex.usable()) << c.documented;
        DocumentedPattern reference(c.documented);
        ASSERT_TRUE(reference.compiled()) << c.documented;
        for (int round = 0; round < 3000; ++round) {
            const std::string text = random_ascii_text(random);
            const std::string expected = reference.replace(text, c.replacement, c.keep_group_one);
            // Both overloads must match the reference: the one given a group number keeps that
            // group's text ahead of the replacement, the other replaces the whole match.
            const std::string actual = c.keep_group_one ? regex_replace(text, c.regex, 1, c.replacement)
                                                        : regex_replace(text, c.regex, c.replacement);
            ASSERT_EQ(actual, expected) << c.documented << " on " << text;
        }
    }
}

// Linux homes: the home directory in every form a Linux system or Wine writes
// it, and any /home/<name> when no home is given.
TEST(Redaction, LinuxHomeDirectoriesInEveryForm) {
    struct Case {
        const char* input;
        // An absent home and an empty one count the same: /home/bob/secret becomes /home/<USER>
        // under either, but stays as it is when the home is /home/ann.
        std::optional<std::string> home;
        const char* output;
    };
    const std::string ann = "/home/ann";
    // Extra slashes, at the end of the home or inside the text, do not prevent a match. The masked
    // tail runs to the next white space, so My Documents leaves its second word. No separator is
    // needed after the home: /home/anna/x gives <HOME>a/x, and as no slash follows the marker, the
    // tail stays. Percent escapes are seen through, %61 being the letter a, but an encoded newline
    // ends the match. A home of / is kept as it is, so each slash in a//b becomes a marker.
    const Case cases[] = {
        {"cwd /home/ann", ann, "cwd <HOME>"},
        {"cwd /home/ann", std::string("/home/ann/"), "cwd <HOME>"},
        {"cwd /home/ann/x", std::string("/home/ann//"), "cwd <HOME>/<REDACTED>"},
        {"open /home//ann/x done", ann, "open <HOME>/<REDACTED> done"},
        {"open /home/ann//x done", ann, "open <HOME>/<REDACTED> done"},
        {"Z:\\home\\ann\\Documents\\x.txt", ann, "<HOME>/<REDACTED>"},
        {"z:\\home\\ann\\My Documents", ann, "<HOME>/<REDACTED> Documents"},
        {"z:/home/ann/x.txt", ann, "<HOME>/<REDACTED>"},
        {"at Z:\\home/ann", ann, "at <HOME>"},
        {"\\\\?\\unix\\home\\ann\\x", ann, "<HOME>/<REDACTED>"},
        {"\\\\?\\unix/home/ann/x", ann, "<HOME>/<REDACTED>"},
        {"see file:///home/%61nn/x now", ann, "see file://<HOME>/<REDACTED> now"},
        {"see file:///home/ann/x%2Ey now", ann, "see file://<HOME>/<REDACTED> now"},
        {"file:///home/%61nn%0A/x", ann, "file://<HOME>%0A/x"},
        {"/home/anna/x", ann, "<HOME>a/x"},
        {"/home/bob/x", ann, "/home/bob/x"},
        {"/home/bob/secret", std::nullopt, "/home/<USER>"},
        {"/home/bob/secret", std::string(""), "/home/<USER>"},
        {"open /home//bob/x done", std::nullopt, "open /home/<USER> done"},
        {"file:///home/%62ob/x", std::nullopt, "file:///home/<USER>"},
        {"/home/", std::nullopt, "/home/"},
        {"/Users/ann/x", std::nullopt, "/Users/<USER>"},
        {"a//b", std::string("/"), "a<HOME><HOME>b"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(redact_diagnostic_text(c.input, c.home), c.output) << c.input << " with " << c.home.value_or("none");
    }
}

// A home reached through a link is also found by its real path.
TEST(Redaction, TheRealPathOfALinkedHomeIsMasked) {
    test::TempDir dir;
    std::filesystem::create_directories(dir / "data/users/ann");
    std::filesystem::create_directories(dir / "home");
    // The link and its target share no path text that would identify the home, so the real path
    // can only be found through the file system. That is why real directories are needed here.
    std::filesystem::create_directory_symlink(dir / "data/users/ann", dir / "home/ann");
    const std::string home = (dir / "home/ann").string();
    // Resolved with canonical because the temporary directory may itself lie behind a link.
    const std::string real = std::filesystem::canonical(dir / "data/users/ann").string();
    EXPECT_EQ(redact_diagnostic_text("open " + real + "/x.txt", home), "open <HOME>/<REDACTED>");
    EXPECT_EQ(redact_diagnostic_text("open " + home + "/x.txt", home), "open <HOME>/<REDACTED>");
    EXPECT_EQ(redact_diagnostic_text("Z:" + real + "/x.txt", home), "<HOME>/<REDACTED>");
}

TEST(Redaction, EngineLimitWithholdsTheUnscannedText) {
    const std::string text = "panel started\nopen /Users/ann/Lobby.exe at 10.1.2.3\n";
    // A limit of 1 makes the engine give up, and the output must then carry the withheld marker in
    // place of text it could not scan. The setting lasts beyond the call; 0 restores normal
    // filtering, as the last expectation shows.
    detail::set_redaction_match_limit(1);
    const std::string limited = redact_diagnostic_text(text, std::nullopt);
    detail::set_redaction_match_limit(0);
    EXPECT_EQ(limited.find("ann"), std::string::npos) << limited;
    EXPECT_EQ(limited.find("10.1.2.3"), std::string::npos) << limited;
    EXPECT_NE(limited.find(redaction_withheld_marker), std::string::npos) << limited;
    EXPECT_EQ(redact_diagnostic_text(text, std::nullopt), "panel started\nopen /Users/<USER> at <IP>\n");
}

TEST(Redaction, BytesThatAreNotUtf8BecomeReplacementCharacters) {
    const std::string replacement = "\xEF\xBF\xBD";
    // The number of replacement characters depends on how far a sequence stays valid. E2 82 is a
    // good start cut short and gives one; ED A0 80 already fails at its second byte, so each of
    // its three bytes gives one. The literal is split after \xFF because the escape would
    // otherwise take the b as another hex digit.
    const struct {
        std::string input;
        std::string output;
    } cases[] = {
        {"a\xFF"
         "b",
         "a" + replacement + "b"},
        {"\xC0\xAF/Users/x", replacement + replacement + "/Users/<USER>"},  // overlong slash
        {"\xED\xA0\x80", replacement + replacement + replacement},          // surrogate
        {"\xF4\x90\x80\x80", replacement + replacement + replacement + replacement},
        {"tail \xE2\x82", "tail " + replacement},  // cut sequence: one maximal subpart
    };
    for (const auto& c : cases) EXPECT_EQ(redact_diagnostic_text(c.input, std::nullopt), c.output);

    // The byte cap applies to the repaired text: 20,000 stray bytes become
    // 60,000 bytes of U+FFFD, of which 10,922 characters fit.
    const std::string repaired = redact_diagnostic_text(std::string(20000, '\xFF'), std::nullopt);
    // 10,922 characters of three bytes each are 32,766 bytes, so the cut falls between characters
    // and not inside one.
    EXPECT_EQ(repaired.size(), 32766u);
    // A home directory that is not UTF-8 is ignored, not matched bytewise.
    EXPECT_EQ(redact_diagnostic_text("/tmp/\xFF/x", std::string_view("/tmp/\xFF")), "/tmp/" + replacement + "/x");
}

TEST(Redaction, OneCharacterHomeCannotBreakTheOutputCap) {
    std::string text;
    while (text.size() < redaction_input_byte_limit) text += "a/";
    // Each a becomes a marker, and as the text has no white space, the first marker's tail takes
    // in all the rest.
    const std::string output = redact_diagnostic_text(text, "a");
    EXPECT_EQ(output, "<HOME>/<REDACTED>");
    // With no slashes there is no tail to fold, and every input byte grows into six characters, so
    // only the output cap bounds the result. It is all ASCII, so size() counts characters too.
    const std::string spaced = redact_diagnostic_text(std::string(redaction_input_byte_limit, 'a'), "a");
    EXPECT_EQ(spaced.size(), redaction_output_char_limit);
    EXPECT_EQ(spaced.substr(0, 12), "<HOME><HOME>");
}

TEST(Redaction, ConcurrentCallersGetTheSameResults) {
    const auto vectors = load_vectors();
    std::vector<std::thread> threads;
    std::vector<int> mismatches(4, 0);
    for (std::size_t t = 0; t < mismatches.size(); ++t) {
        threads.emplace_back([&, t] {
            // Thread t takes every fourth index from t on, over two rounds of the vectors. With
            // 201 vectors, index 201 falls to thread 1 and wraps to vector 0, which thread 0
            // filtered as well.
            for (std::size_t i = t; i < vectors.size() * 2; i += mismatches.size()) {
                const auto& vector = vectors[i % vectors.size()];
                // Each thread writes only its own slot, so the counters need no lock; they are
                // read after all threads have been joined.
                if (redact_diagnostic_text(vector.input, vector.home) != vector.output) ++mismatches[t];
            }
        });
    }
    for (auto& thread : threads) thread.join();
    for (int count : mismatches) EXPECT_EQ(count, 0);
}

}  // namespace
}  // namespace kst

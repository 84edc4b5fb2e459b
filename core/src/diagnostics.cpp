#include "kst/diagnostics.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <atomic>
#include <cassert>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "kst/utf8.hpp"

namespace kst {
namespace {

// --- The seven expressions ------------------------------------------------
//
// Each expression is documented in its \s / \b form: \s is Unicode white
// space, \b a Unicode word boundary where word characters are letters, marks,
// decimal digits and connector punctuation. PCRE2's own \s leaves out U+0085
// and its \w leaves out marks but takes in every kind of numeral, so the
// engine forms below spell both out. Where the character on one side of a \b
// is known to be a word character, only the other side needs checking; that
// narrower form also lets the engine skip ahead to plausible match starts
// instead of testing Unicode properties at every position.

// The Unicode White_Space property, as class members.
constexpr std::string_view white_space =
    "\\x{09}-\\x{0D}\\x{20}\\x{85}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}"
    "\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}";

struct EnginePatterns {
    std::string private_home_tail, unix_user, linux_user, windows_user, mac, ipv4, ipv6, executable;
};

EnginePatterns engine_patterns() {
    const std::string ws(white_space);
    const std::string word = "[\\p{L}\\p{M}\\p{Nd}\\p{Pc}]";
    const std::string boundary = "(?:(?<=" + word + ")(?!" + word + ")|(?<!" + word + ")(?=" + word + "))";
    const std::string boundary_before_word = "(?<!" + word + ")";  // \b, next character is a word character
    const std::string boundary_after_word = "(?!" + word + ")";    // \b, previous character is a word character
    const std::string not_name = ws + R"("'/\\)";                  // what an unquoted executable name excludes

    EnginePatterns p;
    // <HOME>(?:/[^\s]+)+
    p.private_home_tail = "<HOME>(?:/[^" + ws + "]+)+";
    // /Users/[^/\s]+(?:/[^\s]+)*
    p.unix_user = "/Users/[^/" + ws + "]+(?:/[^" + ws + "]+)*";
    // /home/+[^/\s]+(?:/[^\s]+)*   (the Linux form; repeated slashes name the same folder)
    p.linux_user = "/home/+[^/" + ws + "]+(?:/[^" + ws + "]+)*";
    // (?i)\b([a-z]):\\Users\\[^\\\r\n]+   (every character (?i)[a-z] matches is a letter)
    p.windows_user = "(?i)" + boundary_before_word + R"(([a-z]):\\Users\\[^\\\r\n]+)";
    // (?i)\b(?:[0-9a-f]{2}[:-]){5}[0-9a-f]{2}\b
    p.mac = "(?i)" + boundary_before_word + "(?:[0-9a-f]{2}[:-]){5}[0-9a-f]{2}" + boundary_after_word;
    // \b(?:[0-9]{1,3}\.){3}[0-9]{1,3}\b
    p.ipv4 = boundary_before_word + R"((?:[0-9]{1,3}\.){3}[0-9]{1,3})" + boundary_after_word;
    // (?i)\b[0-9a-f]{0,4}(?::[0-9a-f]{0,4}){2,7}\b
    // A match starts with a hexadecimal digit or a colon; checking that first
    // is cheap and spares the boundary test almost everywhere.
    p.ipv6 = "(?i)(?=[0-9a-f:])" + boundary + "[0-9a-f]{0,4}(?::[0-9a-f]{0,4}){2,7}" + boundary;
    // (?i)(?:[^\s\"'/\\]+|\"[^\"\r\n]+\")\.exe\b
    // Taken literally, a backtracking engine retries the unquoted run from
    // every position inside it, which is quadratic on a long run without a
    // match. This form only starts an unquoted run where the scan resumes (\G)
    // or where the previous character cannot belong to the run. It finds the
    // same matches: a run that matches from a position inside it also matches
    // from the run's start (same run end, same ".exe" candidates), and
    // leftmost-first takes that earlier start; a quote never starts an
    // unquoted run, so the alternatives still meet in the same order.
    p.executable =
        "(?i)(?:(?:\\G|(?<![^" + not_name + "]))[^" + not_name + "]+|\"[^\"\\r\\n]+\")\\.exe" + boundary_after_word;
    return p;
}

const EnginePatterns& patterns() {
    static const EnginePatterns instance = engine_patterns();
    return instance;
}

RedactionRegex* compile_jit(const std::string& pattern) {
    int error_code = 0;
    PCRE2_SIZE error_offset = 0;
    pcre2_code* code =
        pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                      PCRE2_UTF | PCRE2_UCP | PCRE2_NEVER_BACKSLASH_C, &error_code, &error_offset, nullptr);
    // Only a JIT-compiled expression is usable: matching goes through
    // pcre2_jit_match, which never falls back to the interpreter.
    if (code != nullptr && pcre2_jit_compile(code, PCRE2_JIT_COMPLETE) != 0) {
        pcre2_code_free(code);
        code = nullptr;
    }
    assert(code != nullptr && "constant regex must compile");
    // Lives until the process ends, like the compiled expression it wraps.
    return new RedactionRegex(code);
}

std::atomic<unsigned> match_limit_override{0};

// Per-call scratch state: match data, a JIT stack and the context tying them
// together. Nothing here is shared between threads.
class Matcher {
public:
    explicit Matcher(const pcre2_code* code)
        : data_(pcre2_match_data_create_from_pattern(code, nullptr)),
          context_(pcre2_match_context_create(nullptr)),
          stack_(pcre2_jit_stack_create(32 * 1024, 1024 * 1024, nullptr)) {
        if (context_ != nullptr && stack_ != nullptr) pcre2_jit_stack_assign(context_, nullptr, stack_);
        const unsigned limit = match_limit_override.load(std::memory_order_relaxed);
        if (context_ != nullptr && limit != 0) pcre2_set_match_limit(context_, limit);
    }
    ~Matcher() {
        pcre2_jit_stack_free(stack_);
        pcre2_match_context_free(context_);
        pcre2_match_data_free(data_);
    }
    Matcher(const Matcher&) = delete;
    Matcher& operator=(const Matcher&) = delete;

    bool ready() const { return data_ != nullptr && context_ != nullptr && stack_ != nullptr; }

    // The engine's result: a positive count on a match, PCRE2_ERROR_NOMATCH,
    // or another negative value when the engine gave up.
    int find(const pcre2_code* code, std::string_view text, std::size_t start) {
        return pcre2_jit_match(code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), start, 0, data_, context_);
    }
    std::size_t begin(unsigned group) const { return pcre2_get_ovector_pointer(data_)[2 * group]; }
    std::size_t end(unsigned group) const { return pcre2_get_ovector_pointer(data_)[2 * group + 1]; }

private:
    pcre2_match_data* data_;
    pcre2_match_context* context_;
    pcre2_jit_stack* stack_;
};

// Replaces every match; `group`, when set, is copied in front of `replacement`.
// If the engine stops with an error the text it did not scan is withheld.
std::string replace_matches(std::string_view text, const RedactionRegex& regex, std::optional<unsigned> group,
                            std::string_view replacement) {
    if (!regex.usable()) return std::string(redaction_withheld_marker);
    Matcher matcher(regex.code());
    if (!matcher.ready()) return std::string(redaction_withheld_marker);

    std::string out;
    out.reserve(text.size());
    std::size_t scan = 0;
    while (scan <= text.size()) {
        const int result = matcher.find(regex.code(), text, scan);
        if (result == PCRE2_ERROR_NOMATCH) break;
        if (result < 0) {
            out += redaction_withheld_marker;
            return out;
        }
        const std::size_t begin = matcher.begin(0);
        const std::size_t end = matcher.end(0);
        out.append(text, scan, begin - scan);
        if (group && static_cast<int>(*group) < result && matcher.begin(*group) != PCRE2_UNSET) {
            out.append(text, matcher.begin(*group), matcher.end(*group) - matcher.begin(*group));
        }
        out += replacement;
        scan = end;
        if (begin == end) {
            // An empty match: step over one character so the scan moves on.
            if (scan == text.size()) return out;
            const std::size_t step = decode_utf8_at(text, scan).length;
            out.append(text, scan, step);
            scan += step;
        }
    }
    out.append(text, scan);
    return out;
}

// --- Text helpers ----------------------------------------------------------

// Knuth-Morris-Pratt's table: for each prefix of `needle`, the length of its
// longest proper prefix that is also its suffix.
std::vector<std::size_t> failure_function(std::string_view needle) {
    std::vector<std::size_t> fallback(needle.size(), 0);
    for (std::size_t i = 1, k = 0; i < needle.size(); ++i) {
        while (k > 0 && needle[i] != needle[k]) k = fallback[k - 1];
        if (needle[i] == needle[k]) ++k;
        fallback[i] = k;
    }
    return fallback;
}

// Every non-overlapping occurrence of `needle`, left to right, becomes
// `replacement`. Knuth-Morris-Pratt keeps this linear for any needle.
std::string replace_plain_text(std::string_view text, std::string_view needle, std::string_view replacement) {
    const std::vector<std::size_t> fallback = failure_function(needle);
    std::string out;
    out.reserve(text.size());
    std::size_t copied = 0;
    std::size_t matched = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        while (matched > 0 && text[i] != needle[matched]) matched = fallback[matched - 1];
        if (text[i] == needle[matched]) ++matched;
        if (matched == needle.size()) {
            const std::size_t begin = i + 1 - needle.size();
            out.append(text, copied, begin - copied);
            out += replacement;
            copied = i + 1;
            matched = 0;  // non-overlapping: the next occurrence starts after this one
        }
    }
    out.append(text, copied);
    return out;
}

// --- The home directory in the forms a Linux system writes it --------------

bool is_separator(char c) { return c == '/' || c == '\\'; }
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_alphanumeric(char c) { return is_ascii_letter(c) || (c >= '0' && c <= '9'); }

// Every run of separators (either slash) as one '/', without a trailing one.
std::string normalized_path(std::string_view path) {
    std::string out;
    out.reserve(path.size());
    for (char c : path) {
        if (!is_separator(c)) {
            out.push_back(c);
        } else if (out.empty() || out.back() != '/') {
            out.push_back('/');
        }
    }
    if (out.size() > 1 && out.back() == '/') out.pop_back();
    return out;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The path of every file:// URL percent-decoded, so that an encoded home
// directory is found like a plain one. An escape that would give a control
// character stays as it is; so does a URL whose decoded bytes are not UTF-8.
std::string decode_file_urls(std::string_view text) {
    constexpr std::string_view scheme = "file://";
    std::string out;
    out.reserve(text.size());
    std::size_t copied = 0;
    for (std::size_t at = text.find(scheme); at != std::string_view::npos; at = text.find(scheme, at)) {
        std::size_t end = at + scheme.size();
        while (end < text.size() && static_cast<unsigned char>(text[end]) > 0x20 && text[end] != '\x7f') ++end;
        std::string decoded;
        for (std::size_t i = at; i < end; ++i) {
            int value = -1;
            if (text[i] == '%' && i + 2 < end) {
                const int high = hex_value(text[i + 1]);
                const int low = hex_value(text[i + 2]);
                if (high >= 0 && low >= 0) value = high * 16 + low;
            }
            if (value >= 0x20 && value != 0x7f) {
                decoded.push_back(static_cast<char>(value));
                i += 2;
            } else {
                decoded.push_back(text[i]);
            }
        }
        out.append(text, copied, at - copied);
        if (valid_utf8(decoded)) {
            out += decoded;
        } else {
            out.append(text, at, end - at);
        }
        copied = end;
        at = end;
    }
    out.append(text, copied);
    return out;
}

// Replaces the absolute home directory `home` (normalized) wherever the text
// names it with any number of either slash between its components, also in
// its Wine forms: behind a drive letter (Z:\home\ann, any letter case) or
// behind \\?\unix. Matching runs on a view of the text in which every
// run of separators is one '/', with Knuth-Morris-Pratt: linear for any home.
// A Wine form's next backslash becomes '/', so that the path tail after it
// is removed like any other tail of the home.
std::string replace_home_forms(std::string_view text, std::string_view home) {
    struct ViewCharacter {
        std::size_t first;  // first and last byte of the text it stands for
        std::size_t last;
    };
    std::string view;
    std::vector<ViewCharacter> origin;
    view.reserve(text.size());
    origin.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (is_separator(text[i]) && !view.empty() && view.back() == '/') {
            origin.back().last = i;
            continue;
        }
        view.push_back(is_separator(text[i]) ? '/' : text[i]);
        origin.push_back({i, i});
    }

    const std::vector<std::size_t> fallback = failure_function(home);
    constexpr std::string_view unix_root = "\\\\?\\unix";
    std::string out;
    out.reserve(text.size());
    std::size_t copied = 0;
    std::size_t matched = 0;
    for (std::size_t v = 0; v < view.size(); ++v) {
        while (matched > 0 && view[v] != home[matched]) matched = fallback[matched - 1];
        if (view[v] == home[matched]) ++matched;
        if (matched != home.size()) continue;
        matched = 0;
        const ViewCharacter lead = origin[v + 1 - home.size()];
        const std::size_t end = origin[v].last + 1;
        // The match starts with a run of separators: only its last one
        // belongs to the path, unless a Wine prefix comes before the run.
        std::size_t start = lead.last;
        bool wine = false;
        if (lead.first >= 2 && text[lead.first - 1] == ':' && is_ascii_letter(text[lead.first - 2]) &&
            (lead.first == 2 || !is_ascii_alphanumeric(text[lead.first - 3]))) {
            start = lead.first - 2;
            wine = true;
        } else if (text.substr(0, lead.first).ends_with(unix_root)) {
            start = lead.first - unix_root.size();
            wine = true;
        }
        if (start < copied) continue;
        wine = wine || text.substr(start, end - start).find('\\') != std::string_view::npos;
        out.append(text, copied, start - copied);
        out += "<HOME>";
        copied = end;
        if (wine && end < text.size() && text[end] == '\\') {
            out += '/';
            copied = end + 1;
        }
    }
    out.append(text, copied);
    return out;
}

// The home directory's other spellings: without a trailing slash, with the
// slashes doubled or turned, in Wine's forms, and through its real path
// when the home is reached through a link. Only an absolute home has them.
std::string replace_other_home_forms(std::string text, std::string_view home) {
    if (home.empty() || home.front() != '/') return text;
    const std::string normalized = normalized_path(home);
    if (normalized.size() < 2) return text;  // the root alone names no home
    text = replace_home_forms(text, normalized);
    const std::string home_text(home);
    if (char* resolved = ::realpath(home_text.c_str(), nullptr)) {
        const std::string real = normalized_path(resolved);
        std::free(resolved);
        if (real != normalized && real.size() > 1 && valid_utf8(real)) text = replace_home_forms(text, real);
    }
    return text;
}

}  // namespace

const RedactionRegex& private_home_tail_regex() {
    static const RedactionRegex* const regex = compile_jit(patterns().private_home_tail);
    return *regex;
}
const RedactionRegex& unix_user_regex() {
    static const RedactionRegex* const regex = compile_jit(patterns().unix_user);
    return *regex;
}
const RedactionRegex& linux_user_regex() {
    static const RedactionRegex* const regex = compile_jit(patterns().linux_user);
    return *regex;
}
const RedactionRegex& windows_user_regex() {
    static const RedactionRegex* const regex = compile_jit(patterns().windows_user);
    return *regex;
}
const RedactionRegex& mac_regex() {
    static const RedactionRegex* const regex = compile_jit(patterns().mac);
    return *regex;
}
const RedactionRegex& ipv4_regex() {
    static const RedactionRegex* const regex = compile_jit(patterns().ipv4);
    return *regex;
}
const RedactionRegex& ipv6_regex() {
    static const RedactionRegex* const regex = compile_jit(patterns().ipv6);
    return *regex;
}
const RedactionRegex& executable_regex() {
    static const RedactionRegex* const regex = compile_jit(patterns().executable);
    return *regex;
}

std::string regex_replace(std::string_view text, const RedactionRegex& regex, std::string_view replacement) {
    return replace_matches(text, regex, std::nullopt, replacement);
}

std::string regex_replace(std::string_view text, const RedactionRegex& regex, unsigned group,
                          std::string_view replacement) {
    return replace_matches(text, regex, group, replacement);
}

std::string redact_diagnostic_text(std::string_view text, std::optional<std::string_view> home_directory) {
    std::string result = repaired_utf8(text, redaction_input_byte_limit);
    for (char& c : result) {
        if (c == '\0' || c == '\r') c = ' ';
    }
    result = decode_file_urls(result);
    const bool home_given = home_directory && !home_directory->empty() && valid_utf8(*home_directory);
    if (home_given) {
        // The forms first: the plain pass would take the path out of a Wine form.
        result = replace_other_home_forms(std::move(result), *home_directory);
        result = replace_plain_text(result, *home_directory, "<HOME>");
    }
    result = regex_replace(result, private_home_tail_regex(), "<HOME>/<REDACTED>");
    result = regex_replace(result, unix_user_regex(), "/Users/<USER>");
    // Without a home directory any Linux home is masked like a /Users profile.
    if (!home_given) result = regex_replace(result, linux_user_regex(), "/home/<USER>");
    result = regex_replace(result, windows_user_regex(), 1, ":\\Users\\<USER>");
    result = regex_replace(result, mac_regex(), "<MAC>");
    result = regex_replace(result, ipv4_regex(), "<IP>");
    result = regex_replace(result, ipv6_regex(), "<IP>");
    result = regex_replace(result, executable_regex(), "<PANEL.exe>");
    truncate_to_scalars(result, redaction_output_char_limit);
    return result;
}

namespace detail {
void set_redaction_match_limit(unsigned limit) { match_limit_override.store(limit, std::memory_order_relaxed); }
}  // namespace detail

}  // namespace kst

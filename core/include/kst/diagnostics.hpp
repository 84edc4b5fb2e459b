#pragma once

// The privacy filter for diagnostic text: removes the user's home directory and
// everything below it, user-profile paths, hardware and network addresses and
// Windows executable names, and bounds the size of the text. A pure function
// that never fails; callable from any thread.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

struct pcre2_real_code_8;

namespace kst {

// Input is cut to this many UTF-8 bytes (on a character boundary) before filtering.
inline constexpr std::size_t redaction_input_byte_limit = 32768;
// Output keeps at most this many Unicode scalar values.
inline constexpr std::size_t redaction_output_char_limit = 16384;

// Stands in for text the filter could not scan (the engine hit a resource
// limit): whatever was not scanned is withheld rather than passed on.
inline constexpr std::string_view redaction_withheld_marker = "<REDACTED>";

// `text` may hold any bytes: sequences that are not UTF-8 become U+FFFD before
// filtering. A `home_directory` that is absent, empty or not UTF-8 is ignored.
std::string redact_diagnostic_text(std::string_view text, std::optional<std::string_view> home_directory);

// One of the filter's compiled expressions. Compiled once per process on first
// use (thread-safely) and then only read; matching always runs through the JIT
// compiler, never through the backtracking interpreter.
class RedactionRegex {
public:
    RedactionRegex(const RedactionRegex&) = delete;
    RedactionRegex& operator=(const RedactionRegex&) = delete;

    // False only if the constant pattern failed to compile or to be
    // JIT-compiled; every replacement with such an expression withholds the text.
    bool usable() const { return code_ != nullptr; }

    // The engine's compiled form; only the filter's own source uses it.
    explicit RedactionRegex(pcre2_real_code_8* code) : code_(code) {}
    pcre2_real_code_8* code() const { return code_; }

private:
    pcre2_real_code_8* code_;
};

const RedactionRegex& private_home_tail_regex();  // <HOME> followed by a path tail
const RedactionRegex& unix_user_regex();          // /Users/<name>/...
const RedactionRegex& linux_user_regex();         // /home/<name>/...
const RedactionRegex& windows_user_regex();       // C:\Users\<name> (group 1: the drive letter)
const RedactionRegex& mac_regex();                // six hexadecimal pairs
const RedactionRegex& ipv4_regex();
const RedactionRegex& ipv6_regex();        // also clock times such as 12:34:56
const RedactionRegex& executable_regex();  // names ending in .exe

// Replaces every non-overlapping match, scanning left to right, by the literal
// `replacement`. `text` must be valid UTF-8 (redact_diagnostic_text guarantees it).
std::string regex_replace(std::string_view text, const RedactionRegex& regex, std::string_view replacement);

// The same, but each match becomes the text of capturing group `group` followed
// by the literal `replacement`.
std::string regex_replace(std::string_view text, const RedactionRegex& regex, unsigned group,
                          std::string_view replacement);

namespace detail {
// Test seam: caps the engine's match effort (0 restores the default) so tests
// can drive the resource-limit path and see that it fails closed.
void set_redaction_match_limit(unsigned limit);
}  // namespace detail

}  // namespace kst

// Time of redact_diagnostic_text on inputs built to make a backtracking
// matcher rescan (goal: every one under 20 ms) and on 32 KiB of ordinary
// launcher and Wine log text (goal: under 2 ms). bench/redact.sh summarises.

#include <benchmark/benchmark.h>

#include <optional>
#include <string>

#include "kst/diagnostics.hpp"

namespace {

constexpr std::size_t cap = kst::redaction_input_byte_limit;

// Appends whole pieces only, so no piece is cut and the result may fall short of size: with size
// 10 a four-byte piece gives 8 bytes. The piece must not be empty, or the loop would never end.
std::string repeat_to_cap(const std::string& piece, std::size_t size = cap) {
    std::string text;
    text.reserve(size + piece.size());
    while (text.size() + piece.size() <= size) text += piece;
    return text;
}

// Fills exactly cap bytes: for ".ex" that is cap - 3 letters and then the ending. An ending longer
// than cap would wrap the unsigned subtraction.
std::string run_then(const std::string& ending) { return std::string(cap - ending.size(), 'a') + ending; }

std::string ordinary_log() {
    const std::string lines =
        "2026-12-16 09:41:07 kstctl prepare: verifying runtime manifest harlune.kestrune.runtime.v2\n"
        "2026-12-16 09:41:08 staged /home/ann/.local/share/Kestrune/prefix/drive_c/HarlunePanels/"
        "3f0a9c1d2b4e5f60718293a4b5c6d7e8f90112233445566778899aabbccddeeff/panel.exe\n"
        "0024:err:module:import_dll Library MFC42.DLL (which is needed by L\"C:\\\\HarlunePanels\\\\Lobby "
        "Panel.exe\") not found\n"
        "0024:fixme:winsock:WS_setsockopt connecting to 192.168.10.25:49152 from fe80::1c2d:3e4f:5a6b:7c8d\n"
        "panel reported adapter 00:1A:2b:3C:4d:5E on C:\\Users\\ann\\AppData\\Roaming\\RTI\\settings.ini\n"
        "Opened /Users/ann/Documents/Kitchen.exe at 12:34:56; exit status 0, elapsed 1843 ms\n";
    return repeat_to_cap(lines);
}

// Text and home are built before the loop starts the timer, so building them is not measured.
void redact(benchmark::State& state, const std::string& text, std::optional<std::string> home) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(kst::redact_diagnostic_text(text, home));
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

}  // namespace

// The home occurs in the staged path, while /Users/ann in the last log line lies outside it.
BENCHMARK_CAPTURE(redact, ordinary_log_32k, ordinary_log(), std::string("/home/ann"))->Unit(benchmark::kMillisecond);

// Adversarial inputs.
BENCHMARK_CAPTURE(redact, adversarial_run_then_dot_ex, run_then(".ex"), std::nullopt)->Unit(benchmark::kMillisecond);
// Here the extension is complete, but one more letter follows it at the very end.
BENCHMARK_CAPTURE(redact, adversarial_run_then_dot_exea, run_then(".exea"), std::nullopt)
    ->Unit(benchmark::kMillisecond);
// A near miss every four bytes instead of one at the end.
BENCHMARK_CAPTURE(redact, adversarial_dot_ex_repeated, repeat_to_cap("a.ex"), std::nullopt)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(redact, adversarial_quotes_only, std::string(cap, '"'), std::nullopt)->Unit(benchmark::kMillisecond);
// One opening quote with no partner before the end of the text.
BENCHMARK_CAPTURE(redact, adversarial_unclosed_quote, "\"" + std::string(cap - 1, 'a'), std::nullopt)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(redact, adversarial_quoted_words, repeat_to_cap("\"a b\".ex"), std::nullopt)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(redact, adversarial_hex_colon_run, repeat_to_cap("ab:"), std::nullopt)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(redact, adversarial_colons_only, std::string(cap, ':'), std::nullopt)->Unit(benchmark::kMillisecond);
// Six full pairs, then a letter that is no hex digit and touches the next group.
BENCHMARK_CAPTURE(redact, adversarial_hex_pairs_then_letter, repeat_to_cap("00:11:22:33:44:55g"), std::nullopt)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(redact, adversarial_dotted_digits, repeat_to_cap("1."), std::nullopt)->Unit(benchmark::kMillisecond);
// Pieces join as /Users//Users/, leaving the place of the user name empty.
BENCHMARK_CAPTURE(redact, adversarial_user_prefixes, repeat_to_cap("/Users/"), std::nullopt)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(redact, adversarial_windows_prefixes, repeat_to_cap("C:\\Users\\"), std::nullopt)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(redact, adversarial_home_tails, repeat_to_cap("<HOME>/"), std::nullopt)
    ->Unit(benchmark::kMillisecond);
// A one-character home directory makes the text six times longer before the
// patterns run.
BENCHMARK_CAPTURE(redact, adversarial_short_home_growth, run_then(".ex"), std::string("a"))
    ->Unit(benchmark::kMillisecond);
// If each a grows to six characters, a two-byte piece becomes seven.
BENCHMARK_CAPTURE(redact, adversarial_short_home_paths, repeat_to_cap("a/"), std::string("a"))
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(redact, adversarial_short_home_quotes, repeat_to_cap("\"a"), std::string("a"))
    ->Unit(benchmark::kMillisecond);
// The home is 4097 bytes and ends in a c that the text lacks, so a comparison can agree for 4096
// bytes and still fail.
BENCHMARK_CAPTURE(redact, adversarial_long_home, repeat_to_cap("ab"), repeat_to_cap("ab", 4096) + "c")
    ->Unit(benchmark::kMillisecond);
// Linux homes: a short absolute home in its Wine form, separator runs that
// almost spell the home, /home prefixes without a home, and file URLs.
BENCHMARK_CAPTURE(redact, adversarial_short_linux_home_forms, repeat_to_cap("Z:\\a"), std::string("/a"))
    ->Unit(benchmark::kMillisecond);
// Each piece doubles the separator and then has a backslash where the second n of ann would stand.
BENCHMARK_CAPTURE(redact, adversarial_linux_home_near_misses, repeat_to_cap("/home//an\\"), std::string("/home/ann"))
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(redact, adversarial_linux_user_prefixes, repeat_to_cap("/home/"), std::nullopt)
    ->Unit(benchmark::kMillisecond);
// %61 is a percent-encoded a, so no third slash follows the two after the colon.
BENCHMARK_CAPTURE(redact, adversarial_file_urls, repeat_to_cap("file://%61"), std::nullopt)
    ->Unit(benchmark::kMillisecond);
// Each piece is one three-byte UTF-8 character, none of its bytes ASCII.
BENCHMARK_CAPTURE(redact, adversarial_multibyte_run, repeat_to_cap("\xE9\x9D\xA2") + ".ex", std::nullopt)
    ->Unit(benchmark::kMillisecond);

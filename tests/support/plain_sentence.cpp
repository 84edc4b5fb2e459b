/*
 * Gathers the reasons a text is not plain as short phrases, in a fixed order, and an empty list
 * means it passed. A label is first reduced to the text people see, then given a period and run
 * through the sentence check, so both kinds of text share one set of rules.
 */
#include "plain_sentence.hpp"

#include <cctype>

namespace kst::test {

std::vector<std::string> plain_sentence_faults(std::string_view sentence,
                                               const std::vector<std::string_view>& allowed) {
    // Returns at once because front and back below need at least one character.
    if (sentence.empty()) return {"it is empty"};
    std::vector<std::string> faults;
    if (sentence.back() != '.') faults.emplace_back("it does not end with a period");
    if (!std::isupper(static_cast<unsigned char>(sentence.front()))) {
        faults.emplace_back("it does not begin with a capital letter");
    }
    if (sentence.find('/') != std::string_view::npos) faults.emplace_back("it contains a slash");
    if (sentence.find(':') != std::string_view::npos) faults.emplace_back("it contains a colon");
    std::string stripped(sentence);
    for (std::string_view term : allowed) {
        // Searching again from the start after each cut removes repeats of a term too. "Version
        // 1.0 needs a 32-bit host." loses both default terms, leaves no digit and passes; "Version
        // 1.1" keeps its digits and is a fault.
        for (auto at = stripped.find(term); at != std::string::npos; at = stripped.find(term)) {
            stripped.erase(at, term.size());
        }
    }
    for (char c : stripped) {
        if (std::isdigit(static_cast<unsigned char>(c))) {
            faults.emplace_back("it contains a number");
            break;
        }
    }
    return faults;
}

std::vector<std::string> plain_label_faults(std::string_view label, const std::vector<std::string_view>& allowed) {
    std::string unmarked;
    for (std::size_t at = 0; at < label.size(); ++at) {
        // "&&" is a literal ampersand; a single "&" marks the next letter.
        if (label[at] == '&' && at + 1 < label.size() && label[at + 1] == '&') {
            unmarked += '&';
            ++at;
        } else if (label[at] != '&') {
            unmarked += label[at];
        }
    }
    if (unmarked.empty()) return {"it is empty"};
    // Has to come before the period is added: "Done." would otherwise turn into "Done.." and pass.
    if (unmarked.back() == '.') return {"it ends with a period"};
    // Held to the sentence rules as if it ended like one.
    return plain_sentence_faults(unmarked + '.', allowed);
}

}  // namespace kst::test

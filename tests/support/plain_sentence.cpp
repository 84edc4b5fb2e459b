#include "plain_sentence.hpp"

#include <cctype>

namespace kst::test {

std::vector<std::string> plain_sentence_faults(std::string_view sentence,
                                               const std::vector<std::string_view>& allowed) {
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

}  // namespace kst::test

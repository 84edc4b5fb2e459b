#pragma once

// The rules for a sentence people read, whichever program shows it: the
// service writes its sentences into answers as they stand and the
// application shows them, so none may carry a path, a colon or a number
// beyond the product facts each program names.

#include <string>
#include <string_view>
#include <vector>

namespace kst::test {

// What keeps `sentence` from being plain, one line per fault; empty when it
// is plain. `allowed` lists the terms whose digits do not count: by default
// the numbers every program may say, the product version and the kind of
// Windows program a panel is.
std::vector<std::string> plain_sentence_faults(std::string_view sentence,
                                               const std::vector<std::string_view>& allowed = {"Version 1.0",
                                                                                               "32-bit"});

// What keeps `label` (a title, a button, a menu entry, a name read aloud) from
// being plain: the rules for sentences, except that a label ends without a
// period and its mnemonic marks (&) do not count.
std::vector<std::string> plain_label_faults(std::string_view label,
                                            const std::vector<std::string_view>& allowed = {"Version 1.0", "32-bit"});

}  // namespace kst::test

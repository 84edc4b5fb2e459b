#pragma once

// The identity policy panels are judged by: what the service's inspection
// answers carry as "policy_version", and what trust decisions are bound to.

#include <string_view>

namespace kst::contract {

std::string_view identity_policy_name();

}  // namespace kst::contract

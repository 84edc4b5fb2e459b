/*
 * Forwards the policy name defined by the core's inspection header, keeping one definition.
 */
#include "kst/contract/identity_policy.hpp"

#include "kst/panel_inspection.hpp"

namespace kst::contract {

std::string_view identity_policy_name() { return kst::identity_policy_name; }

}  // namespace kst::contract

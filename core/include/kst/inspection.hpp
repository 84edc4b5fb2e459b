#pragma once

// Panel inspection and the identity policy "rti-virtual-panel-v1": decides,
// without executing or modifying a file, whether it is an acceptable panel.
// The whole interface: the inspection record, reading a panel, the policy's
// rules and the record's JSON forms.

#include "kst/identity_policy.hpp"
#include "kst/inspection_json.hpp"
#include "kst/panel_inspection.hpp"
#include "kst/panel_reading.hpp"

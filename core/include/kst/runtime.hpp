#pragma once

// The managed Wine runtime, all of it: its release manifest and the policy a
// manifest meets, the walk and digest of a runtime tree, the pinned files,
// verification of a tree against its manifest and the record that spares
// re-reading unchanged files, and the release side that describes a tree as
// a manifest.

#include "kst/runtime_description.hpp"
#include "kst/runtime_manifest.hpp"
#include "kst/runtime_pinned_files.hpp"
#include "kst/runtime_tree.hpp"
#include "kst/runtime_verification.hpp"
#include "kst/runtime_verification_record.hpp"

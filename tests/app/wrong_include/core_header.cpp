// Deliberately wrong: the application reaches the core only through the bridge.
#include "kst/file_util.hpp"

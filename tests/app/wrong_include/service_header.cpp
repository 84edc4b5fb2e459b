// Deliberately wrong: the application reaches the service only as a child process.
#include "kst/ctl/paths.hpp"

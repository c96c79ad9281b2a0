#pragma once
// The process-wide debug log "Kelvarine.log" in the user's documents folder.
// Nothing writes to it in ordinary operation; the first call opens it for
// appending and starts a session with "*** Begin debug session ***".
#include <ostream>

std::ostream& openDebugLog();

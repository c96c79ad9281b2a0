/*
 * Opens one shared append stream on the first call; call_once makes other threads calling at that
 * moment wait until the session header is written.
 */
#include "platform/debug_log.h"

#include "platform/files.h"
#include "platform/folders.h"
#include "platform/paths.h"

#include <mutex>

std::ostream& openDebugLog()
{
    static std::once_flag opened;
    static std::unique_ptr<std::fstream> log;
    std::call_once(opened, [] {
        log = openFileStream(joinPath(getDocumentsFolder(), "Kelvarine.log"), std::ios::out | std::ios::app);
        *log << std::endl;
        *log << "*** Begin debug session ***" << std::endl;
    });
    return *log;
}

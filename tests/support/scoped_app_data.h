#pragma once
// Points the application-data folder (and with it the registry store) at a
// fresh temporary folder for one scope, so each test starts from an empty
// registry. Restores the previous folder afterwards.
#include <cstdlib>
#include <string>

#include "support/temp_folder.h"

namespace testsupport {

class ScopedAppDataFolder {
public:
    ScopedAppDataFolder() {
        if (const char* old = std::getenv("QX_APPDATA_DIR"))
            saved_ = old, hadValue_ = true;
        ::setenv("QX_APPDATA_DIR", folder_.path().c_str(), 1);
    }
    ~ScopedAppDataFolder() {
        if (hadValue_)
            ::setenv("QX_APPDATA_DIR", saved_.c_str(), 1);
        else
            ::unsetenv("QX_APPDATA_DIR");
    }
    ScopedAppDataFolder(const ScopedAppDataFolder&) = delete;
    ScopedAppDataFolder& operator=(const ScopedAppDataFolder&) = delete;

    std::string path() const { return folder_.path().string(); }

private:
    TempFolder folder_;
    std::string saved_;
    bool hadValue_ = false;
};

}  // namespace testsupport

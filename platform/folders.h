#pragma once
// The user's folders. On Linux they follow the XDG base directories; both can be
// redirected by environment variables (tests point them into a scratch home):
//   application data: $QX_APPDATA_DIR, else $XDG_CONFIG_HOME, else ~/.config
//   documents:        $QX_DOCUMENTS_DIR, else the XDG documents folder
//                     ($XDG_DOCUMENTS_DIR or user-dirs.dirs), else ~/Documents
// Results carry no trailing separator. The queries never fail: without any home
// they fall back to "/tmp".
#include <string>
#include <string_view>

std::string getAppDataFolder();
std::string getDocumentsFolder();

// <app data>/Kelvarine/<subFolder>/ ; not created here.
std::string getMakerDataFolder(std::string_view subFolder);

// <documents>/Kelvarine/Presets/<productFolder>/ ; not created here.
std::string getDefaultPresetFolder(std::string_view productFolder);

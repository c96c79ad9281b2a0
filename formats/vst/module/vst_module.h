#pragma once
// Pieces of the module entry that tests reach besides the exports.
#include <cstdint>
#include <string>

// "VST" + the VST 2 unique id + the first nine bytes of the name, as the 32
// hex digits of the class id under which VST 3 hosts know a VST 2 plug-in.
std::string makeVst2CompatibleUid(std::uint32_t uniqueId, const std::string& name);
// The one line of JSON the compatibility class writes.
std::string compatibilityJson();
std::int32_t vstModuleEntryCount();

#pragma once
// The loaded module (shared library or program) that holds this code.
#include <string>

// A dlopen-style handle; null stands for the process's main program.
using ModuleHandle = void*;

// The module holding this code: the shared library it was linked into, or the
// main program's handle when it was linked into the program itself.
ModuleHandle ownModuleHandle();

// The module's full file path; null gives the program's executable. "" when unknown.
std::string getModulePath(ModuleHandle module);

// Loads the own module once more by its path so it stays loaded after its host
// releases it. When pinned is given, it receives the handle that balances the
// pin (hand it to releaseModule). A module that is the main program is pinned
// by nature.
bool pinOwnModule(ModuleHandle* pinned = nullptr);

// Drops one reference taken by pinOwnModule.
void releaseModule(ModuleHandle module);

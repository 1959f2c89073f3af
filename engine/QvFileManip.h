// Folder routines over the OS layer.
#pragma once

#include <string>

// True when Dir names an existing folder, links followed. A folder we may not look at (access
// denied, name too long) still counts as existing; only "not found or unreachable" answers no,
// and so does a link that cannot be followed or opened.
bool DirExists(const std::string& Dir);

// Creates Dir with every missing parent, outermost first; never raises an error. Levels are
// split at the folder separator only. A relative text is created below the current folder.
bool MakeDirs(const std::string& Dir);

// A folder text that is not empty gets a trailing separator, so a name can be appended to it.
void NormaliseFolder(std::string& Folder);

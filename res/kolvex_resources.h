// Identifiers of the program's resources, shared by the resource script and the C++ code that
// loads them.
#pragma once

// The main icon: the first icon group, which Explorer and the taskbar show for kolvex.exe.
#define KOLVEX_MAIN_ICON 1

// The window is a module of its own, loaded by the program only when there is a display to show
// it on: a server's install then needs no window toolkit, and a scheduled run loads none.
#pragma once

// The module's file, and where the program looks for it: fixed places beside the program's own
// file, first as installed (bin/ and lib/kolvex/ under one prefix), then as built.
inline constexpr char kWindowModuleFile[] = "kolvex-window.so";
inline constexpr const char* kWindowModuleDirs[] = {"../lib/kolvex/", ""};

// Its one entry point: runs the program with its window and returns the exit status. It is
// given the command line exactly as the program was.
inline constexpr char kWindowEntryName[] = "kolvex_window_main";
using WindowEntry = int (*)(int argc, char* argv[]);

// What "kolvex --help" prints. The man page (res/kolvex.1) says the same at more length, and on
// Windows the readme (res/README-windows.txt.in); keep them in step. Windows reads its command
// line by a rule of its own, so how an empty argument counts and the examples differ there
// (kWindowsUsage). The switches' lines are the switch table's (Switches.cpp).
#pragma once

#include <string>

#include "Switches.h"

// The synopsis and description shared by both platforms. It ends mid-sentence at "Parameters, by
// place ", and the platform's parameter block continues it with its opening "(", so the pieces
// must be joined in this order.
inline constexpr char kUsageStart[] = R"(Usage: kolvex SOURCE DESTINATION DAYS EXTENSIONS [SWITCH]...
       kolvex /job:FILE [SWITCH]...
       kolvex /undo:RECORD [/run:START-TIME] [/list | /log] [/trash]
       kolvex --help | -h | /?
       kolvex --version

Moves, copies or deletes the files under SOURCE whose last modification is older (or newer)
than DAYS days, recreating their sub-folders under DESTINATION. Folders are never removed.
Without /auto it opens its window with the fields filled in from the parameters.

Parameters, by place )";

// On POSIX an argument "" still counts as a parameter, so an empty DESTINATION means delete just
// as /d does. Parameters 3 on come from kUsageMiddle.
inline constexpr char kPosixParameters[] = R"((a missing one reads as empty; "" keeps its place):
  1  SOURCE       the folder tree to sweep
  2  DESTINATION  where the files go; exactly /d, or "", deletes them instead
)";

// Under the Windows rule an empty "" argument vanishes and the parameters after it shift left. An
// empty DESTINATION therefore cannot be written, which is why only /d means delete here.
inline constexpr char kWindowsParameters[] = R"((a missing one reads as empty; "" is no parameter
at all, so the ones after it move up a place; a backslash is an ordinary character):
  1  SOURCE       the folder tree to sweep
  2  DESTINATION  where the files go; exactly /d deletes them instead
)";

// Parameters 3 to 5 and the switch grammar, shared by both platforms. For example, DAYS "-30"
// selects files newer than 30 days, and "12h" selects files older than exactly twelve hours. The
// block ends at the "Switches:" heading, which SwitchUsage's lines must follow directly.
inline constexpr char kUsageMiddle[] = R"(  3  DAYS         age in days; a - anywhere selects files newer than that, otherwise older.
                  With a unit, s, m, h, d or w (90m, 12h, 2w), an exact age from now
  4  EXTENSIONS   such as "*.log;*.txt"; empty, or containing *.*, selects every file
  5 and on        switches, any number of them, in any order: /name, or /name:value for a
                  switch with a value (only the first colon ends the name; quote a value
                  with blanks); names in any letter case. Any other text there (even
                  blanks), a value a switch cannot take, or a switch with a value given
                  twice is a parameter error (exit status 2)

Switches:
)";

// Windows has no manual pages: there the readme beside the program says more.
inline constexpr char kPosixLogReasons[] = "see the manual page for its reasons";
// Passed to SwitchUsage as its reasons argument. Per Switches.h, that text is what the table's
// "@REASONS@" placeholder stands for, so each platform's usage points at its own source.
inline constexpr char kWindowsLogReasons[] = "README.txt beside the program gives its reasons";

// The text that follows the switch lines: the rule for a repeated switch, job files, /undo:, the
// list and record formats, and the exit statuses. It closes with the "Examples:" heading, so the
// platform's examples come next.
inline constexpr char kUsageSwitchesEnd[] = R"(A switch without a value given twice counts once; given a value, it is a bad value.

A job file (/job:FILE, only as parameter 1) holds parameters 1 to 4 and then switches, one
parameter a line as it would be given, without quotes; lines starting with # are passed
over. Switches after it add to the job's, and one with a value replaces the job's. Run as
root, the file and every folder above it must be root's and writable by no one else (on
Linux).

/undo:RECORD (only as parameter 1) takes back a run that /log recorded, newest action
first: the last complete run in the file, or the one whose start line has START-TIME
(/run:). Moves go back, copies go, what /trash put in the trash comes back; a plain delete
cannot be undone. Nothing is overwritten, and a file changed since the run stays. Run as
root, the record must be root's alone, as a job file.

The list has one line per file, its fields separated by a tab:
  delete  SOURCE-FILE
  move    SOURCE-FILE  TARGET-FILE
  copy    SOURCE-FILE  TARGET-FILE
  trash   SOURCE-FILE      (with /trash)
  would create  FOLDER        (a destination folder the run would make)
With /log, the same action lines for what was done, between a start and an end line, and
  created FOLDER, left SOURCE REASON, unread FOLDER REASON, skipped LINK REASON,
  replaced TARGET-FILE (with /trash: put in the trash before it was replaced);
each line ends with NAME=VALUE fields that /undo: reads (identities, sizes, times)
In names, \\ stands for a backslash, \t a tab, \n a line feed, \r a carriage return and
\xHH for the byte HH: any other control character, or a byte that is not valid UTF-8.

Exit status of an unattended run (/auto):
  0  OK: every selected file was moved, copied or deleted (or would be, with /list)
  1  the sweep answered an error (written to standard error), or the list was cut short,
     or a line of the record could not be written (the run stopped there)
  2  nothing was run: a parameter error (an unknown switch, a bad value, /copy without a
     DESTINATION, /log with /list, a job file that cannot be read or is not root's alone),
     days that are not a number, a first parameter such as --dry-run that names no folder,
     no display without /auto, the window closed before the run, or a /quota: or /free:
     that what the run does cannot serve (a copy; for /free: a move within the file system)
  3  OK, but some selected files were left as they were (write-protected, refused at the
     destination, or failing to copy or delete), or a folder could not be read, or the run
     stopped at its /max:, or did not reach its /quota: or /free:; standard error gives
     the counts
  4  another run was sweeping the same tree: this one did nothing
A session in the window ends with 0. With standard error on a terminal, an unattended run
shows its progress there in one line, erased when it ends.

Examples:
)";

// POSIX examples use shell quoting. A quoted "" as EXTENSIONS selects every file, and
// '/exclude:keep/' is single-quoted so the shell passes it unchanged.
inline constexpr char kPosixExamples[] = R"(  kolvex /srv/logs /srv/archive 30 "*.log" /auto       move .log files older than 30 days
  kolvex /srv/logs /srv/backup 7 "" /copy /auto        copy every file older than 7 days
  kolvex /srv/tmp /d 2 "*.tmp" /auto                   delete .tmp files older than 2 days
  kolvex /srv/tmp /d 2 "*.tmp" /auto /list             show what that delete would do
  kolvex /srv/tmp /d 2 "*.tmp" /auto /log >> /var/log/kolvex.log   keep a record of it
  kolvex /srv/logs /srv/archive 12h "*.log" /auto '/exclude:keep/'   older than 12 hours
  kolvex /job:/etc/kolvex/weblogs.job /list            preview a job
A first parameter that starts with - and names no folder is refused (exit status 2); a
folder named like an option is given as a path: kolvex ./--help /d 30 "" /auto
)";

// Typed at a prompt, "kolvex" finds kolvex.com, which waits for the window program kolvex.exe
// and ends with its status; without it, cmd and PowerShell would not wait.
inline constexpr char kWindowsExamples[] = R"(  kolvex C:\Logs D:\Archive 30 *.log /auto             move .log files older than 30 days
  kolvex C:\Logs D:\Backup 7 *.* /copy /auto           copy every file older than 7 days
  kolvex C:\Temp /d 2 *.tmp /auto                      delete .tmp files older than 2 days
  kolvex C:\Temp /d 2 *.tmp /auto /list > plan.txt     show what that delete would do
  kolvex C:\Temp /d 2 *.tmp /auto /log >> kolvex.log   keep a record of it
  echo %ERRORLEVEL%                                    the last one's exit status
  kolvex /job:C:\Kolvex\logs.job /list                 preview a job
At a command prompt or in PowerShell, "kolvex" is kolvex.com, which waits for kolvex.exe and
ends with its status; a batch file or a scheduled task may name kolvex.exe itself.
A first parameter that starts with - and names no folder is refused (exit status 2); a
folder named like an option is given as a path: kolvex .\--help /d 30 *.* /auto
README.txt beside the program says more: scheduling, the record's reasons, installing.
)";

// Built once, when the program starts, by joining the six pieces in order: start, parameters,
// middle, the switch lines of KnownSwitches() for the default table, the end text and the
// examples. A new switch row therefore appears here with no change to this file.
inline const std::string kUsage = std::string(kUsageStart) + kPosixParameters + kUsageMiddle +
                                  SwitchUsage(kPosixLogReasons) + kUsageSwitchesEnd + kPosixExamples;
// Differs from kUsage only in three pieces: the parameter block, the reasons text and the
// examples. The description, the grammar and the exit statuses stay the same on both platforms.
inline const std::string kWindowsUsage = std::string(kUsageStart) + kWindowsParameters + kUsageMiddle +
                                         SwitchUsage(kWindowsLogReasons) + kUsageSwitchesEnd + kWindowsExamples;

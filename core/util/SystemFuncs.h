#pragma once

#include <cstdint>
#include <string>

// System routines of the client: the wait cursor, the main window's redraw
// lock, well-known folders, the running program's file and version, and the
// millisecond tick count. User-interface thread only.

// Nesting wait cursor: the hour-glass shows over every window of the
// process while a level is open. When other code has taken the cursor back
// to the default, BeginWait forgets the levels still counted; an EndWait
// without an open level still puts the default cursor back. Without a GUI
// application only the levels are counted.
void BeginWait();
void EndWait();

// The wait cursor for as long as it lives: one level, closed on every way
// out of the scope.
class TWaitCursor {
public:
    TWaitCursor() { BeginWait(); }
    ~TWaitCursor() { EndWait(); }
    TWaitCursor(const TWaitCursor&) = delete;
    TWaitCursor& operator=(const TWaitCursor&) = delete;
};

// Nesting redraw lock on the main window (the application's QMainWindow);
// nothing happens while there is none.
void BeginMainFormUpdate();
void EndMainFormUpdate();

// Well-known folders by kind number, with one trailing "/"; empty for kinds
// this platform has no counterpart of and for kinds above 37. The numbers
// the program uses: 1 the user's settings folder (~/.config), 9 the user's
// data folder (~/.local/share), 24 and 25 as GetWindowsDirectoryPath and
// GetSystemDirectoryPath.
std::string GetShellFolderPath(uint8_t kind);

// Whether the process runs with the rights of the built-in group with that
// identifier: 544 (administrators) only with root's rights, 545 (users)
// always, any other group never.
bool IsUserInGroup(int rid);
bool IsAdministrator();

// Size in bytes of a regular file that can be opened for reading, else 0.
// The full 64-bit size: a large file must not pass a size check as small.
int64_t GetFileSizeByName(const std::string& fileName);

// The version compiled into the program, for the running program's file;
// other files carry no version block here (all four numbers 0, False).
bool GetFileVersionNumbers(const std::string& fileName, uint16_t& major, uint16_t& minor, uint16_t& release,
                           uint16_t& build);
// "major.minor.release (Build n)"; "1.0.0 (Build 0)" for a missing file or
// one without a version.
std::string GetFileVersionText(const std::string& fileName);

// Total physical memory in kilobytes: a right-aligned field of ten
// characters with the locale's thousands separators, then " KB".
std::string GetPhysicalMemoryText();

// The running program's file, and its folder with a trailing "/".
std::string GetAppFileName();
std::string GetAppDirectory();
// The system's library folder ("/usr/lib/") and its parent ("/usr/").
std::string GetSystemDirectoryPath();
std::string GetWindowsDirectoryPath();
// Where add-on programs are installed: "/opt/".
std::string GetProgramFilesPath();

// Creates or replaces the file with exactly the bytes of text. Raises
// std::system_error when it cannot be created or written.
void WriteStringToFile(const std::string& fileName, const std::string& text);
void SaveStringToFile(const std::string& fileName, const std::string& text);

// -1, 0 or 1.
int CompareIntegers(int a, int b);

// Start-up switches that this platform does not need: windows are never
// ghosted, and Qt's pointing-hand cursor already is the system's hand.
void DisableWindowsGhosting();
void InitHandPointCursor();

// Milliseconds since the system started, as an unsigned 32-bit counter that
// wraps after about 49.7 days: an unsigned difference of two readings is the
// time elapsed between them.
uint32_t GetTickCount();

// Test-only: a terminal device (a pty slave) standing in as the local
// console, for both the keyboard and the echo.
#ifndef TOLVARN_PLATFORM_CONSOLE_TEST_HELPER_H_
#define TOLVARN_PLATFORM_CONSOLE_TEST_HELPER_H_

#include <string_view>

// Forgets the console (modes given back, a test device closed) and opens
// the device at path as keyboard and echo in raw mode.  False when it
// cannot be opened.  An empty path leaves the console unopened.
bool ConsoleUseDeviceForTest(std::string_view path);

#endif  // TOLVARN_PLATFORM_CONSOLE_TEST_HELPER_H_

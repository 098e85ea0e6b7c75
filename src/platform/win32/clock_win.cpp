/*
 * Reads the local time through GetLocalTime, scaling its milliseconds to nanoseconds: 250 becomes
 * 250,000,000.
 */
#include "platform/win32/clock_win.h"

#include "platform/win32/win32.h"

namespace kestrune::win32 {

LocalTime Win32Clock::now() const {
  SYSTEMTIME t;
  GetLocalTime(&t);
  return LocalTime{t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond,
                   t.wMilliseconds * 1'000'000};
}

}  // namespace kestrune::win32

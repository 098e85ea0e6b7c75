// Local wall-clock time, as the log and the backup names show it.
#pragma once

namespace kestrune {

struct LocalTime {
  int year = 1970, month = 1, day = 1;  // month and day from 1
  int hour = 0, minute = 0, second = 0;
  int nanosecond = 0;  // below one second
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual LocalTime now() const = 0;
};

}  // namespace kestrune

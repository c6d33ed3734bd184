#pragma once
// The stream-driver registry: output-driver front-ends by name, the name compared without regard
// to letter case, and the selection that starts one and tells the user when that fails.
//
// The registry borrows the drivers it holds: a registered driver must outlive its entry (the one
// real driver lives for the whole run).
//
// Threads: main thread only.

#include <string>

class TOrmixDriver;

class TOrmixStreamDriver {
 public:
  // Enters `driver` under the lower-cased `name`, replacing what was there. A null driver or an
  // empty name changes nothing. Gives 0. Threads: main.
  static int AddDriver(TOrmixDriver* driver, const std::string& name);

  // Starts the driver registered under the lower-cased `name`. Shows, through Notify(text, 0),
  // "Unable to find ormix audio driver \"<name>\"" when there is none, or "Unable to start ormix
  // audio stream driver \"<name>\"" when its Startup gives 0 — `name` as the caller wrote it —
  // followed, on a line of its own, by the driver's Problem() when it has one.
  // Gives 0 on every path; callers rely on its effects only. Threads: main.
  static int SetDriver(const std::string& name);
};

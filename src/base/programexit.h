#pragma once

namespace vak {

// Ends the program with `status` once main's own objects are gone (the workers ended, the log
// written and closed). On Linux it returns `status` for main to return. On Windows it flushes
// the standard streams and ends the process there: the C runtime's and the libraries' teardown
// after main (static objects, library detach) was seen to hold the exit up for seconds to
// minutes under the mingw-w64 runtime, after a close that had already done all the tool's work.
int endProgram(int status);

} // namespace vak

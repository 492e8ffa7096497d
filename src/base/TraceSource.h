// The source file of a log line as the project names it ("src/engine/ServerProcessor.cpp"), not as
// the compiler was handed it: an absolute path on the machine that built the program, or one
// relative to its build folder.
#pragma once

// The call site's file name (__FILE__) without the part before the project's own path; a name
// from elsewhere (a system header, generated code outside the checkout) is given back as it is.
// Null stays null.
const char* TraceSourcePath(const char* file);

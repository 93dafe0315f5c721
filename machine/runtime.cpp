// The few runtime entry points that the DLL's own code and the MinGW math
// routines refer to, defined here so that no part of a C or C++ runtime is
// linked for them (see exports.cpp).

// A call of a pure virtual operation cannot happen; should it, it traps
// here rather than reaching for a runtime's handler.
extern "C" void __cxa_pure_virtual() { __builtin_trap(); }

// The math routines (pow, exp, sin, ldexp) report domain and range errors
// through errno and a user error handler. The machine reads neither: its
// laws handle the infinite and zero results themselves. The error number
// goes to a word that nothing reads (a write by two threads at once leaves
// it with either value, and no one looks), and the handler is not called.
namespace {
int unreadErrorNumber;
}  // namespace
extern "C" int* _errno() { return &unreadErrorNumber; }
extern "C" int __mingw_raise_matherr(int, const char*, double, double, double) { return 0; }

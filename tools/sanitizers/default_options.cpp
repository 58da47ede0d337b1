// Run-time defaults of the address sanitizer, compiled into every program of the sanitizer build
// (ASAN_OPTIONS still overrides each of them).
//
// intercept_tls_get_addr=0: this runtime (GCC's up to 13, LLVM's up to 16) guesses where a thread's
// block of a dynamically loaded library's thread-local data begins from a header that glibc has not
// written since 2.25. A block that malloc happens to place 16 bytes into a page is taken to begin
// where the sanitizer's own chunk header before it points, and at exit the leak check's tracer
// faults reading that range ("Tracer caught signal 11"), after any test and before any report.
// Without the interception the leak check still reaches what those blocks hold: they are heap
// blocks that the thread's block vector points to.
//
// malloc_context_size=8: script engines' generated code lies at new addresses in every engine made,
// so an allocation stack that runs through it never repeats, and the sanitizer keeps every distinct
// stack for the life of the process. With the default 30 frames a test process that makes two
// engines a step grew by about 7 MB a second, to 2-3 GB, and fifteen of them at once took the
// machine's memory; eight frames mostly end in native code before the generated code begins. An
// error's own stack is unwound in full whatever this says.
extern "C" const char* __asan_default_options() {
    return "intercept_tls_get_addr=0:malloc_context_size=8";
}

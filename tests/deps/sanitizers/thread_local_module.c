// Thread-local data of a library loaded with dlopen: each thread's block of it comes from malloc
// the first time the thread touches it.
__thread void *tovarin_test_thread_slots[10];

void **tovarin_test_thread_slots_address(void) { return tovarin_test_thread_slots; }

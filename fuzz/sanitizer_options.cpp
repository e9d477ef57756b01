// The address sanitizer's defaults for the fuzz targets under libFuzzer. It records the call
// stack of every allocation and free, thirty frames deep unless told otherwise; a round trip
// allocates thousands of times per run, and taking and storing those stacks was a sixth of its
// time. Five frames still name the function that allocated and its caller. Every access is
// checked as before: only the stacks in a report are shorter. To see them whole, run the
// finding again with ASAN_OPTIONS=malloc_context_size=30 (the environment wins over these).
extern "C" const char* __asan_default_options() { return "malloc_context_size=5"; }

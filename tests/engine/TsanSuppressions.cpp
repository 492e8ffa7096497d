// Under the thread checker the engine tests read their suppression file (tsan.supp beside this
// file), whether ctest or a person starts them; TSAN_OPTIONS set by hand still comes on top.
#ifdef TUNEPOST_ENGINE_TSAN_SUPPRESSIONS
extern "C" const char* __tsan_default_options();
extern "C" const char* __tsan_default_options() { return "suppressions=" TUNEPOST_ENGINE_TSAN_SUPPRESSIONS; }
#endif

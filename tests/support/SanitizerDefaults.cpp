// Defaults for sanitizer builds of the tests (TARVELO_SANITIZE=thread).
//
// Qt comes from the system and is not built with ThreadSanitizer, so its own locking is
// invisible to it. Interceptors called from such modules are ignored instead of reported;
// every access and lock in the project's code is still checked. Child processes are forked
// from a threaded process and exec at once, which is supported.

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TARVELO_TSAN 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define TARVELO_TSAN 1
#endif

#if defined(TARVELO_TSAN)
extern "C" const char *__tsan_default_options()
{
    return "ignore_noninstrumented_modules=1:die_after_fork=0";
}
#endif

/*
 * Counts, for each thread, the heap, lock, wait, file-open and write calls it makes while it is
 * marked as the audio thread. It does this by defining libc's own symbols, so the executable's
 * calls land here first. ScopedAudioThread clears the thread's counts and raises its flag. Each
 * interposer adds to a count only while that flag is up, then forwards to glibc's `__libc_*` entry
 * points or to the next definition found through `dlsym`. Under a sanitizer the interposers are
 * compiled out and the probe reports false.
 */
#include "support/AudioThreadGuard.h"

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <new>
#include <pthread.h>
#include <semaphore.h>
#include <unistd.h>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
// Clang reports sanitizers through `__has_feature`; GCC instead defines the `__SANITIZE_*` macros
// tested below.
#define ZEL_GUARD_DISABLED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZEL_GUARD_DISABLED 1
#endif

// glibc's own entry points, reachable without dlsym (which may allocate).
extern "C" void* __libc_malloc (size_t);
extern "C" void* __libc_calloc (size_t, size_t);
extern "C" void* __libc_realloc (void*, size_t);
extern "C" void* __libc_memalign (size_t, size_t);
extern "C" void __libc_free (void*);

namespace
{
// One flag per thread, so calls made on unmarked threads never touch any count.
thread_local bool onAudioThread = false;
// Holds what this thread did since its last guard was constructed; the destructor leaves it as it
// is.
thread_local zel::test::AudioThreadCounts threadCounts;

inline void countAlloc() noexcept
{
    if (onAudioThread)
        ++threadCounts.allocations;
}
// `free (nullptr)` does nothing, so it is not counted.
inline void countFree (void* p) noexcept
{
    if (onAudioThread && p != nullptr)
        ++threadCounts.frees;
}
inline void countLock() noexcept
{
    if (onAudioThread)
        ++threadCounts.locks;
}
inline void countFile() noexcept
{
    if (onAudioThread)
        ++threadCounts.fileCalls;
}

// `RTLD_NEXT` finds the next definition after this object in lookup order, normally libc's.
template <typename Fn>
Fn nextSymbol (const char* name) noexcept
{
    return reinterpret_cast<Fn> (dlsym (RTLD_NEXT, name));
}
} // namespace

namespace zel::test
{
// Counts left by an earlier guard on this thread are dropped before marking starts.
ScopedAudioThread::ScopedAudioThread() noexcept
{
    threadCounts = {};
    onAudioThread = true;
}

ScopedAudioThread::~ScopedAudioThread() noexcept { onAudioThread = false; }

// Reads the calling thread's counts, so it must be called on the marked thread to see what that
// thread did.
AudioThreadCounts ScopedAudioThread::counts() const noexcept { return threadCounts; }

bool audioThreadGuardIsLinked() noexcept
{
#if ZEL_GUARD_DISABLED
    return false; // sanitizers bring their own allocator; the guard steps aside
#endif
    // Probe: mark the thread, `malloc` 16 bytes and see whether the count rose. The count is then
    // restored and the flag cleared before `free`, so the probe leaves no trace and the caller's
    // flag comes back unchanged.
    const bool was = onAudioThread;
    onAudioThread = true;
    const auto before = threadCounts.allocations;
    void* p = std::malloc (16);
    const bool seen = threadCounts.allocations > before;
    threadCounts.allocations = before;
    onAudioThread = false;
    std::free (p);
    onAudioThread = was;
    return seen;
}
} // namespace zel::test

// ---- heap ---------------------------------------------------------------------------------

#if ! ZEL_GUARD_DISABLED
extern "C"
{
void* malloc (size_t n)
{
    countAlloc();
    return __libc_malloc (n);
}

void* calloc (size_t a, size_t b)
{
    countAlloc();
    return __libc_calloc (a, b);
}

void* realloc (void* p, size_t n)
{
    // Every `realloc` counts as an allocation, whether it grows, shrinks or frees.
    countAlloc();
    return __libc_realloc (p, n);
}

void free (void* p)
{
    countFree (p);
    __libc_free (p);
}

void* memalign (size_t alignment, size_t n)
{
    countAlloc();
    return __libc_memalign (alignment, n);
}

// Served by `memalign`; the size is not checked against the alignment.
void* aligned_alloc (size_t alignment, size_t n)
{
    countAlloc();
    return __libc_memalign (alignment, n);
}

int posix_memalign (void** out, size_t alignment, size_t n)
{
    countAlloc();
    void* p = __libc_memalign (alignment, n);
    // On failure `*out` is left unchanged, as `posix_memalign` requires.
    if (p == nullptr)
        return 12; // ENOMEM
    *out = p;
    return 0;
}

// ---- locks, waits, files and logging ------------------------------------------------------
// Each one counts the call and hands it to the next definition of the symbol (libc's).
// The pointer is a constant-initialised static: no guard variable, which could itself lock.

#define ZEL_COUNTED_CALL(Result, name, count, params, args)               \
    Result name params                                                    \
    {                                                                     \
        static Result (*next) params = nullptr;                           \
        if (next == nullptr)                                              \
            next = nextSymbol<Result (*) params> (#name);                 \
        count();                                                          \
        return next args;                                                 \
    }

// Each expansion caches its forward pointer in its own static, filled on the first call. The count
// is taken before forwarding, so a call that then blocks is still recorded.
ZEL_COUNTED_CALL (int, pthread_mutex_lock, countLock, (pthread_mutex_t * m), (m))
ZEL_COUNTED_CALL (int, pthread_mutex_trylock, countLock, (pthread_mutex_t * m), (m))
ZEL_COUNTED_CALL (int, pthread_rwlock_rdlock, countLock, (pthread_rwlock_t * l), (l))
ZEL_COUNTED_CALL (int, pthread_rwlock_wrlock, countLock, (pthread_rwlock_t * l), (l))
ZEL_COUNTED_CALL (int, pthread_cond_wait, countLock, (pthread_cond_t * c, pthread_mutex_t* m), (c, m))
ZEL_COUNTED_CALL (int, pthread_cond_timedwait, countLock,
                  (pthread_cond_t * c, pthread_mutex_t* m, const struct timespec* t), (c, m, t))
ZEL_COUNTED_CALL (int, sem_wait, countLock, (sem_t * s), (s))
ZEL_COUNTED_CALL (FILE*, fopen, countFile, (const char* path, const char* mode), (path, mode))
ZEL_COUNTED_CALL (FILE*, fopen64, countFile, (const char* path, const char* mode), (path, mode)) // std::ifstream's
ZEL_COUNTED_CALL (ssize_t, write, countFile, (int fd, const void* data, size_t n), (fd, data, n))
ZEL_COUNTED_CALL (size_t, fwrite, countFile, (const void* data, size_t size, size_t n, FILE* f), (data, size, n, f))

#undef ZEL_COUNTED_CALL

// open's mode argument exists only with O_CREAT, so it is read from the variadic list by hand.
using OpenFunction = int (*) (const char*, int, ...);

// A mode passed through `...` is promoted to `int`, so it is read as `int`. Without `O_CREAT` the
// value 0 is passed on, which `open` ignores.
static int countedOpen (OpenFunction& next, const char* name, const char* path, int flags, va_list args)
{
    if (next == nullptr)
        next = nextSymbol<OpenFunction> (name);
    countFile();
    const mode_t mode = (flags & O_CREAT) != 0 ? static_cast<mode_t> (va_arg (args, int)) : 0;
    return next (path, flags, mode);
}

// `va_start` and `va_end` stay paired in the wrapper, while the helper only consumes the list.
#define ZEL_COUNTED_OPEN(name)                                                  \
    int name (const char* path, int flags, ...)                                 \
    {                                                                           \
        static OpenFunction next = nullptr;                                     \
        va_list args;                                                           \
        va_start (args, flags);                                                 \
        const int result = countedOpen (next, #name, path, flags, args);        \
        va_end (args);                                                          \
        return result;                                                          \
    }

// `open` and `open64` each keep their own cached pointer and each resolve their own name.
ZEL_COUNTED_OPEN (open)
ZEL_COUNTED_OPEN (open64) // std::ifstream's

#undef ZEL_COUNTED_OPEN
} // extern "C"
#endif

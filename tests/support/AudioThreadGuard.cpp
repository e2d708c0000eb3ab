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
thread_local bool onAudioThread = false;
thread_local zel::test::AudioThreadCounts counts;

inline void countAlloc() noexcept
{
    if (onAudioThread)
        ++counts.allocations;
}
inline void countFree (void* p) noexcept
{
    if (onAudioThread && p != nullptr)
        ++counts.frees;
}
inline void countLock() noexcept
{
    if (onAudioThread)
        ++counts.locks;
}
inline void countFile() noexcept
{
    if (onAudioThread)
        ++counts.fileCalls;
}

template <typename Fn>
Fn nextSymbol (const char* name) noexcept
{
    return reinterpret_cast<Fn> (dlsym (RTLD_NEXT, name));
}
} // namespace

namespace zel::test
{
ScopedAudioThread::ScopedAudioThread() noexcept
{
    ::counts = {};
    onAudioThread = true;
}

ScopedAudioThread::~ScopedAudioThread() noexcept { onAudioThread = false; }

AudioThreadCounts ScopedAudioThread::counts() const noexcept { return ::counts; }

bool audioThreadGuardIsLinked() noexcept
{
#if ZEL_GUARD_DISABLED
    return false; // sanitizers bring their own allocator; the guard steps aside
#endif
    const bool was = onAudioThread;
    onAudioThread = true;
    const auto before = ::counts.allocations;
    void* p = std::malloc (16);
    const bool seen = ::counts.allocations > before;
    ::counts.allocations = before;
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

void* aligned_alloc (size_t alignment, size_t n)
{
    countAlloc();
    return __libc_memalign (alignment, n);
}

int posix_memalign (void** out, size_t alignment, size_t n)
{
    countAlloc();
    void* p = __libc_memalign (alignment, n);
    if (p == nullptr)
        return 12; // ENOMEM
    *out = p;
    return 0;
}

// ---- locks and waits ----------------------------------------------------------------------

int pthread_mutex_lock (pthread_mutex_t* m)
{
    using Fn = int (*) (pthread_mutex_t*);
    static Fn next = nullptr; // constant-initialised: no guard variable, which could itself lock
    if (next == nullptr)
        next = nextSymbol<Fn> ("pthread_mutex_lock");
    countLock();
    return next (m);
}

int pthread_mutex_trylock (pthread_mutex_t* m)
{
    using Fn = int (*) (pthread_mutex_t*);
    static Fn next = nullptr; // constant-initialised: no guard variable, which could itself lock
    if (next == nullptr)
        next = nextSymbol<Fn> ("pthread_mutex_trylock");
    countLock();
    return next (m);
}

int pthread_rwlock_rdlock (pthread_rwlock_t* l)
{
    using Fn = int (*) (pthread_rwlock_t*);
    static Fn next = nullptr; // constant-initialised: no guard variable, which could itself lock
    if (next == nullptr)
        next = nextSymbol<Fn> ("pthread_rwlock_rdlock");
    countLock();
    return next (l);
}

int pthread_rwlock_wrlock (pthread_rwlock_t* l)
{
    using Fn = int (*) (pthread_rwlock_t*);
    static Fn next = nullptr; // constant-initialised: no guard variable, which could itself lock
    if (next == nullptr)
        next = nextSymbol<Fn> ("pthread_rwlock_wrlock");
    countLock();
    return next (l);
}

int pthread_cond_wait (pthread_cond_t* c, pthread_mutex_t* m)
{
    using Fn = int (*) (pthread_cond_t*, pthread_mutex_t*);
    static Fn next = nullptr; // constant-initialised: no guard variable, which could itself lock
    if (next == nullptr)
        next = nextSymbol<Fn> ("pthread_cond_wait");
    countLock();
    return next (c, m);
}

int pthread_cond_timedwait (pthread_cond_t* c, pthread_mutex_t* m, const struct timespec* t)
{
    using Fn = int (*) (pthread_cond_t*, pthread_mutex_t*, const struct timespec*);
    static Fn next = nullptr; // constant-initialised: no guard variable, which could itself lock
    if (next == nullptr)
        next = nextSymbol<Fn> ("pthread_cond_timedwait");
    countLock();
    return next (c, m, t);
}

int sem_wait (sem_t* s)
{
    using Fn = int (*) (sem_t*);
    static Fn next = nullptr; // constant-initialised: no guard variable, which could itself lock
    if (next == nullptr)
        next = nextSymbol<Fn> ("sem_wait");
    countLock();
    return next (s);
}

// ---- files and logging --------------------------------------------------------------------

FILE* fopen (const char* path, const char* mode)
{
    using Fn = FILE* (*) (const char*, const char*);
    static Fn next = nullptr; // constant-initialised: no guard variable, which could itself lock
    if (next == nullptr)
        next = nextSymbol<Fn> ("fopen");
    countFile();
    return next (path, mode);
}

int open (const char* path, int flags, ...)
{
    using Fn = int (*) (const char*, int, ...);
    static Fn next = nullptr; // constant-initialised: no guard variable, which could itself lock
    if (next == nullptr)
        next = nextSymbol<Fn> ("open");
    countFile();
    mode_t mode = 0;
    if ((flags & O_CREAT) != 0)
    {
        va_list args;
        va_start (args, flags);
        mode = static_cast<mode_t> (va_arg (args, int));
        va_end (args);
    }
    return next (path, flags, mode);
}

ssize_t write (int fd, const void* data, size_t n)
{
    using Fn = ssize_t (*) (int, const void*, size_t);
    static Fn next = nullptr; // constant-initialised: no guard variable, which could itself lock
    if (next == nullptr)
        next = nextSymbol<Fn> ("write");
    countFile();
    return next (fd, data, n);
}

size_t fwrite (const void* data, size_t size, size_t n, FILE* f)
{
    using Fn = size_t (*) (const void*, size_t, size_t, FILE*);
    static Fn next = nullptr; // constant-initialised: no guard variable, which could itself lock
    if (next == nullptr)
        next = nextSymbol<Fn> ("fwrite");
    countFile();
    return next (data, size, n, f);
}
} // extern "C"
#endif

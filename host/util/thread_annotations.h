// Clang's thread-safety annotations: which mutex guards a member, which locks
// a function needs or takes. Clang with -Wthread-safety checks them at compile
// time; on every other compiler (gcc, mingw) the macros expand to nothing.
#ifndef VOKHOST_UTIL_THREAD_ANNOTATIONS_H_
#define VOKHOST_UTIL_THREAD_ANNOTATIONS_H_

#if defined(__clang__)
#define VOK_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define VOK_THREAD_ANNOTATION(x)
#endif

// On a class: its objects are locks ("mutex" is what the warnings call it).
#define CAPABILITY(x) VOK_THREAD_ANNOTATION(capability(x))
// On a class: an object that holds a lock from construction to destruction.
#define SCOPED_CAPABILITY VOK_THREAD_ANNOTATION(scoped_lockable)

// On a member: read and written only while holding the given mutex.
#define GUARDED_BY(x) VOK_THREAD_ANNOTATION(guarded_by(x))
// On a pointer member: what it points to is read and written only under x.
#define PT_GUARDED_BY(x) VOK_THREAD_ANNOTATION(pt_guarded_by(x))
// On a mutex member: taken only after (or before) the given mutexes.
#define ACQUIRED_AFTER(...) VOK_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define ACQUIRED_BEFORE(...) VOK_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))

// On a function: the caller holds the mutexes (exclusively / at least shared).
#define REQUIRES(...) VOK_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define REQUIRES_SHARED(...) VOK_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
// On a function: the caller must not hold the mutexes (the function takes them).
#define EXCLUDES(...) VOK_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))

// On a function: it takes, releases or tries to take the mutexes (the object
// itself when none is named).
#define ACQUIRE(...) VOK_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define ACQUIRE_SHARED(...) VOK_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define RELEASE(...) VOK_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define RELEASE_SHARED(...) VOK_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
#define RELEASE_GENERIC(...) VOK_THREAD_ANNOTATION(release_generic_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) VOK_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define TRY_ACQUIRE_SHARED(...) VOK_THREAD_ANNOTATION(try_acquire_shared_capability(__VA_ARGS__))

// On a function: tells the analysis the mutex is held here (checked at run
// time by the function, if at all).
#define ASSERT_CAPABILITY(x) VOK_THREAD_ANNOTATION(assert_capability(x))
#define ASSERT_SHARED_CAPABILITY(x) VOK_THREAD_ANNOTATION(assert_shared_capability(x))
// On a function: returns a reference to the given mutex.
#define RETURN_CAPABILITY(x) VOK_THREAD_ANNOTATION(lock_returned(x))

// On a function: not checked. Each use says in a comment why the locking is
// sound although the analysis cannot see it.
#define NO_THREAD_SAFETY_ANALYSIS VOK_THREAD_ANNOTATION(no_thread_safety_analysis)

#endif  // VOKHOST_UTIL_THREAD_ANNOTATIONS_H_

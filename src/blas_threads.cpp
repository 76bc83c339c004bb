// The BLAS thread bound: OpenBLAS's and BLIS's thread functions, found with
// dlsym in whatever libblas.so.3 the program runs with; and the OpenMP
// regions of CHOLMOD itself, which name a fixed thread count of their own, made
// serial through the calling thread's max-active-levels setting.
#include "blas_threads.h"

#include <dlfcn.h>

#include <mutex>

#include "threads.h"

namespace vexo {
namespace detail {

namespace {

typedef int (*GetThreads)();
typedef void (*SetThreads)(int);
typedef long (*GetThreadsLong)();
typedef void (*SetThreadsLong)(long);

struct BlasThreadApi {
    GetThreads get = nullptr;
    SetThreads set = nullptr;
    GetThreadsLong get_long = nullptr;
    SetThreadsLong set_long = nullptr;
    GetThreads omp_get_levels = nullptr;
    SetThreads omp_set_levels = nullptr;

    int current() const {
        if (get) return get();
        if (get_long) return static_cast<int>(get_long());
        return 0;
    }
    void assign(int t) const {
        if (set) set(t);
        if (set_long) set_long(t);
    }
};

template <class F>
F lookup(const char* name) {
    void* p = dlsym(RTLD_DEFAULT, name);
    F f;
    static_assert(sizeof f == sizeof p, "function and object pointers differ in size");
    __builtin_memcpy(&f, &p, sizeof f);
    return f;
}

BlasThreadApi const& api() {
    static BlasThreadApi a = [] {
        BlasThreadApi r;
        r.get = lookup<GetThreads>("openblas_get_num_threads");
        r.set = lookup<SetThreads>("openblas_set_num_threads");
        if (!r.get || !r.set) {
            r.get = nullptr;
            r.set = nullptr;
            r.get_long = lookup<GetThreadsLong>("bli_thread_get_num_threads");
            r.set_long = lookup<SetThreadsLong>("bli_thread_set_num_threads");
            if (!r.get_long || !r.set_long) r.get_long = nullptr, r.set_long = nullptr;
        }
        r.omp_get_levels = lookup<GetThreads>("omp_get_max_active_levels");
        r.omp_set_levels = lookup<SetThreads>("omp_set_max_active_levels");
        if (!r.omp_get_levels || !r.omp_set_levels) r.omp_get_levels = nullptr, r.omp_set_levels = nullptr;
        return r;
    }();
    return a;
}

// Nested and concurrent limits: the first one saves the caller's count, the
// last one restores it.
std::mutex g_mutex;
int g_depth = 0;
int g_saved = 0;

}  // namespace

int blas_threads() { return api().current(); }

BlasThreadLimit::BlasThreadLimit(int limit) : saved_(0), omp_levels_(-1) {
    BlasThreadApi const& a = api();
    if (limit < 1) limit = num_threads();
    // A thread's OpenMP settings are its own: no lock.  At 0 active levels
    // every parallel region runs on the thread that meets it: at every
    // limit, since CHOLMOD's regions name a fixed team of their own (not
    // the limit) for small loops, and their spinning barriers, beside the
    // library's and the BLAS's threads on the same cores, once took a
    // factorisation from a second to half a minute.
    if (a.omp_get_levels) {
        omp_levels_ = a.omp_get_levels();
        if (omp_levels_ > 0) a.omp_set_levels(0);
    }
    if (!a.set && !a.set_long) return;
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_depth++ == 0) {
        g_saved = a.current();
        if (g_saved > limit) a.assign(limit);
    }
    saved_ = 1;
}

BlasThreadLimit::~BlasThreadLimit() {
    BlasThreadApi const& a = api();
    if (omp_levels_ > 0) a.omp_set_levels(omp_levels_);
    if (!saved_) return;
    std::lock_guard<std::mutex> lock(g_mutex);
    if (--g_depth == 0 && a.current() != g_saved && g_saved > 0) a.assign(g_saved);
}

}  // namespace detail
}  // namespace vexo

// SparseMatrix::lsqr when its vectors cannot be allocated: std::bad_alloc,
// and the process goes on.  Each case runs in a child process (a death test)
// whose address space is capped just above what it holds, so that the run's
// vectors do not fit.  Sanitizer builds end the process on a failed
// allocation by design: they skip.
#include <vexo/sparsematrix.h>

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VEXO_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define VEXO_TEST_SANITIZED 1
#endif
#endif

using vexo::LsqrOptions;
using vexo::Matrix;
using vexo::SparseMatrix;

namespace {

// The process's address space now, in bytes.
long address_space() {
    long pages = 0;
    std::FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f || std::fscanf(f, "%ld", &pages) != 1) std::abort();
    std::fclose(f);
    return pages * sysconf(_SC_PAGESIZE);
}

enum class Form { fixed, options, start, callback, log };

// Exit codes of the child: 0 bad_alloc, then a normal run after the cap is
// lifted; 1 the capped run returned; 2 another exception; 3 the later run
// failed.
[[noreturn]] void run_capped(Form form) {
    const int m = 1 << 22;  // u alone is 32 MiB, beyond the 16 MiB kept per thread
    SparseMatrix A(m, 2, 2);
    A.insert_no_check(0, 0, 1.0);
    A.insert_no_check(m - 1, 1, 2.0);
    Matrix b(m, 1);
    for (int i = 0; i < m; i++) b.data[i] = 1.0;
    LsqrOptions o;
    if (form == Form::start) o.x0 = Matrix::zeros(2, 1);
    if (form == Form::callback) o.callback = [](vexo::LsqrProgress const&) { return true; };
    std::FILE* devnull = std::fopen("/dev/null", "w");
    if (form == Form::log) o.log = devnull;

    rlimit lim{};
    getrlimit(RLIMIT_AS, &lim);
    const rlim_t before = lim.rlim_cur;
    lim.rlim_cur = static_cast<rlim_t>(address_space() + (16L << 20));
    setrlimit(RLIMIT_AS, &lim);
    int code = 1;
    try {
        if (form == Form::fixed)
            A.lsqr(b);
        else
            A.lsqr(b, o);
    } catch (std::bad_alloc const&) {
        code = 0;
    } catch (...) {
        code = 2;
    }
    lim.rlim_cur = before;
    setrlimit(RLIMIT_AS, &lim);
    if (code == 0) {
        Matrix x = form == Form::fixed ? A.lsqr(b) : A.lsqr(b, o).x;
        if (!(std::fabs(x.data[0] - 1.0) < 1e-9 && std::fabs(x.data[1] - 0.5) < 1e-9)) code = 3;
    }
    std::_Exit(code);
}

}  // namespace

TEST(LsqrAllocDeathTest, FailedAllocationThrowsBadAllocInEveryForm) {
#ifdef VEXO_TEST_SANITIZED
    GTEST_SKIP() << "sanitizers end the process on a failed allocation";
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* name;
        Form form;
    } cases[] = {{"fixed settings", Form::fixed},
                 {"options, fused run", Form::options},
                 {"with a start", Form::start},
                 {"with a callback", Form::callback},
                 {"with a log", Form::log}};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(run_capped(c.form), ::testing::ExitedWithCode(0), "");
    }
#endif
}

// The output callback allocates nothing and does no I/O. Proof by watching it: on a thread of its own the
// callback runs under a counting allocator (this binary's malloc family) and under a seccomp filter that
// traps every system call for I/O, sleeping or memory mapping. Both watchers are shown to catch a
// callback that does either.

#include "audio/output_resampler.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <functional>
#include <thread>
#include <vector>

#if defined(__x86_64__)
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>
#endif

extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
void __libc_free(void*);
}

namespace {

// Heap calls made on a watched thread.
thread_local bool watching = false;
std::atomic<int> heap_calls{0};

void count_heap_call()
{
    if (watching) heap_calls.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

extern "C" {
void* malloc(std::size_t size)
{
    count_heap_call();
    return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size)
{
    count_heap_call();
    return __libc_calloc(count, size);
}
void* realloc(void* pointer, std::size_t size)
{
    count_heap_call();
    return __libc_realloc(pointer, size);
}
void* aligned_alloc(std::size_t alignment, std::size_t size)
{
    count_heap_call();
    return __libc_memalign(alignment, size);
}
int posix_memalign(void** pointer, std::size_t alignment, std::size_t size)
{
    count_heap_call();
    *pointer = __libc_memalign(alignment, size);
    return *pointer ? 0 : ENOMEM;
}
void free(void* pointer)
{
    if (pointer) count_heap_call();
    __libc_free(pointer);
}
}

namespace {

#if defined(__x86_64__)
std::atomic<int> trapped_syscalls{0};

void on_sigsys(int, siginfo_t*, void* context)
{
    trapped_syscalls.fetch_add(1, std::memory_order_relaxed);
    static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_RAX] = -ENOSYS;
}

// Traps (SIGSYS, the call not made) every call for I/O, waiting on descriptors, sleeping or mapping
// memory, on the calling thread only. Futexes stay allowed: the callback may wait for the queue's lock.
void trap_io_on_this_thread()
{
    static const int watched[] = {
        SYS_read,      SYS_write,       SYS_pread64,   SYS_pwrite64,  SYS_readv,       SYS_writev,
        SYS_open,      SYS_openat,      SYS_close,     SYS_ioctl,     SYS_poll,        SYS_ppoll,
        SYS_select,    SYS_pselect6,    SYS_epoll_wait, SYS_epoll_pwait, SYS_sendto,   SYS_recvfrom,
        SYS_sendmsg,   SYS_recvmsg,     SYS_fsync,     SYS_lseek,     SYS_nanosleep,   SYS_clock_nanosleep,
        SYS_mmap,      SYS_munmap,      SYS_mremap,    SYS_brk,
    };
    std::vector<sock_filter> program;
    program.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)));
    program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0));
    program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    program.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
    for (int call : watched) {
        program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(call), 0, 1));
        program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP));
    }
    program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
    ASSERT_EQ(prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0), 0);
    ASSERT_EQ(prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter, 0, 0), 0);
}
#endif

struct Watched {
    int heap_calls = 0;
    int io_calls = 0;
};

// Runs `body` on a new thread under both watchers and says what they saw.
Watched watch(const std::function<void()>& body)
{
    heap_calls = 0;
    Watched seen;
#if defined(__x86_64__)
    trapped_syscalls = 0;
    struct sigaction action {};
    action.sa_sigaction = on_sigsys;
    action.sa_flags = SA_SIGINFO;
    sigaction(SIGSYS, &action, nullptr);
#endif
    std::thread([&] {
#if defined(__x86_64__)
        trap_io_on_this_thread();
#endif
        watching = true;
        body();
        watching = false;
#if defined(__x86_64__)
        seen.io_calls = trapped_syscalls.load();
#endif
        seen.heap_calls = heap_calls.load();
    }).join();
    return seen;
}

TEST(OutputCallbackWatch, CatchesAllocationAndIo)
{
    Watched allocating = watch([] { std::vector<int> grown(100); });
    EXPECT_GE(allocating.heap_calls, 1);
#if defined(__x86_64__)
    Watched writing = watch([] { EXPECT_EQ(::write(STDERR_FILENO, "", 0), -1); });
    EXPECT_GE(writing.io_calls, 1);
#endif
}

template <class Sample>
void exercise(audio::OutputResampler& resampler, std::vector<Sample>& buffer)
{
    audio::fill_output_buffer<Sample>(resampler, buffer);
}

TEST(OutputCallback, AllocatesNothingAndDoesNoIo)
{
    auto muted = std::make_shared<audio::MuteFlag>(false);
    auto queue = std::make_shared<audio::PcmQueue>();
    audio::OutputResampler resampler = audio::make_output_resampler(6, 44100, muted, queue);
    // Buffers made before watching: the facility hands the callback its buffer.
    std::vector<float> f32(6 * 256 + 5);
    std::vector<std::int32_t> i32(6 * 256);
    std::vector<std::int16_t> i16(6 * 256);
    std::vector<std::uint16_t> u16(6 * 256);
    std::vector<std::uint8_t> packet(4 * 960, 0x11);
    for (int round = 0; round < 10; ++round) audio::enqueue_pcm(*queue, packet);

    Watched seen = watch([&] {
        for (int round = 0; round < 60; ++round) {
            muted->store(round % 7 == 3);
            exercise(resampler, f32);
            exercise(resampler, i32);
            exercise(resampler, i16);
            exercise(resampler, u16);
        }
    });
    EXPECT_FALSE(resampler.primed) << "the rounds ran the queue dry, through priming, playing, muting";
    EXPECT_EQ(seen.heap_calls, 0);
    EXPECT_EQ(seen.io_calls, 0);
}

}  // namespace

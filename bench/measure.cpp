// Runs one command and reports its wall time and resource use, for the benchmark.
//
//   measure OUTFILE TIMEOUT_SECONDS COMMAND [ARGS...]
//
// Writes "wall_seconds user_seconds sys_seconds max_rss_kib exit_status" to OUTFILE. The
// command runs in its own process group, which is killed after TIMEOUT_SECONDS (status 124), or
// when the runner itself is stopped (SIGTERM, SIGINT, SIGHUP: nothing is written then).
// A small runner of our own, rather than the benchmark's interpreter, starts the command so
// that the peak resident size the kernel reports is the command's own: it counts the memory of
// the process before exec too, which for a child of a big interpreter would be the
// interpreter's.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <initializer_list>

static pid_t g_child = -1;
static volatile sig_atomic_t g_timedOut = 0;

static volatile sig_atomic_t g_stopped = 0;

static void OnAlarm(int) {
    g_timedOut = 1;
    if (g_child > 0) ::kill(-g_child, SIGKILL);
}

// A benchmark that is stopped takes the command's whole group with it: a command left running
// on a file system of the benchmark's own would keep it from being unmounted.
static void OnStop(int sig) {
    g_stopped = sig;
    if (g_child > 0) ::kill(-g_child, SIGKILL);
}

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: measure OUTFILE TIMEOUT_SECONDS COMMAND [ARGS...]\n");
        return 2;
    }
    const unsigned timeout = static_cast<unsigned>(std::atoi(argv[2]));
    struct sigaction sa = {};
    sa.sa_handler = OnAlarm;
    ::sigaction(SIGALRM, &sa, nullptr);
    sa.sa_handler = OnStop;
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(sig, &sa, nullptr);

    struct timespec t0, t1;
    ::clock_gettime(CLOCK_MONOTONIC, &t0);
    g_child = ::fork();
    if (g_child < 0) {
        std::perror("fork");
        return 2;
    }
    if (g_child == 0) {
        ::setpgid(0, 0);
        ::execvp(argv[3], argv + 3);
        std::perror(argv[3]);
        _exit(127);
    }
    ::setpgid(g_child, g_child);
    if (timeout) ::alarm(timeout);
    int status = 0;
    struct rusage ru = {};
    while (::wait4(g_child, &status, 0, &ru) < 0 && errno == EINTR) {
    }
    ::clock_gettime(CLOCK_MONOTONIC, &t1);
    ::alarm(0);

    const double wall = (t1.tv_sec - t0.tv_sec) + (t1.tv_nsec - t0.tv_nsec) / 1e9;
    if (g_stopped) return 128 + g_stopped;
    const int code = g_timedOut          ? 124
                     : WIFEXITED(status) ? WEXITSTATUS(status)
                                         : 128 + WTERMSIG(status);
    std::FILE* out = std::fopen(argv[1], "w");
    if (!out) {
        std::perror(argv[1]);
        return 2;
    }
    std::fprintf(out, "%.6f %.6f %.6f %ld %d\n", wall,
                 ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6,
                 ru.ru_stime.tv_sec + ru.ru_stime.tv_usec / 1e6, ru.ru_maxrss, code);
    std::fclose(out);
    return 0;
}

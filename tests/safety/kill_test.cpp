// Kills real unattended moves at random moments and checks that nothing is lost: every file is
// complete in the source or at the destination, no half-written file sits under a real name,
// and a second run finishes the job without leaving temporary files behind.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <thread>

#include "TreeFixture.h"

namespace {

using Clock = std::chrono::steady_clock;

pid_t Start(const std::string& src, const std::string& dst) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::unsetenv("DISPLAY");
        ::unsetenv("WAYLAND_DISPLAY");
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        std::freopen("/dev/null", "r", stdin);
        std::freopen("/dev/null", "w", stderr);
        // Several threads, so that a kill also lands while other walks are half-way through theirs.
        ::execl(KOLVEX_BINARY, KOLVEX_BINARY, src.c_str(), dst.c_str(), "30", "", "/auto", "/threads:4", nullptr);
        ::_exit(127);
    }
    return pid;
}

int Finish(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
}

int Rounds() {
    const char* r = std::getenv("KOLVEX_KILL_ROUNDS");
    return r ? std::atoi(r) : 25;
}

void KillLoop(const std::string& destBase) {
    struct stat a, b;
    if (destBase != "/tmp" && (::stat("/tmp", &a) != 0 || ::stat(destBase.c_str(), &b) != 0 || a.st_dev == b.st_dev))
        GTEST_SKIP() << destBase << " is not another file system here";
    std::mt19937 rng(12345);
    // Sizes from empty to a few hundred kilobytes, so that kills land inside copies too.
    std::map<std::string, std::string> files;
    for (int i = 0; i < 400; ++i) {
        const std::string rel = "d" + std::to_string(i % 6) + "/s" + std::to_string(i % 2) + "/f" + std::to_string(i);
        std::string content(static_cast<size_t>(rng() % 3 == 0 ? rng() % 400000 : rng() % 2000), 0);
        for (char& c : content) c = static_cast<char>('a' + rng() % 26);
        files[rel] = content;
    }
    auto build = [&](TempTree& src) {
        std::vector<Node> nodes;
        for (const auto& [rel, content] : files) nodes.push_back(File(rel, 60, content));
        src.Build(nodes);
    };

    // How long a whole run takes, so that the kills spread over all of it.
    Clock::duration full;
    {
        TempTree src, dst(destBase);
        build(src);
        const auto t0 = Clock::now();
        ASSERT_EQ(Finish(Start(src.Root(), dst.Path("out"))), 0);
        full = Clock::now() - t0;
    }
    std::printf("a whole run takes %.1f ms\n", std::chrono::duration<double, std::milli>(full).count());
    for (int round = 0; round < Rounds(); ++round) {
        TempTree src, dst(destBase);
        build(src);
        const pid_t pid = Start(src.Root(), dst.Path("out"));
        std::this_thread::sleep_for(full * (rng() % 1000) / 1000);
        ::kill(pid, SIGKILL);
        Finish(pid);
        for (const auto& [rel, content] : files) {
            const bool inSource = src.Exists(rel), inDest = dst.Exists("out/" + rel);
            ASSERT_TRUE(inSource || inDest) << "round " << round << ": lost " << rel;
            if (inSource) {
                ASSERT_EQ(src.Read(rel), content) << "round " << round << ": " << rel;
            }
            if (inDest) {
                ASSERT_EQ(dst.Read("out/" + rel), content) << "round " << round << ": half-written " << rel;
            }
        }
        // A later run finishes the job.
        ASSERT_EQ(WEXITSTATUS(Finish(Start(src.Root(), dst.Path("out")))), 0);
        size_t count = 0;
        for (const std::string& name : dst.List("out")) {
            if (name.back() == '/') continue;
            ++count;
            EXPECT_EQ(name.find(".kolvex-"), std::string::npos) << "leftover " << name;
        }
        EXPECT_EQ(count, files.size()) << "round " << round;
        for (const auto& [rel, content] : files) ASSERT_EQ(dst.Read("out/" + rel), content) << rel;
    }
}

}  // namespace

TEST(Kill, MoveWithinOneFileSystem) { KillLoop("/tmp"); }
TEST(Kill, MoveToAnotherFileSystem) { KillLoop("/dev/shm"); }

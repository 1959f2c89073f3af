// The program itself, run as a scheduled job runs it: no display, no input, and a time limit
// after which the run counts as waiting for someone who will never come.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "TreeFixture.h"

extern char** environ;

namespace {

struct Outcome {
    int status = -1;  // the exit status; -1 when the program did not exit by itself
    bool hung = false;
    std::string err;
};

// Runs the program with args in cwd, with the display variables removed from the environment
// and extra ("NAME=value") added.
Outcome RunKolvex(const std::vector<std::string>& args, const std::vector<std::string>& extra,
                  const std::string& cwd) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string v = *e;
        if (v.rfind("DISPLAY=", 0) == 0 || v.rfind("WAYLAND_DISPLAY=", 0) == 0 ||
            v.rfind("QT_QPA_PLATFORM=", 0) == 0)
            continue;
        env.push_back(v);
    }
    env.insert(env.end(), extra.begin(), extra.end());
    std::vector<char*> envp, argv;
    for (std::string& v : env) envp.push_back(v.data());
    envp.push_back(nullptr);
    std::string program = KOLVEX_BINARY;
    std::vector<std::string> words = args;
    argv.push_back(program.data());
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    int errPipe[2];
    if (::pipe(errPipe) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(errPipe[1], 2);
        ::close(errPipe[0]);
        if (::chdir(cwd.c_str()) != 0) ::_exit(127);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(errPipe[1]);
    Outcome out;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    char buf[4096];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            limit - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            out.hung = true;
            ::kill(pid, SIGKILL);
            break;
        }
        pollfd p{errPipe[0], POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        const ssize_t n = ::read(errPipe[0], buf, sizeof buf);
        if (n <= 0) break;
        out.err.append(buf, static_cast<size_t>(n));
    }
    ::close(errPipe[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!out.hung && WIFEXITED(status)) out.status = WEXITSTATUS(status);
    return out;
}

struct Case {
    const char* name;
    std::vector<std::string> args;  // ROOT, SRC and DST stand for the case's tree
    std::vector<std::string> env;
    int status;
    std::string err;
    std::vector<std::string> after;  // the whole tree afterwards
};

const std::vector<std::string> kUntouched = {"src/", "src/new.log", "src/old.log", "src/sub/",
                                             "src/sub/old.txt"};

void RunCases(const std::vector<Case>& cases, const std::string& srcName = "src") {
    for (const Case& c : cases) {
        TempTree t;
        t.Build({File(srcName + "/old.log", 60), File(srcName + "/sub/old.txt", 60),
                 File(srcName + "/new.log", 0)});
        std::vector<std::string> args;
        for (std::string a : c.args) {
            for (const auto& [from, to] : {std::pair<std::string, std::string>{"ROOT", t.Root()},
                                           {"SRC", t.Path(srcName)},
                                           {"DST", t.Path("dst")}}) {
                if (a.rfind(from, 0) == 0) a = to + a.substr(from.size());
            }
            args.push_back(a);
        }
        const Outcome o = RunKolvex(args, c.env, t.Root());
        EXPECT_FALSE(o.hung) << c.name << ": still running, waiting for someone";
        EXPECT_EQ(o.status, c.status) << c.name;
        EXPECT_EQ(o.err, c.err) << c.name;
        EXPECT_EQ(t.List(), c.after) << c.name;
    }
}

}  // namespace

TEST(Program, UnattendedRunsReportThroughTheExitStatus) {
    RunCases({
        {"move", {"SRC", "DST", "30", "", "/auto"}, {}, 0, "",
         {"dst/", "dst/old.log", "dst/sub/", "dst/sub/old.txt", "src/", "src/new.log", "src/sub/"}},
        {"copy, switches in any case and order", {"SRC", "DST", "30", "", "/Copy", "/AUTO"}, {}, 0,
         "",
         {"dst/", "dst/old.log", "dst/sub/", "dst/sub/old.txt", "src/", "src/new.log",
          "src/old.log", "src/sub/", "src/sub/old.txt"}},
        {"delete", {"SRC", "/d", "30", "", "/auto"}, {}, 0, "", {"src/", "src/new.log", "src/sub/"}},
        {"a destination holding /d is still a destination", {"SRC", "ROOT/data", "30", "", "/auto"},
         {}, 0, "",
         {"data/", "data/old.log", "data/sub/", "data/sub/old.txt", "src/", "src/new.log",
          "src/sub/"}},
        {"an empty argument is an empty destination", {"SRC", "", "30", "", "/auto"}, {}, 0, "",
         {"src/", "src/new.log", "src/sub/"}},
        {"parameters that look like Qt's options are ours", {"SRC", "DST", "30", "-style", "/auto"},
         {}, 0, "", kUntouched},
        {"newer files deleted without a question", {"SRC", "/d", "-5", "", "/auto"}, {}, 0, "",
         {"src/", "src/old.log", "src/sub/", "src/sub/old.txt"}},
        {"missing source", {"ROOT/none", "DST", "30", "", "/auto"}, {}, 1,
         "ERROR - Directory does not exist\n", kUntouched},
        {"destination that cannot be made", {"SRC", "SRC/new.log/x", "30", "", "/auto"}, {}, 1,
         "ERROR - Desintation Directory can't be created\n", kUntouched},
        {"a display that has gone away", {"SRC", "/d", "30", "", "/auto"}, {"DISPLAY=:4093"}, 0, "",
         {"src/", "src/new.log", "src/sub/"}},
    });
}

// Names that are not UTF-8 reach the file system byte for byte.
TEST(Program, FolderNamesAreBytes) {
    const std::string latin1 = "caf\xe9";
    RunCases({{"move", {"SRC", "ROOT/" + latin1 + "-out", "30", "", "/auto"}, {}, 0, "",
               {latin1 + "-out/", latin1 + "-out/old.log", latin1 + "-out/sub/",
                latin1 + "-out/sub/old.txt", latin1 + "/", latin1 + "/new.log", latin1 + "/sub/"}}},
             latin1);
}

// Where no one can see the window, whatever would wait for a person ends the program instead,
// with the reason on standard error and status 2.
TEST(Program, NeverWaitsWithoutADisplay) {
    const std::string noDisplay =
        "kolvex: there is no display to show the window on, so nothing was done; add \"/auto\" to "
        "run unattended\n";
    RunCases({
        {"no /auto", {"SRC", "DST", "30"}, {}, 2, noDisplay, kUntouched},
        {"no parameters", {}, {}, 2, noDisplay, kUntouched},
        {"offscreen chosen by the user", {"SRC", "DST", "30"}, {"QT_QPA_PLATFORM=offscreen"}, 2,
         noDisplay, kUntouched},
        {"a display that has gone away", {"SRC", "DST", "30"}, {"DISPLAY=:4093"}, 2, noDisplay,
         kUntouched},
        {"days that do not convert", {"SRC", "DST", "30 days", "", "/auto"}, {}, 2,
         "kolvex: \"30 days\" is not a number of days, so nothing was done\n", kUntouched},
        {"/copy without a destination", {"SRC", "/d", "30", "", "/copy", "/auto"}, {}, 2,
         "Parameter Error!\n\n\"/d\" switch can't be used with \"/copy\" switch\n", kUntouched},
    });
}

// scripts/wine-watch.sh, the run script's watchdog of every Windows test:
// a run past its deadline is described (its processes, the prefix's
// server) and ended; any other run passes through untouched. Ordinary
// processes stand in for Wine's here: the script reads only /proc.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ProcessRunner.h"

namespace pxv::test {
namespace {

const std::string kScript = PXV_WINE_WATCH_SCRIPT;

std::string Hex(unsigned long long value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%llx", value);
    return text;
}

// A duration no other process sleeps: the test's own number N made unique
// to this process, so that runs of these tests side by side (other builds,
// other checkouts) never see each other's sleeps.
std::string OwnSeconds(int n)
{
    return std::to_string(n * 10000000LL + getpid());
}

// Whether any process runs exactly "sleep SECONDS".
bool SleepRunsNow(const std::string& seconds)
{
    const std::string wanted = std::string("sleep") + '\0' + seconds + '\0';
    bool found = false;
    if (DIR* proc = opendir("/proc")) {
        while (const dirent* entry = readdir(proc)) {
            std::ifstream in(std::string("/proc/") + entry->d_name + "/cmdline", std::ios::binary);
            const std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            found = found || cmdline == wanted;
        }
        closedir(proc);
    }
    return found;
}

// The same, a while after a kill: a killed process leaves the process
// table only once the kernel has ended it, which on a busy machine takes
// its time.
bool SleepRuns(const std::string& seconds)
{
    for (int waited = 0; waited < 10000; waited += 50) {
        if (!SleepRunsNow(seconds)) return false;
        usleep(50000);
    }
    return true;
}

// A folder that passes for a Wine prefix: it names its server's socket
// folder as Debian's Wine does, and may get a stand-in server (a copy of
// sleep named wineserver64 working in that folder).
class WatchedPrefix : public ::testing::Test {
protected:
    void SetUp() override
    {
        char root[] = "/tmp/pxv-wine-watch-XXXXXX";
        ASSERT_NE(mkdtemp(root), nullptr);
        m_root = root;
        m_prefix = m_root + "/prefix";
        ASSERT_EQ(mkdir(m_prefix.c_str(), 0700), 0);
        const std::string name = m_root.substr(5) + "/sockets";  // relative to /tmp, as Wine writes it
        std::ofstream(m_prefix + "/wineserver") << name;
        struct stat info = {};
        ASSERT_EQ(stat(m_prefix.c_str(), &info), 0);
        m_serverFolder = "/tmp/" + name + "/server-" + Hex(info.st_dev) + "-" + Hex(info.st_ino);
    }

    void TearDown() override
    {
        if (m_server > 0) kill(m_server, SIGKILL);
        Run("/bin/sh", {"-c", "rm -rf '" + m_root + "'"}, "");
    }

    void StartServer()
    {
        ASSERT_EQ(Run("/bin/sh", {"-c", "mkdir -p '" + m_serverFolder + "' && cp /bin/sleep '" + m_root +
                                             "/wineserver64'"},
                      "")
                      .exitCode,
                  0);
        m_server = fork();
        ASSERT_GE(m_server, 0);
        if (m_server == 0) {
            if (chdir(m_serverFolder.c_str()) == 0)
                execl((m_root + "/wineserver64").c_str(), "wineserver64", "4719", static_cast<char*>(nullptr));
            _exit(127);
        }
    }

    // The script on COMMAND... with the prefix and, unless empty, a deadline.
    ProcessRun Watch(const std::string& deadline, const std::vector<std::string>& command) const
    {
        std::vector<std::string> args = {"WINEPREFIX=" + m_prefix};
        if (!deadline.empty()) args.push_back("PXV_TEST_DEADLINE=" + deadline);
        args.insert(args.end(), {"sh", kScript});
        args.insert(args.end(), command.begin(), command.end());
        return Run("/usr/bin/env", args, "");
    }

    ProcessRun Run(const std::string& exe, const std::vector<std::string>& args, const std::string& env) const
    {
        ProcessOptions options;
        options.streamFolder = m_root;
        options.env = env;
        options.watchdogMillis = 120000;
        return RunProcess(exe, args, options);
    }

    std::string m_root;
    std::string m_prefix;
    std::string m_serverFolder;
    pid_t m_server = -1;
};

TEST_F(WatchedPrefix, ARunThatEndsInTimePassesThroughUntouched)
{
    struct Case {
        const char* deadline;
        int status;
    };
    const std::string deadline = OwnSeconds(1);
    const Case cases[] = {{"", 7}, {"", 0}, {deadline.c_str(), 3}, {deadline.c_str(), 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("deadline '") + c.deadline + "'");
        const ProcessRun run =
            Watch(c.deadline, {"sh", "-c", "echo out; echo err >&2; exit " + std::to_string(c.status)});
        EXPECT_EQ(run.exitCode, c.status);
        EXPECT_EQ(run.out, "out\n");
        EXPECT_EQ(run.err, "err\n");
    }
    // The watcher went with the run.
    EXPECT_FALSE(SleepRuns(deadline));
}

TEST_F(WatchedPrefix, ARunPastItsDeadlineIsDescribedWithItsServerAndEnded)
{
    StartServer();
    const std::string first = OwnSeconds(2);
    const std::string second = OwnSeconds(3);
    const ProcessRun run = Watch("1", {"sh", "-c", "sleep " + first + " & sleep " + second});
    EXPECT_EQ(run.exitCode, 124);
    const std::string& err = run.err;
    EXPECT_NE(err.find("has not ended after 1 s"), std::string::npos) << err;
    EXPECT_NE(err.find("wineserver " + std::to_string(m_server) + " serves " + m_prefix), std::string::npos)
        << err;
    EXPECT_NE(err.find("(wineserver64)"), std::string::npos) << err;
    // Each of the run's processes, a child of a child included, with what
    // its thread waits in.
    EXPECT_NE(err.find("(sleep): sleep " + first), std::string::npos) << err;
    EXPECT_NE(err.find("(sleep): sleep " + second), std::string::npos) << err;
    EXPECT_NE(err.find("nanosleep"), std::string::npos) << err;
    EXPECT_NE(err.find("ended the run after 1 s"), std::string::npos) << err;
    EXPECT_FALSE(SleepRuns(first));
    EXPECT_FALSE(SleepRuns(second));
}

TEST_F(WatchedPrefix, APrefixWithoutAServerIsSaidToHaveNone)
{
    const std::string seconds = OwnSeconds(4);
    const ProcessRun run = Watch("1", {"sleep", seconds});
    EXPECT_EQ(run.exitCode, 124);
    EXPECT_NE(run.err.find("no wineserver serves " + m_prefix), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("holds no socket"), std::string::npos) << run.err;
    EXPECT_FALSE(SleepRuns(seconds));
}

}  // namespace
}  // namespace pxv::test

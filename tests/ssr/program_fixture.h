/*
 * Starts a child program with posix_spawn and gathers what it prints, so a test can wait for a
 * text, count it or take the exit code. The constructor spawns at once; waitFor, finish and count
 * then pull from the pipe through readAvailable into the shared output string, and nothing is read
 * between those calls. A child that finish has not reaped is killed and reaped by the destructor.
 * writeFile stores a text in the test's temporary directory and returns the path.
 */
#pragma once

// A program of this folder run as the back end runs it: arguments, extra
// environment, standard output and error read through one pipe.
#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace pelarin::ssr::test {

using namespace std::chrono_literals;

// The program with a pipe on standard output and error.
class Program {
public:
    explicit Program(std::vector<std::string> args, std::vector<std::string> env = {},
                     std::string program = PELARIN_SS_LOCAL)
    {
        for (char** e = environ; *e; ++e) {
            env.emplace_back(*e); // later entries of the same name lose to ours in getenv
        }
        // The pointers are taken once env is complete, because a growing vector moves its strings
        // and would leave them dangling.
        std::vector<char*> envp;
        for (auto& e : env) {
            envp.push_back(e.data());
        }
        envp.push_back(nullptr);
        args.insert(args.begin(), program);
        std::vector<char*> argv;
        for (auto& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        int fds[2];
        EXPECT_EQ(pipe(fds), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        EXPECT_EQ(posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        // With the parent's copy closed, the pipe can report end of file once the child's copies
        // are gone.
        close(fds[1]);
        m_out = fds[0];
    }
    ~Program()
    {
        // Zero means that finish has already reaped the child.
        if (m_pid) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        close(m_out);
    }
    // Output until the program ends (or the time-out); its exit code, -1 when still running.
    int finish(std::chrono::milliseconds timeout = 5000ms)
    {
        const auto end = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            // Draining before the check keeps a talkative child from blocking on a full pipe.
            readAvailable(50);
            int status = 0;
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = 0;
                // What the child wrote just before it ended is still in the pipe.
                readAvailable(0);
                // A death by signal is told as shells do: SIGKILL, 9, gives 137.
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            if (std::chrono::steady_clock::now() > end) {
                return -1;
            }
        }
    }
    bool waitFor(const std::string& text, std::chrono::milliseconds timeout = 5000ms)
    {
        const auto end = std::chrono::steady_clock::now() + timeout;
        // The search covers the whole output, so text printed before the call matches at once.
        while (output.find(text) == std::string::npos && std::chrono::steady_clock::now() < end) {
            readAvailable(50);
        }
        return output.find(text) != std::string::npos;
    }
    void signal(int sig) { kill(m_pid, sig); }
    pid_t pid() const { return m_pid; }
    std::size_t count(const std::string& text)
    {
        readAvailable(0);
        std::size_t n = 0;
        for (std::size_t at = output.find(text); at != std::string::npos; at = output.find(text, at + 1)) {
            ++n;
        }
        return n;
    }
    std::string output;

private:
    void readAvailable(int waitMs)
    {
        pollfd p{m_out, POLLIN, 0};
        while (poll(&p, 1, waitMs) > 0) {
            char b[4096];
            const ssize_t n = read(m_out, b, sizeof b);
            if (n <= 0) {
                return;
            }
            output.append(b, std::size_t(n));
            // After the first piece, take just what is already there.
            waitMs = 0;
        }
    }
    pid_t m_pid = 0;
    int m_out = -1;
};

inline std::string writeFile(const std::string& name, const std::string& text)
{
    const std::string path = std::string(::testing::TempDir()) + name;
    std::ofstream(path) << text;
    return path;
}

} // namespace pelarin::ssr::test

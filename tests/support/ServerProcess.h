#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>

// Runs the real catalogue-server in a temporary folder, with its own
// database, configuration and port, and stops it again.
class ServerProcess {
public:
    static constexpr const char* EnvelopePassword = "test-envelope-password";
    static constexpr const char* EditorPassword = "editor-secret";
    static constexpr const char* ViewerPassword = "viewer-secret";
    static constexpr const char* AdminPassword = "admin-secret";

    explicit ServerProcess(const std::string& executable, const std::map<std::string, std::string>& extra = {})
        : executable_(executable)
    {
        // A fresh folder every time: a stale port file left by an aborted run
        // under a reused name would point at a server that is gone.
        std::string pattern =
            (std::filesystem::temp_directory_path() / "catalogue-server-test-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("cannot create a folder for the test server");
        dir_ = pattern;
        {
            std::ofstream conf(configPath());
            conf << "envelope-password = " << EnvelopePassword << "\n"
                 << "database = " << (dir_ / "catalogue.db").string() << "\n"
                 << "port = 0\n"
                 << "demo-password-editor = " << EditorPassword << "\n"
                 << "demo-password-viewer = " << ViewerPassword << "\n"
                 << "demo-password-admin = " << AdminPassword << "\n"
                 << "updates-directory = " << (dir_ / "updates").string() << "\n"
                 // A login's wait covers its password check, which a loaded
                 // machine may starve for long: tests judge what the line
                 // does, not how fast the machine is (an `extra` setting wins).
                 << "login-wait-seconds = 600\n";
            for (const auto& [key, value] : extra)
                conf << key << " = " << value << "\n";
        }
        std::filesystem::create_directories(dir_ / "updates");
        start();
    }

    // Stops the server with `signal` (SIGKILL: as a crash) and starts it
    // again on the same database; it listens on a new port then.
    // `whileStopped` runs in between, to do to its files what an operator
    // or a failing disk might.
    void restart(int signal = SIGTERM, const std::function<void()>& whileStopped = {})
    {
        if (pid_ > 0) {
            kill(pid_, signal);
            int status = 0;
            waitpid(pid_, &status, 0);
            pid_ = -1;
        }
        if (whileStopped)
            whileStopped();
        std::filesystem::remove(dir_ / "port");
        port_ = 0;
        start();
    }

    ~ServerProcess()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            waitpid(pid_, &status, 0);
        }
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    int port() const { return port_; }
    std::string url(const std::string& path = "/BIN") const
    {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    std::string configPath() const { return (dir_ / "server.conf").string(); }
    std::filesystem::path directory() const { return dir_; }
    bool running() const { return pid_ > 0 && kill(pid_, 0) == 0; }
    pid_t pid() const { return pid_; }

private:
    void start()
    {
        pid_ = fork();
        if (pid_ == 0) {
            // A test that aborts must not leave its server holding the
            // runner's output open.
            const pid_t parent = getppid();
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (getppid() != parent)
                _exit(127);
            const std::string portFile = (dir_ / "port").string();
            execl(executable_.c_str(), executable_.c_str(), "--config", configPath().c_str(), "--port-file",
                  portFile.c_str(), "--test-hooks", static_cast<char*>(nullptr));
            _exit(127);
        }
        waitUntilListening();
    }

    void waitUntilListening()
    {
        // The server picks a free port itself and names it once it listens;
        // the first start hashes the demo passwords, which takes a moment.
        for (int i = 0; i < 600; ++i) {
            std::ifstream portFile(dir_ / "port");
            if (portFile >> port_ && port_ > 0)
                return;
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                throw std::runtime_error("catalogue-server exited at start-up");
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        throw std::runtime_error("catalogue-server did not start listening");
    }

    std::string executable_;
    std::filesystem::path dir_;
    int port_ = 0;
    pid_t pid_ = -1;
};

#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

// What the servers started while it lives write to their standard error:
// it goes to a file, read back with text().
class ServerLog {
public:
    explicit ServerLog(std::string file) : file_(std::move(file))
    {
        saved_ = dup(2);
        const int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        dup2(fd, 2);
        ::close(fd);
    }
    ~ServerLog() { restore(); }
    ServerLog(const ServerLog&) = delete;
    ServerLog& operator=(const ServerLog&) = delete;
    void restore()
    {
        if (saved_ < 0)
            return;
        dup2(saved_, 2);
        ::close(saved_);
        saved_ = -1;
    }
    std::string text() const
    {
        std::ifstream in(file_);
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    }

private:
    std::string file_;
    int saved_ = -1;
};

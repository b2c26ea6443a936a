#pragma once
// An X server of the test's own (Xvfb, 1920 × 1080 × 24), for tests that move the pointer or
// put full-screen windows up and so must not share a display with tests running beside them.

#include <sys/types.h>

#include <string>

namespace vorlana::test {

class PrivateXvfb {
public:
    PrivateXvfb();  // throws std::runtime_error when the server does not come up in 60 s
    ~PrivateXvfb();
    PrivateXvfb(const PrivateXvfb&) = delete;
    PrivateXvfb& operator=(const PrivateXvfb&) = delete;
    const std::string& display() const { return display_; }  // ":N"
    // Ends the server now, under whatever still uses it.
    void stop();

private:
    pid_t pid_ = -1;
    std::string display_;
};

}  // namespace vorlana::test

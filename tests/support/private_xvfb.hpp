#pragma once
// An X server of the test's own (Xvfb, 1920 × 1080 × 24 unless told otherwise), for tests that
// move the pointer or put full-screen windows up and so must not share a display with tests
// running beside them.

#include <sys/types.h>

#include <string>

namespace vorlana::test {

class PrivateXvfb {
public:
    // screen: as Xvfb's -screen takes it. Throws std::runtime_error when the server does not
    // come up in 60 s.
    explicit PrivateXvfb(const std::string& screen = "1920x1080x24");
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

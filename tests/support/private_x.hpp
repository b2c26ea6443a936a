#pragma once
// An X server of the test's own (Xvfb), for tests that inject input or take the keyboard
// focus: on the run's shared server they would reach, or be disturbed by, other tests' windows.

#include <string>

namespace vorlana::test {

class PrivateXServer {
public:
    // Starts Xvfb on a free display number and waits until it accepts clients. Throws when it
    // does not come up within a generous deadline.
    PrivateXServer();
    ~PrivateXServer();
    PrivateXServer(const PrivateXServer&) = delete;
    PrivateXServer& operator=(const PrivateXServer&) = delete;

    const std::string& display() const { return display_; }  // ":N"

private:
    int pid_ = -1;
    std::string display_;
};

}  // namespace vorlana::test

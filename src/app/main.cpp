#include <string>
#include <vector>

#include "app/startup.hpp"

int main(int argc, char** argv) {
    // Arguments stay bytes: a folder value is used as the path it names.
    std::vector<std::string> args(argv, argv + argc);
    return vorlana::run_board(args);
}

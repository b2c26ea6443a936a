// Start-up is being assembled; see app/startup.cpp.
#include "common/log.hpp"

int main() {
    vorlana::log::init_from_env();
    return 0;
}

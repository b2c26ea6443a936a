#include "common/guarded.hpp"

#include <cstdio>
#include <cstdlib>

namespace vorlana::lock_order {

#ifndef NDEBUG
void out_of_order(const LockRank& taking, const LockRank& held) {
    std::fprintf(stderr, "lock order: %s (%d) taken while %s (%d) is held\n", taking.name, taking.level, held.name,
                 held.level);
    std::fflush(stderr);
    std::abort();
}

void not_held(const LockRank& required) {
    std::fprintf(stderr, "lock order: %s (%d) is not held here\n", required.name, required.level);
    std::fflush(stderr);
    std::abort();
}
#endif

}  // namespace vorlana::lock_order

#pragma once
// Where records go, for tests that capture them: the logging library's sink type.

#include <spdlog/sinks/sink.h>

#include <memory>

#include "common/log.hpp"

namespace vorlana::log {

// Replaces the sink of every logger.
void set_sink(std::shared_ptr<spdlog::sinks::sink> sink);

}  // namespace vorlana::log

#pragma once
// Where records go, for tests that capture them: the logging library's sink type.

#include "common/log.hpp"

#include <spdlog/sinks/sink.h>

#include <memory>

namespace vorlana::log {

// Replaces the sink of every logger.
void set_sink(std::shared_ptr<spdlog::sinks::sink> sink);

}  // namespace vorlana::log

#pragma once
// Placeholder: the video-decoding issue replaces this with the playout queue.

namespace vorlana {

struct FrameQueue {};

}  // namespace vorlana

#pragma once
// The shared handle of the audio output. The board has no audio output yet; the board state
// holds an empty handle.

namespace vorlana {

class AudioPlayer;

}  // namespace vorlana

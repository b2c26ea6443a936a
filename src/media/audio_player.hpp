#pragma once
// The shared handle of the audio output; defined by the audio issue.

namespace vorlana {

class AudioPlayer;

}  // namespace vorlana

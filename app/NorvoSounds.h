// The hub's two sounds: 800 (the hub is online) and 801 (an update is offered). Both are short
// chimes synthesised here as 16-bit mono WAV data and played by the desktop's sound player
// (paplay, pw-play or aplay) without waiting; without a player or a sound device nothing plays.
#pragma once

#include <QByteArray>

namespace norvopc::NorvoSounds {

// The WAV file of sound `id` (800 or 801); empty for another id.
QByteArray Wave(int id);
void Play(int id);

}  // namespace norvopc::NorvoSounds

#pragma once
// The guest functions of the sample's audio part (audio_layout.h).
#include "runtime/module_rt.h"

namespace sample {

void audioMain(guest::Ctx& ctx);
void aiHandler(guest::Ctx& ctx);
void dspHandler(guest::Ctx& ctx);
void aramHandler(guest::Ctx& ctx);
// Once the sound file is loaded: resets the DSP, moves the sound into ARAM,
// starts AX and the audio DMA with the first list; the AI handler mixes the rest.
void startAudio(guest::Ctx& ctx);

}  // namespace sample

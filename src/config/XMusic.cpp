/*
 * Gives the music part its element name XMusic; its destructor is defaulted.
 */
#include "config/XMusic.h"

XMusic::XMusic() : ZynXml("XMusic") {}

XMusic::~XMusic() = default;

/*
 * Gives the photo part its element name XPhoto; its destructor is defaulted.
 */
#include "config/XPhoto.h"

XPhoto::XPhoto() : ZynXml("XPhoto") {}

XPhoto::~XPhoto() = default;

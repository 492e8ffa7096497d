/*
 * Defines the virtual base destructor out of line, so a derived record deleted through a ZynXml
 * pointer runs its own destructor.
 */
#include "config/ZynXml.h"

ZynXml::~ZynXml() = default;

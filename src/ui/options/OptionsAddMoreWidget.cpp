// The panels themselves live in OptionsAddMoreFolders.cpp and OptionsAddMorePlayer.cpp; this unit
// carries the family's meta-object code.
#include "ui/options/OptionsAddMoreWidget.h"

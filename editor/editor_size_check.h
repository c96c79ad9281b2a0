#pragma once
// The check that shrinks an editor which does not fit on the screen: the
// size index steps down to the largest table size that fits (or the
// smallest), and the custom size is clipped to the screen. UI thread only.
#include <vector>

#include "gui/core/geometry.h"
#include "plugin/editor_layout.h"
#include "plugin/generic_plugin.h"

// editorSize and screen in interface units. True when the settings may have
// changed and the editor should apply its size; false in full screen or
// when the editor fits.
bool checkEditorSize(GenericPlugin::Settings& settings, const std::vector<EditorLayout::Size>& sizes,
                     gui::BasicPoint<float> editorSize, gui::BasicPoint<float> screen, bool fullScreen);

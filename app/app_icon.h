#pragma once

// The program's icon, drawn in code so that the program ships no artwork: a
// speech bubble with three lines of text on a rounded tile, at 16, 24, 32, 48,
// 64 and 128 pixels. Needs a QGuiApplication.
//
//   window.setWindowIcon(applicationIcon());

#include <QIcon>

namespace vendrake {

QIcon applicationIcon();

}  // namespace vendrake
